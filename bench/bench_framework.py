"""Framework start and orderly shut-down against bare host threads, side by side in one run.

Figures (medians of ROUNDS rounds; each framework round runs in a fresh interpreter, since a run
of the framework is process-wide):
- framework start: from the call of tarvik.StartTarvik (the life-cycle manager, its guard, the task
  manager, the proxy, the framework main task and the services, as an application gets them) to the
  first run cycle of a framework task created and started through the running framework's task
  manager, aim 100 ms;
- orderly shut-down: with that task still cycling, tarvik.StopTarvik and tarvik.JoinTarvik until
  every task is joined (the gates passed), aim 150 ms beyond the join's fixed pause;
each beside as many bare threading threads (guard, main task, task) started with a handshake, and
signalled and joined. The last line gives the share of the join's fixed 200 ms pause in the
shut-down figure (bench_app_lifecycle.py does the same with a user task, several rounds in one
process).
"""

import json
import os
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from _benchutil import figure, pair, quick  # noqa: E402

ROUNDS = quick(5, 2)
THREADS = 3  # the guard thread, the framework main task, the task started through the task manager
JOIN_PAUSE_MS = 200
START_AIM_MS, STOP_AIM_MS = 100, 150

ROUND = """
import contextlib, io, json, sys, time
sys.path.insert(0, sys.argv[1])
import tarvik
from _benchtasks import Worker
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk.biblum import _TaskManager

with contextlib.redirect_stdout(io.StringIO()), contextlib.redirect_stderr(io.StringIO()):
    tarvik.RtePolicyConfigure([tarvik.ERtePolicyID.eEnableAutoStop])
    t0 = time.perf_counter_ns()
    ok = tarvik.StartTarvik()
    tm = _TaskManager._theTMgrImpl
    w = Worker(period=2)
    ok = ok and tm is not None and bool(tm.CreateTask(rbl_=w, bStart_=True)) and w.cycle.wait(30)
    t1 = time.perf_counter_ns()
    ok = tarvik.StopTarvik() and tarvik.JoinTarvik() and ok
    t2 = time.perf_counter_ns()
if not ok:
    raise SystemExit("the framework did not run its round")
print("@@" + json.dumps([(t1 - t0) / 1e6, (t2 - t1) / 1e6]), flush=True)
"""


def framework_round():
    proc = subprocess.run([sys.executable, "-c", ROUND, HERE], capture_output=True, text=True,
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
    pair("framework start", "StartTarvik to a task's first cycle", fw_start,
         f"host: {THREADS} threads started with a handshake", h_start, "ms",
         aim=(f"framework start at most {START_AIM_MS} ms", fw_start <= START_AIM_MS))
    pair("orderly shut-down", "StopTarvik and JoinTarvik", fw_stop, f"host: {THREADS} threads signalled and joined",
         h_stop, "ms", aim=(f"shut-down at most {STOP_AIM_MS} ms beyond the join's fixed pause",
                            fw_stop - JOIN_PAUSE_MS <= STOP_AIM_MS))
    figure(f"share of the join's fixed {JOIN_PAUSE_MS} ms pause in the shut-down",
           100.0 * JOIN_PAUSE_MS / max(fw_stop, 1e-6), "%")


if __name__ == "__main__":
    main()
