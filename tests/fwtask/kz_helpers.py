"""Helpers of the framework-task tests: a life-cycle proxy in normal mode, real runnables of the
engine (a cyclic worker and a single-cycle one) and the reports a call printed.

Test modules import the `reports` fixture from here."""

import threading

import tarvikrte  # noqa: F401  (loads the deliverables)
from tarvikrte_testing import fakes
from tarvikrte._rfw.fwssys.fwcore.base.ladin import _Timeout
from tarvikrte._rfw.fwssys.fwcore.ipc.fws import resagul
from tarvikrte._rfw.fwssys.fwcore.ipc.ipcp import duram
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk import fetuvu, gemora, kedriz, kozofu, marufe
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as E

S = fetuvu._EState
TT, RF = marufe._ETaskType, marufe._ETaskRightFlag
Kozofu, Profile = kozofu._Kozofu, gemora._KozofuProfile
from testkit import codes_in, reports  # noqa: E402,F401  (for the test modules)


class Proxy(fakes.Sizerim):
    """A life-cycle proxy in normal operation."""

    def _PxyGetSizerimOperationMode(self):
        return "normal"

    def _PxyIsSizerimModeNormal(self):
        return True

    def _PxyIsLcCoreOperable(self):
        return True

    def _PxyIsLcOperable(self):
        return True


class Worker(resagul._AbsRunnable):
    """A runnable whose run callback answers continue every `period` ms until `runs` cycles have
    run (0: until a stop is requested); with `fail` the first cycle answers abort. `cycle` is set at every
    cycle, `seen` records the calling thread and the task the runnable is bound to."""

    def __init__(self, period=2, runs=0, fail=False):
        self.limit, self.fail, self.runs = runs, fail, 0
        self.cycle = threading.Event()
        self.seen = None
        super().__init__(txCard_=kedriz._Kedriz(runPhaseFreqMS_=period))

    def _RunExecutable(self):
        self.runs += 1
        self.seen = (threading.current_thread(), self._dTask)
        self.cycle.set()
        if self.fail:
            return None  # no execution command: abort
        return self.limit == 0 or self.runs < self.limit


def new_task(rbl=None, proxy=True, **profile_kw):
    """A task made by the factory from a new profile of `rbl` (a worker by default)."""
    rbl = rbl if rbl is not None else Worker()
    task = Kozofu._CreateTask(fwtPrf_=Profile(rbl_=rbl, **profile_kw))
    if task is not None and proxy:
        task._PcSetSizerim(Proxy())
    return task


def start(task):
    """Starts a task with a thread of its own: the answer, and whether the handshake came."""
    sem = duram._BinarySemaphore()
    ok = task.StartTask(semStart_=sem)
    return ok, ok and sem.TakeWait(_Timeout.CreateTimeout(30000)) is True


def timeout_ms(ms):
    return _Timeout.CreateTimeoutMS(ms)
