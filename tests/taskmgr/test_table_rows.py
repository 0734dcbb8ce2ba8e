"""The rows the task table looks at again without walking every row: a row whose task stops being
valid is purged by the next add, a user task's driver whose connection went away is released by the
next start, and the message peers find their service's task among the rows that may be one. Each
is tried where nothing else would release the row, and against what must not be released early (a
valid task, a driver whose thread still runs). Each scenario runs in a fresh interpreter."""

import pytest

from kitbase import SNIPPET_PREAMBLE, snippet_runner

STANDINS = SNIPPET_PREAMBLE + """
from tm_standins import *
from tarvikrte._rfw.fwssys.fwmsg.msg.fatana import _EMessagePeer as P
"""

FRAMEWORK = SNIPPET_PREAMBLE + """
import tarvik
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk import biblum
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk.marufe import _EFwsID
from tarvikrte._rfw.fwssys.fwmsg.msg.fatana import _EMessagePeer as P
E = tarvik.EExecutionCmdID


def rows():
    return biblum._Biblum()._Kamades__tt


def driver_of(task_):
    return rows()[task_.taskUID].teTaskInst


class Idle(tarvik.Task):
    '''Waits on its blocking queue until it is stopped.'''
    def __init__(self):
        cfg = tarvik.TaskConfig()
        cfg.isExternalQueueEnabled = True
        cfg.isExternalQueueBlocking = True
        super().__init__(taskConfig_=cfg)

    def ProcessExternalMessage(self, xmsg_):
        return E.CONTINUE


class Blocker(tarvik.Task):
    '''Its first cycle waits for `leave`.'''
    def __init__(self):
        super().__init__()
        self.inside, self.leave = threading.Event(), threading.Event()

    def RunXTask(self):
        self.inside.set()
        assert self.leave.wait(WAIT)
        return E.CONTINUE


class Once(tarvik.Task):
    '''Ends after its first cycle.'''
    def RunXTask(self):
        return E.STOP


class Starter(tarvik.Task):
    '''Starts the task it is handed from its own cycle.'''
    def __init__(self):
        super().__init__()
        self.todo, self.started = None, threading.Event()

    def RunXTask(self):
        if self.todo is not None:
            self.todo.Start()
            self.todo = None
            self.started.set()
        return E.CONTINUE


def request(where_, starter_):
    '''The next executable request: a user task started from the main thread or from the cycle of
    the running task `starter_` (answered: the task), or a start refused (of a task not in the
    table, answered: None).'''
    if where_ == "refused":
        assert biblum._Biblum().StartTask(999_999) is False
        return None
    task = Idle()
    if where_ == "main":
        assert task.Start()
    else:
        starter_.started.clear()
        starter_.todo = task
        assert starter_.started.wait(WAIT)
    assert wait_for(lambda: task.isRunning)
    return task


def stop(*tasks_):
    for t in tasks_:
        if t is not None:
            t.Stop()
            assert t.Join(WAIT)


tarvik.RtePolicyConfigure([tarvik.ERtePolicyID.eDisableSubSystemMultiProcessing])
assert tarvik.StartTarvik()
starter = Starter()
assert starter.Start()
"""

EPILOGUE = """
starter.Stop()
tarvik.StopTarvik()
tarvik.JoinTarvik()
"""

run_standins = snippet_runner(STANDINS, ok="last", timeout=60)
run_framework = snippet_runner(FRAMEWORK, epilogue=EPILOGUE, ok="line", timeout=120)


# ---------------------------------------------------------------------------------------------
# The purge of an add
# ---------------------------------------------------------------------------------------------
ENDS = {
    # how a row's task stops being valid while the row stands in the table
    "a framework task cleaned up": ("t = tm.GetTask(tm.CreateTask(rbl_=Worker()))", "t.CleanUp()"),
    "a stand-in whose own validity ends": ("t = Task(1700); tm._AddTaskEntry(t)", "t._tskBadge = None"),
    "a row that loses its task": ("t = tm.GetTask(tm.CreateTask(rbl_=Worker()))",
                                  "tm._Kamades__tt[t.dtaskUID].CleanUp()"),
}


