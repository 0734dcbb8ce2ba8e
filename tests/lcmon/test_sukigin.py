"""The life-cycle monitor: its flag enumeration, the life-sign summary, the deferred clean-up, the
monitor's construction, queries and owner clean-up, the task blocks and cease parts it makes and
finds, the life-sign update with the alive counter, and the control of coordinated shut-down with
its reports to the run state and the phase history."""

import threading

import pytest

from lm_helpers import CS, E, F, M, PASS, S, SD, TT, XS, Task, card, monitor, register, reports  # noqa: F401
from tarvikrte._rfw.fwssys.fwcore.ipc.ipcp import duram
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk import nisipi
from tarvikrte._rfw.fwssys.fwcore.lc import mesovok, zukila
from tarvikrte._rfw.fwssys.fwcore.lc.lcmn import bobnip, sukigin


# ---------------------------------------------------------------------------------------------
# Flags
# ---------------------------------------------------------------------------------------------
@pytest.mark.parametrize("word, idle, byMR, enabled, running, pre, down", [
    (F.ebfIdle, True, False, False, False, False, False),
    (F.ebfCeasingGate, False, False, False, False, False, False),
    (F.ebfCoordSDMode | F.ebfCoordSDRunning, False, False, True, True, False, False),
    (F.ebfCoordSDByMR | F.ebfPreShutdownGate | F.ebfShutdownGate, False, True, False, False, True, True),
])
def test_flag_predicates(word, idle, byMR, enabled, running, pre, down):
    assert [F._IsCsdsIdle(word), F._IsCsdsByMR(word), F._IsCsdsEnabled(word), F._IsCsdsRunning(word),
            F._IsCsdsGatePreShutdown(word), F._IsCsdsGateShutdown(word)] == [idle, byMR, enabled, running, pre, down]


def test_flag_operations_and_names():
    names = ["ebfIdle", "ebfCoordSDByMR", "ebfCoordSDMode", "ebfCoordSDRunning", "ebfCeasingGate",
             "ebfPreShutdownGate", "ebfShutdownGate"]
    assert [int(F[n]) for n in names] == [0, 1, 2, 4, 8, 16, 32]
    assert F.ebfIdle.compactName == "Idle" and F.ebfCoordSDRunning.compactName == "CoordSDRunning"
    w = F.ebfCoordSDMode
    assert F.AddLcMonBitFlag(w, F.ebfCoordSDMode) == w and F.RemoveLcMonBitFlag(w, F.ebfCeasingGate) == w
    both = F.AddLcMonBitFlag(w, F.ebfCoordSDRunning)
    assert w == F.ebfCoordSDMode and F.IsLcMonBitFlagSet(both, F.ebfCoordSDMode | F.ebfCoordSDRunning)
    assert not F.IsLcMonBitFlagSet(w, F.ebfCoordSDMode | F.ebfCoordSDRunning)
    assert F.RemoveLcMonBitFlag(both, F.ebfCoordSDMode) == F.ebfCoordSDRunning
    assert M._ELcMonStateFlag is F and F.__qualname__ == "_LcMonitorImpl._ELcMonStateFlag"


# ---------------------------------------------------------------------------------------------
# Life-sign summary
# ---------------------------------------------------------------------------------------------
def test_summaries_compare_by_their_four_counts():
    a, b = sukigin._TlbSummary(), sukigin._TlbSummary()
    assert a == b and not (a != b)
    b.lifeSignAlarmReport = "late"
    assert a == b
    b.numTasks, b.numXTasks, b.numRunningTasks, b.numRunningXTasks = 5, 2, 4, 1
    assert a != b and (b.numFwTasks, b.numRunningFwTasks) == (3, 3)
    assert a != "no summary" and not (a == 5)


