"""The rows the task manager answers without a look-up of its maps. The calling thread's row: a
thread keeps the row it found and asks the table again only once the map by thread stops holding
that row (another row took the thread's key, or the row left the table), and a thread that found
no row asks again once the table changed. The row a thread entered or found by task identifier
last: answered again while the map by identifier holds it. The deferred releases a start takes
over decide only for tasks still valid. Starts, stops and joins of user tasks from several threads
at once, while tasks end on their own, keep every thread's answer its own. Each scenario runs in a
fresh interpreter."""

from kitbase import SNIPPET_PREAMBLE, snippet_runner

STANDINS = SNIPPET_PREAMBLE + """
from tm_standins import *
"""

FRAMEWORK = SNIPPET_PREAMBLE + """
import tarvik
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk import biblum
E = tarvik.EExecutionCmdID


class Idle(tarvik.Task):
    '''Cycles until it is stopped.'''
    def __init__(self):
        cfg = tarvik.TaskConfig()
        cfg.runPhaseFrequencyMS = 2
        super().__init__(taskConfig_=cfg)

    def RunXTask(self):
        return E.CONTINUE


class Once(tarvik.Task):
    '''Ends after its first cycle.'''
    def RunXTask(self):
        return E.STOP


tarvik.RtePolicyConfigure([tarvik.ERtePolicyID.eDisableSubSystemMultiProcessing])
assert tarvik.StartTarvik()
"""

EPILOGUE = """
tarvik.StopTarvik()
tarvik.JoinTarvik()
"""

run_standins = snippet_runner(STANDINS, ok="last", timeout=60)
run_framework = snippet_runner(FRAMEWORK, epilogue=EPILOGUE, ok="line", timeout=180)


def test_a_thread_s_remembered_row_follows_the_map_by_thread(snippet):
    # A worker thread asks for its row at each step the main thread hands it; between the steps
    # the main thread changes the rows under the worker's thread key.
    run_standins(snippet, """
        tm = manager()
        steps, answers = [threading.Event() for _ in range(5)], []
        done = threading.Event()
        def worker():
            for ev in steps:
                assert ev.wait(WAIT)
                ev.clear()
                row = tm._Kamades__GetCurTableEntry()
                answers.append((row, None if row is None else row.teTaskInst, tm._GetCurTask()))
                done.set()
        th = threading.Thread(target=worker)
        th.start()
        def step(i):
            done.clear()
            steps[i].set()
            assert done.wait(WAIT)
            return answers[i]
        # no row yet: none, remembered for the table as it is
        assert step(0) == (None, None, None)
        # a task enclosing the worker enters the table: the worker's "no row" is stale
        t1 = Task(1500, host=th)
        assert tm._AddTaskEntry(t1, False) == 1500
        row1, task, cur = step(1)
        assert task is t1 and cur is t1
        # a second task of the same thread takes the thread key from the first, whose row stays in
        # the table by its identifier: the worker's remembered row is no longer its row
        t2 = Task(1501, host=th)
        assert tm._AddTaskEntry(t2, False) == 1501
        assert 1500 in tm._Kamades__tt and tm._Kamades__tu[id(th)].teTaskInst is t2
        row2, task, cur = step(2)
        assert task is t2 and cur is t2 and row2 is not row1
        # the row that holds the thread key leaves the table while the worker still holds it (so
        # it stays alive): the thread has no row any more
        assert tm._Kamades__RemoveFromTable(t2)
        assert id(th) not in tm._Kamades__tu
        assert step(3) == (None, None, None)
        # the first task's row, which lost the thread key, leaves with the purge of the next add
        t1.CleanUp()
        assert tm._AddTaskEntry(Task(1502), False) == 1502
        assert 1500 not in tm._Kamades__tt
        assert step(4) == (None, None, None)
        th.join(WAIT)
        assert not th.is_alive() and consistent(tm)
        # the main thread's own row, remembered across all these changes, is still its own
        assert tm._GetCurTask().dHThrd is threading.current_thread()
        tm.CleanUp()
        assert tm._Kamades__GetCurTableEntry() is None and tm._GetCurTask() is None
    """)


