"""The public send's own way on a started framework: what a task's sends keep between two changes of
the framework's state (no look-up, and no lock, of the life-cycle manager per send; a change of the
state answered at the next send), the message for one receiver travelling as it was built (a
marshaled payload copied as it stood at the send), and a refusal for a full receiver decided
before anything is built, for that receiver only."""

import pytest

from kitbase import printed, snippet_runner

PRELUDE = r"""
import threading
import time
import tarvik

tarvik.RtePolicyConfigure([tarvik.ERtePolicyID.eDisableSubSystemMultiProcessing])


class Receiver(tarvik.Task):
    # Records the parameter "n" of every message; `gate` (when given) holds each callback until set.
    def __init__(self, gate=None):
        cfg = tarvik.TaskConfig()
        cfg.isExternalQueueEnabled = True
        cfg.runPhaseFrequencyMS = 5
        super().__init__(taskConfig_=cfg)
        self.gate, self.got, self.end = gate, [], threading.Event()
        self.entered = threading.Event()  # set once a callback has begun

    def RunXTask(self):
        return tarvik.EExecutionCmdID.STOP if self.end.is_set() else tarvik.EExecutionCmdID.CONTINUE

    def ProcessExternalMessage(self, xmsg_):
        self.entered.set()
        if self.gate is not None:
            self.gate.wait(60)
        p = xmsg_.msgPayload
        self.got.append(None if p is None else p.GetParameter("n"))
        return tarvik.EExecutionCmdID.CONTINUE


class Stepped(tarvik.Task):
    # Runs `step()` of the test once per `go`, in its own thread; `done` counts the steps run.
    def __init__(self, step):
        cfg = tarvik.TaskConfig()
        cfg.runPhaseFrequencyMS = 5
        super().__init__(taskConfig_=cfg)
        self.step, self.go, self.done, self.answers = step, threading.Event(), 0, []
        self.end = threading.Event()

    def RunXTask(self):
        if self.go.is_set():
            self.go.clear()
            self.answers.append(self.step())
            self.done += 1
        return tarvik.EExecutionCmdID.STOP if self.end.is_set() else tarvik.EExecutionCmdID.CONTINUE

    def run_step(self, bound=30.0):
        # The step's answer, or None when it did not end within `bound` seconds.
        n = self.done
        self.go.set()
        deadline = time.monotonic() + bound
        while self.done == n and time.monotonic() < deadline:
            threading.Event().wait(0.005)
        return self.answers[-1] if self.done > n else None


def settle(cond, bound=30.0):
    deadline = time.monotonic() + bound
    while not cond() and time.monotonic() < deadline:
        threading.Event().wait(0.005)
    return cond()


assert tarvik.StartTarvik() is True
"""

END = r"""
assert tarvik.StopTarvik() is True and tarvik.JoinTarvik() is True
print("PATH-OK", flush=True)
"""

run = snippet_runner(PRELUDE, epilogue=END, timeout=120, verify=printed("PATH-OK"))


def test_sends_after_the_first_take_no_lock_of_the_life_cycle_manager(snippet):
    # Once a task has sent to a receiver, its further sends to it find the sender and the receiver
    # without the life-cycle manager: they go through while another thread holds the manager's
    # lock. Asked through the manager instead, they would wait for that thread.
    run(snippet, r"""
from tarvikrte._rfw.fwssys.fwcore.lc.zubesa import _LcManager

r = Receiver()
assert r.Start()
s = Stepped(lambda: [tarvik.SendMessage(r.taskUID, 1, 1, tarvik.CreatePayload({"n": i})) for i in range(50)])
assert s.Start()
assert all(uid > 0 for uid in s.run_step()), s.answers
la = _LcManager._LcManager__sgltn._LcManager__la
la.acquire()
try:
    held = s.run_step(bound=30.0)
finally:
    la.release()
assert held is not None, "the sends waited for the life-cycle manager's lock"
assert all(uid > 0 for uid in held), held
assert settle(lambda: len(r.got) == 100) and r.got == list(range(50)) * 2, r.got
s.end.set()
r.end.set()
assert s.Join(20000) and r.Join(20000)
""")


