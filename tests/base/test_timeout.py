"""_Timeout: construction, factories, conversion, comparison, cycles, expiry and clock updates.

Expiry and clock updates are driven by explicit clock readings; where the current reading is
used, the cases only rely on the monotonic clock having advanced past small fixed values.
"""

import pytest

from testkit import logged, outcomes_fixture

SETUP = r'''
import time
from tarvikrte._rfw.fwssys.fwcore.base.ladin import _Timeout as T, _ETimeoutResolution as R
from tarvikrte._rfw.fwssys.fwerrh.logs.kenuva import _ZunXcpRootBase
from tarvikrte._rfw.fwtdb.runuti import _Runuti, _EGilado

MAX = T._Timeout__TIMEOUT_MAX_TICKS
CT = T._Timeout__CreateTimeout
FMT = _Runuti.GetText(_EGilado.eMisc_Shared_FmtStr_013)

def f(t):
    """The fields that identify a time-out: span as given, resolution, ticks, cycles, consumed."""
    if t is None:
        return None
    res = t.resolution
    return (t.timeSpan, None if res is None else res.name, t.toNSec, t.cycleTimes, t.consumedCycleTimes)

def raising(fn):
    REC.answer = _ZunXcpRootBase("log exception")
    return fn()

from tarvikrte.api import ITaskException
class TaskXcp(ITaskException):
    pass

def raising_task_xcp(fn):
    REC.answer = TaskXcp("task exception")
    return fn()

def default_clock_is_monotonic_now():
    before = time.monotonic_ns()
    t = T.CreateTimeoutMS(5)
    after = time.monotonic_ns()
    return before <= t.clockTicksNS <= after

def consumed_after(t, n):
    for _ in range(n):
        t.IncrementConsumedCycleTimes()
    return (t.consumedCycleTimes, t.remainingCycleTimes)

def reset_to(t, *args):
    t.ResetConsumedCycleTimes(*args)
    return t.consumedCycleTimes

def expiry(t, readings):
    return [(t.IsExpired(r), t.IsNotExpired(r)) for r in readings]

def converted(value):
    """TimespanToTimeout of a time-out: the copy's fields, and whether the source is untouched."""
    before = f(value)
    new = T.TimespanToTimeout(value)
    return (f(new), new is not value, f(value) == before)

def reconfigured(t, *args, **kw):
    ok = t.Reconfigure(*args, **kw)
    return (ok, f(t), t.clockTicksNS)

def cleaned(t):
    t.CleanUp()
    t.CleanUp()
    return t

def updated(t, *args):
    r = t.UpdateClock(*args)
    return (r, t.clockTicksNS, t.timeSpan, t.toNSec, t.isInfiniteTimeout)

import enum
class Span(enum.IntEnum):
    FIVE = 5
    THOUSAND = 1000
class Text(str):
    pass

def span_kept(value):
    """The span answered is the very object passed, also by a copy."""
    t = T(value)
    return (t.timeSpan is value, t.Clone().timeSpan is value, t.toNSec)

def reset_cycles(t, n):
    t.ResetConsumedCycleTimes(n)
    return (t.consumedCycleTimes, t.remainingCycleTimes)

S = 1_000_000
'''

S = 1_000_000  # the start clock of the expiry and clock-update cases (SETUP's S)
MS, US, NS, SEC = "eTicksPerMSec", "eTicksPerUSec", "eTicksPerNSec", "eTicksPerSec"
REFUSED_TEXT = ["FE_00087"]
BELOW_ONE = ["FE_00111", "FE_00088"]

