"""Object foundation: atomic integer increments and unique log identifier draws.

Figures: increments per second of one shared _AtomicInteger from 1 thread and the total of 4
threads, and _LogUniqueID draws per second from 1 thread and the total of 4 threads.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from _benchutil import figure, quick, rate, threaded_rate  # noqa: E402

import tarvikrte  # noqa: E402,F401  (loads every deliverable in order)
from tarvikrte._rfw.fwssys.fwcore.logging.fanibil import _LogUniqueID  # noqa: E402
from tarvikrte._rfw.fwssys.fwcore.types.fiblif import _AtomicInteger  # noqa: E402

ONE_THREAD = quick(3_000_000, 500_000)
THREADS, PER_THREAD = 4, quick(500_000, 100_000)


def bench_atomic_integer():
    counter = _AtomicInteger(0)
    inc = counter.Increment
    figure("atomic integer increment, 1 thread", rate(inc, ONE_THREAD), "increments/s")
    before = counter.value
    figure(f"atomic integer increment, {THREADS} threads total",
           threaded_rate(inc, THREADS, PER_THREAD), "increments/s")
    # A lost increment would make the threaded figure meaningless.
    done = counter.value - before
    expected = THREADS * (PER_THREAD + PER_THREAD // 10)  # measured plus warm-up calls
    if done != expected:
        raise SystemExit(f"_AtomicInteger lost increments: {done} of {expected}")


def bench_unique_id():
    draw = _LogUniqueID._GetNextUniqueID
    figure("unique log identifier draw, 1 thread", rate(draw, ONE_THREAD), "draws/s")
    figure(f"unique log identifier draw, {THREADS} threads total",
           threaded_rate(draw, THREADS, PER_THREAD), "draws/s")


if __name__ == "__main__":
    bench_atomic_integer()
    bench_unique_id()