@pytest.mark.parametrize("make, end", ENDS.values(), ids=ENDS.keys())
def test_a_row_whose_task_is_no_longer_valid_leaves_every_map_at_the_next_add(snippet, make, end):
    run_standins(snippet, f"""
        tm = manager()
        def maps():
            return tm._Kamades__tt, tm._Kamades__tu, tm._Kamades__tn
        keep = tm.GetTask(tm.CreateTask(rbl_=Worker()))        # a valid task: its row stays
        {make}
        mine = [[k for k, row in m.items() if row.teTaskInst is t] for m in maps()]
        assert mine[0] == [t.dtaskUID] and mine[2], mine
        {end}
        # until the next add, the look-ups still find the row
        assert all(k in m for ks, m in zip(mine, maps()) for k in ks)
        assert tm.GetTaskID(keep.dtaskName) == keep.dtaskUID
        new = tm.GetTask(tm.CreateTask(rbl_=Worker()))
        assert not any(k in m for ks, m in zip(mine, maps()) for k in ks), maps()
        for task in (keep, new):
            assert tm.GetTask(task.dtaskUID) is task and tm.GetTaskID(task.dtaskName) == task.dtaskUID
        assert consistent(tm)
        tm.CleanUp()
    """)


def test_the_main_and_timer_peers_find_the_first_valid_service_task(snippet):
    run_standins(snippet, """
        SID = marufe._EFwsID
        tm = manager()
        def service(tid, sid, late=False):
            # `late`: a stand-in that answers its badge itself names its service once it is entered
            t = Task(tid)
            b = nisipi._Nisipi(taskName_=f"Svc{tid}", taskID_=tid, threadUID_=id(t.thread), taskType_=TT.eKozofu,
                               trMask_=RF.eKozofu, fwsID_=sid)
            if not late:
                t._SetRecords(b, t.thread)
            assert tm._AddTaskEntry(t) == tid
            if late:
                t._SetRecords(b, t.thread)
            return t
        tm.CreateTask(rbl_=Worker())                         # a framework task of no service
        assert tm.GetNisipi(P.ePBeprak) is None and tm.GetNisipi(P.ePTmrMgr) is None
        first, second, timer = service(1601, SID.eLanum), service(1602, SID.eLanum, True), service(1603, SID.eFwsTmrMgr)
        assert tm.GetNisipi(P.ePBeprak) is first.nisipi and tm.GetNisipi(P.ePTmrMgr) is timer.nisipi
        first.nisipi.CleanUp()                               # an invalid badge is passed over
        assert tm.GetNisipi(P.ePBeprak) is second.nisipi
        assert tm._Kamades__RemoveFromTable(second)          # a row that left is passed over
        assert tm.GetNisipi(P.ePBeprak) is None and tm.GetNisipi(P.ePTmrMgr) is timer.nisipi
        tm.CleanUp()
    """)


def test_the_listed_query_of_the_drivers_answers_in_table_order(snippet):
    run_standins(snippet, """
        tm = manager()
        ds = [Task(marufe._Marufe.GetNextTaskID(True)[0], ttype=TT.eXTaskTask) for _ in range(4)]
        for t in ds:
            assert tm._AddTaskEntry(t) == t.dtaskUID and tm.StartTask(t.dtaskUID)
        fw = tm.CreateTask(rbl_=Worker())                    # in the table, but no driver
        ids = [t.dtaskUID for t in ds]
        # named out of order and twice, in a list or a tuple: answered in the table's order
        assert tm._GetXTasks(lstUIDs_=[ids[3], ids[0], ids[3]]) == ([ids[0], ids[3]], None)
        assert tm._GetXTasks(lstUIDs_=(ids[2], ids[1])) == ([ids[1], ids[2]], None)
        # a value that only compares equal to an identifier still names it
        assert tm._GetXTasks(lstUIDs_=[float(ids[2]), fw]) == ([ids[2]], None)
        assert tm._GetXTasks(lstUIDs_=[ids[1], 424242, fw]) == ([ids[1]], None)
        assert tm._GetXTasks() == (ids, None)
        tm._StopAllTasks()
        for t in ds:
            t.thread.join(30)
        tm.CleanUp()
    """)