# id -> (expression, expected repr of the answer, expected error codes of the reports in order)
CASES = {
    # construction and span conversion
    "ctor-250-defaults": ("f(T(250))", repr((250, MS, 250_000_000, 1, 0)), []),
    "ctor-default-clock": ("default_clock_is_monotonic_now()", "True", []),
    "ctor-given-clock": ("T(5, clockTicksNSec_=0).clockTicksNS", "0", []),
    "hex-text": ("f(T('0x1F'))", repr(("0x1F", MS, 31_000_000, 1, 0)), []),
    "hex-text-blanks-case": ("T(' 0X1f\\t').toNSec", "31000000", []),
    "text-plus": ("T('+5').toNSec", "5000000", []),
    "text-underscores": ("T('1_000').toNSec", "1000000000", []),
    "text-no-digit": ("CT('0x', 1, None, None)", "None", REFUSED_TEXT),
    "text-fraction": ("CT('12.5', 1, None, None)", "None", REFUSED_TEXT),
    "text-negative-hex": ("CT('-0x10', 1, None, None)", "None", REFUSED_TEXT),
    "text-empty": ("CT('', 1, None, None)", "None", REFUSED_TEXT),
    "text-hex-underscore": ("CT('0x1_F', 1, None, None)", "None", REFUSED_TEXT),
    "text-negative": ("CT('-5', 1, None, None)", "None", BELOW_ONE),
    "span-zero-ms": ("T.CreateTimeoutMS(0)", "None", BELOW_ONE),
    "span-zero-us": ("T.CreateTimeoutUS(0)", "None", BELOW_ONE),
    "span-zero-ns": ("T.CreateTimeoutNS(0)", "None", BELOW_ONE),
    "span-zero-sec": ("T.CreateTimeoutSec(0)", "None", BELOW_ONE),
    "span-half-second": ("T.CreateTimeoutSec(0.5)", "None", BELOW_ONE),
    "span-500-ms": ("T.CreateTimeoutMS(500).toNSec", "500000000", []),
    "span-float-truncates": ("(T.CreateTimeoutSec(2.01).toNSec, T.CreateTimeoutMS(1.5).toNSec)",
                             "(2009999999, 1500000)", []),
    "span-bool": ("T(True).toNSec", "1000000", []),
    "span-wrong-type": ("CT([1], 1, None, None)", "None", ["FE_00086"]),
    "span-max-accepted": ("T.CreateTimeoutNS(int(MAX)).toNSec == int(MAX)", "True", []),
    "span-max-plus-one": ("T.CreateTimeoutNS(int(MAX) + 1)", "None", ["FE_00113"]),
    "span-huge-never-wraps": ("T.CreateTimeoutMS(10**30)", "None", ["FE_00113"]),
    "span-neg-inf": ("T.CreateTimeoutSec(float('-inf'))", "None", BELOW_ONE),
    "res-number": ("T.CreateTimeout(5, 2)", "None", ["FE_00103"]),
    "clock-negative": ("T.CreateTimeoutMS(5, -1)", "None", ["FE_00111"]),
    "clock-fraction": ("T.CreateTimeoutMS(5, 1.5)", "None", ["FE_00103"]),
    "clock-beyond-int64": ("T.CreateTimeoutMS(5, 2**70)", "None", ["FE_00113"]),
    "all-checks-run": ("CT(5, 1, 2, -1)", "None", ["FE_00103", "FE_00111"]),
    "ctor-endless-cycles": ("T(5, 0).cycleTimes", "0", []),
    "ctor-refused-is-empty": ("(f(T(0)), T(0)._bCleanedUp)", repr(((None, None, None, None, None), True)), BELOW_ONE * 2),
    "cleanup-twice": ("f(cleaned(T(5)))", repr((None, None, None, None, None)), []),
    # the private factory's cycle rule
    "ct-cyclic-0": ("CT(5, 0, None, None, True).cycleTimes", "0", []),
    "ct-cyclic-3": ("CT(5, 3, None, None, True).cycleTimes", "3", []),
    "ct-cyclic-1": ("CT(5, 1, None, None, True)", "None", ["UE_00032"]),
    "ct-oneshot-3": ("CT(5, 3, None, None)", "None", ["UE_00033"]),
    # log exceptions and host errors of a construction are printed, never passed on
    "ct-log-exception-printed": ("raising(lambda: T.CreateTimeoutMS(0))", "None", ["FE_00111", None]),
    "ct-task-exception-printed": ("raising_task_xcp(lambda: T.CreateTimeoutMS(0))", "None", ["FE_00111", None]),
    "ct-nan-printed": ("T.CreateTimeoutSec(float('nan'))", "None", [None]),
    "ct-inf-printed": ("T.CreateTimeoutSec(float('inf'))", "None", [None]),
    # factories
    "infinite": ("(f(T.CreateInfiniteTimeout()), T.CreateInfiniteTimeout().isInfiniteTimeout)",
                 repr(((0, NS, 0, 1, 0), True)), []),
    "ms-equals-default": ("f(T.CreateTimeout(100))[:3] == f(T.CreateTimeoutMS(100))[:3]", "True", []),
    # a plain int of milliseconds, made from its values, answers what the evaluation makes of it
    "ms-whole-equals-ctor": ("[f(T.CreateTimeoutMS(v)) == f(T(v)) for v in (1, 7, 2**40, int(MAX) // 10**6)]",
                             "[True, True, True, True]", []),
    "ms-whole-span-kept": ("[(lambda v: T.CreateTimeoutMS(v).timeSpan is v)(v) for v in (2**40, True, Span.FIVE)]",
                           "[True, True, True]", []),
    "ms-whole-beyond-max": ("T.CreateTimeoutMS(int(MAX) // 10**6 + 1)", "None", ["FE_00113"]),
    "ms-whole-negative": ("T.CreateTimeoutMS(-3)", "None", BELOW_ONE),
    "factories-units": ("[f(g(7)) for g in (T.CreateTimeoutUS, T.CreateTimeoutNS, T.CreateTimeoutSec)]",
                        repr([(7, US, 7000, 1, 0), (7, NS, 7, 1, 0), (7, SEC, 7_000_000_000, 1, 0)]), []),
    "cyclic-default-endless": ("T.CreateCyclicTimeoutMS(100).cycleTimes", "0", []),
    "cyclic-one-refused": ("T.CreateCyclicTimeoutMS(100, 1)", "None", ["UE_00032"]),
    "cyclic-three": ("f(T.CreateCyclicTimeoutSec(2, 3))", repr((2, SEC, 2_000_000_000, 3, 0)), []),
    "cyclic-generic": ("f(T.CreateCyclicTimeout(4, 2, R.eTicksPerUSec, 9))", repr((4, US, 4000, 2, 0)), []),
    # TimespanToTimeout
    "conv-zeros": ("[T.TimespanToTimeout(v).isInfiniteTimeout for v in (0, 0.0, -0.0, False)]",
                   "[True, True, True, True]", []),
    "conv-true": ("f(T.TimespanToTimeout(True))", repr((True, MS, 1_000_000, 1, 0)), []),
    "conv-int-ms": ("f(T.TimespanToTimeout(250))", repr((250, MS, 250_000_000, 1, 0)), []),
    # whole seconds stay seconds; a fraction of a second becomes whole milliseconds, else
    # nanoseconds (rounded, at least 1): a value a caller hands in is never refused by the
    # construction's fatal report
    "conv-float-sec": ("f(T.TimespanToTimeout(2.0))", repr((2.0, SEC, 2_000_000_000, 1, 0)), []),
    "conv-float-fractions": ("[f(T.TimespanToTimeout(v)) for v in (2.5, 1.5, 0.5, 0.25, 0.01, 1.1)]",
                             repr([(2500, MS, 2_500_000_000, 1, 0), (1500, MS, 1_500_000_000, 1, 0),
                                   (500, MS, 500_000_000, 1, 0), (250, MS, 250_000_000, 1, 0),
                                   (10, MS, 10_000_000, 1, 0), (1100, MS, 1_100_000_000, 1, 0)]), []),
    "conv-float-under-ms": ("[f(T.TimespanToTimeout(v)) for v in (0.0005, 1.0000005, 1e-12)]",
                            repr([(500_000, NS, 500_000, 1, 0), (1_000_000_500, NS, 1_000_000_500, 1, 0),
                                  (1, NS, 1, 1, 0)]), []),
    # what no wait can be: the caller's error, never an exception or a fatal report
    "conv-not-a-number": ("[T.TimespanToTimeout(v) for v in (float('nan'), float('inf'), 1e300, 1e300 / 3)]",
                          "[None, None, None, None]", ["UE_00030"] * 4),
    "conv-beyond-64-bits": ("[T.TimespanToTimeout(v) for v in (2**63, 2**70, 10**16, -2**70, -2**63 - 1)]",
                            "[None, None, None, None, None]", ["UE_00030"] * 3 + ["UE_00031"] * 2),
    "conv-longest": ("[getattr(T.TimespanToTimeout(v), 'toNSec', None) for v in "
                     "(int(MAX) // 10**6, int(MAX) // 10**6 + 1, MAX / 1e9, MAX / 1e9 + 0.5)]",
                     "[9223372036000000000, None, 9223372036000000000, None]", ["UE_00030"] * 2),
    "conv-negative": ("T.TimespanToTimeout(-1)", "None", ["UE_00031"]),
    "conv-none": ("T.TimespanToTimeout(None)", "None", ["UE_00030"]),
    "conv-text": ("T.TimespanToTimeout('5')", "None", ["UE_00030"]),
    "conv-timeout-1500us": ("converted(T.CreateTimeoutUS(1500))", repr(((1, MS, 1_000_000, 1, 0), True, True)), []),
    # a sub-millisecond span keeps its nanoseconds instead of becoming a refused 0 ms
    "conv-timeout-500us": ("converted(T.CreateTimeoutUS(500))", repr(((500_000, NS, 500_000, 1, 0), True, True)), []),
    "conv-cyclic": ("converted(T.CreateCyclicTimeoutSec(2, 3))", repr(((2000, MS, 2_000_000_000, 1, 0), True, True)), []),
    "conv-infinite": ("converted(T.CreateInfiniteTimeout())", repr(((0, NS, 0, 1, 0), True, True)), []),
    "conv-cleaned": ("T.TimespanToTimeout(cleaned(T(5)))", "None", ["UE_00029"]),
    # type tests
    "istimeout-quiet": ("T.IsTimeout(42, False)", "False", []),
    "istimeout-reported": ("T.IsTimeout(42)", "False", ["FE_00083"]),
    "istimeout-cleaned": ("T.IsTimeout(cleaned(T(5)))", "True", []),
    "finite-infinite-of-number": ("(T.IsFiniteTimeout(42, False), T.IsInfiniteTimeout(42, False))", "(False, False)", []),
    "finite-infinite-of-finite": ("(T.IsFiniteTimeout(T(5)), T.IsInfiniteTimeout(T(5)))", "(True, False)", []),
    "finite-infinite-of-infinite": ("(T.IsFiniteTimeout(T.CreateInfiniteTimeout()), "
                                    "T.IsInfiniteTimeout(T.CreateInfiniteTimeout()))", "(False, True)", []),
    "finite-infinite-of-cleaned": ("(T.IsFiniteTimeout(cleaned(T(5))), T.IsInfiniteTimeout(cleaned(T(5))))",
                                   "(False, False)", []),
    "istimeout-raises-with-manager": ("raising(lambda: T.IsTimeout(42))", "_ZunXcpRootBase: log exception", ["FE_00083"]),
    # Reconfigure, SetTimeSpan, Clone
    "reconf-infinite": ("reconfigured(T.CreateInfiniteTimeout(), 5)[:2]", repr((False, (0, NS, 0, 1, 0))), ["FE_00085"]),
    "reconf-keeps-cycles": ("(lambda t: (t.IncrementConsumedCycleTimes(), reconfigured(t, 5, clockTicksNSec_=77))[1])"
                            "(T.CreateCyclicTimeoutMS(100, 3))", repr((True, (5, MS, 5_000_000, 3, 0), 77)), []),
    "reconf-zero-refused": ("reconfigured(T.CreateTimeoutMS(100, 3), 0)",
                            repr((False, (100, MS, 100_000_000, 1, 0), 3)), BELOW_ONE),
    "reconf-oneshot-to-cyclic": ("reconfigured(T.CreateTimeoutMS(100, 3), 2, 0, R.eTicksPerSec, 4)",
                                 repr((True, (2, SEC, 2_000_000_000, 0, 0), 4)), []),
    "reconf-raises-with-manager": ("raising(lambda: T.CreateTimeoutMS(100).Reconfigure(0))",
                                   "_ZunXcpRootBase: log exception", ["FE_00111"]),
    "settimespan-finite": ("(lambda t: (t.SetTimeSpan(7, 8), f(t), t.clockTicksNS))(T.CreateCyclicTimeoutUS(100, 2))",
                           repr((None, (7, US, 7000, 2, 0), 8)), []),
    "settimespan-infinite": ("(lambda t: (t.SetTimeSpan(7), f(t)))(T.CreateInfiniteTimeout())",
                             repr((None, (0, NS, 0, 1, 0))), ["FE_00084"]),
    "clone-infinite": ("f(T.CreateInfiniteTimeout().Clone(5))", repr((0, NS, 0, 1, 0)), []),
    "clone-oneshot": ("(lambda c: (f(c), c.clockTicksNS))(T.CreateTimeoutUS('0x10', 3).Clone(11))",
                      repr((("0x10", US, 16000, 1, 0), 11)), []),
    "clone-cyclic": ("(lambda t: (t.IncrementConsumedCycleTimes(), f(t.Clone()))[1])(T.CreateCyclicTimeoutMS(9, 4))",
                     repr((9, MS, 9_000_000, 4, 0)), []),
    "clone-endless": ("f(T.CreateCyclicTimeoutMS(9).Clone())", repr((9, MS, 9_000_000, 0, 0)), []),
    # comparison by nanoseconds
    "cmp-equal-forms": ("(T.CreateTimeoutSec(1) == T.CreateTimeoutMS(1000), T.CreateTimeoutSec(1) == 1000000000, "
                        "T.CreateTimeoutMS(1000) == 1000000000.0, T.CreateTimeoutSec(1) != T.CreateTimeoutMS(1000))",
                        "(True, True, True, False)", []),
    "cmp-other-types": ("[(t == o, t != o, t < o, t <= o, t > o, t >= o) for t in [T(5)] for o in ('5', None, [1])]",
                        repr([(False, True, False, False, False, False)] * 3), []),
    "cmp-equal-spans": ("(lambda a, b: (a <= b, a >= b, a < b, a > b))(T.CreateTimeoutUS(1000), T.CreateTimeoutMS(1))",
                        "(True, True, False, False)", []),
    "cmp-order": ("(lambda a, b: (a < b, b > a, a < 1000001, a > 999999.5))(T.CreateTimeoutMS(1), T.CreateTimeoutMS(2))",
                  "(True, True, True, True)", []),
    # an object whose constructor never ran holds nothing, like a cleaned-up one
    "never-constructed": ("(lambda u: (T(5) == u, T(5) != u, T.IsTimeout(u), T.IsFiniteTimeout(u), "
                          "T.IsInfiniteTimeout(u), T.TimespanToTimeout(u)))(T.__new__(T))",
                          "(False, True, True, False, False, None)", ["UE_00029"]),
    "cmp-cleaned": ("(lambda c: (c == T(5), c != T(5), T(5) == c))(cleaned(T(5)))", "(False, True, False)", []),
    # unit conversions and text forms
    "units-1500us": ("(lambda t: (t.toMSec, t.toUSec, t.toSec))(T.CreateTimeoutUS(1500))", "(1, 1500, 0.0015)", []),
    "units-999ns": ("T.CreateTimeoutNS(999).toUSec", "0", []),
    # true division, then truncation: for very long spans the rounded quotient can reach the next
    # whole unit (or, above 2**53, the nearest even one), where integer division would not
    "units-true-division": ("[(lambda t: (t.toMSec, t.toUSec))(T.CreateTimeoutNS(n)) "
                            "for n in (2999999999999999999, 9007199254740993000, 4503599627370497500)]",
                            repr([(3_000_000_000_000, 3_000_000_000_000_000), (9_007_199_254_740, 9_007_199_254_740_992),
                                  (4_503_599_627_370, 4_503_599_627_370_498)]), []),
    "text-forms-2s": ("(lambda t: (t.toStringMS == FMT.format(2000, 'ms'), t.toStringSec == FMT.format(2.0, 's'), "
                      "t.toStringUS == FMT.format(2000000, 'us'), t.toStringNS == FMT.format(2000000000, 'ns'), "
                      "t.toString == FMT.format(2.0, 's')))(T.CreateTimeoutSec(2))", "(True, True, True, True, True)", []),
    "text-fraction-ms": ("(lambda t: (t.timeSpan, t.toMSec, t.toString == FMT.format(1, 'ms')))(T.CreateTimeoutMS(1.5))",
                         "(1.5, 1, True)", []),
    "tostring-short": ("T.CreateTimeoutMS(3)._ToString() == "
                       "'_Timeout: (resolution, timeSpan)=(_ETimeoutResolution.eTicksPerMSec, ' + FMT.format(3, 'ms') + ')'",
                       "True", []),
    "tostring-ns": ("T.CreateTimeoutMS(3)._ToString(R.eTicksPerNSec) == "
                    "'_Timeout: (resolution, timeSpan)=(_ETimeoutResolution.eTicksPerNSec, ' + FMT.format(3000000, 'ns') + ')'",
                    "True", []),
    "tostring-verbose-endless": ("T.CreateCyclicTimeoutMS(3)._ToString(bVerbose_=True) == '_Timeout: (resolution, "
                                 "timeSpan, cycleTimes)=(_ETimeoutResolution.eTicksPerMSec, ' + FMT.format(3, 'ms') + ', 0)'",
                                 "True", []),
    "tostring-verbose-cycles": ("(lambda t: (t.IncrementConsumedCycleTimes(), t._ToString(None, True).endswith(', 3, 2)'))[1])"
                                "(T.CreateCyclicTimeoutMS(3, 3))", "True", []),
    "tostring-str": ("(lambda t: str(t) == t.ToString() == t._ToString())(T.CreateTimeoutMS(3))", "True", []),
    "tostring-non-member": ("T(3)._Timeout__ToString(2)", "None", ["FE_00002"]),
    "cleaned-queries": ("(lambda t: (t.timeSpan, t.resolution, t.clockTicksNS, t.cycleTimes, t.consumedCycleTimes, "
                        "t.toString))(cleaned(T(5)))", repr((None,) * 6), []),
    # cycles
    "cyclic-flags": ("[(t.isCyclic, t.isInfiniteCyclic) for t in (T(5), T(5, 0), T(5, 5))]",
                     "[(False, False), (True, True), (True, False)]", []),
    "increment-3-cycles": ("consumed_after(T(5, 3), 5)", "(3, 0)", []),
    "increment-endless": ("consumed_after(T(5, 0), 5)", "(5, 0)", []),
    "span-member-kept": ("span_kept(Span.FIVE)", "(True, True, 5000000)", []),
    "span-str-subclass-kept": ("span_kept(Text('0x10'))", "(True, True, 16000000)", []),
    "span-updated-is-plain": ("(lambda t: (t.UpdateClock(S + 300, True), type(t.timeSpan).__name__, t.timeSpan))"
                              "(T.CreateTimeoutNS(Span.THOUSAND, S))", "(1000300, 'int', 700)", []),
    "reset-float-clamped-not-truncated": ("[reset_cycles(T(5, 3), 2.5), reset_cycles(T(5, 3), 9.5), "
                                          "reset_cycles(T(5, 3), -0.5), reset_cycles(T(5, 0), 9.5)]",
                                          "[(2.5, 0.5), (3, 0), (0, 3), (9.5, 0)]", []),
    "reset-values": ("[reset_to(T(5, 3), -4), reset_to(T(5, 3), 9), reset_to(T(5, 0), 9), reset_to(T(5, 3))]",
                     "[0, 3, 9, 0]", []),
    # expiry against explicit readings (start S, span 1000 ns)
    "expiry-readings": ("expiry(T.CreateTimeoutNS(1000, S), [S, S - 1, S + 1, S + 999, S + 1000, S + 5000])",
                        repr([(True, False), (True, False), (False, True), (False, True), (True, False), (True, False)]),
                        []),
    "expiry-infinite": ("expiry(T.CreateInfiniteTimeout(), [0, 1, 2**62, None])", repr([(True, False)] * 4), []),
    # unusable readings stand for the current reading (the monotonic clock is long past 3)
    "expiry-negative-is-now": ("T.CreateTimeoutNS(10**18, 1).IsExpired(-1)", "False", []),
    "expiry-fraction-is-now": ("T.CreateTimeoutNS(2, 1).IsExpired(2.5)", "True", []),
    "expiry-none-is-now": ("T.CreateTimeoutNS(2, 1).IsExpired()", "True", []),
    # clock updates
    "update-span": ("(lambda t: (updated(t, S + 300, True), updated(t, S + 1500, True)))(T.CreateTimeoutNS(1000, S))",
                    repr(((S + 300, S + 300, 700, 700, False), (S + 1500, S + 1500, 0, 0, True))), []),
    "update-earlier-reading-lengthens": ("updated(T.CreateTimeoutNS(1000, S), S - 500, True)",
                                         repr((999_500, 999_500, 1500, 1500, False)), []),
    "update-clock-only": ("updated(T.CreateTimeoutMS(5, S), S + 42)", repr((S + 42, S + 42, 5, 5_000_000, False)), []),
}


