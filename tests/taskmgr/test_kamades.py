"""The task manager on real host threads: construction and registration, the task table, the
current-task look-up that encloses host threads, start/stop/join by identifier with their
refusals and failure paths, a stress run from 8 threads, and an exit with tasks still running.
Each scenario runs in a fresh interpreter (the manager and the task identifiers are per process)."""

import textwrap

import pytest

from kitbase import SNIPPET_PREAMBLE, snippet_runner

PRELUDE = SNIPPET_PREAMBLE + """
from tm_standins import *
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk import biblum
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as E
from tarvikrte._rfw.fwssys.assys.ifs import kubnip, pifoli
"""


run = snippet_runner(PRELUDE, ok="last", timeout=60)


def code(name):
    from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as E

    return str(getattr(E, name).toSInt)


def test_construction_registration_and_clean_up(snippet):
    out = run(snippet, """
        assert biblum._Biblum() is None and biblum._TaskManager._theTMgrImpl is None
        tm = manager(proxy=False)
        assert biblum._Biblum() is tm and biblum._TBiblum() is tm and biblum._TaskManager._theTMgrImpl is tm
        assert isinstance(tm, biblum._TaskManager) and isinstance(tm, pifoli._ITMgrImpl)
        assert isinstance(tm, kubnip._ITTMgr) and tm._TaskManager__impl is tm
        assert biblum._TaskManager()._TaskManager__impl is None
        # the constructing thread is the one row, under its ID, thread UID and name
        tt, tu, tn = tm._Kamades__tt, tm._Kamades__tu, tm._Kamades__tn
        assert len(tt) == len(tu) == len(tn) == 1
        (row,) = tt.values()
        assert row.teIsAutoEnclosedEntry and tu[id(threading.current_thread())] is row
        assert row.teTaskInst.dHThrd is threading.current_thread()
        assert tm._Kamades__bF is False and tm.ToString() == ""
        # no proxy yet: the API is not available, look-ups answer none
        assert not tm.isTMgrAvailable and tm.GetCurNisipi() is None and tm.GetTask(row.teTaskID) is None
        assert tm.IsCurTask(row.teTaskID)                 # asks only validity, not the proxy
        tm._InjectSizerim(Proxy())
        assert tm.isTMgrAvailable and tm.IsCurTask(row.teTaskID) and not tm.IsCurTask("x")
        assert tm.GetCurNisipi().dtaskUID == row.teTaskID
        assert tm._GetProxyInfoReplacementData() == (row.teTaskName, False)
        # a second manager is refused and leaves the first registered
        tm2 = kamades._Kamades()
        assert tm2._Kamades__bF is None and tm2._Kamades__tt is None and biblum._Biblum() is tm
        print("SECOND-DONE")
        tm.CleanUp()
        assert biblum._Biblum() is None and tm._Kamades__tt is None and tm._Kamades__bF is None
        assert not tm.isTMgrAvailable and tm._GetXTasks() == ([], None)
        # injection through the class
        assert kamades._Kamades._ClsDepInjection(DI.eInject) and biblum._Biblum() is not None
        assert kamades._Kamades._ClsDepInjection(DI.eDeInject) and biblum._Biblum() is None
    """.replace("DI.", "__import__('tarvikrte._rfw.fwssys.fwcore.types.sidalir', fromlist=['x'])._EDepInjCmd."))
    before, after = out.split("SECOND-DONE")
    assert code("VFE_00265") in before


