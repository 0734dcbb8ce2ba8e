"""Message model and dispatching against the host, side by side in one run.

Figures (each the median of alternating rounds, with the ratio runtime / host):
- one push and one pop of an object through the framework queue _Garebig (PushNowait/PopNowait)
  against queue.Queue (put_nowait/get_nowait) and collections.deque (append/popleft), in one thread;
- the same hand-over between a producer and a consumer thread (time per entry);
Aim: the framework queue at least 3x faster than queue.Queue.
"""

import collections
import os
import queue
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from _benchutil import figure  # noqa: E402

import tarvikrte  # noqa: E402,F401  (loads every deliverable in order)
from tarvikrte._rfw.fwssys.fwmsg.disp.garebig import _Garebig  # noqa: E402

PAIRS = 300_000
HANDOVERS = 200_000
ROUNDS = 5


def median_rounds(measures):
    """Runs the measurements alternately ROUNDS times; answers their medians in order."""
    samples = [[] for _ in measures]
    for _ in range(ROUNDS):
        for i, m in enumerate(measures):
            samples[i].append(m())
    return [statistics.median(s) for s in samples]


def print_side_by_side(name, runtime, hosts):
    figure(f"{name}: runtime", runtime, "ns")
    for host_name, value in hosts:
        figure(f"{name}: {host_name}", value, "ns")
        figure(f"{name}: ratio {host_name}/runtime", value / runtime, "x")


# --- queue: one thread -----------------------------------------------------------------------------

def pair_ns(push, pop, n=PAIRS):
    item = object()
    for _ in range(n // 10):
        push(item)
        pop()
    t0 = time.perf_counter_ns()
    for _ in range(n):
        push(item)
        pop()
    return (time.perf_counter_ns() - t0) / n


def queue_single_thread():
    q = _Garebig.CreateInstance(_Garebig.GetFiniteQueueDefaultSize())
    hq = queue.Queue(_Garebig.GetFiniteQueueDefaultSize())
    dq = collections.deque()
    rt, h1, h2 = median_rounds([
        lambda: pair_ns(q.PushNowait, q.PopNowait),
        lambda: pair_ns(hq.put_nowait, hq.get_nowait),
        lambda: pair_ns(dq.append, dq.popleft),
    ])
    print_side_by_side("queue push+pop, one thread", rt, [("queue.Queue", h1), ("deque", h2)])
    q.CleanUp()


# --- queue: producer and consumer ------------------------------------------------------------------

def handover_ns(push, pop, empty, n=HANDOVERS):
    """Nanoseconds per entry handed from a producer thread to a consumer thread."""

    def produce():
        item = object()
        for _ in range(n):
            push(item)

    got = 0
    producer = threading.Thread(target=produce)
    t0 = time.perf_counter_ns()
    producer.start()
    while got < n:
        if pop() is empty:
            continue
        got += 1
    span = time.perf_counter_ns() - t0
    producer.join()
    return span / n


def queue_producer_consumer():
    q = _Garebig.CreateInstance()
    hq = queue.Queue()
    dq = collections.deque()
    none = object()

    def hq_pop():
        try:
            return hq.get_nowait()
        except queue.Empty:
            return none

    def dq_pop():
        try:
            return dq.popleft()
        except IndexError:
            return none

    def q_pop():
        e = q.PopNowait()
        return none if e is None else e

    rt, h1, h2 = median_rounds([
        lambda: handover_ns(q.PushNowait, q_pop, none),
        lambda: handover_ns(hq.put_nowait, hq_pop, none),
        lambda: handover_ns(dq.append, dq_pop, none),
    ])
    print_side_by_side("queue producer->consumer, per entry", rt, [("queue.Queue", h1), ("deque", h2)])
    q.CleanUp()


def main():
    queue_single_thread()
    queue_producer_consumer()


if __name__ == "__main__":
    main()