outcomes = outcomes_fixture(SETUP, {cid: expr for cid, (expr, _, _) in CASES.items()})


@pytest.mark.parametrize("cid", list(CASES))
def test_answer_and_reports(outcomes, cid):
    _, expected, expected_codes = CASES[cid]
    out = outcomes[cid]
    assert out.get("result", out.get("error")) == expected
    assert logged(out) == expected_codes


def test_report_kinds_and_texts(outcomes):
    # user errors only log; bad use is a fatal bad-use log
    assert [r[0] for r in outcomes["ct-oneshot-3"]["reports"]] == ["ERR"]
    assert "3" in outcomes["ct-oneshot-3"]["reports"][0][2]
    assert [r[0] for r in outcomes["conv-none"]["reports"]] == ["ERR"]
    assert "NoneType" in outcomes["conv-none"]["reports"][0][2]
    assert "list" in outcomes["span-wrong-type"]["reports"][0][2]
    fe87 = outcomes["text-no-digit"]["reports"][0][2]
    assert "0x" in fe87 and "eTicksPerMSec" in fe87
    assert "-5" in outcomes["text-negative"]["reports"][1][2]
    istimeout = outcomes["istimeout-reported"]["reports"][0]
    assert istimeout[0] == "FTL_BU" and "_Timeout" in istimeout[2] and "int" in istimeout[2]
    assert outcomes["tostring-non-member"]["reports"][0][0] == "FTL_IE"


