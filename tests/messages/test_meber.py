"""The dispatch filter: construction from a table of cases with the codes of each refusal, the
factories, the queries, equality, hash, copy and text form."""

import pytest

from testkit import E, reports  # noqa: F401  (fixture)
from tarvik import EXmsgPredefinedID
from tarvikrte._rfw.fwssys.fwmsg.disp.meber import _DispatchFilter as F, _EDFCtorErrID as Err
from tarvikrte._rfw.fwssys.fwmsg.msg.fatana import (
    _EMessageChannel as Ch,
    _EMessageCluster as C,
    _EMessageLabel as L,
    _EMessagePeer as P,
    _EMessageType as T,
)

TI, XT, IN = T.eTIntraProcess, Ch.eChInterTask, Ch.eChIntraTask
DC = (C.eCDontCare, L.eLDontCare, P.ePDontCare)

# id: (type, channel, cluster, label, sender, receiver, default flag, console codes in order)
CASES = {
    "external": (TI, XT, 5, 6, P.ePDontCare, P.ePDontCare, False, []),
    "custom": (TI, Ch.eChCustom, 5, 6, 501001, 1002, False, []),
    "internal": (TI, IN, 5, 6, 501001, 501001, False, []),
    "dont-care type": (T.eTDontCare, XT, 5, 6, *DC[2:], P.ePDontCare, False, [E.UE_00148, E.VFE_00523, E.FE_00031]),
    "type as integer": (-101, XT, 5, 6, P.ePDontCare, P.ePDontCare, False, [E.UE_00148, E.VFE_00523, E.FE_00031]),
    "type missing": (None, XT, 5, 6, P.ePDontCare, P.ePDontCare, False, [E.UE_00148, E.VFE_00523, E.FE_00031]),
    "inter-process": (TI, Ch.eChInterProcess, 5, 6, P.ePDontCare, 1002, False, [E.UE_00149, E.VFE_00523, E.FE_00031]),
    "inter-CPU": (TI, Ch.eChInterCPU, 5, 6, P.ePDontCare, 1002, False, [E.UE_00149, E.VFE_00523, E.FE_00031]),
    "network": (TI, Ch.eChNetwork, 5, 6, P.ePDontCare, 1002, False, [E.UE_00149, E.VFE_00523, E.FE_00031]),
    "dont-care channel": (TI, Ch.eChDontCare, 5, 6, P.ePDontCare, 1002, False, [E.UE_00149, E.VFE_00523, E.FE_00031]),
    "internal, two tasks": (TI, IN, 5, 6, 501001, 501002, False, [E.VFE_00522, E.VFE_00523, E.FE_00031]),
    "bad cluster ends the rule": (TI, XT, 0, 0, 1001, 1001, False, [E.UE_00137, E.VFE_00523, E.UE_00120]),
    "bad label": (TI, XT, 5, C.eCDontCare, 1002, 1002, False, [E.UE_00138, E.VFE_00523, E.UE_00120]),
    "public dont-care refused": (TI, XT, EXmsgPredefinedID.DontCare, 6, 1002, 1002, False,
                                 [E.UE_00137, E.VFE_00523, E.UE_00120]),
    "broadcast sender": (TI, XT, 5, 6, P.ePGlobalBroadcast, 1002, False, [E.UE_00139, E.VFE_00523, E.UE_00120]),
    "bad receiver": (TI, XT, 5, 6, 1002, 101001, False, [E.UE_00139, E.VFE_00523, E.UE_00120]),
    "broadcast receiver": (TI, XT, 5, 6, 1002, P.ePFwBroadcast, False, [E.VUE_00039, E.UE_00120]),
    "broadcast default": (TI, XT, *DC, P.ePXTaskBroadcast, True, [E.VUE_00039, E.UE_00120]),
    "default": (TI, XT, *DC, 501001, True, []),
    "default, dont-care receiver": (TI, XT, *DC, P.ePDontCare, True, [E.VUE_00040, E.UE_00120]),
    "default, peer receiver": (TI, XT, *DC, P.ePBeprak, True, [E.VUE_00040, E.UE_00120]),
    "default, specific cluster": (TI, XT, 5, L.eLDontCare, P.ePDontCare, 501001, True, [E.VUE_00040, E.UE_00120]),
    "default, specific sender": (TI, XT, C.eCDontCare, L.eLDontCare, 1002, 501001, True, [E.VUE_00040, E.UE_00120]),
    "default internal, two tasks": (TI, IN, *DC[:2], 501002, 501001, True, [E.VFE_00522, E.VFE_00523, E.FE_00031]),
}


