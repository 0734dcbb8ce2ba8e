"""The task life-cycle blocks: cease states and gate flags, the static and dynamic parts with the
class-wide monitor link and dummy part, the cease part's state machine, gates and counter, the
task life-cycle block with its alarm status, and their clean-up."""

import datetime
import gc
import threading
import time
import weakref

import pytest

from kitbase import held_by_another_thread
from lc_helpers import CS, E, GF, PH, S, badge, card, monitor, reports  # noqa: F401  (fixtures)
from tarvikrte_testing import fakes
from tarvikrte._rfw.fwssys.fwcore.base.ladin import _Timeout
from tarvikrte._rfw.fwssys.fwcore.ipc.ipcp import duram
from tarvikrte._rfw.fwssys.fwcore.lc.lcmn import bobnip
from tarvikrte._rfw.fwssys.fwcore.lc.zukila import _ELcSDRequest as SD

Static, Dynamic, Dummy = bobnip._LcStaticTLB, bobnip._LcDynamicTLB, bobnip._LcDummyDynamicTLB
Cease, Block, Alarm = bobnip._LcCeaseTLB, bobnip._LcTLB, bobnip._TlbAlarmStatus


# ---------------------------------------------------------------------------------------------
# Enumerations
# ---------------------------------------------------------------------------------------------
@pytest.mark.parametrize("state, true", [
    (CS.eNone, {"_isNone"}),
    (CS.eEndingCease, {"_isEndingCease"}),
    (CS.eRFTPrepareCeasing, {"_isPrepareCeasing"}),
    (CS.eEnterCeasing, {"_isEnterCeasing"}),
    (CS.ePreShutdownPhase, {"_isCeasing"}),
    (CS.eShutdownPhase, {"_isCeasing"}),
    (CS.eDeceased, {"_isDeceased"}),
])
def test_cease_state_queries(state, true):
    names = ["_isNone", "_isPrepareCeasing", "_isEnterCeasing", "_isCeasing", "_isDeceased", "_isEndingCease"]
    assert {n for n in names if getattr(state, n)} == true


def test_cease_states_and_gate_flags():
    assert [(s.name, s.value) for s in CS] == [
        ("eNone", 0), ("eEndingCease", 85490), ("eRFTPrepareCeasing", 85491), ("eEnterCeasing", 85492),
        ("ePreShutdownPhase", 85493), ("eShutdownPhase", 85494), ("eDeceased", 85495)]
    assert CS.eEndingCease.compactName == "EndingCease" and CS.eDeceased.compactName == "Deceased"
    assert [(g.name, g.value) for g in GF] == [("ebfCeasingGate", 1), ("ebfPreShutdownGate", 2),
                                                ("ebfShutdownGate", 4)]
    assert GF.ebfPreShutdownGate.compactName == "PreShutdownGate" and GF.ebfNone._isNone
    assert GF.ebfCeasingGate._isCeasingGate and GF.ebfPreShutdownGate._isPreShutdownGate
    assert not GF.ebfShutdownGate._isCeasingGate and not GF.ebfShutdownGate._isPreShutdownGate
    mask = GF.AddLcCeaseGateFlag(GF.AddLcCeaseGateFlag(GF.ebfNone, GF.ebfCeasingGate), GF.ebfShutdownGate)
    assert mask == 5 and type(mask) is GF
    assert (GF._IsCeasingGateSet(mask), GF._IsPreShutdownGateSet(mask), GF._IsShutdownGateSet(mask)) == (
        True, False, True)


def test_gate_tests_refuse_what_is_no_gate_mask(reports):
    assert GF._IsCeasingGateSet("mask") is False and reports() != []  # the bit-mask check reports it


