"""Real framework tasks walk their cease blocks: a framework task running an engine runnable and a
framework thread driving a user task record their run in their life-cycle blocks, and when the
coordinated shut-down is enabled they walk the cease states as a coordinator opens their gates
(under their data mutex, with a time-out); an aborting task ends its ceasing. The monitor is a
stand-in that keeps real blocks."""

import os
import sys
import threading
import time

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fwtask"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fwthread"))

from lc_helpers import CS, E, S, monitor, reports  # noqa: E402,F401  (fixtures)
from kz_helpers import Worker, new_task, start  # noqa: E402
from fw_helpers import driven_thread  # noqa: E402
from tarvikrte._rfw.fwssys.fwcore.base.ladin import _Timeout  # noqa: E402
from tarvikrte._rfw.fwssys.fwcore.lc.zukila import _ELcSDRequest as SD  # noqa: E402

from testkit import WAIT, wait_for  # noqa: E402


class Ceasing(Worker):
    """A worker that records its tear-down and its cease iterations."""

    def __init__(self, **kw):
        super().__init__(**kw)
        self.teardowns, self.iterations = 0, 0
        self._xcard.cyclicCeaseTimespanMS = 5

    def _TearDownExecutable(self):
        self.teardowns += 1
        return True

    def _RunCeaseIteration(self):
        self.iterations += 1


class UserTask:
    """The callbacks of a user task that a framework thread drives; runs until stopped."""

    def __init__(self):
        self.thread, self.teardowns = None, 0
        self.ran = threading.Event()

    def SetUpXTask(self, *a, **kw):
        return True

    def RunXTask(self, *a, **kw):
        self.ran.set()
        return True

    def TearDownXTask(self):
        self.teardowns += 1
        return True


def engine_task():
    rbl = Ceasing(period=2)
    task = new_task(rbl)
    ok, came = start(task)
    assert ok and came
    return task, rbl, rbl.cycle


def thread_task():
    user = UserTask()
    t = driven_thread(user, 2)
    user.thread = t
    from fw_helpers import start as start_thread
    assert start_thread(t)
    return t, user, user.ran


def end_csds(m, block):
    """The coordinator stops the coordinated shut-down once the task is deceased (a join waits for
    a task only while none runs)."""
    wait_for(lambda: block.lcCeaseTLB._isDeceased, "deceased")
    m._isCsdsRunning = False


def coordinate(block, gates):
    """The coordinator's side: waits for each state, then opens the gate that lets it on (with the
    per-task time-out); answers the states it saw."""
    seen = []
    for state, opener in gates:
        wait_for(lambda: block.lcCeaseTLB is not None and block.lcCeaseTLB.ceaseState is state, state)
        seen.append(state)
        getattr(block.lcCeaseTLB, opener)(_Timeout.CreateTimeoutMS(1000))
        block.lcCeaseTLB.IncrementCeaseAliveCounter()
    return seen


@pytest.mark.parametrize("make", [engine_task, thread_task], ids=["task+runnable", "thread+user task"])
def test_a_coordinated_shut_down_walks_every_cease_state(monitor, reports, make):
    m = monitor()
    task, owner, cycling = make()
    assert cycling.wait(WAIT)
    block = m.blocks[task.dtaskUID]
    wait_for(lambda: (block.aliveCounter or 0) >= 2, "run numbers recorded")
    assert block.isRunning and block.lcDynamicTLB.fetuvu is S.eRunning and task.lcDynamicTLB is block.lcDynamicTLB
    # The coordinated shut-down begins: the task's run ends and it ceases.
    m._isCsdsEnabled = m._isCsdsRunning = True
    assert task.StopTask()
    seen = coordinate(block, [(CS.eRFTPrepareCeasing, "_OpenCeasingGate"),
                              (CS.ePreShutdownPhase, "_OpenPreShutdownGate"),
                              (CS.eShutdownPhase, "_OpenShutdownGate")])
    end_csds(m, block)
    assert task.JoinTask(_Timeout.CreateTimeoutMS(int(WAIT * 1000)))
    cease = block.lcCeaseTLB
    assert seen == [CS.eRFTPrepareCeasing, CS.ePreShutdownPhase, CS.eShutdownPhase]
    assert cease.ceaseState is CS.eDeceased and task.lcCeaseTLB is cease and task.ceaseTLBState is CS.eDeceased
    assert int(cease._LcCeaseTLB__cgf) == 7 and cease.ceaseAliveCounter > 3
    assert owner.teardowns == 1  # in the pre-shut-down phase only
    assert [c for c in reports() if c.name.startswith("VFE")] == []
    task.CleanUp()


