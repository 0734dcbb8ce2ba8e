"""Real runs: the run driver with its phases and run progress, the three forms of the run phase with
their period and single-cycle rules, stop and cancel requests, and the failure paths (a callback
that raises or answers abort, a refused pre-run step, an exception outside the callbacks, a
clean-up from another thread)."""

import threading
import time

import pytest

from rbl_helpers import reports  # noqa: F401
from rbl_helpers import RP, S, XC, E, Rbl, Proxy, Task, TakingTask, bound, card, fakes
from tarvik import EExecutionCmdID as PX


class Recorder(Rbl):
    """Records the callbacks it gets; `answers` gives the run callback's answer per call (the last
    one repeats)."""

    def __init__(self, period=0, answers=(True,), **kw):
        self.events, self.answers, self.runs = [], list(answers), 0
        self.cycle = threading.Event()
        super().__init__(txCard_=card(period), **kw)

    def _SetUpExecutable(self):
        self.events.append("setup")
        return True

    def _RunExecutable(self):
        self.events.append("run")
        a = self.answers[min(self.runs, len(self.answers) - 1)]
        self.runs += 1
        self.cycle.set()
        if isinstance(a, BaseException):
            raise a
        return a() if callable(a) else a

    def _TearDownExecutable(self):
        self.events.append("teardown")
        return True

    def _OnRunProgressNotification(self, progress):
        self.events.append(RP(progress).name)
        return True


class NoSetup(Recorder):
    _SetUpExecutable = None


FULL_SINGLE = ["eReadyToRun", "setup", "eExecuteSetupDone", "run", "teardown", "eExecuteTeardownDone", "eRunDone"]


def run(rbl, **kw):
    task = bound(rbl, **kw)
    assert task.start()
    task.join()
    return task


def test_single_cycle_run(reports):
    r = Recorder()
    task = run(r)
    assert r.events == FULL_SINGLE  # the stopped run phase is not reported done; the tear-down runs
    assert task.dfetuvuID is S.eDone and task.result is None and reports() == []


def test_without_set_up_ready_to_run_comes_right_before_the_run_phase():
    r = NoSetup()
    run(r)
    assert r.events == ["eReadyToRun", "run", "teardown", "eExecuteTeardownDone", "eRunDone"]


@pytest.mark.parametrize("cancel, state, final", [(False, S.eProcessingStopped, S.eDone),
                                                   (True, S.eProcessingCanceled, S.eCanceled)])
def test_a_cyclic_run_ends_at_the_state_check_after_a_request(cancel, state, final):
    r = Recorder(period=5)
    task = bound(r)
    assert task.start()
    assert r.cycle.wait(30)
    while r.runs < 3:
        time.sleep(0.005)
    task.stop(cancel)
    task.join()
    assert r.events[:3] == ["eReadyToRun", "setup", "eExecuteSetupDone"] and r.events.count("run") >= 3
    assert r.events[-3:] == ["teardown", "eExecuteTeardownDone", "eRunDone"]
    assert task.dfetuvuID is final and task.xrNumber >= r.runs


@pytest.mark.parametrize("answer, final, tail", [
    (False, S.eDone, ["run", "teardown", "eExecuteTeardownDone", "eRunDone"]),
    (PX.CANCEL, S.eCanceled, ["run", "teardown", "eExecuteTeardownDone", "eRunDone"]),
    (None, S.eFailed, ["run"]),
    (XC.eAbortOrFailed, S.eFailed, ["run"]),
], ids=["stop", "cancel", "none", "abort"])
def test_the_run_callback_ends_a_cyclic_run(answer, final, tail):
    r = Recorder(period=1000, answers=(answer,))
    task = run(r)
    assert r.events[-len(tail):] == tail and r.events.count("run") == 1
    assert task.dfetuvuID is final and r._hpKA is (final is S.eFailed)


