"""What the framework costs while nothing happens, beside a thread-actor library (pykka) and host
threads doing the same, and how soon a stop reaches a task that sleeps.

Every figure comes from the installed package alone: the framework is started through `tarvik` and
its tasks are user tasks, as an application makes them. No test-support module is imported.

Idle sections, each side in its own interpreter pinned to two cores (BENCH_IDLE_CPUS, default the
first two the process may use), each measured over a window of BENCH_IDLE_SECONDS s (20; 5 with
--quick) after the set-up has settled, BENCH_IDLE_ROUNDS times (3; 1 with --quick), the sides
alternating, medians printed: the CPU of the whole process (user and system time of every thread)
in % of one core, and its wake-ups a second (the context switches of every thread):

  alone             the framework started, no task of the application
  blocking-ours     500 user tasks with a blocking external queue and nothing to do
  blocking-pykka    500 pykka actors with nothing to do
  blocking-threads  500 host threads blocked on a threading.Event
  cyclic-ours       500 cyclic user tasks with the default period (100 ms) and an empty cycle
  cyclic-threads    500 host threads doing the same cycle: an empty call, then the wait of their
                    stop event for 100 ms

Sections in one interpreter each (not pinned):

  roundtrip         the round trip between two user tasks with blocking external queues, with none
                    and with 500 idle blocking-queue tasks alive (started and stopped every round),
                    and pykka's ask in the same process with and without them; the aim of the
                    round trip with idle tasks alive (within 1.1x of none) is judged here only
  stop              from Stop() or Cancel() on the main thread to the join's answer, for a task
                    asleep in a period of 60 s (without queues, and with a plain external queue),
                    and for one blocked on its empty blocking external queue

`bench_idle.py scale` runs the growth curve instead: the framework alone, then 1,000, 2,000 and
4,000 idle blocking-queue tasks and as many host threads blocked on an Event, pinned and alternating
as above; it prints the CPU beyond the framework alone at each count beside the host threads' CPU
(aim at most 0.5% of a core at 4,000).

`bench_idle.py <section>` (or `<section>:<count>`) runs one section; without one, the parent runs them all and prints the
table: the framework alone, then every row beside its peers with the ratio and its aim.
"""

import json
import os
import resource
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
    round_trip_tasks, start_user_tasks, stop_user_tasks,
)


_benchutil.installed_package_only()

QUICK = _benchutil.QUICK
SECONDS = float(os.environ.get("BENCH_IDLE_SECONDS", 5 if QUICK else 20))
IDLE_ROUNDS = int(os.environ.get("BENCH_IDLE_ROUNDS", 1 if QUICK else 3))   # each side, alternating
SETTLE_S = 2.0               # after the set-up, before the window opens
TASKS = 500
ROUNDS = 3 if QUICK else 7   # of the round-trip and stop sections
TRIPS = 300 if QUICK else 1000
WAIT = 120.0
_ns = time.perf_counter_ns


def _wait(ev, what, timeout=WAIT):
    if not ev.wait(timeout):
        raise SystemExit(f"{what} did not happen within {timeout:.0f} s")


def _report(result):
    """A section's result for the parent: one line of JSON."""
    print("@@" + json.dumps(result), flush=True)


# ---------------------------------------------------------------------------------------------
# The idle window
# ---------------------------------------------------------------------------------------------
def _pin():
    cpus = os.environ.get("BENCH_IDLE_CPUS")
    chosen = [int(c) for c in cpus.split(",")] if cpus else sorted(os.sched_getaffinity(0))[:2]
    os.sched_setaffinity(0, chosen)
    return chosen


def idle_window():
    """CPU in % of one core and wake-ups a second of the whole process over SECONDS s."""
    time.sleep(SETTLE_S)
    r0, t0 = resource.getrusage(resource.RUSAGE_SELF), time.monotonic()
    time.sleep(SECONDS)
    r1, t1 = resource.getrusage(resource.RUSAGE_SELF), time.monotonic()
    span = t1 - t0
    cpu = (r1.ru_utime + r1.ru_stime - r0.ru_utime - r0.ru_stime) / span * 100
    switches = (r1.ru_nvcsw + r1.ru_nivcsw - r0.ru_nvcsw - r0.ru_nivcsw) / span
    return {"cpu": cpu, "wakeups": switches, "threads": threading.active_count()}




def sec_alone():
    cpus = _pin()
    with framework(quiet=True):
        res = idle_window()
    _report({**res, "cpus": cpus})


