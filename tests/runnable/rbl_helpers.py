"""Stand-ins through which the runnable tests drive real runnables: a life-cycle proxy in normal
mode, a task profile with queues and start arguments, and a framework task that binds its runnable
and runs it on a host thread of its own as the framework task does (running state, start
semaphore, the run, the terminal state)."""

import threading

import tarvikrte  # noqa: F401  (loads the deliverables)
from tarvikrte_testing import fakes
from tarvikrte._rfw.fwssys.fwcore.base.ladin import _Timeout
from tarvikrte._rfw.fwssys.fwcore.ipc.fws import resagul
from tarvikrte._rfw.fwssys.fwcore.ipc.ipcp import duram
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk import fetuvu, gomure, kedriz, marufe, nevlan, nisipi
from tarvikrte._rfw.fwssys.fwcore.lc import tasnan
from tarvikrte._rfw.fwssys.fwcore.types import fiblif
from tarvikrte._rfw.fwssys.fwcore.types.sidalir import _EExecutionCmdID as XC
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as E
from tarvikrte._rfw.fwssys.fwmsg.disp.garebig import _Garebig

S = fetuvu._EState
TT, RF = marufe._ETaskType, marufe._ETaskRightFlag
RT, TAG = marufe._ERblType, marufe._ERblApiFuncTag
PH, CTX, RP = marufe._ETaskXPhaseID, marufe._ETaskApiContextID, marufe._ERunProgressID
Rbl = resagul._AbsRunnable
from testkit import codes_in, reports  # noqa: E402,F401  (for the test modules)


OM = tasnan._ELcOperationModeID


class Proxy(fakes.Sizerim):
    """A life-cycle proxy in normal operation; a test may change its `mode` (announced to the
    sleeping tasks as the proxy announces it) and `failure` and read the failures notified to it."""

    def __init__(self, mode=None, failure=False, core=True):
        super().__init__()
        self._mode = mode if mode is not None else OM.eLcNormal
        self.failure, self.core, self.notified = failure, core, []

    @property
    def mode(self):
        return self._mode

    @mode.setter
    def mode(self, mode_):
        self._mode = mode_
        fakes.SignalLcModeChange()

    def _PxyGetSizerimOperationMode(self):
        return self.mode

    def _PxyIsSizerimModeNormal(self):
        return self.mode is OM.eLcNormal

    def _PxyIsSizerimModeShutdown(self):
        return self.mode is OM.eLcShutdown

    def _PxyIsLcCoreOperable(self):
        return self.core

    def _PxyIsLcOperable(self):
        return self.core

    def _PxyHasLcAnyFailureState(self):
        return self.failure

    def _PxyNotifyLcFailure(self, *args):
        self.notified.append(args)


PRF = fiblif._AbsFwProfile


class Profile(PRF):
    """A valid task profile with a name, start arguments and the queues of its runnable."""

    def __init__(self, name="Worker", args=(), kwargs=None, iq=None, xq=None):
        self.iq, self.xq = iq, xq
        super().__init__(PRF._EProfileType.eTask, {PRF._ATTR_KEY_TASK_NAME: name, PRF._ATTR_KEY_ARGS: list(args),
                                                   PRF._ATTR_KEY_KWARGS: dict(kwargs or {})})

    def _Validate(self, dictAttrs_):
        self.profileAttributes = dict(dictAttrs_)
        self.profileStatus = PRF._EValidationStatus.eValid

    @property
    def internalQueue(self):
        return self.iq

    @property
    def externalQueue(self):
        return self.xq


_NEXT_ID = [501100]


