"""Text fetches per second through the text database (each fetch decodes one enciphered entry).

Figures: fetches per second for a short text, one of median length and the longest text, each
side by side with a look-up of the same text in a dict of plain texts (the host's cheapest way to
hold texts) and the ratio of their times (each the median of alternating rounds); the p50/p99 latency of one fetch of the longest text, and
the total rate of 4 threads fetching at once.
Aim: a fetch within 2x a dict look-up (each ratio printed against it).
"""

import os
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from _benchutil import figure, latencies_us, pair, quick, rate, threaded_rate, timer_overhead_us  # noqa: E402

import tarvikrte  # noqa: E402,F401  (loads every deliverable in order)
from tarvikrte._rfw.fwtdb.runuti import _EGilado, _Runuti  # noqa: E402

FETCHES = quick(100_000, 20_000)
ROUNDS = quick(9, 3)
SAMPLES = quick(100_000, 20_000)
THREADS, PER_THREAD = 4, quick(50_000, 10_000)


def main():
    get = _Runuti.GetText
    # A short text, one of median length and the longest one (the worst case of one decode).
    by_length = sorted(_EGilado, key=lambda m: (len(get(m) or ""), m.value))
    median, longest = by_length[len(by_length) // 2], by_length[-1]
    picks = [_EGilado.eMisc_Main, median, longest]
    # The figures name a text by its kind and length: its identifier is the runtime's own name.
    kinds = {_EGilado.eMisc_Main: "a short text", median: "a text of median length", longest: "the longest text"}
    plain = {m: get(m) for m in _EGilado}
    for member in picks:
        text = get(member)
        if not text:
            raise SystemExit(f"no text for {member.name}: is the text database available?")
        # Alternating rounds: a machine's load changes both sides alike.
        fetches, look_ups = [], []
        for _ in range(ROUNDS):
            fetches.append(rate(lambda: get(member), FETCHES))
            look_ups.append(rate(lambda: plain[member], FETCHES))
        per_s, host_per_s = statistics.median(fetches), statistics.median(look_ups)
        pair(f"text fetch, {kinds[member]} ({len(text)} chars)", "text database", per_s, "dict look-up",
             host_per_s, "fetches/s", rate=True, aim=("within 2x a dict look-up", host_per_s / per_s <= 2))

    p50, p99 = latencies_us(lambda: get(longest), SAMPLES)
    figure(f"text fetch latency p50, the longest text ({len(get(longest))} chars)", p50, "us")
    figure(f"text fetch latency p99, the longest text ({len(get(longest))} chars)", p99, "us")
    figure("timer overhead per latency sample p50", timer_overhead_us(), "us")

    figure(f"text fetch, a text of median length, {THREADS} threads total",
           threaded_rate(lambda: get(median), THREADS, PER_THREAD), "fetches/s")


if __name__ == "__main__":
    main()
