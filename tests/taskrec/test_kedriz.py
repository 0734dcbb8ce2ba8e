"""The task execution card: defaults, the constructor's refusals, time values, the revised
processing time per monitor cycle and its arithmetic, the setters, start arguments, copies, and
the class-level monitor run pause (installed in fresh interpreters only)."""

import pytest

from tarvikrte._rfw.fwssys.fwcore.base import ladin
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk import kedriz
from tarvikrte._rfw.fwssys.fwmt import mekotu

from records_helpers import E, reports, run  # noqa: F401  (fixture)

K = kedriz._Kedriz


@pytest.fixture(autouse=True)
def no_run_pause():
    # The in-process cases rest on the default monitor run pause (50 ms).
    assert K._GetLcMonitorCyclicRunPauseTimespanMS() is None


def values(k):
    return (k.runPhaseFreqMS, k.runPhaseMaxProcTimeMS, k.cyclicCeaseTimespanMS, k._Kedriz__rmp2,
            k._revisedPerLcMonCycleTotalProcTimespanMS)


def Cfg(freq, mpt):
    cfg = mekotu._Mekotu()
    cfg.runPhaseFrequencyMS, cfg.runPhaseMaxProcessingTimeMS = freq, mpt
    return cfg


def test_a_card_of_defaults(reports):
    k = K()
    assert k.isValid and reports() == []
    assert k.uniqueName == "_Kedriz" and values(k) == (200, 200, 20, 220, 420)
    assert (k._Kedriz__bS, k.isLcFailureReportPermissionEnabled, k._Kedriz__bR) == (False, True, True)
    assert k._ToString() == k.ToString() == ""

    class MyCard(K):
        pass

    assert MyCard().uniqueName == "MyCard" and K(uniqueName_="card-1").uniqueName == "card-1"
    assert K(uniqueName_="").uniqueName == "_Kedriz"


@pytest.mark.parametrize("kw, expected", [
    (dict(runPhaseFreqMS_=0), (0, 0, 20, 0, 0)),
    (dict(runPhaseFreqMS_=0.5), (500, 500, 20, 550, 1050)),
    (dict(runPhaseFreqMS_=2.0, runPhaseMPTMS_=40), (2000, 40, 20, 45, 2045)),
    (dict(runPhaseFreqMS_=ladin._Timeout.CreateTimeoutMS(30)), (30, 30, 20, 35, 65)),
    (dict(cceaseFreqMS_=7, runPhaseMPTMS_=100), (200, 100, 7, 110, 310)),
    (dict(xtPrfExt_=Cfg(100, 50)), (100, 50, 20, 55, 155)),
    (dict(xtPrfExt_=Cfg(100, 50), runPhaseFreqMS_=10), (10, 50, 20, 55, 65)),
])
def test_time_values(kw, expected, reports):
    k = K(**kw)
    assert k.isValid and values(k) == expected and reports() == []


@pytest.mark.parametrize("kw, codes, valid", [
    (dict(cloneBy_=object()), [E.VFE_00187], True),
    (dict(bLcMonitor_=True), [E.VFE_00189], False),
    (dict(bStrictTiming_=1), [E.VFE_00190], False),
    (dict(bFRPermission_="yes"), [E.VFE_00190], False),
    (dict(runPhaseFreqMS_="100"), [E.VFE_00191], False),
    (dict(cceaseFreqMS_=[1]), [E.VFE_00191], False),
    (dict(runPhaseFreqMS_=-1), [E.UE_00031, E.VFE_00192], False),
    (dict(runPhaseMPTMS_=0), [E.VFE_00193], False),
    (dict(runPhaseMPTMS_=-3), [E.UE_00031, E.VFE_00193], False),
    (dict(cceaseFreqMS_=0), [E.VFE_00194], False),
])
def test_refused_parameters(kw, codes, valid, reports):
    k = K(**kw)
    assert reports() == codes and k.isValid is valid
    if not valid:
        assert k._revisedPerLcMonCycleTotalProcTimespanMS is None and k._Clone() is None


def test_an_invalid_copy_source_is_reported_and_the_card_built_anew(reports):
    bad = K(runPhaseMPTMS_=0)
    reports()
    k = K(cloneBy_=bad, runPhaseFreqMS_=10)
    assert reports() == [E.VFE_00188] and k.isValid and k.runPhaseFreqMS == 10
    assert bad.uniqueName == "_Kedriz" and bad.runPhaseFreqMS == 200  # kept what was set before the refusal


@pytest.mark.parametrize("span, deviated", [(-5, 0), (0, 0), (1, 6), (40, 45), (50, 55), (60, 66), (123, 135), (200, 220)])
def test_deviated_time_span(span, deviated):
    assert K._Kedriz__GetDeviatedTimespan(span) == deviated


