"""The message manager: every check of a send or broadcast request in its order, with the code of
each refusal; the payload forms; what the sending task is handed; the answer; the clean-up of the
message after every request."""

import pytest

from xmsg_cases import case_outcomes, expect_outcome, log_types, logged

SETUP = """
class Other(enum.IntEnum):
    B = 501002

class Low(enum.IntEnum):
    L0 = 0
    L9 = 9

class RC(IRCTask):
    def __init__(self, uid):
        self.uid = uid
    taskUID = property(lambda self: self.uid)

class Plain(IPayload):
    # a payload of the application: by reference unless `marshal`, custom with `custom`
    def __init__(self, marshal=False, custom=False):
        self.flags = (marshal, custom)
    isValidPayload = property(lambda self: True)
    isMarshalingRequired = property(lambda self: self.flags[0])
    isCustomMarshalingRequired = property(lambda self: self.flags[1])
    numParameters = property(lambda self: 1)

def result_of(n):
    # the answer ('uid' when it is the handed message's number), what the task was handed, and
    # whether the message was cleaned up afterwards
    if not HANDED:
        return n
    tx, m, snap = HANDED[-1]
    return ('uid' if n == snap_uid[0] else n, snap, not m.isValid)

snap_uid = [None]
_orig = handover
def recording(tx, msg):
    snap_uid[0] = msg.uniqueID
    return _orig(tx, msg)
fakes.RegisterTobsugSendXMsg(recording)

def S(*a, **k):
    HANDED.clear()
    return result_of(K._SendXMsg(*a, **k))

def B(*a, **k):
    HANDED.clear()
    return result_of(K._BroadcastXMsg(*a, **k))

def within(enter, leave, expr):
    enter()
    try:
        return expr()
    finally:
        leave()

def with_access(available, errorFree, expr):
    return within(lambda: access(available, errorFree), access, expr)

def as_cur(uid, expr):
    return within(lambda: set_cur(uid), lambda: set_cur(501001), expr)

def with_sender(xt, expr):
    return within(lambda: fakes.SetApiAccessPoint(True, True, xt, XTASKS), access, expr)

def with_main(xt, expr):
    return within(lambda: _Pufum._SetMainXTask(xt), lambda: _Pufum._SetMainXTask(None), expr)

def with_answer(answer, expr):
    return within(lambda: ANSWER.__setitem__(0, answer), lambda: ANSWER.__setitem__(0, True), expr)

def with_hmcp(fn, expr):
    return within(lambda: fakes.RegisterHMCP(fn),
                  lambda: fakes.RegisterHMCP(lambda cont_, bSkipSerDes_: XPayload(cont_, bSkipSerDes_)), expr)

def without_badge(uid, expr):
    badge = TASKS.pop(uid)
    return within(lambda: None, lambda: TASKS.__setitem__(uid, badge), expr)

class RunState(fakes.RunState):
    def __init__(self, answers):
        super().__init__()
        self.answers = list(answers)
    def _HMLZAC(self):
        return self.answers.pop(0) if len(self.answers) > 1 else self.answers[0]

def with_run_state(answers, expr):
    return within(lambda: _Pufum._HMDivCG(RunState(answers)), lambda: _Pufum._HMDivCG(None), expr)

def raising_handover():
    HANDED.clear()
    try:
        with_answer(RuntimeError('lost'), lambda: K._SendXMsg(501002, 7, 8))
    except RuntimeError as e:
        return (str(e), HANDED[-1][1].isValid)

def release_on_header_refusal(payload):
    res = without_badge(501002, lambda: S(501002, 7, 8, payload))
    return (res, XPayload.made[-1].detached)

def refused_keeps(send, answer, payload):
    # A send that answers 0 leaves the application's payload as it was: valid, with its content.
    res = with_answer(answer, lambda: send(payload))
    p = XPayload.made[-1]
    return (res[0], payload is p, p.detached, p.isValidPayload, p.GetParameter('a'))

def refused_keeps_dict():
    # A payload made here from a dictionary goes with the refused message; the dictionary stays.
    d = {'a': 1}
    res = with_answer(False, lambda: S(501002, 7, 8, d))
    return (res[0], XPayload.made[-1].detached, d)

def wrong_count():
    res = with_hmcp(lambda cont_, bSkipSerDes_: XPayload({'x': 1, 'y': 2}), lambda: S(501002, 7, 8, {'a': 1}))
    return (res, XPayload.made[-1].detached)

def numbers():
    got = []
    for _ in range(5):
        S(501002, 7, 8)
        got.append(snap_uid[0])
    return all(u > 0 for u in got) and got == sorted(got) and len(set(got)) == 5

def processed():
    m, tx = K._Kefedaz__ProcSendRequest(7, 8, 501002, payload_={'a': 1})
    res = (type(m).__name__, m.isValid, m.uniqueID > 0, tx is XTASKS[501001], m.header.senderID,
           m.header.isInternalMsg, m.header.channelID.name)
    m.CleanUp()
    return res
"""

