"""Stand-ins of the user task tests, for what is not part of the runtime yet: the public task
implementation of the API glue (_XTask, _XMainTask), a life-cycle proxy in normal mode that hands
out the task manager, the message dispatcher service, and the set-up of a running framework (the
API access point, the task manager, the proxy provider of the user task connections, the message
API). Imported by the scripts the tests run in fresh interpreters."""

import os
import sys
import threading
import time

import tarvikrte  # noqa: F401  (loads the deliverables)
from tarvik import XTask
from tarvikrte_testing import fakes
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk import biblum, kamades
from tarvikrte._rfw.fwssys.fwcore.types.sidalir import _EDepInjCmd
from tarvikrte._rfw.fwssys.fwmt import mekotu
from tarvikrte._rfw.fwssys.fwmt.api import pumled
from tarvikrte._rfw.fwssys.fwmt.utask.nodetit import _Nodetit

import os, sys  # noqa: E401
# The shared kit lies one folder up: on the path for the suite, added here for a script that
# imports this module from outside it.
sys.path.append(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from kitbase import stays_false, wait_for


class Proxy(fakes.Sizerim):
    """The life-cycle proxy as the task manager and the user task connections ask it: normal
    operation, and the task manager of the process. The flags switch a test's conditions."""

    normal = True
    shutdown = False
    monShutdown = False

    def _PxyIsSizerimModeNormal(self):
        return self.normal

    def _PxyIsSizerimModeShutdown(self):
        return self.shutdown

    def _PxyIsLcOperable(self):
        return True

    # A stand-in task manager the connections get instead of the real one (None: the real one).
    fake = None
    tmgrFailed = False

    def _PxyIsBiblumAvailable(self):
        tm = self._PxyGetBiblum()
        return tm is not None and tm.isTMgrAvailable

    def _PxyIsBiblumFailed(self):
        return self.tmgrFailed

    def _PxyGetBiblum(self):
        return self.fake if self.fake is not None else biblum._Biblum()

    def _PxyIsLcMonShutdownEnabled(self):
        return self.monShutdown


class FakeTMgr(fakes.Biblum):
    """A task manager that records the requests of the user task connections and answers them as
    its attributes say."""

    isTMgrAvailable = True
    answer = True
    cur = False
    scr = None
    terr = None

    def __init__(self):
        super().__init__()
        self.calls = []
        self.inside = threading.Event()    # set while a request is inside
        self.release = threading.Event()   # a request waits for it when `block` is set
        self.block = False
        self.release.set()

    def _Enter(self, *call):
        self.calls.append(call)
        self.inside.set()
        if self.block:
            self.release.wait(30)
        return self.answer

    def _StartUTask(self, utConn_):
        return self._Enter("start", utConn_)

    def _StopUTask(self, utConn_, bCancel_=False, bCleanupDriver_=True):
        return self._Enter("stop", utConn_, bCancel_, bCleanupDriver_)

    def _JoinUTask(self, utConn_, timeout_=None):
        return self._Enter("join", utConn_, None if timeout_ is None else timeout_.toNSec)

    def _IsCurTask(self, taskID_):
        self.calls.append(("cur", taskID_))
        return self.cur

    def _SelfCheckTask(self, taskID_):
        self.calls.append(("selfcheck", taskID_))
        return self.scr

    def _GetTaskError(self, taskID_):
        self.calls.append(("taskerror", taskID_))
        return self.terr


class Provider:
    """A proxy provider of the connections in place of the task manager implementation class: it
    answers the proxy it is given."""

    proxy = None

    @classmethod
    def _GetSizerim(cls):
        return cls.proxy


def connection(cfg=None, alias="Conn", agent=None):
    """A user task connection made as the user task makes it, with its mirror (the mirror records
    the connection): answers (connection, mirror, configuration extension)."""
    from tarvikrte._rfw.fwssys.fwmt.utask.fumiro import _Fumiro
    from tarvikrte._rfwpia.kazavu import _UTaskMirror

    cfg = cfg if cfg is not None else config()
    ext = cfg if isinstance(cfg, mekotu._Mekotu) else mekotu._Mekotu(xtCfg_=cfg)
    ext.aliasName = alias
    mirror = _UTaskMirror(agent, cfg, alias)
    conn = _Fumiro(mirror, ext)
    mirror._MrUpdateConn(conn, agent, bool(cfg.isSyncTask))
    return conn, mirror, ext


def harness(normal=True):
    """The framework as a connection sees it without a task manager of the runtime: the access
    point, a proxy handed out by the provider, and a stand-in task manager behind the proxy.
    Answers (proxy, task manager)."""
    fakes.SetFwAvailable(True)
    proxy = Proxy()
    proxy.normal = normal
    proxy.fake = FakeTMgr()
    Provider.proxy = proxy
    fakes.InjectUTaskConnProvider(_EDepInjCmd.eInject, Provider)
    return proxy, proxy.fake


class Dispatcher(fakes.FwsDispatcher):
    """The message dispatcher service (it registers itself when it is made), run as a framework
    task of its own; every delivery carries a serialised message, as the real service's does."""

    def __init__(self):
        super().__init__(serialize=True)

    def _RunExecutable(self):
        return True


# The operations and queries of the public task interface, forwarded to the agent.
_QUERIES = (
    "isAttachedToFW", "isDetachedFromFW", "isStarted", "isPendingRun", "isRunning", "isDone", "isCanceled",
    "isFailed", "isTerminated", "isTerminating", "isStopping", "isCanceling", "isAborting", "isSyncTask",
    "isFirstRunPhaseIteration", "taskUID", "taskName", "aliasName", "taskCompoundUID", "currentRunPhaseIterationNo",
    "isErrorFree", "isFatalErrorFree", "currentError", "isMainTask", "taskConfig",
)
_OPERATIONS = (
    "Start", "Stop", "Cancel", "Join", "DetachFromFW", "GetTaskOwnedData", "SetTaskOwnedData", "SendMessage",
    "BroadcastMessage", "TriggerExternalQueueProcessing", "ClearCurrentError", "SetError", "SetErrorEC",
    "SetFatalError", "SetFatalErrorEC", "SelfCheck", "SelfCheckSleep", "ToString",
)


class _XTask(XTask):
    """The public task implementation: it creates its agent with itself and its configuration (a
    new default one when none is given), forwards every public operation to the agent, and defines
    the default callbacks."""

    def __init__(self, taskCfg_=None):
        self.__dict__["_agent"] = None
        self.__dict__["_agent"] = _Nodetit(self, taskCfg_ if taskCfg_ is not None else pumled._Pumled())

    def SetUpXTask(self, *args_, **kwargs_):
        return True

    def RunXTask(self, *args_, **kwargs_):
        return False

    def TearDownXTask(self):
        return True

    def ProcessExternalMessage(self, xmsg_, *args_):
        return True

    def __str__(self):
        return self._agent.ToString()


def _forward_query(name):
    return property(lambda self: getattr(self.__dict__["_agent"], name))


def _forward_operation(name):
    def op(self, *args_, **kwargs_):
        return getattr(self.__dict__["_agent"], name)(*args_, **kwargs_)

    op.__name__ = name
    return op


for _n in _QUERIES:
    setattr(_XTask, _n, _forward_query(_n))
for _n in _OPERATIONS:
    setattr(_XTask, _n, _forward_operation(_n))


class _XMainTask(_XTask):
    """The main-task variant: its configuration is an extension marked as the main task's."""

    def __init__(self, taskCfg_=None):
        cfg = taskCfg_ if taskCfg_ is not None else pumled._Pumled()
        super().__init__(mekotu._Mekotu(xtCfg_=cfg, bMainXT_=True))


def config(**settings):
    """A task configuration with the given settings (attribute name -> value)."""
    cfg = pumled._Pumled()
    for name, value in settings.items():
        setattr(cfg, name, value)
    return cfg


def framework(messaging=True, available=True, errorFree=True):
    """A running framework as the user tasks see it: the API access point, the task manager (the
    calling thread enclosed) with the proxy, the connections' proxy provider injected and, with
    `messaging`, the dispatcher service running as a task of its own. Answers the task manager and
    the proxy."""
    fakes.SetFwAvailable(available, errorFree)
    tm = kamades._Kamades()
    proxy = Proxy()
    tm._InjectSizerim(proxy)
    fakes.InjectUTaskConnProvider(_EDepInjCmd.eInject, kamades._Kamades)
    if messaging:
        proxy.dispatcherID = tm.CreateTask(rbl_=Dispatcher(), bStart_=True)
    return tm, proxy


__all__ = ["Proxy", "FakeTMgr", "Provider", "Dispatcher", "_XTask", "_XMainTask", "config", "connection", "framework",
           "harness", "stays_false", "wait_for", "threading", "os", "sys", "time"]