def test_merging_summaries_counts_the_unchanged_updates():
    own, seen = sukigin._TlbSummary(), sukigin._TlbSummary()
    own.lifeSignAlarmReport = "kept"
    seen.numTasks, seen.numRunningTasks = 3, 2
    seen.lifeSignAlarmReport = "not taken"
    own._Update(seen)
    assert (own.numTasks, own.numRunningTasks, own.unchangedCounter) == (3, 2, 0)
    for _ in range(3):
        own._Update(seen)
    assert own.unchangedCounter == 3 and own.lifeSignAlarmReport == "kept"
    seen.numXTasks = 1
    own._Update(seen)
    assert (own.unchangedCounter, own.numXTasks) == (0, 1)


@pytest.mark.parametrize("report", [5, b"late", object()])
def test_a_life_sign_report_is_a_text_or_none(report):
    s = sukigin._TlbSummary()
    s.lifeSignAlarmReport = "late \udcff"  # a lone surrogate comes back as it went in
    assert s.lifeSignAlarmReport == "late \udcff"
    with pytest.raises(TypeError):
        s.lifeSignAlarmReport = report
    assert s.lifeSignAlarmReport == "late \udcff"
    s.lifeSignAlarmReport = None
    assert s.lifeSignAlarmReport is None


# ---------------------------------------------------------------------------------------------
# Deferred clean-up
# ---------------------------------------------------------------------------------------------
class Held:
    order = []

    def __init__(self, name):
        self.name, self.cleaned = name, 0

    def CleanUp(self):
        self.cleaned += 1
        Held.order.append(self.name)


def test_an_object_is_cleaned_up_once_in_the_eleventh_call_after_its_admission():
    gc_, Held.order = sukigin._LcMonGC(), []
    a, b, c, d = Held("a"), Held("b"), Held("c"), Held("d")
    gc_.CleanUpItems([a, b])       # admitted, not aged
    gc_.CleanUpItems([a, c])       # a offered again: neither twice nor younger
    for _ in range(9):
        gc_.CleanUpItems([])
    ages = {i.item.name: i.itemAge for i in gc_._LcMonGC__ai}
    assert ages == {"a": 10, "b": 10, "c": 9} and Held.order == []  # age 10 stays
    gc_.CleanUpItems([d])          # the eleventh call: a and b, in admission order
    assert Held.order == ["a", "b"] and (a.cleaned, b.cleaned, c.cleaned) == (1, 1, 0)
    gc_.CleanUpItems([])
    assert Held.order == ["a", "b", "c"]
    gc_.CleanUp()
    assert gc_._LcMonGC__ai is None
    for _ in range(12):
        gc_.CleanUpItems([d])
    assert d.cleaned == 0  # dropped by the clean-up, never cleaned up by it


def test_an_object_cleaned_up_by_the_deferred_clean_up_is_admitted_again_when_offered():
    gc_, Held.order = sukigin._LcMonGC(), []
    a, b = Held("a"), Held("b")
    gc_.CleanUpItems([a])
    for _ in range(11):
        gc_.CleanUpItems([a, b])   # a held while it ages, released in the last call; b admitted in the first
    assert Held.order == ["a"] and {i.item.name: i.itemAge for i in gc_._LcMonGC__ai} == {"b": 10}
    gc_.CleanUpItems([a])          # a admitted again as a fresh item; b released
    assert Held.order == ["a", "b"] and [(i.item.name, i.itemAge) for i in gc_._LcMonGC__ai] == [("a", 0)]
    gc_.CleanUpItems([a, b])       # a held now: not twice; b admitted again
    assert [(i.item.name, i.itemAge) for i in gc_._LcMonGC__ai] == [("a", 1), ("b", 0)]


def test_an_object_offered_twice_in_one_call_is_held_twice():
    # an offer is checked against what was held before the call, each object of it on its own
    gc_, Held.order = sukigin._LcMonGC(), []
    a = Held("a")
    gc_.CleanUpItems([a, a])
    gc_.CleanUpItems([a])
    assert [(i.item.name, i.itemAge) for i in gc_._LcMonGC__ai] == [("a", 1), ("a", 1)]
    for _ in range(10):
        gc_.CleanUpItems([])
    assert a.cleaned == 2 and gc_._LcMonGC__ai == []
    gc_.CleanUpItems([a])
    assert [(i.item.name, i.itemAge) for i in gc_._LcMonGC__ai] == [("a", 0)]


