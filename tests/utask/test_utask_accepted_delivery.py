"""User tasks on a started framework and the messages their queues accepted: a receiver told to end
(Stop or Cancel from another thread, its own message callback's stop, the framework's stop) still
delivers every message whose send answered its unique number (those that the dispatcher's back-log
held for it while its queue was full too), and refuses a new one quietly once it is stopping; a
receiver that fails names every message it then drops in an error line; a receiver with a long
period (a cycle's or a blocking queue's) ends at once when told to; and a batch that a receiver
takes frees its room in the queue at once. Each case runs in a fresh interpreter."""

import re

import pytest

from kitbase import snippet_runner

PRELUDE = r"""
import re, sys, threading, time
import tarvik
from kitbase import WAIT, job_task_class, stays_false, wait_for
E = tarvik.EExecutionCmdID
tarvik.RtePolicyConfigure([tarvik.ERtePolicyID.eDisableSubSystemMultiProcessing])


class Rx(tarvik.Task):
    # Records every message it gets; holds in the callback of its first message until `go` is set,
    # then answers `answer` (or raises with `fail`), taking `pause` seconds for each message. Its
    # run callback waits for `filled` (so that the messages sent meanwhile make one batch).
    def __init__(self, blocking=False, period=20, answer=E.CONTINUE, fail=False, pause=0, setup=False):
        c = tarvik.TaskConfig()
        c.runPhaseFrequencyMS = period
        c.isExternalQueueEnabled = True
        c.isExternalQueueBlocking = blocking
        c.isSetupPhaseEnabled = setup
        super().__init__(taskConfig_=c)
        self.got, self.answer, self.fail, self.pause = [], answer, fail, pause
        self.inside, self.go, self.filled = threading.Event(), threading.Event(), threading.Event()
        self.filled.set()

    def RunXTask(self):
        assert self.filled.wait(WAIT)
        return E.CONTINUE

    def ProcessExternalMessage(self, xmsg_):
        self.got.append(xmsg_.msgUniqueID)
        self.inside.set()
        assert self.go.wait(WAIT)
        time.sleep(self.pause)
        if self.fail:
            raise RuntimeError("the receiver fails")
        return self.answer


Tx = job_task_class(tarvik)  # runs the jobs it is asked for in its own cycle


def send(to, n):
    return tarvik.SendMessage(to, 5, 6, {"n": n})


# Tells the receiver, held in its first message's callback, to end `how` (its Stop or Cancel from
# this thread, its callback's own answer, the framework's stop) and lets it go on; answers what a
# send to it once it was told to end answered (none where none was tried).
def end_receiver(rx, tx, how):
    late = None
    if how in ("Stop", "Cancel"):
        assert getattr(rx, how)()
        # A task that is stopping takes nothing more: the send is refused, not left undelivered.
        late = tx.ask(lambda: send(rx.taskUID, 999))
        rx.go.set()
        assert rx.Join(30000)
    elif how == "answer":
        rx.go.set()
        assert rx.Join(30000)
    else:
        # The framework's stop asks the receiver to end; it goes on once it is no longer running.
        def release():
            wait_for(lambda: not rx.isRunning)
            rx.go.set()
        threading.Thread(target=release).start()
        tarvik.StopTarvik()
        tarvik.JoinTarvik()
    return late


assert tarvik.StartTarvik(["--suppress-start-preamble", "--disable-log-highlighting"])
"""


run = snippet_runner(PRELUDE, ok="line", timeout=120)


def named_in_errors(out):
    """The unique numbers of the messages that the error lines of `out` name."""
    return {int(u) for line in out.splitlines() if re.search(r"\bERR\b", line)
            for u in re.findall(r"Message\(uid=(-?\d+)", line)}


