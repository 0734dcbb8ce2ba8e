"""Framework tasks created through the task manager and run by the runnable engine on real host
threads: creation from a runnable or a profile with its refusals, start/stop/join by identifier,
the runnable's own start through the manager, an auto-enclosed thread taken over by a task that
adopts it, and two tasks exchanging messages through a stand-in dispatcher service (the stress run
and the exit with tasks still running are in test_kamades.py). Each scenario runs in a fresh
interpreter."""

import pytest

from kitbase import SNIPPET_PREAMBLE, snippet_runner

PRELUDE = SNIPPET_PREAMBLE + """
from tm_standins import *
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as E
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk import kabonek
from tarvikrte._rfw.fwssys.fwcore.base.sotuf import _Sotuf
"""


run = snippet_runner(PRELUDE, ok="last", timeout=60)


def code(name):
    from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as E

    return str(getattr(E, name).toSInt)


def test_create_start_stop_join(snippet):
    out = run(snippet, """
        tm = manager()
        # created from a runnable: entered under its ID, thread UID and name, not started
        w = Worker(tm=tm)
        tid = tm.CreateTask(rbl_=w)
        t = tm.GetTask(tid)
        assert isinstance(t, kozofu._Kozofu) and t._dxUnit is w and not t.isStarted and consistent(tm)
        assert tm._Kamades__tu[id(t.dHThrd)].teTaskInst is t and tm.GetTaskID(t.dtaskName) == tid
        assert t._PcIsSizerimSet()                        # the manager handed its proxy over
        # started: the start answers once the task's thread runs its runnable
        assert tm.StartTask(tid) and t.isRunning and w.cycle.wait(30)
        assert w.seen is t                                # the task is its thread's current task
        assert tm.StopTask(tid, bRemoveTask_=False) and tm.JoinTask(tid) and t.isDone
        assert tm.GetTask(tid) is t and not t.dHThrd.is_alive()
        # created and started in one step; stopped with removal: released once it has ended
        w2 = Worker()
        tid2 = tm.CreateTask(rbl_=w2, bStart_=True)
        t2 = tm.GetTask(tid2)
        assert t2.isRunning and tm.StopTask(tid2)
        assert wait_for(lambda: not t2.dHThrd.is_alive())
        tm._Kamades__HMPCU()
        assert tm.GetTask(tid2, bDoWarn_=False) is None and not t2.isValid and consistent(tm)
        # a profile given by the caller; the runnable's own start goes through the manager too
        w3 = Worker(runs=3)
        prf = Profile(rbl_=w3)
        assert w3._Start() and wait_for(lambda: w3.runs == 3)
        t3 = w3._dTask
        assert t3._daprofile is prf and tm.GetTask(t3.dtaskUID) is t3
        assert tm.JoinTask(t3.dtaskUID) and t3.isDone
        tm.CleanUp()
    """)
    assert code("VUE_00027") not in out


def test_the_implementation_creates_tasks_as_the_facade_does(snippet):
    run(snippet, """
        tm = manager()
        # every parameter by name, with the facade's defaults: created, not started
        tid = tm._CreateTask(fwtPrf_=None, rbl_=Worker(), taskName_=None, enclHThrd_=None, rmask_=None,
                             delayedStartMS_=None, args_=None, kwargs_=None, tpAttrs_=None, bStart_=False,
                             tskOpPCheck_=None)
        t = tm.GetTask(tid)
        assert isinstance(tid, int) and isinstance(t, kozofu._Kozofu) and not t.isStarted and consistent(tm)
        # created and started in one step
        w = Worker()
        tid2 = tm._CreateTask(rbl_=w, bStart_=True)
        assert tm.GetTask(tid2).isRunning and w.cycle.wait(30)
        assert tm.StopTask(tid2) and tm.JoinTask(tid2)
        # a refusal answers none, as the facade's does
        assert tm._CreateTask() is None and tm.CreateTask() is None
        tm.CleanUp()
    """)


