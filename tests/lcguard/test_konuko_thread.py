"""The guard thread: the start checks with their codes, the set-up step (on the guard thread, the
start semaphore given once in every outcome), the loop with its stop, the alive watch against the
real monitor with a framework main task's block, the shut-down driving (by the guard through a
coordinator, or awaited while the main runnable drives), and the gate wait that an ended main task
no longer holds up."""

from textwrap import dedent

import pytest

from kg_helpers import run
from testkit import fault_codes
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as EC


@pytest.mark.parametrize("case, booked_code, line", [
    ("second", "FE_LCSF_042", "VFE_00354"),
    ("lock", "FE_LCSF_043", "VFE_00355"),
    ("native semaphore", "FE_LCSF_043", "VFE_00355"),
    ("no runner", "FE_LCSF_044", "VFE_00356"),
    ("runner of another kind", "FE_LCSF_044", "VFE_00356"),
])
def test_start_refusals(snippet, case, booked_code, line):
    out = run(snippet, f"""
    from tarvikrte._rfw.fwssys.fwcore.ipc.ipcp import duram
    reset()
    g, mgr = new_guard()
    case = {case!r}
    sem = threading.Semaphore(1)
    runner = lifmez._ZubesaSetupRunner(PASS, None, None)
    if case == "second":
        assert start(g)[0] and g._isGRunning
        thread = g._Konuko__h
        LF._ClearInstance()
    else:
        sem, runner = {{"lock": (threading.Lock(), runner), "native semaphore": (duram._BinarySemaphore(), runner),
                       "no runner": (sem, None), "runner of another kind": (sem, object())}}[case]
        thread = None
    print("@@start", flush=True)
    assert g._GStart(sem, runner) is False
    print("@@end", flush=True)
    assert booked() == EC.{booked_code}, booked()
    assert g._Konuko__h is thread and (case == "second" or g._Konuko__msr is None)
    if case == "second":
        assert g._isGRunning and thread.is_alive()
        g._GStop(None)
        g._GJoin()
    else:
        assert g._Konuko__mst is KS.eInitialized and g._Konuko__s is None
    """)
    start_part = out.split("@@start")[1].split("@@end")[0]
    assert fault_codes(start_part) == [getattr(EC, line)]


def test_setup_on_the_guard_thread_then_the_loop_until_stopped(snippet):
    run(snippet, """
    reset()
    g, mgr = new_guard(cycle=5)
    main_marker = object()
    # Started from a daemon thread: the guard thread inherits the flag.
    got = []
    starter = threading.Thread(target=lambda: got.append(start(g, opts="o", main=main_marker)), daemon=True)
    starter.start(); starter.join(WAIT)
    ok, runner = got[0]
    assert ok and runner._bS is True and runner.isZubesaSetupRunnerSucceeded
    h = g._Konuko__h
    assert h.name == "FwLcGuard" and h.daemon is True
    assert mgr.calls[0] == ("setup", "FwLcGuard", PASS, "o", main_marker)
    assert g._Konuko__f == 5 and g._Konuko__s is None
    wait_for(lambda: g._Konuko__mst is KS.eRunning, "running")
    assert g._isGRunning and g._Konuko__isGStarted and not g._Konuko__isGStopped
    # A stop with a semaphore: released once when the thread has ended; a second stop changes nothing.
    stop = threading.Semaphore(1)
    stop.acquire()
    g._GStop(stop)
    assert g._Konuko__mst is KS.ePendingStop and g._Konuko__s is stop
    other = threading.Semaphore(0)
    g._GStop(other)
    assert g._Konuko__s is stop
    assert stop.acquire(timeout=WAIT)
    g._GJoin()
    assert not h.is_alive() and g._Konuko__mst is KS.eDone and g._Konuko__isGStopped and g._Konuko__s is None
    assert not stop.acquire(timeout=0.05) and not other.acquire(timeout=0.05)
    g._GJoin()  # ended: returns at once
    assert g._ToString() == "LcGuard(state=Done)"
    """)


@pytest.mark.parametrize("how", ["false", "raises", "record not error-free", "booked before"])
def test_a_failed_setup_gives_the_start_semaphore_and_ends(snippet, how):
    out = run(snippet, f"""
    reset()
    how = {how!r}
    def setup():
        if how == "raises":
            raise RuntimeError("set-up broke")
        if how in ("record not error-free", "booked before"):
            LF.CheckSetLcSetupFailure(EC.FE_LCSF_001)
            return how == "record not error-free"
        return False
    g, mgr = new_guard(setup=setup)
    print("@@start", flush=True)
    ok, runner = start(g)
    g._Konuko__h.join(WAIT)
    print("@@end", flush=True)
    assert not g._Konuko__h.is_alive()
    assert g._Konuko__mst is KS.eFailed and not g._isGRunning and g._Konuko__isGFailed and runner._bS is (how == "record not error-free")
    want = EC.FE_LCSF_046 if how in ("false", "raises") else EC.FE_LCSF_001
    assert booked() == want, booked()
    assert g._Konuko__s is None
    g._GStop(None); g._GJoin()  # nothing to stop or to wait for
    assert g._Konuko__mst is KS.eFailed
    """)
    part = out.split("@@start")[1].split("@@end")[0]
    assert EC.VUE_00032 in fault_codes(part)


