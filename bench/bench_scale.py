"""How the costs grow with the number of tasks alive, each growth curve beside its peer's.

Every figure comes from the installed package alone: the framework is started through `tarvik` and
its tasks are user tasks, as an application makes them (an import hook refuses the test-support
modules). The tasks kept alive are idle user tasks with a blocking external queue that nothing is
sent to; the peers keep as many of their own alive: host threads blocked on a queue.Queue, and
pykka actors with nothing to do (pykka comes from bench/requirements.txt; without it its rows are
skipped).

Curves, each point a section in a fresh interpreter pinned to two cores (BENCH_SCALE_CPUS, default
the first two the process may use); the sides of a point run one after the other, their order
swapped from one pass to the next, and each prints the median of its rounds:

  start    create, start, stop and join one task after the other, with 10, 100, 1,000 and 3,000
           tasks alive: the wall time and the process's CPU time (every thread) per task, beside a
           threading.Thread started on an Event, the Event set and the thread joined (with as many
           host threads alive), and beside a pykka actor started and stopped (with as many actors
           alive)
  idle     the process's CPU (every thread) in % of one core with 0, 500, 1,000 and 4,000 idle tasks,
           beside as many host threads blocked on a queue; 0 tasks is the framework alone
  rt       the round trip between two user tasks with blocking external queues (the payload handed
           over as it is), with 0, 100, 1,000 and 5,000 idle tasks alive, beside a pykka ask with as
           many idle actors alive and a queue.Queue ping-pong between two host threads with as many
           blocked host threads alive: microseconds per round trip, wall and CPU
  memory   the resident memory per idle task with 1,000 of them, beside a host thread's
  steps    where a task's life goes, with 10 tasks alive: each step (the configuration and the task
           made, Start, Stop, Join) timed on its own, the wall time and the calling thread's CPU per
           step, beside a host thread's steps (the Thread made, started, its Event set, joined); the
           wall time beyond the caller's CPU is the caller waiting for the task's thread

The aims: a task's life within 2x a host thread's in wall time at every count, and the idle CPU beyond
the framework alone at most 0.5% of a core at 4,000 tasks. The round trip with 5,000 idle tasks over
the one with none is a figure only: the aim of the round trip with idle tasks alive is judged once,
by bench_idle.py's roundtrip section.

Run: PYTHONPATH=build/release/python python3 bench/bench_scale.py [--quick] [CURVE ...]
     bench_scale.py --section "start ours 1000" runs one point of one side.
"""

import gc
import json
import os
import queue
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import _benchutil  # noqa: E402
from _benchutil import (  # noqa: E402
    aim, ensure_pykka, figure, framework, idle_task_class, pair,
    quick, round_trip_tasks, series, start_user_tasks, stop_user_tasks,
)

_benchutil.installed_package_only()

START_COUNTS = (10, 100, 1000, 3000)
IDLE_COUNTS = (0, 500, 1000, 4000)
RT_COUNTS = (0, 100, 1000, 5000)
MEMORY_TASKS = 1000

PASSES = quick(3, 1)        # of each point: the sides alternate, their order swapped every pass
ROUNDS = quick(3, 1)        # within one section, after a warm-up
LIVES = quick(100, 30)      # per round of the start curve
TRIPS = quick(1000, 200)    # per round of the round-trip curve
IDLE_S = float(os.environ.get("BENCH_SCALE_IDLE_SECONDS", quick(10, 3)))
SETTLE_S = 2.0              # after the set-up, before an idle window or a memory reading opens
SECTION_LIMIT_S = 900
WAIT = 300.0                # bound of any one wait for the tasks
START_AIM, IDLE_AIM = 2.0, 0.5
STEP_ALIVE = 10
_now, _cpu = time.perf_counter, time.process_time


def _pin():
    cpus = os.environ.get("BENCH_SCALE_CPUS")
    chosen = [int(c) for c in cpus.split(",")] if cpus else sorted(os.sched_getaffinity(0))[:2]
    os.sched_setaffinity(0, chosen)   # the threads made afterwards inherit it


def _report(result):
    """A section's result for the parent: one line of JSON."""
    print("@@" + json.dumps(result), flush=True)