def test_creation_refusals(snippet):
    out = run(snippet, """
        tm = manager(proxy=False)
        # without a proxy in normal mode the API is not available: none, nothing reported
        assert tm.CreateTask(rbl_=Worker()) is None
        print("MARK-NOPROXY", flush=True)
        tm._InjectSizerim(Proxy())
        # a thread profile is no task profile
        tp = kabonek._BedoneProfile(thrdTgtCIF_=_Sotuf(lambda: None))
        assert tm.CreateTask(fwtPrf_=tp) is None and tp.isValid
        print("MARK-THREADPRF", flush=True)
        # a profile the manager builds from a runnable that cannot run is refused and released
        w = Worker()
        w.CleanUp()
        assert tm.CreateTask(rbl_=w) is None
        print("MARK-BADRBL", flush=True)
        # a caller's profile that encloses another thread is refused and stays usable
        ev = threading.Event()
        other = threading.Thread(target=ev.wait); other.start()
        prf = Profile(rbl_=Worker(), enclHThrd_=other)
        assert tm.CreateTask(fwtPrf_=prf) is None and prf.isValid and not prf.isFrozen
        ev.set(); other.join(10)
        print("MARK-OTHER", flush=True)
        # the calling thread is a task of its own: a task that would adopt it is refused, the row stays
        done = {}
        class Adopter(Worker):
            def _RunExecutable(self):
                me = self._dTask
                p = Profile(rbl_=Worker(), enclHThrd_=threading.current_thread())
                done["t"] = tm._Kamades__CreateStartProfiledTask(p, True)
                done["row"] = tm._Kamades__tu[id(threading.current_thread())].teTaskInst is me
                return False
        a = tm.CreateTask(rbl_=Adopter(), bStart_=True)
        assert tm.JoinTask(a) and done == {"t": None, "row": True} and consistent(tm)
        tm.CleanUp()
    """)
    head, rest = out.split("MARK-NOPROXY")
    assert head.strip() == ""
    thread_prf, rest = rest.split("MARK-THREADPRF")
    assert code("VFE_00304") in thread_prf
    bad, rest = rest.split("MARK-BADRBL")
    assert code("VFE_00305") in bad
    other, rest = rest.split("MARK-OTHER")
    assert code("VFE_00296") in other
    assert code("VFE_00302") in rest


def test_a_task_that_adopts_its_auto_enclosed_thread(snippet):
    out = run(snippet, """
        tm = manager()
        res = {}
        def body():
            me = threading.current_thread()
            old = tm._GetCurTask(True)
            assert old.isAutoEnclosed
            # the public creation refuses a thread the table holds already
            res["refused"] = tm.CreateTask(fwtPrf_=Profile(rbl_=Worker(), enclHThrd_=me), bStart_=True)
            print("MARK-REFUSED", flush=True)
            # the creation a user task's start uses takes the auto-enclosed row over; the task runs
            # here (its auto-start) once it is in the table, not inside its constructor
            w = Worker(runs=3, tm=tm)
            t = tm._Kamades__CreateStartProfiledTask(Profile(rbl_=w, enclHThrd_=me, bASEnclHThrd_=True), None)
            res.update(runs=w.runs, seen=w.seen is t, done=t.isDone, old=old.isValid,
                       row=tm._Kamades__tu[id(me)].teTaskInst is t, encl=t.isEnclosingPyThread,
                       inTable=tm.GetTask(t.dtaskUID) is t)
        th = threading.Thread(target=body); th.start(); th.join(30)
        assert res.pop("refused") is None
        assert res == dict(runs=3, seen=True, done=True, old=False, row=True, encl=True, inTable=True), res
        assert consistent(tm)
        tm.CleanUp()
    """)
    refused, rest = out.split("MARK-REFUSED")
    assert code("VFE_00307") in refused and code("VFE_00307") not in rest


