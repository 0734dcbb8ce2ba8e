"""A result's round trip through a child process: `tarvik.XProcess` (a framework started through
the front end) beside a bare multiprocessing.Process with a Pipe, per start method, side by side.

One trip is: make the handle, start the child, the child returns a small value, the parent has the
value and the child is joined. For the runtime that is `tarvik.XProcess(target)`, `_Start(value)`,
`_Join(timeout)` and `_xprocessSuppliedData` (the child writes its outcome into the agent's
shared-memory token, the parent reads it once the child ended; the framework's process manager
tracks the child); for the bare side a `Pipe`, a `Process` whose target sends the value, `recv()`
and `join()`.

Each start method (fork, spawn, forkserver) runs in a fresh interpreter of its own (the start method
is fixed per process); the figure of each side is the median of alternating rounds. The aims are a
trip at most 1.2x the bare one under fork, 1.5x under spawn and forkserver. A spawned or forkserver
child of the agent imports the runtime (its entry lives there) while the bare child imports only
this module: that import is printed apart, as what a spawned child pays beyond a bare one; the fork
server is measured once more with
the runtime preloaded in the server (`multiprocessing.set_forkserver_preload`), as an application
that starts many children would set it.

Run: PYTHONPATH=build/release/python python3 bench/bench_xproc.py [fork|spawn|forkserver|forkserver+preload]
"""

import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from _benchutil import figure, pair, quick, run_sections  # noqa: E402

AIMS = {"fork": 1.2, "spawn": 1.5, "forkserver": 1.5}
ROUNDS = quick(5, 2)
_ns = time.perf_counter_ns
TRIPS = quick({"fork": 20, "spawn": 4, "forkserver": 6}, {"fork": 6, "spawn": 2, "forkserver": 2})


# The children's targets: module-level, so that a spawned child finds them; this module imports
# nothing of the runtime at its top, so a bare spawned child does not either.
def returns(value):
    return value


def sends(conn, value):
    conn.send(value)
    conn.close()


def agent_side():
    """The framework started through the front end, as an application starts it; answers the trip
    function of a child made through `tarvik.XProcess`."""
    import contextlib
    import io

    import tarvik

    with contextlib.redirect_stdout(io.StringIO()):
        tarvik.RtePolicyConfigure([tarvik.ERtePolicyID.eEnableAutoStop])
        if not tarvik.StartTarvik():
            raise SystemExit("the framework did not start")

    def trip(value):
        child = tarvik.XProcess(returns)
        if not (child._Start(value) and child._Join(60.0)):
            raise SystemExit("a child did not end")
        got = child._xprocessSuppliedData
        if got != value:
            raise SystemExit(f"a child answered {got!r}, not {value!r}")

    def end():
        with contextlib.redirect_stdout(io.StringIO()), contextlib.redirect_stderr(io.StringIO()):
            tarvik.StopTarvik()
            tarvik.JoinTarvik()

    trip.end = end
    return trip


def bare_trip(value):
    import multiprocessing as mp
    recv_end, send_end = mp.Pipe(duplex=False)
    p = mp.Process(target=sends, args=(send_end, value))
    p.start()
    send_end.close()
    got = recv_end.recv()
    p.join()
    recv_end.close()
    p.close()
    if got != value:
        raise SystemExit(f"a bare child answered {got!r}, not {value!r}")


def per_trip_ms(trip, n):
    t0 = _ns()
    for i in range(n):
        trip(("result", i))
    return (_ns() - t0) / n / 1e6


def runtime_import_ms():
    """The median wall time of a fresh interpreter importing the package, less one that starts
    bare: what a spawned agent child pays beyond a bare one."""
    def once(code):
        t0 = _ns()
        subprocess.run([sys.executable, "-c", code], check=True, env=dict(os.environ))
        return (_ns() - t0) / 1e6
    pkg = [once("import tarvikrte") for _ in range(3)]
    bare = [once("pass") for _ in range(3)]
    return statistics.median(pkg) - statistics.median(bare)


def case(method):
    import multiprocessing as mp
    preload = method.endswith("+preload")
    method = method.split("+")[0]
    mp.set_start_method(method)
    if preload:
        # what an application does to keep the import out of every child: the fork server
        # imports the runtime once and forks every child from that
        mp.set_forkserver_preload(["tarvikrte"])
        method += " (runtime preloaded)"
    agent_trip = agent_side()
    n = TRIPS[method.split()[0]]
    agent_trip(("warm-up", 0))
    bare_trip(("warm-up", 0))
    samples = {"agent": [], "bare": []}
    for _ in range(ROUNDS):
        samples["agent"].append(per_trip_ms(agent_trip, n))
        samples["bare"].append(per_trip_ms(bare_trip, n))
    agent, bare = statistics.median(samples["agent"]), statistics.median(samples["bare"])
    agent_trip.end()
    limit = AIMS[method.split()[0]]
    pair(f"{method}: a result's round trip through a child", "tarvik.XProcess", agent,
         "bare Process with a Pipe", bare, "ms",
         aim=(f"{method}: at most {limit}x the bare round trip", agent / bare <= limit))
    if method in ("spawn", "forkserver"):
        figure(f"{method}: the runtime's import in a fresh interpreter (an agent child's extra)",
               runtime_import_ms(), "ms")


def main():
    sections = {m: (lambda m=m: case(m)) for m in ("fork", "spawn", "forkserver", "forkserver+preload")}
    run_sections(__file__, sections, sys.argv)


if __name__ == "__main__":
    main()
