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
  early-file        no log manager; the same request handed by the log reader agent to a service
                    written in Python on the service interface, which writes the record's text to
                    a host logger with a FileHandler and the plain message format, against
                    logger.info through a FileHandler with the time-stamped format
  logmgr-filtered   the log manager _Fumut installed; as early-filtered
  logmgr-printed    the log manager installed (log entries are built and rendered); as
                    early-printed
  logmgr-file       the log manager installed, the log reader's file sink switched on by the
                    start's policies (the framework's log-record dispatch service writes it, in
                    immediate mode: each line before the call returns);
                    against logger.info through a FileHandler with the time-stamped format

The log manager is the one a framework started through `tarvik` installs (its life-cycle proxy,
task manager, monitor and main task are the package's own); every request asks the proxy for the
calling task's proxy information. Before timing, each section checks that a request prints a line
exactly when it should.

Run one section alone with: bench_logging.py <section>
"""

import contextlib
import io
import logging
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from _benchutil import pair, quick, rate, run_sections  # noqa: E402

import tarvik  # noqa: E402
from tarvikrte._rfw.fwssys.fwcore.logging import fanibil, gofeze, lomrud  # noqa: E402
from tarvikrte._rfw.fwssys.fwcore.logrd import nifas, zusumol  # noqa: E402

LL = fanibil._ELogLevel
MESSAGE = "benchmark line with a few words of text"
HOST_FORMAT = "[%(asctime)s.%(msecs)03d|%(levelname)s] %(message)s"
COUNTS = quick({"filtered": 1_000_000, "printed": 40_000, "file": 40_000},
               {"filtered": 200_000, "printed": 8_000, "file": 8_000})


def configure(filtered):
    """Release mode off; framework level eWarning; user level eWarning (filtered) or eInfo."""
    fanibil._LogConfig(bRelMode_=False, eLogLevel_=LL.eWarning, eUserLogLevel_=LL.eWarning if filtered else LL.eInfo,
                       bVSEMode_=False)


def install_log_manager(file_path=None):
    """A framework started through the front end, which installs the log manager; with `file_path`
    the log reader's file sink on and its console sink off. Stopped and joined at exit (its threads
    are not daemons: the interpreter would wait for them before the exit handlers)."""
    P = tarvik.ERtePolicyID
    policies = [P.eDisableSubSystemMultiProcessing]
    if file_path:
        policies += [P.eEnableLogRDFileSink, P.eDisableLogRDConsoleSink]
    with contextlib.redirect_stdout(io.StringIO()):  # the set-up lines
        tarvik.RtePolicyConfigure(policies, file_path) if file_path else tarvik.RtePolicyConfigure(policies)
        started = tarvik.StartTarvik()
    lm = lomrud._AbsFumut.GetInstance()
    if not started or lm is None:
        raise SystemExit("the framework and its log manager could not be started")
    return lm


def stop_framework():
    with contextlib.redirect_stdout(io.StringIO()):
        tarvik.StopTarvik()
        tarvik.JoinTarvik()


class _FileService(nifas._ILogRDService):
    """A log reader service that writes each record's text to a host logger at once."""

    def __init__(self, sink_logger):
        super().__init__()
        self.info = sink_logger.info

    def _IsPMEnabled(self):
        return True

    def _AddLR(self, logRec_):
        self.info(logRec_._recToStr)

    def _FlushBacklog(self, backlog_, bHLEnabled_):
        for rec in backlog_ or ():
            self.info(rec._recToStr)

    def _EnablePM(self):
        return None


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
    """The log reader agent hands every record to a service that writes it to a host logger (plain
    format)."""
    path = os.path.join(directory, "runtime.log")
    sink_logger = host_logger("bench.sink", logging.FileHandler(path), logging.INFO, "%(message)s")
    agent = zusumol._Zusumol._GetInstance()
    agent._AActivate()
    agent._ADeactivate(False, False, _FileService(sink_logger))
    return path


def report(what, runtime_rate, host_rate):
    pair(what, "runtime", runtime_rate, "host logging", host_rate, "requests/s", rate=True)


def section(with_manager, kind):
    def run():
        with tempfile.TemporaryDirectory() as directory:
            file_path = os.path.join(directory, "runtime.log") if with_manager and kind == "file" else None
            if with_manager:
                install_log_manager(file_path)
            try:
                measure(directory, file_path)
            finally:
                if with_manager:
                    stop_framework()

    def measure(directory, file_path):
        configure(kind == "filtered")
        if with_manager:
            pass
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

        path = file_path or to_file_service(directory)
        with contextlib.redirect_stdout(io.StringIO()) as out:
            request()
        if file_path:  # the service writes its queue on its own cycle
            from tarvikrte._rfw.fwssys.fwcore.ipc.fws import pabar
            pabar._Pabar._GetInstance(False)._EnablePM()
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