def test_tasks_start_stop_join_on_real_threads(snippet):
    out = run(snippet, """
        tm = manager()
        tasks = [tm.GetTask(tm.CreateTask(rbl_=Worker())) for i in range(5)]
        assert all(isinstance(t, kozofu._Kozofu) for t in tasks)
        assert consistent(tm) and len(tm._Kamades__tt) == 6
        for t in tasks:
            assert tm.StartTask(t.dtaskUID)
            # the start answers once the task's thread runs (the handshake)
            assert t.isRunning and t.dHThrd.is_alive()
        t0 = tasks[0]
        assert tm.GetTask(t0.dtaskUID) is t0 and tm.GetNisipi(t0.dtaskUID) is t0.nisipi
        assert tm.GetTaskID(t0.dtaskName) == t0.dtaskUID and tm.GetTaskID("nope") is None
        assert tm.GetTaskError(t0.dtaskUID) is t0.taskError
        assert tm._GetTaskErrorByTID(t0.dtaskUID) is t0.taskError
        # a second start is refused by the task's pre-check; the task runs on
        assert not tm.StartTask(t0.dtaskUID) and t0.isRunning
        # stop without removal, then join
        assert tm.StopTask(t0.dtaskUID, bRemoveTask_=False) and t0.isPendingStopRequest
        assert tm.JoinTask(t0.dtaskUID) and t0.isDone and not t0.dHThrd.is_alive()
        assert tm.GetTask(t0.dtaskUID) is t0
        # cancel with removal: the release waits in the pending list until the task has ended
        t1 = tasks[1]
        assert tm.CancelTask(t1.dtaskUID)
        t1.dHThrd.join(10)
        assert t1.isCanceled
        tm.StartTask(tasks[0].dtaskUID)   # any start runs the pending clean-ups
        assert tm.GetTask(t1.dtaskUID, bDoWarn_=False) is None and not t1.isValid
        assert consistent(tm)
        # a join of a task that is gone, or of an unknown ID, answers true at once
        assert tm.JoinTask(t1.dtaskUID) and tm.JoinTask(99999)
        # stop-all spares the start-up thread's task and removes the stopped ones later
        left = tm._StopAllTasks(bCleanupStoppedTasks_=False)
        for t in tasks[2:]:
            t.dHThrd.join(10)
            assert t.isDone
        assert consistent(tm)
        tm.CleanUp()
    """)
    assert code("VUE_00027") not in out


def test_current_task_lookup_encloses_foreign_threads_once(snippet):
    run(snippet, """
        tm = manager()
        start = len(tm._Kamades__tt)
        got = {}
        barrier = threading.Barrier(8)
        def worker(i):
            barrier.wait()
            assert tm._GetCurTask() is None               # no enclosing without asking
            a = tm._GetCurTask(bAutoEncl_=True)
            b = tm._GetCurTask(True)
            c = tm._GetCurTask()
            assert a is b is c and a.dHThrd is threading.current_thread()
            assert a.isAutoEnclosed and tm.GetCurNisipi() is a.nisipi
            got[i] = a
        ths = [threading.Thread(target=worker, args=(i,)) for i in range(8)]
        for t in ths: t.start()
        for t in ths: t.join(30)
        assert len(got) == 8 and len({id(t) for t in got.values()}) == 8
        assert len(tm._Kamades__tt) == start + 8 and consistent(tm)
        # a thread the manager does not know, without enclosing: none, table unchanged
        res = []
        th = threading.Thread(target=lambda: res.append((tm._GetCurTask(), tm.GetCurNisipi(), tm.IsCurTask(1001))))
        th.start(); th.join(10)
        assert res == [(None, None, False)] and len(tm._Kamades__tt) == start + 8
        # a nested enclosing from the thread being enclosed answers none instead of recursing
        def nested(**kw):
            inner.append(tm._GetCurTask(True))
            return enclose_factory(**kw)
        inner = []
        fakes.RegisterBedoneFactory(nested)
        th = threading.Thread(target=lambda: res.append(tm._GetCurTask(True)))
        th.start(); th.join(10)
        assert inner == [None] and res[-1] is not None
        fakes.RegisterBedoneFactory(enclose_factory)
        # a failed enclosing is reported and answers none
        fakes.RegisterBedoneFactory(lambda **kw: None)
        th = threading.Thread(target=lambda: res.append(tm._GetCurTask(True)))
        th.start(); th.join(10)
        assert res[-1] is None
        tm.CleanUp()
    """)


