"""Helpers of the life-cycle manager's tests: every start runs in a fresh interpreter (`run`), with
a frozen runtime configuration and the real manager, guard, dependency manager, proxy, monitor,
task manager and framework main task. User tasks are the stand-in application tasks of
tests/utask."""

from testkit import named_codes
from kitbase import parts, printed, snippet_runner  # noqa: F401  (parts: for the tests)

PRELUDE = '''
import gc, os, signal, sys, threading, time
sys.path.insert(0, os.path.join(os.getcwd(), "tests", "utask"))
sys.stderr = sys.stdout  # one stream: the marks split the runtime's lines in order
import tarvikrte
from tarvik import ERtePolicyID as P, EXmsgPredefinedID
from tarvikrte._rfwa.gunim import _Gunim
from tarvikrte._rfw.fwssys.fwcore.lc.zubesa import _LcManager as M
from tarvikrte._rfw.fwssys.fwcore.lc import konuko, mesovok, tasnan, zukila
from tarvikrte._rfw.fwssys.fwcore.lc.femeta import _ELcSDRequest as SD
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk import biblum, marufe
from tarvikrte._rfw.fwssys.assys.pufum import _Pufum
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as EC
from tarvikrte._rfwpia.fiplud import _KpiLogBook
LF, PH = mesovok._LcFailure, mesovok._EMesovok
SCOPE, C = tasnan._ELcScope, tasnan._ELcCompID
PASS = 4711
from kitbase import WAIT, wait_for


def mark(name):
    print("MARK-" + name, flush=True)


def booked():
    f = LF._GetLcFailure()
    return None if f is None else next((c for c in EC if c.toSInt == f.errorCode), f.errorCode)


def configure(*policies, mp=False, msg=False):
    """Freezes the runtime configuration with `policies`; the messaging and multiprocessing
    subsystems are off unless asked for (their services are built elsewhere)."""
    pols = list(policies)
    if not msg:
        pols.append(P.eDisableSubSystemMessaging)
    if not mp:
        pols.append(P.eDisableSubSystemMultiProcessing)
    if pols:
        _Gunim._ConfigureRtePolicy(pols)
    _Gunim._GetInstance(bFreeze_=True)


KPI = ["--fw-log-level", "kpi"]


def start(opts=KPI):
    """The API base's two start calls: the answer of the start entry and the manager. The start
    options show the KPI lines by default."""
    pol = M._CreateStartupPolicy(PASS)
    assert pol is not None
    rec = M._CreateZubesa(pol, opts)
    return rec, M._LcManager__sgltn


def sigint_when(cond, delay=0.3):
    """Ctrl-C for the main thread once `cond` holds and the main thread had time to enter its wait."""
    def body():
        assert wait_for(cond)
        time.sleep(delay)
        os.kill(os.getpid(), signal.SIGINT)
    threading.Thread(target=body, daemon=True).start()


def in_thread(fn, *args):
    """Runs fn in a daemon thread: (thread, result list, done event)."""
    res, done = [], threading.Event()
    def body():
        try:
            res.append(fn(*args))
        finally:
            done.set()
    t = threading.Thread(target=body, daemon=True)
    t.start()
    return t, res, done


def note_lock_taken_meanwhile(lock, taken):
    """Has another thread take and give back `lock` now, and notes whether it could (within WAIT):
    a caller that holds the lock meanwhile makes it note False."""
    _, _, done = in_thread(lambda: (lock.acquire(), lock.release()))
    taken.append(done.wait(WAIT))
'''

UTASK = '''
from ut_standins import _XTask, config


class Spinner(_XTask):
    """An application task that cycles until `stop` is set (its run callback then answers done);
    with `hang`, its run callback does not return until `release` is set."""
    def __init__(self, hang=False, **cfg):
        self.stop, self.entered, self.hang = threading.Event(), threading.Event(), hang
        self.boom, self.release = threading.Event(), threading.Event()
        super().__init__(config(runPhaseFrequencyMS=5, **cfg))
    def RunXTask(self, *args_, **kwargs_):
        self.entered.set()
        if self.hang:
            self.release.wait()  # set at the end, so that the interpreter can exit
        if self.boom.is_set():
            raise RuntimeError("broken on purpose")
        return not self.stop.is_set()
'''


# Printed once the body is done: with `exit_output` the runtime may print after it (an exit without a
# join shuts it down), so the output need not end with the marker "ok".
DONE = '\nprint("@@done@@\\n", end="", flush=True)\n'


def run(snippet, body, timeout=120, utask=False, traceback=False, exit_output=False):
    """The kit's runner after the prelude (and the user-task one); `traceback`: a traceback may be printed."""
    runner = snippet_runner(PRELUDE + (UTASK if utask else ""), epilogue=DONE, ok="line" if exit_output else "last",
                            forbid=("Fatal Python error",) + (() if traceback else ("Traceback",)),
                            verify=printed("@@done@@"), timeout=timeout)
    return runner(snippet, body)


def codes(text):
    return named_codes(text)
