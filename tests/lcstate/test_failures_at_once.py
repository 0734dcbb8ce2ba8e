"""Several tasks fail at about the same moment: the first failure booked is the run's failure and
its result, and each later one, which the life-cycle state refuses, is no internal fault. No run
prints the state's refusal line (-6413) or the guard's (-8031), whichever way the tasks fail (a
raise, a fatal error, an abort, a callback that answers None, in the run phase or at the
tear-down after a stop) and also with a failing child process beside them. Each case is a fresh
interpreter."""

import pytest

from kitbase import signed_codes

BODY = """
import sys, threading, time
import tarvik

E = tarvik.EExecutionCmdID
N, HOW = {n}, {how!r}
# Every failing task (and the child's start) waits here, so that the failures meet.
meet = threading.Barrier(N + (HOW == "child beside"), timeout=30)


def child_fails(x_):
    raise ValueError("the child fails")


class Failing(tarvik.Task):
    def __init__(self):
        cfg = tarvik.TaskConfig()
        cfg.isTeardownPhaseEnabled = True
        super().__init__(taskConfig_=cfg)

    def RunXTask(self):
        if HOW == "tear-down":
            return E.CONTINUE
        meet.wait()
        if HOW == "raise":
            raise ValueError(self.taskName + " fails")
        if HOW in ("fatal error", "child beside"):
            self.SetFatalError(self.taskName + " fails")
            return E.CONTINUE
        return E.ABORT if HOW == "abort" else None

    def TearDownXTask(self):
        if HOW == "tear-down":
            meet.wait()
            raise ValueError(self.taskName + " fails at its end")
        return E.STOP


tarvik.StartTarvik(["--suppress-start-preamble", "--disable-log-highlighting", "--disable-log-callstack"])
tasks = [Failing() for _ in range(N)]
for t in tasks:
    assert t.Start()
if HOW == "child beside":
    child = tarvik.XProcess(child_fails)
    assert child._Start(1)
    meet.wait()
    child._Join(30.0)
if HOW == "tear-down":
    time.sleep(0.2)
    tarvik.StopTarvik()
joined = tarvik.JoinTarvik()
failure = tarvik.GetLcFailure()
print("@@", joined, tarvik.IsLcErrorFree(), failure is not None, flush=True)
"""

CASES = [(2, "raise"), (3, "raise"), (8, "raise"), (3, "fatal error"), (3, "abort"), (3, "answers None"),
         (3, "child beside"), (3, "tear-down")]


@pytest.mark.parametrize("n, how", CASES, ids=[f"{n}-{how.replace(' ', '-')}" for n, how in CASES])
def test_later_failures_are_no_internal_fault(snippet, n, how):
    res = snippet(BODY.format(n=n, how=how), timeout=120)
    out = res.stdout + res.stderr
    assert res.returncode == 0, out
    codes = signed_codes(out)
    assert -6413 not in codes and -8031 not in codes, out
    # The run failed, with one failure: the first one booked.
    assert "@@ False False True" in res.stdout, out
    result = out[out.index("Life-cycle result"):]
    assert "FAILED" in result and result.count("LcFailure(") == 1, out