SENT = "('uid', (501001, True, '7', '8', '501002', None), True)"
BCAST = "('uid', (501001, True, '7', '8', 'ePXTaskBroadcast', None), True)"


def sent(lbl="7", clr="8", rcv="501002", pld="None", tx="501001"):
    return f"('uid', ({tx}, True, '{lbl}', '{clr}', '{rcv}', {pld}), True)"


W = "WNG"

# id: (expression, result, logged codes)
CASES = {
    # A pair of don't-care identifiers never reaches the cluster map (the first case of the table).
    "dont-care label and cluster": ("(S(501002), _MsgClusterMap._MsgClusterMap__dictMsgClusters)",
                                    f"({sent('DontCare', 'DontCare')}, None)", []),
    "send": ("S(501002, 7, 8)", SENT, []),
    "send by keywords": ("S(rcvID_=501002, lblID_=7, clrID_=8, payload_=None)", SENT, []),
    "new pair added to the cluster map": (
        "(_MsgClusterMap.IsClusterMember(18, 17), S(501002, 17, 18)[0], _MsgClusterMap.IsClusterMember(18, 17))",
        "(False, 'uid', True)", []),
    "broadcast": ("B(7, 8)", BCAST, []),
    "send to Broadcast is a broadcast": ("S(X.Broadcast, 7, 8)", BCAST, []),
    "broadcast with dont-care cluster": ("B(7)", sent("7", "DontCare", "ePXTaskBroadcast"), []),
    "broadcast with dont-care label": ("B(X.DontCare, 8)", "0", ["UE_00207"]),
    "broadcast label below the minimum": ("B(0, 8)", "0", ["UE_00207"]),
    "remote-controlled task": ("S(RC(501002), 7, 8)", SENT, []),
    # Framework not available: refused silently.
    "not connected": ("with_access(False, True, lambda: S(501002, 7, 8))", "0", []),
    "life cycle not error-free": ("with_access(True, False, lambda: S(501002, 7, 8))", "0", []),
    "shut-down begun": ("with_run_state([True], lambda: S(501002, 7, 8))", "0", []),
    "broadcast after shut-down began": ("with_run_state([True], lambda: B(7, 8))", "0", []),
    # Sender.
    "no task in the calling thread": ("as_cur(501999, lambda: S(501002, 7, 8))", "0", [None]),
    "sender without external queue may send": ("as_cur(501003, lambda: S(501002, 7, 8))", sent(tx="501003"), []),
    # Receiver.
    "dont-care receiver": ("S(X.DontCare, 7, 8)", "0", ["UE_00195"]),
    "main task": ("with_main(XTASKS[501002], lambda: S(X.MainTask, 7, 8))", SENT, []),
    "no main task": ("S(X.MainTask, 7, 8)", "0", ["UE_00197"]),
    "main task detached": ("with_main(XT(501002, detached=True), lambda: S(X.MainTask, 7, 8))", "0", ["UE_00197"]),
    "task object": ("S(XTASKS[501002], 7, 8)", SENT, []),
    "task object detached": ("S(XT(501002, detached=True), 7, 8)", "0", ["UE_00198"]),
    "task object without identifier": ("S(XT(None), 7, 8)", "0", ["UE_00198"]),
    "receivers of other types": ("[S(r, 7, 8) for r in ('x', 501002.0, None, [501002])]", "[0, 0, 0, 0]",
                                 ["UE_00199"] * 4),
    "receiver 0 is the sender": ("S(0, 7, 8)", "0", ["UE_00200"]),
    "receiver is the sender": ("S(501001, 7, 8)", "0", ["UE_00200"]),
    "receiver is the sender's task object": ("S(XTASKS[501001], 7, 8)", "0", ["UE_00200"]),
    "receiver as member of another enum": ("S(Other.B, 7, 8)", SENT, []),
    "predefined receiver by its value": ("S(X.MinUserDefinedID, 7, 8)", "0", ["UE_00202"]),
    "framework task identifier": ("S(1002, 7, 8)", "0", ["UE_00202"]),
    "no such user task": ("S(501999, 7, 8)", "0", ["UE_00203"]),
    "receiver not running": ("S(501004, 7, 8)", "0", ["UE_00205"]),
    "receiver not running once shut-down began": ("with_run_state([False, True], lambda: S(501004, 7, 8))", "0", []),
    "receiver stopping": ("S(501005, 7, 8)", sent(rcv="501005"), []),
    "receiver canceling": ("S(501006, 7, 8)", sent(rcv="501006"), []),
    "receiver without external queue": ("S(501003, 7, 8)", "0", ["UE_00206"]),
    # Label and cluster.
    "label below the minimum": ("S(501002, 0, 8)", "0", ["UE_00208"]),
    "cluster below the minimum": ("S(501002, 7, 0)", "0", ["UE_00208"]),
    "label as float": ("S(501002, 7.0, 8)", "0", ["UE_00208"]),
    "label as text": ("S(501002, '7', 8)", "0", ["UE_00208"]),
    "label None": ("S(501002, None, 8)", "0", ["UE_00208"]),
    "label as member below the minimum": ("S(501002, Low.L0, 8)", "0", ["UE_00208"]),
    "label as member": ("S(501002, Low.L9, 8)", sent("L9"), []),
    "label as predefined member": ("S(501002, X.Broadcast, 8)", sent("Broadcast"), []),
    "dont-care label": ("S(501002, X.DontCare, 8)", sent("DontCare"), []),
    "dont-care cluster": ("S(501002, 7)", sent("7", "DontCare"), []),
    "dont-care label, cluster below the minimum": ("S(501002, X.DontCare, 0)", "0", ["UE_00208"]),
    # Payload.
    "dictionary": ("S(501002, 7, 8, {'a': 1})", sent(pld="('XPayload', 1)"), []),
    "empty dictionary": ("S(501002, 7, 8, {})", SENT, [None]),
    "public payload": ("S(501002, 7, 8, XPayload({'a': 1, 'b': 2}))", sent(pld="('XPayload', 2)"), []),
    "public payload without parameters": ("S(501002, 7, 8, XPayload({}))", SENT, [None]),
    "invalid public payload": ("(lambda p: (p.DetachContainer(), S(501002, 7, 8, p))[1])(XPayload({'a': 1}))",
                               "0", ["UE_00157"]),
    "framework payload": ("S(501002, 7, 8, payload_=_Kugigat({'a': 1}))", sent(pld="('_Kugigat', 1)"), []),
    "by-reference payload": ("S(501002, 7, 8, Plain())", sent(pld="('Plain', 1)"), []),
    "payloads of other types": ("[S(501002, 7, 8, p) for p in ([1], 'text', 5)]", "[0, 0, 0]", ["UE_00155"] * 3),
    "custom payload": ("S(501002, 7, 8, Plain(marshal=True, custom=True))", "0", ["UE_00156"]),
    "dictionary without glue": ("with_hmcp(None, lambda: S(501002, 7, 8, {'a': 1}))", "0", ["UE_00158"]),
    "dictionary converted with a wrong count": ("wrong_count()", "(0, 1)", ["UE_00158"]),
    # Header and message refused: reported by the header itself; a payload made here gives its
    # container back, the application's own is left alone.
    "header refused releases a payload made here": ("release_on_header_refusal({'a': 1})", "(0, 1)", ["UE_00135"]),
    "header refused keeps the application's payload": ("release_on_header_refusal(XPayload({'a': 1}))", "(0, 0)",
                                                       ["UE_00135"]),
    # Hand-over.
    "refused hand-over": ("with_answer(False, lambda: S(501002, 7, 8))", f"(0, {SENT[8:-7]}, True)", ["UE_00192"]),
    "refused broadcast hand-over": ("with_answer(False, lambda: B(7, 8))", f"(0, {BCAST[8:-7]}, True)", ["UE_00193"]),
    "refused by a sender no longer running": (
        "with_sender(XT(501001, running=False), lambda: with_answer(False, lambda: S(501002, 7, 8)))",
        f"(0, {SENT[8:-7]}, True)", []),
    "refused by a sender with an error": (
        "with_sender(XT(501001, error='e'), lambda: with_answer(False, lambda: S(501002, 7, 8)))",
        f"(0, {SENT[8:-7]}, True)", []),
    "refused hand-over keeps the application's payload": (
        "refused_keeps(lambda p: S(501002, 7, 8, p), False, XPayload({'a': 1}))", "(0, True, 0, True, 1)", ["UE_00192"]),
    "refused broadcast keeps the application's payload": (
        "refused_keeps(lambda p: B(7, 8, p), False, XPayload({'a': 1}))", "(0, True, 0, True, 1)", ["UE_00193"]),
    "hand-over answering none keeps the application's payload": (
        "refused_keeps(lambda p: S(501002, 7, 8, p), None, XPayload({'a': 1}))", "(0, True, 0, True, 1)", []),
    "accepted hand-over gives the payload's container up": (
        "refused_keeps(lambda p: S(501002, 7, 8, p), True, XPayload({'a': 1}))", "('uid', True, 1, False, None)", []),
    "refused hand-over releases a payload made from a dictionary": ("refused_keeps_dict()", "(0, 1, {'a': 1})",
                                                                    ["UE_00192"]),
    "hand-over answers none": ("with_answer(None, lambda: S(501002, 7, 8))", f"(0, {SENT[8:-7]}, True)", []),
    "hand-over raises": ("raising_handover()", "('lost', False)", []),
    "no user task": ("(fakes.RegisterTobsugSendXMsg(None), S(501002, 7, 8), fakes.RegisterTobsugSendXMsg(recording))[1]",
                     "0", []),
    "unique numbers increase": ("numbers()", "True", []),
    "request processing": ("processed()", "('_Fofufu', True, True, True, 501001, False, 'eChInterTask')", []),
    "refused request processing": ("K._Kefedaz__ProcSendRequest(7, 8, 501001)", "(None, None)", ["UE_00200"]),
}


