"""What a user task still holds when its run ends: a framework semaphore that the task took in its
run and did not give back is given back when the task's thread ends, whichever driver runs it (a
framework task for a task with a queue, a framework thread without one), so another taker gets it.
Each case runs in a fresh interpreter."""

import pytest

from kitbase import snippet_runner

PRELUDE = r"""
import tarvik
from kitbase import WAIT, wait_for
from tarvikrte._rfw.fwssys.fwcore.base.ladin import _Timeout
from tarvikrte._rfw.fwssys.fwcore.ipc.ipcp.duram import _BinarySemaphore
from tarvikrte._rfw.fwssys.fwcore.ipc.ipcp.lineba import _DuramGuard
E = tarvik.EExecutionCmdID
tarvik.RtePolicyConfigure([tarvik.ERtePolicyID.eDisableSubSystemMultiProcessing])
assert tarvik.StartTarvik(["--suppress-start-preamble", "--disable-log-highlighting"])
"""

run = snippet_runner(PRELUDE, ok="line", timeout=120)


@pytest.mark.parametrize("queue", [True, False], ids=["framework task", "framework thread"])
def test_a_semaphore_a_task_kept_is_given_back_at_the_end_of_its_thread(snippet, queue):
    run(snippet, f"""
    sem = _BinarySemaphore()   # made taken
    assert sem.Give()          # free: the task takes it


    class Keeper(tarvik.Task):
        def __init__(self):
            c = tarvik.TaskConfig()
            c.isExternalQueueEnabled = {queue}
            super().__init__(taskConfig_=c)
            self.took = None

        def RunXTask(self):
            self.took = sem.Take()
            return E.STOP      # ends without giving it back


    guard = _DuramGuard._GetInstance()
    before = guard.numResources
    t = Keeper()
    assert t.Start() and t.Join(20000) and t.isDone and t.took is True
    # Given back as the task's thread ends (after the end state that the join saw): no hold of it
    # stays booked, and the next take gets it (a take that waits in vain answers False once its
    # generous bound is over).
    assert wait_for(lambda: guard.numResources == before, lambda: (guard.numResources, before))
    assert sem.TakeWait(_Timeout.CreateTimeoutMS(int(WAIT * 1000))) is True
    tarvik.StopTarvik(); tarvik.JoinTarvik()
    """)