def test_a_thread_s_remembered_row_of_an_identifier_follows_the_map_by_identifier(snippet):
    # The main thread enters and looks up rows by identifier (and remembers the last one); another
    # thread takes them out of the table in the ways a row leaves it, while the main thread keeps
    # the row object alive.
    run_standins(snippet, """
        tm = manager()
        get = tm._Kamades__GetTableEntry
        t1 = Task(1500)
        assert tm._AddTaskEntry(t1) == 1500
        row1 = get(1500)
        assert row1 is not None and row1.teTaskInst is t1 and tm.GetTask(1500) is t1
        # removed by another thread: no row for the identifier any more
        in_another_thread(lambda: tm._Kamades__RemoveFromTable(t1))
        assert 1500 not in tm._Kamades__tt
        assert get(1500, False) is None and tm.GetTask(1500, False) is None
        # a new row under the same identifier, entered by another thread: that row is answered
        t2 = Task(1500)
        in_another_thread(lambda: tm._AddTaskEntry(t2))
        row2 = get(1500)
        assert row2 is not None and row2 is not row1 and tm.GetTask(1500) is t2
        # a row whose task is no longer valid leaves with the purge of the next add, made by
        # another thread: none again
        t2.CleanUp()
        in_another_thread(lambda: tm._AddTaskEntry(Task(1501)))
        assert 1500 not in tm._Kamades__tt
        assert get(1500, False) is None and row2 is not None
        # the table's clean-up leaves no row to answer
        assert get(1501) is not None
        tm.CleanUp()
        assert get(1501, False) is None
    """)


def test_a_start_takes_over_only_the_deferred_releases_of_tasks_still_valid(snippet):
    # A stop with removal of a running task defers its release. One deferred task that was cleaned
    # up meanwhile by other means is dropped by the next start without a decision; one that ended
    # and is still valid is released by it.
    run_standins(snippet, """
        tm = manager()
        pending = lambda: kamades._Kamades._Kamades__lstPendingCleanup
        f, g = Task(1500), Task(1501)
        for t in (f, g):
            assert tm._AddTaskEntry(t) == t.dtaskUID and tm.StartTask(t.dtaskUID)
        for t in (f, g):
            assert tm.StopTask(t.dtaskUID) and t.thread.join(WAIT) is None and not t.thread.is_alive()
        assert pending() == [f, g]
        f.CleanUp()
        h = Task(1502)
        assert tm._AddTaskEntry(h) == h.dtaskUID and tm.StartTask(h.dtaskUID)
        assert pending() == [] and 1501 not in tm._Kamades__tt and not g.isValid
        # only released tasks deferred: the take decides nothing and leaves nothing behind
        assert tm.StopTask(h.dtaskUID) and h.thread.join(WAIT) is None
        assert pending() == [h]
        h.CleanUp()
        tm._Kamades__HMPCU()
        assert pending() == []
        # the row of the task cleaned up by other means leaves with the purge of the next add
        assert tm._AddTaskEntry(Task(1503)) == 1503
        assert 1502 not in tm._Kamades__tt and consistent(tm)
        tm.CleanUp()
    """)


def test_user_tasks_started_stopped_and_joined_from_several_threads_while_tasks_end(snippet):
    # Six threads each run lives of user tasks (start, stop, join) beside tasks that end on their
    # own; between the requests each asks for its current task, which is its own row every time,
    # while the other threads' requests change the table.
    run_framework(snippet, """
        tm = biblum._Biblum()
        errors, lives = [], []
        barrier = threading.Barrier(6)
        def worker(k):
            try:
                barrier.wait(WAIT)
                me = tm._GetCurTask(True)
                assert me is not None and me.dHThrd is threading.current_thread()
                for j in range(15):
                    t = Idle() if j % 3 else Once()
                    assert t.Start()
                    assert tm._GetCurTask() is me
                    if j % 3:
                        t.Stop()
                    assert t.Join(WAIT)
                    assert tm._GetCurTask() is me
                    lives.append(k)
            except BaseException as e:
                errors.append(repr(e))
        ths = [threading.Thread(target=worker, args=(k,)) for k in range(6)]
        for th in ths: th.start()
        for th in ths: th.join(120)
        assert not any(th.is_alive() for th in ths), "a request never returned"
        assert not errors, errors
        assert len(lives) == 90
        # no driver of these lives still runs once the threads are done
        def running_drivers():
            return [e for e in tm._Kamades__tt.values() if e.teIsXTaskEntry and e.teTaskInst.isRunning]
        assert wait_for(lambda: not running_drivers(), lambda: f"drivers still running: {len(running_drivers())}")
    """)
