"""User tasks the way applications break things: a clean-up of the connection while a request holds
its API mutex and another waits for it, stops and joins from many threads while the task runs and
ends, interpreter exit with a daemon thread waiting in a join, a fork while a
request holds the API mutex, and cycles through the application's task instance collected. Each
scenario runs in a fresh interpreter."""

import pytest

from testkit import codes_in
from kitbase import SNIPPET_PREAMBLE, printed, snippet_runner

PRELUDE = SNIPPET_PREAMBLE + """
import weakref
from ut_standins import *
from tarvikrte_testing import fakes
from tarvik import EExecutionCmdID as C
"""


run = snippet_runner(PRELUDE, verify=printed("DONE"), answer=lambda res: (res, res.stdout + res.stderr))


def test_a_clean_up_while_a_request_holds_the_api_mutex_wakes_its_waiters(snippet):
    res, out = run(snippet, """
        proxy, tm = harness()
        conn, mirror, ext = connection()
        tm.block = True
        tm.release.clear()
        got = {}
        a = threading.Thread(target=lambda: got.__setitem__("a", conn._StartUTask()))
        a.start()
        assert tm.inside.wait(30)                   # inside the task manager, the API mutex held
        b = threading.Thread(target=lambda: got.__setitem__("b", conn._StartUTask()))
        b.start()
        assert stays_false(lambda: "b" in got, 0.3)  # waits for the API mutex
        conn.CleanUp()                               # from a third thread, while both are inside
        assert wait_for(lambda: "b" in got, timeout=30) and got["b"] is False
        assert "a" not in got                       # still inside the task manager
        tm.release.set()
        a.join(30); b.join(30)
        assert got == {"a": True, "b": False} and len(tm.calls) == 1, (got, tm.calls)
        assert conn._Fumiro__isInvalid and not conn._StartUTask() and not conn._JoinUTask()
        print("DONE\\n", end="", flush=True)
    """)
    assert not codes_in(out), out


def test_stops_and_joins_from_many_threads_while_the_task_runs_and_ends(snippet):
    run(snippet, """
        class Spin(_XTask):
            def __init__(self, q):
                self.cycles = 0
                super().__init__(config(runPhaseFrequencyMS=1, isExternalQueueEnabled=q))
            def RunXTask(self):
                self.cycles += 1
                return True
        for round_ in range(4):
            tm, proxy = framework(messaging=False)
            t = Spin(round_ % 2 == 1)
            conn = t._agent._uTask._Tobsug__utConn
            assert t.Start() and wait_for(lambda: t.cycles > 2)
            answers, stop = [], threading.Event()
            def hammer(i):
                while not stop.is_set():
                    r = conn._StopUTask(False, False) if i % 2 else conn._JoinUTask(0.002)
                    answers.append(r)
            threads = [threading.Thread(target=hammer, args=(i,)) for i in range(4)]
            for th in threads:
                th.start()
            try:
                assert wait_for(lambda: len(answers) > 8)
                # the task is stopped and ends while the requests go on
                assert t.Stop() and t.Join() and t.isDetachedFromFW
                n = len(answers)
                assert wait_for(lambda: len(answers) > n + 8)
            finally:
                stop.set()
                for th in threads:
                    th.join(30)
            assert not any(th.is_alive() for th in threads)
            assert all(r in (True, False) for r in answers)
            tm.CleanUp()
            # detached: a stop is refused, a join has nothing left to wait for
            assert not conn._StopUTask() and conn._JoinUTask()
        print("DONE\\n", end="", flush=True)
    """, timeout=120)


