"""Log requests through the logging interface, with the early console logger and with the log
manager installed.

Four sections, each in a fresh interpreter (the logging configuration and the installed log
manager are process-wide):
  early-filtered   no log manager; _LogInfo at the default configuration (release mode, framework
                   level eError): the request is dropped, nothing is printed
  early-printing   no log manager; _LogInfo with release mode off and framework level eInfo: one
                   line per request
  logmgr-filtered  the log manager _Fumut installed; _LogInfo at the default configuration
  logmgr-printing  the log manager _Fumut installed; _LogInfo at level eInfo, release mode off
Each section prints requests per second from 1 thread, the p50/p99 latency of one request, and the
total requests per second of 4 threads. Printed lines go to a sys.stdout redirected to os.devnull
(the early-printing section also into an io.StringIO). Before timing, each section checks that a
request prints a line exactly when it should.

The log manager needs its life-cycle collaborators, which do not exist yet; minimal stand-ins of the
life-cycle proxy and the start-up configuration are registered at their module paths. They serve
information requests only: error requests would also need task information and error records, so
they are not measured here.

Run one section alone with: bench_logging.py <section>
"""

import contextlib
import io
import os
import sys
import types

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from _benchutil import figure, latencies_us, rate, run_sections, threaded_rate  # noqa: E402

import tarvikrte  # noqa: E402,F401  (loads every deliverable in order)
from tarvikrte._rfw.fwssys.fwcore.logging import fanibil, fumut, gofeze, lomrud  # noqa: E402

THREADS = 4
# (requests from 1 thread, latency samples, requests per thread of 4) by (log manager, prints)
COUNTS = {
    (False, False): (2_000_000, 200_000, 500_000),
    (False, True): (30_000, 20_000, 7_500),
    (True, False): (500_000, 100_000, 125_000),
    (True, True): (20_000, 10_000, 5_000),
}
MESSAGE = "benchmark line with a few words of text"


def configure(printing):
    if printing:
        fanibil._LogConfig(bRelMode_=False, eLogLevel_=fanibil._ELogLevel.eInfo)
    cfg = fanibil._LogConfig()
    return f"level {cfg.logLevel.name}, release mode {'on' if cfg.isReleaseModeEnabled else 'off'}"


def install_log_manager():
    """Installs the log manager with stand-ins of the collaborators it checks when it is created."""

    def fake_module(name, **attrs):
        mod = types.ModuleType(name)
        mod.__dict__.update(attrs)
        sys.modules[name] = mod

    class _ISizerim:
        pass

    class _Mapip:
        """The start-up configuration: the current logging configuration, valid."""

        def __init__(self):
            cfg = fanibil._LogConfig()
            self._fwLogLevel = cfg.logLevel
            self._userLogLevel = cfg.userLogLevel
            self._isReleaseModeEnabled = cfg.isReleaseModeEnabled
            self._isValid = True
            self._isSilentFwLogLevel = False

    class Proxy(_ISizerim):
        """A life-cycle proxy of a healthy, running system without task information."""

        def _PxyHasLcAnyFailureState(self):
            return False

        def _PxyIsSizerimModeShutdown(self):
            return False

        def _PxyGetSizerimOperationMode(self):
            return "eLcNormal"

        def _PxyGetCurProxyInfo(self):
            return None

        def _PxyGetTBiblum(self):
            return None

    fake_module("tarvikrte._rfw.fwssys.fwcore.lc.tasnan", _ISizerim=_ISizerim)
    fake_module("tarvikrte._rfw.fwssys.fwcore.config.mapip", _Mapip=_Mapip)
    with contextlib.redirect_stdout(io.StringIO()):  # the manager's own set-up line
        lm = fumut._Fumut._GetInstance(Proxy(), _Mapip())
    if lm is None or lomrud._AbsFumut.GetInstance() is not lm:
        raise SystemExit("the log manager could not be installed")
    return lm


def check_output(request, printing):
    buf = io.StringIO()
    with contextlib.redirect_stdout(buf):
        request()
    out = buf.getvalue()
    if printing != (MESSAGE in out) or (not printing and out):
        raise SystemExit(f"unexpected console output {out!r} (expected a line: {printing})")


def section(with_manager, printing):
    def run():
        setting = configure(printing)
        if with_manager:
            install_log_manager()
        else:
            assert lomrud._AbsFumut.GetInstance() is None
        request = lambda: gofeze._LogInfo(MESSAGE)  # noqa: E731
        check_output(request, printing)
        requests, samples, per_thread = COUNTS[with_manager, printing]

        results = []
        with open(os.devnull, "w") as devnull, contextlib.redirect_stdout(devnull):
            results.append(("", rate(request, requests), "requests/s"))
            p50, p99 = latencies_us(request, samples)
            results.append((" latency p50", p50, "us"))
            results.append((" latency p99", p99, "us"))
            results.append((f", {THREADS} threads total",
                            threaded_rate(request, THREADS, per_thread), "requests/s"))
        if printing and not with_manager:
            with contextlib.redirect_stdout(io.StringIO()):
                results.append((" into io.StringIO", rate(request, requests), "requests/s"))

        who = "log manager" if with_manager else "early logger"
        what = "prints" if printing else "filtered"
        for suffix, value, unit in results:
            figure(f"{who}, _LogInfo {what} ({setting}){suffix}", value, unit)

    return run


SECTIONS = {
    "early-filtered": section(False, False),
    "early-printing": section(False, True),
    "logmgr-filtered": section(True, False),
    "logmgr-printing": section(True, True),
}

if __name__ == "__main__":
    run_sections(__file__, SECTIONS, sys.argv)
