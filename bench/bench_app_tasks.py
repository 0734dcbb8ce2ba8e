"""User tasks as an application makes them through the front end `tarvik`, beside the host's threads
doing the same, side by side in one run (each section in a fresh interpreter, the framework started
through `tarvik.StartTarvik` and joined at the end).

Sections:
- `one`: a user task created, started (the start answers once the task runs), stopped and joined,
  one after the other, against a `threading.Thread` started, signalled and joined; the median of
  alternating rounds per task, in wall time and in the process's CPU time (all threads; on a loaded
  machine the wall time is mostly waiting for a core), with the ratios runtime / host and the aim
  (at most 2x);
- `many-100`, `many-500`: that many cycling user tasks (period PERIOD_MS) created and started, from
  the first creation until every one has had its first run cycle, against as many host threads
  started that cycle the same way (a wait of the period, then the callback), until every one has
  run its first cycle; with the ratio and the aim (at most 2x). The tasks and threads keep cycling
  until all have started, then stop;
- `cycle-100`, `cycle-500`: that many tasks cycling steadily (all started), the process's CPU time
  per counted run cycle, against as many host threads cycling the same way (what a cycle costs
  beside the callback: the engine's loop against the host's wait loop).

Run: PYTHONPATH=build/release/python python3 bench/bench_app_tasks.py [one|many-100|many-500|cycle-100|cycle-500]
"""

import contextlib
import io
import os
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from _benchutil import aim, pair, quick, run_sections, series  # noqa: E402

import tarvik  # noqa: E402

AIM = 2.0
ONE_TASKS, ONE_ROUNDS = quick(40, 10), quick(7, 2)
PERIOD_MS = 5
_now, _cpu = time.perf_counter, time.process_time


def ratio_aim(text, ratio):
    aim(f"{text} at most {AIM:.0f}x", ratio <= AIM, f"{ratio:.2f}x")


@contextlib.contextmanager
def framework():
    """The framework started and, at the end, stopped and joined, its console output kept apart."""
    out = io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(out):
        tarvik.RtePolicyConfigure([tarvik.ERtePolicyID.eEnableAutoStop])
        if not tarvik.StartTarvik():
            raise SystemExit("the framework did not start:\n" + out.getvalue())
        try:
            yield
        finally:
            tarvik.StopTarvik()
            tarvik.JoinTarvik()


class Cycler(tarvik.Task):
    """Notes its first run cycle, then cycles until it is stopped."""

    def __init__(self, first=None):
        cfg = tarvik.TaskConfig()
        cfg.runPhaseFrequencyMS = PERIOD_MS
        super().__init__(taskConfig_=cfg)
        self.first = first

    def RunXTask(self):
        if self.first is not None:
            self.first.release()
            self.first = None
        return tarvik.EExecutionCmdID.CONTINUE


# ---------------------------------------------------------------------------------------------
# One task after the other
# ---------------------------------------------------------------------------------------------
def one_task_round():
    t0, c0 = _now(), _cpu()
    for _ in range(ONE_TASKS):
        task = Cycler()
        if not task.Start():
            raise SystemExit("a user task did not start")
        task.Stop()
        if not task.Join():
            raise SystemExit("a user task was not joined")
    return (_now() - t0) / ONE_TASKS * 1e6, (_cpu() - c0) / ONE_TASKS * 1e6


def one_thread_round():
    t0, c0 = _now(), _cpu()
    for _ in range(ONE_TASKS):
        stop = threading.Event()
        th = threading.Thread(target=stop.wait)
        th.start()
        stop.set()
        th.join()
    return (_now() - t0) / ONE_TASKS * 1e6, (_cpu() - c0) / ONE_TASKS * 1e6


def one():
    with framework():
        one_task_round()
        one_thread_round()
        rt, host = [], []
        for _ in range(ONE_ROUNDS):
            rt.append(one_task_round())
            host.append(one_thread_round())
    for i, what in enumerate(("wall", "CPU")):
        r, h = statistics.median(x[i] for x in rt), statistics.median(x[i] for x in host)
        pair(f"a task created, started, stopped and joined ({what})", "user task through tarvik", r,
             "host thread started, signalled and joined", h, "us")
        ratio_aim(f"a user task's life within a host thread's ({what})", r / h)


