"""Shared timing helpers of the benchmarks: rates, per-call latencies, threaded throughput.

Every figure is measured with time.perf_counter_ns over a fixed number of iterations after a
warm-up run, and printed as one line "<name>: <value> <unit>". Rates include the cost of the Python
loop and call that drive the measured operation; that is what an application pays as well.
"""

import contextlib
import importlib.abc
import io
import json
import os
import subprocess
import sys
import threading
import time

_ns = time.perf_counter_ns


class _InstalledPackageOnly(importlib.abc.MetaPathFinder):
    """Refuses the runtime's test-support modules and the test helpers: what is measured is what
    an application gets from the installed package."""

    REFUSED = ("tarvikrte_testing", "_benchtasks", "testkit", "conftest")

    def find_spec(self, fullname, path=None, target=None):
        root = fullname.split(".")[0]
        if fullname in self.REFUSED or root in ("tests", "tarvikrte_testing"):
            raise ImportError(f"{fullname} is test support: this benchmark runs from the installed package alone")
        return None


def installed_package_only():
    """From here on, the test-support modules cannot be imported by the benchmark."""
    if not any(isinstance(f, _InstalledPackageOnly) for f in sys.meta_path):
        sys.meta_path.insert(0, _InstalledPackageOnly())


def _options():
    """Takes the options every benchmark shares off the command line, so that a section name stays
    argv[1]: `--quick` (fewer rounds of fewer iterations) and `--json PATH` (every figure also
    appended to PATH as one JSON object a line). Both pass to the sections' fresh interpreters
    through the environment."""
    argv, rest, i = sys.argv, [], 1
    while i < len(argv):
        if argv[i] == "--quick":
            os.environ["BENCH_QUICK"] = "1"
        elif argv[i] == "--json" and i + 1 < len(argv):
            os.environ["BENCH_JSON"] = os.path.abspath(argv[i + 1])
            i += 1
        else:
            rest.append(argv[i])
        i += 1
    sys.argv[1:] = rest


_options()
QUICK = os.environ.get("BENCH_QUICK") == "1"
_BENCH = os.path.splitext(os.path.basename(sys.argv[0]))[0]


def quick(full, short):
    """`short` in quick mode, else `full`."""
    return short if QUICK else full


def record(row):
    """Records one row as it is (a benchmark that prints its own lines)."""
    _record(row)


def _record(row):
    path = os.environ.get("BENCH_JSON")
    if path:
        row = {"bench": _BENCH, **row}
        with open(path, "a") as f:   # one short append a line: sections never interleave inside one
            f.write(json.dumps(row) + "\n")


def _text(value):
    return f"{value:,.0f}" if abs(value) >= 1000 else f"{value:.3g}"


def figure(name, value, unit):
    """Prints one figure; large values with thousands separators."""
    print(f"{name}: {_text(value)} {unit}", flush=True)
    _record({"name": name, "value": value, "unit": unit})


def pair(what, ours, ours_value, peer, peer_value, unit, *, rate=False, aim=None):
    """Prints a figure of ours beside its peer's and the ratio of ours to the peer's in time (for a
    rate, with `rate`, the peer's rate over ours: below 1 ours is faster either way), and records
    them as one row. `aim` is an optional (text, reached), or a list of them, printed after them."""
    print(f"{what}, {ours}: {_text(ours_value)} {unit}", flush=True)
    print(f"{what}, {peer}: {_text(peer_value)} {unit}", flush=True)
    num, den = (peer_value, ours_value) if rate else (ours_value, peer_value)
    ratio = num / den if den else float("nan")
    print(f"{what}, ratio {ours} / {peer}{' in time' if rate else ''}: {ratio:.3g} x", flush=True)
    row = {"what": what, "ours": ours, "ours_value": ours_value, "peer": peer, "peer_value": peer_value,
           "unit": unit, "ratio": ratio}
    aims = [] if aim is None else [aim] if isinstance(aim, tuple) else list(aim)
    for text, reached in aims:
        print(aim_text(text, reached), flush=True)
    if aims:
        row["aim"] = "; ".join(text for text, _ in aims)
        row["reached"] = "; ".join(_verdict(reached) for _, reached in aims)
    _record(row)
    return ratio


