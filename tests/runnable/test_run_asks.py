"""The run driver asks whether its task still runs only after a step that ran code (the set-up, a
progress notification): a set-up or a notification that ends the task keeps the steps after it
from running, a runnable with neither goes straight to its run phase, and a stop from another
thread right after the start ends the run as one made once the run phase began."""

import pytest

from rbl_helpers import reports  # noqa: F401
from rbl_helpers import RP, S, Rbl, bound, card


class Steps(Rbl):
    """Records its steps; `setup` is the set-up's answer (an exception is raised), `ready` the
    answer of the notification that the task is ready to run, `again` the run callback's (false:
    the first run stops the task)."""

    def __init__(self, period=1000, setup=True, ready=True, again=False, **kw):
        self.events, self.setup, self.ready, self.again = [], setup, ready, again
        super().__init__(txCard_=card(period), **kw)

    def _SetUpExecutable(self):
        self.events.append("setup")
        if isinstance(self.setup, BaseException):
            raise self.setup
        return self.setup

    def _RunExecutable(self):
        self.events.append("run")
        return self.again

    def _TearDownExecutable(self):
        self.events.append("teardown")
        return True

    def _OnRunProgressNotification(self, progress):
        self.events.append(RP(progress).name)
        return self.ready if RP(progress) is RP.eReadyToRun else True


class Quiet(Steps):
    """Without the progress callback: nothing is notified."""

    _OnRunProgressNotification = None


class QuietNoSetup(Quiet):
    _SetUpExecutable = None


class NoSetup(Steps):
    _SetUpExecutable = None


def run(rbl):
    task = bound(rbl)
    assert task.start()
    task.join()
    return task


@pytest.mark.parametrize("answer, final", [(False, S.eDone), (None, S.eFailed)], ids=["refuses", "aborts"])
def test_a_set_up_that_ends_the_task_keeps_the_run_phase_and_tear_down_from_running(answer, final):
    # No notification is made in between: the state is asked once the set-up is through.
    r = Quiet(setup=answer)
    task = run(r)
    assert r.events == ["setup"]
    assert task.dfetuvuID is final


def test_a_set_up_that_raises_is_handled_and_the_run_goes_on():
    # This task's handling of the exception lets the task run on: the state asked after the
    # set-up finds it running.
    r = Quiet(setup=ValueError("set-up"))
    task = run(r)
    assert r.events == ["setup", "run", "teardown"]
    assert task.dfetuvuID is S.eDone


@pytest.mark.parametrize("cls, expected", [
    (NoSetup, ["eReadyToRun", "eRunDone"]),
    (Steps, ["eReadyToRun", "eRunDone"]),
], ids=["without set-up", "with set-up"])
def test_a_ready_to_run_notification_that_stops_the_task_ends_the_run_there(cls, expected):
    r = cls(ready=False)
    task = run(r)
    assert r.events == expected
    assert task.dfetuvuID is S.eDone


@pytest.mark.parametrize("cls, expected", [
    (QuietNoSetup, ["run", "teardown"]),
    (Quiet, ["setup", "run", "teardown"]),
], ids=["without set-up", "with set-up"])
def test_a_runnable_without_notifications_runs_every_step(cls, expected):
    r = cls()
    task = run(r)
    assert r.events == expected
    assert task.dfetuvuID is S.eDone


@pytest.mark.parametrize("cls", [QuietNoSetup, Quiet, NoSetup], ids=["quiet", "quiet with set-up", "notified"])
def test_a_stop_right_after_the_start_ends_the_run_done(cls, reports):
    # The stop comes from the starting thread as soon as the start answers: the run meets it before
    # its run phase or at the run phase's first reading of the state, and ends done either way.
    r = cls(period=5, again=True)
    task = bound(r)
    assert task.start()
    task.stop()
    task.join()
    assert task.dfetuvuID is S.eDone and task.result is None
    assert "run" not in r.events or r.events[-1] in ("teardown", "eRunDone")
    assert reports() == []


def test_a_set_up_that_raises_into_a_task_that_takes_the_exception_over_fails_the_task(reports):
    # The task's handler takes the exception over, which aborts the task: nothing runs after the
    # set-up.
    from rbl_helpers import TakingTask

    r = Quiet(setup=ValueError("set-up"))
    task = bound(r, task_cls=TakingTask)
    assert task.start()
    task.join()
    assert "set-up" in str(task.taken)
    assert r.events == ["setup"]
    assert task.dfetuvuID is S.eFailed and task.result is None


def test_a_stop_semaphore_handed_to_the_runnable_is_never_given():
    # The engine keeps no stop semaphore: its run's end gives none, and the stop's caller never
    # waits on one.
    from tarvikrte._rfw.fwssys.fwcore.ipc.ipcp import duram
    sem = duram._BinarySemaphore()
    assert sem._TakeNowait() is False  # made taken: a give would show
    r = QuietNoSetup()
    r._RblSetStopSyncSem(sem)
    task = run(r)
    assert r.events == ["run", "teardown"] and task.dfetuvuID is S.eDone
    assert sem._TakeNowait() is False
