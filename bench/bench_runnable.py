"""The runnable engine against the host doing the same work in plain Python, side by side in one run.

Figures (each the median of alternating rounds, with the ratio host / runtime: how much of the
host's speed the engine keeps):
- run loop: cycles of a cyclic runnable against a bare Python loop calling the same run callback
  (the same method body on a plain object).
  A run-phase period of 0 makes the run phase one single cycle, so the cyclic figure uses the
  shortest period (1 ms) and counts CPU time of the task's thread (the time asleep costs none; the
  host loop sleeps the same period): cycles per CPU second, each cycle with its state check, run
  number, error clearing, the callback's execution and evaluation, and the period's sleep. Beside it, whole single-cycle runs
  (period 0) per second on the calling thread: pre-run step, one cycle, final section.
- external queue: messages per second drained by a runnable in blocking mode (one message callback
  each: rebuild, sort, delivery, evaluation, entry clean-up) from a queue filled beforehand,
  against a bare thread draining a filled queue.Queue and calling the same message callback.
- message intake: messages per second taken into the external queue of a running task by its
  dispatch agent (state check, back-log entry, push), against queue.Queue.put_nowait of the same
  fields.
The framework task and the life-cycle proxy are native stand-ins (the task's state record asks its
host thread on every state reading, as it does in the framework), and the dispatcher stand-in hands
messages over as they are (no serialisation), so the figures are the engine's own cost. The task
error handler is the real one (its processing point answers every cycle that goes on), and the
shared run state is a real run state of a normal run, queried at every queue push and pop.
"""

import os
import queue
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from _benchtasks import RF, S, TT, Profile, blocking_queue, card, fakes, plain_queue  # noqa: E402
from _benchtasks import Runnable as Rbl  # noqa: E402
from _benchutil import figure  # noqa: E402

from tarvikrte._rfw.fwssys.assys.pufum import _Pufum  # noqa: E402
from tarvikrte._rfw.fwssys.fwcore.ipc.ipcp import duram  # noqa: E402
from tarvikrte._rfw.fwssys.fwcore.lc.zukila import _HCLZ  # noqa: E402
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk import fetuvu, nevlan, nisipi  # noqa: E402

ROUNDS = 5
CYCLES = 3_000
RUNS = 2_000
MESSAGES = 20_000
_ns = time.perf_counter_ns


def bind(rbl, xq=None):
    """Binds the runnable to a framework task answered in C++ (its records set here); answers a
    small driver of the task: start on a host thread with the start handshake, stop, join."""
    prof = Profile(xq=xq)
    rbl._RblSetTaskProfile(prof)
    task = fakes.NativeKozofu(prof)
    badge = nisipi._Nisipi(taskName_="Bench", taskID_=501900 + len(_TASKS), threadUID_=None,
                           taskType_=TT.eKozofu, trMask_=RF.eKozofu, bXQ_=xq is not None)
    task._tstMtx = duram._Mutex()
    task._tskBadge = badge
    task._tskState = fetuvu._Fetuvu(task, task._tstMtx, S.eInitialized)
    task._tskError = nevlan._Nevlan(duram._Mutex(), badge)
    rbl._RblSetTask(task)
    rbl._PcSetSizerim(fakes.RunningTask(1, "bench"))
    _TASKS.append(task)
    return Driver(task, rbl)


_TASKS = []


class Driver:
    def __init__(self, task, rbl):
        self.task, self.rbl, self.ended = task, rbl, threading.Event()

    def _body(self, sem):
        self.task._SetGetFetuvu(S.eRunning)
        self.rbl._Run(sem)
        self.task._SetGetFetuvu(S.eFailed if self.task.isAborting else S.eDone)
        self.ended.set()

    def start(self):
        sem = duram._BinarySemaphore()
        host = threading.Thread(target=self._body, args=(sem,), daemon=True)
        self.task._dHThrd = host
        self.task._SetGetFetuvu(S.ePendingRun)
        host.start()
        sem.Take()
        return True

    def run_here(self):
        self.task._SetGetFetuvu(S.eRunning)
        self.rbl._Run(None)

    def stop(self):
        self.task._SetGetFetuvu(S.ePendingStopRequest)

    def join(self, timeout):
        assert self.ended.wait(timeout)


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
    task = bind(r)
    assert task.start()
    task.join(120)
    return CYCLES * 1e9 / r.cpu