def test_a_send_to_a_receiver_told_to_stop_since_the_last_send_is_refused_quietly(snippet):
    # A sender keeps what it found of its receiver between two sends. The receiver, told to stop
    # while it is still delivering, keeps its registration: the next send to it is refused at once
    # and quietly (answer 0, no error line), and the receiver still delivers every message it
    # accepted before it ends.
    out = run(snippet, r"""
gate = threading.Event()
r = Receiver(gate)
assert r.Start()
s = Stepped(lambda: tarvik.SendMessage(r.taskUID, 1, 1, tarvik.CreatePayload({"n": s.done})))
assert s.Start()
assert s.run_step() > 0 and s.run_step() > 0
assert settle(lambda: r.isRunning)
assert r.Stop()
assert settle(lambda: r.isStopping)
print("REFUSALS-FROM-HERE", flush=True)
assert s.run_step() == 0 and s.run_step() == 0, s.answers
print("REFUSALS-TO-HERE", flush=True)
gate.set()
assert r.Join(20000) and r.got == [0, 1], r.got
s.end.set()
assert s.Join(20000)
""")
    refusals = out.split("REFUSALS-FROM-HERE")[1].split("REFUSALS-TO-HERE")[0]
    assert not [ln for ln in refusals.splitlines() if "ERR" in ln or "FTL" in ln], out


def test_a_send_to_a_receiver_that_ended_since_the_last_send_is_refused_as_to_no_task(snippet):
    # What a sender kept of its receiver is not taken for the receiver: once the receiver has ended
    # and left the framework, the next send is refused as a send to an identifier that names no
    # task, with that error, as the first send after the receiver's end would be.
    out = run(snippet, r"""
r = Receiver()
assert r.Start()
s = Stepped(lambda: tarvik.SendMessage(r.taskUID, 1, 1, tarvik.CreatePayload({"n": s.done})))
assert s.Start()
assert s.run_step() > 0 and s.run_step() > 0
assert settle(lambda: len(r.got) == 2)
r.end.set()
assert r.Join(20000)
print("REFUSALS-FROM-HERE", flush=True)
assert s.run_step() == 0, s.answers
print("REFUSALS-TO-HERE", flush=True)
s.end.set()
assert s.Join(20000)
""")
    refusals = out.split("REFUSALS-FROM-HERE")[1].split("REFUSALS-TO-HERE")[0]
    assert "-20203" in refusals and "no task found for the receiver" in refusals, out


def test_a_pickled_payload_arrives_as_it_stood_when_it_was_sent(snippet):
    # The receiver's payload is a copy made at the send, as the payload's dump makes it: what the
    # sender changes afterwards in the objects it put in the payload never reaches the message it
    # sent (the payload itself goes with the message). A payload sent by reference is the sender's
    # own object, changes included.
    run(snippet, r"""
gate = threading.Event()
r = Receiver(gate)
seen = []
def take(xmsg_):
    gate.wait(60)
    p = xmsg_.msgPayload
    seen.append((p.GetParameter("n")[:], p.isMarshalingRequired, p))
    return tarvik.EExecutionCmdID.CONTINUE
r.ProcessExternalMessage = take
assert r.Start()

def sends():
    kept, shared = [1], [7]
    pld = tarvik.CreatePayload({"n": kept})
    ref = tarvik.CreatePayload({"n": shared}, bSkipSerDes_=True)
    uids = [tarvik.SendMessage(r.taskUID, 1, 1, pld)]
    kept.append(2)
    uids.append(tarvik.SendMessage(r.taskUID, 1, 1, tarvik.CreatePayload({"n": kept})))
    kept.append(3)
    uids.append(tarvik.SendMessage(r.taskUID, 1, 1, ref))
    shared.append(8)
    return uids, pld, ref

s = Stepped(sends)
assert s.Start()
uids, pld, ref = s.run_step()
assert all(u > 0 for u in uids), uids
assert not pld.isValidPayload       # an accepted marshaled payload went with its message
gate.set()
assert settle(lambda: len(seen) == 3), seen
assert [(n, m) for n, m, _ in seen] == [([1], True), ([1, 2], True), ([7, 8], False)], seen
assert seen[2][2] is ref and ref.isValidPayload and ref.GetParameter("n") == [7, 8]
s.end.set()
r.end.set()
assert s.Join(20000) and r.Join(20000)
""")