# ---------------------------------------------------------------------------------------------
# Static and dynamic parts
# ---------------------------------------------------------------------------------------------
def test_static_part(reports):
    b, c = badge(), card()
    st = Static(b, c, True)
    assert st.isValid and st.isXTaskTLB is True and str(st) == "LcStaticTLB(W)"
    assert st.nisipi is not b and st.nisipi.dtaskUID == 1012 and st.xCard is not c and st.xCard.isValid
    copies = st.nisipi, st.xCard
    st.CleanUp()
    assert not st.isValid and st.nisipi is None and st.xCard is None and st.isXTaskTLB is None
    assert not copies[0].isValid and not copies[1].isValid and b.isValid and c.isValid
    assert reports() == []


@pytest.mark.parametrize("args", [(None, "card"), ("badge", None), ("not a badge", "card")])
def test_static_part_without_copies_is_invalid(reports, args):
    made = {"badge": badge(), "card": card(), None: None, "not a badge": object()}
    st = Static(made[args[0]], made[args[1]], False)
    assert not st.isValid and st.nisipi is None and str(st) == "" and reports() == [E.VFE_00420]


def test_a_dynamic_part_needs_the_monitor_link(monitor):
    st = Static(badge(), card(), True)
    d = Dynamic(st)
    assert (d.isValid, d.isCleanedUp, d.isRunning, d.isTerminated) == (False, True, False, True)
    d._UpdateDynTLB(euRNumber_=3)
    assert d.xrNumber is None and d._lcMonitor is None and not d._isCsdsEnabled
    m = monitor()
    assert d.isValid and not d.isCleanedUp and d._lcMonitor is m
    assert (d.isRunning, d.isTerminated) == (False, True)  # no state recorded yet
    m.unlink()
    assert not d.isValid and d._lcMonitor is None


def test_dynamic_updates(monitor):
    m = monitor()
    d = Dynamic(Static(badge(), card(), True))
    before = d.updateTime
    assert isinstance(before, datetime.datetime)
    d._UpdateDynTLB()  # only the update time
    assert d.updateTime >= before and (d.xrNumber, d.fetuvu, d.taskXPhase) == (None, None, None)
    d._UpdateDynTLB(euRNumber_=4, xphaseID_=PH.eXTaskRun, tskState_=S.eRunning)
    assert (d.xrNumber, d.fetuvu, d.taskXPhase, d.isRunning, d.isTerminated) == (4, S.eRunning, PH.eXTaskRun,
                                                                                 True, False)
    assert str(d) == f"LcDynamicTLB(W, state={S.eRunning})"  # the host's text of the member
    m._isCsdsEnabled = True  # no updates while the coordinated shut-down is enabled
    stamp = d.updateTime
    d._UpdateDynTLB(euRNumber_=5)
    assert d.xrNumber == 4 and d.updateTime == stamp and d._isCsdsEnabled
    m._isCsdsEnabled = False
    d._UpdateDynTLB(tskState_=S.eDone, bCleanedUp_=True)
    stamp = d.updateTime
    d._UpdateDynTLB(euRNumber_=9, tskState_=S.eFailed)
    assert d.isCleanedUp and d.fetuvu is S.eDone and d.xrNumber == 4 and d.updateTime == stamp
    with pytest.raises(TypeError):
        d._UpdateDynTLB(tskState_="running")


@pytest.mark.parametrize("state, running, terminated", [
    (S.eRunning, True, False), (S.eDone, False, True), (S.eCanceled, False, True), (S.eFailed, False, True),
    (S.ePendingRun, False, False), (S.ePendingStopRequest, False, False),
])
def test_running_and_terminated_states(monitor, state, running, terminated):
    monitor()
    d = Dynamic(Static(badge(), card(), True))
    d._UpdateDynTLB(tskState_=state)
    assert (d.isRunning, d.isTerminated) == (running, terminated)


