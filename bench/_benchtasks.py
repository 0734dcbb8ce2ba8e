"""Framework tasks for the benchmarks, from the built or installed package alone.

A task manager with a life-cycle proxy answered in C++ (normal mode, operable life cycle), the
stand-in of the message dispatcher service run as a framework task of its own (pickling the messages
it dispatches or handing them over as they are), and small runnables of the engine: a cyclic worker
and message endpoints. The benchmarks never import the test helpers: they measure the package as an
application gets it.
"""

import threading
import time

import tarvikrte  # noqa: F401  (loads every deliverable in order)
from tarvikrte._native import fakes
from tarvikrte._rfw.fwssys.fwcore.ipc.fws import resagul
from tarvikrte._rfw.fwssys.fwcore.ipc.ipcp import duram
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk import fetuvu, kamades, kedriz, marufe
from tarvikrte._rfw.fwssys.fwcore.types import fiblif
from tarvikrte._rfw.fwssys.fwmsg.disp.garebig import _Garebig

Card = kedriz._Kedriz
Runnable = resagul._AbsRunnable
S = fetuvu._EState
TT, RF = marufe._ETaskType, marufe._ETaskRightFlag


def card(period_ms=0):
    return Card(runPhaseFreqMS_=period_ms)


def blocking_queue(size=64):
    return _Garebig.CreateInstanceBlockingOnSize(size)


def plain_queue(size=0):
    """A queue without blocking: unbounded, or bounded at `size` entries."""
    return _Garebig.CreateInstance(size)


_PRF = fiblif._AbsFwProfile


class Profile(_PRF):
    """A valid task profile with a name and the queues of its runnable, for runnables bound to a
    task answered in C++ (fakes.NativeKozofu)."""

    def __init__(self, name="Bench", iq=None, xq=None):
        self.iq, self.xq = iq, xq
        super().__init__(_PRF._EProfileType.eTask, {_PRF._ATTR_KEY_TASK_NAME: name, _PRF._ATTR_KEY_ARGS: [],
                                                    _PRF._ATTR_KEY_KWARGS: {}})

    def _Validate(self, dictAttrs_):
        self.profileAttributes = dict(dictAttrs_)
        self.profileStatus = _PRF._EValidationStatus.eValid

    @property
    def internalQueue(self):
        return self.iq

    @property
    def externalQueue(self):
        return self.xq


def start_thread(t):
    """The starter's side of a framework thread's start handshake; answers the start's answer once
    the thread runs."""
    sem = duram._BinarySemaphore()
    ok = t.StartTask(sem)
    if ok:
        sem.Take()
    return ok


def manager():
    """A task manager (it encloses the calling thread on first use) with a proxy in normal mode."""
    tm = kamades._Kamades()
    tm._InjectSizerim(fakes.NativeProxy())
    return tm


class Dispatcher(fakes.FwsDispatcher):
    """The stand-in of the message dispatcher service: resolves the receivers natively and pushes to
    them in the sender's thread; with `pickled` the message travels as the host's pickle."""

    def __init__(self, pickled):
        super().__init__(pickled, Card(runPhaseFreqMS_=50))

    def _RunExecutable(self):
        return True


class Worker(Runnable):
    """Answers continue every `period` ms until a stop is requested."""

    def __init__(self, period=10):
        super().__init__(txCard_=Card(runPhaseFreqMS_=period))

    def _RunExecutable(self):
        return True


def wait_for(cond, timeout=60):
    end = time.monotonic() + timeout
    while not cond():
        if time.monotonic() > end:
            return False
        time.sleep(0.001)
    return True


def start_dispatcher(tm, pickled):
    did = tm.CreateTask(rbl_=Dispatcher(pickled), bStart_=True)
    if not did:
        raise SystemExit("the dispatcher stand-in did not start")
    return did


def start_real_dispatcher(tm):
    """The message dispatcher service itself (sudemip), created through its class accessor with the
    service table defined for it and started as its framework task; answers its task identifier."""
    from tarvikrte._rfw.fwssys.fwcore.ipc.fws.noluteb import _AbsFwService
    from tarvikrte._rfw.fwssys.fwcore.ipc.fws.sudemip import _FwsDispatcher
    from tarvikrte._rfw.fwssys.fwcore.types.sidalir import _EDepInjCmd

    _AbsFwService._ClsDepInjection(_EDepInjCmd.eInject, None, [marufe._EFwsID.eLanum, marufe._EFwsID.eSudemip])
    d = _FwsDispatcher._GetInstance(True)
    if d is None or not d._Start() or not wait_for(lambda: d.isRunning):
        raise SystemExit("the dispatcher service did not start")
    return d._dTask.dtaskUID


def stop_all(tm, ids):
    for tid in ids:
        tm.StopTask(tid, bRemoveTask_=False)
    for tid in ids:
        tm.JoinTask(tid)


class Event:
    """A one-shot event set from a task's thread and awaited by the benchmark's thread."""

    def __init__(self):
        self._ev = threading.Event()

    def set(self):
        self._ev.set()

    def wait(self, timeout=120):
        if not self._ev.wait(timeout):
            raise SystemExit("a benchmark round did not finish in time")
        self._ev.clear()