def host_calls_per_cpu_second():
    c = Counting()
    c.left, c.cpu = CYCLES, time.thread_time_ns()
    run = c._RunExecutable
    while run():
        time.sleep(0.001)  # the same period, slept as the host sleeps
    return CYCLES * 1e9 / c.cpu


class Single(Rbl):
    def __init__(self):
        super().__init__(txCard_=card(0))

    def _RunExecutable(self):
        return callback()


def engine_single_cycle_runs_per_second():
    drivers = [bind(Single()) for _ in range(RUNS)]
    start = _ns()
    for d in drivers:
        d.run_here()
    return RUNS * 1e9 / (_ns() - start)


def host_calls_per_second():
    start = _ns()
    for _ in range(RUNS):
        callback()
    return RUNS * 1e9 / (_ns() - start)


# ---------------------------------------------------------------------------------------------
# External queue
# ---------------------------------------------------------------------------------------------
class Dispatcher(fakes.FwsDispatcher):
    def __init__(self):
        super().__init__(False, card(50))

    def _RunExecutable(self):
        return True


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
    def __init__(self, n):
        self.left, self.first, self.last = n, None, None
        self.done = threading.Event()
        super().__init__(txCard_=card(10))

    _ProcessExternalMsg = Marking._ProcessExternalMsg


def engine_messages_per_second():
    r = Drain(MESSAGES)
    q = blocking_queue(MESSAGES + 1)
    task = bind(r, xq=q)
    entry = Rbl._ARBackZitom
    for i in range(MESSAGES):
        q.PushNowait(entry(False, i + 1, i))
    assert task.start()
    assert r.done.wait(300)
    span = r.last - r.first
    task.stop()
    task.join(120)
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
    task = bind(r, xq=plain_queue())
    assert task.start()
    push = r._PushMessage
    start = _ns()
    for i in range(MESSAGES):
        push(None, i)
    span = _ns() - start
    r.hold.set()
    task.stop()
    task.join(120)
    return MESSAGES * 1e9 / span


def host_intake_per_second():
    q = queue.Queue()
    put = q.put_nowait
    start = _ns()
    for i in range(MESSAGES):
        put((False, None, i, None, None, None, None))
    return MESSAGES * 1e9 / (_ns() - start)


def side_by_side(name, unit, engine, host):
    e, h = [], []
    for _ in range(ROUNDS):
        e.append(engine())
        h.append(host())
    em, hm = statistics.median(e), statistics.median(h)
    figure(f"{name} (runtime)", em, unit)
    figure(f"{name} (host)", hm, unit)
    print(f"{name}: host/runtime = {hm / em:.2f}", flush=True)


def main():
    run_state = _HCLZ()
    run_state._HMLZBC()  # a normal run, as the life-cycle manager marks it
    _Pufum._HMDivCG(run_state)
    disp = Dispatcher()
    dtask = bind(disp)
    assert dtask.start()
    side_by_side("cyclic run loop, period 1 ms", "cycles per CPU second", engine_cycles_per_cpu_second,
                 host_calls_per_cpu_second)
    side_by_side("single-cycle runs (period 0)", "runs/s vs calls/s", engine_single_cycle_runs_per_second,
                 host_calls_per_second)
    side_by_side("external queue drain", "messages/s", engine_messages_per_second, host_messages_per_second)
    side_by_side("message intake", "messages/s", engine_intake_per_second, host_intake_per_second)
    dtask.stop()
    dtask.join(60)
    _Pufum._HMDivCG(None)  # the default run state again: the process keeps no object of the run


if __name__ == "__main__":
    main()