def test_dummy_part():
    assert Dynamic._GetDummyTLB() is None and Dynamic._dtlb is None
    Dummy._CreateDummyTLB()
    try:
        dummy = Dynamic._GetDummyTLB()
        Dummy._CreateDummyTLB()  # a second one keeps the first
        assert Dynamic._GetDummyTLB() is dummy and type(dummy) is Dummy and dummy._isDummyTLB
        assert (dummy.isValid, dummy.isCleanedUp, dummy.isRunning, dummy.isTerminated) == (False, True, False, True)
        assert dummy._CreateCeaseTLB(duram._Mutex(), False) is None and str(dummy) == ""
        assert not Dummy()._isDummyTLB  # another object is no dummy part
    finally:
        Dummy._CleanUpDummyTLB()
    assert Dynamic._GetDummyTLB() is None and not dummy._isDummyTLB


def test_cleaning_a_dynamic_part_leaves_its_static_part(monitor):
    monitor()
    st = Static(badge(), card(), True)
    d = Dynamic(st)
    d._UpdateDynTLB(euRNumber_=1)
    d.CleanUp()
    assert st.isValid and d.lcStaticTLB is None and d.xrNumber is None and d.updateTime is None and d.isCleanedUp


def test_class_operations_through_the_monitor(monitor):
    assert Dynamic._CreateTLB(object(), badge(), card(), True) is None  # not a task
    m = monitor()
    assert Dynamic._LcDynamicTLB__sgltn is m and Cease._LcCeaseTLB__sgltn is m
    with pytest.raises(TypeError):
        Dynamic._SetLcMonitorImpl(object())


# ---------------------------------------------------------------------------------------------
# Cease part
# ---------------------------------------------------------------------------------------------
def cease_block(mon, ending=False, md=None):
    block = mon._CreateTLB(object(), badge(), card(), True)
    return mon._CreateCeaseTLB(1012, md if md is not None else duram._Mutex(), ending)


@pytest.mark.parametrize("start, hop, hop_ending, update_ending", [
    (CS.eRFTPrepareCeasing, CS.eEnterCeasing, CS.eDeceased, CS.eEndingCease),
    (CS.eEnterCeasing, CS.ePreShutdownPhase, CS.eDeceased, CS.eEndingCease),
    (CS.ePreShutdownPhase, CS.eShutdownPhase, CS.eDeceased, CS.eEndingCease),
    (CS.eShutdownPhase, CS.eDeceased, CS.eDeceased, CS.eEndingCease),
    (CS.eEndingCease, CS.eDeceased, CS.eDeceased, CS.eEndingCease),
    (CS.eDeceased, CS.eDeceased, CS.eDeceased, CS.eEndingCease),
])
def test_cease_state_machine(monitor, start, hop, hop_ending, update_ending):
    m = monitor(csds=True)

    def at(state):
        c = cease_block(m, ending=state is CS.eEndingCease)
        while c.ceaseState is not state:
            c.HopToNextCeaseState()
        return c

    for op, arg, expected in (("HopToNextCeaseState", False, hop), ("HopToNextCeaseState", True, hop_ending),
                              ("UpdateCeaseState", True, update_ending), ("UpdateCeaseState", False, start)):
        c = at(start)
        getattr(c, op)(arg)
        assert c.ceaseState is expected, (op, arg)


def test_a_regular_walk_and_its_times(monitor):
    m = monitor(csds=True)
    c = cease_block(m)
    assert c.ceaseState is CS.eRFTPrepareCeasing and c.ceaseAliveCounter == 0 and c._LcCeaseTLB__cgf == GF.ebfNone
    assert str(c) == "LcCeaseTLB(W, state=RFTPrepareCeasing)"
    seen = []
    for _ in range(4):
        c.HopToNextCeaseState()
        seen.append(c.ceaseState)
    assert seen == [CS.eEnterCeasing, CS.ePreShutdownPhase, CS.eShutdownPhase, CS.eDeceased]
    stamp = c.updateTime
    c.HopToNextCeaseState()
    c.HopToNextCeaseState(True)
    assert c.updateTime == stamp and c._isDeceased and not c._isEndingCease
    assert c.IncrementCeaseAliveCounter() == 1 and c.IncrementCeaseAliveCounter() == 2 and c.ceaseAliveCounter == 2
    assert c.updateTime >= stamp