def test_a_detach_request_never_holds_the_data_mutex_while_the_task_manager_stops_the_driver(snippet):
    """The task manager's stop takes the driver's state mutex, which the driver's own thread may
    hold while it passes a state change to the connection under the connection's data mutex: the
    stop waits for that thread, so a detach must not hold the data mutex meanwhile."""
    run(snippet, """
        tm, proxy = framework(messaging=False)
        class Spin(_XTask):
            def __init__(self):
                self.cycles = 0
                super().__init__(config(runPhaseFrequencyMS=2))
            def RunXTask(self):
                self.cycles += 1
                return True
        t = Spin()
        assert t.Start() and wait_for(lambda: t.cycles > 1)
        conn, drv = t._agent._uTask._Tobsug__utConn, tm.GetTask(t.taskUID)
        class Stopper(FakeTMgr):
            def _StopUTask(self, utConn_, bCancel_=False, bCleanupDriver_=True):
                # as the real stop waits for the driver's state mutex: a state change of the
                # driver's thread, passed to the connection, has to get through first
                changed = threading.Thread(target=lambda: conn._UpdateUTD(drv))
                changed.start()
                changed.join(5)
                self.calls.append(("stop", not changed.is_alive(), bCancel_, bCleanupDriver_))
                return True
        proxy.fake = Stopper()
        t.DetachFromFW()
        assert proxy.fake.calls == [("stop", True, False, False)], proxy.fake.calls
        assert t.isDetachedFromFW
        proxy.fake = None
        assert tm.StopTask(drv.dtaskUID) and tm.JoinTask(drv.dtaskUID)
        tm.CleanUp()
        print("DONE\\n", end="", flush=True)
    """, timeout=60)


def test_a_detach_of_a_failing_task_never_holds_the_data_mutex_while_it_reads_the_error(snippet):
    """A task start holds the task manager's data mutex while it asks every connection, under that
    connection's data mutex, whether it is connected; a detach of an aborting task reads the
    error the task keeps from the task manager: it must not hold its data mutex meanwhile. The
    stand-in proxy parks the aborting task's own thread while it is aborting (so the mirror stays
    attached) and holds the detaching thread inside the proxy query it makes just before it asks
    the task manager, while another thread starts a task."""
    run(snippet, """
        tm, proxy = framework()
        detacher, a_in_proxy, park, parked = None, threading.Event(), threading.Event(), threading.Event()

        avail = Proxy._PxyIsBiblumAvailable
        def _PxyIsBiblumAvailable(self):
            if threading.current_thread() is detacher and not a_in_proxy.is_set():
                a_in_proxy.set()
                time.sleep(1.0)          # a start runs meanwhile
            return avail(self)
        Proxy._PxyIsBiblumAvailable = _PxyIsBiblumAvailable

        aborter = {}
        failure = Proxy._PxyHasLcCompAnyFailureState
        def _PxyHasLcCompAnyFailureState(self, *a, **k):
            if threading.current_thread().name == aborter.get("thread") and not parked.is_set():
                xd = aborter["conn"]._Fumiro__xd
                if xd is not None and xd.utaskXState is not None and xd.utaskXState.isUtAborting:
                    parked.set()
                    park.wait(30)        # the aborting task's own thread waits here, aborting
            return failure(self, *a, **k)
        Proxy._PxyHasLcCompAnyFailureState = _PxyHasLcCompAnyFailureState

        class Aborter(_XTask):
            def __init__(self):
                super().__init__(config(runPhaseFrequencyMS=5, isExternalQueueEnabled=True))
            def RunXTask(self):
                aborter["thread"] = threading.current_thread().name
                return C.ABORT

        class Idle(_XTask):
            def __init__(self):
                super().__init__(config(runPhaseFrequencyMS=5))
            def RunXTask(self):
                return True

        t = Aborter()
        aborter["conn"] = t._agent._uTask._Tobsug__utConn
        assert t.Start() and parked.wait(30)
        got = {}
        def start():
            a_in_proxy.wait(30)
            idle = Idle()
            got["start"] = idle.Start()
            got["idle"] = idle
        def detach():
            global detacher
            detacher = threading.current_thread()
            t.DetachFromFW()
            got["detached"] = t.isDetachedFromFW
        b = threading.Thread(target=start, daemon=True); b.start()
        a = threading.Thread(target=detach, daemon=True); a.start()
        a.join(15); b.join(5)
        hung = a.is_alive() or b.is_alive()
        park.set()
        if hung:
            print("DEADLOCK", got, flush=True)
            os._exit(3)
        assert got["start"] and got["detached"], got
        # the detached task keeps that its run failed
        assert not t.isErrorFree and not t.isFatalErrorFree
        got["idle"].Stop() and got["idle"].Join()
        print("DONE\\n", end="", flush=True)
    """, timeout=90)