def _verdict(reached):
    return "not judged" if reached is None else "reached" if reached else "NOT reached"


def aim_text(text, reached):
    """The line of an aim and its verdict: `reached` True, False, or None when it was not judged. Only
    for an aim recorded already (a summary that repeats it): a new aim goes through `aim` or `pair`,
    which record it for run_all's table."""
    return f"aim {text}: {_verdict(reached)}"


def aim(text, reached, figure=None, indent=""):
    """Prints an aim that is not one of a pair's (see `pair`), with its verdict (`reached` True, False,
    or None: not judged) and the figure it judged (a text such as "28.3x" or "12 MB"), and records
    it, so that run_all's table shows it beside the figures, reached or not."""
    print(indent + aim_text(text, reached) + (f" ({figure})" if figure else ""), flush=True)
    _record({"aim": text, "reached": _verdict(reached), "figure": figure})


def series(name, x_label, points, unit):
    """Records a scaling figure (for the picture run_all draws): `points` is a list of
    (x, {curve: value}); printed as one line a point."""
    for x, values in points:
        print(f"{name} at {x_label} {x}: " + ", ".join(f"{k} {_text(v)} {unit}" for k, v in values.items()),
              flush=True)
    _record({"series": name, "x_label": x_label, "points": points, "unit": unit})


