"""Framework tasks for the benchmarks, from the installed package alone.

The framework is started through `tarvik` as an application starts it, so the life-cycle manager,
its proxy, the task manager and the message dispatcher service are the package's own; the
benchmarks create their framework tasks through that running task manager. Beside it: small
runnables of the engine (a cyclic worker, a kicker that starts a round from a task's cycle, since
the benchmark's thread is no task of the framework) and queue makers. The benchmarks never import
the test helpers or the test-support modules: they measure the package as an application gets it.
"""

import contextlib
import io
import threading
import time

import tarvik
from tarvikrte._rfw.fwssys.fwcore.ipc.fws import resagul
from tarvikrte._rfw.fwssys.fwcore.ipc.ipcp import duram
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk import fetuvu, kedriz, marufe
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk.biblum import _TaskManager
from tarvikrte._rfw.fwssys.fwmsg.disp.garebig import _Garebig
from tarvikrte._rfw.fwssys.fwmsg.msg.dezezad import _Dezezad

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


@contextlib.contextmanager
def framework():
    """A framework started through the front end (child processes off: no benchmark here makes
    one); answers its task manager. Stopped and joined on the way out, also when a round fails (its
    threads are not daemons, so the interpreter would wait for them)."""
    with contextlib.redirect_stdout(io.StringIO()):
        tarvik.RtePolicyConfigure([tarvik.ERtePolicyID.eDisableSubSystemMultiProcessing])
        started = tarvik.StartTarvik()
    tm = _TaskManager._theTMgrImpl
    if not started or tm is None:
        raise SystemExit("the framework did not start")
    try:
        yield tm
    finally:
        with contextlib.redirect_stdout(io.StringIO()):
            tarvik.StopTarvik()
            tarvik.JoinTarvik()


def start_thread(t):
    """The starter's side of a framework thread's start handshake; answers the start's answer once
    the thread runs."""
    sem = duram._BinarySemaphore()
    ok = t.StartTask(sem)
    if ok:
        sem.Take()
    return ok


class Worker(Runnable):
    """Answers continue every `period` ms until a stop is requested; `cycle` is set at each cycle."""

    def __init__(self, period=10):
        super().__init__(txCard_=Card(runPhaseFreqMS_=period))
        self.cycle = threading.Event()

    def _RunExecutable(self):
        self.cycle.set()
        return True


class Kicker(Runnable):
    """Sends the kick of each round (label 1, to `peer`) from its cycle: the benchmark's thread is
    no task of the framework, and framework messages are sent from tasks."""

    def __init__(self):
        super().__init__(txCard_=Card(runPhaseFreqMS_=1))
        self.peer, self.go, self.quit = None, threading.Event(), False

    def _RunExecutable(self):
        if self.quit:
            return False
        if self.go.wait(0.02):
            self.go.clear()
            if not self._SendMessage(_Dezezad.CreateMessage(self._dTask.dtaskUID, self.peer, 1)):
                raise SystemExit("the kick message was refused")
        return True


def create_started(tm, rbl, attrs=None):
    """Creates and starts a framework task running `rbl` through the task manager; answers its
    identifier."""
    tid = tm.CreateTask(rbl_=rbl, bStart_=True, tpAttrs_=attrs)
    if not tid:
        raise SystemExit("a framework task did not start")
    return tid


def wait_for(cond, timeout=60):
    end = time.monotonic() + timeout
    while not cond():
        if time.monotonic() > end:
            return False
        time.sleep(0.001)
    return True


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
