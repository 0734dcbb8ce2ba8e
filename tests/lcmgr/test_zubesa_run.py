"""Real starts and joins through the life-cycle manager, each in a fresh interpreter: the start-up
policy and the start entry walk idle to full IPC in the guard thread, start the framework main
task and its services, publish the manager; a join waits as the runtime policy says, passes the
gates and prints the result. Also a stop from another thread ending a join's wait, a hung task
(bounded by the stop finalisation's budget), and two runs in one process."""

import pytest

from zb_helpers import codes, parts, run
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as EC


def test_start_and_join_in_auto_stop(snippet):
    out = run(snippet, """
    configure()
    rec, mgr = start()
    assert type(rec) is M._FwApiReturnRecord and rec.mainXTask is None and rec.syncSem is None
    assert mgr is not None and mgr._FwCNIsFwApiAvailable() and booked() is None
    xh = mgr._LcManager__xh
    assert xh.hasPassedSetupPhase and xh.hasReachedRuntimePhase and not xh.hasPassedMxtStartPhase
    assert mgr._LcManager__curLcScope is SCOPE.eFullIPC and mgr._LcManager__ts is SCOPE.eFullIPC
    assert mgr._ToString() == "LcManager(targetScope=FullIPC, currentScope=FullIPC, " \\
        "state=LcState: LcStarted, TMgrStarted, FwMainStarted)", mgr._ToString()
    rs = mgr._LcManager__rs
    assert zukila._HCLZ._HMLZBA() is rs and rs._HMLZAA() and not rs._HMLZAC()
    assert mgr._IsLcErrorFree() and mgr._GetLcFailure() is None
    # the starter's semaphore: given back once by the guard thread, taken twice
    assert type(mgr._LcManager__s) is threading.Semaphore and not mgr._LcManager__s.acquire(blocking=False)
    guard = mgr._LcManager__gi
    assert guard._isGRunning and guard._Konuko__f == 20
    mark("started")
    assert mgr._JoinFW() is True
    mark("joined")
    assert M._LcManager__sgltn is None and mgr._LcManager__gi is None and mgr._LcManager__rs is rs
    assert xh.IsLcExecutionStateSet(PH.eJoinPhase) and xh.IsLcExecutionStateSet(PH.eJoinPassed)
    assert xh.IsLcExecutionStateSet(PH.eStopPassed) and not guard._isGRunning
    assert not mgr._FwCNIsFwApiAvailable() and booked() is None
    # A second join: the manager is released, it answers the failure record.
    assert mgr._LcManager__JoinFW() is True
    """)
    p = parts(out)
    assert "Framework set-up completed after" in p["started"] and "Text database created after" in p["started"]
    joined = p["joined"]
    assert joined.index("Join of the framework requested.") < joined.index("Auto-stop") < joined.index(
        "Shut-down of the framework started.")
    assert "no executable task to wait for" in joined and "all executable tasks are done" in joined
    assert codes(out) == []


@pytest.mark.parametrize("policy, lines", [
    ("eEnableForcedAutoStop", ["Forced auto-stop: no executable task to wait for.",
                               "Forced auto-stop: the wait ended without a stop request."]),
    ("eEnableTerminalMode", ["Terminal mode: no executable task running, waiting for a stop request.",
                             "Terminal mode: the wait for the executable tasks ended, a stop request was submitted"]),
])
def test_start_and_join_in_each_runtime_policy(snippet, policy, lines):
    out = run(snippet, f"""
    configure(P.{policy})
    rec, mgr = start()
    assert rec is not None
    t, res, done = in_thread(mgr._JoinFW)
    if P.{policy} is P.eEnableTerminalMode:
        # the join waits until a stop is requested
        assert not done.wait(0.6) and M._LcManager__sgltn is mgr
        assert mgr._StopFW()
    assert done.wait(WAIT), "the join returns"
    print("answer", res, flush=True)
    """)
    for line in lines:
        assert line in out, out
    forced = policy == "eEnableForcedAutoStop"
    # a forced auto-stop without a stop request is the application's error, not a failed run
    assert "answer [True]" in out, out
    assert codes(out) == ([EC.UE_00217] if forced else [])


def test_a_stop_from_another_thread_ends_the_join_waiting_for_a_running_task(snippet):
    out = run(snippet, """
    configure()
    rec, mgr = start()
    task = Spinner()
    assert task.Start() and task.entered.wait(WAIT)
    t, res, done = in_thread(mgr._JoinFW)
    # the join waits for the task, holding no lock of the manager: stop and queries pass
    assert not done.wait(0.5)
    assert mgr._IsLcErrorFree() and mgr._GetXTask(task.taskUID) is task and mgr._IsXTaskRunning(task.taskUID)
    sdh = mgr._LcManager__sdh
    assert sdh._isJoinRequestSubmitted and not sdh._isStopRequestSubmitted
    assert mgr._StopFW() and sdh._LcSDHelper__iSR == 1
    assert done.wait(WAIT) and res == [True]
    assert not task.isRunning and task.isDetachedFromFW
    """, utask=True)
    assert "Auto-stop (enabled by default): waiting for 1 executable task(s)" in out
    assert "the wait for the executable tasks ended, a stop request was submitted" in out
    assert codes(out) == []


def test_auto_stop_ends_when_the_last_task_ends(snippet):
    out = run(snippet, """
    configure()
    rec, mgr = start()
    a, b = Spinner(), Spinner()
    assert a.Start() and b.Start() and a.entered.wait(WAIT) and b.entered.wait(WAIT)
    t, res, done = in_thread(mgr._JoinFW)
    assert not done.wait(0.3)
    a.stop.set()
    assert not done.wait(0.3)
    b.stop.set()
    assert done.wait(WAIT) and res == [True]
    """, utask=True)
    assert "waiting for 2 executable task(s)" in out and "all executable tasks are done after" in out, out