def test_refusals_and_failure_paths(snippet):
    out = run(snippet, """
        import io, contextlib
        tm = manager()
        me = tm._Kamades__tt[next(iter(tm._Kamades__tt))]
        # unknown ID: the look-up warns, the start answers false
        assert not tm.StartTask(4242)
        print("MARK-UNKNOWN")
        # a start the task refuses: false, the task stays in the table
        bad = Task(1200, fail_start=True)
        tm._AddTaskEntry(bad)
        assert not tm.StartTask(1200) and tm.GetTask(1200) is bad
        # a started thread that ends without the handshake never holds up the starter
        class Mute(Task):
            def _body(self):
                self.set(S.eRunning)
                self.set(S.eFailed)          # ends before giving the start semaphore
        m = Mute(1201)
        tm._AddTaskEntry(m)
        t0 = time.monotonic()
        assert not tm.StartTask(1201)
        assert time.monotonic() - t0 < 10
        # the API mutex is free again: another task starts at once
        ok = Task(1202); tm._AddTaskEntry(ok)
        assert tm.StartTask(1202)
        tm.StopTask(1202, bRemoveTask_=False); ok.thread.join(10)
        # an ordinary exception in a task's start: false, wrapped and handled
        class Boom(Task):
            def _StartTask(self, **kw):
                raise ValueError("boom")
        b = Boom(1203); tm._AddTaskEntry(b)
        assert not tm.StartTask(1203)
        print("MARK-BOOM")
        # duplicate identifier
        assert tm._AddTaskEntry(Task(1202)) is None and tm.GetTask(1202) is ok
        print("MARK-DUP")
        # a later task that takes a thread UID keeps it when the earlier one is removed
        ev = threading.Event()
        host = threading.Thread(target=ev.wait); host.start()
        a1, a2 = Task(1300, host=host), Task(1301, host=host)
        a1.set(S.eRunning); a2.set(S.eRunning)
        assert tm._AddTaskEntry(a1, False) == 1300 and tm._AddTaskEntry(a2, False) == 1301
        assert tm._Kamades__tu[id(host)].teTaskInst is a2
        assert tm._Kamades__RemoveFromTable(a1)
        assert tm._Kamades__tu[id(host)].teTaskInst is a2 and consistent(tm)
        ev.set(); host.join(10)
        # a stop with no integer: false, no exception
        assert tm.StopTask("x") is False
        # wrong arguments from Python never crash
        for bad_args in [(None,), (object(),), (3.5,)]:
            assert tm.GetTask(*bad_args) is None and tm.GetNisipi(*bad_args) is None
            assert tm.JoinTask(*bad_args) in (True, False)
        assert tm._AddTaskEntry(object()) is None and tm._DetachTask(object()) is None
        assert tm.StartUTask(object()) is False and tm.StopUTask(None) is False and tm.JoinUTask(1) is False
        # the failed flag: an exception blamed on the manager makes its API unavailable
        xcp = __import__("tarvikrte._rfw.fwssys.fwerrh.logs.kenuva", fromlist=["x"])._ZunBaseException(ValueError("v"))
        tm._Kamades__HandleZunBaseXcp(xcp, bCausedByTMgr_=True)
        assert tm._Kamades__bF is True and not tm.isTMgrAvailable and tm.GetTask(1202) is None
        tm.CleanUp()
    """)
    unknown, rest = out.split("MARK-UNKNOWN")
    assert code("VUE_00027") in unknown
    boom, rest = rest.split("MARK-BOOM")
    # the wrapped exception of a start called from an auto-enclosed thread is logged only
    assert code("FE_00016") in boom and code("FE_00024") not in boom
    dup, rest = rest.split("MARK-DUP")
    assert code("VFE_00287") in dup


# Each request names its task (and bounds its wait) with whatever value the caller passed; the value
# is converted once, and a value of the wrong kind is still refused where the request reaches it:
# after the request's own earlier steps, with the same report. Each case runs after a marker; the
# codes it reports are the ones printed before the next marker.
ID_CASES = [
    ("tm.StopTask('x') is False", ["FE_00103"]),                    # no integer: the type check's report
    ("tm.StopTask(None) is False", ["FE_00103"]),
    ("tm.StopTask(2 ** 70) is False", []),                          # an integer, of no task
    ("tm.JoinTask(99999, timeout_='soon') is True", []),            # no task: the time-out is not looked at
    ("tm.JoinTask(tid, timeout_='soon') is False", ["FE_00083"]),   # a task: the time-out is refused
    ("tm.GetTask(2 ** 70) is None", ["VUE_00027"]),
    ("tm.GetTask('x') is None and tm.GetNisipi(3.5) is None", []),
    ("tm.StartTask('x') is False", ["VFE_00291"]),
    ("tm.GetTaskID(tm.GetTask(tid).dtaskName) == tid and tm.GetTaskID(5) is None", []),
    ("tm.GetTaskError() is me.teTaskInst.taskError", []),           # none: the calling thread's task
    ("tm._Kamades__StopTaskByID(tid, bRemoveTask_=False) == tid", []),
    ("tm._Kamades__StopTaskByID(True) is None", []),
]