def test_a_ceasing_engine_task_runs_its_cease_iterations(monitor):
    m = monitor()
    task, rbl, cycling = engine_task()
    assert cycling.wait(WAIT)
    m._isCsdsEnabled = m._isCsdsRunning = True
    assert task.StopTask()
    block = m.blocks[task.dtaskUID]
    coordinate(block, [(CS.eRFTPrepareCeasing, "_OpenCeasingGate")])
    wait_for(lambda: rbl.iterations >= 2, "cease iterations")
    coordinate(block, [(CS.ePreShutdownPhase, "_OpenPreShutdownGate"), (CS.eShutdownPhase, "_OpenShutdownGate")])
    end_csds(m, block)
    assert task.JoinTask(_Timeout.CreateTimeoutMS(int(WAIT * 1000))) and block.lcCeaseTLB._isDeceased
    task.CleanUp()


def test_an_aborting_task_ends_its_ceasing_at_the_shut_down_phase(monitor, reports):
    m = monitor(csds=True)
    rbl = Ceasing(period=2, fail=True)
    task = new_task(rbl)
    ok, came = start(task)
    assert ok and came
    block = m.blocks[task.dtaskUID]
    wait_for(lambda: block.lcCeaseTLB is not None and block.lcCeaseTLB.ceaseState is CS.eEndingCease, "ending")
    cease = block.lcCeaseTLB
    time.sleep(0.05)
    assert cease._isEndingCease and not cease._isCeasing  # an ending block waits, it does not cease
    m._hpDivAC = SD.eRShutdown  # the monitor has reached the shut-down phase
    end_csds(m, block)
    assert task.JoinTask(_Timeout.CreateTimeoutMS(int(WAIT * 1000)))
    assert cease.ceaseState is CS.eDeceased and cease._LcCeaseTLB__cgf == 0 and task.isFailed
    assert rbl.teardowns == 0
    task.CleanUp()


def test_without_a_running_coordinated_shut_down_a_task_ends_its_ceasing_at_once(monitor):
    m = monitor(csds=True, running=False)
    task, rbl, cycling = engine_task()
    assert cycling.wait(WAIT) and task.StopTask()
    assert task.JoinTask(_Timeout.CreateTimeoutMS(int(WAIT * 1000)))
    assert m.blocks[task.dtaskUID].lcCeaseTLB.ceaseState is CS.eDeceased
    task.CleanUp()


class EndsWhileTheTaskSleeps:
    """The shut-down's running flag as the ceasing task reads it: at the task's first look while it
    waits for its ceasing gate, the coordinator (on a loaded machine, while the task slept) has
    opened all of the task's gates and ended the shut-down."""

    def __init__(self, block):
        self.block, self.ended = block, False

    def __bool__(self):
        cease = self.block.lcCeaseTLB
        if (not self.ended and threading.current_thread() is not threading.main_thread() and cease is not None
                and cease.ceaseState is CS.eRFTPrepareCeasing and cease.ceaseAliveCounter):
            for opener in ("_OpenCeasingGate", "_OpenPreShutdownGate", "_OpenShutdownGate"):
                getattr(cease, opener)(_Timeout.CreateTimeoutMS(1000))
            self.ended = True
        return not self.ended


# The stand-in monitor's running flag is an object of the test's, read under the cease block's mutex.
@pytest.mark.lock_python
@pytest.mark.parametrize("make", [engine_task, thread_task], ids=["task+runnable", "thread+user task"])
def test_a_shut_down_that_opened_every_gate_while_the_task_slept_still_tears_it_down(monitor, reports, make):
    m = monitor()
    task, owner, cycling = make()
    assert cycling.wait(WAIT)
    block = m.blocks[task.dtaskUID]
    running = EndsWhileTheTaskSleeps(block)
    m._isCsdsEnabled, m._isCsdsRunning = True, running
    assert task.StopTask()
    wait_for(lambda: block.lcCeaseTLB is not None and block.lcCeaseTLB._isDeceased, "deceased")
    assert task.JoinTask(_Timeout.CreateTimeoutMS(int(WAIT * 1000)))
    assert running.ended and int(block.lcCeaseTLB._LcCeaseTLB__cgf) == 7
    assert owner.teardowns == 1
    assert [c for c in reports() if c.name.startswith("VFE")] == []
    task.CleanUp()


