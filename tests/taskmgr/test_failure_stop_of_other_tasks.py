"""A task fails while another task waits in a join of it: the failure, on the failing task's own
thread, asks the other tasks to stop and does not wait there for them, and the joining task leaves
its join once it is asked to stop, so neither keeps the other waiting and the failing task ends at
once. Every way a task fails (it raises, aborts, or answers None) in every phase (set-up, run,
tear-down). Each case in a fresh interpreter (the failure-driven stop on its own is tried in
test_kamades.py).

Where the two waited for each other, the failure's stop of the other tasks gave up after 6 s, so
the check that the failing task ended gives it 5 s."""

import pytest

from kitbase import printed, snippet_runner

PRELUDE = r'''
import threading, time
import tarvik
from kitbase import WAIT, wait_for
E = tarvik.EExecutionCmdID


def config(setup_=False, teardown_=False):
    cfg = tarvik.TaskConfig()
    cfg.runPhaseFrequencyMS = 5
    cfg.isSetupPhaseEnabled = setup_
    cfg.isTeardownPhaseEnabled = teardown_
    return cfg


def ends_within(cond_, seconds_):
    deadline = time.monotonic() + seconds_
    while time.monotonic() < deadline:
        if cond_():
            return True
        time.sleep(0.002)
    return cond_()


class Failing(tarvik.Task):
    """Fails in `phase_` the way `how_` says once `go` is set."""
    def __init__(self, phase_, how_):
        super().__init__(taskConfig_=config(phase_ == "setup", phase_ == "teardown"))
        self.phase, self.how, self.go, self.thread = phase_, how_, threading.Event(), None

    def fail(self):
        self.thread = threading.current_thread()
        if self.how == "raise":
            raise ValueError("planned failure")
        return E.ABORT if self.how == "abort" else None

    def SetUpXTask(self):
        if self.phase != "setup":
            return E.CONTINUE
        assert self.go.wait(2 * WAIT)
        return self.fail()

    def RunXTask(self):
        if not self.go.is_set():
            return E.CONTINUE
        return self.fail() if self.phase == "run" else E.STOP

    def TearDownXTask(self):
        return self.fail()


class Joiner(tarvik.Task):
    """Its run callback joins `target` once, without a time-out."""
    def __init__(self, target_):
        super().__init__(taskConfig_=config())
        self.target, self.joining, self.answer = target_, threading.Event(), None

    def RunXTask(self):
        self.joining.set()
        self.answer = self.target.Join()
        return E.STOP


OPTS = ["--suppress-start-preamble", "--disable-log-highlighting"]
'''

run = snippet_runner(PRELUDE, epilogue='\nprint("FAILURE-STOP-OK", flush=True)\n', verify=printed("FAILURE-STOP-OK"),
                     forbid=("Fatal Python error", "Internal fatal error", "Internal user error"), timeout=120)

PHASES = ["setup", "run", "teardown"]
WAYS = ["raise", "abort", "none"]


@pytest.mark.parametrize("how", WAYS)
@pytest.mark.parametrize("phase", PHASES)
def test_a_task_that_joins_the_failing_task_keeps_nobody_waiting(snippet, phase, how):
    """The joining task is asked to stop by the failure: its join ends (joined or not, as the
    failing task's end and the request meet) and the failing task ends."""
    run(snippet, f"""
    assert tarvik.StartTarvik(OPTS)
    f = Failing({phase!r}, {how!r})
    assert f.Start()
    j = Joiner(f)
    assert j.Start() and j.joining.wait(WAIT)
    f.go.set()
    assert wait_for(lambda: f.thread is not None)
    assert ends_within(lambda: not f.thread.is_alive(), 5.0), "the failure waited for the joining task"
    assert j.Join(WAIT) and j.answer in (True, False), j.answer
    tarvik.StopTarvik()
    tarvik.JoinTarvik()
    """)
