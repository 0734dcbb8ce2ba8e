"""The package's import against the host's logging and multiprocessing packages, side by side in one
run.

Each sample is a fresh interpreter that imports one package and reports, for that import alone:
the wall time, the CPU time, the growth of the resident set (VmRSS) and the Python memory the
import allocated and kept (tracemalloc, in a separate interpreter: tracing slows the import down).
The interpreters alternate between `import tarvikrte`, `import logging` and
`import multiprocessing`; every figure is the median of its samples, printed with the ratios
tarvikrte / logging and tarvikrte / multiprocessing. What every child process started by spawn or
by a fork server pays too: its entry lives in the package.

Aims: `import tarvikrte` within 60 ms of CPU time and 10 MB of resident set growth, and its wall
time within 2x that of `import multiprocessing`.
"""

import os
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from _benchutil import aim, pair, quick  # noqa: E402

ROUNDS = quick(11, 3)
AIM_CPU_MS, AIM_MB, AIM_MP = 60.0, 10.0, 2.0
NAMES = ("tarvikrte", "logging", "multiprocessing")

TIMED = """
import sys, time
def rss_kb():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
r0, c0, t0 = rss_kb(), time.process_time(), time.perf_counter()
import {name}
t1, c1, r1 = time.perf_counter(), time.process_time(), rss_kb()
print((t1 - t0) * 1e3, (c1 - c0) * 1e3, (r1 - r0) / 1024)
"""

TRACED = """
import tracemalloc
tracemalloc.start()
import {name}
print(tracemalloc.get_traced_memory()[0] / 2**20)
"""


def sample(script, name):
    out = subprocess.run([sys.executable, "-c", script.format(name=name)], capture_output=True, text=True,
                         env=dict(os.environ), check=True).stdout
    return [float(x) for x in out.split()]


def main():
    timed = {n: [] for n in NAMES}
    traced = {n: [] for n in NAMES}
    for _ in range(ROUNDS):
        for n in NAMES:
            timed[n].append(sample(TIMED, n))
    for _ in range(3):
        for n in NAMES:
            traced[n].append(sample(TRACED, n)[0])
    med = {n: [statistics.median(s[i] for s in timed[n]) for i in range(3)] for n in NAMES}
    py = {n: statistics.median(traced[n]) for n in NAMES}
    for i, (what, unit) in enumerate([("wall time", "ms"), ("CPU time", "ms"), ("resident set growth", "MB")]):
        for peer in NAMES[1:]:
            pair(f"import: {what}", "import tarvikrte", med["tarvikrte"][i], f"import {peer}",
                 max(med[peer][i], 1e-3), unit)
    for peer in NAMES[1:]:
        pair("import: Python memory kept (tracemalloc)", "import tarvikrte", py["tarvikrte"], f"import {peer}",
             py[peer], "MB")
    wall, cpu, mb = med["tarvikrte"]
    aim(f"import within {AIM_CPU_MS:.0f} ms of CPU time", cpu <= AIM_CPU_MS, f"{cpu:.0f} ms")
    aim(f"import within {AIM_MB:.0f} MB", mb <= AIM_MB, f"{mb:.1f} MB")
    ratio = wall / med["multiprocessing"][0]
    aim(f"import within {AIM_MP:.0f}x import multiprocessing (wall)", ratio <= AIM_MP, f"{ratio:.2f}x")


if __name__ == "__main__":
    main()