def test_construction_failures_are_printed_not_raised(outcomes):
    # the log exception of a report is printed as it is; a host error is printed wrapped
    [bad_use, printed] = outcomes["ct-log-exception-printed"]["reports"]
    assert bad_use[:2] == ["FTL_BU", "FE_00111"]
    assert printed[0] == "FTL" and printed[2].startswith("_ZunXcpRootBase:")
    [_, printed] = outcomes["ct-task-exception-printed"]["reports"]
    assert printed[0] == "FTL" and printed[2].startswith("TaskXcp:")
    for cid in ("ct-nan-printed", "ct-inf-printed"):
        [printed] = outcomes[cid]["reports"]
        assert printed[0] == "FTL" and printed[2].startswith("_ZunBaseException:")


def test_a_cycle_through_the_span_object_is_collected():
    import gc
    import weakref

    from tarvikrte._rfw.fwssys.fwcore.base.ladin import _Timeout

    class Span(str):
        pass

    span = Span("5")
    span.timeout = _Timeout(span)
    ref = weakref.ref(span)
    del span
    gc.collect()
    assert ref() is None


def test_update_clock_refuses_non_nanosecond_span(snippet):
    res = snippet("""
        import tarvikrte
        from tarvikrte._rfw.fwssys.fwcore.base.ladin import _Timeout as T
        t = T.CreateTimeoutMS(5, 100)
        print("ANSWER", t.UpdateClock(500, True), t.clockTicksNS, t.timeSpan, t.toNSec)
    """)
    assert res.returncode == 0, res.stderr
    assert "ANSWER 0 100 5 5000000" in res.stdout
    assert "-6040" in res.stdout + res.stderr  # VFE_00040, printed by the early console logger