def test_a_raising_callback_aborts_the_task(reports):
    r = Recorder(period=1000, answers=(ValueError("boom"),))
    task = bound(r, task_cls=TakingTask)
    assert task.start()
    task.join()
    assert type(task.taken).__name__ == "_ZunBaseException" and "boom" in str(task.taken)
    assert r.events == ["eReadyToRun", "setup", "eExecuteSetupDone", "run"]  # no tear-down, no run done
    assert task.dfetuvuID is S.eFailed and task.result is None


def test_a_callback_answering_continue_after_an_exception_goes_on():
    r = Recorder(period=1, answers=(KeyboardInterrupt(), True, False))
    task = run(r)
    assert r.events.count("run") == 3 and task.dfetuvuID is S.eDone


class FatalRecord(fakes.Nevlan):
    isFatalError = True
    _currentErrorEntry = None
    currentErrorUniqueID = None

    def ClearError(self):
        return False


@pytest.mark.parametrize("break_it", ["fatal error", "no proxy"])
def test_a_refused_pre_run_step_still_gives_the_start_semaphore(reports, break_it):
    from rbl_helpers import Profile
    r = Recorder(period=1000)
    prof = Profile()
    r._RblSetTaskProfile(prof)
    task = Task(prof, r)
    if break_it == "fatal error":
        r._PcSetSizerim(Proxy())
        task._tskError = FatalRecord()
    assert task.start()
    task.join()
    # A refused verdict stops the task; the processing point aborts a task it cannot serve.
    codes = reports()
    assert r.events == [] and task.isTerminated
    if break_it == "fatal error":
        assert E.VFE_00124 in codes and task.dfetuvuID is S.eDone
    else:
        assert E.VFE_00488 in codes and task.dfetuvuID is S.eFailed


def test_a_run_puts_a_task_of_another_phase_in_the_framework_handling(reports):
    # The run begins in the framework's handling, also for a task whose start did not put it there
    # (this stand-in's start sets no phase): with the pre-run step refused, no callback's executor
    # sets that phase after the run's own set.
    from rbl_helpers import Profile
    from tarvikrte._rfw.fwssys.fwcore.ipc.tsk.marufe import _ETaskXPhaseID as PH
    r = Recorder(period=1000)
    prof = Profile()
    r._RblSetTaskProfile(prof)
    task = Task(prof, r)
    r._PcSetSizerim(Proxy())
    task._tskError = FatalRecord()
    assert task._tskXPhase is not PH.eFwHandling
    assert task.start()
    task.join()
    assert r.events == [] and task._tskXPhase is PH.eFwHandling
    assert E.VFE_00124 in reports()


class RaisingProxy(Proxy):
    broken = False

    def _PxyGetSizerimOperationMode(self):
        if self.broken:
            raise RuntimeError("proxy broken")
        return "normal"


def test_a_pre_run_step_that_raises_still_gives_the_start_semaphore(reports):
    r = Recorder(period=1000)
    proxy = RaisingProxy()
    task = bound(r, proxy=proxy)
    proxy.broken = True
    assert task.start()  # the starter wakes
    task.join()
    assert r.events == [] and task.dfetuvuID is S.eFailed and task.result is None


def test_an_exception_outside_the_callbacks_is_handled_by_the_loop():
    from rbl_helpers import RT

    class Agent(fakes.UTAgent):
        isAttachedToFW = True
        _xtInst = None

    class Conn(fakes.UTaskConn):
        _utAgent = Agent()
        count = 0

        def _IncEuRNumber(self):
            Conn.count += 1
            if Conn.count == 2:
                raise LookupError("run number")

    r = Recorder(period=1, rblType_=RT.eXTaskRbl, utaskConn_=Conn())
    task = run(r)
    assert Conn.count == 2 and r.events.count("run") == 1
    assert task.dfetuvuID is S.eFailed  # the task's handling aborted it


def test_a_synchronous_run_without_semaphore():
    r = Recorder()
    task = bound(r)
    task.start(sync=True)
    assert r.events == FULL_SINGLE and task.dfetuvuID is S.eDone


def test_a_runnable_cleaned_up_during_its_run(reports):
    r = Recorder(period=20)
    task = bound(r)
    assert task.start()
    assert r.cycle.wait(30)
    r.CleanUp()
    task.join()
    assert reports() == [E.VFE_00114] and task.result is None
    assert "teardown" not in r.events