# A task that cycles every 2 ms until `stop` is set, with or without an external queue.
SPIN_TASK = """
        class Spin(_XTask):
            def __init__(self, q):
                self.cycles, self.stop = 0, False
                super().__init__(config(runPhaseFrequencyMS=2, isExternalQueueEnabled=q))
            def RunXTask(self):
                self.cycles += 1
                return not self.stop
"""


@pytest.mark.parametrize("answer", ["task manager", "false after the end"])
def test_a_join_under_way_when_the_task_ends_answers_true(snippet, answer):
    """The driver's end detaches the user task at any moment of a join: the join answers from that
    end, never from the step that found the task gone (the task manager's check of the connection,
    or any refusal after it). A task manager stand-in makes the task end between the connection's
    checks and the task manager's."""
    run(snippet, f"""
        tm, proxy = framework(messaging=False)
    """ + SPIN_TASK + f"""
        class EndsFirst(FakeTMgr):
            def _JoinUTask(self, utConn_, timeout_=None):
                task.stop = True
                assert wait_for(lambda: task.isDetachedFromFW)
                if {answer!r} == "task manager":
                    return tm.JoinUTask(utConn_, timeout_=timeout_)
                return False
        for q in (False, True):
            task = Spin(q)
            assert task.Start() and wait_for(lambda: task.cycles > 1)
            proxy.fake = EndsFirst()
            assert task.Join() is True and task.isDone, task.ToString()
            assert task.Join() is True
            proxy.fake = None
        tm.CleanUp()
        print("DONE\\n", end="", flush=True)
    """, timeout=90)


def test_a_stop_under_way_when_the_task_ends_answers_true_without_a_report(snippet):
    """The same end between the connection's checks and the task manager's, for a stop: the task
    manager finds the connection detached; nothing is left to stop, and nothing is reported (a
    fatal report there would fail the whole run)."""
    res, out = run(snippet, """
        tm, proxy = framework(messaging=False)
    """ + SPIN_TASK + """
        class EndsFirst(FakeTMgr):
            def _StopUTask(self, utConn_, bCancel_=False, bCleanupDriver_=True):
                task.stop = True
                assert wait_for(lambda: task.isDetachedFromFW)
                return tm.StopUTask(utConn_, bCancel_=bCancel_, bCleanupDriver_=bCleanupDriver_)
        for q in (False, True):
            task = Spin(q)
            assert task.Start() and wait_for(lambda: task.cycles > 1)
            proxy.fake = EndsFirst()
            assert task.Stop() is True and task.Join() and task.isDone, task.ToString()
            proxy.fake = None
        tm.CleanUp()
        print("DONE\\n", end="", flush=True)
    """, timeout=90)
    assert not codes_in(out), out


def test_detach_requests_while_the_driver_changes_its_state(snippet):
    run(snippet, """
        tm, proxy = framework(messaging=False)
        class Short(_XTask):
            def __init__(self, q, n):
                self.cycles, self.n = 0, n
                super().__init__(config(runPhaseFrequencyMS=1, isExternalQueueEnabled=q))
            def RunXTask(self):
                self.cycles += 1
                return self.cycles < self.n
        for round_ in range(60):
            # the task ends by itself after a cycle or two: its state changes while the detach
            # request may be stopping it
            t = Short(round_ % 2 == 1, 1 + round_ % 3)
            assert t.Start()
            t.DetachFromFW()
            assert t.isDetachedFromFW and t.Join()
        tm.CleanUp()
        print("DONE\\n", end="", flush=True)
    """, timeout=120)