def test_timeout_has_no_hash_and_fixed_fields():
    from tarvikrte._rfw.fwssys.fwcore.base.ladin import _Timeout as T
    t = T(5)
    with pytest.raises(TypeError):
        hash(t)
    with pytest.raises(AttributeError):
        t.extra = 1


def test_resolution_is_a_plain_enumeration():
    import enum
    from tarvikrte._rfw.fwssys.fwcore.base.ladin import _ETimeoutResolution as R, _Timeout as T
    assert not issubclass(R, int) and issubclass(R, enum.Enum)
    assert [(m.name, m.value) for m in R] == [("eTicksPerMSec", 0), ("eTicksPerUSec", 1),
                                              ("eTicksPerNSec", 2), ("eTicksPerSec", 3)]
    assert T.GetBaseResolution() is R.eTicksPerNSec
    assert str(R.eTicksPerMSec) == "_ETimeoutResolution.eTicksPerMSec"


def test_collector_sees_a_span_only_through_the_time_out_that_owns_it():
    # A time-out built by a factory lives in C++, where callers may share it: its Python face is
    # only a view and reports nothing the collector could count or clear. One built by the class
    # is its Python object's own and reports the span it holds.
    import gc
    from tarvikrte._rfw.fwssys.fwcore.base.ladin import _Timeout as T

    class Span(int):
        pass

    made = T.CreateTimeoutMS(Span(5))
    assert made.timeSpan == 5 and type(made.timeSpan) is Span
    assert [r for r in gc.get_referents(made) if not isinstance(r, type)] == []
    own = T(Span(7))
    assert any(type(r) is Span for r in gc.get_referents(own))
