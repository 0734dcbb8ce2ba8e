"""Real framework tasks answer their processing points on the failure paths: a run callback that
raises, a framework thread that lost its life-cycle proxy (an unexpected call), a fatal error of
the task itself, and the fatal errors of other tasks that a listener observes."""

import os
import sys
import threading
import time

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fwtask"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fwthread"))

from eh_helpers import CB, EI, E, XC, entry, reports  # noqa: E402,F401  (fixture)
from kz_helpers import RF, Proxy, Worker, new_task, start  # noqa: E402
from fw_helpers import driven_thread, start as start_thread  # noqa: E402
from tarvikrte._rfw.fwssys.fwcore.base.ladin import _Timeout  # noqa: E402
from tarvikrte._rfw.fwssys.fwcore.types.fiblif import _AbsFwProfile  # noqa: E402

from testkit import WAIT, wait_for  # noqa: E402


def join(task):
    assert task.JoinTask(_Timeout.CreateTimeoutMS(int(WAIT * 1000)))


class Raising(Worker):
    def _RunExecutable(self):
        self.runs += 1
        raise ValueError("run callback broke")


def test_a_raising_run_callback_fails_the_task(reports):
    rbl = Raising()
    task = new_task(rbl)
    assert start(task) == (True, True)
    join(task)
    found, out = reports(text=True)
    assert task.isFailed and rbl.runs == 1
    assert "ValueError: run callback broke" in out  # logged as the task's fatal error (no log manager)
    task.CleanUp()


class UserTask:
    """The callbacks of a user task that a framework thread drives; runs until stopped."""

    def __init__(self):
        self.runs = 0
        self.ran = threading.Event()

    def SetUpXTask(self, *a, **kw):
        return True

    def RunXTask(self, *a, **kw):
        self.runs += 1
        self.ran.set()
        return True

    def TearDownXTask(self):
        return True


def test_a_thread_that_lost_its_life_cycle_proxy_is_aborted_at_its_next_processing_point(reports):
    user = UserTask()
    t = driven_thread(user, 2)
    assert start_thread(t) and user.ran.wait(WAIT)
    t._PcSetSizerim(None, True)  # from now on a processing point is an unexpected call
    join(t)
    found, out = reports(text=True)
    line = (f"[EHdl][{t.dtaskName}] _bInvalidBadge=False, _bInvalidPxy=True, _bAborting=False, "
            "_bPxyUnavailable=False")
    assert line in out.splitlines() and E.VFE_00488 in found and t.isFailed
    t.CleanUp()


class FailedRun(Proxy):
    """A life-cycle proxy of a run that has failed already."""

    def _PxyHasLcAnyFailureState(self):
        return True


@pytest.mark.parametrize("proxy", [Proxy, FailedRun], ids=["clean-run", "failed-run"])
def test_a_framework_task_maps_its_own_execution_state(reports, proxy):
    # The processing point and the mapping answer from the task's state: a framework task is no
    # object whose state is read by its Python names (it has none of those names).
    rbl = Worker()
    task = new_task(rbl, proxy=False)
    task._PcSetSizerim(proxy())
    answers = lambda: (task._ProcErrors(), XC.MapExecState2ExecCmdID(task))  # noqa: E731
    assert answers() == (XC.eStopOrNOK, XC.eStopOrNOK)  # made, not started
    assert start(task) == (True, True)
    wait_for(lambda: rbl.runs >= 1, "running")
    assert answers() == (XC.eContinueOrOK, XC.eContinueOrOK)
    assert task.StopTask()
    join(task)
    assert answers() == (XC.eStopOrNOK, XC.eStopOrNOK)
    task.CleanUp()
    assert XC.MapExecState2ExecCmdID(task) is XC.eAbortOrFailed  # invalid
    assert [c for c in reports() if c.name.startswith("VFE")] == []


class Notified(Proxy):
    def __init__(self):
        super().__init__()
        self.failures = []

    def _PxyNotifyLcFailure(self, failedCompID_, frcError_, atask_=None):
        self.failures.append((failedCompID_, frcError_.uniqueID, atask_))


class Failing(Worker):
    """A runnable whose second cycle makes a fatal error its task's current error."""

    def _RunExecutable(self):
        self.runs += 1
        if self.runs == 2:
            e = entry(uid=4711, task=self._dTask.dtaskUID, fatal=True, impact=EI.eByFatalError)
            self.logged = e
            self._dTask.taskError._OnErrorNotification(e)
        return True