def test_exit_with_a_daemon_thread_waiting_in_a_join(snippet):
    res, out = run(snippet, """
        tm, proxy = framework(messaging=False)
        class Forever(_XTask):
            def __init__(self):
                self.cycles = 0
                super().__init__(config(runPhaseFrequencyMS=5))
            def RunXTask(self):
                self.cycles += 1
                return True
        t = Forever()
        assert t.Start() and wait_for(lambda: t.cycles > 1)
        inside_at_exit(t.Join, settle=0)
        print("DONE\\n", end="", flush=True)
    """, timeout=60)
    assert res.returncode == 0 and "Fatal Python error" not in out, out


@pytest.mark.lock_takeover  # the child takes the mutex over from the requesting thread
def test_fork_while_a_request_holds_the_api_mutex(snippet):
    run(snippet, """
        proxy, tm = harness()
        conn, mirror, ext = connection()
        tm.block = True
        tm.release.clear()
        th = threading.Thread(target=conn._StartUTask)
        th.start()
        assert tm.inside.wait(30)
        pid = os.fork()
        if pid == 0:
            # the holder does not exist here: the child's requests get the mutex
            tm.block = False
            ok = conn._StartUTask() and conn._StartUTask()
            os._exit(0 if ok else 3)
        _, status = os.waitpid(pid, 0)
        tm.release.set()
        th.join(30)
        assert os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0, status
        print("DONE\\n", end="", flush=True)
    """, timeout=60)


def test_cycles_through_the_application_task_instance_are_collected(snippet):
    run(snippet, """
        tm, proxy = framework()
        class Task(_XTask):
            def __init__(self, cycles, q):
                self.cycles, self.limit = 0, cycles
                self.me = self                      # a cycle of the application's own
                super().__init__(config(runPhaseFrequencyMS=2, isExternalQueueEnabled=q))
            def RunXTask(self):
                self.cycles += 1
                return self.cycles < self.limit
        refs = []
        for q in (False, True):
            never = Task(3, q)                      # created, never started
            done = Task(3, q)
            assert done.Start() and done.Join() and done.isDone
            refs += [weakref.ref(never), weakref.ref(done), weakref.ref(done._agent)]
            del never, done
        class Sub(Task):                            # a subclass built and dropped
            pass
        refs.append(weakref.ref(Sub(2, False)))
        for _ in range(3):
            gc.collect()
        alive = [r() for r in refs if r() is not None]
        assert not alive, alive
        tm.CleanUp()
        print("DONE\\n", end="", flush=True)
    """)


def test_a_queue_made_by_a_task_that_has_ended_is_released_without_a_report(snippet):
    # The receiver's queue is made on the thread of the task that creates and starts it; that task
    # ends first. The queue's own signal stays the queue's: released later (the start of another
    # task releases the ended receiver), it is given once, as its release gives it.
    res, out = run(snippet, """
        import tarvik
        E = tarvik.EExecutionCmdID

        class Rx(tarvik.Task):
            def __init__(self):
                c = tarvik.TaskConfig()
                c.runPhaseFrequencyMS = 5
                c.isExternalQueueEnabled = True
                super().__init__(taskConfig_=c)
            def RunXTask(self):
                return E.CONTINUE
            def ProcessExternalMessage(self, m):
                return E.CONTINUE

        class Maker(tarvik.Task):
            def RunXTask(self):
                self.rx = Rx()
                assert self.rx.Start()
                return E.STOP

        class Other(tarvik.Task):
            def RunXTask(self):
                return E.STOP

        assert tarvik.StartTarvik("--suppress-start-preamble")
        m = Maker()
        assert m.Start() and m.Join(30.0)
        assert m.rx.Stop() and m.rx.Join(30.0)
        o = Other()
        assert o.Start() and o.Join(30.0)
        tarvik.StopTarvik()
        assert tarvik.JoinTarvik()
        print("DONE", flush=True)
    """)
    assert "Internal fatal error" not in out, out


