"""A task stuck in a blocking call of its own (here a long sleep in its run callback) when the run
ends: the end of the run names it and gives up on it, and from then on nothing keeps the process
waiting for its thread. The interpreter exits without StopTarvik and JoinTarvik; Ctrl-C (SIGINT to
the process) ends the wait of JoinTarvik, which then answers false (the run has not ended cleanly
while a task still runs); a second Ctrl-C gives up on the guard thread as well, at once. Each case
runs in a fresh interpreter whose stuck task sleeps far longer than the case may take."""

import textwrap

import pytest

from kitbase import printed_lines

APP = '''
import os, signal, sys, threading, time, tarvik
from kitbase import WAIT, wait_for
from tarvikrte._rfw.fwssys.fwcore.lc.zubesa import _LcManager as M
from tarvikrte._rfw.fwssys.fwcore.lc.mesovok import _EMesovok as PH
from tarvikrte._rfw.fwssys.assys.pufum import _Pufum
E = tarvik.EExecutionCmdID
tarvik.RtePolicyConfigure([tarvik.ERtePolicyID.eDisableSubSystemMultiProcessing])
# The waits of the run's end stretch on a loaded machine: the conditions are given their time.
LONG = 3 * WAIT


class Cycling(tarvik.Task):
    def __init__(self):
        cfg = tarvik.TaskConfig(); cfg.runPhaseFrequencyMS = 5
        super().__init__(taskConfig_=cfg)

    def RunXTask(self):
        return E.CONTINUE


class Stuck(tarvik.Task):
    def __init__(self):
        super().__init__()
        self.inside = threading.Event()

    def RunXTask(self):
        self.inside.set()
        time.sleep(3600)
        return E.STOP


def sigint_when(cond, delay):
    """Ctrl-C for the main thread once `cond` holds and the main thread had time to wait."""
    def body():
        assert wait_for(cond, timeout=LONG)
        time.sleep(delay)
        os.kill(os.getpid(), signal.SIGINT)
    threading.Thread(target=body, daemon=True).start()


def exit_wait_list():
    """The threads the host's exit will wait for, by name (it waits on their locks)."""
    locks = set(threading._shutdown_locks)
    others = [t for t in threading.enumerate() if t is not threading.main_thread()]
    return sorted(t.name for t in others if t._tstate_lock in locks)


assert tarvik.StartTarvik(["--suppress-start-preamble"])
for t in [Cycling() for _ in range(3)]:
    assert t.Start()
stuck = Stuck()
assert stuck.Start() and stuck.inside.wait(WAIT)
mgr = M._LcManager__sgltn
guard = mgr._LcManager__gi._Konuko__h
'''


def run(snippet, body, named=True):
    res = snippet(APP + textwrap.dedent(body), timeout=110)
    out = res.stdout + res.stderr
    assert res.returncode == 0, out
    name = res.stdout.split("STUCK ")[-1].split()[0]
    # The end of the run named the stuck task, which was left running.
    assert not named or f"Still waiting for task '{name}' to terminate." in out, out
    assert "Traceback" not in out and "nanobind: leaked" not in out, out
    # A framework line that another thread writes meanwhile may land inside a printed line.
    return "\n".join(printed_lines(res.stdout))


def test_an_exit_without_stop_gives_up_on_a_stuck_task(snippet):
    # The exit stops and joins the framework, whose end gives up on the stuck task: the host does
    # not wait for its thread (the case would time out waiting for the hour-long sleep).
    out = run(snippet, """
    print("STUCK", stuck.taskName, flush=True)
    print("main thread ends", flush=True)
    """)
    assert "main thread ends" in out


def test_ctrl_c_in_jointarvik_with_a_stuck_task_answers_false(snippet):
    # The first Ctrl-C ends the wait for the executable tasks; the shut-down stops the tasks, and
    # its end gives up on the stuck one: the join answers false, and the exit does not wait for it.
    out = run(snippet, """
    print("STUCK", stuck.taskName, flush=True)
    sigint_when(lambda: mgr._LcManager__sdh._isJoinRequestSubmitted, 0.3)
    answer = tarvik.JoinTarvik()
    print(" ".join(map(str, ("joined", answer, stuck.isTerminated, exit_wait_list()))), flush=True)
    """)
    assert "joined False False []" in out, out


@pytest.mark.parametrize("first", ["waiting for the tasks", "waiting for the guard"])
def test_a_second_ctrl_c_gives_up_on_the_run_at_once(snippet, first):
    # The second Ctrl-C comes while the join waits for the guard thread, which still waits for the
    # stuck task: the join gives up on the guard and the tasks and answers false while the stuck
    # task runs. The given-up guard may end on its own meanwhile; the exit no longer waits for it.
    out = run(snippet, f"""
    print("STUCK", stuck.taskName, flush=True)
    xh = mgr._LcManager__xh
    if {first!r} == "waiting for the tasks":
        sigint_when(lambda: mgr._LcManager__sdh._isJoinRequestSubmitted, 0.3)
    else:
        assert tarvik.StopTarvik()
        sigint_when(lambda: xh.IsLcExecutionStateSet(PH.eJoinPhase), 0.5)
    # the second once the first was taken (two signals close together would make one interrupt)
    kbi = threading.Event()
    def second():
        first_taken = lambda: xh.IsLcExecutionStateSet(PH.eJoinPhase) and _Pufum._Pufum__numKBI == 1
        assert wait_for(first_taken, timeout=LONG)
        time.sleep(0.5)
        kbi.set()
        os.kill(os.getpid(), signal.SIGINT)
    threading.Thread(target=second, daemon=True).start()
    answer = tarvik.JoinTarvik()
    print(" ".join(map(str, ("joined", answer, kbi.is_set(), stuck.isTerminated, guard.daemon, exit_wait_list()))), flush=True)
    """, named=False)
    assert "joined False True False True []" in out, out


@pytest.mark.parametrize("end", ["StopTarvik", "Ctrl-C"])
def test_the_run_gives_up_a_stuck_task_once_each_wait_of_its_end_is_over(snippet, end):
    # The waits for the stopped tasks at the end of a run keep their own bounds, one after the
    # other: the task manager's wait for them to take their stop (6 s), the monitor's wait for
    # their cease parts (11 s) and the stop finalisation's joins (10 s). The stuck task is given up,
    # and named, once the last of them is over, not at the end of a budget that began with the
    # shut-down and cut the later waits short.
    out = run(snippet, f"""
    print("STUCK", stuck.taskName, flush=True)
    from tarvikrte._rfw.fwssys.fwcore.lc.lcmn.sukigin import _LcMonitorImpl as MON
    bounds = 6 + (MON._GetPerShutdownPhaseTotalWaitTimespanMS() + M._FINALIZE_BUDGET_MS) / 1000
    began = []
    if {end!r} == "StopTarvik":
        began.append(time.monotonic())
        assert tarvik.StopTarvik()
    else:
        def interrupt():
            assert wait_for(lambda: mgr._LcManager__sdh._isJoinRequestSubmitted, timeout=LONG)
            time.sleep(0.3)  # the main thread waits for the tasks by now
            began.append(time.monotonic())
            os.kill(os.getpid(), signal.SIGINT)
        threading.Thread(target=interrupt, daemon=True).start()
    answer = tarvik.JoinTarvik()
    took = time.monotonic() - began[0]
    print(" ".join(map(str, ("joined", answer, tarvik.IsLcErrorFree(), took >= bounds, round(took, 1)))), flush=True)
    """)
    assert "joined False True True" in out, out