# With the default monitor run pause of 50 ms: the processing time of the whole run cycles that fit
# into one monitor cycle (at least one), plus its deviation.
@pytest.mark.parametrize("mpt, rmp2", [(20, 45), (25, 55), (30, 35), (50, 55), (51, 56), (53, 58), (55, 60),
                                       (56, 61), (100, 110), (1, 55)])
def test_revised_processing_time(mpt, rmp2):
    k = K(runPhaseFreqMS_=1000, runPhaseMPTMS_=mpt)
    assert k._Kedriz__rmp2 == rmp2 and k._revisedPerLcMonCycleTotalProcTimespanMS == rmp2 + 1000


def test_setters(reports):
    k = K(runPhaseMPTMS_=20)
    assert values(k) == (200, 20, 20, 45, 245)
    k.runPhaseFreqMS = 300
    assert values(k) == (300, 20, 20, 45, 345)
    # Every change of the processing time recomputes the revised time.
    k.runPhaseMaxProcTimeMS = 100
    assert values(k) == (300, 100, 20, 110, 410)
    # A processing time of 0 is refused as by the constructor; an unconvertible value changes nothing.
    k.runPhaseMaxProcTimeMS = 0
    assert reports() == [E.VFE_00193] and k.runPhaseMaxProcTimeMS == 100
    k.runPhaseFreqMS = -1
    assert reports() == [E.UE_00031] and k.runPhaseFreqMS == 300
    k.runPhaseFreqMS = 0
    k.cyclicCeaseTimespanMS = 0.25
    assert values(k) == (0, 100, 250, 110, 110)
    k.isLcFailureReportPermissionEnabled = 1
    assert k.isLcFailureReportPermissionEnabled is True
    k.isLcFailureReportPermissionEnabled = False
    assert k.isLcFailureReportPermissionEnabled is False
    k.CleanUp()
    k.runPhaseFreqMS = 10
    k.isLcFailureReportPermissionEnabled = True
    assert values(k) == (None, None, None, None, None) and k.isLcFailureReportPermissionEnabled is None
    assert not k.isValid and k.uniqueName is None and k._Clone() is None


def test_start_arguments_and_copies():
    k = K(uniqueName_="card")
    a, kw = k.args, k.kwargs
    assert a == () and kw == {} and k.kwargs is kw
    kw["late"] = 1
    assert k.kwargs == {"late": 1}
    mine = {"x": 1}
    k._SetStartArgs(1, "two", **mine)
    assert k.args == (1, "two") and k.kwargs == {"x": 1} and k.kwargs is not mine
    c = k._Clone()
    assert c is not k and c.isValid and c.uniqueName == "card" and values(c) == values(k)
    assert c.args == k.args and c.kwargs is k.kwargs and c._Kedriz__bR is k._Kedriz__bR
    k._UpdateUniqueName("")
    k._UpdateUniqueName(5)
    assert k.uniqueName == "card"
    k._UpdateUniqueName("renamed")
    assert k.uniqueName == "renamed" and c.uniqueName == "card"


def test_the_monitor_run_pause(snippet):
    run(snippet, """
        K = kedriz._Kedriz
        vals = lambda k: (k.runPhaseFreqMS, k.runPhaseMaxProcTimeMS, k.cyclicCeaseTimespanMS, k._Kedriz__rmp2,
                          k._revisedPerLcMonCycleTotalProcTimespanMS, k._Kedriz__bR)
        early = K(runPhaseMPTMS_=20)
        early50 = K(runPhaseMPTMS_=20)
        assert vals(early) == (200, 20, 20, 45, 245, True)
        # Refused installations leave none installed.
        for bad in (0, -1, "40", None, 2.5):
            assert K._DepInjection(DI.eInject, bad) is False and K._GetLcMonitorCyclicRunPauseTimespanMS() is None
        assert K._ClsDepInjection(DI.eInject, 50) is True
        mon = K(bLcMonitor_=True)
        assert vals(mon) == (50, 20, 20, 45, 95, False)
        # A pending card is recalculated at its first check; with the default pause nothing changes.
        early50._UpdateUniqueName(None)
        assert vals(early50) == (200, 20, 20, 45, 245, False)
        # An installed pause stays: a further installation is refused.
        assert K._ClsDepInjection(DI.eReInject, 100) is False and K._GetLcMonitorCyclicRunPauseTimespanMS() == 50
        assert K._ClsDepInjection(DI.eFinalize) is False and K._GetLcMonitorCyclicRunPauseTimespanMS() == 50
        assert K._ClsDepInjection(DI.eDeInject) is True and K._GetLcMonitorCyclicRunPauseTimespanMS() is None
        assert K._DepInjection(DI.eInject, runPauseTimespanMS_=100) is True
        assert vals(K(runPhaseMPTMS_=20)) == (200, 20, 20, 110, 310, False)
        copy = early._Clone()  # the source is checked first: both recalculated
        assert vals(early) == vals(copy) == (200, 20, 20, 110, 310, False)
        assert K._ClsDepInjection(DI.eDeInject) is True
        assert K(bLcMonitor_=True).isValid is False
    """)