# How the receiver processes its queue, how it is told to end while it holds the first of 20
# accepted messages, and where the 19 others are then (still queued, or taken with the first in one
# batch) -> the state it ends in.
ENDINGS = {
    "run callback, Stop() from another thread": (False, "Stop", "queued", "isDone"),
    "run callback, Cancel() from another thread": (False, "Cancel", "in hand", "isCanceled"),
    "blocking queue, Stop() from another thread": (True, "Stop", "queued", "isDone"),
    "blocking queue, Cancel() from another thread": (True, "Cancel", "queued", "isCanceled"),
    "run callback, its message callback answers stop": (False, "answer", "in hand", "isDone"),
    "blocking queue, its message callback answers cancel": (True, "answer", "queued", "isCanceled"),
    "run callback, the framework stops": (False, "StopTarvik", "queued", "isDone"),
    "run callback, the framework stops during a batch": (False, "StopTarvik", "in hand", "isDone"),
    "blocking queue, the framework stops": (True, "StopTarvik", "queued", "isDone"),
}


@pytest.mark.parametrize("case", list(ENDINGS))
def test_a_receiver_told_to_end_delivers_every_message_it_accepted(snippet, case):
    blocking, how, where, end = ENDINGS[case]
    out = run(snippet, f"""
how, where = {how!r}, {where!r}
answer = E.CANCEL if {blocking!r} else E.STOP
# The framework's stop also ends the dispatcher service: the messages take a while, so that it
# ends while the receiver still delivers.
rx = Rx(blocking={blocking!r}, answer=answer if how == "answer" else E.CONTINUE,
        pause=0.02 if how == "StopTarvik" else 0)
tx = Tx()
if where == "in hand":
    rx.filled.clear()
assert rx.Start() and tx.Start()
if where == "queued":   # the first message is in the callback, the 19 others wait in the queue
    uids = [tx.ask(lambda: send(rx.taskUID, 0))]
    assert rx.inside.wait(WAIT)
    uids += tx.ask(lambda: [send(rx.taskUID, i) for i in range(1, 20)])
else:                   # the receiver's next cycle takes all 20 as one batch
    uids = tx.ask(lambda: [send(rx.taskUID, i) for i in range(20)])
    rx.filled.set()
    assert rx.inside.wait(WAIT)
assert all(uids), uids
late = end_receiver(rx, tx, how)
assert late in (None, 0), late
assert rx.got == uids, (len(rx.got), rx.got, uids)
assert rx.{end}, (rx.isDone, rx.isCanceled, rx.isFailed)
print("ACCEPTED", uids, flush=True)
if how != "StopTarvik":
    assert tx.Stop() and tx.Join(30000)
    tarvik.StopTarvik(); tarvik.JoinTarvik()
""")
    accepted = [int(u) for u in re.search(r"ACCEPTED \[([^]]*)\]", out).group(1).split(",")]
    assert not named_in_errors(out) & set(accepted), out


# How the receiver processes its queue and how it is told to end while it holds the first of 300
# accepted messages: its queue holds 200 of them, the dispatcher's back-log the others -> the
# state it ends in.
BACKLOG_ENDINGS = {
    "run callback, Stop() from another thread": (False, "Stop", "isDone"),
    "run callback, Cancel() from another thread": (False, "Cancel", "isCanceled"),
    "blocking queue, Stop() from another thread": (True, "Stop", "isDone"),
    "run callback, its message callback answers stop": (False, "answer", "isDone"),
    "blocking queue, its message callback answers cancel": (True, "answer", "isCanceled"),
    "run callback, the framework stops": (False, "StopTarvik", "isDone"),
    "blocking queue, the framework stops": (True, "StopTarvik", "isDone"),
}


@pytest.mark.parametrize("case", list(BACKLOG_ENDINGS))
def test_a_receiver_told_to_end_also_delivers_what_the_dispatcher_held_for_it(snippet, case):
    # The messages that waited in the back-log are later than those in the queue: they arrive after
    # them, in order, and none is reported lost. A new send to the stopping receiver is refused
    # without an error line.
    blocking, how, end = BACKLOG_ENDINGS[case]
    out = run(snippet, f"""
how = {how!r}
answer = E.CANCEL if {blocking!r} else E.STOP
rx = Rx(blocking={blocking!r}, answer=answer if how == "answer" else E.CONTINUE,
        pause=0.002 if how == "StopTarvik" else 0)
tx = Tx()
assert rx.Start() and tx.Start()
uids = [tx.ask(lambda: send(rx.taskUID, 0))]
assert rx.inside.wait(WAIT)
uids += tx.ask(lambda: [send(rx.taskUID, i) for i in range(1, 300)])
assert all(uids), uids
late = end_receiver(rx, tx, how)
assert late in (None, 0), late
assert rx.got == uids, (len(rx.got), [u for u in uids if u not in rx.got][:5])
assert rx.{end}, (rx.isDone, rx.isCanceled, rx.isFailed)
if how != "StopTarvik":
    assert tx.Stop() and tx.Join(30000)
    tarvik.StopTarvik(); tarvik.JoinTarvik()
""")
    assert not [line for line in out.splitlines() if re.search(r"\bERR\b", line)], out


