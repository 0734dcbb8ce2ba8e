"""Shared helpers of the profile and framework-thread tests: the error codes a call reported on the
console (the shared kit's readers), and stand-ins of the user-task side (configuration, agent,
connection)."""

import os
import sys

# Scripts run in a fresh interpreter put only this directory on their path; the kit is one up.
sys.path.insert(1, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

import tarvikrte  # noqa: E402,F401  (loads the deliverables)
from tarvikrte_testing import fakes  # noqa: E402
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as E  # noqa: E402,F401
from testkit import named_codes as codes_in  # noqa: E402,F401
from testkit import named_reports as reports  # noqa: E402,F401  (fixture)


class TaskConfig(fakes.TaskConfig):
    def __init__(self, **kw):
        super().__init__()
        self.isSyncTask = False
        self.isExternalQueueEnabled = False
        self.isInternalQueueEnabled = False
        self.isSetupPhaseEnabled = True
        self.isTeardownPhaseEnabled = True
        self.isMainTask = False
        self.isRcTask = False
        self._bookedTaskID = None
        self.isExternalQueueBlocking = None
        self.__dict__.update(kw)


class Agent(fakes.UTAgent):
    def __init__(self, task=None, config=None, attached=True):
        super().__init__()
        self._xtInst = task
        self.taskConfig = config if config is not None else TaskConfig()
        self.isAttachedToFW = attached


class Conn(fakes.UTaskConn):
    """A connection whose calls are recorded in `calls` (name, argument)."""

    def __init__(self, agent=None, card=None):
        super().__init__()
        self._utAgent = agent
        self._xCard = card
        self.calls = []

    @property
    def _taskConfig(self):
        return None if self._utAgent is None else self._utAgent.taskConfig

    def _UpdateUTD(self, atask_):
        self.calls.append(("_UpdateUTD", atask_))
        return True

    def _DisconnectUTask(self, bDetach_):
        self.calls.append(("_DisconnectUTask", bDetach_))

    def _IncEuRNumber(self):
        self.calls.append(("_IncEuRNumber", None))

    def _PcSetSizerim(self, lcPxy_, bForceUnset_):
        self.calls.append(("_PcSetSizerim", lcPxy_))


def make_conn(sync=False, attached=True, task=None, card=None, **cfg):
    return Conn(Agent(task, TaskConfig(isSyncTask=sync, **cfg), attached), card)


# ---------------------------------------------------------------------------------------------
# Framework threads
# ---------------------------------------------------------------------------------------------
from tarvikrte._rfw.fwssys.fwcore.base.ladin import _Timeout  # noqa: E402
from tarvikrte._rfw.fwssys.fwcore.base.sotuf import _Sotuf  # noqa: E402
from tarvikrte._rfw.fwssys.fwcore.ipc.ipcp.duram import _BinarySemaphore  # noqa: E402
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk.bedone import _Bedone  # noqa: E402
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk.fetuvu import _Fetuvu  # noqa: E402
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk.kedriz import _Kedriz  # noqa: E402
from tarvikrte._rfw.fwssys.fwcore.lc.tasnan import _ELcOperationModeID  # noqa: E402

S = _Fetuvu._EState


class Proxy(fakes.Sizerim):
    """A life-cycle proxy in normal mode whose life cycle is operable; `mode` is the operation mode
    it reports, `reports` records the start/stop reports of components."""

    def __init__(self):
        super().__init__()
        self.mode = _ELcOperationModeID.eLcNormal
        self.shutdown = False
        self.reports = []

    def _PxyGetSizerimOperationMode(self):
        return self.mode

    def _PxyIsLcOperable(self):
        return True

    def _PxyIsLcCoreOperable(self):
        return True

    def _PxyIsSizerimModeNormal(self):
        return not self.shutdown

    def _PxyIsSizerimModeShutdown(self):
        return self.shutdown

    def _PxySetLcOperationalState(self, lcCID_, bStartStopFlag_, atask_):
        self.reports.append((lcCID_, bStartStopFlag_))


def target_thread(fn, *args, **kwargs):
    """A framework thread that runs `fn` with the arguments, its proxy set."""
    t = _Bedone._CreateThread(thrdTgtCIF_=_Sotuf(fn), args_=list(args), kwargs_=kwargs)
    assert t is not None
    t._PcSetSizerim(Proxy())
    return t


def driven_thread(task, period=0, proxy=None, enclHThrd_=None, **cfg):
    """A framework thread that drives `task` (an object with the user-task callbacks), on a thread
    of its own or on the adopted `enclHThrd_` (then give sync=True)."""
    cfg.setdefault("_bookedTaskID", 501777)
    conn = make_conn(task=task, card=_Kedriz(runPhaseFreqMS_=period), **cfg)
    t = _Bedone._CreateThread(utaskConn_=conn, enclHThrd_=enclHThrd_)
    assert t is not None
    t._PcSetSizerim(proxy if proxy is not None else Proxy())
    return t


def start(t):
    """The starter's side of the handshake: answers the start's answer once the thread runs."""
    sem = _BinarySemaphore()
    ok = t.StartTask(sem)
    if ok:
        sem.Take()
    return ok


def timeout_ms(ms):
    return _Timeout.CreateTimeoutMS(ms) if ms >= 1 else _Timeout.CreateTimeoutUS(int(ms * 1000))