def sec_blocking_ours(count=TASKS):
    cpus = _pin()
    with framework(quiet=True) as tarvik:
        tasks = [idle_task_class(tarvik)() for _ in range(count)]
        start_user_tasks(tasks, WAIT)
        res = idle_window()
        stop_user_tasks(tasks, WAIT)
    _report({**res, "cpus": cpus})


def sec_blocking_pykka():
    cpus = _pin()
    pykka = ensure_pykka()
    if pykka is None:
        _report({"skipped": True})
        return

    class Idle(pykka.ThreadingActor):
        def on_receive(self, message):
            return None

    refs = [Idle.start() for _ in range(TASKS)]
    res = idle_window()
    for r in refs:
        r.stop()
    _report({**res, "cpus": cpus})


def sec_blocking_threads(count=TASKS):
    cpus = _pin()
    ev = threading.Event()
    threads = [threading.Thread(target=ev.wait) for _ in range(count)]
    for t in threads:
        t.start()
    res = idle_window()
    ev.set()
    for t in threads:
        t.join()
    _report({**res, "cpus": cpus})


def sec_cyclic_ours(count=TASKS):
    cpus = _pin()
    with framework(quiet=True) as tarvik:
        CONTINUE = tarvik.EExecutionCmdID.CONTINUE

        class Cyclic(tarvik.Task):
            def __init__(self):
                super().__init__(taskConfig_=tarvik.TaskConfig())   # the default period

            def RunXTask(self):
                return CONTINUE

        tasks = [Cyclic() for _ in range(count)]
        start_user_tasks(tasks, WAIT)
        res = idle_window()
        stop_user_tasks(tasks, WAIT)
    _report({**res, "cpus": cpus})


def sec_cyclic_threads(count=TASKS):
    cpus = _pin()
    stop = threading.Event()

    def cycle():
        return True

    def body():
        while cycle() and not stop.wait(0.1):
            pass

    threads = [threading.Thread(target=body) for _ in range(count)]
    for t in threads:
        t.start()
    res = idle_window()
    stop.set()
    for t in threads:
        t.join()
    _report({**res, "cpus": cpus})


# ---------------------------------------------------------------------------------------------
# Round trip with idle tasks alive
# ---------------------------------------------------------------------------------------------
def sec_roundtrip():
    pykka = ensure_pykka()
    with framework(quiet=True) as tarvik:
        Pinger, Ponger, Kicker = round_trip_tasks(tarvik)
        a, b, k = Pinger(), Ponger(), Kicker()
        start_user_tasks([a, b, k], WAIT)
        a.peer, b.peer, k.to = b.taskUID, a.taskUID, a.taskUID

        def ours(n):
            a.left = n
            a.done.clear()
            t0 = _ns()
            k.go.set()
            _wait(a.done, "a round-trip round")
            return (_ns() - t0) / n / 1000

        pk = None
        if pykka is not None:
            class Answer(pykka.ThreadingActor):
                def on_receive(self, message):
                    return message

            pk = Answer.start()

        def theirs(n):
            ask = pk.ask
            t0 = _ns()
            for i in range(n):
                ask(i)
            return (_ns() - t0) / n / 1000

        ours(100)
        if pk:
            theirs(100)
        Idle = idle_task_class(tarvik)
        rows = {"none": [], "idle": [], "pk_none": [], "pk_idle": []}
        for r in range(ROUNDS):
            rows["none"].append(ours(TRIPS))
            if pk:
                rows["pk_none"].append(theirs(TRIPS))
            idle = [Idle() for _ in range(TASKS)]
            start_user_tasks(idle, WAIT)
            time.sleep(0.5)
            rows["idle"].append(ours(TRIPS))
            if pk:
                rows["pk_idle"].append(theirs(TRIPS))
            stop_user_tasks(idle, WAIT)
            print(f"  round {r + 1}: ours {rows['none'][-1]:.1f} / {rows['idle'][-1]:.1f} us/trip (none / 500 idle)"
                  + (f", pykka ask {rows['pk_none'][-1]:.1f} / {rows['pk_idle'][-1]:.1f}" if pk else ""),
                  flush=True)
        k.quit = True
        if pk:
            pk.stop()
        stop_user_tasks([a, b], WAIT)
        _report({name: statistics.median(v) if v else None for name, v in rows.items()})


