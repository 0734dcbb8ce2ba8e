"""Messages of an application that uses only the front end, on a started framework: user tasks send
and broadcast through the message manager and the dispatcher service. A payload that travels by
reference reaches every receiver of a broadcast valid; a send asked for from a thread that is no
task is refused by the request processing (the sender is always the calling thread's task), never
by the header's validation."""

import pytest

from kitbase import printed, snippet_runner

PRELUDE = r"""
import threading
import tarvik

tarvik.RtePolicyConfigure([tarvik.ERtePolicyID.eDisableSubSystemMultiProcessing])


class Receiver(tarvik.Task):
    # Takes `want` messages, then stops; records what it read of each message's payload.
    def __init__(self, want=1, delay=0.0):
        cfg = tarvik.TaskConfig()
        cfg.isExternalQueueEnabled = True
        cfg.runPhaseFrequencyMS = 5
        super().__init__(taskConfig_=cfg)
        self.want, self.delay, self.got = want, delay, []

    def RunXTask(self):
        return tarvik.EExecutionCmdID.STOP if len(self.got) >= self.want else tarvik.EExecutionCmdID.CONTINUE

    def ProcessExternalMessage(self, xmsg_):
        threading.Event().wait(self.delay)
        p = xmsg_.msgPayload
        self.got.append((xmsg_.msgHeader.msgSender, p, p is not None and p.isValidPayload,
                         None if p is None else p.GetParameter("n")))
        return tarvik.EExecutionCmdID.CONTINUE


class Idle(tarvik.Task):
    # Runs until told to end.
    def __init__(self):
        cfg = tarvik.TaskConfig()
        cfg.runPhaseFrequencyMS = 5
        super().__init__(taskConfig_=cfg)
        self.end = threading.Event()

    def RunXTask(self):
        return tarvik.EExecutionCmdID.STOP if self.end.is_set() else tarvik.EExecutionCmdID.CONTINUE


assert tarvik.StartTarvik() is True
"""

END = r"""
assert tarvik.StopTarvik() is True and tarvik.JoinTarvik() is True
print("XMSG-OK", flush=True)
"""


run = snippet_runner(PRELUDE, epilogue=END, timeout=120, verify=printed("XMSG-OK"))


def test_a_by_reference_payload_broadcast_reaches_three_receivers_valid(snippet):
    # The receivers read the payload one after another (each a little later than the one before),
    # so a receiver that released the shared payload with its message would spoil it for the next.
    run(snippet, r"""
class Sender(Idle):
    def RunXTask(self):
        self.pld = tarvik.CreatePayload({"n": [1, 2, 3]}, bSkipSerDes_=True)
        self.uid = tarvik.BroadcastMessage(1, 1, self.pld)
        self.after = (self.pld.isValidPayload, self.pld.GetParameter("n"))
        return tarvik.EExecutionCmdID.STOP

rs = [Receiver(delay=0.2 * i) for i in range(3)]
assert all(r.Start() for r in rs)
s = Sender()
assert s.Start() and s.Join(20000) and all(r.Join(20000) for r in rs)
assert not s.pld.isMarshalingRequired and s.uid > 0 and s.after == (True, [1, 2, 3])
for r in rs:
    assert [(snd, p is s.pld, ok, n) for snd, p, ok, n in r.got] == [(s.taskUID, True, True, [1, 2, 3])], r.got
# The sender's payload is still usable once every receiver is done with it.
assert s.pld.isValidPayload and s.pld.GetParameter("n") == [1, 2, 3]
""")