def test_an_item_is_admitted_unless_its_identity_is_held():
    gc_, x = sukigin._LcMonGC(), Held("x")
    item = gc_._AddItem(x, [])
    assert item.item is x and item.itemID == id(x) and item.itemAge == 0
    assert gc_._AddItem(x, [id(x)]) is None and len(gc_._LcMonGC__ai) == 1
    assert item == sukigin._LcMonGCItem(x) and sukigin._LcMonGC._LcMonGC__MAX_ITEM_AGE == 10


# ---------------------------------------------------------------------------------------------
# The monitor
# ---------------------------------------------------------------------------------------------
def test_a_new_monitor(monitor):
    m = monitor()
    assert m.isValid and not m._isDummyMonitor and m._isCsdsIdle
    assert not any([m._isCsdsByMR, m._isCsdsEnabled, m._isCsdsRunning, m._isCsdsPreShutdownGateOpened,
                    m._isCsdsShutdownGateOpened, m._isCsdsManagedByMR])
    assert m._hpDivAC is None and m._lcMonRunPhaseFreqMS is None and m._mainTLB is None and m.ToString() == ""
    assert M._LcMonitorImpl__theLcMon is m and bobnip._LcDynamicTLB._LcDynamicTLB__sgltn is m
    assert bobnip._LcDynamicTLB._dtlb is not None
    assert [M._GetPerSingleStepWaitTimespanMS(), M._GetPerOpenGateWaitTimespanMS(),
            M._GetPerShutdownRequestWaitTimespanMS(), M._GetPerShutdownPhaseWaitTimespanMS(),
            M._GetPerShutdownPhaseFwcWaitTimespanMS(), M._GetPerShutdownPhaseTotalWaitTimespanMS()] == [
        20, 200, 1000, 10000, 1000, 11000]
    m.CleanUp()  # banned: only the owner releases it
    assert m.isValid


def test_the_owner_clean_up(monitor):
    m = monitor()
    t, block = register(m, 1101)
    m.CleanUpByOwnerRequest(PASS + 1)  # another token: nothing
    assert m.isValid
    m.CleanUpByOwnerRequest(PASS)
    assert not m.isValid and m._LcMonitorImpl__isInvalid and not block.isValid
    assert not any([m._isCsdsIdle, m._isCsdsEnabled, m._isCsdsRunning, m._isCsdsManagedByMR])
    assert m._hpDivAC is None and m._mainTLB is None and m._LcMonitorImpl__tt is None and m.ToString() == ""
    assert M._LcMonitorImpl__theLcMon is None and bobnip._LcDynamicTLB._LcDynamicTLB__sgltn is None
    assert bobnip._LcDynamicTLB._dtlb is None and bobnip._LcCeaseTLB._LcCeaseTLB__sgltn is None
    assert m._GetAliveCounter() == (None, None, None) and m._GetCurrentTLB() is None
    assert m._CreateTLB(t, t.nisipi, card(), False) is None and not m._isCurThreadAttachedToFW
    m.CleanUpByOwnerRequest(PASS)  # a second request: nothing


def test_only_the_current_monitor_unlinks_the_block_classes(monitor):
    first, second = monitor(), monitor()
    assert M._LcMonitorImpl__theLcMon is second
    first.CleanUpByOwnerRequest(PASS)
    assert M._LcMonitorImpl__theLcMon is second and bobnip._LcDynamicTLB._LcDynamicTLB__sgltn is second
    assert bobnip._LcDynamicTLB._dtlb is not None and second.isValid
    second.CleanUpByOwnerRequest(PASS)
    assert bobnip._LcDynamicTLB._LcDynamicTLB__sgltn is None and bobnip._LcDynamicTLB._dtlb is None