def test_a_pickled_payload_of_unchangeable_values_arrives_in_a_container_of_its_own(snippet):
    # A payload that holds only values no one can change (numbers, texts, bytes, none, truth values
    # and tuples of them) arrives as it stood at the send, in a container of the receiver's own:
    # what the sender changes afterwards in the container it kept never reaches the message it
    # sent, and what one receiver changes in its container reaches neither the sender nor
    # another receiver of the same broadcast.
    run(snippet, r"""
gate = threading.Event()
receivers = [Receiver(gate), Receiver(gate)]
seen = {0: [], 1: []}
def taker(i):
    def take(xmsg_):
        gate.wait(60)
        c = xmsg_.msgPayload.payloadContainer
        seen[i].append((dict(c), c, xmsg_.msgPayload.isMarshalingRequired))
        c["n"] = "changed by a receiver"
        return tarvik.EExecutionCmdID.CONTINUE
    return take
for i, r in enumerate(receivers):
    r.ProcessExternalMessage = taker(i)
    assert r.Start()

values = {"n": 1, "f": 2.5, "s": "text", "b": b"\x00\x01", "z": None, "t": True, 7: (1, ("x", None), -0.0)}
def sends():
    pld = tarvik.CreatePayload(values)
    kept = pld.payloadContainer
    one = tarvik.SendMessage(receivers[0].taskUID, 1, 1, pld)
    kept["n"] = 2        # the sender's container, changed after its send
    kept["new"] = 3
    every = tarvik.BroadcastMessage(1, 1, tarvik.CreatePayload(values))
    return one, every, pld, kept

s = Stepped(sends)
assert s.Start()
one, every, pld, kept = s.run_step()
assert one > 0 and every > 0, (one, every)
assert not pld.isValidPayload
gate.set()
assert settle(lambda: len(seen[0]) == 2 and len(seen[1]) == 1), seen
for got, _, marshaled in seen[0] + seen[1]:
    assert got == values and marshaled is True, got
containers = [c for _, c, _ in seen[0] + seen[1]]
assert len({id(c) for c in containers + [kept, values]}) == 5
assert values["n"] == 1 and kept["n"] == 2
s.end.set()
for r in receivers:
    r.end.set()
assert s.Join(20000) and all(r.Join(20000) for r in receivers)
""")


def test_a_pickled_payload_with_a_changeable_value_inside_an_unchangeable_one_arrives_as_a_copy(snippet):
    # A value that looks unchangeable but is not (a tuple holding a list, a text of a class of the
    # application that carries an attribute) is copied whole at the send as well: what the sender
    # changes in it afterwards never reaches the receiver, which gets objects of its own.
    run(snippet, r"""
class Tagged(str):
    pass

gate = threading.Event()
r = Receiver(gate)
seen = []
def take(xmsg_):
    gate.wait(60)
    seen.append(xmsg_.msgPayload.payloadContainer)
    return tarvik.EExecutionCmdID.CONTINUE
r.ProcessExternalMessage = take
assert r.Start()

inner, tagged = [1], Tagged("text")
tagged.tag = 1
def sends():
    # one payload for each value: each alone decides how its payload travels
    uids = [tarvik.SendMessage(r.taskUID, 1, 1, tarvik.CreatePayload({"t": (0, inner)})),
            tarvik.SendMessage(r.taskUID, 1, 1, tarvik.CreatePayload({"s": tagged}))]
    inner.append(2)
    tagged.tag = 2
    return uids

s = Stepped(sends)
assert s.Start()
assert all(u > 0 for u in s.run_step())
gate.set()
assert settle(lambda: len(seen) == 2), seen
t, text = seen[0]["t"], seen[1]["s"]
assert t == (0, [1]) and t[1] is not inner, t
assert type(text) is Tagged and text == "text" and text.tag == 1 and text is not tagged, (text, vars(text))
s.end.set()
r.end.set()
assert s.Join(20000) and r.Join(20000)
""")


