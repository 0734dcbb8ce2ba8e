"""The framework message: creation with its unique numbers, the creator token, payload attachment,
serialisation through the host's pickle, clean-up and text form; and the message interface."""

import pytest

from msg_cases import case_outcomes, expect_outcome
from testkit import E, reports  # noqa: F401  (fixture)
from tarvikrte._rfw.fwssys.fwmsg.msg.dezezad import _Dezezad as D
from tarvikrte._rfw.fwssys.fwmsg.msg.sipuba import _IDezezad

SETUP = """
import pickle
from tarvik import IPayload
from tarvikrte._rfw.fwssys.fwmsg.msg.dezezad import _Dezezad as D
from tarvikrte._rfw.fwssys.fwmsg.msg.kugigat import _Kugigat as K
from tarvikrte._rfw.fwssys.fwmsg.msg.sipuba import _IDezezad

def msg():
    return D.CreateMessage(P.ePDontCare, 501002, 6, 5)

def disabled(expr):
    from tarvik import ERtePolicyID
    from tarvikrte._rfwa.gunim import _Gunim
    _Gunim._ConfigureRtePolicy(ERtePolicyID.eDisableSubSystemMessaging)
    try:
        return expr()
    finally:
        _Gunim._GetInstance().CleanUp()  # a new configuration answers from then on: messaging enabled

class ApiMessage(_IDezezad):
    @property
    def isValid(self):
        return True

def attach_twice():
    m, a, b = msg(), K({"a": 1}), K({"b": 2})
    first = m.AttachPayload(a)
    second = m.AttachPayload(b)
    kept = m.AttachPayload(None)
    m.CleanUp()
    return first is None, second is a, kept is b, a.isValidPayload, b.isValidPayload

def refused_payloads():
    m, a = msg(), K({"a": 1})
    m.AttachPayload(a)
    detached = K({"x": 1})
    detached.DetachContainer()
    return m.AttachPayload(detached) is a, m.AttachPayload(IPayload()) is a, m.payload is a

def round_trip():
    m = msg()
    m.AttachPayload(K({"n": 1, "l": [1, 2]}))
    copy = D.DeserializeFwMsg(D.SerializeFwMsg(m))
    return (copy is not m, copy.uniqueID == m.uniqueID, copy.header == m.header, copy.header is not m.header,
            copy.payload.container == m.payload.container, copy.payload is not m.payload, copy.isFwMsg)

def cycle_collected():
    import gc, weakref
    m = msg()
    p = K()
    p.AddParameter("message", m)
    m.AttachPayload(p)
    ref = weakref.ref(p)
    del m, p
    gc.collect()
    return ref() is None

def names_in_dump(d):
    # the names a dump looks up (module and attribute of each global, a global named by its
    # extension code as the code stands for) and its number of globals
    import copyreg, pickletools
    ops = list(pickletools.genops(d))
    names = []
    for op, arg, _ in ops:
        if op.name == "SHORT_BINUNICODE":
            names.append(arg)
        elif op.name.startswith("EXT"):
            names.extend(copyreg._inverted_registry[arg])
    return (names, sum(op.name in ("GLOBAL", "STACK_GLOBAL") or op.name.startswith("EXT") for op, _, _ in ops))

class Sub(D):
    pass

def subclass_round_trip():
    s = Sub(D._Dezezad__MSG_CREATOR, P.ePDontCare, 501002, 6, 5, Ch.eChInterTask, T.eTIntraProcess)
    copy = pickle.loads(pickle.dumps(s))
    return type(copy).__name__, copy.uniqueID == s.uniqueID, copy.header == s.header

def after_clean_up():
    m = msg()
    p = K({"a": 1})
    m.AttachPayload(p)
    nr, h = m.uniqueID, m.header
    m.CleanUp()
    return (m.uniqueID == nr, m.header, m.payload, m.isValid, p.isValidPayload, h.isValid, m.isFwMsg,
            m.AttachPayload(K()), m.ToString())
"""

