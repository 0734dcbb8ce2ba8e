"""The package's import against the host's logging package, side by side in one run.

Each sample is a fresh interpreter that imports one package and reports, for that import alone:
the wall time, the CPU time, the growth of the resident set (VmRSS) and the Python memory the
import allocated and kept (tracemalloc, in a separate interpreter: tracing slows the import down).
The interpreters alternate between `import tarvikrte` and `import logging`; every figure is the
median of its samples, printed with the ratio tarvikrte / logging.

Aims: `import tarvikrte` within 100 ms and 10 MB (resident set growth).
"""

import os
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from _benchutil import figure  # noqa: E402

ROUNDS = 9
AIM_MS, AIM_MB = 100.0, 10.0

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
    names = ("tarvikrte", "logging")
    timed = {n: [] for n in names}
    traced = {n: [] for n in names}
    for _ in range(ROUNDS):
        for n in names:
            timed[n].append(sample(TIMED, n))
    for _ in range(3):
        for n in names:
            traced[n].append(sample(TRACED, n)[0])
    med = {n: [statistics.median(s[i] for s in timed[n]) for i in range(3)] for n in names}
    py = {n: statistics.median(traced[n]) for n in names}
    for i, (what, unit) in enumerate([("wall time", "ms"), ("CPU time", "ms"), ("resident set growth", "MB")]):
        for n in names:
            figure(f"import {n}: {what}", med[n][i], unit)
        figure(f"import: {what} ratio tarvikrte / logging", med["tarvikrte"][i] / med["logging"][i], "x")
    for n in names:
        figure(f"import {n}: Python memory kept (tracemalloc)", py[n], "MB")
    figure("import: Python memory ratio tarvikrte / logging", py["tarvikrte"] / py["logging"], "x")
    ms, mb = med["tarvikrte"][0], med["tarvikrte"][2]
    print(f"aim import within {AIM_MS:.0f} ms: {'reached' if ms <= AIM_MS else 'NOT reached'} ({ms:.0f} ms)",
          flush=True)
    print(f"aim import within {AIM_MB:.0f} MB: {'reached' if mb <= AIM_MB else 'NOT reached'} ({mb:.1f} MB)",
          flush=True)


if __name__ == "__main__":
    main()
