"""Log requests through the logging interface, side by side with the host's `logging`.

Six sections, each in a fresh interpreter (the logging configuration, the installed log manager
and the log reader agent are process-wide); each measures one kind of request through the runtime
and its counterpart through a host logger in the same process, and prints both rates and the ratio
of their times (runtime time / host time: below 1 the runtime is faster):

  early-filtered    no log manager; _XLogDebug at user level eWarning (dropped by the level)
                    against logger.debug at level WARNING
  early-printed     no log manager; _XLogInfo at user level eInfo, one console line each, against
                    logger.info through a StreamHandler with a time-stamped format; both write to
                    the same sys.stdout, a file on os.devnull
  early-file        no log manager; the same request written by the log reader agent's service to
                    a file sink (a host logger with a FileHandler and the plain message format),
                    against logger.info through a FileHandler with the time-stamped format
  logmgr-filtered   the log manager _Fumut installed; as early-filtered
  logmgr-printed    the log manager installed, every thread one running task (log entries are
                    built and rendered); as early-printed
  logmgr-file       the log manager installed; as early-file

With the log manager, every request asks the life-cycle proxy for the calling task's proxy
information: the real proxy is made the way the life-cycle manager makes it (with the real task
manager, life-cycle monitor, run state and phase history), and it creates the log manager. Its
collaborators that do not exist yet are stand-ins that the request never calls in Python (the
guard, the start-up configuration, a framework main task that runs a cycle every 100 ms); the
calling thread is enclosed as a task by the task manager. Before timing, each section checks that
a request prints a line exactly when it should.

Run one section alone with: bench_logging.py <section>
"""

import atexit
import contextlib
import io
import logging
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from _benchutil import figure, rate, run_sections  # noqa: E402

import tarvikrte  # noqa: E402,F401  (loads every deliverable in order)
from tarvikrte._native import fakes  # noqa: E402
from tarvikrte._rfw.fwssys.fwcore.ipc.fws import resagul  # noqa: E402
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk import kamades, kedriz, marufe  # noqa: E402
from tarvikrte._rfw.fwssys.fwcore.lc import mesovok, sizerim, tasnan, zukila  # noqa: E402
from tarvikrte._rfw.fwssys.fwcore.lc.lcmn import sukigin  # noqa: E402
from tarvikrte._rfw.fwssys.fwcore.logging import fanibil, gofeze, lomrud  # noqa: E402
from tarvikrte._rfw.fwssys.fwcore.logrd import zusumol  # noqa: E402
from tarvikrte._rfw.fwssys.fwcore.types.fiblif import _AbsFwProfile  # noqa: E402

LL = fanibil._ELogLevel
MESSAGE = "benchmark line with a few words of text"
HOST_FORMAT = "[%(asctime)s.%(msecs)03d|%(levelname)s] %(message)s"
COUNTS = {"filtered": 1_000_000, "printed": 40_000, "file": 40_000}


def configure(filtered):
    """Release mode off; framework level eWarning; user level eWarning (filtered) or eInfo."""
    fanibil._LogConfig(bRelMode_=False, eLogLevel_=LL.eWarning, eUserLogLevel_=LL.eWarning if filtered else LL.eInfo,
                       bVSEMode_=False)


class _Mapip(fakes.Mapip):
    """The start-up configuration: the current logging configuration, valid."""

    def __init__(self):
        super().__init__()
        cfg = fanibil._LogConfig()
        self._fwLogLevel = cfg.logLevel
        self._userLogLevel = cfg.userLogLevel
        self._isReleaseModeEnabled = cfg.isReleaseModeEnabled
        self._isValid = True
        self._isSilentFwLogLevel = False


class _Cycle(resagul._AbsRunnable):
    """The framework main task's runnable: a cycle every 100 ms that does nothing."""

    def __init__(self):
        super().__init__(txCard_=kedriz._Kedriz(runPhaseFreqMS_=100))

    def _RunExecutable(self):
        return True


class _Guard(tasnan._IKonuko):
    """The life-cycle guard: an operable life cycle (asked by the main task's runnable, not by a
    log request)."""

    isLcOperable = True
    isLcCoreOperable = True


