"""The task manager against the host's threading, side by side in one run.

Figures (each the median of several alternating rounds, with the ratio runtime / host):
- 100 tasks entered into the task manager, started (each start waits for its thread to run),
  stopped and joined, against 100 bare threading.Thread objects started and joined (each thread
  runs until an event tells it to stop, as the tasks run until a stop is requested);
- the current-task look-up of a thread the manager knows (_GetCurTask) against
  threading.current_thread().
The tasks are stand-ins of framework tasks on real host threads (tests/taskmgr/tm_standins.py).
"""

import os
import statistics
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "taskmgr"))

from _benchutil import figure  # noqa: E402
from tm_standins import Task, manager  # noqa: E402

TASKS = 100
LOOKUPS = 200_000
ROUNDS = 5


def tasks_round(tm, base):
    t0 = time.perf_counter_ns()
    tasks = [Task(base + i) for i in range(TASKS)]
    for t in tasks:
        tm._AddTaskEntry(t)
        tm.StartTask(t.dtaskUID)
    for t in tasks:
        tm.StopTask(t.dtaskUID, bRemoveTask_=False)
    for t in tasks:
        tm.JoinTask(t.dtaskUID)
    elapsed = time.perf_counter_ns() - t0
    for t in tasks:
        tm._DetachTask(t)
    return elapsed


def threads_round():
    t0 = time.perf_counter_ns()
    stops = [threading.Event() for _ in range(TASKS)]
    started = threading.Semaphore(0)

    def body(ev):
        started.release()
        while not ev.is_set():
            time.sleep(0.002)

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
        rt.append(tasks_round(tm, 2000 + r * 1000))
        host.append(threads_round())
    a, b = statistics.median(rt) / 1e6, statistics.median(host) / 1e6
    figure("100 tasks create/start/stop/join (task manager)", a, "ms")
    figure("100 threads start/join (threading.Thread)", b, "ms")
    figure("ratio tasks / threads", a / b, "x")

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