# ---------------------------------------------------------------------------------------------
# Task blocks
# ---------------------------------------------------------------------------------------------
def test_blocks_are_made_once_per_task_and_the_main_block_is_remembered(monitor, reports):
    m = monitor()
    t, block = register(m, 1101)
    other = Task(1101, ttype=TT.eXTaskTask)
    assert m._CreateTLB(other, other.nisipi, card(), True) is block and len(m._LcMonitorImpl__tt) == 1
    main, mblock = register(m, 1102, ttype=TT.eBeprakTask)
    assert m._mainTLB is mblock and m._LcMonitorImpl__mt is mblock
    register(m, 1103)
    assert m._mainTLB is mblock and list(m._LcMonitorImpl__tt) == [1101, 1102, 1103]
    # Refused without looking further: no task identifier, an invalid card, no task.
    assert reports() == []
    nobadge = nisipi._Nisipi(taskName_="N", taskID_=None, threadUID_=1, taskType_=TT.eKozofu)
    reports()  # the badge itself reports that it has no identifier
    dead = card()
    dead.CleanUp()
    assert m._CreateTLB(t, nobadge, card(), False) is None and m._CreateTLB(t, t.nisipi, dead, False) is None
    assert m._CreateTLB("no task", t.nisipi, card(), False) is None and len(m._LcMonitorImpl__tt) == 3
    assert reports() == []


def test_cease_parts(monitor):
    m = monitor()
    t, block = register(m, 1101)
    md = duram._Mutex()
    assert m._CreateCeaseTLB(9999, md, False) is None
    assert m._CreateCeaseTLB("1101", md, False) is None and m._CreateCeaseTLB(1101, threading.RLock(), False) is None
    first = m._CreateCeaseTLB(1101, md, False)
    second = m._CreateCeaseTLB(1101, md, True)
    assert first is not second and block.lcCeaseTLB is second
    assert first.ceaseState is CS.eRFTPrepareCeasing and second.ceaseState is CS.eEndingCease


def test_the_block_of_the_calling_thread(monitor):
    m = monitor()
    t1, b1 = register(m, 1101)
    t2, b2 = register(m, 1102)  # the same host thread: the first registered answers
    assert m._GetCurrentTLB() is b1
    got = []
    th = threading.Thread(target=lambda: got.append((m._GetCurrentTLB(), m._isCurThreadAttachedToFW)))
    th.start()
    th.join(30)
    assert got == [(None, False)]


@pytest.mark.parametrize("first", [S.eDone, S.eFailed, S.eCanceled])
def test_a_thread_on_the_address_of_an_ended_task_is_the_new_task(monitor, first):
    # A thread's identifier is its host object's address: a thread made after a task's thread
    # ended may get it again while the ended task's block is still in the table. The block of the
    # task at work there is the calling thread's, and that thread is attached to the framework
    # (so a join of the framework from it is refused, instead of waiting for its own task).
    m = monitor()
    _, b1 = register(m, 1101, state=first)
    _, b2 = register(m, 1102)
    assert m._GetCurrentTLB() is b2 and m._isCurThreadAttachedToFW
    b2.lcDynamicTLB._UpdateDynTLB(tskState_=S.eDone, euRNumber_=1)  # both ended: the first registered
    assert m._GetCurrentTLB() is b1 and not m._isCurThreadAttachedToFW


@pytest.mark.parametrize("state, cease, attached", [
    (S.eRunning, None, True),
    (S.eDone, None, False),
    (S.eFailed, None, False),
    (S.eRunning, CS.eDeceased, False),
    (S.eDone, CS.eRFTPrepareCeasing, True),
    (S.eDone, CS.eEndingCease, True),
])
def test_attachment_to_the_framework(monitor, state, cease, attached):
    m = monitor()
    t, block = register(m, 1101, state=state)
    if cease is not None:
        c = m._CreateCeaseTLB(1101, t.md, cease is CS.eEndingCease)
        while c.ceaseState is not cease:
            c.HopToNextCeaseState()
    assert m._isCurThreadAttachedToFW is attached