class Task(gomure._AbsKozofu):
    """A framework task stand-in: records of its own, the profile it was made from, and a start
    that runs the bound runnable on a new host thread the way the framework task does."""

    def __init__(self, profile, rbl=None, name=None, rights=RF.eKozofu, ttype=TT.eKozofu, tid=None):
        super().__init__()
        _NEXT_ID[0] += 1
        self.tid = tid if tid is not None else _NEXT_ID[0]
        self.profile, self.rbl = profile, rbl
        self.tdmtx = duram._Mutex()
        self.host = None
        self.ended = threading.Event()
        self.result = None
        self._tstMtx = duram._Mutex()
        self._tskBadge = nisipi._Nisipi(taskName_=name or "Worker", taskID_=self.tid, threadUID_=None, taskType_=ttype,
                                        trMask_=rights, bXQ_=getattr(profile, "xq", None) is not None,
                                        bIQ_=getattr(profile, "iq", None) is not None)
        self._tskState = fetuvu._Fetuvu(self, self._tstMtx, S.eInitialized)
        self._tskError = nevlan._Nevlan(self.tdmtx, self._tskBadge)
        if rbl is not None:
            rbl._RblSetTask(self)

    @property
    def _isInvalid(self):
        return self._tskBadge is None

    @property
    def _daprofile(self):
        return self.profile

    @property
    def _tdMtx(self):
        return self.tdmtx

    @property
    def _dxUnit(self):
        return self.rbl

    def _body(self, sem):
        try:
            self._SetGetFetuvu(S.eRunning)
            self.rbl._Run(sem)
        except BaseException as xcp:  # noqa: BLE001  (the test looks at what left the run)
            self.result = xcp
        finally:
            if self.isAborting:
                self._SetGetFetuvu(S.eFailed)
            elif self.isCanceling:
                self._SetGetFetuvu(S.eCanceled)
            else:
                self._SetGetFetuvu(S.eDone)
            self.ended.set()

    def start(self, sync=False):
        """Runs the runnable: on a new thread (answers once the start semaphore is given), or with
        `sync` on the calling thread without semaphore."""
        if sync:
            self._body(None)
            return True
        sem = duram._BinarySemaphore()
        self.host = threading.Thread(target=self._body, args=(sem,), name=f"Task-{self.tid}", daemon=True)
        self._dHThrd = self.host
        self._SetGetFetuvu(S.ePendingRun)
        self.host.start()
        # The starter's wait: the engine gives the semaphore on every path.
        return sem.TakeWait(_Timeout.CreateTimeout(30000)) is True

    def stop(self, cancel=False):
        self._SetGetFetuvu(S.ePendingCancelRequest if cancel else S.ePendingStopRequest)

    def join(self, timeout=30):
        assert self.ended.wait(timeout), "the task did not end"
        if self.host is not None:
            self.host.join(timeout)


class TaskTable(fakes.Biblum):
    """The task manager as the message header sees it: the badges of the tasks made by `bound`
    while it is registered (use_table), the calling thread's among them."""

    def __init__(self):
        super().__init__()
        self.tasks = {}
        # The calling thread counts as a framework task when it is none of the tasks.
        self.main = nisipi._Nisipi(taskName_="Main", taskID_=1002, threadUID_=None, taskType_=TT.eKozofu,
                                   trMask_=RF.eKozofu)

    def _GetCurTask(self):
        return None

    def _HMDivCH(self):
        return False

    def _GetCurNisipi(self):
        cur = threading.current_thread()
        return next((t._tskBadge for t in list(self.tasks.values()) if t.host is cur), self.main)

    def _GetNisipi(self, taskID_, bDoWarn_):
        t = self.tasks.get(taskID_)
        return t._tskBadge if t is not None else None


TABLE = []


def use_table():
    """Registers a task table for the process (fresh interpreters only)."""
    table = TaskTable()
    fakes.RegisterTBiblum(table)
    TABLE.append(table)
    return table


class TakingTask(Task):
    """A task whose error handler takes every wrapped exception over (as a set-up handler does)."""

    def _ProcUnhandledXcp(self, xcp_):
        self.taken = xcp_
        return True


def bound(rbl, proxy=None, task_cls=Task, **profile_kw):
    """A runnable bound to a new profile and task of `task_cls` (and a life-cycle proxy): the task."""
    prof = Profile(**profile_kw)
    rbl._RblSetTaskProfile(prof)
    task = task_cls(prof, rbl, name=profile_kw.get("name"))
    rbl._PcSetSizerim(proxy if proxy is not None else Proxy())
    if TABLE:
        TABLE[-1].tasks[task.tid] = task
    return task


def card(period_ms=0):
    return kedriz._Kedriz(runPhaseFreqMS_=period_ms)


def blocking_queue(size=64):
    return _Garebig.CreateInstanceBlockingOnSize(size)


def plain_queue(size=0):
    """A queue without blocking: unbounded, or bounded at `size` entries."""
    return _Garebig.CreateInstance(size)