def test_the_maps_keep_their_order_and_keys_while_rows_come_and_go(snippet):
    # Many more rows leave and come than the maps keep spare room for, in and out of order: each
    # map answers the rows it holds in the order they came, under their keys.
    run_standins(snippet, """
        tm = manager()
        def keys():
            return list(tm._Kamades__tt), list(tm._Kamades__tu), list(tm._Kamades__tn)
        before = keys()                                    # the rows the manager starts with
        def expected(tasks):
            ours = ([t.dtaskUID for t in tasks], [id(t.thread) for t in tasks], [t.dtaskName for t in tasks])
            return tuple(b + o for b, o in zip(before, ours))
        tids = iter(range(5000, 6000))
        alive = []
        for round_ in range(30):
            for _ in range(5):
                t = Task(next(tids))
                assert tm._AddTaskEntry(t) == t.dtaskUID
                alive.append(t)
            # the first, a middle one and the last leave
            for t in (alive[0], alive[len(alive) // 2], alive[-1]):
                assert tm._Kamades__RemoveFromTable(t)
                alive.remove(t)
            assert keys() == expected(alive), (round_, keys())
            assert consistent(tm)
        for t in list(alive):
            assert tm._Kamades__RemoveFromTable(t)
        assert keys() == before
        tm.CleanUp()
    """)


# ---------------------------------------------------------------------------------------------
# The release of a driver whose connection went away
# ---------------------------------------------------------------------------------------------
GONE = {
    # how the connection of a user task goes away while its driver's row stays in the table
    "its driver ends": ("Once()", "assert wait_for(lambda: t.isDone)"),
    "it is detached": ("Idle()", "t.DetachFromFW()"),
}


@pytest.mark.parametrize("where", ["main", "task", "refused"])
@pytest.mark.parametrize("make, leave", GONE.values(), ids=GONE.keys())
def test_a_driver_whose_connection_went_away_is_released_by_the_next_start(snippet, make, leave, where):
    run_framework(snippet, f"""
        t = {make}
        assert t.Start()
        uid = t.taskUID
        d = rows()[uid].teTaskInst
        {leave}
        assert wait_for(lambda: d.isTerminated and not d.dHThrd.is_alive())
        time.sleep(0.2)
        # nothing but a start releases the row
        assert uid in rows() and d.isValid
        other = request({where!r}, starter)
        assert uid not in rows() and not d.isValid
        assert other is None or driver_of(other).isRunning
        # the main task is found by its peer among the rows
        main = biblum._Biblum().GetNisipi(P.ePBeprak)
        assert main is not None and main.fwSID == _EFwsID.eLanum
        stop(other)
    """)


@pytest.mark.parametrize("where", ["main", "refused"])
def test_drivers_whose_connections_went_away_together_are_all_released_by_the_next_start(snippet, where):
    run_framework(snippet, f"""
        ts = [Idle() for _ in range(3)]
        for t in ts:
            assert t.Start()
        uids = [t.taskUID for t in ts]
        ds = [rows()[u].teTaskInst for u in uids]
        for t in ts:
            t.DetachFromFW()
        assert wait_for(lambda: all(d.isTerminated and not d.dHThrd.is_alive() for d in ds))
        # nothing but a start releases the rows
        assert all(u in rows() and d.isValid for u, d in zip(uids, ds))
        other = request({where!r}, starter)
        assert all(u not in rows() and not d.isValid for u, d in zip(uids, ds))
        assert other is None or driver_of(other).isRunning
        stop(other)
    """)


@pytest.mark.parametrize("then", ["main", "refused"])
@pytest.mark.parametrize("where", ["main", "task"])
def test_a_driver_detached_while_it_runs_is_released_only_once_it_has_ended(snippet, where, then):
    run_framework(snippet, f"""
        t = Blocker()
        assert t.Start() and t.inside.wait(WAIT)
        uid = t.taskUID
        d = driver_of(t)
        t.DetachFromFW()                     # the driver is asked to stop, and runs on in its cycle
        first = request({where!r}, starter)
        # the driver still runs: its row stays and it is not cleaned up
        assert uid in rows() and rows()[uid].teTaskInst is d and d.isValid and d.dHThrd.is_alive()
        t.leave.set()
        assert wait_for(lambda: d.isTerminated and not d.dHThrd.is_alive())
        second = request({then!r}, starter)
        assert uid not in rows() and not d.isValid
        stop(first, second)
    """)
