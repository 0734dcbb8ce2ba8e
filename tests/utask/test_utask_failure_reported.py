"""A user task that dies fails the run, whatever drives it and in whichever phase: its fatal error is
printed as the run's life-cycle failure, `JoinTarvik()` answers false and no internal line appears.
The cases that need this most have a tear-down phase: a task that ends with one is detached from the
task manager by its driver at the driver's end, and that detach comes once the run has reported the
failure and set its end state, never under the thread that still does so (a detach there cleaned
the task up before its failure reached the life cycle: the run ended as a success). Nor does the
task manager clean up a task that has marked itself failed while its run goes on: the tear-down
of a task that died may start a task, whose start releases ended tasks. Each case runs in a fresh
interpreter through the public API."""

import pytest

from kitbase import printed_lines

APP = r"""
import tarvik
E = tarvik.EExecutionCmdID
QUEUE, PHASE, WAY, SYNC = {queue!r}, {phase!r}, {way!r}, {sync!r}


def die(where):
    if WAY == "LogFatal":
        tarvik.LogFatal("dies in " + where)
    if WAY == "raise":
        raise ValueError("dies in " + where)
    return E.ABORT


class T(tarvik.Task):
    def __init__(self):
        c = tarvik.TaskConfig()
        c.runPhaseFrequencyMS = 1
        c.isExternalQueueEnabled = QUEUE
        c.isSyncTask = SYNC
        c.isTeardownPhaseEnabled = True
        c.isSetupPhaseEnabled = PHASE == "set-up"
        super().__init__(taskConfig_=c)

    def SetUpXTask(self, *a):
        return die("set-up")

    def RunXTask(self, *a):
        return die("run") if PHASE == "run" else E.STOP

    def TearDownXTask(self):
        return die("tear-down") if PHASE == "tear-down" else E.STOP

    def ProcessExternalMessage(self, m):
        return E.CONTINUE


assert tarvik.StartTarvik("--suppress-start-preamble")
t = T()
started = t.Start()
assert started or SYNC  # a synchronous start runs the task to its end
print("joined", t.Join(30.0), "failed", t.isFailed, flush=True)
tarvik.StopTarvik()
print("JoinTarvik", tarvik.JoinTarvik(), "IsLcErrorFree", tarvik.IsLcErrorFree(), flush=True)
"""

# (queue, phase, way, synchronous): a task with a queue is driven by a framework task that runs its
# runnable, on a thread of its own or (synchronous) on the starting thread; one without by a
# framework thread.
CASES = [(queue, phase, "LogFatal", False) for queue in (True, False) for phase in ("set-up", "run", "tear-down")]
CASES += [(True, "run", "raise", False), (True, "tear-down", "ABORT", False), (True, "run", "LogFatal", True)]


@pytest.mark.parametrize("queue, phase, way, sync", CASES)
def test_a_dying_task_fails_the_run_with_or_without_a_queue(snippet, queue, phase, way, sync):
    res = snippet(APP.format(queue=queue, phase=phase, way=way, sync=sync), timeout=90)
    out = res.stdout + res.stderr
    assert res.returncode == 0, out
    lines = printed_lines(res.stdout)
    assert "joined True failed True" in lines, out
    assert "JoinTarvik False IsLcErrorFree False" in lines, out
    assert "Life-cycle result: FAILED" in out, out
    if way != "ABORT":
        assert "dies in " + phase in out, out
    assert "Internal fatal error" not in out and "Internal user error" not in out, out


TEARDOWN_STARTS = r"""
import threading, tarvik
from kitbase import WAIT
E = tarvik.EExecutionCmdID
torn_down = threading.Event()


class Other(tarvik.Task):
    def RunXTask(self):
        return E.STOP


class Dying(tarvik.Task):
    def __init__(self):
        c = tarvik.TaskConfig()
        c.runPhaseFrequencyMS = 1
        c.isTeardownPhaseEnabled = True
        super().__init__(taskConfig_=c)

    def RunXTask(self):
        tarvik.LogFatal("dies in run")

    def TearDownXTask(self):
        # a task that died is failed already while its tear-down runs; a start releases ended tasks
        Other().Start()
        torn_down.set()
        return E.STOP


assert tarvik.StartTarvik("--suppress-start-preamble")
t = Dying()
assert t.Start()
assert torn_down.wait(WAIT)
print("joined", t.Join(30.0), "failed", t.isFailed, flush=True)
tarvik.StopTarvik()
print("JoinTarvik", tarvik.JoinTarvik(), flush=True)
"""


def test_a_start_from_the_tear_down_of_a_task_that_died_leaves_it_to_its_run(snippet):
    # Driven by a framework thread: its tear-down runs after the task died.
    res = snippet(TEARDOWN_STARTS, timeout=90)
    out = res.stdout + res.stderr
    assert res.returncode == 0, out
    lines = printed_lines(res.stdout)
    assert "joined True failed True" in lines and "JoinTarvik False" in lines, out
    assert "Internal fatal error" not in out and "Internal user error" not in out, out