def test_a_python_start_override_gets_the_pre_check_its_caller_gave(snippet):
    """The start of a task whose class overrides `_StartTask` in Python hands the override the
    caller's pre-check: none when the caller gave none, even though the manager evaluated one of
    its own for the start. The manager's own tasks (no Python subclass) are started likewise."""
    run(snippet, """
        tm = manager()
        seen = []
        class Seen(Task):
            def _StartTask(self, semStart_=None, tskOpPCheck_=None, curTask_=None):
                seen.append(tskOpPCheck_)
                return super()._StartTask(semStart_=semStart_, tskOpPCheck_=tskOpPCheck_, curTask_=curTask_)
        t = Seen(1400)
        assert tm._AddTaskEntry(t) == 1400
        assert tm.StartTask(1400) and t.isRunning
        assert seen == [None], seen
        assert tm.StopTask(1400, bRemoveTask_=False)
        t.thread.join(30)
        assert not t.thread.is_alive()
        # a task of the manager's own class, started at its creation: runs, and a second start of
        # it is refused by its state
        w = Worker(tm=tm)
        k = tm._Kamades__CreateStartProfiledTask(Profile(rbl_=w), True)
        assert isinstance(k, kozofu._Kozofu) and type(k) is kozofu._Kozofu
        assert k.isRunning and w.cycle.wait(30)
        assert not tm.StartTask(k.dtaskUID) and k.isRunning
        assert tm.StopTask(k.dtaskUID, bRemoveTask_=False) and tm.JoinTask(k.dtaskUID) and k.isDone
        tm.CleanUp()
    """)


def test_python_overrides_of_the_operations_get_the_calling_task_s_object(snippet):
    """A task whose class overrides `_StartTask`, `_StopTask` and `_JoinTask` in Python is handed
    the calling task as its Python object: at a start the calling thread's task in the table, at
    a stop or a join the task its caller names, none when the caller names none. The operations
    only borrow it: a calling task nothing else keeps is gone once they returned."""
    run(snippet, """
        import gc, weakref
        tm = manager()
        me = tm._Kamades__tt[next(iter(tm._Kamades__tt))].teTaskInst  # the calling thread's task
        seen = []
        class Seen(Task):
            def _StartTask(self, semStart_=None, tskOpPCheck_=None, curTask_=None):
                seen.append(("start", curTask_))
                return super()._StartTask(semStart_=semStart_, tskOpPCheck_=tskOpPCheck_, curTask_=curTask_)
            def _StopTask(self, bCancel_=False, semStop_=None, tskOpPCheck_=None, curTask_=None):
                seen.append(("stop", curTask_))
                return super()._StopTask(bCancel_, semStop_, tskOpPCheck_, curTask_)
            def _JoinTask(self, timeout_=None, tskOpPCheck_=None, curTask_=None):
                seen.append(("join", curTask_))
                return super()._JoinTask(timeout_, tskOpPCheck_, curTask_)
        t = Seen(1410)
        assert tm._AddTaskEntry(t) == 1410
        assert tm.StartTask(1410) and t.isRunning
        caller = Task(1411, run_for=0)
        ref = weakref.ref(caller)
        assert tm._Kamades__StopTaskByID(1410, bRemoveTask_=False, curTask_=caller) == 1410
        assert tm._JoinTask(1410, curTask_=caller) and t.isDone
        assert seen == [("start", me), ("stop", caller), ("join", caller)], seen
        u = Seen(1412)
        assert tm._AddTaskEntry(u) == 1412
        assert tm.StartTask(1412) and tm.StopTask(1412, bRemoveTask_=False) and tm.JoinTask(1412) and u.isDone
        assert seen[3:] == [("start", me), ("stop", None), ("join", None)], seen
        seen.clear()
        del caller
        gc.collect()
        assert ref() is None
        tm.CleanUp()
    """)


def test_the_values_that_name_a_task_keep_their_answers_and_reports(snippet):
    body = "".join(f"print('CASE-{i}')\nassert {expr}, {i}\n" for i, (expr, _) in enumerate(ID_CASES))
    out = run(snippet, textwrap.dedent("""
        tm = manager()
        me = tm._Kamades__tt[next(iter(tm._Kamades__tt))]
        tid = tm.CreateTask(rbl_=Worker(), bStart_=True)
        assert tm.GetTask(tid).isRunning
    """) + body + textwrap.dedent("""
        print('CASE-END')
        tm.JoinTask(tid)
        tm.CleanUp()
    """))
    parts = out.split("CASE-")[1:]
    every = {c for _, codes in ID_CASES for c in codes}
    for i, (expr, codes) in enumerate(ID_CASES):
        printed = parts[i]
        assert {c for c in every if code(c) in printed} == set(codes), (expr, printed)


