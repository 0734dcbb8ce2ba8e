"""End to end on real threads: the guard thread runs a stand-in of the life-cycle manager's set-up,
which builds the real monitor, task manager, service table and proxy; the proxy makes, starts and
finalises the real framework main task; a task started through the task manager cycles; a
pre-shut-down request walks every task through the gates until the guard ends. Also a main task
that ended before the shut-down (the guard is not held up), a set-up that fails, and a service
defined but never created."""

from fm_helpers import run
from testkit import fault_codes
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as EC


def test_start_and_orderly_shutdown(snippet):
    out = run(snippet, """
    mgr, guard = framework()
    assert guard._isGRunning and booked() is None and mgr.pxy._PxyIsSizerimModeNormal()
    main = mgr.pxy._Sizerim__m
    mr = main._Beprak__mr
    assert type(main) is beprak._Beprak and beprak._Beprak._Beprak__GetSgltn() is main and main.isRunning
    assert isinstance(mr, lanum._Lanum) and mr._fwSID is ID.eLanum and mr._isCustomSetupDone
    assert not mr._isAwaitingCustomSetup and not mr._isCustomSetupFailed and mr._Zizuru__dc is None
    assert FWS._GetFwsInstance(ID.eLanum) is mr and mgr.mon._isCsdsByMR  # the main runnable took it over
    w = Worker()
    t = mgr.tm.GetTask(mgr.tm.CreateTask(rbl_=w))
    assert mgr.tm.StartTask(t.dtaskUID) and w.cycle.wait(WAIT)
    # The guard watches the main task's life sign meanwhile: no alarm while it cycles.
    time.sleep(0.3)
    assert not guard._Konuko__md.isAliveAlarmOn
    assert pre_shutdown(mgr) and mgr.mon._isCsdsEnabled and mgr.mon._isCsdsManagedByMR
    done = threading.Event()
    threading.Thread(target=lambda: (guard._GJoin(), done.set()), daemon=True).start()
    assert done.wait(WAIT), "the guard ends"
    assert guard._Konuko__mst is KS.eDone and mgr.finalized.is_set()
    assert mgr.requests == [SD.eRPreShutdown, SD.eRShutdown]
    assert mgr.mon._isCsdsPreShutdownGateOpened and mgr.mon._isCsdsShutdownGateOpened and not mgr.mon._isCsdsRunning
    assert not main.isRunning and not t.isRunning and guard.isLcStopped and not guard.hasLcAnyFailureState
    """)
    assert fault_codes(out) == []


def test_a_main_task_ended_before_the_shutdown_does_not_hold_the_guard_up(snippet):
    run(snippet, """
    from tarvikrte._rfw.fwssys.fwcore.base.ladin import _Timeout
    mgr, guard = framework()
    main = mgr.pxy._Sizerim__m
    # The main runnable manages the shut-down, but its task ends before it could pass any gate.
    assert main.StopTask() and main.JoinTask(_Timeout.CreateTimeoutMS(30000)) and not main.isRunning
    pre_shutdown(mgr)
    done = threading.Event()
    threading.Thread(target=lambda: (guard._GJoin(), done.set()), daemon=True).start()
    assert done.wait(WAIT), "the guard ends"
    assert guard._Konuko__mst is KS.eDone and mgr.finalized.is_set()
    assert not mgr.mon._isCsdsShutdownGateOpened  # nobody opened it
    """)


def test_a_failed_setup_gives_the_start_semaphore(snippet):
    out = run(snippet, """
    mgr, guard = framework(setup_fails=True)
    guard._Konuko__h.join(WAIT)
    assert guard._Konuko__mst is KS.eFailed and not guard._isGRunning and booked() == EC.FE_LCSF_046
    """)
    assert EC.VUE_00032 in fault_codes(out)


def test_a_defined_service_that_is_never_created_fails_the_setup(snippet):
    out = run(snippet, """
    # The timer manager service: defined, but no creator is registered for it.
    mgr, guard = framework(services=(ID.eLanum, ID.eFwsTmrMgr))
    guard._Konuko__h.join(WAIT)
    assert guard._Konuko__mst is KS.eFailed and booked() == EC.FE_LCSF_012
    assert FWS._GetFwsInstance(ID.eLanum) is None  # the refused main runnable left the table
    """)
    codes = fault_codes(out)
    assert codes[:3] == [EC.VFE_00069, EC.VFE_00069, EC.FE_LCSF_012], codes


def test_the_guard_books_an_ended_main_task_and_drives_the_shutdown(snippet):
    # The main task ends while the framework runs (no shut-down yet): the guard's alive alarm books
    # FE_00376 as a failure of the main task, switches the coordinated shut-down on as its manager
    # and passes the gates itself, then the framework stop is finalised.
    out = run(snippet, """
    from tarvikrte._rfw.fwssys.fwcore.base.ladin import _Timeout
    mgr, guard = framework()
    main = mgr.pxy._Sizerim__m
    assert main.StopTask() and main.JoinTask(_Timeout.CreateTimeoutMS(30000))
    done = threading.Event()
    threading.Thread(target=lambda: (guard._GJoin(), done.set()), daemon=True).start()
    assert done.wait(WAIT), "the guard ends"
    assert guard.isBeprakFailed and guard.hasLcAnyFailureState and not mgr.mon._isCsdsManagedByMR
    assert mgr.requests == [SD.eRShutdown] and mgr.finalized.is_set() and guard._Konuko__mst is KS.eDone
    assert guard.butesav is not None
    print("@@view", guard.butesav, flush=True)
    """)
    assert str(EC.FE_00376.toSInt) in out.split("@@view")[1]