# ---------------------------------------------------------------------------------------------
# Many cycling tasks
# ---------------------------------------------------------------------------------------------
def many_tasks(n):
    first = threading.Semaphore(0)
    t0 = _now()
    tasks = [Cycler(first) for _ in range(n)]
    for t in tasks:
        if not t.Start():
            raise SystemExit("a user task did not start")
    for _ in range(n):
        if not first.acquire(timeout=300):
            raise SystemExit("a user task never cycled")
    span = _now() - t0
    for t in tasks:
        t.Stop()
    for t in tasks:
        t.Join()
    return span * 1000


def many_threads(n):
    first, stop = threading.Semaphore(0), threading.Event()

    def body():
        done = False
        while not stop.wait(PERIOD_MS / 1000):
            if not done:
                first.release()
                done = True

    t0 = _now()
    threads = [threading.Thread(target=body) for _ in range(n)]
    for th in threads:
        th.start()
    for _ in range(n):
        first.acquire()
    span = _now() - t0
    stop.set()
    for th in threads:
        th.join()
    return span * 1000


def many(n):
    with framework():
        rounds = quick(3, 1) if n <= 100 else 1
        rt, host = [], []
        for _ in range(rounds):
            host.append(many_threads(n))
            rt.append(many_tasks(n))
    r, h = statistics.median(rt), statistics.median(host)
    pair(f"{n} cycling tasks: creation to every first cycle", "user tasks", r, "host threads", h, "ms")
    series("cycling tasks: creation to every first cycle", "tasks", [(n, {"user tasks": r, "host threads": h})], "ms")
    ratio_aim(f"{n} tasks started within as many host threads", r / h)


# ---------------------------------------------------------------------------------------------
# Steady cycling
# ---------------------------------------------------------------------------------------------
CYCLE_SPAN_S, CYCLE_ROUNDS = quick(2.0, 1.0), quick(3, 1)
_cycles = [0]


class Counter(tarvik.Task):
    """Counts its run cycles."""

    def __init__(self):
        cfg = tarvik.TaskConfig()
        cfg.runPhaseFrequencyMS = PERIOD_MS
        super().__init__(taskConfig_=cfg)

    def RunXTask(self):
        _cycles[0] += 1
        return tarvik.EExecutionCmdID.CONTINUE


def _cpu_per_cycle(start, stop):
    """CPU time of the process per counted cycle while the cyclers run, once all of them cycle."""
    start()
    time.sleep(PERIOD_MS * 20 / 1000)
    c0, n0 = _cpu(), _cycles[0]
    time.sleep(CYCLE_SPAN_S)
    cpu, n = _cpu() - c0, _cycles[0] - n0
    stop()
    return cpu / max(n, 1) * 1e6


def cycling_tasks(n):
    tasks = [Counter() for _ in range(n)]

    def start():
        for t in tasks:
            if not t.Start():
                raise SystemExit("a user task did not start")

    def stop():
        for t in tasks:
            t.Stop()
        for t in tasks:
            t.Join()

    return _cpu_per_cycle(start, stop)


def cycling_threads(n):
    halt = threading.Event()

    def body():
        while not halt.wait(PERIOD_MS / 1000):
            _cycles[0] += 1

    threads = [threading.Thread(target=body) for _ in range(n)]

    def start():
        for th in threads:
            th.start()

    def stop():
        halt.set()
        for th in threads:
            th.join()

    return _cpu_per_cycle(start, stop)


def cycles(n):
    """The process's CPU time per run cycle with `n` tasks cycling, against `n` host threads."""
    with framework():
        rt, host = [], []
        for _ in range(CYCLE_ROUNDS):
            rt.append(cycling_tasks(n))
            host.append(cycling_threads(n))
    r, h = statistics.median(rt), statistics.median(host)
    pair(f"{n} cycling tasks: CPU per run cycle", "user tasks", r, "host threads", h, "us")
    series("cycling tasks: CPU per run cycle", "tasks", [(n, {"user tasks": r, "host threads": h})], "us")


def main():
    sections = {"one": one, "many-100": lambda: many(100), "many-500": lambda: many(500),
                "cycle-100": lambda: cycles(100), "cycle-500": lambda: cycles(500)}
    run_sections(__file__, sections, sys.argv)


if __name__ == "__main__":
    main()
