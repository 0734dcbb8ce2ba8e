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


def test_a_subclass_initialiser_and_callbacks_are_read_as_they_stand(snippet):
    # a subclass's own initialiser, an instance's callback set before the task is made, and a
    # callback given to the class after a first task are each seen by the next creation
    run(snippet, r"""
class Own(Worker):
    def __init__(self, shadow=False):
        self.made = True
        if shadow:
            self.RunXTask = None
        super().__init__()
assert Own().isAttachedToFW and Own().made
assert not Own(shadow=True).isAttachedToFW
class Later(tarvik.Task):
    pass
assert not Later().isAttachedToFW
Later.RunXTask = lambda self: tarvik.EExecutionCmdID.STOP
assert Later().isAttachedToFW
""")


def test_a_task_made_and_dropped_without_a_start_is_freed(snippet):
    # nothing of the framework keeps a task that never started: the collector frees it and what
    # its creation made, and later tasks are made and run as before
    run(snippet, r"""
gc.collect()
refs = []
for _ in range(20):
    t = Worker()
    assert t.isAttachedToFW
    refs.append(weakref.ref(t))
    del t
gc.collect()
assert all(r() is None for r in refs), sum(r() is not None for r in refs)
t = Worker()
assert t.Start() and t.Join(20000) and t.isDone
""")


def test_a_reference_cycle_through_a_task_is_collected(snippet):
    # a task that refers to itself (through its own attribute and through a closure it keeps) is
    # collected once nothing else refers to it: made only, at once; run, once the framework has
    # let go of its ended driver (at the next start)
    run(snippet, r"""
def make(start):
    t = Worker()
    t.me = t
    t.fn = lambda: t
    assert t.isAttachedToFW
    if start:
        assert t.Start() and t.Join(20000) and t.isDone
    return weakref.ref(t)
made = make(False)
gc.collect()
assert made() is None
ran = make(True)
other = Worker()
assert other.Start() and other.Join(20000)
del other
gc.collect()
assert ran() is None
""")