def test_a_task_still_running_after_its_run_phase_is_stopped(reports):
    class Custom(Rbl):
        def __init__(self):
            super().__init__(txCard_=card(0))

        def _ProcessExternalQueue(self):
            return True  # the run phase ends with continue: the driver forces the stop

    from rbl_helpers import plain_queue
    task = run(Custom(), xq=plain_queue())
    assert E.VFE_00565 in reports() and task.dfetuvuID is S.eDone


@pytest.mark.parametrize("answer, final", [(False, S.eDone), (XC.eAbortOrFailed, S.eFailed)])
def test_a_custom_managed_external_queue_is_the_whole_run_phase(answer, final):
    from rbl_helpers import CTX, PH, plain_queue

    class Custom(Rbl):
        def __init__(self):
            self.seen = []
            super().__init__(txCard_=card(5))

        def _ProcessExternalQueue(self):
            self.seen.append((self._GetTaskApiContext(), self._GetTaskXPhase()))
            return answer

        def _TearDownExecutable(self):
            self.seen.append("teardown")
            return True

    r = Custom()
    task = run(r, xq=plain_queue())
    # One call, in its context and phase; a stop goes on to the tear-down, an abort does not.
    assert r.seen[0] == (CTX.eProcExtQueue, PH.eRblProcExtQueue)
    assert r.seen[1:] == (["teardown"] if final is S.eDone else []) and task.dfetuvuID is final


# ---------------------------------------------------------------------------------------------
# Interpreter exit and fork with runs in progress (fresh interpreters)
# ---------------------------------------------------------------------------------------------
EXIT = """
import os, sys, threading, time
from rbl_helpers import *

class Sleeper(Rbl):
    def __init__(self, period):
        self.ran = threading.Event()
        super().__init__(txCard_=card(period))
    def _RunExecutable(self):
        self.ran.set()
        return True

class Waiter(Rbl):
    def __init__(self):
        super().__init__(txCard_=card(20))
    def _ProcessExternalMsg(self, m, c):
        return True

class Busy(Rbl):
    def __init__(self):
        self.ran = threading.Event()
        super().__init__(txCard_=card(1))
    def _RunExecutable(self):
        self.ran.set()
        time.sleep(0.001)
        return True

a, b, c = Sleeper(10000), Waiter(), Busy()
ta, tb, tc = bound(a), bound(b, xq=blocking_queue()), bound(c)
for t in (ta, tb, tc):
    assert t.start()
assert a.ran.wait(30) and c.ran.wait(30)
print("exiting", flush=True)
"""


def test_interpreter_exit_with_runs_in_progress_on_daemon_threads(snippet):
    res = snippet(EXIT)
    assert res.returncode == 0 and "exiting" in res.stdout, res.stdout + res.stderr
    assert "Fatal Python error" not in res.stderr and "terminate" not in res.stderr


FORK = """
import os, sys, threading, time
from rbl_helpers import *

class Busy(Rbl):
    def __init__(self):
        self.runs = 0
        super().__init__(txCard_=card(1))
    def _RunExecutable(self):
        self.runs += 1
        return True

r = Busy()
task = bound(r)
assert task.start()
while r.runs < 20:
    time.sleep(0.001)
pid = os.fork()
if pid == 0:
    # The child: the parent's task thread does not exist here; the runnable's data mutex it may
    # have held is free, and a new run works.
    r.CleanUp()
    s = Busy()
    s._xcard.runPhaseFreqMS = 0
    t = bound(s)
    t.start(sync=True)
    os._exit(0 if (s.runs == 1 and t.dfetuvuID is S.eDone and r._isInvalid) else 3)
_, status = os.waitpid(pid, 0)
task.stop()
task.join()
print("child", os.waitstatus_to_exitcode(status), task.dfetuvuID.name)
"""


def test_a_fork_while_a_run_is_in_progress(snippet):
    res = snippet(FORK)
    assert res.returncode == 0 and "child 0 eDone" in res.stdout, res.stdout + res.stderr
