"""The waits of a run's end keep their own bounds: a task that is still busy when the run is asked
to end (in its run callback, or in its tear-down) and ends a little after the stop finalisation's
10 s is joined, and the run ends cleanly, however the end was asked for (StopTarvik() from the main
thread or from a task, or Ctrl-C while the main thread joins). No budget that began with the
shut-down cuts the later waits short, and a task that the coordinated shut-down waited for in vain
still has the stop finalisation's own 10 s to end in. Each case runs in a fresh interpreter."""

import textwrap

import pytest

from kitbase import printed_lines

APP = '''
import os, signal, threading, time, tarvik
from kitbase import WAIT, wait_for
from tarvikrte._rfw.fwssys.fwcore.lc.zubesa import _LcManager as M
from tarvikrte._rfw.fwssys.fwcore.lc.lcmn.sukigin import _LcMonitorImpl as MON
E = tarvik.EExecutionCmdID
tarvik.RtePolicyConfigure([tarvik.ERtePolicyID.eDisableSubSystemMultiProcessing])
# Past the stop finalisation's budget, counted from the request to end the run: a budget of the
# whole end would give the task up while it is still busy.
BUSY = M._FINALIZE_BUDGET_MS / 1000 + 0.5
# Past the task manager's wait for the stopped tasks to take their stop (6 s) and the monitor's wait
# for their cease parts after it: the task is late for the coordinated shut-down, and ends within
# the stop finalisation's budget.
LATE = 6 + MON._GetPerShutdownPhaseTotalWaitTimespanMS() / 1000 + 3
asked = threading.Event()   # set when the run is asked to end


class Busy(tarvik.Task):
    def __init__(self, where, busy):
        cfg = tarvik.TaskConfig(); cfg.runPhaseFrequencyMS = 5
        cfg.isTeardownPhaseEnabled = True
        super().__init__(taskConfig_=cfg)
        self.where, self.span, self.inside = where, busy, threading.Event()

    def busy(self):
        self.inside.set()
        assert asked.wait(WAIT)
        time.sleep(self.span)

    def RunXTask(self):
        if self.where == "run":
            self.busy()
            return E.STOP
        self.inside.set()
        return E.CONTINUE

    def TearDownXTask(self):
        if self.where == "tear-down":
            self.busy()
        return E.STOP


class Stopper(tarvik.Task):
    """Asks the framework to stop from inside a task, once told to."""
    def __init__(self):
        cfg = tarvik.TaskConfig(); cfg.runPhaseFrequencyMS = 5
        super().__init__(taskConfig_=cfg)
        self.go = threading.Event()

    def RunXTask(self):
        if not self.go.is_set():
            return E.CONTINUE
        asked.set()
        tarvik.StopTarvik()
        return E.STOP
'''


def run(snippet, body):
    res = snippet(APP + textwrap.dedent(body), timeout=110)
    out = res.stdout + res.stderr
    assert res.returncode == 0, out
    assert "Traceback" not in out and "nanobind: leaked" not in out and "Still waiting for task" not in out, out
    return "\n".join(printed_lines(res.stdout))


# (how the end is asked for, where the task is busy, for how long after that)
CASES = [
    ("StopTarvik", "run", "BUSY"),
    ("StopTarvik", "tear-down", "BUSY"),
    ("Ctrl-C", "run", "BUSY"),
    ("a task's StopTarvik", "run", "BUSY"),
    ("StopTarvik", "run", "LATE"),
]


@pytest.mark.parametrize("end,where,busy", CASES)
def test_a_task_busy_past_the_finalisations_budget_is_joined(snippet, end, where, busy):
    out = run(snippet, f"""
    assert tarvik.StartTarvik(["--suppress-start-preamble"])
    task = Busy({where!r}, {busy})
    assert task.Start() and task.inside.wait(WAIT)
    began = time.monotonic()
    if {end!r} == "StopTarvik":
        asked.set()
        assert tarvik.StopTarvik()
    elif {end!r} == "Ctrl-C":
        mgr = M._LcManager__sgltn
        def interrupt():
            assert wait_for(lambda: mgr._LcManager__sdh._isJoinRequestSubmitted)
            time.sleep(0.3)   # the main thread waits for the tasks by now
            asked.set()
            os.kill(os.getpid(), signal.SIGINT)
        threading.Thread(target=interrupt, daemon=True).start()
    else:
        stopper = Stopper()
        assert stopper.Start()
        stopper.go.set()
    answer = tarvik.JoinTarvik()
    took = time.monotonic() - began
    print(" ".join(map(str, ("joined", answer, task.isDone, tarvik.IsLcErrorFree(), took >= {busy}, round(took, 1)))),
          flush=True)
    """)
    assert "joined True True True True" in out, out