# The texts of some reports: the request text first, then the values each report names; the
# identifier texts name the label, the cluster, the sender and the resolved receiver.
_IDS = "(label 7, cluster 8, sender 501001, receiver 501002; user-defined identifiers start at 1)."
TEXTS = {
    "label below the minimum":
        "Message request: send refused, invalid label 0 or cluster 8 (sender 501001, receiver 501002; "
        "user-defined identifiers start at 1).",
    "broadcast label below the minimum":
        "Message request: broadcast refused, invalid label 0 or cluster 8 (sender 501001, receiver Broadcast; "
        "user-defined identifiers start at 1).",
    "dictionary converted with a wrong count":
        "Message request: refused, the dictionary payload could not be converted to a payload of type IXPayload "
        "with 1 parameter(s) " + _IDS,
    "custom payload": "Message request: refused, the payload requires custom marshaling, which is disabled.",
    "payloads of other types":
        "Message request: refused, the payload must be a task-API payload, IPayload or dict; got int " + _IDS,
    "empty dictionary": "Message request: the payload has no parameters and is dropped " + _IDS,
    "no task in the calling thread": "Message request: refused, the calling thread is not a task.",
    "receiver is the sender": "Message request: refused, task 501001 cannot send an external message to itself.",
    "predefined receiver by its value":
        "Message request: refused, the receiver 1 is not a valid user task identifier.",
    "refused hand-over":
        "Failed to send the message XMessageHeader(cluster=8, label=7, sender=501001, receiver=501002, internal=False).",
    "refused broadcast hand-over":
        "Failed to broadcast the message XMessageHeader(cluster=8, label=7, sender=501001, receiver=ePXTaskBroadcast, "
        "internal=False).",
}


outcomes = case_outcomes(SETUP, {k: v[0] for k, v in CASES.items()})


@pytest.mark.parametrize("case", list(CASES))
def test_request(outcomes, case):
    _, result, logs = CASES[case]
    got = outcomes[case]
    expect_outcome(got, result, logs)
    # Every report is an error with its code, except the warnings (no code).
    assert all((t == W) == (c is None) for t, c in zip(log_types(got), logged(got))), got


@pytest.mark.parametrize("case", list(TEXTS))
def test_report_text(outcomes, case):
    assert outcomes[case]["reports"][-1][2] == TEXTS[case], outcomes[case]
