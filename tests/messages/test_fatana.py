"""Message identifiers: the five enumerations and their predicates, identifier validation and
rendering, and the message cluster."""

import enum

import pytest

from testkit import E, reports  # noqa: F401  (fixture)
from tarvik import EXmsgPredefinedID
from tarvikrte._rfw.fwssys.fwcore.types.sidalir import _FwIntEnum
from tarvikrte._rfw.fwssys.fwmsg.msg.fatana import (
    _EMessageChannel as Ch,
    _EMessageCluster as C,
    _EMessageLabel as L,
    _EMessagePeer as P,
    _EMessageType as T,
    _MessageCluster,
    _SubsysMsgUtil as U,
)

MIN = EXmsgPredefinedID.MinUserDefinedID.value


class Other(enum.IntEnum):
    LOW = MIN - 1
    AT_MIN = MIN
    USER_TASK = 501003


# --- enumerations ---------------------------------------------------------------------------------

@pytest.mark.parametrize("cls, members", [
    (T, {"eTDontCare": -100, "eTIntraProcess": -101, "eTIncoming": -102, "eTOutgoing": -103}),
    (Ch, {"eChDontCare": -200, "eChIntraTask": -201, "eChInterTask": -202, "eChInterProcess": -203,
          "eChInterCPU": -204, "eChNetwork": -205, "eChCustom": -206}),
    (C, {"eCDontCare": -300, "eCFrameworkActivity": -301}),
    (L, {"eLDontCare": -400, "eLTmrMgrBackLogAddTimer": -401, "eLTmrMgrBackLogRemoveTimer": -402}),
    (P, {"ePDontCare": -500, "ePGlobalBroadcast": -501, "ePFwBroadcast": -502, "ePXTaskBroadcast": -503,
         "ePBeprak": -504, "ePTmrMgr": -505}),
])
def test_members_in_order_with_their_values(cls, members):
    assert issubclass(cls, _FwIntEnum)
    assert {m.name: m.value for m in cls} == members
    assert [m.name for m in cls] == list(members)
    first = next(iter(cls))
    assert first == first.value and hash(first) == hash(first.value)
    assert first.compactName == first.name[1:]


PREDICATES = {
    T: {"isTDontCare": "eTDontCare", "isTIntraProcess": "eTIntraProcess", "isTIncoming": "eTIncoming",
        "isTOutgoing": "eTOutgoing"},
    Ch: {"isChDontCare": "eChDontCare", "isChIntraTask": "eChIntraTask", "isChInterTask": "eChInterTask",
         "isChInterProcess": "eChInterProcess", "isChInterCPU": "eChInterCPU", "isChNetwork": "eChNetwork",
         "isChCustom": "eChCustom"},
    C: {"isCDontCare": "eCDontCare", "isCFrameworkActivity": "eCFrameworkActivity"},
    L: {"isLDontCare": "eLDontCare", "isLTmrMgrBackLogAddTimer": "eLTmrMgrBackLogAddTimer",
        "isLTmrMgrBackLogRemoveTimer": "eLTmrMgrBackLogRemoveTimer"},
    P: {"isPDontCare": "ePDontCare", "isPGlobalBroadcast": "ePGlobalBroadcast", "isPFwBroadcast": "ePFwBroadcast",
        "isPXTaskBroadcast": "ePXTaskBroadcast", "isPBeprak": "ePBeprak", "isPTimerManager": "ePTmrMgr"},
}


@pytest.mark.parametrize("cls", list(PREDICATES))
def test_each_predicate_names_one_member(cls):
    for pred, name in PREDICATES[cls].items():
        assert [m.name for m in cls if getattr(m, pred)] == [name], pred


def test_broadcast_peers_are_a_value_range():
    assert [p.name for p in P if p.isPBroadcast] == ["ePGlobalBroadcast", "ePFwBroadcast", "ePXTaskBroadcast"]


# --- validation -------------------------------------------------------------------------------------

