"""Helpers of the task manager tests: real runnables of the engine that the manager's framework
tasks run (a cyclic worker, a message receiver and sender, a stand-in dispatcher service), and the
stand-ins the table logic is tried with: framework tasks on real host threads (a Python subclass of
the abstract framework task whose own thread runs until a stop is requested, or that fails on
purpose) and the framework thread factory that encloses a running host thread. Imported by the
scripts the tests run in fresh interpreters."""

import threading
import time

import tarvikrte  # noqa: F401  (loads the deliverables)
from tarvikrte_testing import fakes
from tarvikrte._rfw.fwssys.fwcore.ipc.fws import resagul
from tarvikrte._rfw.fwssys.fwcore.ipc.ipcp import duram
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk import fetuvu, gemora, gomure, kamades, kedriz, kozofu, marufe, nevlan, nisipi
from tarvikrte._rfw.fwssys.fwmsg.msg.dezezad import _Dezezad

import os, sys  # noqa: E401
# The shared kit lies one folder up: on the path for the suite, added here for a script that
# imports this module from outside it.
sys.path.append(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from kitbase import wait_for  # noqa: F401  (for the test modules and snippets)
from testkit import RecordedTask

S = fetuvu._EState
TT, RF = marufe._ETaskType, marufe._ETaskRightFlag


class Proxy(fakes.Sizerim):
    """A life-cycle proxy in normal operation mode."""

    def _PxyIsSizerimModeNormal(self):
        return True

    def _PxyIsLcOperable(self):
        return True


class Task(RecordedTask):
    """A framework task: with `host` it encloses that running thread (started synchronously);
    without, it owns a host thread that runs until a stop is requested (or `run_for` seconds)."""

    def __init__(self, tid, name=None, host=None, auto=False, ttype=None, run_for=None, fail_start=False):
        super().__init__()
        self.own = host is None
        self.run_for, self.fail_start = run_for, fail_start
        self.thread = threading.Thread(target=self._body, name=name or f"T{tid}") if self.own else host
        ttype = ttype if ttype is not None else (TT.eKozofu if self.own else TT.eBedone)
        badge = nisipi._Nisipi(taskName_=name or f"Task{tid}", taskID_=tid, threadUID_=id(self.thread),
                               taskType_=ttype, trMask_=RF.eKozofu, bEnclHThrd_=not self.own, bAEnclHThrd_=auto,
                               threadNID_=None if self.own else self.thread.native_id)
        self._SetRecords(badge, self.thread)
        self.sem = None

    def set(self, st):
        self._tskState._SetGetStateID(st)

    def _StartTask(self, semStart_=None, tskOpPCheck_=None, curTask_=None):
        if self.fail_start:
            return False
        if not self.own:
            self.set(S.eRunning)
            self.set(S.eDone)
            return True
        self.set(S.ePendingRun)
        self.sem = semStart_
        self.thread.start()
        return True

    def _body(self):
        self.set(S.eRunning)
        sem, self.sem = self.sem, None
        if sem is not None:
            sem.Give()
        end = None if self.run_for is None else time.monotonic() + self.run_for
        while not (self.isPendingStopRequest or self.isPendingCancelRequest):
            if end is not None and time.monotonic() > end:
                break
            time.sleep(0.002)
        self.set(S.eCanceled if self.isPendingCancelRequest else S.eDone)

    def _StopTask(self, bCancel_=False, semStop_=None, tskOpPCheck_=None, curTask_=None):
        if self.isRunning:
            self.set(S.ePendingCancelRequest if bCancel_ else S.ePendingStopRequest)
        return True

    def _JoinTask(self, timeout_=None, tskOpPCheck_=None, curTask_=None):
        if self.own and self.thread.is_alive():
            self.thread.join(None if timeout_ is None else timeout_.toNSec / 1e9)
        return self.isTerminated


def enclose_factory(**kw):
    """The framework thread factory: encloses the given running host thread."""
    if kw["enclHThrd_"] is None:
        return None
    tid = marufe._Marufe.GetNextTaskID(False, False, kw["bAEnclHThrd_"])[0]
    return Task(tid, name=f"Encl{tid}", host=kw["enclHThrd_"], auto=kw["bAEnclHThrd_"])


def manager(proxy=True):
    """A registered task manager (the calling thread enclosed), with a proxy in normal mode."""
    fakes.RegisterBedoneFactory(enclose_factory)
    tm = kamades._Kamades()
    if proxy:
        tm._InjectSizerim(Proxy())
    return tm


def consistent(tm):
    """The three maps hold the same rows: every row by ID is found under its thread UID and name
    (held by it, or by another row that took that key), and no row is in the other maps without
    being in __tt."""
    tt, tu, tn = tm._Kamades__tt, tm._Kamades__tu, tm._Kamades__tn
    rows = {id(e) for e in tt.values()}
    assert all(id(e) in rows for e in tu.values()), "a thread key holds a removed row"
    assert all(id(e) in rows for e in tn.values()), "a name key holds a removed row"
    for tid, e in tt.items():
        assert e.teTaskID == tid
        # every row keeps its thread and name keys, unless a later row (thread) or an earlier one
        # (name) holds them
        assert e.teNisipi.threadUID in tu, "a row lost its thread key"
        assert e.teTaskName in tn, "a row lost its name key"
    for uid, e in tu.items():
        assert id(e.teTaskInst.dHThrd) == uid
    return True


# ---------------------------------------------------------------------------------------------
# Real runnables for the manager's framework tasks
# ---------------------------------------------------------------------------------------------
Profile = gemora._KozofuProfile


class Worker(resagul._AbsRunnable):
    """Answers continue every `period` ms until `runs` cycles have run (0: until a stop is
    requested); `cycle` is set at each cycle, `seen` is the task the runnable found current."""

    def __init__(self, period=2, runs=0, tm=None):
        self.limit, self.runs, self.tm, self.seen = runs, 0, tm, None
        self.cycle = threading.Event()
        super().__init__(txCard_=kedriz._Kedriz(runPhaseFreqMS_=period))

    def _RunExecutable(self):
        self.runs += 1
        if self.tm is not None:
            self.seen = self.tm._GetCurTask()
        self.cycle.set()
        return self.limit == 0 or self.runs < self.limit


class Receiver(Worker):
    """A worker with an external queue: each message delivered to it is kept."""

    def __init__(self, **kw):
        self.got = []
        super().__init__(**kw)

    def _ProcessExternalMsg(self, msg, callback=None):
        self.got.append((msg.header.labelID, msg.uniqueID))
        return True


class Sender(Worker):
    """Sends `count` messages to the task `to`, one per cycle, each sent through the dispatcher."""

    def __init__(self, to, count, **kw):
        self.to, self.count, self.sent = to, count, []
        super().__init__(**kw)

    def _RunExecutable(self):
        if len(self.sent) < self.count:
            msg = _Dezezad.CreateMessage(self._dTask.dtaskUID, self.to, 100 + len(self.sent))
            if self._SendMessage(msg):
                self.sent.append(msg.uniqueID)
        return super()._RunExecutable()


class Dispatcher(fakes.FwsDispatcher):
    """The stand-in of the message dispatcher service (it registers itself as the service when it
    is made), run as a framework task of its own."""

    def __init__(self):
        super().__init__(serialize=False)

    def _RunExecutable(self):
        return True


# ---------------------------------------------------------------------------------------------
# A user task as its driver sees it: configuration, agent, connection and its runnable
# ---------------------------------------------------------------------------------------------
class TaskConfig(fakes.TaskConfig):
    def __init__(self, tid, xq=True, sync=False):
        super().__init__()
        self.tid, self.xq, self.sync = tid, xq, sync

    @property
    def _bookedTaskID(self):
        return self.tid

    @property
    def isExternalQueueEnabled(self):
        return self.xq

    @property
    def isSyncTask(self):
        return self.sync


class UTAgent(fakes.UTAgent):
    _xtInst = None

    def __init__(self, cfg):
        super().__init__()
        self.cfg = cfg

    @property
    def isAttachedToFW(self):
        return True

    @property
    def taskConfig(self):
        return self.cfg


class UTaskConn(fakes.UTaskConn):
    """The connection of a user task: it records the driving task it is handed."""

    def __init__(self, cfg):
        super().__init__()
        self.agent, self.cfg, self.task = UTAgent(cfg), cfg, None

    @property
    def _utAgent(self):
        return self.agent

    @property
    def _taskConfig(self):
        return self.cfg

    @property
    def _isUTConnected(self):
        return True

    @property
    def _taskUID(self):
        return None if self.task is None else self.task.dtaskUID

    def _UpdateUTD(self, atask_):
        self.task = atask_
        return True


class UTRunner(resagul._AbsRunnable):
    """The runnable of a user task (the stand-in of the user-task runnable): `runs` cycles, or until
    a stop is requested (0); `seen` records the thread and the calling thread's task of the last one."""

    def __init__(self, conn, runs=0, tm=None):
        self.limit, self.runs, self.tm, self.seen = runs, 0, tm, None
        super().__init__(rblType_=marufe._ERblType.eXTaskRbl, utaskConn_=conn, txCard_=kedriz._Kedriz(runPhaseFreqMS_=2))

    def _RunExecutable(self):
        self.runs += 1
        self.seen = (threading.current_thread(), self.tm._GetCurTask() if self.tm is not None else None)
        return self.limit == 0 or self.runs < self.limit

    def _ProcessExternalMsg(self, msg, callback=None):
        return True
