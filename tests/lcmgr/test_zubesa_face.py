"""The life-cycle manager's Python face beyond its operations: it is a manager interface for Python
callers too, its lock fields are the locks it works with (and none once it let go of them), its
life-cycle state forwarder takes the optional task, its set-up sequence is reachable, and the set-up
runner takes no main task by default. Each case runs a real start in a fresh interpreter."""

from zb_helpers import codes, parts, run
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as EC


def test_the_manager_is_a_manager_interface_for_python_callers(snippet):
    run(snippet, """
    from tarvikrte._rfwpia import lifmez
    assert issubclass(M, lifmez._TILcManager) and M.__mro__[1].__name__ == "_FwApiConnector"
    class Mine(M):
        pass
    assert issubclass(Mine, lifmez._TILcManager)
    configure()
    rec, mgr = start()
    assert rec is not None and isinstance(mgr, lifmez._TILcManager)
    assert mgr._JoinFW()
    # a cleaned-up manager is still one
    assert isinstance(mgr, lifmez._TILcManager)
    """)


def test_the_lock_fields_are_the_managers_locks_while_it_runs_and_none_after(snippet):
    run(snippet, """
    configure()
    rec, mgr = start()
    la, ld = mgr._LcManager__la, mgr._LcManager__ld
    assert la is not None and ld is not None
    with la:
        with la:  # re-entrant
            assert mgr._LcManager__la._isHeldByThisThread and not ld._isHeldByThisThread
        # the API lock is the one the manager's API operations take: another thread waits for it
        t, res, done = in_thread(mgr._IsLcErrorFree)
        assert not done.wait(0.3)
    assert done.wait(WAIT) and res == [True]
    assert ld.acquire() and mgr._LcManager__ld._isHeldByThisThread
    ld.release()
    assert mgr._JoinFW()
    assert mgr._LcManager__la is None and mgr._LcManager__ld is None
    # a face taken while the manager ran keeps its lock usable
    with la:
        pass
    """)


def test_the_operational_state_forwarder_takes_the_optional_task(snippet):
    out = run(snippet, """
    configure()
    rec, mgr = start()
    # the guard answers: an accepted transition (the task manager, already started, again)
    assert mgr._LcManager__SetLcOpState(C.eTMgr, True, atask_=None) is True; mark("KEYWORD")
    assert mgr._LcManager__SetLcOpState(C.eTMgr, True, None) is True; mark("POSITIONAL")
    # and the guard checks the arguments: anything but a framework task, a non-member, a non-bool
    assert mgr._LcManager__SetLcOpState(C.eZubesa, True, atask_=object()) is False; mark("NO-TASK")
    assert mgr._LcManager__SetLcOpState("eZubesa", True) is False; mark("NO-MEMBER")
    assert mgr._LcManager__SetLcOpState(C.eZubesa, 1) is False; mark("NO-BOOL")
    assert mgr._IsLcErrorFree()
    assert mgr._JoinFW()
    # without a guard: false, nothing reported
    assert mgr._LcManager__SetLcOpState(C.eZubesa, False, atask_=None) is False; mark("NO-GUARD")
    """)
    p = parts(out)
    assert codes(p["KEYWORD"]) == [] and codes(p["POSITIONAL"]) == [], out
    assert codes(p["NO-TASK"]) == [EC.VFE_00350] and codes(p["NO-MEMBER"]) == [EC.VFE_00348], out
    assert codes(p["NO-BOOL"]) == [EC.VFE_00349] and codes(p["NO-GUARD"]) == [], out


def test_the_set_up_sequence_is_reachable_and_the_runner_takes_no_main_task_by_default(snippet):
    run(snippet, """
    configure()
    runner = M._ZubesaSetupRunner(PASS, ["--fw-log-level", "kpi"])
    assert runner._p == PASS and runner._a == ["--fw-log-level", "kpi"] and runner._m is None
    assert runner._bS is False and not runner.isZubesaSetupRunnerSucceeded
    runner.CleanUp()
    assert runner._m is None and runner._bS is None
    assert callable(M._LcManager__SetUp)
    rec, mgr = start()
    assert rec is not None and mgr._JoinFW()
    # a released manager's set-up refuses to run: its history is gone, so the sequence stops at its
    # first checks and answers false
    assert mgr._LcManager__SetUp(PASS, None) is False
    """)


def test_exit_with_a_daemon_thread_waiting_for_the_api_lock_face(snippet):
    # The main thread holds the manager's API lock through its face and ends without a join: the
    # exit stops and joins the framework on the main thread (which holds the lock) while a daemon
    # thread still waits for it.
    out = run(snippet, """
    configure()
    rec, mgr = start()
    la = mgr._LcManager__la
    assert la.acquire()
    waiting = threading.Event()
    def body():
        waiting.set()
        with la:
            print("TAKEN", flush=True)
    threading.Thread(target=body, daemon=True).start()
    assert waiting.wait(WAIT)
    time.sleep(0.2)
    """, timeout=90, exit_output=True)
    assert "Fatal Python error" not in out and "TAKEN" not in out.split("@@done@@")[0], out