@pytest.mark.parametrize("state, running, ceasing", [
    (CS.eRFTPrepareCeasing, True, False), (CS.eEnterCeasing, True, False), (CS.ePreShutdownPhase, True, True),
    (CS.eShutdownPhase, True, True), (CS.ePreShutdownPhase, False, False), (CS.eEndingCease, True, False),
    (CS.eDeceased, True, False),
])
def test_ceasing_needs_the_phase_and_a_running_coordinated_shut_down(monitor, state, running, ceasing):
    m = monitor(csds=True, running=running)
    c = cease_block(m, ending=state is CS.eEndingCease)
    while c.ceaseState is not state:
        c.HopToNextCeaseState()
    assert c._isCeasing is ceasing


@pytest.mark.parametrize("gates, opened", [
    ([], (False, False, False)),
    (["_OpenCeasingGate"], (True, False, False)),
    (["_OpenCeasingGate", "_OpenShutdownGate"], (True, False, True)),
    (["_OpenCeasingGate", "_OpenCeasingGate"], (True, False, False)),
    (["_OpenShutdownGate", "_OpenPreShutdownGate", "_OpenCeasingGate"], (True, True, True)),
])
def test_gates(monitor, gates, opened):
    c = cease_block(monitor(csds=True))
    for g in gates:
        getattr(c, g)(_Timeout.CreateTimeoutMS(1000) if len(gates) % 2 else None)
    assert (c._isCeasingGateOpened, c._isPreShutdownGateOpened, c._isShutdownGateOpened) == opened
    assert int(c._LcCeaseTLB__cgf) == sum(v for g, v in (("_OpenCeasingGate", 1), ("_OpenPreShutdownGate", 2),
                                                         ("_OpenShutdownGate", 4)) if g in gates)


def test_a_gate_opener_gives_up_at_its_time_out(monitor):
    """The coordinator's time-out bounds the wait for the task's mutex; the gate stays closed."""
    md = duram._Mutex()
    c = cease_block(monitor(csds=True), md=md)
    with held_by_another_thread(md.Take, md.Give):
        assert c._OpenCeasingGate(_Timeout.CreateTimeoutMS(50)) is None
    assert not c._isCeasingGateOpened
    c._OpenCeasingGate(_Timeout.CreateTimeoutMS(50))
    assert c._isCeasingGateOpened


@pytest.mark.parametrize("monitor_kw, phase, answer", [
    (None, None, True),                               # no monitor
    (dict(csds=True, running=False), SD.eRShutdown, True),
    (dict(csds=True), SD.eRPreShutdown, False),
    (dict(csds=True), None, False),
    (dict(csds=True), SD.eRShutdown, True),
])
def test_an_ending_task_may_stop_waiting(monitor, monitor_kw, phase, answer):
    m = monitor(**(monitor_kw or {}))
    c = cease_block(m, ending=True)
    m._hpDivAC = phase
    if monitor_kw is None:
        m.unlink()
    assert c._hpDivAA is answer


def test_the_monitor_queries_of_a_cease_part(monitor):
    m = monitor(csds=True)
    c = cease_block(m)
    assert (c._isCsdsEnabled, c._isCsdsRunning, c._isCsdsShutdownGateOpened, c._lcMonitor) == (True, True, False, m)
    m._isCsdsShutdownGateOpened = True
    assert c._isCsdsShutdownGateOpened
    m.isValid = False
    assert c._lcMonitor is None and c._hpDivAA


