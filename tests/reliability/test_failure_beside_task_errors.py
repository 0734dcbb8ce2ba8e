"""A task fails fatally while several others set task errors: the framework stops every task and the
join ends the run as failed, every time.

The failing task reports its failure to the life cycle, whose reaction stops the other tasks and
waits for them (and, meanwhile, the main thread starts new tasks, which makes the task manager
release ended ones, and asks for the running tasks). The other tasks hold a task error each and
look at it at every cycle; they keep setting errors while they are being stopped. No lock that they
need may be held by the failing task while the reaction waits for them: each run is a fresh
interpreter that must end within its bound, and a run that hangs prints every thread's stack."""

import textwrap

import pytest

# Runs of each case: a hang came in more than one run in three before the locks were put in order.
RUNS = 8
# A run takes about a second; one that has not ended after this long hangs.
BOUND = 60

BODY = """
import faulthandler, sys, time
faulthandler.dump_traceback_later({bound}, exit=True)
import tarvik

E = tarvik.EExecutionCmdID
HOW = {how!r}


def config(queue):
    cfg = tarvik.TaskConfig()
    cfg.runPhaseFrequencyMS = 1
    cfg.isExternalQueueEnabled = queue
    return cfg


class Reporter(tarvik.Task):
    # Sets a task error at every cycle. One that keeps it has the framework look at it at each
    # cycle's end; one that clears it first has every error of its own go through the whole report.
    def __init__(self, queue, keep):
        super().__init__(taskConfig_=config(queue))
        self.keep = keep

    def RunXTask(self):
        if not self.keep:
            self.ClearCurrentError()
        self.SetError("not fatal")
        return E.CONTINUE


class Busy(tarvik.Task):
    # Works for a while in each cycle: the framework waits for it to stop.
    def __init__(self):
        super().__init__(taskConfig_=config(False))

    def RunXTask(self):
        time.sleep(0.05)
        return E.CONTINUE


class Failing(tarvik.Task):
    def __init__(self):
        super().__init__(taskConfig_=config(HOW == "fatal error, with a queue"))
        self.cycles = 0

    def RunXTask(self):
        self.cycles += 1
        if self.cycles < 20:
            return E.CONTINUE
        if HOW == "abort after a caught fatal error":
            try:
                self.SetFatalError("fatal")
            except tarvik.ITaskException:
                pass
            return E.ABORT
        self.SetFatalError("fatal")
        return E.CONTINUE


class Short(tarvik.Task):
    def __init__(self):
        super().__init__(taskConfig_=config(False))

    def RunXTask(self):
        return E.STOP


assert tarvik.StartTarvik("--suppress-start-preamble")
# Made before the failure: the main thread starts them while the framework reacts to it (a start
# releases the ended tasks that the task manager still holds), and asks for the running tasks.
shorts = [Short() for _ in range(300)]
for queue, keep in ((False, True), (True, True), (False, False), (True, False)):
    assert Reporter(queue, keep).Start()
assert Busy().Start()
assert Failing().Start()
for task in shorts:
    task.Start()
    tarvik.JoinTasks(None, 0.001)
assert tarvik.JoinTarvik() is False
print("@@failed:", tarvik.GetLcFailure().errorMessage, flush=True)
"""


@pytest.mark.timeout(RUNS * (BOUND + 30))
@pytest.mark.parametrize("how", ["fatal error", "fatal error, with a queue", "abort after a caught fatal error"])
def test_a_failing_task_beside_tasks_setting_errors_ends_the_run(snippet, how):
    body = textwrap.dedent(BODY).format(bound=BOUND, how=how)
    for run in range(RUNS):
        res = snippet(body, timeout=BOUND + 30)
        out = res.stdout + res.stderr
        assert res.returncode == 0 and "@@failed: " in res.stdout, f"run {run}:\n{out[-8000:]}"


STARTS = """
import faulthandler, time
faulthandler.dump_traceback_later({bound}, exit=True)
import tarvik

E = tarvik.EExecutionCmdID


class Failing(tarvik.Task):
    def RunXTask(self):
        if getattr(self, "go", False):
            self.SetFatalError("fatal")
        return E.CONTINUE


class Reporter(tarvik.Task):
    def RunXTask(self):
        self.ClearCurrentError()
        self.SetError("not fatal")
        return E.CONTINUE


class Short(tarvik.Task):
    def RunXTask(self):
        return E.STOP


assert tarvik.StartTarvik("--suppress-start-preamble")
shorts = [Short() for _ in range(2000)]
for _ in range(3):
    assert Reporter().Start()
failing = Failing()
assert failing.Start()
time.sleep(0.1)
failing.go = True
for task in shorts:
    task.Start()
assert tarvik.JoinTarvik() is False
print("@@failed:", tarvik.GetLcFailure().errorMessage, flush=True)
"""


@pytest.mark.timeout(3 * (BOUND + 30))
def test_a_failing_task_is_left_to_its_thread_while_the_main_thread_starts_tasks(snippet):
    """The failing task marks itself failed while it reports its failure (and the reaction waits for
    the tasks setting errors to stop), and a start on the main thread releases the ended tasks the
    task manager still holds: the failing one is released only
    once its thread has left it, never under that thread (which would then find itself cleaned up
    and report an internal fault)."""
    for run in range(3):
        res = snippet(textwrap.dedent(STARTS).format(bound=BOUND), timeout=BOUND + 30)
        out = res.stdout + res.stderr
        assert res.returncode == 0 and "@@failed: fatal" in res.stdout, f"run {run}:\n{out[-8000:]}"
        assert "Internal fatal error" not in out and "Internal user error" not in out, f"run {run}:\n{out[-8000:]}"