def rate(op, iterations, *, warmup=None):
    """Calls op() `iterations` times after a warm-up; answers calls per second."""
    for _ in range(warmup if warmup is not None else max(1, iterations // 10)):
        op()
    start = _ns()
    for _ in range(iterations):
        op()
    return iterations * 1e9 / (_ns() - start)


def latencies_us(op, samples, *, warmup=None):
    """Times each of `samples` single calls of op(); answers (p50, p99) in microseconds.

    Each sample includes one perf_counter_ns call (see timer_overhead_us)."""
    for _ in range(warmup if warmup is not None else max(1, samples // 10)):
        op()
    ns = _ns
    spans = [0] * samples
    for i in range(samples):
        t0 = ns()
        op()
        spans[i] = ns() - t0
    spans.sort()
    return spans[samples // 2] / 1000, spans[min(samples - 1, (samples * 99) // 100)] / 1000


def timer_overhead_us(samples=100_000):
    """The median span of an empty timed sample, in microseconds."""
    return latencies_us(lambda: None, samples)[0]


def threaded_rate(op, threads, per_thread, *, warmup=None):
    """Total calls per second of `threads` threads calling op() `per_thread` times each.

    The threads start together at a barrier; the span runs from the barrier's release until the
    last thread has finished."""
    warm = warmup if warmup is not None else max(1, per_thread // 10)
    barrier = threading.Barrier(threads + 1)
    failures = []

    def work():
        try:
            for _ in range(warm):
                op()
            barrier.wait(timeout=120)
            for _ in range(per_thread):
                op()
        except BaseException as e:  # reported below; a benchmark never hides a failure
            failures.append(e)
            barrier.abort()

    workers = [threading.Thread(target=work) for _ in range(threads)]
    for w in workers:
        w.start()
    try:
        barrier.wait(timeout=120)
    except threading.BrokenBarrierError:
        pass  # a worker failed while warming up: joined and raised below
    start = _ns()
    for w in workers:
        w.join()
    span = _ns() - start
    if failures:
        raise failures[0]
    return threads * per_thread * 1e9 / span


def ensure_pykka():
    """The pykka module, or None when it is not installed: the caller reports pykka's figures as
    skipped. Nothing is installed here: the line printed says how to install the benchmarks' peers."""
    try:
        import pykka
        return pykka
    except ImportError:
        req = os.path.join(os.path.dirname(os.path.abspath(__file__)), "requirements.txt")
        print(f"pykka: not installed, its figures are skipped (install it with: {sys.executable} -m pip install "
              f"-r {req})", flush=True)
        return None


def run_sections(script, sections, argv):
    """Runs each section of a benchmark in a fresh interpreter (they change process-wide state),
    or the one section named on the command line in this interpreter."""
    if len(argv) > 1:
        sections[argv[1]]()
        return
    for name in sections:
        proc = subprocess.run([sys.executable, os.path.abspath(script), name], env=dict(os.environ))
        if proc.returncode != 0:
            _record({"name": f"section {name} failed", "value": proc.returncode, "unit": "exit code"})
        if proc.returncode != 0:
            print(f"{name}: section failed with exit code {proc.returncode}", flush=True)


# ---------------------------------------------------------------------------------------------
# The framework as an application starts it
# ---------------------------------------------------------------------------------------------
@contextlib.contextmanager
def framework(quiet=False):
    """A framework started through the front end (child processes off), stopped and joined on the
    way out, also when a round fails (its threads are not daemons). `quiet` keeps the start's and
    the end's lines off the standard output."""
    import tarvik
    hush = (lambda: contextlib.redirect_stdout(io.StringIO())) if quiet else contextlib.nullcontext
    with hush():
        tarvik.RtePolicyConfigure([tarvik.ERtePolicyID.eDisableSubSystemMultiProcessing])
        if not tarvik.StartTarvik():
            raise SystemExit("the framework did not start")
    try:
        yield tarvik
    finally:
        with hush():
            tarvik.StopTarvik()
            tarvik.JoinTarvik()


def blocking_queue(tarvik):
    """A task configuration with a blocking external queue: no cycles, woken by each message."""
    cfg = tarvik.TaskConfig()
    cfg.isExternalQueueEnabled = True
    cfg.isExternalQueueBlocking = True
    return cfg


def idle_task_class(tarvik):
    """A user task with a blocking external queue: it waits for a message, its stop or its cancel."""
    CONTINUE = tarvik.EExecutionCmdID.CONTINUE

    class Idle(tarvik.Task):
        def __init__(self):
            super().__init__(taskConfig_=blocking_queue(tarvik))

        def ProcessExternalMessage(self, xmsg_):
            return CONTINUE

    return Idle


def start_user_tasks(tasks, wait):
    """Starts each user task and waits, at most `wait` s, until all of them run."""
    for t in tasks:
        if not t.Start():
            raise SystemExit("a user task did not start")
    end = time.monotonic() + wait
    while not all(t.isRunning for t in tasks):
        if time.monotonic() > end:
            raise SystemExit("the user tasks did not all run")
        time.sleep(0.01)


def stop_user_tasks(tasks, wait):
    """Asks each user task to stop, then joins each within `wait` s."""
    for t in tasks:
        t.Stop()
    for t in tasks:
        # A join's int is milliseconds: the bound is given in seconds.
        if not t.Join(float(wait)):
            raise SystemExit("a user task did not end")

def round_trip_tasks(tarvik):
    """The classes of a round trip between framework tasks: a pinger that counts the answers of a
    round (`left` of them, then `done`), a ponger that answers each message, and a kicker that
    sends the kick of a round (label 1) from its cycle once `go` is set: the benchmark's thread is
    no task. Each is given its peer (`peer`, `to`) once started."""
    CONTINUE, STOP = tarvik.EExecutionCmdID.CONTINUE, tarvik.EExecutionCmdID.STOP
    send = tarvik.SendMessage

    class Pinger(tarvik.Task):
        def __init__(self):
            super().__init__(taskConfig_=blocking_queue(tarvik))
            self.peer, self.left, self.done = None, 0, threading.Event()

        def ProcessExternalMessage(self, xmsg_):
            if xmsg_.msgHeader.msgLabel != 1:   # an answer; label 1 is the kick of a round
                self.left -= 1
                if self.left == 0:
                    self.done.set()
                    return CONTINUE
            send(self.peer, 5, 1, None)
            return CONTINUE

    class Ponger(tarvik.Task):
        def __init__(self):
            super().__init__(taskConfig_=blocking_queue(tarvik))
            self.peer = None

        def ProcessExternalMessage(self, xmsg_):
            send(self.peer, 6, 1, None)
            return CONTINUE

    class Kicker(tarvik.Task):
        def __init__(self):
            cfg = tarvik.TaskConfig()
            cfg.runPhaseFrequencyMS = 1
            super().__init__(taskConfig_=cfg)
            self.to, self.go, self.quit = None, threading.Event(), False

        def RunXTask(self):
            if self.quit:
                return STOP
            if self.go.wait(0.05):
                self.go.clear()
                send(self.to, 1, 1, None)
            return CONTINUE

    return Pinger, Ponger, Kicker