def test_a_message_makes_its_header_object_only_when_asked_for_it(snippet):
    # A message holds its header as values on its whole way: its receiver reads the header's view
    # (label, cluster, sender, receiver, the kinds) and the message's kinds without a header object
    # being made; one asked for (the message's header, the view's text) is made then, and answers
    # as the view did. A don't-care cluster reads as the front end's DontCare either way. The
    # public message and its header's view, detached after the callback, are not tracked by the
    # cycle collector.
    run(snippet, r"""
import gc
from tarvik import EXmsgPredefinedID as X

seen = []
def take(xmsg_):
    m, h = xmsg_._XMessage__xmsg, xmsg_.msgHeader
    view = (h.msgLabel, h.msgCluster, h.msgSender, h.msgReceiver, h.isInternalMessage, h.isBroadcastMessage,
            m.isZunMsg, m.isFwMsg, m.isInternalMsg, m.isBroadcastMsg)
    made = [type(o).__name__ for o in gc.get_referents(m) if "Header" in type(o).__name__]
    tracked = (gc.is_tracked(xmsg_), gc.is_tracked(h))
    text = str(h)
    hdr = m.header
    asked = (hdr.labelID, hdr.clusterID, hdr.senderID, hdr.receiverID, hdr.isInternalMsg, hdr.isBroadcastMsg)
    seen.append((view, made, asked, type(hdr).__name__, text == str(hdr), m.header is hdr, tracked))
    return tarvik.EExecutionCmdID.CONTINUE

r = Receiver()
r.ProcessExternalMessage = take
assert r.Start()
s = Stepped(lambda: [tarvik.SendMessage(r.taskUID, 5, 1, None), tarvik.SendMessage(r.taskUID, 6, X.DontCare, None)])
assert s.Start()
assert all(u > 0 for u in s.run_step()), s.answers
assert settle(lambda: len(seen) == 2), seen
for (view, made, asked, cls, sameText, kept, tracked), (label, cluster) in zip(seen, [(5, 1), (6, X.DontCare)]):
    assert view == (label, cluster, s.taskUID, r.taskUID, False, False, True, False, False, False), view
    assert made == [] and tracked == (False, False), (made, tracked)
    assert asked == view[:4] + view[4:6], asked
    assert cls == "_XMsgHeaderImpl" and sameText and kept, (cls, sameText, kept)
assert seen[1][0][1] is X.DontCare
s.end.set()
r.end.set()
assert s.Join(20000) and r.Join(20000)
""")


def test_repeated_sends_carry_their_own_identifiers(snippet):
    # A sender's repeated sends to one receiver with equal identifiers are validated once while
    # nothing changes, yet each message carries the label and cluster objects its own send gave.
    run(snippet, r"""
seen = []
def take(xmsg_):
    h = xmsg_.msgHeader
    seen.append((h.msgLabel, h.msgCluster))
    return tarvik.EExecutionCmdID.CONTINUE

r = Receiver()
r.ProcessExternalMessage = take
assert r.Start()
sent = [(int("7" * 15), int("9" * 12)) for _ in range(3)]
assert len({id(x) for pair in sent for x in pair}) == 6
s = Stepped(lambda: [tarvik.SendMessage(r.taskUID, lbl, clr, None) for lbl, clr in sent])
assert s.Start()
assert all(u > 0 for u in s.run_step()), s.answers
assert settle(lambda: len(seen) == 3), seen
assert all(got[0] is want[0] and got[1] is want[1] for got, want in zip(seen, sent)), (seen, sent)
s.end.set()
r.end.set()
assert s.Join(20000) and r.Join(20000)
""")


