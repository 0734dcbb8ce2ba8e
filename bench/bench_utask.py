"""User tasks against the host's threads and against framework tasks, side by side in one run.

Figures (each the median of several alternating rounds, with the ratio runtime / counterpart):
- 100 user tasks created (agent, user task, connection), started through the task manager (each
  start waits until the task's driver runs), stopped and joined, against 100 bare threading.Thread
  objects started and joined (each runs until an event tells it to stop);
- the start of a user task until its first RunXTask runs (on a framework thread of its own, and on a
  framework task with an external queue), against the start of a threading.Thread until its target
  runs;
- the round trip of a message between two user tasks through the public send (the agent's send,
  the message manager's checks, the public header and message, the user task's hand-over to its
  driver, the message dispatcher service, the receiver's external queue and callback, which
  answers with the next message), against the same round trip between two framework runnables that
  send framework messages directly.
The framework is started through `tarvik` (its task manager, life-cycle proxy and message
dispatcher service are the package's own); the user tasks are `tarvik.Task`s as an application
writes them, the framework runnables are created through the running framework's task manager.
"""

import os
import statistics
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from _benchtasks import framework  # noqa: E402
from _benchutil import pair, quick  # noqa: E402

import tarvik  # noqa: E402
from tarvikrte._rfw.fwssys.fwcore.ipc.fws import resagul  # noqa: E402
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk import kedriz  # noqa: E402
from tarvikrte._rfw.fwssys.fwmsg.msg.dezezad import _Dezezad  # noqa: E402

TASKS = 100
STARTS = quick(100, 30)
TRIPS = quick(500, 200)
ROUNDS = quick(5, 2)
PERIOD_MS = 10
CONTINUE, STOP = tarvik.EExecutionCmdID.CONTINUE, tarvik.EExecutionCmdID.STOP
_XTask = tarvik.Task


def config(**settings):
    """A task configuration with the given settings."""
    cfg = tarvik.TaskConfig()
    for name, value in settings.items():
        setattr(cfg, name, value)
    return cfg


# ---------------------------------------------------------------------------------------------
# Life cycle of 100 tasks
# ---------------------------------------------------------------------------------------------
class Idle(_XTask):
    def __init__(self):
        super().__init__(taskConfig_=config(runPhaseFrequencyMS=PERIOD_MS))

    def RunXTask(self):
        return CONTINUE


def user_tasks_round():
    t0 = time.perf_counter_ns()
    tasks = [Idle() for _ in range(TASKS)]
    for t in tasks:
        t.Start()
    for t in tasks:
        t.Stop()
    for t in tasks:
        t.Join()
    span = time.perf_counter_ns() - t0
    assert all(t.isDone for t in tasks)
    return span


def host_threads_round():
    t0 = time.perf_counter_ns()
    stop = threading.Event()
    threads = [threading.Thread(target=lambda: stop.wait()) for _ in range(TASKS)]
    for th in threads:
        th.start()
    stop.set()
    for th in threads:
        th.join()
    return time.perf_counter_ns() - t0


# ---------------------------------------------------------------------------------------------
# Start until the first cycle
# ---------------------------------------------------------------------------------------------
class FirstCycle(_XTask):
    def __init__(self, queue):
        self.first = threading.Event()
        super().__init__(taskConfig_=config(runPhaseFrequencyMS=PERIOD_MS, isExternalQueueEnabled=queue))

    def RunXTask(self):
        self.first.set()
        return STOP


def user_first_cycle_ns(queue):
    total = 0
    for _ in range(STARTS):
        t = FirstCycle(queue)
        t0 = time.perf_counter_ns()
        t.Start()
        t.first.wait()
        total += time.perf_counter_ns() - t0
        t.Join()
    return total / STARTS


def host_first_call_ns():
    total = 0
    for _ in range(STARTS):
        ran = threading.Event()
        th = threading.Thread(target=ran.set)
        t0 = time.perf_counter_ns()
        th.start()
        ran.wait()
        total += time.perf_counter_ns() - t0
        th.join()
    return total / STARTS