# Each payload is sent pickled; `make` builds it in the sender (`pld`), `seen` is what the receiver's
# callback reads of the payload `p` it got. The receiver must get what the payload's own dump gives
# it: a copy, with the identities within it kept, whatever the payload holds.
PICKLED_CASES = {
    "plain values": (
        "Payload({'n': [1, (2, 3.5), {'k': {4, None}}, b'x', 's', True]})",
        "(p.GetParameter('n'), p.GetParameter('n') is not sent.GetParameter('n'))",
        ([1, (2, 3.5), {"k": {4, None}}, b"x", "s", True], True)),
    "one list twice": (
        "Payload({'a': [1], 'b': None}); pld.GetParameter('a').append(2); "
        "pld.SetParameter('b', pld.GetParameter('a'))",
        "(p.GetParameter('a'), p.GetParameter('a') is p.GetParameter('b'))",
        ([1, 2], True)),
    "the payload itself": (
        "Payload({'n': 1}); pld.SetParameter('me', pld)",
        "(p.GetParameter('n'), p.GetParameter('me') is p)",
        (1, True)),
    "an application object": (
        "Payload({'n': Box(3)})",
        "(type(p.GetParameter('n')).__name__, p.GetParameter('n').v)",
        ("Box", 3)),
    "an attribute of the payload": (
        "Payload({'n': 1}); pld.note = 'kept'",
        "(p.GetParameter('n'), getattr(p, 'note', None))",
        (1, "kept")),
}


@pytest.mark.parametrize("case", PICKLED_CASES)
def test_a_pickled_payload_arrives_as_its_dump_rebuilds_it(snippet, case):
    make, seen, want = PICKLED_CASES[case]
    run(snippet, r"""
Payload = tarvik.CreatePayload

class Box:
    def __init__(self, v):
        self.v = v

class Reader(Receiver):
    def ProcessExternalMessage(self, xmsg_):
        p = xmsg_.msgPayload
        self.got.append((type(p) is type(sent), p.isMarshalingRequired, p is not sent, SEEN))
        return tarvik.EExecutionCmdID.CONTINUE

class Sender(Idle):
    def RunXTask(self):
        global sent
        pld = MAKE
        sent = pld
        self.uid = tarvik.SendMessage(r.taskUID, 1, 1, pld)
        return tarvik.EExecutionCmdID.STOP

r = Reader()
assert r.Start()
s = Sender()
assert s.Start() and s.Join(20000) and r.Join(20000)
assert s.uid > 0 and r.got == [(True, True, True, WANT)], r.got
""".replace("MAKE", make).replace("SEEN", seen).replace("WANT", repr(want)))


# A task class may answer the task queries itself: the request then asks the object, as it asks
# any object, instead of reading the task's records. `patch` runs on the classes before the second
# of two sends (`first`, `second`: whether each is accepted); a changed class is asked again.
QUERY_CASES = {
    "receiver overrides isRunning": ("class Rx(Receiver):\n    isRunning = property(lambda self: False)", "",
                                     False, False),
    "receiver overrides isDetachedFromFW": (
        "class Rx(Receiver):\n    isDetachedFromFW = property(lambda self: True)", "", False, False),
    "sender overrides isDetachedFromFW": (
        "class Rx(Receiver):\n    pass\nSender.isDetachedFromFW = property(lambda self: True)", "", False, False),
    "receiver class changed after a send": (
        "class Rx(Receiver):\n    pass", "Rx.isRunning = property(lambda self: False)", True, False),
    "plain classes": ("class Rx(Receiver):\n    pass", "", True, True),
}


@pytest.mark.parametrize("case", QUERY_CASES)
def test_task_queries_that_a_class_answers_itself_are_asked_of_the_object(snippet, case):
    define, patch, first, second = QUERY_CASES[case]
    run(snippet, r"""
class Sender(Idle):
    def __init__(self):
        super().__init__()
        self.sent, self.go = [], threading.Event()

    def RunXTask(self):
        if self.go.is_set():
            self.go.clear()
            self.sent.append(tarvik.SendMessage(r.taskUID, 1, 1, {"n": len(self.sent)}))
        return super().RunXTask()

DEFINE
r = Rx(want=99)
assert r.Start()
s = Sender()
assert s.Start()
def send():
    n = len(s.sent)
    s.go.set()
    while len(s.sent) == n:
        threading.Event().wait(0.01)
    return s.sent[-1] > 0
got = [send()]
PATCH
got.append(send())
assert got == [FIRST, SECOND], got
s.end.set()
assert s.Join(20000) and r.Stop() and r.Join(20000)
""".replace("DEFINE", define).replace("PATCH", patch).replace("FIRST", str(first)).replace("SECOND", str(second)))


