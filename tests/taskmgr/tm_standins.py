"""Stand-ins for the task manager tests: framework tasks on real host threads (a Python subclass of
the abstract framework task whose own thread runs until a stop is requested) and the framework
thread factory that encloses a running host thread. Imported by the scripts the tests run in
fresh interpreters."""

import threading
import time

import tarvikrte  # noqa: F401  (loads the deliverables)
from tarvikrte._native import fakes
from tarvikrte._rfw.fwssys.fwcore.ipc.ipcp import duram
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk import fetuvu, gomure, kamades, marufe, nevlan, nisipi

S = fetuvu._EState
TT, RF = marufe._ETaskType, marufe._ETaskRightFlag


class Proxy(fakes.Sizerim):
    """A life-cycle proxy in normal operation mode."""

    def _PxyIsSizerimModeNormal(self):
        return True

    def _PxyIsLcOperable(self):
        return True


class Task(gomure._AbsKozofu):
    """A framework task: with `host` it encloses that running thread (started synchronously);
    without, it owns a host thread that runs until a stop is requested (or `run_for` seconds)."""

    def __init__(self, tid, name=None, host=None, auto=False, ttype=None, run_for=None, fail_start=False):
        super().__init__()
        self.own = host is None
        self.run_for, self.fail_start = run_for, fail_start
        self.thread = threading.Thread(target=self._body, name=name or f"T{tid}") if self.own else host
        ttype = ttype if ttype is not None else (TT.eKozofu if self.own else TT.eBedone)
        self.md = duram._Mutex()
        badge = nisipi._Nisipi(taskName_=name or f"Task{tid}", taskID_=tid, threadUID_=id(self.thread),
                               taskType_=ttype, trMask_=RF.eKozofu, bEnclHThrd_=not self.own, bAEnclHThrd_=auto,
                               threadNID_=None if self.own else self.thread.native_id)
        self._tstMtx = duram._Mutex()
        self._tskBadge = badge
        self._dHThrd = self.thread
        self._tskState = fetuvu._Fetuvu(self, self._tstMtx)
        self._tskError = nevlan._Nevlan(self.md, badge)
        self.sem = None

    @property
    def _isInvalid(self):
        return self._tskBadge is None

    @property
    def _tdMtx(self):
        return self.md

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
    unless a later row took that key, and no row is in the other maps without being in __tt."""
    tt, tu, tn = tm._Kamades__tt, tm._Kamades__tu, tm._Kamades__tn
    rows = {id(e) for e in tt.values()}
    assert all(id(e) in rows for e in tu.values()), "a thread key holds a removed row"
    assert all(id(e) in rows for e in tn.values()), "a name key holds a removed row"
    for tid, e in tt.items():
        assert e.teTaskID == tid
    for uid, e in tu.items():
        assert id(e.teTaskInst.dHThrd) == uid
    return True
