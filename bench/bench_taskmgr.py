"""The task manager against the host's threading, side by side in one run.

Figures (each the median of several alternating rounds, with the ratio runtime / host):
- 100 framework tasks created through the task manager, started (each start waits until the task's
  thread runs its runnable), stopped and joined, against 100 bare threading.Thread objects started
  and joined (each thread runs until an event tells it to stop, as the tasks run their runnable's
  cycle until a stop is requested);
- the current-task look-up of a thread the manager knows (_GetCurTask) against
  threading.current_thread().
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

from _benchtasks import Worker, manager  # noqa: E402
from _benchutil import figure  # noqa: E402

TASKS = 100
LOOKUPS = 200_000
ROUNDS = 5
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


def main():
    tm = manager()
    rt, host = [], []
    for r in range(ROUNDS):
        rt.append(tasks_round(tm))
        host.append(threads_round())
    a, b = statistics.median(rt) / 1e6, statistics.median(host) / 1e6
    figure("100 tasks create/start/stop/join (task manager)", a, "ms")
    figure("100 threads start/join (threading.Thread)", b, "ms")
    figure("ratio tasks / threads", a / b, "x")
    print(f"aim task create, start and join within 2x a host thread's: {'reached' if a / b <= 2 else 'NOT reached'}",
          flush=True)

    look = lambda: tm._GetCurTask()  # noqa: E731
    cur = threading.current_thread
    rl, hl = [], []
    for _ in range(ROUNDS):
        rl.append(lookup_round(look))
        hl.append(lookup_round(cur))
    a, b = statistics.median(rl), statistics.median(hl)
    figure("current-task look-up (_GetCurTask)", a, "ns/call")
    figure("threading.current_thread()", b, "ns/call")
    figure("ratio look-up / current_thread", a / b, "x")
    tm.CleanUp()


if __name__ == "__main__":
    main()
