"""Helpers of the end-to-end runs of the framework main task: a stand-in of the life-cycle
manager's set-up and stop behind the manager's call-back interface, driving the real guard, monitor,
proxy, task manager, main task and main runnable. Every run is a fresh interpreter (`run`)."""

import sys
import textwrap

sys.path[:0] = ["tests/lcproxy"]
from px_helpers import PRELUDE as PX_PRELUDE  # noqa: E402
from kitbase import snippet_runner

PRELUDE = PX_PRELUDE + """
from tarvikrte._rfw.fwssys.fwcore.ipc.fws import beprak, lanum, noluteb
from tarvikrte._rfw.fwssys.fwcore.lc import konuko
from tarvikrte._rfw.fwssys.fwcore.types import sidalir
from tarvikrte._rfwpia import lifmez
from lm_helpers import wait_for
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk import kedriz

FWS = noluteb._AbsFwService
ID = marufe._EFwsID
KS = konuko._Konuko._EKonukoState
MF = sukigin._LcMonitorImpl._ELcMonStateFlag
WAIT = 30.0


class Zubesa(lifmez._TILcManager):
    # The life-cycle manager's set-up (on the guard thread) and stop, as far as the guard, the proxy
    # and the framework main task need them: the failure record's history, the task manager, the
    # monitor, the service table, the proxy with its main task started and its set-up finalised.
    def __init__(self, services=(ID.eLanum,), setup_fails=False):
        super().__init__()
        self.services, self.setup_fails = list(services), setup_fails
        self.guard = self.pxy = self.mon = self.tm = None
        self.requests, self.finalized = [], threading.Event()

    def _HMBS(self, ppass_, startOptions_, mainXT_):
        self.history = mesovok._MesovokHistory(PASS)
        LF._SetMesovokHistory(self.history)
        self.rs = zukila._HCLZ()
        self.tm = kamades._Kamades()
        self.mon = sukigin._LcMonitorImpl(PASS, self.rs, self.history)
        kedriz._Kedriz._DepInjection(sidalir._EDepInjCmd.eInject, 50)  # the monitor's run pause
        FWS._ClsDepInjection(sidalir._EDepInjCmd.eDeInject)
        FWS._ClsDepInjection(sidalir._EDepInjCmd.eInject, None, self.services)
        self.guard._GUpdateRunCycleLoopTimespanMS(20)
        self.guard._GSetLcMonitorImpl(self.mon)
        self.pxy = P(PASS, SCOPE.eFullIPC, self.guard, self.mon, Cfg(), None)
        if booked() is not None or self.setup_fails:
            return False
        self.guard._GSetLcOperationalState(C.eZubesa, True)  # the manager's own start
        return bool(self.pxy._PxyStartBeprak() and self.pxy._PxyFinalizeSetup() and booked() is None)

    def _TIFOnLcFailure(self, failedCompID_, frcError_, atask_=None, bPrvRequestReply_=True):
        pass

    def _TIFOnLcShutdownRequest(self, sdRequest_):
        # The manager's stop: the pre-shut-down request while no phase is set starts the services'
        # countdown and switches the coordinated shut-down on; each request sets its phase and is
        # processed by the proxy (the main task's shut-down action).
        self.requests.append(sdRequest_)
        if self.pxy is None:
            return False
        if sdRequest_ is SD.eRPreShutdown and self.mon._hpDivAC is None:
            FWS._HMDrsBB(False)
            if self.pxy._PxyCheckSDRequest(sdRequest_):
                self.mon._EnableCoordinatedShutdown()
        self.pxy._PxyCheckSetCurSDPhase(sdRequest_)
        self.pxy._PxyOnProcSDRequest(sdRequest_)
        return True

    def _TIFFinalizeStopFW(self, bCleanUpZubesa_=False):
        if self.pxy is not None:
            self.pxy._PxyJoinBeprak(None)
        if self.guard._isGRunning:
            self.guard._GStop(None)
        self.finalized.set()


def framework(**kw):
    # The manager's start: the guard, its start semaphore taken twice (the second take waits for
    # the set-up step's give).
    fakes.RegisterBeprakFactory(lambda lcMon_: beprak._Beprak(lcMon_))
    mgr = Zubesa(**kw)
    guard = konuko._Konuko(PASS, mgr)
    mgr.guard = guard
    sem = threading.Semaphore(1)
    sem.acquire()
    # True: the thread started and nothing was booked yet (a set-up that already failed answers
    # false; its thread gives the semaphore all the same).
    if guard._GStart(sem, lifmez._ZubesaSetupRunner(PASS, None, None)):
        assert sem.acquire(timeout=WAIT)
    return mgr, guard


def pre_shutdown(mgr):
    # What a stop request of the manager does: the pre-shut-down request through the proxy.
    return mgr._TIFOnLcShutdownRequest(SD.eRPreShutdown)
"""


def run(snippet, body, timeout=120, world=""):
    """Runs `body` after the prelude (and `world`, a script of its own) in a fresh interpreter."""
    return snippet_runner(PRELUDE + textwrap.dedent(world), ok="line", timeout=timeout)(snippet, body)