# ---------------------------------------------------------------------------------------------
# Life-sign update and alive counter
# ---------------------------------------------------------------------------------------------
def test_the_life_sign_update_counts_the_tasks(monitor):
    m = monitor()
    register(m, 1100, ttype=TT.eBeprakTask)  # never counted
    register(m, 1101)
    register(m, 1102, state=S.eInitialized)
    register(m, 1103, xtask=True)
    register(m, 1104, xtask=True, state=S.eDone)  # terminated: neither counted nor updated
    s = sukigin._TlbSummary()
    m._Update(s)
    assert (s.numTasks, s.numXTasks, s.numRunningTasks, s.numRunningXTasks, s.unchangedCounter) == (3, 1, 2, 1, 0)
    assert s.lifeSignAlarmReport is None
    m._Update(s)
    m._Update()
    assert s.unchangedCounter == 1
    # While coordinated shut-down is enabled nothing changes.
    m._EnableCoordinatedShutdown()
    register(m, 1105)
    m._Update(s)
    assert s.unchangedCounter == 1 and s.numTasks == 3
    with pytest.raises(TypeError):
        m._Update("no summary")


def test_ended_executable_tasks_are_cleaned_up_in_the_eleventh_update(monitor):
    m = monitor()
    fw, fwblock = register(m, 1101, state=S.eDone)
    xt, xtblock = register(m, 1102, xtask=True, state=S.eDone)
    gone, goneblock = register(m, 1103)
    goneblock.lcDynamicTLB._UpdateDynTLB(bCleanedUp_=True)
    m._Update()  # a cleaned-up block leaves the table at once, also the main task's
    assert 1103 not in m._LcMonitorImpl__tt and not goneblock.isValid
    for _ in range(10):
        m._Update()
    assert xt.cleanups == 0 and 1102 in m._LcMonitorImpl__tt
    m._Update()
    assert xt.cleanups == 1 and fw.cleanups == 0  # a framework task is never deferred
    # The task's clean-up marked its block cleaned up: the next update takes it out.
    m._Update()
    assert 1102 not in m._LcMonitorImpl__tt and list(m._LcMonitorImpl__tt) == [1101]
    for _ in range(12):
        m._Update()
    assert xt.cleanups == 1


def test_the_alive_counter(monitor):
    m = monitor()
    assert m._GetAliveCounter() == (None, None, None)
    main, block = register(m, 1100, ttype=TT.eBeprakTask, run=7)
    assert m._GetAliveCounter() == (False, None, 7)
    cease = m._CreateCeaseTLB(1100, main.md, False)
    cease.IncrementCeaseAliveCounter()
    assert m._GetAliveCounter() == (False, None, 7)  # a cease part alone does not count
    m._EnableCoordinatedShutdown()
    assert m._GetAliveCounter() == (True, SD.eRPreShutdown, 1)
    block.CleanUp()
    assert m._GetAliveCounter() == (True, SD.eRPreShutdown, None)


# ---------------------------------------------------------------------------------------------
# Coordinated shut-down control
# ---------------------------------------------------------------------------------------------
@pytest.mark.parametrize("asked, activated, managed, flag_after", [
    (None, True, True, True),
    (None, False, False, False),
    (True, True, True, True),
    (True, False, False, False),
    (False, True, False, False),
    (False, False, False, False),
])
def test_enabling_decides_who_manages_the_shut_down(monitor, asked, activated, managed, flag_after):
    rs, xh = zukila._HCLZ(), mesovok._MesovokHistory(PASS)
    m = monitor(rs, xh)
    if activated:
        m._ActivateCsdsByMR(50)
    m._EnableCoordinatedShutdown(asked)
    assert m._isCsdsManagedByMR is managed and m._isCsdsByMR is flag_after
    assert m._isCsdsEnabled and m._isCsdsRunning and m._hpDivAC is SD.eRPreShutdown
    assert rs._HMLZAH() and rs._HMLZAK() is SD.eRPreShutdown and rs._HCLZ__bMR is managed
    assert xh.IsLcExecutionStateSet(XS.eShutdownPhase)
    # Enabled once: a second enabling changes nothing, and the flag mutex is free afterwards.
    m._EnableCoordinatedShutdown(not managed)
    assert m._isCsdsManagedByMR is managed
    got = []
    th = threading.Thread(target=lambda: got.append(m._isCsdsEnabled))
    th.start()
    th.join(30)
    assert got == [True]


