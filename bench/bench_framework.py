"""Framework start and orderly shut-down against bare host threads, side by side in one run.

Figures (medians of ROUNDS rounds; each framework round runs in a fresh interpreter, since a run
of the framework is process-wide):
- framework start: from the life-cycle guard's start to the first run cycle of a task started
  through the task manager (the guard thread runs the life-cycle manager's set-up stand-in, which
  builds the monitor, the task manager and the proxy, and starts and finalises the framework main
  task), aim 100 ms;
- orderly shut-down: from the pre-shut-down request to the guard thread and every task joined (the
  main runnable passes the ceasing, pre-shut-down and shut-down gates while the guard raises the
  requests and awaits the gates), aim 150 ms;
each beside as many bare threading threads (guard, main task, task) started with a handshake, and
signalled and joined. The last line gives the share of the fixed 20 ms polls of the guard loop and
the gate waits in the shut-down figure (a lower bound of three polls: the guard's cycle that sees
the shut-down enabled, one poll of each gate wait).
"""

import json
import os
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..")
sys.path.insert(0, HERE)
from _benchutil import figure  # noqa: E402

ROUNDS = 5
THREADS = 3  # the guard thread, the framework main task, the task started through the task manager
POLL_MS = 20
START_AIM_MS, STOP_AIM_MS = 100, 150

ROUND = """
import json, sys, time
sys.path[:0] = ["tests/fwmain", "tests"]
from fm_helpers import PRELUDE
exec(PRELUDE)
t0 = time.perf_counter_ns()
mgr, guard = framework()
w = Worker(period=2)
t = mgr.tm.GetTask(mgr.tm.CreateTask(rbl_=w))
assert mgr.tm.StartTask(t.dtaskUID) and w.cycle.wait(WAIT)
t1 = time.perf_counter_ns()
assert pre_shutdown(mgr)
guard._GJoin()
t2 = time.perf_counter_ns()
assert not t.isRunning and guard._Konuko__mst is KS.eDone
print("@@" + json.dumps([(t1 - t0) / 1e6, (t2 - t1) / 1e6]), flush=True)
"""


def framework_round():
    proc = subprocess.run([sys.executable, "-c", ROUND], capture_output=True, text=True, cwd=ROOT,
                          env=dict(os.environ), timeout=120)
    lines = [ln for ln in proc.stdout.splitlines() if ln.startswith("@@")]
    if not lines:
        raise RuntimeError(f"framework round failed ({proc.returncode}):\n{proc.stdout[-2000:]}\n{proc.stderr[-2000:]}")
    return json.loads(lines[-1][2:])


def host_round():
    # THREADS threads, each started with a handshake (the starter waits until it runs), then
    # signalled to stop and joined.
    stop = threading.Event()

    def body(ready):
        ready.set()
        stop.wait()

    t0 = time.perf_counter_ns()
    threads = []
    for _ in range(THREADS):
        ready = threading.Event()
        th = threading.Thread(target=body, args=(ready,))
        th.start()
        ready.wait()
        threads.append(th)
    t1 = time.perf_counter_ns()
    stop.set()
    for th in threads:
        th.join()
    t2 = time.perf_counter_ns()
    return (t1 - t0) / 1e6, (t2 - t1) / 1e6


def main():
    fw, host = [], []
    for _ in range(ROUNDS):
        fw.append(framework_round())
        host.append(host_round())
    fw_start = statistics.median(r[0] for r in fw)
    fw_stop = statistics.median(r[1] for r in fw)
    h_start = statistics.median(r[0] for r in host)
    h_stop = statistics.median(r[1] for r in host)
    figure(f"framework start (aim {START_AIM_MS} ms)", fw_start, "ms")
    figure(f"host: {THREADS} threads started with a handshake", h_start, "ms")
    figure("ratio framework/host start", fw_start / max(h_start, 1e-6), "x")
    figure(f"orderly shut-down (aim {STOP_AIM_MS} ms)", fw_stop, "ms")
    figure(f"host: {THREADS} threads signalled and joined", h_stop, "ms")
    figure("ratio framework/host shut-down", fw_stop / max(h_stop, 1e-6), "x")
    figure("share of the fixed 20 ms polls in the shut-down", 100.0 * 3 * POLL_MS / max(fw_stop, 1e-6), "%")


if __name__ == "__main__":
    main()
