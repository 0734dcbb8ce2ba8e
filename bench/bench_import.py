"""The package's import against the host's logging and multiprocessing packages, side by side in one
run; what an application pays for `import tarvik` and its first command; what a spawned child pays.

Each sample is a fresh interpreter that does one thing and reports, for that alone (beyond the bare
interpreter it starts as): the wall time, the CPU time, the growth of the resident set (VmRSS) and
the Python memory it allocated and kept (tracemalloc, in a separate interpreter: tracing slows the
import down). The cases, in alternating rounds:

- `import tarvikrte`, `import logging`, `import multiprocessing`: the package alone beside its peers;
- `import tarvik` and the first command (`tarvik.IsTarvikAvailable()`, which loads the runtime), and
  `import tarvik` alone (the front end, which loads nothing of the runtime);
- a spawned child's import: an interpreter started as the host's spawn start method starts one
  (the host's child-process package imported, as its bootstrap has it) imports the runtime, beside
  the same interpreter importing nothing more, so the child's own bootstrap is not counted.

Every figure is the median of its samples, printed with the ratios. The interpreters run on two
cores (the first two this process may use; BENCH_IMPORT_CPUS=0,1 chooses them), and compiled
sources in a cache of the run's own (the package's sources compiled once, as an installed package
has them), so PYTHONDONTWRITEBYTECODE does not make every import compile the sources anew.

Aims: `import tarvik` and its first command within 60 ms of CPU time and 10 MB of resident set
growth; `import tarvikrte` within the same and its wall time within 2x that of
`import multiprocessing`.
"""

import os
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from _benchutil import aim, figure, pair, quick  # noqa: E402

ROUNDS = quick(11, 3)
TRACED_ROUNDS = quick(3, 1)
AIM_CPU_MS, AIM_MB, AIM_MP = 60.0, 10.0, 2.0

# What each case runs before the clock starts, and what it times.
CASES = {
    "tarvikrte": ("", "import tarvikrte"),
    "logging": ("", "import logging"),
    "multiprocessing": ("", "import multiprocessing"),
    "tarvik+first": ("", "import tarvik; tarvik.IsTarvikAvailable()"),
    "tarvik": ("", "import tarvik"),
    "spawned child": ("import multiprocessing.spawn", "import tarvikrte"),
    "spawned bare": ("import multiprocessing.spawn", "pass"),
}

TIMED = """
import sys, time
{before}
def rss_kb():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
r0, c0, t0 = rss_kb(), time.process_time(), time.perf_counter()
{timed}
t1, c1, r1 = time.perf_counter(), time.process_time(), rss_kb()
print((t1 - t0) * 1e3, (c1 - c0) * 1e3, (r1 - r0) / 1024)
"""

TRACED = """
import tracemalloc
{before}
tracemalloc.start()
{timed}
print(tracemalloc.get_traced_memory()[0] / 2**20)
"""


def _cpus():
    chosen = os.environ.get("BENCH_IMPORT_CPUS")
    if chosen:
        return [int(c) for c in chosen.split(",")]
    return sorted(os.sched_getaffinity(0))[:2]


def _environment(cache_):
    env = dict(os.environ)
    env.pop("PYTHONDONTWRITEBYTECODE", None)
    env["PYTHONPYCACHEPREFIX"] = cache_
    return env


def sample(script_, case_, env_):
    before, timed = CASES[case_]
    out = subprocess.run([sys.executable, "-c", script_.format(before=before, timed=timed)], capture_output=True,
                         text=True, env=env_, check=True).stdout
    return [float(x) for x in out.split()[-3:]] if script_ is TIMED else float(out.split()[-1])


def main():
    os.sched_setaffinity(0, _cpus())  # the interpreters inherit it
    with tempfile.TemporaryDirectory(prefix="bench-import-pyc-") as cache:
        env = _environment(cache)
        for case in CASES:  # compiles every source once into the run's cache
            sample(TIMED, case, env)
        timed = {c: [] for c in CASES}
        traced = {c: [] for c in CASES}
        for _ in range(ROUNDS):
            for c in CASES:
                timed[c].append(sample(TIMED, c, env))
        for _ in range(TRACED_ROUNDS):
            for c in CASES:
                traced[c].append(sample(TRACED, c, env))
    med = {c: [statistics.median(s[i] for s in timed[c]) for i in range(3)] for c in CASES}
    py = {c: statistics.median(traced[c]) for c in CASES}
    print(f"cores: {','.join(map(str, _cpus()))}; {ROUNDS} rounds", flush=True)

    units = [("wall time", "ms"), ("CPU time", "ms"), ("resident set growth", "MB")]
    for i, (what, unit) in enumerate(units):
        for peer in ("logging", "multiprocessing"):
            pair(f"import: {what}", "import tarvikrte", med["tarvikrte"][i], f"import {peer}",
                 max(med[peer][i], 1e-3), unit)
    for peer in ("logging", "multiprocessing"):
        pair("import: Python memory kept (tracemalloc)", "import tarvikrte", py["tarvikrte"], f"import {peer}",
             py[peer], "MB")
    for i, (what, unit) in enumerate(units):
        pair(f"import tarvik and the first command: {what}", "tarvik + IsTarvikAvailable()", med["tarvik+first"][i],
             "import multiprocessing", max(med["multiprocessing"][i], 1e-3), unit)
        figure(f"import tarvik alone: {what}", med["tarvik"][i], unit)
    figure("import tarvik and the first command: Python memory kept (tracemalloc)", py["tarvik+first"], "MB")
    child = [med["spawned child"][i] - med["spawned bare"][i] for i in range(3)]
    for i, (what, unit) in enumerate(units):
        pair(f"a spawned child's import of the runtime: {what}", "import tarvikrte in the child", child[i],
             "import multiprocessing", max(med["multiprocessing"][i], 1e-3), unit)
    figure("a spawned child's import of the runtime: Python memory kept (tracemalloc)",
           py["spawned child"] - py["spawned bare"], "MB")

    wall, cpu, mb = med["tarvik+first"]
    aim(f"import tarvik and the first command within {AIM_CPU_MS:.0f} ms of CPU time", cpu <= AIM_CPU_MS, f"{cpu:.0f} ms")
    aim(f"import tarvik and the first command within {AIM_MB:.0f} MB", mb <= AIM_MB, f"{mb:.1f} MB")
    wall, cpu, mb = med["tarvikrte"]
    aim(f"import within {AIM_CPU_MS:.0f} ms of CPU time", cpu <= AIM_CPU_MS, f"{cpu:.0f} ms")
    aim(f"import within {AIM_MB:.0f} MB", mb <= AIM_MB, f"{mb:.1f} MB")
    ratio = wall / med["multiprocessing"][0]
    aim(f"import within {AIM_MP:.0f}x import multiprocessing (wall)", ratio <= AIM_MP, f"{ratio:.2f}x")


if __name__ == "__main__":
    main()
