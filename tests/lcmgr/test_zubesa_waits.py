"""The manager's waits on real threads, each in a fresh interpreter: Ctrl-C (SIGINT to the main
thread) in each wait of the main thread is booked once with the manager's prefixed message and the
operation goes on; a task hung in its run callback does not keep the join from returning (the bounds
of the end's waits); start, join and start again in one process; the constants of the waits."""

import pytest

from zb_helpers import codes, run
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as EC

def test_ctrl_c_in_the_wait_for_the_executable_tasks(snippet):
    out = run(snippet, """
    configure()
    rec, mgr = start()
    task = Spinner()
    assert task.Start() and task.entered.wait(WAIT)
    sigint_when(lambda: mgr._LcManager__sdh._isJoinRequestSubmitted)
    # the wait ends at the interrupt; the join goes on: the shut-down stops the task
    assert mgr._JoinFW() is True
    assert _Pufum._Pufum__numKBI == 1 and not task.isRunning
    """, utask=True)
    assert "Keyboard interrupt: while waiting for the executable tasks" in out, out
    assert "LcManager:" in out.split("Keyboard interrupt: while waiting")[0].splitlines()[-1]
    assert codes(out) == []


def test_ctrl_c_in_a_join_of_tasks(snippet):
    out = run(snippet, """
    configure()
    rec, mgr = start()
    task = Spinner()
    assert task.Start() and task.entered.wait(WAIT)
    sigint_when(lambda: True, delay=0.5)
    assert mgr._JoinTasks([task.taskUID]) == (0, [task.taskUID])
    assert _Pufum._Pufum__numKBI == 1 and task.isRunning
    task.stop.set()
    assert mgr._JoinTasks([task.taskUID], 30000) == (1, None) and mgr._JoinFW()
    """, utask=True)
    assert "Keyboard interrupt: while joining tasks" in out, out


def test_ctrl_c_in_the_join_phase(snippet):
    out = run(snippet, """
    configure()
    rec, mgr = start()
    xh = mgr._LcManager__xh
    # Ctrl-C in the join's pause before it joins the guard thread
    sigint_when(lambda: xh.IsLcExecutionStateSet(PH.eJoinPhase), delay=0.02)
    assert mgr._JoinFW() is True
    assert M._LcManager__sgltn is None and _Pufum._Pufum__numKBI == 1
    assert not xh.IsLcExecutionStateSet(PH.eJoinPassed)
    """)
    assert "Keyboard interrupt: while joining the framework (waiting for the guard thread)" in out, out
    assert "Life-cycle result: SUCCESS" in out


def test_a_hung_task_is_named_and_the_join_returns_within_the_budget(snippet):
    out = run(snippet, """
    configure()
    rec, mgr = start()
    task = Spinner(hang=True)
    assert task.Start() and task.entered.wait(WAIT)
    assert mgr._StopFW()
    t, res, done = in_thread(mgr._JoinFW)
    # the bounds of the end's waits, one after the other (the task manager's 6 s for the stopped
    # tasks to take their stop, the monitor's for their cease parts, the stop finalisation's), with
    # a generous margin for the gates
    from tarvikrte._rfw.fwssys.fwcore.lc.lcmn.sukigin import _LcMonitorImpl as MON
    bounds = 6 + (MON._GetPerShutdownPhaseTotalWaitTimespanMS() + M._FINALIZE_BUDGET_MS) / 1000
    ended = done.wait(bounds + WAIT)
    task.release.set()
    assert ended, "the join returns"
    print("answer", res, "name", task.taskName, flush=True)
    assert M._LcManager__sgltn is None
    task.release.set()
    """, utask=True, timeout=120)
    name = out.split("name ")[-1].split()[0]
    assert f"Still waiting for task '{name}' to terminate." in out, out


def test_start_join_and_start_again_in_one_process(snippet):
    out = run(snippet, """
    configure()
    runs = []
    for i in range(2):
        rec, mgr = start()
        assert rec is not None and booked() is None, booked()
        rs = zukila._HCLZ._HMLZBA()
        assert mgr._LcManager__rs is rs and rs._HMLZAA()
        task = Spinner()
        assert task.Start() and task.entered.wait(WAIT)
        task.stop.set()
        runs.append(mgr._JoinFW())
        assert M._LcManager__sgltn is None and not rs._HMLZAB()
    assert runs == [True, True]
    """, utask=True)
    assert out.count("Framework set-up completed after") == 2
    assert codes(out) == []


def test_constants_of_the_waits():
    # Class constants only: the worker reads them without starting anything.
    from tarvikrte._rfw.fwssys.fwcore.lc import konuko
    from tarvikrte._rfw.fwssys.fwcore.lc.zubesa import _LcManager as M
    from tarvikrte._rfwpia import lifmez

    assert (M._STOP_PAUSE_MS, M._TASKS_WAIT_MS, M._JOIN_PAUSE_MS, M._MXT_WAIT_STEP_MS, M._XUNITS_POLL_MS) == \
        (5, 100, 200, 20, 100)
    assert M._FINALIZE_BUDGET_MS == 10000
    assert konuko._Konuko._Konuko__DEFAULT_RUN_CYCLE_LOOP_TIMESPAN_MS == 20
    assert M._LcManager__MSG_PREFIX == "LcManager: "
    assert M._ZubesaSetupRunner is lifmez._ZubesaSetupRunner