# ---------------------------------------------------------------------------------------------
# A stop reaches a sleeping task
# ---------------------------------------------------------------------------------------------
def sec_stop():
    with framework(quiet=True) as tarvik:
        CONTINUE = tarvik.EExecutionCmdID.CONTINUE

        def config(kind):
            cfg = tarvik.TaskConfig()
            cfg.runPhaseFrequencyMS = 60_000
            if kind != "period":
                cfg.isExternalQueueEnabled = True
                cfg.isExternalQueueBlocking = kind == "blocking"
            return cfg

        class Sleeper(tarvik.Task):
            def __init__(self, kind):
                super().__init__(taskConfig_=config(kind))
                self.first = threading.Event()

            def RunXTask(self):
                self.first.set()
                return CONTINUE

            def ProcessExternalMessage(self, xmsg_):
                return CONTINUE

        out = {}
        for kind in ("period", "period-xqueue", "blocking"):
            for how in ("Stop", "Cancel"):
                spans = []
                while len(spans) < ROUNDS and (not spans or spans[-1] != float("inf")):
                    t = Sleeper(kind)
                    start_user_tasks([t], WAIT)
                    if kind != "blocking":
                        _wait(t.first, "the first cycle")
                    time.sleep(0.1)   # asleep now
                    t0 = _ns()
                    getattr(t, how)()
                    joined = t.Join(5.0)
                    spans.append((_ns() - t0) / 1e6 if joined else float("inf"))
                    if not joined:
                        t.Join(120.0)
                out[f"{kind} {how}"] = statistics.median(spans)
                print(f"  {kind} {how}: " + ", ".join(f"{s:.1f}" for s in spans) + " ms", flush=True)
        _report(out)


SECTIONS = {
    "alone": sec_alone,
    "blocking-ours": sec_blocking_ours,
    "blocking-pykka": sec_blocking_pykka,
    "blocking-threads": sec_blocking_threads,
    "cyclic-ours": sec_cyclic_ours,
    "cyclic-threads": sec_cyclic_threads,
    "roundtrip": sec_roundtrip,
    "stop": sec_stop,
}


def idle_medians(names_):
    """Runs each idle window of `names_` IDLE_ROUNDS times, the order reversed every other round,
    prints each round's figures, and answers each window's medians."""
    rounds = {name: [] for name in names_}
    for r in range(IDLE_ROUNDS):
        for name in (names_ if r % 2 == 0 else names_[::-1]):
            got = run(name)
            if got is not None:
                rounds[name].append(got)
                if not got.get("skipped"):
                    print(f"  round {r + 1}, {name}: {got['cpu']:.2f} % of a core, {got['wakeups']:,.0f} wake-ups a second",
                          flush=True)
    return {name: median_of(got) for name, got in rounds.items()}


def run(section):
    proc = subprocess.run([sys.executable, os.path.abspath(__file__), section], env=dict(os.environ),
                          stdout=subprocess.PIPE, text=True, timeout=900)
    result = None
    for line in proc.stdout.splitlines():
        if line.startswith("@@"):
            result = json.loads(line[2:])
        else:
            print(line, flush=True)
    if proc.returncode != 0 or result is None:
        print(f"{section}: section failed with exit code {proc.returncode}", flush=True)
        _benchutil.record({"name": f"section {section} failed", "value": proc.returncode, "unit": "exit code"})
        return None
    return result


def median_of(results):
    """The medians of a section's rounds (None when none ran; skipped when it was skipped)."""
    if not results:
        return None
    if any(r.get("skipped") for r in results):
        return {"skipped": True}
    return {**results[0], "cpu": statistics.median(r["cpu"] for r in results),
            "wakeups": statistics.median(r["wakeups"] for r in results)}


SCALE_COUNTS = (1000, 2000, 4000)


def scale():
    """The framework alone, idle blocking-queue tasks and as many host threads blocked on an Event
    at each of SCALE_COUNTS, in alternating rounds: the CPU beyond the framework alone at each count
    (aim at most 0.5% of a core at the largest), beside the host threads' CPU at the same count."""
    print(f"idle windows of {SECONDS:.0f} s, {IDLE_ROUNDS} round(s) of each count, medians", flush=True)
    names = ("alone",) + tuple(f"{side}:{n}" for n in SCALE_COUNTS for side in ("blocking-ours", "blocking-threads"))
    res = idle_medians(names)
    alone = res["alone"]
    if not alone:
        return
    figure("framework alone, CPU", alone["cpu"], "% of a core")
    extra = None
    for n in SCALE_COUNTS:
        got, peer = res[f"blocking-ours:{n}"], res[f"blocking-threads:{n}"]
        if not got:
            continue
        extra = got["cpu"] - alone["cpu"]
        print(f"\n{n} idle blocking-queue tasks ({got['threads']} threads):", flush=True)
        if peer:
            # The host threads' process has no framework: ours beyond the framework alone stands
            # beside their whole CPU.
            pair(f"{n} idle tasks, CPU beyond the framework alone", "ours", extra, f"{n} host threads on an Event",
                 peer["cpu"], "% of a core")
        else:
            figure(f"{n} idle blocking-queue tasks, CPU beyond the framework alone", extra, "% of a core")
        figure(f"{n} idle blocking-queue tasks, wake-ups per task beyond the framework alone",
               (got["wakeups"] - alone["wakeups"]) / n, "per second")
    if extra is not None:
        aim(f"at most 0.5% of a core beyond the framework alone with {SCALE_COUNTS[-1]:,} idle tasks", extra <= 0.5,
            f"{extra:.2f}%")


