"""The manager's release of a task lets go of the application's objects: the task's clean-up runs
its runnable's own clean-up and drops the last references to what the runnable, its profile and its
start arguments held, so finalisers (`__del__`, weakref callbacks, a collection they set off) run
there. None of them may meet a manager mutex held: a finaliser that waits for another thread which
asks the manager anything would wait out its whole bound, and every other thread's request would
stall behind it. Each way a user reaches a release is tried: the deferred release the next start
carries out, the stop of all tasks with clean-up, and a stop with removal. Each scenario runs in a
fresh interpreter."""

import pytest

from kitbase import SNIPPET_PREAMBLE, snippet_runner

PRELUDE = SNIPPET_PREAMBLE + '''
from tm_standins import *


class Probe:
    """Held by the runnable alone: its finaliser asks another thread for `ask()` (requests that
    take the manager's mutexes) and records whether that thread answered within a generous bound."""

    def __init__(self, ask, seen):
        self.ask, self.seen = ask, seen

    def __del__(self):
        got = []
        t = threading.Thread(target=lambda: got.append(self.ask()))
        t.start()
        t.join(WAIT)
        self.seen.append(got == [True])


def running_task_holding_probe(tm, seen):
    """A started task whose runnable alone holds a probe; the probe's request looks a row up
    (the data mutex) and joins a task no longer in the table (the API mutex, then the data mutex)."""
    w = Worker()
    w.probe = Probe(lambda: tm.GetTask(-7, bDoWarn_=False) is None and tm.JoinTask(-7) is True, seen)
    tid = tm.CreateTask(rbl_=w, bStart_=True)
    t = tm.GetTask(tid)
    assert t.isRunning and w.cycle.wait(WAIT)
    return tid, t


def ended(tm, tid, t):
    """Stops the task without removal and waits for its end; the row stays."""
    assert tm.StopTask(tid, bRemoveTask_=False) and tm.JoinTask(tid) and t.isDone
    assert tm.GetTask(tid) is t
'''

run = snippet_runner(PRELUDE, ok="last", timeout=4 * 60)


def test_the_deferred_release_the_next_start_carries_out(snippet):
    run(snippet, """
        tm = manager()
        seen = []
        tid, t = running_task_holding_probe(tm, seen)
        # stopped with removal while it runs: its release is deferred, not carried out
        assert tm.StopTask(tid)
        assert wait_for(lambda: not t.dHThrd.is_alive())
        assert seen == [] and t.isValid and tm.GetTask(tid, bDoWarn_=False) is t
        # the next start carries the deferred release out
        w2 = Worker()
        tid2 = tm.CreateTask(rbl_=w2, bStart_=True)
        assert tid2 is not None and w2.cycle.wait(WAIT)
        assert seen == [True]
        assert tm.GetTask(tid, bDoWarn_=False) is None and not t.isValid and consistent(tm)
        assert tm.StopTask(tid2) and tm.JoinTask(tid2)
        tm.CleanUp()
    """)


@pytest.mark.parametrize("release, answer", [
    # an ended task is released by the stop of all tasks: not among the tasks it answers
    ("tm._StopAllTasks(True)", []),
    # the stop of an ended task is ignorable: answered true, and the task is released
    ("tm.StopTask(tid)", True),
], ids=["the stop of all tasks with clean-up", "a stop with removal of an ended task"])
def test_an_ended_task_released_by(snippet, release, answer):
    run(snippet, f"""
        tm = manager()
        seen = []
        tid, t = running_task_holding_probe(tm, seen)
        ended(tm, tid, t)
        assert seen == []
        assert repr({release}) == {repr(answer)!r}
        assert seen == [True]
        assert tm.GetTask(tid, bDoWarn_=False) is None and not t.isValid and consistent(tm)
        tm.CleanUp()
    """)
