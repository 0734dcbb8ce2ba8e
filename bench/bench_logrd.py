"""Records handed to the log-record dispatch service, side by side with the host's `logging`.

The real service runs as a framework task with its file sink on a host logger (a FileHandler with
the plain message format); the log reader agent hands it every line. Two figures, each beside
logger.info through a FileHandler in the same process, with the ratio of their times (runtime time /
host time: below 1 the runtime is faster):

  queued      the line is queued in the sink (the service writes its queue every 200 ms, on its
              own thread): what a logging thread pays in normal operation
  immediate   immediate mode on: the line is written in the logging thread before the call returns

Run with: PYTHONPATH=build/release/python python3 bench/bench_logrd.py
"""

import logging
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from _benchutil import figure, rate  # noqa: E402

from tarvik import ERtePolicyID as P  # noqa: E402
from tarvikrte._native import fakes  # noqa: E402
from tarvikrte._rfw.fwssys.fwcore.ipc.fws import noluteb, pabar  # noqa: E402
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk import kamades, marufe  # noqa: E402
from tarvikrte._rfw.fwssys.fwcore.logrd.zusumol import _Zusumol  # noqa: E402
from tarvikrte._rfw.fwssys.fwcore.types import sidalir  # noqa: E402
from tarvikrte._rfwa.gunim import _Gunim  # noqa: E402

MESSAGE = "a log line of the benchmark with a few words in it"
COUNT = 50_000


def running_service(path):
    _Gunim._ConfigureRtePolicy([P.eEnableLogRDFileSink, P.eDisableLogRDConsoleSink], path)
    tm = kamades._Kamades()
    tm._InjectSizerim(fakes.NativeProxy())
    noluteb._AbsFwService._ClsDepInjection(sidalir._EDepInjCmd.eInject, None,
                                           [marufe._EFwsID.eLanum, marufe._EFwsID.ePabar])
    svc = pabar._Pabar._GetInstance(True)
    if svc is None or not svc._Start():
        raise SystemExit("the service did not start")
    while not svc.isRunning:
        time.sleep(0.001)
    agent = _Zusumol._GetInstance()
    agent._AActivate()
    agent._ADeactivate(False, False, svc)
    return tm, svc, agent


def host_logger(path):
    handler = logging.FileHandler(path)
    handler.setFormatter(logging.Formatter("%(message)s"))
    logger = logging.getLogger("bench.logrd.host")
    logger.propagate = False
    logger.addHandler(handler)
    logger.setLevel(logging.INFO)
    return logger


def report(what, runtime_rate, host_rate):
    figure(f"{what}: runtime", runtime_rate, "lines/s")
    figure(f"{what}: host logging", host_rate, "lines/s")
    figure(f"{what}: runtime / host time", host_rate / runtime_rate, "x")


def main():
    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "runtime.log")
        tm, svc, agent = running_service(path)
        logger = host_logger(os.path.join(directory, "host.log"))
        request = lambda: agent._PutLR(MESSAGE)  # noqa: E731
        report("queued line", rate(request, COUNT), rate(lambda: logger.info(MESSAGE), COUNT))
        svc._EnablePM()
        report("immediate line", rate(request, COUNT), rate(lambda: logger.info(MESSAGE), COUNT))
        with open(path) as f:
            if MESSAGE not in f.read():
                raise SystemExit("no line reached the file")
        tid = svc._dTask.dtaskUID
        tm.StopTask(tid, bRemoveTask_=False)
        tm.JoinTask(tid)
        svc.CleanUp()
        tm.CleanUp()


if __name__ == "__main__":
    main()
