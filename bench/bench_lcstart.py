"""Framework start-up and shut-down through the real life-cycle manager, beside the host doing the
least of the same shape, in one run.

Figures (each the median of several rounds in one process; a join leaves the process ready for the
next start):
- start: the start-up policy and the start entry, from the first call until the start answers
  (the guard thread walks idle to full IPC, starts the framework main task and its service, and
  gives the start semaphore back), against the host starting two threads that each signal ready;
- join: from the join's call until it returns (the wait for the tasks, the pre-shut-down request, the
  gates, the stop finalisation, the release), against the host stopping and joining those threads;
  the join's fixed 200 ms pause before it joins the guard thread (the guard's shut-down runs during
  it) is printed apart and taken off the runtime's figure; the guard's 20 ms cycle is printed apart.
Each figure is printed with the ratio runtime / host.
"""

import contextlib
import io
import os
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from _benchutil import figure, pair, quick  # noqa: E402

import tarvikrte  # noqa: E402,F401  (loads every deliverable in order)
from tarvik import ERtePolicyID as P  # noqa: E402
from tarvikrte._rfwa.gunim import _Gunim  # noqa: E402
from tarvikrte._rfw.fwssys.fwcore.lc.zubesa import _LcManager as M  # noqa: E402
from tarvikrte._rfw.fwssys.fwcore.lc.konuko import _Konuko  # noqa: E402

ROUNDS = quick(7, 2)
PASS = 4711


def runtime_round():
    with contextlib.redirect_stdout(io.StringIO()), contextlib.redirect_stderr(io.StringIO()):
        t0 = time.perf_counter()
        rec = M._CreateZubesa(M._CreateStartupPolicy(PASS), None)
        t1 = time.perf_counter()
        mgr = M._LcManager__sgltn
        ok = rec is not None and mgr is not None and mgr._JoinFW()
        t2 = time.perf_counter()
    if not ok:
        raise SystemExit("the framework did not start and join")
    return (t1 - t0) * 1000, (t2 - t1) * 1000


def host_round():
    stop = threading.Event()
    ready = [threading.Event(), threading.Event()]

    def body(ev):
        ev.set()
        stop.wait()

    t0 = time.perf_counter()
    threads = [threading.Thread(target=body, args=(ev,)) for ev in ready]
    for t in threads:
        t.start()
    for ev in ready:
        ev.wait()
    t1 = time.perf_counter()
    stop.set()
    for t in threads:
        t.join()
    t2 = time.perf_counter()
    return (t1 - t0) * 1000, (t2 - t1) * 1000


def main():
    _Gunim._ConfigureRtePolicy([P.eDisableSubSystemMessaging, P.eDisableSubSystemMultiProcessing])
    _Gunim._GetInstance(bFreeze_=True)
    rt, host = [], []
    for _ in range(ROUNDS):
        rt.append(runtime_round())
        host.append(host_round())
    # The guard's shut-down runs during the join's pause: only the pause itself is fixed.
    pauses = M._JOIN_PAUSE_MS
    rt_start = statistics.median(r[0] for r in rt)
    rt_join = statistics.median(r[1] for r in rt)
    h_start = statistics.median(h[0] for h in host)
    h_join = statistics.median(h[1] for h in host)
    figure("fixed pause of a join before it joins the guard thread", pauses, "ms")
    figure("guard cycle (the guard loop notices the shut-down within it)", _Konuko._Konuko__DEFAULT_RUN_CYCLE_LOOP_TIMESPAN_MS, "ms")
    pair("start", "framework (policy and start entry, until it answers)", rt_start, "host start of two threads",
         h_start, "ms")
    figure("framework join (until it returns)", rt_join, "ms")
    pair("join", "framework without its fixed pauses", max(rt_join - pauses, 0.0),
         "host stop and join of two threads", h_join, "ms")


if __name__ == "__main__":
    main()