def test_sends_to_receivers_in_turn_name_each_its_own_receiver_and_refuse_the_sender_itself(snippet):
    # A sender keeps what it read of each receiver and of itself between two changes of the
    # framework's state: its sends to two receivers in turn each carry the receiver they were made
    # for and the sender, and its sends to itself (by its identifier, or by 0) stay refused,
    # although it has an external queue of its own.
    run(snippet, r"""
class QueuedStepped(Stepped):
    # A stepped task with an external queue (so that only the sender's own identifier refuses it).
    def __init__(self, step):
        cfg = tarvik.TaskConfig()
        cfg.isExternalQueueEnabled = True
        cfg.runPhaseFrequencyMS = 5
        tarvik.Task.__init__(self, taskConfig_=cfg)
        self.step, self.go, self.done, self.answers = step, threading.Event(), 0, []
        self.end, self.own = threading.Event(), []

    def ProcessExternalMessage(self, xmsg_):
        self.own.append(xmsg_.msgPayload.GetParameter("n"))
        return tarvik.EExecutionCmdID.CONTINUE

r1, r2 = Receiver(), Receiver()
got = {1: [], 2: []}
def taker(n):
    def take(xmsg_):
        h = xmsg_.msgHeader
        got[n].append((h.msgSender, h.msgReceiver, xmsg_.msgPayload.GetParameter("n")))
        return tarvik.EExecutionCmdID.CONTINUE
    return take
r1.ProcessExternalMessage, r2.ProcessExternalMessage = taker(1), taker(2)
assert r1.Start() and r2.Start()
def step():
    out = []
    for i in range(3):
        out.append(tarvik.SendMessage(r1.taskUID, 1, 1, {"n": i}))
        out.append(tarvik.SendMessage(r2.taskUID, 1, 1, {"n": i}))
        out.append(tarvik.SendMessage(s.taskUID, 1, 1, {"n": i}))
        out.append(tarvik.SendMessage(0, 1, 1, {"n": i}))
    return out
s = QueuedStepped(step)
assert s.Start()
answers = s.run_step()
assert answers is not None and len(answers) == 12, s.answers
assert all(u > 0 for u in answers[0::4] + answers[1::4]), answers
assert all(u == 0 for u in answers[2::4] + answers[3::4]), answers
assert settle(lambda: len(got[1]) == 3 and len(got[2]) == 3), got
assert got[1] == [(s.taskUID, r1.taskUID, i) for i in range(3)], got
assert got[2] == [(s.taskUID, r2.taskUID, i) for i in range(3)], got
assert s.own == [], s.own
s.end.set()
r1.end.set()
r2.end.set()
assert s.Join(20000) and r1.Join(20000) and r2.Join(20000)
""")


def test_an_accepted_send_forgets_its_receivers_refusals(snippet):
    # A send that goes to its receiver without the dispatcher's back-log still forgets the
    # refusals the dispatcher counted for that receiver, as any accepted push does, and only its
    # receiver's: another receiver's count stays.
    run(snippet, r"""
from tarvikrte._rfw.fwssys.fwcore.ipc.fws.sudemip import _FwsDispatcher

r = Receiver()
assert r.Start()
s = Stepped(lambda: tarvik.SendMessage(r.taskUID, 1, 1, None))
assert s.Start()
assert s.run_step() > 0
assert settle(lambda: len(r.got) == 1)
iam = _FwsDispatcher._GetInstance()._FwsDispatcher__iam
other = r.taskUID + 1000
iam._UpdateMap(r.taskUID, False)
iam._UpdateMap(other, False)
assert iam._DeliveryRetryMap__map == {r.taskUID: 1, other: 1}, iam._DeliveryRetryMap__map
assert s.run_step() > 0
assert settle(lambda: len(r.got) == 2)
assert iam._DeliveryRetryMap__map == {other: 1}, iam._DeliveryRetryMap__map
iam._RemoveTask(other)
s.end.set()
r.end.set()
assert s.Join(20000) and r.Join(20000)
""")