def install_log_manager():
    """The life-cycle proxy as the life-cycle manager makes it, with its main task running; the
    proxy creates the log manager."""
    ppass, rf = 4711, marufe._ETaskRightFlag
    rights = rf.eKozofu | rf.eDieXcpTarget | rf.eErrorObserver | rf.eDieXcpDelegateTarget
    with contextlib.redirect_stdout(io.StringIO()):  # the set-up lines
        history = mesovok._MesovokHistory(ppass)
        mesovok._LcFailure._SetMesovokHistory(history)
        tmgr = kamades._Kamades()
        monitor = sukigin._LcMonitorImpl(ppass, zukila._HCLZ(), history)
        fakes.RegisterBeprakFactory(
            lambda lcMon_: fakes.Beprak(rbl_=_Cycle(), tpAttrs_={_AbsFwProfile._ATTR_KEY_TASK_RIGHTS: rights}))
        proxy = sizerim._Sizerim(ppass, tasnan._ELcScope.eSemiIPC, _Guard(ppass), monitor, _Mapip(), None)
        started = proxy._PxyStartBeprak()
    lm = lomrud._AbsFumut.GetInstance()
    if not started or lm is None or lm._PcGetSizerim() is not proxy:
        raise SystemExit("the life-cycle proxy and its log manager could not be installed")

    def release():
        """What the life-cycle manager releases at the end of a run."""
        with contextlib.redirect_stdout(io.StringIO()):
            proxy._PxyJoinBeprak()
            proxy.CleanUpByOwnerRequest(ppass)
            monitor.CleanUpByOwnerRequest(ppass)
            tmgr.CleanUp()

    atexit.register(release)
    return lm


def host_logger(name, handler, level, fmt=HOST_FORMAT):
    handler.setFormatter(logging.Formatter(fmt, "%H:%M:%S"))
    logger = logging.getLogger(name)
    logger.propagate = False
    logger.addHandler(handler)
    logger.setLevel(level)
    return logger


def check_console(request, printing):
    buf = io.StringIO()
    with contextlib.redirect_stdout(buf):
        request()
    out = buf.getvalue()
    if printing != (MESSAGE in out) or (not printing and out):
        raise SystemExit(f"unexpected console output {out!r} (expected a line: {printing})")


def to_file_service(directory):
    """The log reader agent hands every record to a file sink on a host logger (plain format)."""
    path = os.path.join(directory, "runtime.log")
    sink_logger = host_logger("bench.sink", logging.FileHandler(path), logging.INFO, "%(message)s")
    agent = zusumol._Zusumol._GetInstance()
    agent._AActivate()
    agent._ADeactivate(False, False, fakes.FileService(sink_logger))
    return path


def report(what, runtime_rate, host_rate):
    figure(f"{what}: runtime", runtime_rate, "requests/s")
    figure(f"{what}: host logging", host_rate, "requests/s")
    figure(f"{what}: runtime / host time", host_rate / runtime_rate, "x")


def section(with_manager, kind):
    def run():
        configure(kind == "filtered")
        if with_manager:
            install_log_manager()
        elif lomrud._AbsFumut.GetInstance() is not None:
            raise SystemExit("a log manager is installed")
        who = "log manager" if with_manager else "early logger"
        n = COUNTS[kind]

        if kind == "filtered":
            request = lambda: gofeze._XLogDebug(MESSAGE)  # noqa: E731
            check_console(request, False)
            logger = host_logger("bench.filtered", logging.StreamHandler(io.StringIO()), logging.WARNING)
            report(f"{who}, filtered request", rate(request, n), rate(lambda: logger.debug(MESSAGE), n))
            return

        request = lambda: gofeze._XLogInfo(MESSAGE, True)  # noqa: E731
        if kind == "printed":
            check_console(request, True)
            with open(os.devnull, "w") as devnull, contextlib.redirect_stdout(devnull):
                logger = host_logger("bench.printed", logging.StreamHandler(devnull), logging.INFO)
                rates = rate(request, n), rate(lambda: logger.info(MESSAGE), n)
            report(f"{who}, printed line", *rates)
            return

        with tempfile.TemporaryDirectory() as directory:
            path = to_file_service(directory)
            with contextlib.redirect_stdout(io.StringIO()) as out:
                request()
            with open(path) as f:
                if MESSAGE not in f.read() or out.getvalue():
                    raise SystemExit("the request did not reach the file sink alone")
            logger = host_logger("bench.file", logging.FileHandler(os.path.join(directory, "host.log")),
                                 logging.INFO)
            report(f"{who}, file line", rate(request, n), rate(lambda: logger.info(MESSAGE), n))

    return run


SECTIONS = {
    f"{prefix}-{kind}": section(prefix == "logmgr", kind)
    for prefix in ("early", "logmgr")
    for kind in ("filtered", "printed", "file")
}

if __name__ == "__main__":
    run_sections(__file__, SECTIONS, sys.argv)
