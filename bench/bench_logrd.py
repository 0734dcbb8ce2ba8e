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
  in the file a burst of lines handed to the service in normal operation, timed until the last
              of them is in the file (the service writes its queues on its cycle, a full queue
              is written by the logging thread), beside logger.info through a FileHandler, which
              has each line in the file when it returns; rounds alternate between the two, and
              each figure is the median of its rounds. Aim: at least the host's rate.

Run with: python3 bench/bench_logrd.py (the package installed, or PYTHONPATH=build/release/python)
"""

import contextlib
import io
import logging
import os
import statistics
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
BURST = quick(200_000, 50_000)   # long enough that the last cycle's wait counts little
ROUNDS = quick(7, 3)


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


def report(what, runtime_rate, host_rate, aim=None):
    pair(what, "runtime", runtime_rate, "host logging", host_rate, "lines/s", rate=True, aim=aim)


def until_in_file(path, write, count):
    """Lines a second from the first of `count` calls of `write` until the last line is in the file
    at `path` (every line is MESSAGE and a line feed)."""
    want = os.path.getsize(path) + count * (len(MESSAGE) + 1)
    start = time.perf_counter_ns()
    for _ in range(count):
        write()
    end = time.monotonic() + 120
    while os.path.getsize(path) < want:
        if time.monotonic() > end:
            raise SystemExit(f"the lines did not all reach {path}")
        time.sleep(0.0005)
    return count * 1e9 / (time.perf_counter_ns() - start)


def in_the_file(runtime_path, request, host_path, logger):
    """The burst figure: rounds alternate which side goes first; the medians are compared."""
    ours, host = [], []
    for i in range(ROUNDS):
        sides = [(ours, runtime_path, request), (host, host_path, lambda: logger.info(MESSAGE))]
        for rates, path, write in (sides if i % 2 == 0 else sides[::-1]):
            rates.append(until_in_file(path, write, BURST))
    mine, theirs = statistics.median(ours), statistics.median(host)
    report("line in the file", mine, theirs, aim=("at least the host's rate", mine >= theirs))


def main():
    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "runtime.log")
        svc, agent = running_service(path)
        host_path = os.path.join(directory, "host.log")
        logger = host_logger(host_path)
        request = lambda: agent._PutLR(MESSAGE)  # noqa: E731
        report("queued line", rate(request, COUNT), rate(lambda: logger.info(MESSAGE), COUNT))
        in_the_file(path, request, host_path, logger)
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