# How the receiver fails while it holds the first of 20 accepted messages.
FAILURES = {
    "run callback, the message callback raises": (False, "fail"),
    "blocking queue, the message callback raises": (True, "fail"),
    "run callback, the message callback answers abort": (False, "abort"),
}


@pytest.mark.parametrize("case", list(FAILURES))
def test_a_failing_receiver_names_every_accepted_message_it_drops(snippet, case):
    blocking, how = FAILURES[case]
    out = run(snippet, f"""
rx = Rx(blocking={blocking!r}, answer=E.ABORT, fail={how == "fail"!r})
tx = Tx()
assert rx.Start() and tx.Start()
uids = tx.ask(lambda: [send(rx.taskUID, i) for i in range(20)])
assert all(uids), uids
assert rx.inside.wait(WAIT)
rx.go.set()
rx.Join(30000)
assert wait_for(lambda: rx.isFailed), (rx.isRunning, rx.isDone, rx.isFailed)
assert rx.got == uids[:1], rx.got
print("DROPPED", uids[1:], flush=True)
# The failed task fails the life cycle: the framework ends its run (and the sender) by itself.
tarvik.StopTarvik(); tarvik.JoinTarvik()
""")
    dropped = {int(u) for u in re.search(r"DROPPED \[([^]]*)\]", out).group(1).split(",")}
    assert len(dropped) == 19 and dropped <= named_in_errors(out), (sorted(dropped - named_in_errors(out)), out)


@pytest.mark.parametrize("period", [60000, 2**31 - 1])
@pytest.mark.parametrize("how", ["Stop", "Cancel", "StopTarvik"])
@pytest.mark.parametrize("blocking", [True, False])
def test_a_receiver_with_a_long_period_ends_at_once_when_told_to(snippet, how, period, blocking):
    # A cyclic task sleeps the period between its cycles, a blocking queue waits for messages in
    # slices of it; a request to end wakes either, so the task ends well before the period would
    # (the waits below are far shorter than the period).
    run(snippet, f"""
rx = Rx(blocking={blocking!r}, period={period})
assert rx.Start() and wait_for(lambda: rx.isRunning)
time.sleep(0.2)   # the task is inside its blocking wait
if {how!r} == "StopTarvik":
    tarvik.StopTarvik()
    tarvik.JoinTarvik()
    assert wait_for(lambda: threading.active_count() == 1, "a task's thread still sleeps", timeout=20)
else:
    assert getattr(rx, {how!r})() and rx.Join(20000), (rx.isRunning, rx.isStopping)
    assert rx.isDone if {how!r} == "Stop" else rx.isCanceled
    tarvik.StopTarvik(); tarvik.JoinTarvik()
""")


