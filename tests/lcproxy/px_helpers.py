"""Helpers of the life-cycle proxy tests. A proxy is registered process-wide, hands itself to the
task manager and creates the log manager, so every scenario runs in a fresh interpreter: `run`
runs a script after PRELUDE, which builds the world a proxy is made in. The real task manager,
monitor, run state and phase history are used; the guard (which books failures and, like the
life-cycle manager behind it, replies to a failure notification) and the framework main task (a
framework task that implements the main-task interface) are stand-ins."""

from testkit import codes_in
import os, sys  # noqa: E401
# The shared kit lies one folder up: on the path for the suite, added here for a script that
# imports this module from outside it.
sys.path.append(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from kitbase import SNIPPET_PREAMBLE, snippet_runner

PRELUDE = SNIPPET_PREAMBLE + """
import weakref
sys.path[:0] = ["tests/lcproxy", "tests/lcmon", "tests/fwtask", "tests"]
import tarvikrte
from tarvikrte_testing import fakes
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk import biblum, kamades, marufe
from tarvikrte._rfw.fwssys.fwcore.lc import femeta, mesovok, pitsom, sizerim, tasnan, zukila
from tarvikrte._rfw.fwssys.fwcore.lc.lcmn import bobnip, sukigin
from tarvikrte._rfw.fwssys.fwcore.logging import fanibil, kafura, lomrud
from tarvikrte._rfw.fwssys.fwcore.types.fiblif import _AbsFwProfile
from tarvikrte._rfw.fwssys.fwerrh.logs.zarlez import _FatalLog
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as EC
from kz_helpers import Worker

P, LF = sizerim._Sizerim, mesovok._LcFailure
SD, B, MODE = femeta._ELcSDRequest, femeta._ELcOpModeBitFlag, tasnan._ELcOperationModeID
C, SCOPE, RF = tasnan._ELcCompID, tasnan._ELcScope, marufe._ETaskRightFlag
PASS = 4711
RIGHTS = RF.eKozofu | RF.eDieXcpTarget | RF.eErrorObserver | RF.eDieXcpDelegateTarget


def booked():
    f = LF._GetLcFailure()
    return None if f is None else next((c for c in EC if c.toSInt == f.errorCode), f.errorCode)


QUERIES = ("isLcOperable", "isLcCoreOperable", "isMainXTaskStarted", "isMainXTaskStopped", "isMainXTaskFailed",
           "isBeprakStarted", "isBeprakFailed", "isTaskManagerFailed", "hasLcAnyFailureState")


class State(tasnan._ITekuse):
    # The life-cycle state as the guard hands it out: each query answers its entry of `flags`.
    def __init__(self):
        super().__init__(PASS)
        self.flags = dict.fromkeys(QUERIES, False)
        self.flags.update(isLcOperable=True, isLcCoreOperable=True)


for _name in QUERIES:
    setattr(State, _name, property(lambda self, n=_name: self.flags[n]))


class Guard(tasnan._IKonuko):
    # Books what it is told; with a manager set, a failure it books while no reply is skipped is
    # handed to the manager in the same thread (the manager replies to the proxy).
    def __init__(self):
        super().__init__(PASS)
        self.state, self.calls, self.manager, self.accept = State(), [], None, True

    def _GGetTekuse(self, bBypassApiLock_=False):
        return self.state

    def _GSetLcOperationalState(self, lcCID_, bStartStopFlag_, atask_=None):
        self.calls.append(("state", lcCID_, bStartStopFlag_, atask_))
        return self.accept

    def _GSetLcFailure(self, failedCompID_, frcError_, atask_=None, bSkipReply_=False, bInternalCall_=False):
        self.calls.append(("failure", failedCompID_, bSkipReply_))
        if not self.accept:
            return False
        if not bSkipReply_ and self.manager is not None:
            self.manager(failedCompID_, frcError_, atask_, not bInternalCall_)
        return True

    def HasLcCompFRC(self, lcCID_, atask_=None):
        return any(c[0] == "failure" and c[1] == lcCID_ for c in self.calls)


for _name in QUERIES:
    setattr(Guard, _name, property(lambda self, n=_name: self.state.flags[n]))


def manager_of(pxy, mon, reply=True, process=True):
    # The life-cycle manager's reaction to a booked failure: the reply, then the request's
    # processing (check, coordinated shut-down, phase).
    def react(comp, err, atask, bPrvRequestReply_):
        if reply:
            pxy._PxyOnProcSDRequest(SD.eRLcFailure, comp, err, atask, bPrvRequestReply_=bPrvRequestReply_)
        if process and pxy._PxyCheckSDRequest(SD.eRLcFailure):
            mon._EnableCoordinatedShutdown()
            pxy._PxyCheckSetCurSDPhase(SD.eRLcFailure)
    return react


class Main(fakes.Beprak):
    # The framework main task: its shut-down actions are recorded.
    def __init__(self, **kw):
        super().__init__(**kw)
        self.actions = []

    def _ProcShutdownAction(self, sdAction_, failedCompID_=None, frcError_=None, atask_=None):
        self.actions.append((sdAction_, failedCompID_))
        return True


def main_task(rights=RIGHTS, **kw):
    return Main(rbl_=Worker(), tpAttrs_={_AbsFwProfile._ATTR_KEY_TASK_RIGHTS: rights}, **kw)


class Cfg(fakes.Mapip):
    # The start-up configuration: the current logging configuration, valid.
    def __init__(self, valid=True):
        super().__init__()
        cfg = fanibil._LogConfig()
        self._fwLogLevel, self._userLogLevel = cfg.logLevel, cfg.userLogLevel
        self._isReleaseModeEnabled = cfg.isReleaseModeEnabled
        self._isValid, self._isSilentFwLogLevel = valid, False


def fatal(msg="boom"):
    log = _FatalLog(fanibil._ELogType.FTL, EC.FE_00022, None, None, msg)
    log._SetErrorImpact(fanibil._EErrorImpact.eByFatalError)
    return log


class World:
    # What the life-cycle manager has made when it constructs the proxy.
    def __init__(self, main=None, tm=True, history=True):
        self.history = mesovok._MesovokHistory(PASS)
        if history:
            LF._SetMesovokHistory(self.history)
        self.rs = zukila._HCLZ()
        self.tm = kamades._Kamades() if tm else None
        self.mon = sukigin._LcMonitorImpl(PASS, self.rs, self.history)
        self.guard = Guard()
        self.made = []
        def make(lcMon_):
            task = main() if main is not None else main_task()
            self.made.append(task)
            return task
        fakes.RegisterBeprakFactory(make)
        self.cfg = Cfg()

    def proxy(self, **kw):
        args = dict(ppass_=PASS, lcScope_=SCOPE.eSemiIPC, konuko_=self.guard, lcMon_=self.mon,
                    startupCfg_=self.cfg, mainXT_=None)
        args.update(kw)
        return P(**args)

    def reset(self):
        # Between cases of one interpreter: no proxy, a clean failure record.
        pxy = tasnan._ISizerim._sgltn
        if pxy is not None:
            pxy.CleanUpByOwnerRequest(pxy._myPPass)
        tasnan._ISizerim._sgltn = None
        LF._ClearInstance()
        self.history = mesovok._MesovokHistory(PASS)
        LF._SetMesovokHistory(self.history)
        kafura._ClearLogHistory()  # a fatal line printed before is the process's first fatal error
"""


# Runs a body after the prelude in a fresh interpreter; answers its output (it must print "ok").
# Lines printed after it (the task manager stopping what is left at exit) are no failure.
run = snippet_runner(PRELUDE, ok="line")
