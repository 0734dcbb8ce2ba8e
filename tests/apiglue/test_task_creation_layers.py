"""Making a public task: what its construction reads once or skips still answers as the classes
stand at each creation (the interface's initialisers, the task class's callbacks and their
overrides), a task made and dropped without a start leaves nothing behind, and a reference cycle
through a task is collected."""

PRELUDE = r"""
import gc
import weakref
import tarvik
from tarvikrte._rfw.fwssys.assys.ifs import kubnip

tarvik.RtePolicyConfigure([tarvik.ERtePolicyID.eDisableSubSystemMessaging,
                           tarvik.ERtePolicyID.eDisableSubSystemMultiProcessing])
assert tarvik.StartTarvik() is True

class Worker(tarvik.Task):
    def RunXTask(self):
        return tarvik.EExecutionCmdID.STOP

def finish():
    assert tarvik.StopTarvik() is True and tarvik.JoinTarvik() is True
    print("done", flush=True)
"""


def run(snippet, body):
    res = snippet(PRELUDE + body + "\nfinish()\n", timeout=120)
    assert res.returncode == 0 and "done" in res.stdout, res.stdout + res.stderr
    return res


def test_a_task_runs_its_interface_initialisers_while_one_is_replaced(snippet):
    # the task interface's initialisers do nothing of their own; one replaced is run by each task
    # made while it is (the task's own chain, besides its agent's), and no more once given back
    run(snippet, r"""
seen = []
assert Worker().isAttachedToFW and seen == []
tarvik.ITask.__init__ = lambda self: seen.append(type(self).__name__)
assert Worker().isAttachedToFW and seen.count("Worker") == 1, seen
del tarvik.ITask.__init__
seen.clear()
assert Worker().isAttachedToFW and seen == [], seen
original = kubnip._IXTask.__init__
kubnip._IXTask.__init__ = lambda self: seen.append(type(self).__name__)
assert Worker().isAttachedToFW and seen.count("Worker") == 1, seen
kubnip._IXTask.__init__ = original
seen.clear()
assert Worker().isAttachedToFW and seen == [], seen
""")