def test_a_fatal_error_of_the_task_is_reported_to_the_life_cycle_and_aborts_it(reports):
    rbl = Failing()
    task = new_task(rbl, proxy=False)
    proxy = Notified()
    task._PcSetSizerim(proxy)
    assert start(task) == (True, True)
    join(task)
    assert task.isFailed and rbl.runs == 2
    assert [f[1] for f in proxy.failures][:1] == [4711] and proxy.failures[0][2] is task
    # The task's failure notification links the error to the failure record: no longer current.
    assert rbl.logged.errorImpact is EI.eNIByFrcLinkage and rbl._curOwnError is None
    task.CleanUp()


class Listening(Worker):
    """The framework main runnable's part: a stored list of the observed foreign fatal errors,
    taken over from the callback; stops once it has seen a second set."""

    def __init__(self):
        super().__init__(period=2)
        self.stored, self.sets = [], []
        self.handed = threading.Event()

    def _GetStoredFFEsList(self):
        return self.stored

    def _UpdateSFFEsPS(self):
        self.stored[:] = [e for e in self.stored if not e.isInvalid and e.isPendingResolution]

    def _ProcFwcErrorHandlerCallback(self, cbID_, curFE_, lstFFE_):
        self.sets.append((cbID_, None if lstFFE_ is None else [e.uniqueID for e in lstFFE_]))
        if lstFFE_:
            self.stored.extend(lstFFE_)
        self.handed.set()
        return True


def test_a_listener_observes_the_fatal_errors_of_other_tasks(reports):
    rbl = Listening()
    task = new_task(rbl, tpAttrs_={_AbsFwProfile._ATTR_KEY_TASK_RIGHTS: RF.eKozofu | RF.eDieXcpTarget})
    assert rbl._isForeignErrorListener is True
    assert start(task) == (True, True)
    wait_for(lambda: rbl.runs >= 2, "running")
    first = entry(uid=31, task=2001, fatal=True, impact=EI.eByFatalError)
    # Foreign errors arrive in the threads of the failing tasks.
    adder = threading.Thread(target=lambda: rbl._AddError(first))
    adder.start()
    adder.join(WAIT)
    assert rbl.handed.wait(WAIT)
    runs = rbl.runs
    wait_for(lambda: rbl.runs > runs + 2, "cycles with the same set")
    second = entry(uid=32, task=2002, fatal=True, impact=EI.eByFatalError)
    rbl.handed.clear()
    assert rbl._AddError(second) is True
    assert rbl.handed.wait(WAIT)
    assert task.StopTask()
    join(task)
    assert rbl.sets == [(CB.eProcessObservedForeignFatalErrors, [31]), (CB.eProcessObservedForeignFatalErrors, [31, 32])]
    assert task.isDone and [c for c in reports() if c.name.startswith("VFE")] == []
    task.CleanUp()


@pytest.mark.parametrize("queue, how", [(True, "fatal error"), (False, "fatal error"), (True, "raise"),
                                        (True, "abort"), (False, "answers None")])
def test_tasks_started_while_a_failure_spreads_raise_nothing_on_their_threads(snippet, queue, how):
    # Tasks (framework tasks with an external queue, framework threads without) started while
    # another task fails the run: their error handling and their start run while the failure
    # spreads, nothing escapes on their threads, and no internal fault is reported.
    res = snippet("""
        import threading
        import tarvik
        E = tarvik.EExecutionCmdID
        QUEUE, HOW = %r, %r
        escaped = []
        threading.excepthook = lambda a: escaped.append(repr(a.exc_value))

        class Failer(tarvik.Task):
            def RunXTask(self):
                if HOW == "raise":
                    raise ValueError("first failure")
                if HOW == "fatal error":
                    self.SetFatalError("first failure")
                    return E.CONTINUE
                return E.ABORT if HOW == "abort" else None

        class Receiver(tarvik.Task):
            def __init__(self):
                cfg = tarvik.TaskConfig()
                cfg.isExternalQueueEnabled, cfg.runPhaseFrequencyMS = QUEUE, 5
                super().__init__(taskConfig_=cfg)

            def RunXTask(self):
                return E.CONTINUE

            def ProcessExternalMessage(self, m):
                return E.CONTINUE

        tarvik.StartTarvik("--suppress-start-preamble")
        Failer().Start()
        for i in range(200):
            Receiver().Start()
            if not tarvik.IsLcErrorFree() and i > 20:
                break
        tarvik.JoinTarvik()
        print("@@", escaped, flush=True)
    """ % (queue, how), timeout=120)
    out = res.stdout + res.stderr
    assert res.returncode == 0 and "@@ []" in res.stdout, out
    assert "Internal" not in out, out