@pytest.mark.parametrize("call, ok, code", [
    (lambda: U.IsValidClusterID(C.eCDontCare), True, None),
    (lambda: U.IsValidClusterID(C.eCFrameworkActivity), True, None),
    (lambda: U.IsValidClusterID(MIN), True, None),
    (lambda: U.IsValidClusterID(MIN - 1), False, E.UE_00137),
    (lambda: U.IsValidClusterID(Other.AT_MIN), True, None),
    (lambda: U.IsValidClusterID(Other.LOW), False, E.UE_00137),
    (lambda: U.IsValidClusterID(L.eLDontCare), False, E.UE_00137),  # a foreign member by its value
    (lambda: U.IsValidClusterID(2 ** 70), True, None),
    (lambda: U.IsValidClusterID("5"), False, E.UE_00137),
    (lambda: U.IsValidClusterID(None), False, E.UE_00137),
    (lambda: U.IsValidClusterID((MIN, MIN)), False, E.UE_00137),  # a tuple is no list
    (lambda: U.IsValidClusterID([MIN, MIN]), False, E.UE_00137),  # lists not allowed
    (lambda: U.IsValidClusterID([MIN, C.eCDontCare], bAllowAsList_=True), True, None),
    (lambda: U.IsValidClusterID([], bAllowAsList_=True), False, E.UE_00137),
    (lambda: U.IsValidLabelID(L.eLDontCare), True, None),
    (lambda: U.IsValidLabelID(MIN), True, None),
    (lambda: U.IsValidLabelID(MIN - 1), False, E.UE_00138),
    (lambda: U.IsValidLabelID(C.eCDontCare), False, E.UE_00138),
    (lambda: U.IsValidLabelID([MIN, MIN - 1, "x"], bAllowAsList_=True), False, E.UE_00138),
    (lambda: U.IsValidPeerID(P.ePGlobalBroadcast), True, None),
    (lambda: U.IsValidPeerID(P.ePGlobalBroadcast, bSender_=True), False, E.UE_00139),
    (lambda: U.IsValidPeerID(P.ePDontCare, bSender_=True), True, None),
    (lambda: U.IsValidPeerID(P.ePBeprak, bSender_=True), True, None),
    (lambda: U.IsValidPeerID(P.ePTmrMgr), True, None),
    (lambda: U.IsValidPeerID(C.eCDontCare), False, E.UE_00139),
    (lambda: U.IsValidPeerID(1001), False, E.UE_00139),
    (lambda: U.IsValidPeerID([1002, 501003], bAllowAsList_=True), True, None),
    (lambda: U.IsValidPeerID([1002, 5, 6], bAllowAsList_=True), False, E.UE_00139),
    (lambda: U.IsValidPeerID([1002]), False, E.UE_00139),
])
def test_validators_answer_and_log_one_code(reports, call, ok, code):
    assert call() is ok
    assert reports() == ([] if code is None else [code])


@pytest.mark.parametrize("anid, ok", [
    # The task utilities' ranges: framework tasks 1002 to 100999, user tasks from 501001.
    (1001, False), (1002, True), (100999, True), (101000, False), (501000, False), (501001, True),
    (Other.USER_TASK, True), (P.ePDontCare, True), (P.ePXTaskBroadcast, True), ("1002", False), (None, False),
])
def test_task_identifier_ranges(reports, anid, ok):
    assert U.IsValidTaskID(anid) is ok
    assert reports() == []


def test_broadcast_peer_is_no_sender_task():
    assert U.IsValidTaskID(P.ePFwBroadcast, bSender_=True) is False
    assert U.IsValidTaskID(1002.0, bDoTypeCheck_=False) is False


@pytest.mark.parametrize("value, text", [
    (P.ePXTaskBroadcast, "ePXTaskBroadcast"),
    (C.eCDontCare, "eCDontCare"),
    (Other.LOW, "LOW"),
    (EXmsgPredefinedID.DontCare, "DontCare"),
    (501003, "501003"),
    ("x", "x"),
    (None, "None"),
])
def test_stringize(value, text):
    assert U.StringizeID(value) == text


# --- cluster ----------------------------------------------------------------------------------------

@pytest.mark.parametrize("cluster, labels, code", [
    (MIN - 1, MIN, E.VFE_00555),
    ([MIN], MIN, E.VFE_00555),
    (MIN, None, E.VFE_00556),
    (MIN, [], E.VFE_00557),
    (MIN, MIN - 1, E.VFE_00558),
    (MIN, [MIN, "x"], E.VFE_00558),
    (MIN, L.eLDontCare, E.VFE_00559),
    (MIN, [MIN, L.eLDontCare], E.VFE_00559),
])
def test_cluster_refusals(reports, cluster, labels, code):
    c = _MessageCluster(cluster, labels)
    assert not c.isValid and c.clusterID is None and c.labels is None
    assert c.ToString() == ""
    assert reports()[-1] == code


def test_cluster_of_the_dont_care_identifier_is_valid():
    c = _MessageCluster(C.eCDontCare, L.eLTmrMgrBackLogAddTimer)
    assert c.isValid and c.clusterName == "eCDontCare" and c.labels == [L.eLTmrMgrBackLogAddTimer]


def test_cluster_copies_the_callers_list():
    mine = [MIN, MIN + 1]
    c = _MessageCluster(MIN + 10, mine)
    assert c.labels == mine and c.labels is not mine
    assert c.UpdateCluster(MIN + 2) is True
    assert mine == [MIN, MIN + 1]
    labels = c.labels
    c.CleanUp()
    assert mine == [MIN, MIN + 1] and labels == []
    assert not c.isValid and c.IsMember(MIN) is False and c.UpdateCluster(MIN) is False
    c.CleanUp()


def test_cluster_update_and_membership(reports):
    c = _MessageCluster(MIN + 10, MIN)
    assert c.UpdateCluster([MIN + 1, MIN + 2]) is True
    assert c.UpdateCluster([MIN, MIN + 1]) is True  # present already: nothing changes
    assert c.labels == [MIN, MIN + 1, MIN + 2]
    assert c.UpdateCluster([MIN + 3, MIN + 4, L.eLDontCare, MIN + 5]) is False
    assert c.labels == [MIN, MIN + 1, MIN + 2, MIN + 3, MIN + 4]
    assert c.IsMember([MIN, MIN + 4]) is True
    assert c.IsMember([MIN, MIN + 7]) is False
    assert reports() == []
    assert c.IsMember([]) is False
    assert reports() == [E.UE_00138]
    assert c.ToString() == f"_MessageCluster(name={MIN + 10}, labels={c.labels})"