def test_a_stop_during_the_setup_has_no_effect(snippet):
    run(snippet, """
    reset()
    entered, go = threading.Event(), threading.Event()
    def setup():
        entered.set()
        assert go.wait(WAIT)
        return True
    g, mgr = new_guard(setup=setup)
    sem = threading.Semaphore(1); sem.acquire()
    assert g._GStart(sem, lifmez._ZubesaSetupRunner(PASS, None, None))
    assert entered.wait(WAIT)
    g._GStop(None)  # the start semaphore is still held in __s: refused
    assert g._Konuko__mst is KS.eRunning and g._Konuko__s is sem
    go.set()
    assert sem.acquire(timeout=WAIT)
    time.sleep(0.1)
    assert g._isGRunning and g._Konuko__h.is_alive()
    g._GStop(None); g._GJoin()
    assert g._Konuko__mst is KS.eDone
    """)


SHUTDOWN_WORLD = """
reset()
mon = monitor()
main, block = register(mon, 1102, ttype=TT.eBeprakTask)
mon._ActivateCsdsByMR(20)  # the main runnable manages the coordinated shut-down
g, mgr = new_guard(mon=mon)
assert start(g)[0] and g._Konuko__m is mon
md = g._Konuko__md
def alarm_on():
    return md.isAliveAlarmOn
"""


def test_alarm_while_the_main_task_runs_books_nothing_and_the_guard_awaits_the_gates(snippet):
    out = run(snippet, SHUTDOWN_WORLD + dedent("""
    # The main task's counter does not grow, yet the task runs: the alarm is on, nothing is booked.
    wait_for(alarm_on, "alive alarm")
    assert K._Konuko__MinOffset() == 1 and not g.hasLcAnyFailureState and not mon._isCsdsEnabled
    # The counter grows again: the alarm goes off.
    for run_no in range(2, 200):
        block.lcDynamicTLB._UpdateDynTLB(tskState_=S.eRunning, euRNumber_=run_no)
        time.sleep(0.01)
        if not md.isAliveAlarmOn:
            break
    assert not md.isAliveAlarmOn
    # The main runnable switches the shut-down on and drives it; the guard waits for each gate.
    mon._EnableCoordinatedShutdown(True)
    wait_for(lambda: md.aliveCounter == 0 or md.aliveAlarmCounter, "gate wait")
    time.sleep(0.3)
    assert g._isGRunning and mgr.names()[1:] == []  # no pre-shut-down request: the phase is set
    mon._OpenCoordinatedGate(MF.ebfPreShutdownGate)
    wait_for(lambda: ("request", SD.eRShutdown) in mgr.calls, "shut-down request")
    time.sleep(0.3)
    assert g._isGRunning and "finalize" not in mgr.names()
    mon._OpenCoordinatedGate(MF.ebfShutdownGate)
    g._GJoin()
    assert mgr.names()[1:] == ["request", "finalize"] and mgr.calls[-1][2] == "FwLcGuard"
    assert g._Konuko__mst is KS.eDone and not mon._isCsdsRunning and g.isLcStopped
    """))
    assert EC.FE_00376 not in fault_codes(out)


def test_a_main_task_that_ended_does_not_hold_the_gate_wait_up(snippet):
    # The main runnable took the shut-down over and its task then ended without opening the gates:
    # the guard goes on once the alarm is on, and the framework stop is finalised.
    run(snippet, """
    reset()
    mon = monitor()
    end = threading.Event()
    host = threading.Thread(target=end.wait, args=(WAIT,), daemon=True)
    host.start()
    main, block = register(mon, 1102, ttype=TT.eBeprakTask, host=host)
    mon._ActivateCsdsByMR(20)
    g, mgr = new_guard(mon=mon)
    assert start(g)[0]
    md = g._Konuko__md
    mon._EnableCoordinatedShutdown(True)
    wait_for(lambda: md.aliveCounter == 0 or md.isShutdownEnabled, "gate wait")
    wait_for(lambda: md.isAliveAlarmOn, "alarm while the main task still runs")
    time.sleep(0.2)
    assert g._Konuko__h.is_alive() and mgr.names() == ["setup"]
    end.set()
    host.join(WAIT)
    wait_for(lambda: not g._Konuko__h.is_alive(), "the guard thread ends")
    assert mgr.names()[1:] == ["request", "finalize"] and g._Konuko__mst is KS.eDone
    assert not mon._isCsdsPreShutdownGateOpened and not mon._isCsdsRunning
    """)


