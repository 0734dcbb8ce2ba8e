"""The parts of the message header that need no task manager: the broadcast flags, the refusal
enumeration, and the queries of invalid and cleaned-up headers."""

import pytest

from testkit import E, reports  # noqa: F401  (fixture)
from tarvikrte._rfw.fwssys.fwcore.types.sidalir import _FwIntFlag
from tarvikrte._rfw.fwssys.fwmsg.disp.garebig import _Garebig
from tarvikrte._rfw.fwssys.fwmsg.msg.fatana import (
    _EMessageChannel as Ch,
    _EMessageCluster as C,
    _EMessagePeer as P,
    _EMessageType as T,
)
from tarvikrte._rfw.fwssys.fwmsg.msg.nutudi import _DezezadHeader as H, _EMsgHeaderCtorErrorID as Err
from tarvikrte._rfw.fwssys.fwmsg.msg.sipuba import _IDezezadHeader

F = H._EFwMsgFlag


def test_flag_members_and_compact_names():
    assert issubclass(F, _FwIntFlag)
    assert [(n, m.value) for n, m in F.__members__.items()] == [("ebfNone", 0), ("ebfGlobalBroadcast", 1), ("ebfFwBroadcast", 2),
                                              ("ebfXTaskBroadcast", 4)]
    assert F.ebfXTaskBroadcast.compactName == "XTaskBroadcast" and F.ebfNone.compactName == "None"


def test_flag_operations(reports):
    assert F.IsBroadcast(F.ebfNone) is False
    assert all(F.IsBroadcast(f) for f in (F.ebfGlobalBroadcast, F.ebfFwBroadcast, F.ebfXTaskBroadcast))
    assert F.IsBroadcast(F.ebfFwBroadcast | F.ebfXTaskBroadcast)
    mask = F.AddFwMsgBitFlag(F.ebfNone, F.ebfFwBroadcast)
    assert mask == 2 and F.IsFwBroadcast(mask) and not F.IsGlobalBroadcast(mask) and not F.IsXTaskBroadcast(mask)
    assert reports() == []
    assert F.IsGlobalBroadcast(H._EFwMsgFlag.ebfNone) is False
    other = _Garebig.EQOption.eBlockOnQueueSize  # a mask of another flag class
    assert F.IsGlobalBroadcast(other) is False
    assert reports() == [E.FE_00424]
    assert F.AddFwMsgBitFlag(F.ebfNone, other) is None
    assert reports() == [E.FE_00425]


def test_refusal_enumeration():
    assert [m.value for m in Err] == list(range(15))
    assert [m.name for m in Err if m.isIgnorableError] == ["eFetchingBiblum", "eFetchingCurNisipi"]
    assert not Err.eNone.isError and all(m.isError for m in Err if m is not Err.eNone)
    assert Err.eReceiverMissingForDirectAddressing.isReceiverMissingForDirectAddressing
    assert not Err.eInvalidMsgID.isBadMsgType


def test_skip_check_header_and_its_clean_up():
    h = H(T.eTIntraProcess, Ch.eChInterTask, C.eCDontCare, 6, P.ePDontCare, P.ePGlobalBroadcast, bSkipCheck_=True)
    assert isinstance(h, _IDezezadHeader)
    assert h.isValid and h.isFwMsgHeader and not h.isZunMsgHeader and not h.isBroadcastMsg
    assert h.isDontCareCluster and not h.isDontCareLabel and not h.isDontCareReceiver
    assert h == h and hash(h) == hash(H(T.eTIntraProcess, Ch.eChInterTask, -300, 6, -500, -501, bSkipCheck_=True))
    assert (h == 5) is False and (h == "x") is False and h != object()
    h.CleanUp()
    assert not h.isValid and h.isFwMsgHeader and not h.isZunMsgHeader and not h.isInternalMsg
    assert [h.typeID, h.channelID, h.clusterID, h.labelID, h.senderID, h.receiverID] == [None] * 6
    assert not h.isDontCareCluster
    assert h != h
    with pytest.raises(TypeError):
        hash(h)
    assert h.Clone() is None
    assert h.ToString() == ("MessageHeader(type=None, channel=None, cluster=None, label=None, sender=None, "
                            "receiver=None)")


def test_without_task_manager_a_valid_request_is_silently_invalid(reports):
    h = H(T.eTIntraProcess, Ch.eChInterTask, 5, 6, P.ePDontCare, 501002)
    assert not h.isValid and h.senderID is None
    assert reports() == []


def test_bad_arguments_never_crash(reports):
    for args in [(None,) * 6, ("a", "b", "c", "d", "e", "f"), (T.eTIntraProcess, Ch.eChInterTask, [5], {6}, 1.5, b"")]:
        h = H(*args)
        assert not h.isValid
    assert E.VFE_00542 in reports()


class UserHeader(_IDezezadHeader):
    """A header of another kind, as the message API's: answers through Python."""

    @property
    def isValid(self):
        return True

    @property
    def clusterID(self):
        from tarvik import EXmsgPredefinedID
        return EXmsgPredefinedID.DontCare

    @property
    def labelID(self):
        return -400  # the value of eLDontCare, but a plain integer

    @property
    def receiverID(self):
        return P.ePDontCare


def test_interface_answers_and_dont_care_checks():
    base = _IDezezadHeader()
    assert [base.isValid, base.typeID, base.Clone(), base.isBroadcastMsg] == [None, None, None, None]
    assert not base.isDontCareCluster and base.ToString() == ""
    u = UserHeader()
    assert u.isDontCareCluster and not u.isDontCareLabel and u.isDontCareReceiver
