"""The manager's release of a task lets go of the application's objects: the task's clean-up runs
its runnable's own clean-up and drops the last references to what the runnable, its profile and its
start arguments held, so finalisers (`__del__`, weakref callbacks, a collection they set off) run
there. None of them may meet a manager mutex held: a finaliser that waits for another thread which
asks the manager anything would wait out its whole bound, and every other thread's request would
stall behind it. Each way a user reaches a release is tried: the deferred release the next start
carries out, the stop of all tasks with clean-up, and a stop with removal; and each failure path of a
creation or an addition that cleans a task up: a new task whose start is refused or fails, one whose
identifier the table holds already, and the auto-enclosed row a new task replaces. Each scenario
runs in a fresh interpreter."""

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


class Holding(Task):
    """A framework task of the application whose own clean-up lets go of a probe it alone holds."""

    def _CleanUp(self):
        self.probe = None
        super()._CleanUp()


def holding(tm, seen, tid, **kw):
    """A task holding a probe whose request looks a row up and joins a task no longer in the table."""
    t = Holding(tid, **kw)
    t.probe = Probe(lambda: tm.GetTask(-7, bDoWarn_=False) is None and tm.JoinTask(-7) is True, seen)
    return t


def next_id(auto=False):
    return marufe._Marufe.GetNextTaskID(False, False, auto)[0]


def holding_factory(tm, seen, **kw):
    """The framework thread factory making a new holding task (`kw` its stand-in's options)."""
    def make(**args):
        opts = dict(kw)
        state = opts.pop("state", None)
        t = holding(tm, seen, next_id(), **opts)
        if state is not None:
            t.set(state)
        return t
    return make


def auto_enclose_holding(tm, seen):
    """Auto-encloses the calling thread with a holding task (the table alone holds it)."""
    fakes.RegisterBedoneFactory(lambda **kw: holding(tm, seen, next_id(kw["bAEnclHThrd_"]),
                                                     host=kw["enclHThrd_"], auto=kw["bAEnclHThrd_"]))
    assert tm._GetCurTask(True).isAutoEnclosed
    fakes.RegisterBedoneFactory(enclose_factory)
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


@pytest.mark.parametrize("factory, answer", [
    # its state refuses the start: the new task is taken off the table and cleaned up
    ("holding_factory(tm, seen, state=S.eDone)", None),
    # its start fails
    ("holding_factory(tm, seen, fail_start=True)", None),
    # the table holds its identifier already: it never enters
    ("lambda **kw: holding(tm, seen, next(iter(tm._Kamades__tt)))", None),
], ids=["a refused start", "a failed start", "a taken identifier"])
def test_a_new_thread_cleaned_up_on(snippet, factory, answer):
    run(snippet, f"""
        tm = manager()
        seen = []
        rows = len(tm._Kamades__tt)
        fakes.RegisterBedoneFactory({factory})
        assert tm.CreateThread(bStart_=True) is {answer!r}
        assert seen == [True]
        assert len(tm._Kamades__tt) == rows and consistent(tm)
        tm.CleanUp()
    """)


@pytest.mark.parametrize("replace", [
    # the addition of a task that encloses the thread
    "tm._AddTaskEntry(Task(next_id(), host=me), True) is not None",
    # a new thread that encloses it, not started
    "tm.CreateThread(enclHThrd_=me, bStart_=False) is not None",
    # a new thread that encloses it and starts in it
    "tm.CreateThread(enclHThrd_=me, bStart_=True) is not None",
], ids=["an added task", "a created thread", "a created and started thread"])
def test_the_auto_enclosed_row_replaced_by(snippet, replace):
    run(snippet, f"""
        tm = manager()
        seen, res = [], []
        def body():
            me = threading.current_thread()
            auto_enclose_holding(tm, seen)
            assert seen == []
            res.append({replace})
            res.append(not tm._Kamades__tu[id(me)].teTaskInst.isAutoEnclosed)
        th = threading.Thread(target=body)
        th.start()
        th.join(4 * WAIT)
        assert res == [True, True] and seen == [True]
        assert consistent(tm)
        tm.CleanUp()
    """)


def test_the_releases_of_one_request_are_carried_out_in_the_order_taken(snippet):
    """A request that releases several tasks cleans each up once it gave its holds back, in the
    order it took them off the table: the stop of all tasks with clean-up takes the tasks that do
    not run (the calling thread's auto-enclosed row among them) from the latest identifier down."""
    run(snippet, """
        import tm_standins
        order = []
        plain = tm_standins.Task._CleanUp
        def _CleanUp(self):
            order.append(self.dtaskUID)
            plain(self)
        tm_standins.Task._CleanUp = _CleanUp
        tm = manager()
        ids = [next_id() for _ in range(4)]
        tasks = [Task(tid) for tid in ids]
        for t in tasks:
            assert tm._AddTaskEntry(t, False) == t.dtaskUID
        assert tm._StopAllTasks(True) == []
        assert set(ids) < set(order) and order == sorted(order, reverse=True), (order, ids)
        assert not any(t.isValid for t in tasks) and consistent(tm)
        tm.CleanUp()
    """)