# ---------------------------------------------------------------------------------------------
# What each side keeps alive
# ---------------------------------------------------------------------------------------------
class _BlockedThreads:
    """`n` host threads blocked on a queue, until the end of the `with`."""

    def __init__(self, n):
        self.q, self.threads = queue.Queue(), [threading.Thread(target=self._wait) for _ in range(n)]

    def _wait(self):
        self.q.get()

    def __enter__(self):
        for t in self.threads:
            t.start()
        return self

    def __exit__(self, *exc):
        for _ in self.threads:
            self.q.put(None)
        for t in self.threads:
            t.join()


def _idle_actors(pykka, n):
    class Idle(pykka.ThreadingActor):
        def on_receive(self, message):
            return None

    return [Idle.start() for _ in range(n)]


def _rounds(one, n_):
    """`one(n_)` once to warm up, then ROUNDS times; the answers of the rounds."""
    one(max(1, n_ // 10))
    return [one(n_) for _ in range(ROUNDS)]


def _per(span_, n_):
    return span_ / n_ * 1e6


# ---------------------------------------------------------------------------------------------
# start: a task's life one after the other
# ---------------------------------------------------------------------------------------------
def start_ours(n):
    with framework(quiet=True) as tarvik:
        Idle = idle_task_class(tarvik)
        alive = [Idle() for _ in range(n)]
        start_user_tasks(alive, WAIT)

        def lives(k):
            t0, c0 = _now(), _cpu()
            for _ in range(k):
                t = Idle()
                if not t.Start():
                    raise SystemExit("a user task did not start")
                t.Stop()
                if not t.Join(WAIT):
                    raise SystemExit("a user task was not joined")
            return _per(_now() - t0, k), _per(_cpu() - c0, k)

        got = _rounds(lives, LIVES)
        stop_user_tasks(alive, WAIT)
    return got


def start_threads(n):
    with _BlockedThreads(n):
        def lives(k):
            t0, c0 = _now(), _cpu()
            for _ in range(k):
                ev = threading.Event()
                th = threading.Thread(target=ev.wait)
                th.start()
                ev.set()
                th.join()
            return _per(_now() - t0, k), _per(_cpu() - c0, k)

        return _rounds(lives, LIVES)


def start_pykka(n):
    pykka = ensure_pykka()
    if pykka is None:
        return None
    alive = _idle_actors(pykka, n)

    class Life(pykka.ThreadingActor):
        def on_receive(self, message):
            return None

    def lives(k):
        t0, c0 = _now(), _cpu()
        for _ in range(k):
            Life.start().stop()   # the stop answers once the actor's thread has ended
        return _per(_now() - t0, k), _per(_cpu() - c0, k)

    got = _rounds(lives, LIVES)
    for ref in alive:
        ref.stop()
    return got


# ---------------------------------------------------------------------------------------------
# steps: a task's life step by step
# ---------------------------------------------------------------------------------------------
def _timed_steps(k, life):
    """`life()` `k` times; it yields once after each of its steps. Answers, per step in order,
    (wall us, the calling thread's CPU us) per life."""
    wall, cpu = [], []
    for _ in range(k):
        t0, c0 = _now(), time.thread_time()
        for i, _step in enumerate(life()):
            t1, c1 = _now(), time.thread_time()
            if i == len(wall):
                wall.append(0.0), cpu.append(0.0)
            wall[i] += t1 - t0
            cpu[i] += c1 - c0
            t0, c0 = _now(), time.thread_time()
    return [(_per(w, k), _per(c, k)) for w, c in zip(wall, cpu)]


def steps_ours(n):
    with framework(quiet=True) as tarvik:
        Idle = idle_task_class(tarvik)
        alive = [Idle() for _ in range(n)]
        start_user_tasks(alive, WAIT)

        def life():
            t = Idle()
            yield
            if not t.Start():
                raise SystemExit("a user task did not start")
            yield
            t.Stop()
            yield
            if not t.Join(WAIT):
                raise SystemExit("a user task was not joined")
            yield

        got = _rounds(lambda k: _timed_steps(k, life), LIVES)
        stop_user_tasks(alive, WAIT)
    return got


def steps_threads(n):
    with _BlockedThreads(n):
        def life():
            ev = threading.Event()
            th = threading.Thread(target=ev.wait)
            yield
            th.start()
            yield
            ev.set()
            yield
            th.join()
            yield

        return _rounds(lambda k: _timed_steps(k, life), LIVES)


# ---------------------------------------------------------------------------------------------
# idle: CPU while nothing happens
# ---------------------------------------------------------------------------------------------
def idle_window():
    """The process's CPU in % of one core over IDLE_S s, after SETTLE_S s."""
    time.sleep(SETTLE_S)
    c0, t0 = _cpu(), time.monotonic()
    time.sleep(IDLE_S)
    return (_cpu() - c0) / (time.monotonic() - t0) * 100


def idle_ours(n):
    with framework(quiet=True) as tarvik:
        Idle = idle_task_class(tarvik)
        alive = [Idle() for _ in range(n)]
        start_user_tasks(alive, WAIT)
        got = [idle_window()]
        stop_user_tasks(alive, WAIT)
    return got


def idle_threads(n):
    with _BlockedThreads(n):
        return [idle_window()]


# ---------------------------------------------------------------------------------------------
# rt: the round trip with idle tasks alive
# ---------------------------------------------------------------------------------------------
def rt_ours(n):
    with framework(quiet=True) as tarvik:
        Pinger, Ponger, Kicker = round_trip_tasks(tarvik)
        alive = [idle_task_class(tarvik)() for _ in range(n)]
        start_user_tasks(alive, WAIT)
        a, b, k = Pinger(), Ponger(), Kicker()
        start_user_tasks([a, b, k], WAIT)
        a.peer, b.peer, k.to = b.taskUID, a.taskUID, a.taskUID

        def trips(m):
            a.left = m
            a.done.clear()
            t0, c0 = _now(), _cpu()
            k.go.set()
            if not a.done.wait(WAIT):
                raise SystemExit("a round of round trips did not end")
            return _per(_now() - t0, m), _per(_cpu() - c0, m)

        time.sleep(0.5)
        got = _rounds(trips, TRIPS)
        k.quit = True
        stop_user_tasks([a, b, k] + alive, WAIT)
    return got


def rt_pykka(n):
    pykka = ensure_pykka()
    if pykka is None:
        return None
    alive = _idle_actors(pykka, n)

    class Answer(pykka.ThreadingActor):
        def on_receive(self, message):
            return message

    ref = Answer.start()

    def trips(m):
        ask = ref.ask
        t0, c0 = _now(), _cpu()
        for i in range(m):
            ask(i)
        return _per(_now() - t0, m), _per(_cpu() - c0, m)

    time.sleep(0.5)
    got = _rounds(trips, TRIPS)
    ref.stop()
    for r in alive:
        r.stop()
    return got


def rt_threads(n):
    with _BlockedThreads(n):
        ping, pong = queue.Queue(), queue.Queue()

        def answer():
            while (m := ping.get()) is not None:
                pong.put(m)

        th = threading.Thread(target=answer)
        th.start()

        def trips(m):
            put, get = ping.put, pong.get
            t0, c0 = _now(), _cpu()
            for i in range(m):
                put(i)
                get()
            return _per(_now() - t0, m), _per(_cpu() - c0, m)

        time.sleep(0.5)
        got = _rounds(trips, TRIPS)
        ping.put(None)
        th.join()
    return got


# ---------------------------------------------------------------------------------------------
# memory: resident memory per idle task
# ---------------------------------------------------------------------------------------------
def _rss_kb():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") / 1024


def _settled_rss():
    time.sleep(SETTLE_S)
    gc.collect()
    return _rss_kb()


def memory_ours(n):
    with framework(quiet=True) as tarvik:
        Idle = idle_task_class(tarvik)
        first = Idle()   # the one-time costs of the class and of a first task are not counted per task
        start_user_tasks([first], WAIT)
        stop_user_tasks([first], WAIT)
        before = _settled_rss()
        alive = [Idle() for _ in range(n)]
        start_user_tasks(alive, WAIT)
        got = [(_settled_rss() - before) / n]
        stop_user_tasks(alive, WAIT)
    return got


def memory_threads(n):
    before = _settled_rss()
    with _BlockedThreads(n):
        return [(_settled_rss() - before) / n]


SIDES = {
    "start": {"ours": start_ours, "threads": start_threads, "pykka": start_pykka},
    "idle": {"ours": idle_ours, "threads": idle_threads},
    "rt": {"ours": rt_ours, "threads": rt_threads, "pykka": rt_pykka},
    "memory": {"ours": memory_ours, "threads": memory_threads},
    "steps": {"ours": steps_ours, "threads": steps_threads},
}
COUNTS = {"start": START_COUNTS, "idle": IDLE_COUNTS, "rt": RT_COUNTS, "memory": (MEMORY_TASKS,),
          "steps": (STEP_ALIVE,)}


def section(curve, side, n):
    """One point of one side, in this interpreter: its rounds as a line of JSON."""
    _pin()
    got = SIDES[curve][side](n)
    _report({"skipped": True} if got is None else {"rounds": got})


# ---------------------------------------------------------------------------------------------
# The parent: the points, their sides alternating, and the figures
# ---------------------------------------------------------------------------------------------
def run_section(curve, side, n):
    """Runs one section; its rounds, None when it was skipped, or False when it failed."""
    name = f"{curve} {side} {n}"
    cmd = [sys.executable, os.path.abspath(__file__), "--section", name]
    try:
        proc = subprocess.run(cmd, env=dict(os.environ), stdout=subprocess.PIPE, text=True, timeout=SECTION_LIMIT_S)
        out, code = proc.stdout, proc.returncode
    except subprocess.TimeoutExpired as e:
        out, code = e.stdout or "", f"time-out after {SECTION_LIMIT_S} s"
        out = out if isinstance(out, str) else out.decode()
    result = None
    for line in out.splitlines():
        if line.startswith("@@"):
            result = json.loads(line[2:])
        elif line.strip():
            print("  " + line, flush=True)
    if code != 0 or result is None:
        print(f"{name}: section failed ({code})", flush=True)
        _benchutil.record({"name": f"section {name} failed", "value": 1, "unit": "exit code"})
        return False
    return None if result.get("skipped") else result["rounds"]


def measure(curve, n):
    """Every side of one point: side -> its rounds (None: skipped, False: failed)."""
    sides = list(SIDES[curve])
    got = {side: [] for side in sides}
    for p in range(PASSES):
        for side in (sides if p % 2 == 0 else sides[::-1]):
            if got[side] is None or got[side] is False:
                continue
            rounds = run_section(curve, side, n)
            got[side] = rounds if rounds in (None, False) else got[side] + rounds
    return got


def medians(rounds, i=None):
    """The median of the rounds (of the `i`th figure of each round)."""
    return statistics.median(r if i is None else r[i] for r in rounds)


PEER_NAME = {"threads": "host threads", "pykka": "pykka actors"}


def curve_start():
    print(f"\nstart: create, start, stop and join, {LIVES} tasks a round (medians; CPU of every thread)", flush=True)
    worst, points = None, []
    for n in START_COUNTS:
        got = measure("start", n)
        ours = got["ours"]
        if not ours:
            continue
        point = {"ours": medians(ours, 1)}
        for peer in ("threads", "pykka"):
            theirs = got[peer]
            if theirs is None:
                print(f"start with {n:,} alive, {PEER_NAME[peer]}: skipped", flush=True)
                continue
            if not theirs:
                continue
            for i, what in enumerate(("wall", "CPU")):
                r = pair(f"a task's life with {n:,} alive ({what})", "user task", medians(ours, i),
                         f"{PEER_NAME[peer]} (as many alive)", medians(theirs, i), "us per task")
                if peer == "threads" and what == "wall":
                    worst = r if worst is None else max(worst, r)
            point[PEER_NAME[peer]] = medians(theirs, 1)
        points.append((n, point))
    series("a task's life by tasks alive (CPU of every thread)", "tasks alive", points, "us per task")
    if worst is not None:
        aim(f"a task's life within {START_AIM:.0f}x a host thread's (wall) at every count", worst <= START_AIM,
            f"at most {worst:.2f}x")


def curve_idle():
    print(f"\nidle: the process's CPU over {IDLE_S:.0f} s (medians)", flush=True)
    alone, points, extra = None, [], {}
    for n in IDLE_COUNTS:
        got = measure("idle", n)
        ours, theirs = got["ours"], got["threads"]
        if not ours:
            continue
        mine = medians(ours)
        if n == 0:
            alone = mine
            figure("idle CPU, the framework alone", mine, "% of a core")
        if theirs and n > 0:   # with none, the peer is an interpreter doing nothing: no ratio to print
            pair(f"idle CPU with {n:,} idle tasks", "blocking-queue tasks", mine, "host threads on a queue",
                 medians(theirs), "% of a core")
        if alone is not None and n > 0:
            extra[n] = mine - alone
            figure(f"idle CPU with {n:,} idle tasks beyond the framework alone", extra[n], "% of a core")
        points.append((n, {"blocking-queue tasks": mine, **({"host threads": medians(theirs)} if theirs else {})}))
    series("idle CPU by idle tasks", "idle tasks", points, "% of a core")
    top = IDLE_COUNTS[-1]
    if top in extra:
        aim(f"idle CPU beyond the framework alone at most {IDLE_AIM}% of a core with {top:,} idle tasks",
            extra[top] <= IDLE_AIM, f"{extra[top]:.2f}%")


def curve_rt():
    print(f"\nrt: the round trip, {TRIPS} a round (medians)", flush=True)
    points, ours_by_n = [], {}
    for n in RT_COUNTS:
        got = measure("rt", n)
        ours = got["ours"]
        if not ours:
            continue
        ours_by_n[n] = medians(ours, 0)
        point = {"user tasks": ours_by_n[n]}
        for peer, label in (("pykka", "pykka ask"), ("threads", "queue.Queue ping-pong")):
            theirs = got[peer]
            if theirs is None:
                print(f"round trip with {n:,} idle, {label}: skipped", flush=True)
                continue
            if not theirs:
                continue
            for i, what in enumerate(("wall", "CPU")):
                pair(f"round trip with {n:,} idle alive ({what})", "user tasks", medians(ours, i),
                     f"{label} (as many idle alive)", medians(theirs, i), "us per trip")
            point[label] = medians(theirs, 0)
        points.append((n, point))
    series("round trip by idle tasks alive", "idle tasks", points, "us per trip")
    lo, hi = RT_COUNTS[0], RT_COUNTS[-1]
    if lo in ours_by_n and hi in ours_by_n:
        # a figure only: the round trip with idle tasks alive is judged once, by bench_idle.py
        figure(f"the round trip with {hi:,} idle tasks over the one with none", ours_by_n[hi] / ours_by_n[lo], "x")


def curve_memory():
    print(f"\nmemory: resident memory per task with {MEMORY_TASKS:,} of them (medians)", flush=True)
    got = measure("memory", MEMORY_TASKS)
    if got["ours"] and got["threads"]:
        pair(f"memory per task with {MEMORY_TASKS:,}", "blocking-queue user task", medians(got["ours"]),
             "host thread on a queue", medians(got["threads"]), "KB")


STEP_NAMES = {"ours": ("made", "Start", "Stop", "Join"), "threads": ("made", "start", "Event set", "join")}


def curve_steps():
    print(f"\nsteps: a task's life step by step with {STEP_ALIVE} alive, {LIVES} lives a round "
          f"(medians; wall and the calling thread's CPU)", flush=True)
    got = measure("steps", STEP_ALIVE)
    totals = {}
    for side, label in (("ours", "user task"), ("threads", "host thread")):
        rounds = got[side]
        if not rounds:
            continue
        for i, name in enumerate(STEP_NAMES[side]):
            wall = statistics.median(r[i][0] for r in rounds)
            cpu = statistics.median(r[i][1] for r in rounds)
            figure(f"a {label}'s life, step {name} (wall)", wall, "us")
            figure(f"a {label}'s life, step {name} (caller's CPU)", cpu, "us")
            figure(f"a {label}'s life, step {name} (caller waiting)", max(0.0, wall - cpu), "us")
        totals[side] = statistics.median(sum(s[0] for s in r) for r in rounds)
    if "ours" in totals and "threads" in totals:
        pair(f"a task's life step by step with {STEP_ALIVE} alive (wall)", "user task", totals["ours"],
             "host thread", totals["threads"], "us per task")


CURVES = {"start": curve_start, "idle": curve_idle, "rt": curve_rt, "memory": curve_memory, "steps": curve_steps}


def main():
    args = sys.argv[1:]
    if len(args) == 2 and args[0] == "--section":
        curve, side, n = args[1].split()
        section(curve, side, int(n))
        return
    chosen = [a for a in args if a in CURVES] or list(CURVES)
    print(f"{PASSES} pass(es) of every point, {ROUNDS} round(s) a section; cores: "
          f"{os.environ.get('BENCH_SCALE_CPUS', 'the first two the process may use')}", flush=True)
    for name in chosen:
        CURVES[name]()


if __name__ == "__main__":
    main()