@pytest.mark.parametrize("case", list(CASES))
def test_construction(reports, case):
    *args, default, codes = CASES[case]
    f = F(*args, bDefaultFilter_=default)
    assert reports() == codes
    assert f.isValid is (codes == [])
    if f.isValid:
        assert [f.typeID, f.channelID, f.clusterID, f.labelID, f.senderID, f.receiverID] == args
        assert f.isDefaultDispatchFilter is default
    else:
        assert [f.typeID, f.channelID, f.clusterID, f.labelID, f.senderID, f.receiverID] == [None] * 6
        f.CleanUp()
        assert reports() == []


def test_error_enumeration():
    assert [(m.name, m.value) for m in Err] == [
        ("eNone", 0), ("eBadMsgType", 1), ("eBadMsgChannel", 2), ("eInvalidParams", 3), ("eBadInternalMsgFilter", 4),
        ("eBadDefaultDispatchFilter", 5), ("eCodingMismatchBroadcastDispatchFilter", 6)]
    assert not Err.eNone.isError and all(m.isError for m in list(Err)[1:])
    assert Err.eBadInternalMsgFilter.isBadInternalMsgFilter and not Err.eBadMsgType.isBadMsgChannel


def test_factories(reports):
    f = F.CreateDispatchFilter()
    assert [f.typeID, f.channelID, f.clusterID, f.labelID, f.senderID, f.receiverID] == [TI, XT, *DC, P.ePDontCare]
    assert f.isExternalMessageFilter and not f.isDefaultDispatchFilter
    d = F._CreateDefaultDispatchFilter(receiverID_=501001)
    assert d.isDefaultDispatchFilter and d.receiverID == 501001 and d.isDontCareSender
    assert reports() == []
    assert F._CreateDefaultDispatchFilter() is None
    assert reports() == [E.VUE_00040, E.UE_00120]
    assert F.CreateDispatchFilter(channelID_=Ch.eChNetwork) is None


def test_queries():
    f = F(TI, Ch.eChCustom, C.eCDontCare, L.eLDontCare, P.ePDontCare, P.ePDontCare)
    assert f.isDontCareCluster and f.isDontCareLabel and f.isDontCareSender and f.isDontCareReceiver
    assert not f.isDontCareType and not f.isDontCareChanel
    assert f.isCustomMessageFilter and not f.isInternalMessageFilter and not f.isExternalMessageFilter
    g = F(TI, IN, 5, 6, 501001, 501001)
    assert g.isInternalMessageFilter and not (g.isDontCareCluster or g.isDontCareLabel or g.isDontCareSender)
    assert not g.isBroadcastFilter and not g.isGlobalBroadcastFilter
    g.CleanUp()
    assert not (g.isValid or g.isInternalMessageFilter or g.isDontCareType or g.isDefaultDispatchFilter)


def test_equality_hash_and_copy():
    a, b = F(TI, XT, 5, 6, 1002, 501001), F(TI, XT, 5, 6, 1002, 501001)
    assert a == b and hash(a) == hash(b) and not (a != b)
    assert a != F(TI, XT, 5, 6, 1002, 501002) and a != "filter"
    d = F._CreateDefaultDispatchFilter(receiverID_=501001)
    o = F.CreateDispatchFilter(receiverID_=501001)
    assert d != o
    copy = d.Clone()
    assert copy is not None and not copy.isDefaultDispatchFilter and copy != d and copy == o
    a.CleanUp()
    assert a != a and a.Clone() is None
    with pytest.raises(TypeError):
        hash(a)


def test_text_form():
    f = F(TI, XT, C.eCFrameworkActivity, 6, P.ePDontCare, 501001)
    assert f.ToString(True) == "cluster=eCFrameworkActivity, label=6, sender=ePDontCare, receiver=501001"
    assert f.ToString() == "DispatchFilter(cluster=eCFrameworkActivity, label=6, sender=ePDontCare, receiver=501001)"
    f.CleanUp()
    assert f.ToString(bValuesOnly_=True) == "cluster=None, label=None, sender=None, receiver=None"


def test_messaging_disabled(snippet):
    res = snippet("""
        import tarvikrte
        from tarvikrte_testing import fakes
        from tarvikrte._rfw.fwssys.fwmsg.disp.meber import _DispatchFilter as F
        from tarvikrte._rfw.fwssys.fwmsg.msg.fatana import _EMessageType as T, _EMessageChannel as Ch
        fakes.RegisterSubsysMsgDisabledQuery(lambda: True)
        f = F(T.eTDontCare, Ch.eChNetwork, 0, 0, 0, 0)
        assert not f.isValid
        f.CleanUp()  # never cleaned up by its construction
        assert F.CreateDispatchFilter() is None and F._CreateDefaultDispatchFilter(receiverID_=501001) is None
        fakes.RegisterSubsysMsgDisabledQuery(None)
        assert F.CreateDispatchFilter() is not None
    """, check=True)
    assert res.stdout == "" and res.stderr == ""  # a filter made while messaging is off reports nothing