def test_a_send_for_another_task_from_the_main_thread_is_refused_before_any_header(snippet):
    # The main thread is no task: asking another task's agent to send (or the module's functions)
    # builds no message and no header, answers 0 and delivers nothing. From a main task running in
    # the main thread the same call sends, with the main task as the sender.
    out = run(snippet, r"""
r, other = Receiver(want=2), Idle()
assert r.Start() and other.Start()
assert other.SendMessage(r.taskUID, 1, 1, {"n": 1}) == 0
assert other.BroadcastMessage(1, 1, {"n": 2}) == 0
assert tarvik.SendMessage(r.taskUID, 1, 1, {"n": 3}) == 0
assert tarvik.BroadcastMessage(1, 1, {"n": 4}) == 0

class Main(tarvik.MainTask):
    def RunXTask(self):
        self.sent = (other.SendMessage(r.taskUID, 1, 1, {"n": 5}), tarvik.SendMessage(r.taskUID, 1, 1, {"n": 6}))
        return tarvik.EExecutionCmdID.STOP

m = Main()
assert m.Start() and all(uid > 0 for uid in m.sent), m.sent
assert r.Join(20000)
assert [(snd, n) for snd, _, _, n in r.got] == [(m.taskUID, 5), (m.taskUID, 6)], r.got
other.end.set()
assert other.Join(20000)
""")
    # No header was built for the refused sends, so none reported a sender it could not resolve.
    assert "Internal fatal error" not in out and "-20135" not in out, out


def test_a_send_hands_its_message_to_the_connection_found_with_the_sender(snippet):
    # The request finds the sending task once, with its connection, and gives the message to that
    # connection: the user task's registered hand-over (here one that refuses every message) is
    # not asked, and the sender is not looked up again by its identifier.
    run(snippet, r"""
from tarvikrte_testing import fakes
fakes.RegisterTobsugSendXMsg(lambda tx, m: False)

class Sender(Idle):
    def __init__(self, to):
        super().__init__()
        self.to = to

    def RunXTask(self):
        self.uid = tarvik.SendMessage(self.to, 1, 1, {"n": 7})
        return tarvik.EExecutionCmdID.STOP

r = Receiver()
assert r.Start()
s = Sender(r.taskUID)
assert s.Start() and s.Join(20000) and r.Join(20000)
assert s.uid > 0 and [(snd, n) for snd, _, _, n in r.got] == [(s.taskUID, 7)], (s.uid, r.got)
""")


def test_cycles_through_by_reference_payloads_are_collected_after_the_run(snippet):
    # Each payload holds a user object that holds the payload, the sending task, the delivered
    # message and the receiving task. After the run the collector frees all of it; the debug
    # allocator makes a later touch of anything freed fail loudly.
    res = snippet(PRELUDE + r"""
import gc, weakref

class Holder:
    pass

class Keep(Receiver):
    def ProcessExternalMessage(self, xmsg_):
        h = xmsg_.msgPayload.GetParameter("h")
        h.delivered, h.receiver = xmsg_, self
        return super().ProcessExternalMessage(xmsg_)

class Sender(Idle):
    def __init__(self, to):
        super().__init__()
        self.to, self.refs = to, []

    def RunXTask(self):
        h = Holder()
        pld = tarvik.CreatePayload({"h": h, "n": len(self.refs)}, bSkipSerDes_=True)
        h.pld, h.sender = pld, self
        self.refs += [weakref.ref(h), weakref.ref(pld)]
        assert tarvik.SendMessage(self.to, 1, 1, pld) > 0
        return tarvik.EExecutionCmdID.STOP if len(self.refs) >= 6 else tarvik.EExecutionCmdID.CONTINUE

r = Keep(want=3)
assert r.Start()
s = Sender(r.taskUID)
assert s.Start() and s.Join(20000) and r.Join(20000)
assert [n for _, _, ok, n in r.got if ok] == [0, 2, 4], r.got
refs = s.refs + [weakref.ref(s), weakref.ref(r)]
del s, r
assert tarvik.StopTarvik() is True and tarvik.JoinTarvik() is True
gc.collect()
assert [type(x()).__name__ for x in refs if x() is not None] == []
print("XMSG-OK", flush=True)
""", timeout=120, env={"PYTHONMALLOC": "debug"})
    assert res.returncode == 0 and "XMSG-OK" in res.stdout, res.stdout + res.stderr


