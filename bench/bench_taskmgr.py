"""The task manager against the host's threading, side by side in one run.

Figures (each the median of several alternating rounds, with the ratio runtime / host):
- 100 framework tasks created through the task manager, started (each start waits until the task's
  thread runs its runnable), stopped and joined, against 100 bare threading.Thread objects started
  and joined (each thread runs until an event tells it to stop, as the tasks run their runnable's
  cycle until a stop is requested);
- the current-task look-up of a thread the manager knows (_GetCurTask) against
  threading.current_thread().
The task manager is that of a framework started through `tarvik`; the current-task look-up is made
from a framework task's cycle (a thread the manager knows), the host's from a host thread.
The tasks run a cyclic runnable of the engine (bench/_benchtasks.py, Worker) with a period of
PERIOD_MS, and the host threads poll their event as often: the figure is the management of the
tasks, not the load of 100 busy run loops (the run loop's own cost is the runnable engine's
benchmark).
Aim: task create, start and join within 2x a host thread's.
"""

import os
import statistics
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from _benchtasks import Runnable, Worker, card, create_started, framework, stop_all  # noqa: E402
from _benchutil import pair, quick  # noqa: E402

TASKS = 100
LOOKUPS = quick(200_000, 20_000)
ROUNDS = quick(5, 2)
PERIOD_MS = 10


def tasks_round(tm):
    t0 = time.perf_counter_ns()
    ids = [tm.CreateTask(rbl_=Worker(period=PERIOD_MS)) for _ in range(TASKS)]
    for tid in ids:
        tm.StartTask(tid)
    for tid in ids:
        tm.StopTask(tid, bRemoveTask_=False)
    for tid in ids:
        tm.JoinTask(tid)
    elapsed = time.perf_counter_ns() - t0
    for tid in ids:
        t = tm.GetTask(tid)
        tm._DetachTask(t)
        t.CleanUp()
    return elapsed


def threads_round():
    t0 = time.perf_counter_ns()
    stops = [threading.Event() for _ in range(TASKS)]
    started = threading.Semaphore(0)

    def body(ev):
        started.release()
        while not ev.is_set():
            time.sleep(PERIOD_MS / 1000)

    ths = [threading.Thread(target=body, args=(ev,)) for ev in stops]
    for th in ths:
        th.start()
        started.acquire()
    for ev in stops:
        ev.set()
    for th in ths:
        th.join()
    return time.perf_counter_ns() - t0


def lookup_round(op):
    t0 = time.perf_counter_ns()
    for _ in range(LOOKUPS):
        op()
    return (time.perf_counter_ns() - t0) / LOOKUPS


class Looker(Runnable):
    """Runs ROUNDS look-up rounds in its first cycle, on the thread of a framework task."""

    def __init__(self, tm):
        super().__init__(txCard_=card(10))
        self.tm, self.spans, self.done = tm, [], threading.Event()

    def _RunExecutable(self):
        if not self.done.is_set():
            look = self.tm._GetCurTask
            if look() is None:
                raise SystemExit("the task manager does not know its own task's thread")
            self.spans = [lookup_round(look) for _ in range(ROUNDS)]
            self.done.set()
        return True


def host_lookups():
    spans = []
    th = threading.Thread(target=lambda: spans.extend(lookup_round(threading.current_thread) for _ in range(ROUNDS)))
    th.start()
    th.join()
    return spans


def main():
    with framework() as tm:
        rt, host = [], []
        for r in range(ROUNDS):
            rt.append(tasks_round(tm))
            host.append(threads_round())
        a, b = statistics.median(rt) / 1e6, statistics.median(host) / 1e6
        pair(f"{TASKS} tasks created, started, stopped and joined", "task manager", a, "threading.Thread", b, "ms",
             aim=("task create, start and join within 2x a host thread's", a / b <= 2))

        looker = Looker(tm)
        tid = create_started(tm, looker)
        if not looker.done.wait(300):
            raise SystemExit("the look-up task did not finish")
        stop_all(tm, [tid])
        a, b = statistics.median(looker.spans), statistics.median(host_lookups())
        pair("current-task look-up", "task manager", a, "threading.current_thread()", b, "ns/call")


if __name__ == "__main__":
    main()
