"""The runnable engine against the host doing the same work in plain Python, side by side in one run.

Figures (each the median of alternating rounds, with the ratio host / runtime: how much of the
host's speed the engine keeps):
- run loop: cycles of a cyclic runnable against a bare Python loop calling the same run callback
  (the same method body on a plain object).
  A run-phase period of 0 makes the run phase one single cycle, so the cyclic figure uses the
  shortest period (1 ms) and counts CPU time of the task's thread (the time asleep costs none; the
  host loop sleeps the same period): cycles per CPU second, each cycle with its state check, run
  number, error clearing, the callback's execution and evaluation, and the period's sleep. Beside it, whole single-cycle runs
  (period 0) per second on the calling thread (a synchronous user task started through `tarvik`):
  pre-run step, one cycle, final section.
- external queue: messages per second drained by a runnable in blocking mode (one message callback
  each: rebuild, sort, delivery, evaluation, entry clean-up) from a queue filled beforehand (through
  the dispatcher service by another task while the receiver holds at its first message),
  against a bare thread draining a filled queue.Queue and calling the same message callback.
- message intake: messages per second taken into the external queue of a running task by its
  dispatch agent (state check, back-log entry, push), against queue.Queue.put_nowait of the same
  fields.
The framework is started through `tarvik`; the runnables run as framework tasks of its task manager
(the task's state record asks its host thread on every state reading), with its real life-cycle
proxy, task error handler and run state (queried at every queue push and pop). The intake hands the
dispatch agent entries directly (no serialisation), so its figure is the engine's own cost.
"""

import os
import queue
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from _benchtasks import card, create_started, framework, stop_all  # noqa: E402
from _benchtasks import Runnable as Rbl  # noqa: E402
from _benchutil import pair, quick  # noqa: E402

import tarvik  # noqa: E402
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk.gemora import _KozofuProfile  # noqa: E402
from tarvikrte._rfw.fwssys.fwmsg.msg.dezezad import _Dezezad  # noqa: E402

ROUNDS = quick(5, 2)
CYCLES = quick(3_000, 500)
RUNS = quick(2_000, 300)
MESSAGES = quick(20_000, 5_000)
TM = None  # the running framework's task manager
_ns = time.perf_counter_ns


def queue_attrs(size):
    return {_KozofuProfile._ATTR_KEY_EXTERNAL_QUEUE_SIZE: size}


def callback():
    return True


# ---------------------------------------------------------------------------------------------
# Run loop
# ---------------------------------------------------------------------------------------------
class Counting:
    """The run callback both sides call: counts the cycles down and takes the CPU time at the end."""

    def _RunExecutable(self):
        self.left -= 1
        if self.left == 0:
            self.cpu = time.thread_time_ns() - self.cpu
            return False
        return callback()


class Cyclic(Rbl):
    def __init__(self, cycles, period):
        self.left, self.cpu = cycles, None
        super().__init__(txCard_=card(period))

    def _SetUpExecutable(self):
        self.cpu = time.thread_time_ns()
        return True

    _RunExecutable = Counting._RunExecutable


def engine_cycles_per_cpu_second():
    r = Cyclic(CYCLES, 1)
    tid = create_started(TM, r)
    TM.JoinTask(tid)
    return CYCLES * 1e9 / r.cpu


def host_calls_per_cpu_second():
    c = Counting()
    c.left, c.cpu = CYCLES, time.thread_time_ns()
    run = c._RunExecutable
    while run():
        time.sleep(0.001)  # the same period, slept as the host sleeps
    return CYCLES * 1e9 / c.cpu


class Single(tarvik.Task):
    def __init__(self):
        cfg = tarvik.TaskConfig()
        cfg.runPhaseFrequencyMS = 0
        cfg.isSyncTask = True
        super().__init__(taskConfig_=cfg)

    def RunXTask(self):
        callback()
        return tarvik.EExecutionCmdID.CONTINUE


def engine_single_cycle_runs_per_second():
    tasks = [Single() for _ in range(RUNS)]
    start = _ns()
    for t in tasks:
        t.Start()
    span = _ns() - start
    if not all(t.isDone for t in tasks):
        raise SystemExit("a single-cycle run did not end")
    return RUNS * 1e9 / span


def host_calls_per_second():
    start = _ns()
    for _ in range(RUNS):
        callback()
    return RUNS * 1e9 / (_ns() - start)


# ---------------------------------------------------------------------------------------------
# External queue
# ---------------------------------------------------------------------------------------------
def on_message(msg, cb):
    return True