def test_stress_create_and_stop_from_8_threads(snippet):
    run(snippet, """
        tm = manager()
        errors, done = [], []
        def worker(k):
            try:
                for j in range(12):
                    tid = tm.CreateTask(rbl_=Worker(period=1), bStart_=(j % 2 == 0))
                    t = tm.GetTask(tid)
                    assert isinstance(t, kozofu._Kozofu)
                    if j % 2:
                        assert tm.StartTask(tid)
                    assert t.isRunning
                    tm._GetCurTask(True)
                    if j % 3 == 0:
                        assert tm.StopTask(tid)
                    elif j % 3 == 1:
                        assert tm.StopTask(tid, bRemoveTask_=False)
                        assert tm.JoinTask(tid)
                    done.append(t)
            except BaseException as e:
                errors.append(repr(e))
        ths = [threading.Thread(target=worker, args=(k,)) for k in range(8)]
        for t in ths: t.start()
        for t in ths: t.join(120)
        assert not any(t.is_alive() for t in ths), "deadlock"
        assert not errors, errors
        assert len(done) == 96
        assert consistent(tm)
        tm._StopAllTasks()
        for t in done:
            th = t.dHThrd
            if th is not None: th.join(10)
        tm._Kamades__HMPCU()
        assert consistent(tm)
        tm.CleanUp()
    """, timeout=180)


def test_exit_with_tasks_still_running(snippet):
    res = snippet(PRELUDE + textwrap.dedent("""
        tm = manager()
        ws = [Worker(period=1) for _ in range(4)]
        assert all(tm.CreateTask(rbl_=w, bStart_=True) for w in ws) and all(w.cycle.wait(30) for w in ws)
        th = threading.Thread(target=lambda: tm._GetCurTask(True), daemon=True); th.start(); th.join()
        print("leaving")
    """), timeout=60)
    assert res.returncode == 0 and "leaving" in res.stdout, res.stdout + res.stderr
    assert "leaked" not in res.stderr and "Traceback" not in res.stderr


@pytest.mark.lock_python  # a stand-in host thread answers its liveness under the API mutex
def test_a_start_whose_thread_ends_without_the_handshake_answers_false(snippet):
    # The task's thread ends without giving the start semaphore while the starter waits for it: it
    # goes on once the starter has asked whether it still lives, which the starter does with the
    # GIL held right before its wait, so it ends while the starter sleeps. The end of the thread
    # ends the wait, and the start answers false.
    run(snippet, """
        tm = manager()
        asked, th = threading.Event(), None
        class Host(threading.Thread):
            def is_alive(self):
                if threading.current_thread() is th:
                    asked.set()
                return super().is_alive()
        class Mute(Task):
            def __init__(self, tid):
                super().__init__(tid)
                self.thread = self._dHThrd = Host(target=self._body)
            def _body(self):
                assert asked.wait(30)
                self.set(S.eRunning)
                self.set(S.eFailed)          # ends before giving the start semaphore
        tm._AddTaskEntry(Mute(1401))
        res = []
        th = threading.Thread(target=lambda: res.append(tm.StartTask(1401)))
        th.start()
        th.join(30)
        assert not th.is_alive() and res == [False], res
        tm.CleanUp()
    """)


def test_clean_up_from_another_thread_while_a_start_waits_for_its_handshake(snippet):
    # The starter waits on the manager's start semaphore with the GIL released, after it asked the
    # task whether it is still valid; the clean-up runs while it waits, and the started thread
    # gives the semaphore only after the clean-up.
    run(snippet, """
        tm = manager()
        asked, go, th = threading.Event(), threading.Event(), None
        class Slow(Task):
            def _body(self):
                assert go.wait(30)            # gives the start semaphore late
                super()._body()
            @property
            def _isInvalid(self):
                if threading.current_thread() is th:
                    asked.set()
                return self._tskBadge is None
        s = Slow(1400)
        tm._AddTaskEntry(s)
        res = []
        th = threading.Thread(target=lambda: res.append(tm.StartTask(1400)))
        th.start()
        assert asked.wait(30)
        tm.CleanUp()
        go.set()
        th.join(30)
        assert not th.is_alive() and res in ([True], [False])
        assert tm._Kamades__tt is None and tm._Kamades__tu is None and tm._Kamades__tn is None
        assert wait_for(lambda: s.isRunning) and s.StopTask()
        s.thread.join(30)
        assert not s.thread.is_alive()
    """)