def test_a_cease_part_whose_link_is_gone_answers_as_invalid(monitor):
    m = monitor(csds=True)
    c = cease_block(m)
    c.IncrementCeaseAliveCounter()
    Cease._SetLcMonitorImpl(None)
    try:
        assert (c.isValid, c.ceaseState, c.ceaseAliveCounter) == (False, CS.eNone, None)
        assert (c._isCeasingGateOpened, c._isPreShutdownGateOpened, c._isShutdownGateOpened) == (True, True, True)
        assert (c._hpDivAA, c._isCeasing, c._isCsdsRunning, c.IncrementCeaseAliveCounter()) == (True, False, False, None)
        c.HopToNextCeaseState()
        c._OpenCeasingGate()
        assert str(c) == ""
    finally:
        Cease._SetLcMonitorImpl(m)
    assert c.ceaseState is CS.eRFTPrepareCeasing and c.ceaseAliveCounter == 1 and not c._isCeasingGateOpened


def test_cleaning_a_cease_part_leaves_the_tasks_mutex_usable(monitor):
    md = duram._Mutex()
    c = cease_block(monitor(csds=True), md=md)
    st = c.lcStaticTLB
    c.CleanUp()
    c.CleanUp()
    assert (c.isValid, c.lcStaticTLB, c.updateTime, c.ceaseState) == (False, None, None, CS.eNone)
    assert st.isValid  # not owned by the cease part
    # The mutex is the task's data mutex: its error handler and runnable go on guarding with it.
    assert md.Take() is True and md.Give() is True


def test_a_cease_part_taken_as_given():
    c = Cease("no static part", "no mutex", True)
    assert not c.isValid and c.ceaseState is CS.eNone and c._isShutdownGateOpened


# ---------------------------------------------------------------------------------------------
# Task life-cycle block and alarm status
# ---------------------------------------------------------------------------------------------
def test_an_invalid_block_answers_its_neutral_values(reports):
    b = Block(object(), None, card(), True)
    assert reports() == [E.VFE_00420]
    assert (b.isValid, b.isCleanedUp, b.isRunning, b.isTerminated, b.isTerminatedAfterStart) == (
        False, True, False, True, True)
    assert [getattr(b, n) for n in ("aliveCounter", "ceaseAliveCounter", "lcStaticTLB", "lcDynamicTLB", "lcCeaseTLB",
                                    "stopWatch", "updateTime", "elapsedTimeSinceLastUpdate", "_taskInstance")] == [None] * 9
    assert b._UpdateTLB(False, "r") is None and str(b) == ""
    b.CleanUp()


def test_a_block_and_its_parts(monitor):
    m = monitor(csds=True)
    task = object()
    b = m._CreateTLB(task, badge(), card(), True)
    d = b.lcDynamicTLB
    assert b.isValid and b._taskInstance is task and str(b) == "LcTLB(W)" and b.lcStaticTLB.isXTaskTLB
    assert not b.isTerminatedAfterStart and b.isTerminated  # never recorded a state
    m._isCsdsEnabled = False
    d._UpdateDynTLB(euRNumber_=7, tskState_=S.eRunning)
    assert (b.aliveCounter, b.isRunning, b.ceaseAliveCounter, b.lcCeaseTLB) == (7, True, None, None)
    assert b.updateTime == d.updateTime and b.stopWatch.isValid
    c = m._CreateCeaseTLB(1012, duram._Mutex(), False)
    assert b.lcCeaseTLB is c and b.ceaseAliveCounter == 0 and b.updateTime == c.updateTime
    c.IncrementCeaseAliveCounter()
    assert b.ceaseAliveCounter == 1
    d._UpdateDynTLB(tskState_=S.eFailed)
    assert b.isTerminatedAfterStart
    parts = b.lcStaticTLB, d, c, b.stopWatch, b._LcTLB__as
    b.CleanUp()
    assert [p.isValid for p in parts[:4]] == [False] * 4 and parts[4]._lsAlarmCounter is None
    assert b._taskInstance is None and b.lcDynamicTLB is None and not b.isValid
    b.CleanUp()