def test_a_batch_taken_frees_its_room_in_the_queue(snippet):
    # The receiver's queue and the dispatcher's back-log fill up until a send is refused. The
    # receiver then takes its queue's entries as one batch: taking them frees their room, so while
    # it is still inside the batch's first message, further sends are accepted again (the queue
    # bounds what waits in it, not what is being delivered). Every accepted message arrives.
    run(snippet, """
class Gated(Rx):
    def __init__(self):
        super().__init__()
        self.filled, self.passes = threading.Event(), threading.Semaphore(0)

    def RunXTask(self):
        assert self.filled.wait(WAIT)   # its queue fills meanwhile
        return E.CONTINUE

    def ProcessExternalMessage(self, xmsg_):
        self.got.append(xmsg_.msgUniqueID)
        assert self.passes.acquire(timeout=WAIT)
        return E.CONTINUE

rx, tx = Gated(), Tx()
assert rx.Start() and tx.Start()

def flood():
    sent = []
    while len(sent) < 5000:
        uid = send(rx.taskUID, len(sent))
        if not uid:
            return sent
        sent.append(uid)
    return sent

accepted = tx.ask(flood)
assert 0 < len(accepted) < 5000
rx.filled.set()
assert wait_for(lambda: len(rx.got) == 1)    # inside the first message of the batch it took
later = []
assert wait_for(lambda: later.extend(tx.ask(flood)) or later)
assert len(rx.got) == 1                      # still inside that first message
for _ in range(len(accepted) + len(later)):
    rx.passes.release()
assert wait_for(lambda: len(rx.got) == len(accepted) + len(later))
assert sorted(rx.got) == sorted(accepted + later), (len(rx.got), len(accepted), len(later))
assert rx.Stop() and rx.Join(30000) and tx.Stop() and tx.Join(30000)
tarvik.StopTarvik(); tarvik.JoinTarvik()
""")


@pytest.mark.parametrize("answer, fate", [("STOP", "delivered"), ("ABORT", "named")])
def test_messages_accepted_during_the_set_up_are_delivered_unless_the_set_up_fails(snippet, answer, fate):
    # The receiver takes messages from its start on: those that arrive while its set-up runs are
    # delivered also when the set-up ends the task (its run phase never comes), and named in an
    # error line each when the set-up fails.
    out = run(snippet, f"""
class SetUpRx(Rx):
    def __init__(self):
        super().__init__(setup=True)
        self.in_setup, self.setup_done = threading.Event(), threading.Event()
        self.go.set()

    def SetUpXTask(self, *args_, **kwargs_):
        self.in_setup.set()
        assert self.setup_done.wait(WAIT)
        return E.{answer}

rx, tx = SetUpRx(), Tx()
assert rx.Start() and tx.Start() and rx.in_setup.wait(WAIT)
uids = tx.ask(lambda: [send(rx.taskUID, i) for i in range(20)])
assert all(uids), uids
rx.setup_done.set()
rx.Join(30000)
assert wait_for(lambda: not rx.isRunning)
print("ACCEPTED", uids, flush=True)
print("GOT", rx.got, flush=True)
tarvik.StopTarvik(); tarvik.JoinTarvik()
""")
    accepted = [int(u) for u in re.search(r"ACCEPTED \[([^]]*)\]", out).group(1).split(",")]
    got = re.search(r"GOT \[([^]]*)\]", out).group(1)
    got = [int(u) for u in got.split(",")] if got else []
    if fate == "delivered":
        assert got == accepted and not named_in_errors(out) & set(accepted), out
    else:
        assert got == [] and set(accepted) <= named_in_errors(out), out


def test_a_send_wakes_its_blocking_receivers_long_before_their_period_ends(snippet):
    # A send leaves the wake-up of the receivers it pushed to for its own end: that wake-up still
    # comes with the send, for one receiver and for each of a broadcast's, not a period later.
    run(snippet, """
rxs = [Rx(blocking=True, period=60000) for _ in range(2)]
rxs[0].go.set(); rxs[1].go.set()
tx = Tx()
assert all(r.Start() for r in rxs) and tx.Start()
time.sleep(0.2)   # both receivers are inside their blocking wait
for i in range(3):
    uid = tx.ask(lambda: send(rxs[0].taskUID, i))
    assert uid and wait_for(lambda: uid in rxs[0].got, timeout=20), (uid, rxs[0].got)
    uid = tx.ask(lambda: tarvik.BroadcastMessage(5, 6, {"n": i}))
    assert uid and wait_for(lambda: all(uid in r.got for r in rxs), timeout=20), (uid, [r.got for r in rxs])
assert tx.Stop() and tx.Join(30000)
tarvik.StopTarvik(); tarvik.JoinTarvik()
""")