# ---------------------------------------------------------------------------------------------
# Accepted messages under pressure: a receiver whose queue fills, senders that retry every refusal
# ---------------------------------------------------------------------------------------------
FLOOD = r"""
import time

class Counting(tarvik.Task):
    # Records (sender, number) of every message; pauses `pause` s after every `every` messages (its
    # queue fills meanwhile and the senders' messages wait in the dispatcher's back-log).
    def __init__(self, every, pause):
        cfg = tarvik.TaskConfig()
        cfg.isExternalQueueEnabled = True
        cfg.runPhaseFrequencyMS = 5
        super().__init__(taskConfig_=cfg)
        self.every, self.pause, self.got, self.end = every, pause, {}, threading.Event()

    def RunXTask(self):
        return tarvik.EExecutionCmdID.STOP if self.end.is_set() else tarvik.EExecutionCmdID.CONTINUE

    def ProcessExternalMessage(self, xmsg_):
        self.got.setdefault(xmsg_.msgHeader.msgSender, []).append(xmsg_.msgPayload.GetParameter("i"))
        if sum(map(len, self.got.values())) % self.every == 0:
            time.sleep(self.pause)
        return tarvik.EExecutionCmdID.CONTINUE


class Held(Counting):
    # Holds every message in its callback until `gate` is set: its queue and the back-log fill.
    def __init__(self):
        super().__init__(every=10 ** 9, pause=0)
        self.gate = threading.Event()

    def ProcessExternalMessage(self, xmsg_):
        self.gate.wait(30)
        return super().ProcessExternalMessage(xmsg_)


class Flooding(Idle):
    # Sends N numbered messages, each retried until the send answers its unique number.
    def __init__(self, to, n):
        super().__init__()
        self.to, self.n, self.uids, self.refused = to, n, [], 0

    def RunXTask(self):
        for i in range(self.n):
            while not (uid := tarvik.SendMessage(self.to, 1, 1, tarvik.CreatePayload({"i": i}))):
                self.refused += 1
                time.sleep(0.001)
            self.uids.append(uid)
        return tarvik.EExecutionCmdID.STOP


def received_all(rx, senders, idle=5.0):
    # Waits until the receiver has every accepted message, or has had nothing new for `idle` s.
    want, last, since = sum(len(s.uids) for s in senders), -1, time.monotonic()
    while time.monotonic() - since < idle:
        n = sum(map(len, rx.got.values()))
        if n >= want:
            return
        if n != last:
            last, since = n, time.monotonic()
        time.sleep(0.01)
"""


def test_several_senders_get_every_accepted_message_delivered_once_and_in_order(snippet):
    # Three senders flood one receiver that pauses now and then for several retry cycles of the
    # dispatcher: every send that answered a unique number reaches the receiver exactly once, and
    # each sender's messages arrive in the order it sent them.
    out = run(snippet, FLOOD + r"""
N = 1500
rx = Counting(every=700, pause=0.12)
assert rx.Start()
senders = [Flooding(rx.taskUID, N) for _ in range(3)]
assert all(s.Start() for s in senders)
assert all(s.Join(60000) for s in senders)
received_all(rx, senders)
for s in senders:
    assert len(s.uids) == N and s.uids == sorted(s.uids), s.taskUID
    got = rx.got.get(s.taskUID, [])
    assert got == list(range(N)), (s.taskUID, len(got), [i for i in range(N) if got.count(i) != 1][:10])
print("refused and retried:", sum(s.refused for s in senders), flush=True)
rx.end.set()
assert rx.Join(20000)
""")
    assert "given up" not in out, out


