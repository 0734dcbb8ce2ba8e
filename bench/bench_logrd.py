"""Records handed to the log-record dispatch service, side by side with the host's `logging`.

The service is the one a framework started through `tarvik` runs (the policies switch its file sink
on and its console sink off), as a framework task with its file sink on a host logger (a FileHandler
with the plain message format); the log reader agent hands it every line. Two figures, each beside
logger.info through a FileHandler in the same process, with the ratio of their times (runtime time /
host time: below 1 the runtime is faster):

  queued      the line is queued in the sink (the service writes its queue every 200 ms, on its
              own thread): what a logging thread pays in normal operation. The loop is a burst far
              beyond the sink's 1000 records per cycle, so the logging thread writes each full
              queue out itself (no line is lost) and the figure includes writing every line
  immediate   immediate mode on: the line is written in the logging thread before the call returns

Run with: python3 bench/bench_logrd.py (the package installed, or PYTHONPATH=build/release/python)
"""

import contextlib
import io
import logging
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from _benchutil import pair, quick, rate  # noqa: E402

import tarvik  # noqa: E402
from tarvikrte._rfw.fwssys.fwcore.ipc.fws import pabar  # noqa: E402
from tarvikrte._rfw.fwssys.fwcore.logrd.zusumol import _Zusumol  # noqa: E402

P = tarvik.ERtePolicyID
MESSAGE = "a log line of the benchmark with a few words in it"
COUNT = quick(50_000, 10_000)


def running_service(path):
    """The framework started with the file sink at `path`; answers its service and the agent."""
    with contextlib.redirect_stdout(io.StringIO()):
        tarvik.RtePolicyConfigure([P.eEnableLogRDFileSink, P.eDisableLogRDConsoleSink,
                                   P.eDisableSubSystemMultiProcessing], path)
        started = tarvik.StartTarvik()
    svc = pabar._Pabar._GetInstance(False)
    end = time.monotonic() + 60
    while started and svc is not None and not svc.isRunning and time.monotonic() < end:
        time.sleep(0.001)
    if not started or svc is None or not svc.isRunning:
        raise SystemExit("the framework or its log-record dispatch service did not start")
    return svc, _Zusumol._GetInstance()


def host_logger(path):
    handler = logging.FileHandler(path)
    handler.setFormatter(logging.Formatter("%(message)s"))
    logger = logging.getLogger("bench.logrd.host")
    logger.propagate = False
    logger.addHandler(handler)
    logger.setLevel(logging.INFO)
    return logger


def report(what, runtime_rate, host_rate):
    pair(what, "runtime", runtime_rate, "host logging", host_rate, "lines/s", rate=True)


def main():
    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "runtime.log")
        svc, agent = running_service(path)
        logger = host_logger(os.path.join(directory, "host.log"))
        request = lambda: agent._PutLR(MESSAGE)  # noqa: E731
        report("queued line", rate(request, COUNT), rate(lambda: logger.info(MESSAGE), COUNT))
        svc._EnablePM()
        report("immediate line", rate(request, COUNT), rate(lambda: logger.info(MESSAGE), COUNT))
        with contextlib.redirect_stdout(io.StringIO()):
            tarvik.StopTarvik()
            tarvik.JoinTarvik()
        with open(path) as f:
            if MESSAGE not in f.read():
                raise SystemExit("no line reached the file")


if __name__ == "__main__":
    main()