def test_a_run_releases_the_tasks_it_deferred_and_leaves_none_to_the_next_run(snippet):
    # A task that died keeps its cease state, and its release waits for it; the end of the run
    # releases what is still waiting, so that the next run's manager never releases a task of an
    # ended framework (its queue and records).
    res, out = run(snippet, """
        import tarvik
        from tarvikrte._rfw.fwssys.fwcore.ipc.tsk import kamades
        E = tarvik.EExecutionCmdID

        class Dies(tarvik.Task):
            def __init__(self, queue, go):
                c = tarvik.TaskConfig()
                c.runPhaseFrequencyMS = 5
                c.isExternalQueueEnabled = queue
                super().__init__(taskConfig_=c)
                self.go = go
            def RunXTask(self):
                assert self.go.wait(WAIT)
                tarvik.LogFatal("dies")
            def ProcessExternalMessage(self, m):
                return E.CONTINUE

        for round_ in range(2):
            assert tarvik.StartTarvik("--suppress-start-preamble")
            go = threading.Event()
            tasks = [Dies(queue, go) for queue in (False, True)]
            assert all(t.Start() for t in tasks)
            go.set()
            assert all(t.Join(30.0) for t in tasks)
            tarvik.StopTarvik()
            assert not tarvik.JoinTarvik()
            pending = kamades._Kamades._Kamades__lstPendingCleanup
            assert pending == [], (round_, pending)
            assert all(not t.isAttachedToFW for t in tasks)
        print("DONE", flush=True)
    """)
    assert "-10200" not in out and "-6375" not in out, out


def test_a_clean_up_of_the_connection_while_the_task_manager_carries_its_join(snippet):
    """The task manager carries a join, its wait under way, when another thread cleans the
    connection up and drops the test's reference to it: the join ends with an answer, the
    connection stays whole through it (then invalid), and the next requests are answered without
    a crash."""
    run(snippet, """
        tm, proxy = framework(messaging=False)
    """ + SPIN_TASK + """
        inside, go = threading.Event(), threading.Event()
        class Carries(FakeTMgr):
            def _JoinUTask(self, utConn_, timeout_=None):
                inside.set()
                assert go.wait(30)
                return tm.JoinUTask(utConn_, timeout_=timeout_)
        task = Spin(False)
        assert task.Start() and wait_for(lambda: task.cycles > 1)
        conn = task._agent._uTask._Tobsug__utConn
        proxy.fake = Carries()
        got = {}
        a = threading.Thread(target=lambda: got.__setitem__("join", task.Join()))
        a.start()
        assert inside.wait(30)                      # the join is inside the task manager
        task.stop = True
        conn.CleanUp()                              # from this thread, mid-join
        del conn
        gc.collect()
        go.set()
        a.join(30)
        assert not a.is_alive() and got.get("join") in (True, False), got
        proxy.fake = None
        assert not task.Start() and task.Join() in (True, False)
        assert wait_for(lambda: not task.isRunning, timeout=30)
        tm.CleanUp()
        print("DONE\\n", end="", flush=True)
    """, timeout=90)


def test_the_driver_thread_object_is_let_go_of_with_the_data_mutex_given_back(snippet):
    """The connection's record is the last hold of an ended driver's host thread object, which the
    next start lets go of while it releases that driver. The finaliser of that object is the
    host's and the application's: here it asks another thread for the ended task's state text,
    which takes that connection's data mutex. Under the record's hold that thread would wait for
    the hold's end, and the finaliser for that thread."""
    run(snippet, """
        tm, proxy = framework(messaging=False)
        seen, first = [], {}

        def on_thread_gone(conn):
            done = []
            t = threading.Thread(target=lambda: done.append(conn._utXStateToString))
            t.start()
            t.join(30)
            seen.append(len(done) == 1)             # the other thread got through

        class Watched(_XTask):
            def RunXTask(self):
                if "conn" in first and "finalizer" not in first:
                    first["finalizer"] = weakref.finalize(threading.current_thread(), on_thread_gone, first["conn"])
                return False                        # one cycle

        task = Watched()
        conn = first["conn"] = task._agent._uTask._Tobsug__utConn
        assert task.Start() and task.Join(30) and task.isDone
        assert conn._Fumiro__xd.dtaskPyThread is not None
        del task
        gc.collect()
        assert seen == [] and first.pop("finalizer").alive
        del first["conn"]
        nxt = Watched()                             # its start releases the ended driver
        assert nxt.Start() and nxt.Join(30)
        assert seen == [True], seen
        assert conn._Fumiro__isInvalid
        tm.CleanUp()
        print("DONE\\n", end="", flush=True)
    """, timeout=90)


