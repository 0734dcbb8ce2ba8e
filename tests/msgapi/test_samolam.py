"""The public message header: the translation of the front end's identifiers, the refusals with
their codes, the queries of a valid and an invalid header, equality and hash (equal headers are
equal keys), copies, text forms, clean-up and serialisation."""

import pytest

from xmsg_cases import case_outcomes, expect_outcome

SETUP = """
from tarvikrte._rfw.fwssys.fwmsg.msg.sipuba import _IDezezadHeader

class Other(enum.IntEnum):
    B = 501002

def inner(h):
    # the wrapped framework header
    return h.__getstate__()[0]

def q(h):
    return (h.isValid, U.StringizeID(h.clusterID), U.StringizeID(h.labelID), U.StringizeID(h.senderID),
            U.StringizeID(h.receiverID))

def cleaned(h):
    h.CleanUp()
    return (h.isValid, h.clusterID, h.labelID, h.receiverID, h.typeID, h.isInternalMsg, h.isBroadcastMsg,
            h.isZunMsgHeader, h.isFwMsgHeader, h._XMsgHeaderImpl__isInvalid, h.Clone(), h._ToString())

A = H(5, 6, 501002, 501001)
INVALID = H(5, 6, 501002, "x")

class Copied(_DezezadHeader):
    # a framework header whose class makes its copies itself
    made = []
    def Clone(self):
        c = super().Clone()
        Copied.made.append(c)
        return c

def around_copied():
    # a public header restored around a framework header of that class
    fw = Copied.__new__(Copied)
    fw.__setstate__(inner(A).__getstate__())
    h = H.__new__(H)
    h.__setstate__((fw, False))
    return h
"""

INV = "(False, 'None', 'None', 'None', 'None')"