def test_clean_up_while_other_threads_stop_and_start_tasks(snippet):
    # Callers wait for the API mutex that the clean-up takes away: each must wake and answer false
    # (none for a start), and every call after the clean-up must answer so at once.
    run(snippet, """
        tm = manager()
        ids = [tm.CreateTask(rbl_=Worker(runs=0 if i % 2 else 40)) for i in range(6)]
        for i in ids[:3]:
            assert tm.StartTask(i)
        cleaned, deadline = threading.Event(), time.monotonic() + 1.5
        after, raised = set(), []
        def caller(k):
            n = 0
            while time.monotonic() < deadline:
                n += 1
                try:
                    was_cleaned = cleaned.is_set()
                    answers = (tm.StopTask(ids[(n + k) % 6], n % 2 == 0), tm.StartTask(ids[(n * k) % 6]))
                    if was_cleaned:
                        after.add(answers)
                except Exception as x:
                    raised.append(repr(x))
        callers = [threading.Thread(target=caller, args=(k,), daemon=True) for k in range(4)]
        for t in callers:
            t.start()
        time.sleep(0.3)
        tm.CleanUp()
        cleaned.set()
        end = time.monotonic() + 30
        for t in callers:
            t.join(max(0.0, end - time.monotonic()))
        assert not any(t.is_alive() for t in callers), "a caller stays blocked"
        assert not raised and after and after <= {(False, False), (False, None), (None, False), (None, None)}, (raised, after)
    """, timeout=90)


def test_failure_driven_stop_listings_and_the_stop_of_an_auto_enclosed_thread(snippet):
    run(snippet, """
        tm = manager()
        ds = [Task(marufe._Marufe.GetNextTaskID(True)[0], ttype=TT.eXTaskTask) for _ in range(3)]
        fw = Task(1500)
        for t in ds + [fw]:
            assert tm._AddTaskEntry(t) == t.dtaskUID and tm.StartTask(t.dtaskUID)
        ids = [t.dtaskUID for t in ds]
        # the running user-task drivers; asked by ID, a missing ID is left out
        assert tm._GetXTasks() == (ids, None)
        assert tm._GetXTasks(lstUIDs_=[ids[0], 424242]) == ([ids[0]], None)
        assert tm._GetXTasks(bUID_=False) == ([], None)       # drivers without a user-task agent
        try:
            tm._GetXTasks(lstUIDs_=5)
            raise AssertionError("no TypeError")
        except TypeError:
            pass
        # the failure-driven stop spares the failing driver and every framework task; the others
        # are asked to stop and released once they have ended
        tm._HMDivCB(ds[1])
        assert [t.isValid for t in ds] == [False, True, False] and ds[1].isRunning and fw.isRunning
        assert sorted(tm._Kamades__tt) == sorted([fw.dtaskUID, ds[1].dtaskUID, tm._GetCurTask().dtaskUID])
        tm._HMDivCB()
        assert not ds[1].isValid and fw.isRunning and consistent(tm)
        # an auto-enclosed thread gets no stop request: it is done and released at once
        got = []
        th = threading.Thread(target=lambda: got.append(tm._GetCurTask(True))); th.start(); th.join(30)
        (a,) = got
        tid = a.dtaskUID
        assert tm._Kamades__StopTaskByID(tid, bRemoveTask_=False) == tid and a.isDone and a.isValid
        assert tm.StopTask(tid) and not a.isValid and tm.GetTask(tid, bDoWarn_=False) is None
        assert tm._Kamades__StopTaskByID(tid) is None and consistent(tm)
        assert tm.StopTask(fw.dtaskUID) and wait_for(lambda: not fw.thread.is_alive())
        tm.CleanUp()
    """)