def test_a_refused_send_leaves_the_payload_as_it_was_for_the_retry(snippet):
    # A held receiver's queue and the dispatcher's back-log fill until a send is refused (0). The
    # application's payload is then still valid with its content, and retrying with the same
    # payload, once the receiver goes on, is accepted and delivers that content.
    run(snippet, FLOOD + r"""
class Refused(Idle):
    def __init__(self, to):
        super().__init__()
        self.to, self.sent, self.after, self.retried = to, 0, None, 0

    def RunXTask(self):
        while self.sent < 5000:
            pld = tarvik.CreatePayload({"i": self.sent})
            if not tarvik.SendMessage(self.to, 1, 1, pld):
                break
            self.sent += 1
        self.after = (pld.isValidPayload, pld.numParameters, pld.GetParameter("i"))
        rx.gate.set()
        deadline = time.monotonic() + 20
        while not self.retried and time.monotonic() < deadline:
            time.sleep(0.01)
            self.retried = tarvik.SendMessage(self.to, 1, 1, pld)
        return tarvik.EExecutionCmdID.STOP


rx = Held()
assert rx.Start()
s = Refused(rx.taskUID)
assert s.Start() and s.Join(60000)
assert s.sent < 5000 and s.after == (True, 1, s.sent), (s.sent, s.after)
assert s.retried > 0
s.uids = [None] * (s.sent + 1)
received_all(rx, [s])
assert rx.got[s.taskUID] == list(range(s.sent + 1)), len(rx.got[s.taskUID])
rx.end.set()
assert rx.Join(20000)
""")


@pytest.mark.parametrize("send", ["tarvik.SendMessage(self.to, 1, 1, pld)", "tarvik.BroadcastMessage(1, 1, pld)"],
                         ids=["send", "broadcast"])
def test_a_refused_send_that_the_sender_retries_logs_no_error_and_sets_none(snippet, send):
    # The guide's idiom: a send answering 0 is tried again from the next cycle. A refusal lost
    # nothing (the sender still has the message), so its answer is the whole report: no error line
    # at the default log level, and the sending task holds no current error after it. The receiver
    # is held until the first refusal, then gets every message once, in order. The held receiver
    # may hold a whole queue's worth in its first batch: more than that, its queue and the
    # dispatcher's back-log (3 x 200) must be sent for a refusal to come.
    out = run(snippet, FLOOD + f"""
N = 800

class Retrying(Idle):
    def __init__(self, to):
        super().__init__()
        self.to, self.i, self.errors = to, 0, []

    def RunXTask(self):
        while self.i < N:
            pld = tarvik.CreatePayload({{"i": self.i}})
            if not {send}:
                self.errors.append(self.currentError)
                rx.gate.set()
                return tarvik.EExecutionCmdID.CONTINUE    # try again next cycle
            self.i += 1
        return tarvik.EExecutionCmdID.STOP


rx = Held()
assert rx.Start()
s = Retrying(rx.taskUID)
assert s.Start() and s.Join(60000)
s.uids = [None] * N
received_all(rx, [s])
assert rx.got[s.taskUID] == list(range(N)), len(rx.got[s.taskUID])
assert s.errors and s.errors == [None] * len(s.errors), s.errors[:3]
rx.end.set()
assert rx.Join(20000)
""")
    assert not [ln for ln in out.splitlines() if "ERR" in ln or "not delivered" in ln or "user error" in ln], out


def test_the_front_ends_send_names_its_arguments_as_the_message_manager_does(snippet):
    # The front end hands the request on unchanged, so its keyword names are the message manager's:
    # the receiver is `rcvID_`; the task's own SendMessage keeps `rxTask_`.
    run(snippet, r"""
assert "`rcvID_`" in tarvik.SendMessage.__doc__ and "rxTask_" not in tarvik.SendMessage.__doc__


class Sender(Idle):
    def RunXTask(self):
        self.uids = [tarvik.SendMessage(rcvID_=self.to, lblID_=1, clrID_=1, payload_=tarvik.CreatePayload({"n": 1})),
                     self.SendMessage(rxTask_=self.to, msgLabelID_=1, msgClusterID_=1, msgPayload_={"n": 2})]
        return tarvik.EExecutionCmdID.STOP


r = Receiver(want=2)
assert r.Start()
s = Sender()
s.to = r.taskUID
assert s.Start() and s.Join(20000) and r.Join(20000)
assert all(u > 0 for u in s.uids) and sorted(g[3] for g in r.got) == [1, 2], (s.uids, r.got)
""")
