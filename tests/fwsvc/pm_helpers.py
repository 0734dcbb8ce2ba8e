"""Helpers of the process manager tests.

PRELUDE (for a fresh interpreter): a task manager whose life-cycle proxy the test steers (failure
state, coordinated shut-down, normal mode), the service table defined with the process manager,
the real service running as a framework task, and stand-in agents and connections.

APP_PRELUDE: an application of the front end with multiprocessing enabled. The targets of its child
processes live in this module, so that a child started by `spawn` finds them too.
"""


import os, sys  # noqa: E401
# The shared kit lies one folder up: on the path for the suite, added here for a script that
# imports this module from outside it.
sys.path.append(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from kitbase import SNIPPET_PREAMBLE, snippet_runner

# A failed check ends the interpreter at once: the framework's task threads would keep it.
_FAIL_FAST = """
def _fail_fast(*exc_):
    import traceback
    traceback.print_exception(*exc_)
    sys.stderr.flush()
    os._exit(1)
"""

PRELUDE = SNIPPET_PREAMBLE + _FAIL_FAST + """
from tarvikrte_testing import fakes
from tarvikrte._rfw.fwssys.fwcore.ipc.fws import noluteb, bomizap
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk import kamades, marufe
from tarvikrte._rfw.fwssys.fwcore.types import sidalir
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as E
from tarvikrte._rfw.fwssys.fwcore.logging import fanibil
from tarvikrte._rfw.fwssys.fwcore.lc import tasnan

sys.excepthook = _fail_fast

fanibil._LogConfig._DepInjection(sidalir._EDepInjCmd.eInject, bRelMode_=False, eLogLevel_=fanibil._ELogLevel.eInfo,
                                 eUserLogLevel_=fanibil._ELogLevel.eInfo, bVSEMode_=False)

FWS = noluteb._AbsFwService
PM = bomizap._Bomizap
ID = marufe._EFwsID


class Proxy(fakes.Sizerim):
    # The life-cycle proxy the task manager hands to the service's task.
    def __init__(self):
        super().__init__()
        self.fail, self.monsd, self.normal = False, False, True

    def _PxyIsSizerimModeNormal(self):
        return self.normal

    def _PxyGetSizerimOperationMode(self):
        return tasnan._ELcOperationModeID.eLcNormal

    def _PxyIsLcOperable(self):
        return True

    def _PxyIsLcCoreOperable(self):
        return True

    def _PxyHasLcAnyFailureState(self):
        return self.fail

    def _PxyIsLcMonShutdownEnabled(self):
        return self.monsd


class Agent(fakes.Supseb):
    # A child-process agent: its state is plain attributes; a detach is counted.
    def __init__(self, pid=None, started=True, attached=True, terminated=False, log=None):
        super().__init__()
        self._xprocessPID, self._isStarted, self._isAttachedToFW, self._isTerminated = pid, started, attached, terminated
        self.log = log if log is not None else []

    def _DetachFromFW(self):
        self.log.append(self._xprocessPID)
        self._isAttachedToFW = False


class Conn(fakes.XProcConn):
    # A parent-side connection: its agent, its UID confirmations counted.
    def __init__(self, agent=None):
        super().__init__()
        self._xprocessAgent = agent if agent is not None else Agent()
        self.confirmed = 0

    def _ConfirmPUID(self):
        self.confirmed += 1


def service_table():
    # A task manager with a life-cycle proxy, and the service table defined with the process
    # manager; answers the two.
    proxy = Proxy()
    tm = kamades._Kamades()
    tm._InjectSizerim(proxy)
    FWS._ClsDepInjection(sidalir._EDepInjCmd.eInject, None, [ID.eLanum, ID.eBomizap])
    return tm, proxy


def framework(start=True):
    tm, proxy = service_table()
    pm = PM._GetInstance(True)
    assert pm is not None and pm._rblType is not None
    if start:
        assert pm._Start()
        wait_for(lambda: pm.isRunning)
    return tm, proxy, pm


def shut(tm, pm):
    did = pm._dTask.dtaskUID
    tm.StopTask(did, bRemoveTask_=False)
    tm.JoinTask(did)


def keys():
    tbl = PM._Bomizap__tbl
    return None if tbl is None else list(tbl)
"""

APP_PRELUDE = SNIPPET_PREAMBLE + _FAIL_FAST + """
import signal
import multiprocessing as mp
import tarvik
from pm_helpers import adds, gated, sleeps
from tarvikrte._rfw.fwssys.fwcore.ipc.fws.bomizap import _Bomizap as PM

sys.excepthook = _fail_fast


def open_gate_soon(path, delay=1.0):
    # The gated children end once the caller is inside its join.
    threading.Timer(delay, lambda: open(path, "w").close()).start()


def child(target, *args, alias="kid", **kwargs):
    # A started child process of the running framework: its agent.
    a = tarvik.XProcess(target, aliasn_=alias)._agent
    assert a is not None
    assert a._Start(*args, **kwargs)
    return a
"""


# ---------------------------------------------------------------------------------------------
# Targets of child processes
# ---------------------------------------------------------------------------------------------
def adds(x, y=1):
    return x + y


def gated(path, value=None):
    # Runs until the file `path` exists (at most a minute): a child that outlives a join's start.
    import os
    import time
    end = time.monotonic() + 60
    while not os.path.exists(path) and time.monotonic() < end:
        time.sleep(0.01)
    return value


def sleeps(seconds):
    import time
    time.sleep(seconds)
    return seconds


def ignores_term(ready):
    # Ignores the termination signal, says so by creating the file `ready`, and runs on as long as
    # the process that started it (at most ten minutes): only a kill ends it sooner, and a failing
    # test leaves none behind.
    import os
    import signal
    import time
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
    parent = os.getppid()
    open(ready, "w").close()
    end = time.monotonic() + 600
    while os.getppid() == parent and time.monotonic() < end:
        time.sleep(0.05)


def is_running(pid):
    # Whether the process `pid` exists and has not ended (a zombie has ended).
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def run(snippet, body, prelude=PRELUDE, timeout=120):
    """The kit's runner after `prelude` (the service's by default)."""
    return snippet_runner(prelude, ok="line", timeout=timeout)(snippet, body)