def main():
    if len(sys.argv) > 1:
        if sys.argv[1] == "scale":
            scale()
            return
        name, _, count = sys.argv[1].partition(":")
        SECTIONS[name](*([int(count)] if count else []))
        return
    print(f"idle windows of {SECONDS:.0f} s, {TASKS} tasks, {IDLE_ROUNDS} round(s) of each side, medians",
          flush=True)
    names = ("alone", "blocking-ours", "blocking-pykka", "blocking-threads", "cyclic-ours", "cyclic-threads")
    res = idle_medians(names)
    alone = res["alone"]
    if alone:
        print(f"\nthe framework alone, no task (cores {alone['cpus']}, {alone['threads']} threads):", flush=True)
        figure("framework alone, CPU", alone["cpu"], "% of a core")
        figure("framework alone, wake-ups", alone["wakeups"], "per second")
    ours = res["blocking-ours"]
    if ours:
        print(f"\n{TASKS} idle tasks with a blocking external queue ({ours['threads']} threads):", flush=True)
        for peer in ("blocking-pykka", "blocking-threads"):
            p = res[peer]
            if not p or p.get("skipped"):
                print(f"{peer}: skipped", flush=True)
                continue
            name = "pykka" if "pykka" in peer else "host threads on an Event"
            pair(f"{TASKS} idle blocking-queue tasks, CPU", "ours", ours["cpu"], name, p["cpu"], "% of a core")
            pair(f"{TASKS} idle blocking-queue tasks, wake-ups", "ours", ours["wakeups"], name, p["wakeups"],
                 "per second")
        if alone:
            extra_w = (ours["wakeups"] - alone["wakeups"]) / TASKS
            extra_c = ours["cpu"] - alone["cpu"]
            figure("beyond the framework alone, wake-ups per task", extra_w, "per second")
            figure("beyond the framework alone, CPU", extra_c, "% of a core")
            print(f"aim at most 0.2 wake-ups per task a second beyond the framework alone: "
                  f"{'reached' if extra_w <= 0.2 else 'NOT reached'}", flush=True)
            print(f"aim at most 1% of a core beyond the framework alone: "
                  f"{'reached' if extra_c <= 1.0 else 'NOT reached'}", flush=True)
    ours, peer = res["cyclic-ours"], res["cyclic-threads"]
    if ours and peer:
        print(f"\n{TASKS} cyclic tasks, default period 100 ms:", flush=True)
        pair(f"{TASKS} cyclic tasks, CPU", "ours", ours["cpu"], "host threads", peer["cpu"], "% of a core",
             aim=("at most 1.1x the host threads' CPU", ours["cpu"] <= 1.1 * peer["cpu"]))
        pair(f"{TASKS} cyclic tasks, wake-ups", "ours", ours["wakeups"], "host threads", peer["wakeups"], "per second")
    rt = run("roundtrip")
    if rt:
        print(f"\nround trip with {TASKS} idle tasks alive (medians of {ROUNDS} rounds of {TRIPS} trips):", flush=True)
        pair("round trip, ours", f"{TASKS} idle", rt["idle"], "none", rt["none"], "us/trip",
             aim=("within 1.1x of none", rt["idle"] <= 1.1 * rt["none"]))
        if rt.get("pk_none"):
            pair("round trip, pykka ask in the same process", f"{TASKS} idle", rt["pk_idle"], "none", rt["pk_none"],
                 "us/trip")
    st = run("stop")
    if st:
        print(f"\nfrom the stop to the join's answer (medians of {ROUNDS}):", flush=True)
        for what, ms in st.items():
            figure(f"{what}, stop to join", ms if ms != float("inf") else 5000.0, "ms")
            print(f"aim at most 50 ms: {'reached' if ms <= 50 else 'NOT reached'}", flush=True)


if __name__ == "__main__":
    main()
