"""Helpers of the life-cycle guard tests. A guard registers itself process-wide and books its
refusals in the process-wide failure record, and its thread runs until it is stopped, so every
scenario runs in a fresh interpreter: `run` runs a script after PRELUDE. The life-cycle manager
behind the guard is a stand-in on the manager's call-back interface; the monitor is the real one,
with a framework main task's block whose run number and state the script drives."""

import os, sys  # noqa: E401
# The shared kit lies one folder up: on the path for the suite, added here for a script that
# imports this module from outside it.
sys.path.append(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from kitbase import SNIPPET_PREAMBLE, snippet_runner

PRELUDE = SNIPPET_PREAMBLE + """
sys.path[:0] = ["tests/lcguard", "tests/lcmon", "tests"]
import tarvikrte
from tarvikrte._rfw.fwssys.fwcore.lc import femeta, konuko, mesovok, tasnan, tekuse
from tarvikrte._rfw.fwssys.fwcore.lc.lcmn import sukigin
from tarvikrte._rfw.fwssys.fwcore.logging import fanibil, kafura
from tarvikrte._rfw.fwssys.fwerrh.logs.zarlez import _FatalLog
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as EC
from tarvikrte._rfwpia import lifmez
from lm_helpers import PASS, S, TT, register

K, LF = konuko._Konuko, mesovok._LcFailure
KS, C, SD = K._EKonukoState, tasnan._ELcCompID, femeta._ELcSDRequest
MF = sukigin._LcMonitorImpl._ELcMonStateFlag


def booked():
    f = LF._GetLcFailure()
    return None if f is None else next((c for c in EC if c.toSInt == f.errorCode), f.errorCode)


def fatal(msg="boom"):
    log = _FatalLog(fanibil._ELogType.FTL, EC.FE_00022, None, None, msg)
    log._SetErrorImpact(fanibil._EErrorImpact.eByFatalError)
    return log


class Manager(lifmez._TILcManager):
    # The life-cycle manager as the guard sees it: its set-up hands the monitor and the cycle time
    # to the guard; a shut-down request sets the monitor's phase (as the proxy does); its stop
    # finalisation stops the guard from the guard's own thread.
    def __init__(self, mon=None, setup=True, cycle=None):
        super().__init__()
        self.mon, self.setup, self.cycle, self.guard = mon, setup, cycle, None
        self.calls = []

    def _HMBS(self, ppass_, startOptions_, mainXT_):
        self.calls.append(("setup", threading.current_thread().name, ppass_, startOptions_, mainXT_))
        if callable(self.setup):
            return self.setup()
        if self.cycle is not None:
            self.guard._GUpdateRunCycleLoopTimespanMS(self.cycle)
        if self.mon is not None:
            self.guard._GSetLcMonitorImpl(self.mon)
        return self.setup

    def _TIFOnLcFailure(self, failedCompID_, frcError_, atask_=None, bPrvRequestReply_=True):
        self.calls.append(("failure", failedCompID_, frcError_, atask_, bPrvRequestReply_))

    def _TIFOnLcShutdownRequest(self, sdRequest_):
        self.calls.append(("request", sdRequest_))
        if self.mon is not None:
            self.mon._HMDivCD(sdRequest_)
        return True

    def _TIFFinalizeStopFW(self, bCleanUpZubesa_=False):
        self.calls.append(("finalize", bCleanUpZubesa_, threading.current_thread().name))
        if self.guard._isGRunning:
            self.guard._GStop(None)

    def names(self):
        return [c[0] for c in self.calls]


def new_guard(mgr=None, **kw):
    mgr = mgr if mgr is not None else Manager(**kw)
    g = K(PASS, mgr)
    mgr.guard = g
    return g, mgr


def start(g, opts="opts", main=None):
    # The manager's start protocol: take the semaphore, start, take it again (the set-up's give).
    sem = threading.Semaphore(1)
    sem.acquire()
    runner = lifmez._ZubesaSetupRunner(PASS, opts, main)
    ok = g._GStart(sem, runner)
    if ok:
        assert sem.acquire(timeout=WAIT), "the set-up step gave the start semaphore"
    return ok, runner


def reset():
    # Between cases of one interpreter: no guard, a clean failure record.
    g = tasnan._IKonuko._sgltn
    if g is not None:
        g.CleanUpByOwnerRequest(PASS)
    tasnan._IKonuko._sgltn = None
    LF._ClearInstance()
    kafura._ClearLogHistory()


def monitor():
    return sukigin._LcMonitorImpl(PASS, zukila_hclz(), mesovok._MesovokHistory(PASS))


def zukila_hclz():
    from tarvikrte._rfw.fwssys.fwcore.lc import zukila
    return zukila._HCLZ()
"""


# Runs a body after the prelude in a fresh interpreter; answers its output (it must print "ok").
run = snippet_runner(PRELUDE, ok="line")