def test_the_failing_task_s_own_thread_does_not_wait_for_the_tasks_it_stops(snippet):
    # the failure-driven stop from the failing driver's own thread asks the other drivers to stop
    # and returns while one of them has not taken its request up; from another thread it waits
    # for them (up to 6 s, so the held driver is let go after 5 s at the latest: a stop that waited
    # for it returns only then)
    run(snippet, """
        class Slow(Task):
            # takes a stop request up only once `go` is set
            def __init__(self, tid):
                super().__init__(tid, ttype=TT.eXTaskTask)
                self.go = threading.Event()
            def _body(self):
                self.set(S.eRunning)
                sem, self.sem = self.sem, None
                if sem is not None:
                    sem.Give()
                assert self.go.wait(2 * WAIT)
                self.set(S.eCanceled if self.isPendingCancelRequest else S.eDone)
        class Failing(Slow):
            # runs the failure-driven stop from its own thread once `go` is set
            def _body(self):
                self.set(S.eRunning)
                sem, self.sem = self.sem, None
                if sem is not None:
                    sem.Give()
                assert self.go.wait(2 * WAIT)
                tm._HMDivCB(self)
                self.returned = True
        tm = manager()
        slow, failing = (cls(marufe._Marufe.GetNextTaskID(True)[0]) for cls in (Slow, Failing))
        failing.returned = False
        for t in (slow, failing):
            assert tm._AddTaskEntry(t) == t.dtaskUID and tm.StartTask(t.dtaskUID)
        failing.go.set()
        failing.thread.join(5.0)
        returned, pending = failing.returned, slow.isPendingStopRequest
        slow.go.set()
        assert returned and pending, "the failing driver's own thread waited for the one it stopped"
        assert failing.isFailed and wait_for(lambda: slow.isDone) and slow.isValid
        # from a thread of no task the stop waits: the driver that takes its request up meanwhile
        # has ended when it returns, and is released
        again = Slow(marufe._Marufe.GetNextTaskID(True)[0])
        assert tm._AddTaskEntry(again) == again.dtaskUID and tm.StartTask(again.dtaskUID)
        threading.Timer(0.2, again.go.set).start()
        tm._HMDivCB()
        assert again.go.is_set() and not again.isValid and not again.thread.join(WAIT)
        tm.CleanUp()
    """)


NEVER = """
class Never(Task):
    '''Runs until a stop is requested and never gives the start semaphore of its handshake.'''
    def _body(self):
        self.set(S.eRunning)
        while not (self.isPendingStopRequest or self.isPendingCancelRequest):
            time.sleep(0.01)
        self.set(S.eDone)
"""


def test_exit_with_daemon_threads_waiting_inside_the_manager(snippet):
    # one daemon thread waits for a handshake that never comes (holding the API mutex), one for
    # that mutex, one in a join; the interpreter ends around them
    res = snippet(PRELUDE + NEVER + textwrap.dedent("""
        tm = manager()
        ready, waiting = threading.Event(), threading.Event()
        def starter():
            tm._AddTaskEntry(Never(1600))      # made in a daemon thread: its host thread is one too
            ready.set()
            tm.StartTask(1600)
        def creator():
            ready.wait(); time.sleep(0.1); waiting.set()
            tm.CreateTask(rbl_=Worker())
        def joiner():
            ready.wait(); tm.JoinTask(1600)
        for f in (starter, creator, joiner):
            threading.Thread(target=f, daemon=True).start()
        assert waiting.wait(30)
        time.sleep(0.3)
        print("leaving")
    """), timeout=60)
    assert res.returncode == 0 and "leaving" in res.stdout, res.stdout + res.stderr
    assert "Traceback" not in res.stderr and "Fatal Python error" not in res.stderr


def test_fork_while_another_thread_holds_the_api_mutex(snippet):
    run(snippet, NEVER + """
        tm = manager()
        ready = threading.Event()
        def starter():
            tm._AddTaskEntry(Never(1600))
            ready.set()
            tm.StartTask(1600)         # holds the API mutex while it waits for the handshake
        threading.Thread(target=starter, daemon=True).start()
        assert ready.wait(30)
        time.sleep(0.2)
        pid = os.fork()
        if pid == 0:
            ok = False
            try:
                # the holder does not exist here: the mutex is free, the manager serves the child
                tid = tm.CreateTask(rbl_=Worker(), bStart_=True)
                t = tm.GetTask(tid)
                ok = t.isRunning and tm.StopTask(tid, bRemoveTask_=False) and tm.JoinTask(tid) and t.isDone
                got = []
                c = threading.Thread(target=lambda: got.append(tm._GetCurTask(True))); c.start(); c.join(30)
                ok = ok and got[0] is not None and consistent(tm)
            finally:
                os._exit(0 if ok else 3)
        _, st = os.waitpid(pid, 0)
        assert os.waitstatus_to_exitcode(st) == 0
        assert tm.GetTask(1600).StopTask()
    """)