@pytest.mark.parametrize("kept", [("lcStaticTLB",), ("stopWatch",), ("_LcTLB__as",), ("nisipi",), ("xCard",),
                                  ("lcStaticTLB", "stopWatch", "_LcTLB__as", "nisipi", "xCard")])
def test_parts_kept_elsewhere_outlive_their_block(monitor, kept):
    """A block makes its parts together, in one piece of memory: a part that something else keeps
    (Python here) stays whole after the block and its other parts are gone, while blocks made
    afterwards take the memory that was given back."""
    m = monitor()
    b = m._CreateTLB(object(), badge(), card(), True)
    copies = {"nisipi", "xCard"}  # the static part's copies of the badge and the card
    parts = {name: getattr(b.lcStaticTLB if name in copies else b, name) for name in kept}
    b.CleanUp()
    m.blocks.clear()
    del b
    gc.collect()
    fresh = [Block(object(), badge(uid=2000 + i), card(), True) for i in range(20)]
    assert all(f.isValid and f.lcStaticTLB.isValid and f.lcStaticTLB.nisipi.isValid and f.stopWatch.isValid
               for f in fresh)
    cleaned = {"lcStaticTLB": lambda p: (p.isValid, p.nisipi) == (False, None),
               "stopWatch": lambda p: not p.isValid and p.startTimeTicksUS is None,
               "_LcTLB__as": lambda p: p._lsAlarmCounter is None and p._lsAlarmToggleCounter is None,
               "nisipi": lambda p: not p.isValid and p.dtaskUID is None,
               "xCard": lambda p: not p.isValid}
    assert all(cleaned[name](part) for name, part in parts.items())
    for f in fresh:
        f.CleanUp()


def test_elapsed_time_counts_whole_seconds(monitor):
    m = monitor()
    b = m._CreateTLB(object(), badge(), card(), True)
    assert 0 <= b.elapsedTimeSinceLastUpdate < 1000
    time.sleep(1.2)
    assert b.elapsedTimeSinceLastUpdate >= 1200  # seconds are not dropped


@pytest.mark.parametrize("updates, expected", [
    # (counter, excess) handed in -> (counter, excess, changed, toggle counter) after each
    ([(1, 3), (2, 3), (3, 3), (0, 0)], [(1, 3, False, 1), (2, 3, False, 2), (3, 3, False, 3), (0, 0, True, 0)]),
    ([(1, 3), (2, 5), (3, 5)], [(1, 3, False, 1), (2, 5, True, 0), (3, 5, False, 1)]),
    ([(0, 0), (0, 0)], [(0, 0, False, 1), (0, 0, False, 2)]),
])
def test_alarm_status_updates(updates, expected):
    a = Alarm()
    seen = []
    for ctr, diff in updates:
        a._UpdateLSA(ctr, diff)
        seen.append((a._lsAlarmCounter, a._TlbAlarmStatus__d, a._isLSAlarmChanged, a._lsAlarmToggleCounter))
    assert seen == expected
    assert a._isLSAlarmON == (expected[-1][1] > 0) and a._isLSAlarmOFF == (expected[-1][1] < 1)
    a.CleanUp()
    assert (a._isLSAlarmON, a._isLSAlarmOFF, a._isLSAlarmChanged, a._lsAlarmCounter, a._lsAlarmToggleCounter) == (
        False, False, False, None, None)


