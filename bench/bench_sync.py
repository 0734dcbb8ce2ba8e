"""Synchronisation resources against the host's locks, side by side in one run.

Figures (each the median of several alternating rounds, with the ratio runtime / host):
- an uncontended Take/Give pair of _Mutex against acquire/release of threading.RLock;
- an uncontended Take/Give pair of _BinarySemaphore against acquire/release of threading.Semaphore;
- a ping-pong hand-off between two threads through two binary semaphores against the same with two
  host semaphores (time per round trip).
Aims: uncontended no worse than 3x the host, the hand-off no worse than 1.5x.
"""

import os
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from _benchutil import pair, quick  # noqa: E402

import tarvikrte  # noqa: E402,F401  (loads every deliverable in order)
from tarvikrte._rfw.fwssys.fwcore.ipc.ipcp import duram  # noqa: E402

PAIRS = quick(500_000, 100_000)
ROUND_TRIPS = quick(20_000, 4_000)
ROUNDS = quick(5, 2)


def pair_ns(take, give, n=PAIRS):
    """Nanoseconds per take/give pair over `n` pairs."""
    for _ in range(n // 10):
        take()
        give()
    t0 = time.perf_counter_ns()
    for _ in range(n):
        take()
        give()
    return (time.perf_counter_ns() - t0) / n


def ping_pong_ns(make, n=ROUND_TRIPS):
    """Nanoseconds per round trip between two threads through two semaphores made by make()."""
    ping, pong = make(), make()
    take_ping, give_ping = ping
    take_pong, give_pong = pong

    def player():
        for _ in range(n + n // 10):
            take_ping()
            give_pong()

    th = threading.Thread(target=player)
    th.start()
    for _ in range(n // 10):
        give_ping()
        take_pong()
    t0 = time.perf_counter_ns()
    for _ in range(n):
        give_ping()
        take_pong()
    span = time.perf_counter_ns() - t0
    th.join()
    return span / n


def side_by_side(name, runtime, host):
    """Alternates the two measurements ROUNDS times; prints medians and the ratio."""
    rt, hs = [], []
    for _ in range(ROUNDS):
        rt.append(runtime())
        hs.append(host())
    r, h = statistics.median(rt), statistics.median(hs)
    pair(name, "runtime", r, "host", h, "ns")


def main():
    m, rl = duram._Mutex(), threading.RLock()
    side_by_side("uncontended mutex take and give vs RLock acquire and release",
                 lambda: pair_ns(m.Take, m.Give), lambda: pair_ns(rl.acquire, rl.release))

    b, s = duram._BinarySemaphore(take_=False), threading.Semaphore(1)
    side_by_side("uncontended binary semaphore take and give vs Semaphore acquire and release",
                 lambda: pair_ns(b.Take, b.Give), lambda: pair_ns(s.acquire, s.release))

    def runtime_pair():
        sem = duram._BinarySemaphore()
        return sem.Take, sem.Give

    def host_pair():
        sem = threading.Semaphore(0)
        return sem.acquire, sem.release

    side_by_side("ping-pong round trip, binary semaphores vs host semaphores",
                 lambda: ping_pong_ns(runtime_pair), lambda: ping_pong_ns(host_pair))


if __name__ == "__main__":
    main()