def test_every_delivered_message_is_cleaned_up_by_its_receiver(snippet):
    # A message that travelled to its receiver is the receiver's to clean up once its callback is
    # done, whatever its payload: none ends up collected without its clean-up. (A payload sent by
    # reference stays the sender's: the sender lets go of it, as of any payload it keeps.)
    run(snippet, r"""
import gc
from tarvikrte._rfw.fwssys.fwcore.types.fiblif import _AOCommon

def missing():
    gc.collect()
    return _AOCommon._AOCommon__totalNumMissingManagedCleanup

r = Receiver()
assert r.Start()
shared = []
def byRef(i):
    shared.append(tarvik.CreatePayload({"n": i}, bSkipSerDes_=True))
    return shared[-1]
forms = [lambda i: None, lambda i: {"n": i}, lambda i: tarvik.CreatePayload({"n": i}), byRef]
s = Stepped(lambda: [tarvik.SendMessage(r.taskUID, 1, 1, forms[i % 4](i)) for i in range(400)])
assert s.Start()
before = missing()
assert all(u > 0 for u in s.run_step())
assert settle(lambda: len(r.got) == 400), len(r.got)
assert r.got == [None if i % 4 == 0 else i for i in range(400)], r.got[:8]
r.got.clear()
for p in shared:
    p.DetachContainer()
del shared[:], p
assert missing() == before, (before, missing())
s.end.set()
r.end.set()
assert s.Join(20000) and r.Join(20000)
""")


@pytest.mark.parametrize("byRef", [True, False], ids=["by reference", "marshaled"])
def test_a_full_receiver_refuses_its_sends_while_another_receiver_takes_every_message(snippet, byRef):
    # One receiver holds its first message: its queue and then the dispatcher's back-log fill, and
    # further sends to it are refused (a payload sent by reference is refused before the message is
    # built, a marshaled one once its delivery finds no room: the same answers). A second
    # receiver's queue still has room: sends to it are accepted meanwhile and delivered in order.
    # The held receiver, let go, gets every message it accepted, in order.
    run(snippet, r"""
BYREF = """ + repr(byRef) + r"""

gate = threading.Event()
held, free = Receiver(gate), Receiver()
assert held.Start() and free.Start()

def send(to, n):
    return tarvik.SendMessage(to.taskUID, 1, 1, tarvik.CreatePayload({"n": n}, bSkipSerDes_=BYREF))

def fill():
    # The held receiver first takes one message and holds it, so that what follows stays in its
    # queue: a receiver that took its first batch only after the queue filled would free the room.
    answers, refused = [send(held, 0)], 0
    assert answers[0] > 0 and held.entered.wait(60)
    while refused < 20 and len(answers) < 100000:
        answers.append(send(held, len(answers)))
        refused += not answers[-1]
    return answers

def both():
    return [send(free, i) for i in range(200)], [send(held, -1) for _ in range(5)]

s = Stepped(fill)
assert s.Start()
a = s.run_step(bound=60.0)
assert a is not None and a.count(0) == 20, None if a is None else len(a)
first = a.index(0)
assert first > 0 and all(u > 0 for u in a[:first]), first
s.step = both
toFree, toHeld = s.run_step()
assert all(u > 0 for u in toFree), toFree.count(0)
assert toHeld == [0] * 5, toHeld
assert settle(lambda: len(free.got) == 200) and free.got == list(range(200)), len(free.got)
accepted = [i for i, u in enumerate(a) if u > 0]
gate.set()
assert settle(lambda: len(held.got) == len(accepted)), (len(held.got), len(accepted))
assert held.got == accepted, [i for i in accepted if i not in held.got][:10]
s.end.set()
held.end.set()
free.end.set()
assert s.Join(20000) and held.Join(20000) and free.Join(20000)
""")