def test_two_tasks_exchange_messages_through_the_dispatcher(snippet):
    run(snippet, """
        tm = manager()
        disp = tm.CreateTask(rbl_=Dispatcher(), bStart_=True)
        r = Receiver()
        rid = tm.CreateTask(rbl_=r, bStart_=True)
        s = Sender(rid, 20)
        sid = tm.CreateTask(rbl_=s, bStart_=True)
        assert disp and rid and sid
        assert wait_for(lambda: len(r.got) == 20), (len(r.got), len(s.sent))
        # every message arrived once, in the order sent, through the receiver's external queue
        assert [u for _, u in r.got] == s.sent and [l for l, _ in r.got] == list(range(100, 120))
        assert tm.GetTask(rid).nisipi.isSupportingExternalQueue
        for i in (sid, rid, disp):
            assert tm.StopTask(i, bRemoveTask_=False)
        for i in (sid, rid, disp):
            assert tm.JoinTask(i) and tm.GetTask(i).isDone
        tm.CleanUp()
    """)


def test_the_profile_of_a_user_task_driver_and_its_refusals(snippet):
    out = run(snippet, """
        from tarvikrte._rfw.fwssys.fwcore.types.fiblif import _AbsFwProfile
        RF = marufe._ETaskRightFlag
        K, KEY = kamades._Kamades, _AbsFwProfile._ATTR_KEY_TASK_RIGHTS
        class Agent(fakes.UTAgent):
            _xtInst = None
        class Conn(fakes.UTaskConn):
            def __init__(self, agent):
                super().__init__()
                self.agent = agent
            @property
            def _utAgent(self):
                return self.agent
        def mark(name):
            print("MARK-" + name, flush=True)
        assert K._Kamades__CreateXTaskProfile(object()) is None; mark("NOCONN")
        assert K._Kamades__CreateXTaskProfile(Conn(None)) is None; mark("NOAGENT")
        conn = Conn(Agent())
        assert K._Kamades__CreateXTaskProfile(conn, profileAttrs_={KEY: 0x4001}) is None; mark("PLAININT")
        assert K._Kamades__CreateXTaskProfile(conn, profileAttrs_={KEY: RF.eKozofu}) is None; mark("KOZOFU")
        # the user-task rights and the driver right land in the caller's attribute set, whatever
        # becomes of the profile (this connection has no configuration a driver could run)
        attrs = {KEY: RF.eTobsug}
        assert K._Kamades__CreateXTaskProfile(conn, profileAttrs_=attrs) is None
        assert attrs[KEY] == RF.eTobsug | RF.eXTaskTask and isinstance(attrs[KEY], RF); mark("NOPROFILE")
    """)
    parts = out.split("MARK-")
    expect = [("VFE_00276", "UE_00092"), ("VFE_00277", "UE_00092"), ("VFE_00278", "UE_00092"),
              ("VFE_00314", "UE_00092")]
    for part, (code_in, code_out) in zip(parts, expect):
        assert code(code_in) in part and code(code_out) not in part, part
    assert code("UE_00092") in parts[4]