def test_enabling_keeps_a_phase_set_before(monitor):
    rs = zukila._HCLZ()
    m = monitor(rs)
    m._HMDivCD(SD.eRShutdown)
    assert m._hpDivAC is SD.eRShutdown and rs._HMLZAK() is SD.eRShutdown
    m._EnableCoordinatedShutdown()
    assert m._hpDivAC is SD.eRShutdown


def test_gates_and_the_stop(monitor):
    rs, xh = zukila._HCLZ(), mesovok._MesovokHistory(PASS)
    m = monitor(rs, xh)
    m._StopCoordinatedShutdown()  # never enabled: nothing
    assert not xh.IsLcExecutionStateSet(XS.eShutdownPassed) and not rs._HMLZAJ()
    m._EnableCoordinatedShutdown()
    m._OpenCoordinatedGate(F.ebfPreShutdownGate)
    word = m._LcMonitorImpl__m
    m._OpenCoordinatedGate(F.ebfPreShutdownGate)
    assert m._LcMonitorImpl__m == word and m._isCsdsPreShutdownGateOpened and not m._isCsdsShutdownGateOpened
    m._StopCoordinatedShutdown()
    assert not m._isCsdsRunning and m._isCsdsEnabled and m._isCsdsPreShutdownGateOpened
    assert xh.IsLcExecutionStateSet(XS.eShutdownPassed) and rs._HMLZAJ() and not rs._HMLZAH()
    m._StopCoordinatedShutdown()
    assert m._isCsdsEnabled


def test_a_stop_due_to_an_unexpected_error_books_no_passed_shut_down(monitor):
    rs, xh = zukila._HCLZ(), mesovok._MesovokHistory(PASS)
    m = monitor(rs, xh)
    m._EnableCoordinatedShutdown()
    m._StopCoordinatedShutdown(True)
    assert not m._isCsdsRunning and rs._HMLZAJ() and not xh.IsLcExecutionStateSet(XS.eShutdownPassed)


def test_activation_by_the_main_runnable(monitor):
    m = monitor()
    m._ActivateCsdsByMR(50)
    assert m._isCsdsByMR and m._lcMonRunPhaseFreqMS == 50
    m._ActivateCsdsByMR(None)
    assert not m._isCsdsByMR and m._lcMonRunPhaseFreqMS == 50
    m._ActivateCsdsByMR(20)
    m._LcMonitorImpl__DeactivateCsdsByMR()
    assert not m._isCsdsByMR and m._lcMonRunPhaseFreqMS == 20


# A truth value is an integer to the host: it activates and is kept as given. What is no integer,
# or an integer beyond 64 bits, withdraws the activation and leaves the period.
@pytest.mark.parametrize("period, byMR, kept", [
    (True, True, True), (False, True, False), (0, True, 0), (-(2 ** 63), True, -(2 ** 63)),
    (2 ** 63, False, 50), (-(2 ** 70), False, 50), (20.0, False, 50), ("20", False, 50), (None, False, 50),
])
def test_what_activates_the_main_runnable(monitor, period, byMR, kept):
    m = monitor()
    m._ActivateCsdsByMR(50)
    m._ActivateCsdsByMR(period)
    assert m._isCsdsByMR is byMR and m._lcMonRunPhaseFreqMS == kept
    assert type(m._lcMonRunPhaseFreqMS) is type(kept) and m._LcMonitorImpl__ts == kept
