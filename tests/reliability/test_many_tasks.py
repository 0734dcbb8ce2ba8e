"""Five hundred application tasks cycle every 5 ms beside the framework main task, which then gets the
GIL only now and then: the life-cycle guard's alive watch never fails the healthy framework, and the
stop and join end the run error-free."""

import textwrap

import pytest

BODY = """
import time, tarvik
from tarvikrte._rfw.fwssys.fwcore.lc.zubesa import _LcManager as M
tarvik.RtePolicyConfigure([tarvik.ERtePolicyID.eEnableAutoStop])
assert tarvik.StartTarvik()
guard = M._LcManager__sgltn._LcManager__gi

class Cycling(tarvik.Task):
    def __init__(self):
        cfg = tarvik.TaskConfig(); cfg.runPhaseFrequencyMS = 5
        super().__init__(taskConfig_=cfg)
        self.cycles = 0
    def RunXTask(self):
        self.cycles += 1
        return tarvik.EExecutionCmdID.CONTINUE

tasks = [Cycling() for _ in range(500)]
for t in tasks:
    assert t.Start()
deadline = time.monotonic() + 120
while min(t.cycles for t in tasks) == 0:
    assert time.monotonic() < deadline, "every task cycles"
    time.sleep(0.1)
# a while with all of them cycling; the guard's record shows the main task's life signs
seen = guard._Konuko__md.aliveCounter
end = time.monotonic() + 3
while time.monotonic() < end:
    assert tarvik.IsLcErrorFree()
    time.sleep(0.1)
assert guard._Konuko__md.aliveCounter > seen
assert tarvik.StopTarvik() and tarvik.JoinTarvik() is True
print("@@done", flush=True)
"""


@pytest.mark.timeout(600)
def test_five_hundred_cycling_tasks_never_fail_the_framework(snippet):
    res = snippet(textwrap.dedent(BODY), timeout=540)
    out = res.stdout + res.stderr
    assert res.returncode == 0 and "@@done" in res.stdout, out[-5000:]
    assert "Life-cycle failure" not in out and "Internal fatal error" not in out and "FAILED" not in out, out[-5000:]