def test_clean_ups_of_the_record_while_the_task_ends_or_runs_on_unwatched(snippet):
    """The connection's record is cleaned up from another thread while its driver ends (the
    driver's last updates take the same data mutex), and tasks dropped while they still run are
    released by later starts and by the framework's end: every request is answered and nothing is
    reported."""
    res, out = run(snippet, """
        tm, proxy = framework(messaging=False)
        class Short(_XTask):
            def __init__(self, n):
                self.cycles, self.limit = 0, n
                super().__init__(config(runPhaseFrequencyMS=1))
            def RunXTask(self):
                self.cycles += 1
                return self.cycles < self.limit
        for round_ in range(12):
            t = Short(2 + round_ % 3)
            conn = t._agent._uTask._Tobsug__utConn
            go = threading.Event()
            c = threading.Thread(target=lambda: (go.wait(30), conn.CleanUp()))
            c.start()
            assert t.Start()
            go.set()                                # the clean-up races the task's end
            assert t.Join(30) in (True, False)
            c.join(30)
            assert not c.is_alive() and conn._Fumiro__isInvalid
            del t, conn
            dropped = Short(10 ** 9)                # dropped while it runs
            assert dropped.Start() and wait_for(lambda: dropped.cycles > 1)
            del dropped
            gc.collect()
        tm.CleanUp()
        print("DONE\\n", end="", flush=True)
    """, timeout=120)
    assert not codes_in(out), out


def test_lives_from_several_threads_release_every_driver_whose_user_task_was_dropped(snippet):
    """Starts, stops and joins of user tasks from several threads at once, each task dropped once
    joined: the next start (on any thread) releases the drivers whose user task went away, while the
    other threads' tasks start, end and are dropped. Every request is answered, and once the threads
    are done a start on this thread leaves no driver of a dropped task alive: neither in the table
    nor held by what a release kept from one request to the next."""
    res, out = run(snippet, """
        tm, proxy = framework(messaging=False)
        class Idle(_XTask):
            def __init__(self, q):
                super().__init__(config(runPhaseFrequencyMS=1, isExternalQueueEnabled=q))
            def RunXTask(self):
                return True
        def driver_rows():
            return {tid for tid, row in tm._Kamades__tt.items() if row.teIsXTaskEntry}
        answers, drivers, errors = [], [], []
        def lives(i):
            try:
                for n in range(25):
                    t = Idle((i + n) % 2 == 1)
                    started = t.Start()
                    d = tm.GetTask(t.taskUID, bDoWarn_=False) if started else None
                    if d is not None:
                        drivers.append(d)
                    d = None
                    answers.append((started, t.Stop(), t.Join(WAIT)))
                    del t
            except BaseException as e:
                errors.append(repr(e))
        threads = [threading.Thread(target=lives, args=(i,)) for i in range(4)]
        for th in threads:
            th.start()
        for th in threads:
            th.join(4 * WAIT)
        assert not any(th.is_alive() for th in threads)
        assert not errors, errors
        assert len(answers) == 100 and all(a == (True, True, True) for a in answers), answers
        assert len(drivers) == 100
        # a last life on this thread: its start releases every driver of a dropped task
        t = Idle(False)
        assert t.Start() and t.Stop() and t.Join(WAIT)
        last = t.taskUID
        gc.collect()
        assert driver_rows() == {last}, (driver_rows(), last)
        # each driver's face is held by the list alone (and by `d` and the count's argument here)
        held = []
        while drivers:
            d = drivers.pop()
            held.append(sys.getrefcount(d))
        d = None
        assert held == [2] * 100, held
        del t
        tm.CleanUp()
        print("DONE\\n", end="", flush=True)
    """, timeout=180)
    assert not codes_in(out), out