def test_a_shut_down_that_ended_within_a_cease_period_still_tears_the_task_down(monitor, reports):
    """The coordinator opens the remaining gates and ends the shut-down while the task sleeps one
    cease period (here: within its cease iteration, after that sleep)."""
    m = monitor()

    class Late(Ceasing):
        def _RunCeaseIteration(self):
            super()._RunCeaseIteration()
            cease = m.blocks[task.dtaskUID].lcCeaseTLB
            if self.iterations == 2:
                for opener in ("_OpenPreShutdownGate", "_OpenShutdownGate"):
                    getattr(cease, opener)(_Timeout.CreateTimeoutMS(1000))
                m._isCsdsRunning = False

    rbl = Late(period=2)
    task = new_task(rbl)
    ok, came = start(task)
    assert ok and came and rbl.cycle.wait(WAIT)
    m._isCsdsEnabled = m._isCsdsRunning = True
    assert task.StopTask()
    block = m.blocks[task.dtaskUID]
    coordinate(block, [(CS.eRFTPrepareCeasing, "_OpenCeasingGate")])
    wait_for(lambda: block.lcCeaseTLB._isDeceased, "deceased")
    assert task.JoinTask(_Timeout.CreateTimeoutMS(int(WAIT * 1000)))
    assert not m._isCsdsRunning and int(block.lcCeaseTLB._LcCeaseTLB__cgf) == 7
    assert rbl.teardowns == 1
    assert [c for c in reports() if c.name.startswith("VFE")] == []
    task.CleanUp()


def test_a_block_cleaned_up_while_the_task_ceases_lets_it_go(monitor):
    """The monitor cleans a task's block up while the task waits for its ceasing gate: the gate
    queries of the invalid block answer open and the task leaves its walk."""
    m = monitor()
    task, rbl, cycling = engine_task()
    assert cycling.wait(WAIT)
    m._isCsdsEnabled = m._isCsdsRunning = True
    assert task.StopTask()
    block = m.blocks[task.dtaskUID]
    wait_for(lambda: block.lcCeaseTLB is not None and block.lcCeaseTLB.ceaseAliveCounter, "prepare ceasing")
    cease = block.lcCeaseTLB
    block.CleanUp()
    assert task.JoinTask(_Timeout.CreateTimeoutMS(int(WAIT * 1000)))
    assert not cease.isValid and cease.ceaseState is CS.eNone
    task.CleanUp()


def test_exit_with_a_daemon_thread_waiting_in_a_gate_opener(snippet):
    """A coordinator's daemon thread waits in a gate opener for the task's mutex (no time-out)
    while the interpreter exits: the process ends normally."""
    res = snippet("""
        import sys, threading
        sys.path.insert(0, "tests/lcdata")
        from lc_helpers import Monitor, badge, card
        from tarvikrte._rfw.fwssys.fwcore.ipc.ipcp import duram
        m = Monitor(csds=True).link()
        m._CreateTLB(object(), badge(), card(), True)
        md = duram._Mutex()
        cease = m._CreateCeaseTLB(1012, md, False)
        assert md.Take()
        from kitbase import inside_at_exit
        inside_at_exit(cease._OpenCeasingGate, settle=0)
        print("exiting")
    """, timeout=60)
    assert res.returncode == 0 and res.stdout.strip() == "exiting", res.stdout + res.stderr
    assert "Fatal" not in res.stderr and "leaked" not in res.stderr, res.stderr


def test_a_gate_opener_waiting_on_the_main_thread_is_interruptible(snippet):
    res = snippet("""
        import _thread, sys, threading, time
        sys.path.insert(0, "tests/lcdata")
        from lc_helpers import Monitor, badge, card
        from tarvikrte._rfw.fwssys.fwcore.ipc.ipcp import duram
        from tarvikrte._rfw.fwssys.fwcore.base.ladin import _Timeout
        m = Monitor(csds=True).link()
        m._CreateTLB(object(), badge(), card(), True)
        md = duram._Mutex()
        cease = m._CreateCeaseTLB(1012, md, False)
        held = threading.Event()
        def hold():
            md.Take()
            held.set()
            time.sleep(30)
        threading.Thread(target=hold, daemon=True).start()
        assert held.wait(30)
        threading.Timer(0.2, _thread.interrupt_main).start()
        started = time.monotonic()
        try:
            cease._OpenCeasingGate(_Timeout.CreateTimeoutMS(20000))
        except KeyboardInterrupt:
            print("interrupted", time.monotonic() - started < 10)
        # The monitor's clean-up does not wait for ever for a mutex the task keeps.
        m.unlink()
        print("unlinked", not cease.isValid)
    """, timeout=60)
    assert res.returncode == 0 and "interrupted True" in res.stdout and "unlinked True" in res.stdout, (
        res.stdout + res.stderr)