CASES = {
    # First, in a fresh process: the numbers of framework and user messages share one counter.
    "numbers": "(msg().uniqueID, D._GetNextUniqueNr(), msg().uniqueID)",
    "disabled draws no number": "(disabled(msg), msg().uniqueID)",
    "refused header draws no number": "(D.CreateMessage(P.ePDontCare, 501999), msg().uniqueID)",
    "defaults cannot address": "D.CreateMessage(P.ePDontCare)",
    "valid": "(lambda m: (m.isValid, m.isFwMsg, m.isZunMsg, m.isInternalMsg, m.isBroadcastMsg, m.Clone(), "
             "m.header.channelID == Ch.eChInterTask, m.header.typeID == T.eTIntraProcess))(msg())",
    "broadcast": "D.CreateMessage(P.ePDontCare, P.ePXTaskBroadcast, 7).isBroadcastMsg",
    "text": "(lambda m: m.ToString().replace(str(m.uniqueID), 'N'))(msg())",
    "text with payload": "(lambda m: (m.AttachPayload(K({'a': 1, 'b': 2})), m.ToString().endswith('numParameters=2)'))[1])(msg())",
    "attach twice": "attach_twice()",
    "refused payloads": "refused_payloads()",
    "round trip": "round_trip()",
    "serialise no message": "(D.SerializeFwMsg(None), D.SerializeFwMsg(ApiMessage()))",
    "serialise cleaned up": "(lambda m: (m.CleanUp(), D.SerializeFwMsg(m))[1])(msg())",
    "deserialise bytearray": "D.DeserializeFwMsg(bytearray(D.SerializeFwMsg(msg())))",
    "deserialise other object": "D.DeserializeFwMsg(pickle.dumps(ApiMessage.__name__))",
    # The runtime's plain form of a message whose values do not fit their fields: a refusal, no raise.
    "deserialise a bad compact form": "D.DeserializeFwMsg(pickle.dumps((1, 7, None, 5, 6, 501001, -101, -202, 501002, 0, 'x')))",
    "deserialise a short compact form": "D.DeserializeFwMsg(pickle.dumps((1, 7, None)))",
    "after clean-up": "after_clean_up()",
    # The runtime's own dump names nothing of the runtime: the message travels as plain values and
    # is rebuilt with its header in one native step; a framework payload inside it is named by its
    # own class.
    "compact dump": "names_in_dump(D.SerializeFwMsg(msg()))",
    "compact dump with payload": "(lambda m: (m.AttachPayload(K({'n': 1})), names_in_dump(D.SerializeFwMsg(m))[1])[1])(msg())",
    "by-reference payload left out": "(lambda m: (m.AttachPayload(K({'n': 1}, bSkipSerDes_=True)), "
                                     "D.DeserializeFwMsg(D.SerializeFwMsg(m)).payload)[1])(msg())",
    "subclass through its state": "subclass_round_trip()",
    "cycle through message and payload": "cycle_collected()",
}

EXPECTED = {
    "numbers": ("(-1, 2, -3)", [], []),
    "disabled draws no number": ("(None, -4)", [], []),
    "refused header draws no number": ("(None, -5)", ["VFE_00553"], ["UE_00135"]),
    "defaults cannot address": ("None", ["VFE_00550"], ["UE_00135"]),
    "valid": ("(True, True, False, False, False, None, True, True)", [], []),
    "broadcast": ("True", [], []),
    "text": ("'FwMessage(uid=N, header=[type=-101, channel=-202, cluster=5, label=6, sender=501001, "
             "receiver=501002], numParameters=0)'", [], []),
    "text with payload": ("True", [], []),
    "attach twice": ("(True, True, True, True, False)", [], []),
    "refused payloads": ("(True, True, True)", [], ["UE_00134", "FE_00462"]),
    "round trip": ("(True, True, True, True, True, True, True)", [], []),
    "serialise no message": ("(None, None)", ["VFE_00532", "VFE_00532"], []),
    "serialise cleaned up": ("None", ["VFE_00532"], []),
    "deserialise bytearray": ("None", ["VFE_00534"], []),
    "deserialise other object": ("None", ["VFE_00535"], []),
    "deserialise a bad compact form": ("None", ["VFE_00535"], ["FE_00046"]),
    "deserialise a short compact form": ("None", ["VFE_00535"], []),
    "after clean-up": ("(True, None, None, False, False, False, False, None, '')", [], []),
    "compact dump": ("([], 0)", [], []),
    "compact dump with payload": ("1", [], []),
    "by-reference payload left out": ("None", [], []),
    "subclass through its state": ("('Sub', True, True)", [], []),
    "cycle through message and payload": ("True", [], []),
}


outcomes = case_outcomes(SETUP, CASES)


@pytest.mark.parametrize("case", list(CASES))
def test_messages(outcomes, case):
    result, early, logs = EXPECTED[case]
    expect_outcome(outcomes[case], result, logs, early)


def test_payload_refusal_texts(outcomes):
    texts = [r[2] for r in outcomes["refused payloads"]["reports"]]
    assert texts == ["Payload not attached: a valid IPayload is expected, got _Kugigat.",
                     "Payload not attached: a valid IPayload is expected, got IPayload."]


# --- without a task manager -------------------------------------------------------------------------------

def test_constructor_wants_the_creator_token(reports):
    m = D(object(), 501001, 501002, 6, 5, -202, -101)
    assert reports() == [E.VFE_00530]
    assert m.header is None and not m.isValid and m.uniqueID is None
    assert m.isZunMsg is False and m.ToString() == "" and m.AttachPayload(None) is None


def test_without_task_manager_nothing_is_created(reports):
    assert D.CreateMessage(501001, 501002, 6, 5) is None
    assert reports() == []


class Partial(_IDezezad):
    """A message of another kind whose validity the interface does not know."""


def test_interface_kind_checks_answer_the_validity_first():
    base = _IDezezad()
    assert [base.isValid, base.isZunMsg, base.isFwMsg, base.uniqueID, base.header, base.Clone()] == [None] * 6
    assert Partial().isBroadcastMsg is None and base.AttachPayload(None) is None and base.ToString() == ""
