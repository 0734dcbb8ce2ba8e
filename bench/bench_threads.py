"""Framework threads against the host's threads, side by side in one run.

Figures (each the median of several alternating rounds, with the ratio runtime / host):
- create, start and join of a framework thread running a plain target (the factory, the start
  handshake with its semaphore, the join) against threading.Thread(target=...).start()/join();
- a user task's run phase with period 0 (a single cycle, by the run loop's rule) on the calling
  thread (a synchronous `tarvik.Task`: its start runs set-up step, the one cycle and completion)
  against a bare Python call of the same callback; the task's construction and clean-up around it
  are printed apart;
- one cycle of a user task's run loop with a period of 1 ms against a bare Python loop that calls
  the same callback and sleeps 1 ms (the difference is the loop's own cost per cycle).
The framework is started through `tarvik`; the framework threads get its life-cycle proxy.
Aims: thread life cycle no worse than 5x the host's, a run-loop cycle within 10 % of the bare loop.
"""

import os
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from _benchtasks import framework  # noqa: E402
from _benchtasks import start_thread as start  # noqa: E402
from _benchutil import figure, pair, quick  # noqa: E402

import tarvik  # noqa: E402
from tarvikrte._rfw.fwssys.fwcore.base.sotuf import _Sotuf  # noqa: E402
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk.bedone import _Bedone  # noqa: E402

THREADS = quick(300, 60)
RUNS = quick(300, 60)
CYCLES = quick(300, 100)
ROUNDS = quick(5, 2)
CONTINUE, STOP = tarvik.EExecutionCmdID.CONTINUE, tarvik.EExecutionCmdID.STOP
PROXY = None  # the running framework's life-cycle proxy


def nothing():
    pass


def framework_threads_ns(n=THREADS):
    """Nanoseconds per create + start + join + clean-up of a framework thread with a target."""
    proxy = PROXY
    t0 = time.perf_counter_ns()
    for _ in range(n):
        # The thread owns the wrapper of the profile it made: a new one each time.
        t = _Bedone._CreateThread(thrdTgtCIF_=_Sotuf(nothing))
        t._PcSetSizerim(proxy)
        start(t)
        t.JoinTask()
        t.CleanUp()
    return (time.perf_counter_ns() - t0) / n


def host_threads_ns(n=THREADS):
    t0 = time.perf_counter_ns()
    for _ in range(n):
        t = threading.Thread(target=nothing)
        t.start()
        t.join()
    return (time.perf_counter_ns() - t0) / n


class Counting:
    """Answers continue `n` times, then stop."""

    def __init__(self, n):
        self.left = n

    def RunXTask(self):
        self.left -= 1
        return CONTINUE if self.left > 0 else STOP


class Task(Counting, tarvik.Task):
    def __init__(self, n, period, sync=False):
        cfg = tarvik.TaskConfig()
        cfg.runPhaseFrequencyMS = period
        cfg.isSyncTask = sync
        tarvik.Task.__init__(self, taskConfig_=cfg)
        Counting.__init__(self, n)


def single_cycle_ns(n=RUNS):
    """Nanoseconds per run phase with period 0 (one cycle) of a synchronous user task, which the
    calling thread drives: the start, which runs the whole driver (set-up step, the one cycle,
    completion); and apart from it the task's construction and clean-up."""
    total = built = 0
    for _ in range(n):
        b0 = time.perf_counter_ns()
        t = Task(1, 0, sync=True)
        t0 = time.perf_counter_ns()
        if not t.Start():
            raise SystemExit("a synchronous task did not run")
        t1 = time.perf_counter_ns()
        t.Join()
        t.DetachFromFW()
        del t
        built += time.perf_counter_ns() - b0 - (t1 - t0)
        total += t1 - t0
    return total / n, built / n


def bare_single_ns(n=RUNS):
    t0 = time.perf_counter_ns()
    for _ in range(n):
        Counting(1).RunXTask()
    return (time.perf_counter_ns() - t0) / n


def periodic_cycle_ns(n=CYCLES):
    """Nanoseconds per cycle of one driven task's run loop with a period of 1 ms: wall time and
    the process's CPU time."""
    t = Task(n, 1)
    t0, c0 = time.perf_counter_ns(), time.process_time_ns()
    if not t.Start():
        raise SystemExit("a user task did not start")
    t.Join()
    span, cpu = time.perf_counter_ns() - t0, time.process_time_ns() - c0
    return span / n, cpu / n


def bare_periodic_ns(n=CYCLES):
    task = Counting(n)
    t0, c0 = time.perf_counter_ns(), time.process_time_ns()
    while task.RunXTask() is CONTINUE:
        time.sleep(0.001)
    return (time.perf_counter_ns() - t0) / n, (time.process_time_ns() - c0) / n


def side_by_side(name, runtime, host, unit_div=1000, unit="us"):
    r, h = statistics.median(runtime), statistics.median(host)
    pair(name, "runtime", r / unit_div, "host", h / unit_div, unit)


def main():
    global PROXY
    with framework() as tm:
        PROXY = tm._PcGetSizerim()
        measure()


def measure():
    rounds = {k: [] for k in ("fw", "host", "single", "built", "bare", "cycle", "sleep", "cyclecpu", "sleepcpu")}
    for _ in range(ROUNDS):
        rounds["fw"].append(framework_threads_ns())
        rounds["host"].append(host_threads_ns())
        single, built = single_cycle_ns()
        rounds["single"].append(single)
        rounds["built"].append(built)
        rounds["bare"].append(bare_single_ns())
        for key, (wall, cpu) in (("cycle", periodic_cycle_ns()), ("sleep", bare_periodic_ns())):
            rounds[key].append(wall)
            rounds[key + "cpu"].append(cpu)
    side_by_side("thread create+start+join", rounds["fw"], rounds["host"])
    side_by_side("run phase, period 0 (one cycle, synchronous user task)", rounds["single"], rounds["bare"])
    figure("construction and clean-up of that user task", statistics.median(rounds["built"]) / 1000, "us")
    side_by_side("run-loop cycle, period 1 ms", rounds["cycle"], rounds["sleep"])
    side_by_side("run-loop cycle CPU, period 1 ms", rounds["cyclecpu"], rounds["sleepcpu"])


if __name__ == "__main__":
    main()