def test_user_tasks_with_a_queue_are_driven_by_framework_tasks(snippet):
    out = run(snippet, """
        tm = manager()
        made = []
        fakes.RegisterTerubeFactory(lambda conn: made.append(UTRunner(conn, tm=tm)) or made[-1])
        me = tm._GetCurTask(True)
        # a user task without a driver gets a framework task running its runnable, under the
        # identifier its configuration booked; the request's bookmark is reset afterwards
        tid = marufe._Marufe.GetNextTaskID(True)[0]
        conn = UTaskConn(TaskConfig(tid))
        assert tm.StartUTask(conn)
        t = conn.task
        assert isinstance(t, kozofu._Kozofu) and t.dtaskUID == tid and t.isRunning and tm.GetTask(tid) is t
        assert t._dxUnit is made[0] and t.nisipi.isXTaskTask and t.nisipi.isSupportingExternalQueue
        assert wait_for(lambda: made[0].runs > 0) and made[0].seen == (t.dHThrd, t)
        assert me.fwApiBookmarkID == marufe._EFwApiBookmarkID.eNA
        # a second start goes to the driver by its identifier: refused by its pre-check
        assert not tm.StartUTask(conn) and t.isRunning
        assert tm.StopUTask(conn, bCleanupDriver_=False) and tm.JoinUTask(conn) and t.isDone
        print("MARK-ASYNC", flush=True)
        # a synchronous user task: its driver adopts the calling thread and runs to its end
        # inside the start, in the table in place of the thread's auto-enclosed row
        made.clear()
        fakes.RegisterTerubeFactory(lambda conn: made.append(UTRunner(conn, runs=3, tm=tm)) or made[-1])
        res = {}
        def sync_start():
            cur = threading.current_thread()
            old = tm._GetCurTask(True)
            c = UTaskConn(TaskConfig(marufe._Marufe.GetNextTaskID(True)[0], sync=True))
            res.update(ok=tm.StartUTask(c), runs=made[0].runs, seen=made[0].seen == (cur, c.task),
                       done=c.task.isDone, encl=c.task.isEnclosingPyThread, old=old.isValid)
        th = threading.Thread(target=sync_start); th.start(); th.join(30)
        assert res == dict(ok=True, runs=3, seen=True, done=True, encl=True, old=False), res
        print("MARK-SYNC", flush=True)
        # no runnable for the user task: no profile, no driver
        fakes.RegisterTerubeFactory(lambda conn: None)
        c2 = UTaskConn(TaskConfig(marufe._Marufe.GetNextTaskID(True)[0]))
        assert not tm.StartUTask(c2) and c2.task is None and consistent(tm)
        tm.CleanUp()
    """)
    async_part, rest = out.split("MARK-ASYNC")
    assert code("UE_00274") not in async_part and code("UE_00275") not in async_part
    sync_part, refused = rest.split("MARK-SYNC")
    assert code("UE_00274") not in sync_part
    for name in ("VFE_00279", "UE_00092", "UE_00274"):
        assert code(name) in refused


# A profile argument that is no usable profile: every creation refuses it with its report, and the
# pre-check of an executable request with its own.
@pytest.mark.parametrize("bad", ["'not a profile'", "5", "object()", "invalid_profile()"])
def test_a_profile_argument_that_is_no_profile(snippet, bad):
    out = run(snippet, f"""
        def invalid_profile():
            p = Profile(rbl_=Worker())
            p.CleanUp()
            return p
        tm = manager()
        assert tm.CreateTask(fwtPrf_={bad}) is None
        print("MARK-TASK", flush=True)
        assert tm.CreateThread(fwthrdPrf_={bad}) is None
        print("MARK-THREAD", flush=True)
        assert tm._Kamades__PrecheckExecutableRequest(aprofile_={bad}) is False
        print("MARK-PRECHECK", flush=True)
        assert tm._Kamades__CreateStartProfiledTask({bad}, True) is None
        print("MARK-PROFILED", flush=True)
        assert consistent(tm)
        tm.CleanUp()
    """)
    task, rest = out.split("MARK-TASK")
    thread, rest = rest.split("MARK-THREAD")
    precheck, rest = rest.split("MARK-PRECHECK")
    profiled, rest = rest.split("MARK-PROFILED")
    for part in (task, thread, precheck):
        assert code("VFE_00291") in part
    assert code("VFE_00301") in profiled


def test_a_released_task_cleans_its_runnable_up_after_itself_and_lets_go_of_it_at_the_end(snippet):
    # The release keeps the task's runnable across the task's own clean-up, which lets go of it:
    # the runnable, which only its task holds, is cleaned up after its task and dies once the
    # release is over.
    run(snippet, """
        import weakref
        tm = manager()
        seen = []
        class Tracked(Worker):
            def _CleanUp(self):
                seen.append(("runnable", t.isValid))
                super()._CleanUp()
        w = Tracked()
        tid = tm.CreateTask(rbl_=w, bStart_=True)
        t = tm.GetTask(tid)
        w_ref = weakref.ref(w)
        del w
        assert t.isRunning and tm.StopTask(tid)
        assert wait_for(lambda: not t.dHThrd.is_alive())
        tm._Kamades__HMPCU()
        assert tm.GetTask(tid, bDoWarn_=False) is None and not t.isValid
        assert seen == [("runnable", False)], seen   # cleaned up after its task, once
        assert w_ref() is None                        # let go of once the release is over
        tm.CleanUp()
    """)