def test_a_clean_up_hook_given_to_the_payload_class_later_runs_for_each_payload_sent_after(snippet):
    # A marshaled payload gives its container up twice on its way: the sender's at the send, the
    # receiver's copy once its callback is done; each then goes through the protocol's clean-up.
    # The payload class's own hook is found as the class stands at that moment: one given to the
    # class after earlier sends runs for every payload sent while it is there, and not after it
    # was taken away again.
    run(snippet, r"""
from tarvikrte._rfw.fwssys.fwmsg.msg.kugigat import _Kugigat

cleaned = []
def hook(self):
    cleaned.append(self.isValidPayload)

r = Receiver()
assert r.Start()
s = Stepped(lambda: [tarvik.SendMessage(r.taskUID, 1, 1, tarvik.CreatePayload({"n": i})) for i in range(20)])
assert s.Start()
rounds = []
for give in (False, True, False):
    if give:
        _Kugigat._CleanUp = hook
    elif "_CleanUp" in _Kugigat.__dict__:
        del _Kugigat._CleanUp
    cleaned.clear()
    r.got.clear()
    assert all(u > 0 for u in s.run_step()), s.answers
    assert settle(lambda: len(r.got) == 20), len(r.got)
    assert r.got == list(range(20)), r.got
    assert settle(lambda: len(cleaned) >= (40 if give else 0))
    rounds.append(len(cleaned))
assert rounds == [0, 40, 0], rounds
assert not any(cleaned), cleaned
s.end.set()
r.end.set()
assert s.Join(20000) and r.Join(20000)
""")


def test_a_stand_in_of_the_message_glue_set_by_another_thread_makes_the_later_deliveries(snippet):
    # A delivered message's public form is made through the runtime's own glue, which a delivery
    # reads in place while no stand-in hides it. A stand-in set by another thread while the
    # receiver waits for its next message makes the public form of each message delivered after
    # it, and detaches that form once the callback has returned.
    run(snippet, r"""
from tarvikrte_testing import fakes

made, detached = [], []


class Form:
    msgPayload = None

    def __init__(self, msg_):
        self.msg = msg_


def make(msg_):
    made.append(Form(msg_))
    return made[-1]


r = Receiver()
assert r.Start()
s = Stepped(lambda: tarvik.SendMessage(r.taskUID, 1, 1, tarvik.CreatePayload({"n": 7})))
assert s.Start()
assert s.run_step() > 0, s.answers
assert settle(lambda: len(r.got) == 1) and r.got == [7], r.got
fakes.RegisterHMCM(make, detached.append)
assert s.run_step() > 0, s.answers
assert settle(lambda: len(r.got) == 2 and len(detached) == 1), (r.got, made, detached)
assert r.got == [7, None], r.got
assert len(made) == 1 and detached == made, (made, detached)
s.end.set()
r.end.set()
assert s.Join(20000) and r.Join(20000)
""")


@pytest.mark.parametrize("change", ["entry", "dictionary"])
def test_a_send_finds_its_tasks_agent_as_the_agents_object_holds_it_at_that_send(snippet, change):
    # The agent's object holds the agent as its state in its instance dictionary, and a send looks
    # for it there as the dictionary stands at that send, though the same agent answered every send
    # before: with the entry gone (deleted, or the whole dictionary replaced by one without it) the
    # send is refused as a detached task's, and with the entry back it goes through again.
    run(snippet, r"""
r = Receiver()
assert r.Start()

def step():
    send = lambda: tarvik.SendMessage(r.taskUID, 1, 1, tarvik.CreatePayload({"n": len(answers)}))
    answers.append(send())
    answers.append(send())
    ag = s._XTask__a
    if CHANGE == "entry":
        state = vars(ag).pop("_fwstate")
        answers.append(send())
        vars(ag)["_fwstate"] = state
    else:
        own = ag.__dict__
        ag.__dict__ = {}
        answers.append(send())
        ag.__dict__ = own
    answers.append(send())
    return answers

answers = []
s = Stepped(step)
assert s.Start()
got = s.run_step()
assert got is not None and len(got) == 4, s.answers
assert got[0] > 0 and got[1] > 0 and got[3] > 0 and not got[2], got
assert settle(lambda: len(r.got) == 3) and r.got == [0, 1, 3], r.got
s.end.set()
r.end.set()
assert s.Join(20000) and r.Join(20000)
""".replace("CHANGE", repr(change)))