# id: (expression, result, early console codes, logged codes)
CASES = {
    "valid": ("q(A)", "(True, '5', '6', '501001', '501002')", [], []),
    "inter-task, intra-process": ("(A.typeID, A.channelID, A.isInternalMsg, A.isZunMsgHeader, A.isFwMsgHeader)",
                                  "(<_EMessageType.eTIntraProcess: -101>, <_EMessageChannel.eChInterTask: -202>, "
                                  "False, True, False)", [], []),
    "is a message header": ("isinstance(A, _IDezezadHeader)", "True", [], []),
    "dont-care cluster in public form": (
        "(lambda h: (q(h), h.clusterID is X.DontCare, h.isDontCareCluster, inner(h).clusterID))(H(X.DontCare, 6, 501002, 501001))",
        "((True, 'DontCare', '6', '501001', '501002'), True, True, <_EMessageCluster.eCDontCare: -300>)", [], []),
    "dont-care label in public form": (
        "(lambda h: (q(h), h.labelID is X.DontCare, h.isDontCareLabel, inner(h).labelID))(H(5, X.DontCare, 501002, 501001))",
        "((True, '5', 'DontCare', '501001', '501002'), True, True, <_EMessageLabel.eLDontCare: -400>)", [], []),
    # The don't-care receiver becomes the framework's don't-care peer, which the framework header
    # refuses while anonymous addressing is off.
    "dont-care receiver": ("q(H(5, 6, X.DontCare, 501001))", INV, ["VFE_00550"], ["UE_00135"]),
    "broadcast receiver": (
        "(lambda h: (q(h), h.isBroadcastMsg, h.isXTaskBroadcastMsg, h.isGlobalBroadcastMsg, h.isFwBroadcastMsg))"
        "(H(5, 6, X.Broadcast, 501001))",
        "((True, '5', '6', '501001', 'ePXTaskBroadcast'), True, True, False, False)", [], []),
    "predefined receiver not above Broadcast": ("q(H(5, 6, X.MinUserDefinedID, 501001))",
                                                "(True, '5', '6', '501001', 'ePXTaskBroadcast')", [], []),
    "predefined receiver above Broadcast": ("q(H(5, 6, X.MainTask, 501001))", INV, ["VFE_00517"], []),
    "sender as text": ("q(H(5, 6, 501002, 'x'))", INV, ["VFE_00515"], []),
    "sender as float": ("q(H(5, 6, 501002, 501001.0))", INV, ["VFE_00515"], []),
    "sender missing": ("q(H(5, 6, 501002))", INV, ["VFE_00515"], []),
    "only the first refusal": ("q(H(C.eCDontCare, 6, 501002, 'x'))", INV, ["VFE_00515"], []),
    "sender as another enum": ("q(H(5, 6, 501001, Other.B))", INV, ["VFE_00547"], ["UE_00135"]),
    "framework cluster": ("q(H(C.eCDontCare, 6, 501002, 501001))", INV, ["VFE_00516"], []),
    "framework label": ("q(H(5, L.eLDontCare, 501002, 501001))", INV, ["VFE_00516"], []),
    "framework dont-care receiver": ("q(H(5, 6, P.ePDontCare, 501001))", INV, ["VFE_00516"], []),
    "framework broadcast receiver": ("q(H(5, 6, P.ePXTaskBroadcast, 501001))", INV, ["VFE_00516"], []),
    # Identifiers this class passes on and the framework header refuses: reported there only.
    "integer cluster below the minimum": ("q(H(0, 6, 501002, 501001))", INV, ["VFE_00542"], ["UE_00137", "UE_00135"]),
    "unknown receiver": ("q(H(5, 6, 501999, 501001))", INV, ["VFE_00553"], ["UE_00135"]),
    "receiver as another enum": ("q(H(5, 6, Other.B, 501001))", "(True, '5', '6', '501001', '501002')", [], []),
    "internal": ("(lambda h: (h.isValid, h.channelID, h.isInternalMsg))(H(5, 6, 501001, 501001, bInternal_=1))",
                 "(True, <_EMessageChannel.eChIntraTask: -201>, True)", [], []),
    "internal flag by truth": ("[H(5, 6, 501002, 501001, bInternal_=v).channelID.name for v in (0, '', None, [])]",
                               "['eChInterTask', 'eChInterTask', 'eChInterTask', 'eChInterTask']", [], []),
    # Equality and hash: equal headers are equal keys.
    "equal headers": ("(A == H(5, 6, 501002, 501001), A != H(5, 6, 501002, 501001), A == H(5, 7, 501002, 501001))",
                      "(True, False, False)", [], []),
    "equal keys": ("(lambda b: (hash(A) == hash(b), len({A, b}), {A: 'x'}[b], hash(A) == hash(inner(A))))"
                   "(H(5, 6, Other.B, 501001))", "(True, 1, 'x', True)", [], []),
    "not equal to its framework header": ("(A == inner(A), A == 5, A == None)", "(False, False, False)", [], []),
    "invalid header": ("(INVALID == INVALID, INVALID != INVALID, hash(INVALID) == hash(INVALID), "
                       "hash(INVALID) == hash(H(5, 6, 501002, 'x')), len({INVALID, H(5, 6, 501002, 'y')}))",
                       "(False, True, True, False, 2)", ["VFE_00515", "VFE_00515"], []),
    # Copies.
    "clone": ("(lambda c: (c is A, c == A, hash(c) == hash(A), q(c)))(A.Clone())",
              "(False, True, True, (True, '5', '6', '501001', '501002'))", [], []),
    "clone of invalid": ("INVALID.Clone()", "None", [], []),
    "copy by source ignores the identifiers": ("(lambda c: (c == A, q(c)))(H(0, 'junk', None, 'x', cloneBy_=A))",
                                               "(True, (True, '5', '6', '501001', '501002'))", [], []),
    "copy of a cleaned-up source": ("(lambda s: (s.CleanUp(), H(cloneBy_=s).isValid))(A.Clone())",
                                    "(None, False)", [], []),
    "copy asks the framework header's class": ("(lambda c: (len(Copied.made), inner(c) is Copied.made[0], c == A))"
                                              "(H(cloneBy_=around_copied()))", "(1, True, True)", [], []),
    "copy of a framework header": ("H(cloneBy_=inner(A)).isValid", "False", [], []),
    "copy of anything else": ("H(5, 6, 501002, 501001, cloneBy_=3).isValid", "False", [], []),
    # Text forms.
    "text": ("A.ToString()", "'XMessageHeader(cluster=5, label=6, sender=501001, receiver=501002, internal=False)'",
             [], []),
    "values text": ("(A._ToString(True), A._ToString(bValuesOnly_=True))",
                    "('cluster=5, label=6, sender=501001, receiver=501002, internal=False', "
                    "'cluster=5, label=6, sender=501001, receiver=501002, internal=False')", [], []),
    "text of dont-care ids": ("H(X.DontCare, X.DontCare, 501002, 501001)._ToString(True)",
                              "'cluster=DontCare, label=DontCare, sender=501001, receiver=501002, internal=False'",
                              [], []),
    "text of a broadcast": ("H(5, 6, X.Broadcast, 501001)._ToString(True)",
                            "'cluster=5, label=6, sender=501001, receiver=ePXTaskBroadcast, internal=False'", [], []),
    "text of invalid": ("(INVALID._ToString(), INVALID.ToString(), str(INVALID))", "(None, '', '')", [], []),
    # Clean-up.
    "clean-up": ("(lambda h: (cleaned(h), h.CleanUp()))(A.Clone())",
                 "((False, None, None, None, None, False, False, True, False, True, None, None), None)", [], []),
    "clean-up releases the framework header": ("(lambda h, w: (h.CleanUp(), w.isValid))(*(lambda h: (h, inner(h)))(A.Clone()))",
                                               "(None, False)", [], []),
    "framework header cleaned up under it": ("(lambda h: (inner(h).CleanUp(), h.isValid, h.clusterID, hash(h) == hash(h)))(A.Clone())",
                                             "(None, False, None, True)", [], []),
    # Serialisation: restored unchecked (no task manager needed), equal to its source.
    "pickled": ("(lambda h: no_tmgr(lambda: (lambda r: (r == h, r is h, q(r), r.isDontCareCluster))"
                "(pickle.loads(pickle.dumps(h)))))(H(X.DontCare, 6, 501002, 501001))",
                "(True, False, (True, 'DontCare', '6', '501001', '501002'), True)", [], []),
    "pickled equal": ("pickle.loads(pickle.dumps(A)) == A", "True", [], []),
    "pickled cleaned-up": ("(lambda h: (h.CleanUp(), pickle.loads(pickle.dumps(h)).isValid))(A.Clone())",
                           "(None, False)", [], []),
}


outcomes = case_outcomes(SETUP, {k: v[0] for k, v in CASES.items()})


@pytest.mark.parametrize("case", list(CASES))
def test_header(outcomes, case):
    _, result, early, logs = CASES[case]
    expect_outcome(outcomes[case], result, logs, early)