def test_a_main_task_past_the_step_that_opens_the_gates_does_not_hold_the_gate_wait_up(snippet):
    # The main runnable took the shut-down over, then its task aborted: its cease walk starts at its
    # end, where the main task never opens a gate, and still counts its life signs, so the alarm
    # stays off. The guard goes on all the same and the framework stop is finalised.
    run(snippet, """
    from tarvikrte._rfw.fwssys.fwcore.ipc.ipcp import duram
    reset()
    mon = monitor()
    main, block = register(mon, 1102, ttype=TT.eBeprakTask)
    mon._ActivateCsdsByMR(20)
    g, mgr = new_guard(mon=mon)
    assert start(g)[0]
    md = g._Konuko__md
    mon._EnableCoordinatedShutdown(True)
    # The guard's reset of the counter lasts until its first gate poll reads the main task's counter
    # again; the switch it recorded as on stays for the whole shut-down.
    wait_for(lambda: md.aliveCounter == 0 or md.isShutdownEnabled, "gate wait")
    cease = mon._CreateCeaseTLB(1102, duram._Mutex(), True)
    assert cease is not None and cease._isEndingCease and block.lcCeaseTLB is cease
    beat = threading.Event()
    def ending_walk():
        while not beat.is_set():
            cease.IncrementCeaseAliveCounter()
            time.sleep(0.01)
    threading.Thread(target=ending_walk, daemon=True).start()
    try:
        wait_for(lambda: not g._Konuko__h.is_alive(), "the guard thread ends")
    finally:
        beat.set()
    assert not md.isAliveAlarmOn and mgr.names()[1:] == ["request", "finalize"] and g._Konuko__mst is KS.eDone
    assert not mon._isCsdsPreShutdownGateOpened and not mon._isCsdsRunning
    """)


def test_a_main_task_cycling_slower_than_the_guard_raises_no_alarm(snippet):
    # The framework main task's run-phase period (50 ms) spans more than one guard cycle (20 ms):
    # while it cycles, the alive alarm stays off, so a reading of its block as not running (here
    # for a few guard cycles) fails nothing.
    out = run(snippet, """
    reset()
    mon = monitor()
    main, block = register(mon, 1102, ttype=TT.eBeprakTask)
    mon._ActivateCsdsByMR(50)
    g, mgr = new_guard(mon=mon)
    assert start(g)[0]
    md, dyn = g._Konuko__md, block.lcDynamicTLB
    # The cycling thread itself records its next `notRunning[0]` cycles as not running, so the
    # reading lasts those cycles however late the test's own thread gets to run on a loaded machine.
    notRunning, quit = [0], threading.Event()
    def cycle():
        run_no = 1
        while not quit.is_set():
            run_no += 1
            state = S.eDone if notRunning[0] > 0 else S.eRunning
            dyn._UpdateDynTLB(tskState_=state, euRNumber_=run_no)
            notRunning[0] = max(0, notRunning[0] - 1)
            time.sleep(0.05)
    threading.Thread(target=cycle, daemon=True).start()
    try:
        wait_for(lambda: (md.aliveCounter or 0) > 20, "a second of cycles")
        assert K._Konuko__MinOffset() == 2 and not md.isAliveAlarmOn
        seen = md.aliveCounter
        notRunning[0] = 3
        wait_for(lambda: md.aliveCounter >= seen + 6 or not g._isGRunning, "cycles recorded as not running, then running")
    finally:
        quit.set()
    assert g._isGRunning and mgr.names() == ["setup"] and not mon._isCsdsEnabled and not g.hasLcAnyFailureState
    g._GStop(None); g._GJoin()
    """)
    assert EC.FE_00376 not in fault_codes(out)


def test_an_alarm_with_the_main_task_ended_switches_the_shutdown_on_and_the_guard_drives(snippet):
    out = run(snippet, SHUTDOWN_WORLD + dedent("""
    block.lcDynamicTLB._UpdateDynTLB(tskState_=S.eDone, euRNumber_=1)
    print("@@alarm", flush=True)
    wait_for(lambda: not g._Konuko__h.is_alive(), "the guard thread ends")
    print("@@end", flush=True)
    # No log manager here: the error log cannot be made, so nothing is booked (VFE_00358), but the
    # guard switched the shut-down on as its manager and passed the three gates itself.
    assert not mon._isCsdsManagedByMR and not g.isBeprakFailed
    assert mon._isCsdsPreShutdownGateOpened and mon._isCsdsShutdownGateOpened
    assert mgr.names()[1:] == ["request", "finalize"] and mgr.calls[1] == ("request", SD.eRShutdown)
    assert g._Konuko__mst is KS.eDone and g.isLcStopped
    """))
    part = out.split("@@alarm")[1].split("@@end")[0]
    assert fault_codes(part) == [EC.FE_00376, EC.VFE_00358]


def test_a_loop_without_a_monitor_only_sleeps(snippet):
    run(snippet, """
    reset()
    mon = monitor()
    g, mgr = new_guard()
    assert start(g)[0]
    for bad in ("monitor", None, sukigin._LcMonitorImpl(PASS, zukila_hclz(), mesovok._MesovokHistory(PASS))):
        if not isinstance(bad, str) and bad is not None:
            bad.CleanUpByOwnerRequest(PASS)
        g._GSetLcMonitorImpl(bad)
        assert g._Konuko__m is None
    time.sleep(0.2)
    assert g._isGRunning and mgr.names() == ["setup"] and g._Konuko__md.isShutdownEnabled is None
    g._GSetLcMonitorImpl(mon)
    assert g._Konuko__m is mon
    g._GStop(None); g._GJoin()
    """)