def test_the_alarm_check_against_the_tasks_limit(monitor):
    """Readings handed in as the stop watch would take them: the limit of the card (65 ms for a
    10 ms period) plus more than 2 ms counts an alarm; exactly 2 ms more does not."""
    m = monitor()
    b = m._CreateTLB(object(), badge(), card(10), True)
    b.lcDynamicTLB._UpdateDynTLB(tskState_=S.eRunning)
    alarm = b._LcTLB__as
    limit = b.lcStaticTLB.xCard._revisedPerLcMonCycleTotalProcTimespanMS
    seen = []
    for interval in (limit + 3, limit + 3, limit + 3, limit + 2):
        assert fakes.UpdateTLBWithInterval(b, interval, False, "report") == "report"
        seen.append((alarm._lsAlarmCounter, alarm._TlbAlarmStatus__d, alarm._isLSAlarmChanged))
    assert seen == [(1, 3, False), (2, 3, False), (3, 3, False), (0, 0, True)]
    # Cease mode, or a terminated task: nothing is counted.
    fakes.UpdateTLBWithInterval(b, limit + 10, True)
    b.lcDynamicTLB._UpdateDynTLB(tskState_=S.eDone)
    fakes.UpdateTLBWithInterval(b, limit + 10)
    assert alarm._lsAlarmCounter == 0 and b._UpdateTLB(False) is None


def test_no_alarm_check_without_a_limit(monitor):
    """A single-cycle task (limit 0 ms) is not checked: no reading is taken, nothing changes."""
    m = monitor()
    b = m._CreateTLB(object(), badge(), card(0), True)
    assert b.lcStaticTLB.xCard._revisedPerLcMonCycleTotalProcTimespanMS == 0
    b.lcDynamicTLB._UpdateDynTLB(tskState_=S.eRunning)
    time.sleep(0.05)
    assert fakes.UpdateTLBWithInterval(b, 1000, False, "r") == "r" and b._UpdateTLB(False, "r") == "r"
    assert (b._LcTLB__as._lsAlarmCounter, b._LcTLB__as._lsAlarmToggleCounter) == (0, 0)
    assert b.stopWatch.StopRelative().totalMS >= 50  # the watch was not read meanwhile


def test_a_real_reading_far_below_the_limit(monitor):
    m = monitor()
    b = m._CreateTLB(object(), badge(), card(10), True)
    b.lcDynamicTLB._UpdateDynTLB(tskState_=S.eRunning)
    assert b._UpdateTLB(False, "r") == "r"
    assert (b._LcTLB__as._lsAlarmCounter, b._LcTLB__as._lsAlarmToggleCounter) == (0, 1)


def test_a_cycle_through_a_block_is_collected(monitor):
    m = monitor()

    class Task:
        pass

    task = Task()
    task.block = m._CreateTLB(task, badge(), card(), True)
    m.blocks.clear()
    ref = weakref.ref(task)
    del task
    gc.collect()
    assert ref() is None


def test_a_cease_part_cleaned_up_by_another_thread_during_a_hop(monitor):
    """A hop waits for the task's mutex while another thread cleans the block up: whichever gets
    the mutex first, the hop ends, the block ends invalid and the task's mutex stays usable."""
    md = duram._Mutex()
    c = cease_block(monitor(csds=True), md=md)
    md.Take()
    hopped = threading.Event()

    def hop():
        c.HopToNextCeaseState()
        hopped.set()

    hopper = threading.Thread(target=hop)
    cleaner = threading.Thread(target=c.CleanUp)
    hopper.start()
    cleaner.start()
    time.sleep(0.05)
    assert not hopped.is_set()  # waits for the mutex
    md.Give()
    hopper.join(30)
    cleaner.join(30)
    assert hopped.is_set() and not c.isValid and c.ceaseState is CS.eNone
    assert md.Take() is True and md.Give() is True


def test_stop_watch_readings_of_a_block():
    """Relative readings span from the previous one (or the start), ending at a given tick."""
    from tarvikrte._rfwpia.fiplud import _StopWatch

    sw = _StopWatch()
    assert sw.StopRelative().totalMS >= 0  # from the start to now
    sw = _StopWatch()
    start = sw.startTimeTicksUS
    assert sw.StopRelative(usTimeTicksStop_=start + 5000).totalMS == pytest.approx(5.0, abs=0.001)
    assert sw.StopRelative(usTimeTicksStop_=start + 7500).totalMS == 2.5
    sw.CleanUp()
    assert sw.StopRelative() is None and sw.startTimeTicksUS is None