def test_a_start_releases_a_deferred_task_once_it_ended(snippet):
    # A stop with removal of a running task defers its release; the next start of any task takes
    # the deferred release over once the task ended, and leaves nothing deferred.
    run(snippet, """
        tm = manager()
        pending = lambda: kamades._Kamades._Kamades__lstPendingCleanup
        f, g = Task(1500), Task(1501)
        for t in (f, g):
            assert tm._AddTaskEntry(t) == t.dtaskUID and tm.StartTask(t.dtaskUID)
        gid = g.dtaskUID
        assert tm.StopTask(gid) and pending() == [g] and gid in tm._Kamades__tt
        g.thread.join(30)
        assert not g.thread.is_alive()
        h = Task(1502)
        assert tm._AddTaskEntry(h) == h.dtaskUID and tm.StartTask(h.dtaskUID)
        assert pending() == [] and gid not in tm._Kamades__tt and consistent(tm)
        for t in (f, h):
            assert tm.StopTask(t.dtaskUID, bRemoveTask_=False)
            t.thread.join(30)
    """)


def test_stop_all_spares_the_skipped_tasks_of_its_manager_only(snippet):
    run(snippet, """
        tm = manager()
        u = Task(marufe._Marufe.GetNextTaskID(True)[0], ttype=TT.eXTaskTask)
        f, g = Task(1500), Task(1501)
        for t in (u, f, g):
            assert tm._AddTaskEntry(t) == t.dtaskUID and tm.StartTask(t.dtaskUID)
        # a stop with removal of a running task defers its release to the pending list
        assert tm.StopTask(g.dtaskUID) and g in kamades._Kamades._Kamades__lstPendingCleanup
        g.thread.join(30)
        # the spared user task is recorded (each time), the spared framework task is not; the
        # answer lists the spared user tasks first
        skip = [u.dtaskUID, f.dtaskUID, 999999]
        assert tm._StopAllTasks(lstSkipTaskIDs_=skip)[:1] == [u]
        assert tm._StopAllTasks(bCleanupStoppedTasks_=False, lstSkipTaskIDs_=tuple(skip)) == [u]
        assert tm._Kamades__lstSkippedToStop == [u.dtaskUID, u.dtaskUID]
        assert u.isRunning and f.isRunning
        # the manager's own clean-up spares its skipped tasks and forgets them
        tm.CleanUp()
        assert u.isRunning and f.isPendingStopRequest
        tm2 = manager()
        assert tm2._Kamades__lstSkippedToStop == [] and kamades._Kamades._Kamades__lstPendingCleanup == []
        assert u.StopTask()
        for t in (u, f):
            t.thread.join(30)
            assert not t.thread.is_alive()
        tm2.CleanUp()
    """)


def test_message_headers_find_their_peers_in_the_task_table(snippet):
    # The header's checks look the sender and the receiver up in the real task table by number,
    # a predefined peer by the task it stands for.
    out = run(snippet, """
        from tarvikrte._rfw.fwssys.fwmsg.msg.nutudi import _DezezadHeader as H
        from tarvikrte._rfw.fwssys.fwmsg.msg.fatana import _EMessageType as T, _EMessageChannel as Ch
        from tarvikrte._rfw.fwssys.fwmsg.msg.fatana import _EMessagePeer as P
        tm = manager()
        rx = Receiver()
        rid = tm.CreateTask(rbl_=rx)
        me = tm.GetCurNisipi().dtaskUID
        def hdr(s, r):
            h = H(T.eTIntraProcess, Ch.eChInterTask, 5, 6, s, r)
            return h.isValid, h.senderID, h.receiverID
        assert hdr(P.ePDontCare, rid) == (True, me, rid)
        print("UNKNOWN"); assert not hdr(P.ePDontCare, rid + 1)[0]
        print("MAIN"); assert not hdr(P.ePDontCare, P.ePBeprak)[0]   # no framework main task runs
        assert hdr(rid, rid) == (True, rid, rid)        # named by a task with framework rights
        tm.CleanUp()
    """)
    unknown, main = out.split("UNKNOWN")[1].split("MAIN")
    assert code("VFE_00553") in unknown and code("VFE_00552") in main