# ---------------------------------------------------------------------------------------------
# Round trips
# ---------------------------------------------------------------------------------------------
class Pong(_XTask):
    """Driven by its blocking external queue: answers every message with the next one; the one that
    starts sends the first from its set-up."""

    def __init__(self, starts):
        self.peer, self.count, self.done, self.starts = None, 0, threading.Event(), starts
        super().__init__(taskConfig_=config(isExternalQueueEnabled=True, isExternalQueueBlocking=True,
                                            isSetupPhaseEnabled=True, runPhaseFrequencyMS=PERIOD_MS))

    def SetUpXTask(self):
        while self.peer is None or not self.peer.isRunning:
            time.sleep(0.001)
        if self.starts:
            self.t0 = time.perf_counter_ns()
            self.SendMessage(self.peer.taskUID, 100)
        return True

    def ProcessExternalMessage(self, xmsg_):
        self.count += 1
        if self.starts and self.count >= TRIPS:
            self.t1 = time.perf_counter_ns()
            self.done.set()
            return CONTINUE
        self.SendMessage(self.peer.taskUID, 100)
        return CONTINUE


def user_round_trip_ns():
    a, b = Pong(True), Pong(False)
    a.peer, b.peer = b, a
    b.Start()
    a.Start()
    if not a.done.wait(300):
        raise SystemExit("a round trip round did not end")
    span = (a.t1 - a.t0) / TRIPS
    for t in (a, b):
        t.Stop()
        t.Join()
    return span


class FwPong(resagul._AbsRunnable):
    """The same with two framework runnables sending framework messages (no run callback: the run
    phase is the blocking processing of the external queue)."""

    def __init__(self, starts):
        self.peer, self.count, self.done, self.starts = None, 0, threading.Event(), starts
        super().__init__(txCard_=kedriz._Kedriz(runPhaseFreqMS_=PERIOD_MS))

    def _SetUpExecutable(self):
        while self.peer is None or not self.peer.isRunning:
            time.sleep(0.001)
        if self.starts:
            self.t0 = time.perf_counter_ns()
            self.Send()
        return True

    def Send(self):
        self._SendMessage(_Dezezad.CreateMessage(self._dTask.dtaskUID, self.peer._dTask.dtaskUID, 100))

    def _ProcessExternalMsg(self, msg, callback=None):
        self.count += 1
        if self.starts and self.count >= TRIPS:
            self.t1 = time.perf_counter_ns()
            self.done.set()
            return True
        self.Send()
        return True


def framework_round_trip_ns(tm):
    a, b = FwPong(True), FwPong(False)
    a.peer, b.peer = b, a
    ids = [tm.CreateTask(rbl_=r) for r in (b, a)]
    for tid in ids:
        tm.StartTask(tid)
    if not a.done.wait(300):
        raise SystemExit("a round trip round did not end")
    span = (a.t1 - a.t0) / TRIPS
    for tid in ids:
        tm.StopTask(tid)
        tm.JoinTask(tid)
    return span


def median_pair(fa, fb):
    xs, ys = [], []
    for _ in range(ROUNDS):
        xs.append(fa())
        ys.append(fb())
    return statistics.median(xs), statistics.median(ys)


def main():
    with framework() as tm:
        measure(tm)


def measure(tm):
    rt, host = median_pair(user_tasks_round, host_threads_round)
    pair(f"{TASKS} tasks created, started, stopped, joined", "user tasks", rt / 1e6, "threading.Thread", host / 1e6,
         "ms")

    host = statistics.median(host_first_call_ns() for _ in range(3))
    for queue, name in ((False, "framework thread"), (True, "framework task with external queue")):
        rt = statistics.median(user_first_cycle_ns(queue) for _ in range(3))
        pair(f"start to first cycle, user task on a {name}", "first RunXTask", rt / 1000,
             "threading.Thread start to its target", host / 1000, "us")

    rt, fw = median_pair(user_round_trip_ns, lambda: framework_round_trip_ns(tm))
    pair("round trip between two tasks", "user tasks, public send", rt / 1000,
         "framework runnables, framework send", fw / 1000, "us")


if __name__ == "__main__":
    main()