class Marking:
    """The message callback both sides call: marks the first and the last message."""

    def _ProcessExternalMsg(self, msg, cb):
        if self.first is None:
            self.first = _ns()
        self.left -= 1
        if self.left == 0:
            self.last = _ns()
            self.done.set()
        return on_message(msg, cb)


class Drain(Rbl):
    """Holds its queue at the first message (the kick) until the filler has sent every other one."""

    def __init__(self, n):
        self.left, self.first, self.last = n, None, None
        self.done, self.filled, self.kicked = threading.Event(), threading.Event(), False
        super().__init__(txCard_=card(10))

    def _ProcessExternalMsg(self, msg, cb):
        if not self.kicked:
            self.kicked = True
            if not self.filled.wait(300):
                raise SystemExit("the queue was not filled")
            return True
        return Marking._ProcessExternalMsg(self, msg, cb)


class Filler(Rbl):
    """Sends the kick and then `n` messages to `rx` in its first cycle."""

    def __init__(self, rx, n):
        self.rx, self.n, self.sent = rx, n, False
        super().__init__(txCard_=card(10))

    def _RunExecutable(self):
        if not self.sent:
            self.sent = True
            create, send, me, to = _Dezezad.CreateMessage, self._SendMessage, self._dTask.dtaskUID, self.rx._dTask.dtaskUID
            for i in range(self.n + 1):
                while not send(create(me, to, 7)):
                    time.sleep(0.001)  # the dispatcher's back-log is full: let it pass on
            self.rx.filled.set()
        return True


def engine_messages_per_second():
    r = Drain(MESSAGES)
    ids = [create_started(TM, r, queue_attrs(MESSAGES + 2))]
    ids.append(create_started(TM, Filler(r, MESSAGES)))
    if not r.done.wait(300):
        raise SystemExit("the queue was not drained")
    span = r.last - r.first
    stop_all(TM, ids)
    return (MESSAGES - 1) * 1e9 / span


def host_messages_per_second():
    q = queue.Queue()
    for i in range(MESSAGES):
        q.put(i)
    m = Marking()
    m.left, m.first, m.last, m.done = MESSAGES, None, None, threading.Event()

    def drain():
        deliver = m._ProcessExternalMsg
        while True:
            try:
                msg = q.get_nowait()
            except queue.Empty:
                break
            deliver(msg, None)

    t = threading.Thread(target=drain)
    t.start()
    t.join()
    return (MESSAGES - 1) * 1e9 / (m.last - m.first)


class Holding(Rbl):
    """A running task whose run callback waits while the intake is measured."""

    def __init__(self):
        self.hold = threading.Event()
        super().__init__(txCard_=card(10))

    def _RunExecutable(self):
        self.hold.wait(300)
        return True

    def _ProcessExternalMsg(self, msg, cb):
        return True


def engine_intake_per_second():
    r = Holding()
    tid = create_started(TM, r, queue_attrs(MESSAGES + 1))
    push = r._PushMessage
    start = _ns()
    for i in range(MESSAGES):
        push(None, i)
    span = _ns() - start
    if r._xqueue.qsize != MESSAGES:
        raise SystemExit(f"the intake took {r._xqueue.qsize} of {MESSAGES} messages")
    r.hold.set()
    stop_all(TM, [tid])
    return MESSAGES * 1e9 / span


def host_intake_per_second():
    q = queue.Queue()
    put = q.put_nowait
    start = _ns()
    for i in range(MESSAGES):
        put((False, None, i, None, None, None, None))
    return MESSAGES * 1e9 / (_ns() - start)


def side_by_side(name, unit, engine, host, ours="runtime", peer="host"):
    e, h = [], []
    for _ in range(ROUNDS):
        e.append(engine())
        h.append(host())
    em, hm = statistics.median(e), statistics.median(h)
    pair(name, ours, em, peer, hm, unit, rate=True)


def main():
    global TM
    with framework() as tm:
        TM = tm
        side_by_side("cyclic run loop, period 1 ms", "cycles per CPU second", engine_cycles_per_cpu_second,
                     host_calls_per_cpu_second)
        # A whole run of a single-cycle task (its start, its one cycle, its end) against one bare call of
        # the same callback: each side counts its own unit of work, one per second.
        side_by_side("single-cycle runs (period 0)", "per second", engine_single_cycle_runs_per_second,
                     host_calls_per_second, ours="runtime, whole runs", peer="host, bare callback calls")
        side_by_side("external queue drain", "messages/s", engine_messages_per_second, host_messages_per_second)
        side_by_side("message intake", "messages/s", engine_intake_per_second, host_intake_per_second)


if __name__ == "__main__":
    main()
