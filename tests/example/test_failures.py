"""A fatal error ends a run started through the front end, whether a user task or a framework service
reports it: the framework shuts down, prints one red result naming the error, its join answers that
the run failed, and the public failure tells the application what failed it (none before the start).
Each case runs in a fresh interpreter."""

import re

import pytest

RED = "\x1b[31m"

APP = r"""
import threading, time
import tarvik

assert tarvik.GetLcFailure() is None and tarvik.IsLcErrorFree()
tarvik.RtePolicyConfigure([tarvik.ERtePolicyID.eDisableSubSystemMultiProcessing])
assert tarvik.StartTarvik() is True
assert tarvik.GetLcFailure() is None and tarvik.IsLcErrorFree()

FAULT = {fault!r}
{setup}
deadline = time.monotonic() + 30
while tarvik.IsLcErrorFree() and time.monotonic() < deadline:
    time.sleep(0.01)
assert not tarvik.IsLcErrorFree(), "the fatal error did not reach the life cycle"
assert tarvik.StopTarvik() is True
assert tarvik.JoinTarvik() is False                      # the run failed
assert not tarvik.IsTarvikAvailable() and not tarvik.IsLcErrorFree()
failure = tarvik.GetLcFailure()
assert isinstance(failure, tarvik.ILcFailure), failure
print("FAILURE", repr(failure.errorMessage), failure.errorCode, flush=True)
print("THREAD", reporter, flush=True)
"""

USER_TASK = r"""
class Faulty(tarvik.Task):
    def __init__(self):
        cfg = tarvik.TaskConfig()
        cfg.runPhaseFrequencyMS = 2
        super().__init__(taskConfig_=cfg)
        self.cycles = 0

    def RunXTask(self):
        global reporter
        self.cycles += 1
        if self.cycles == 3:
            reporter = threading.current_thread().name
            {report}
        return tarvik.EExecutionCmdID.CONTINUE

reporter = None
task = Faulty()
assert task.Start()
"""

# The framework's own services are native; this one is a service runnable of the test, run by the
# running framework's task manager as its services are, so that its failure is a service's failure.
SERVICE = r"""
from tarvikrte._rfw.fwssys.fwcore.ipc.fws import resagul
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk import biblum, kedriz, marufe
from tarvikrte._rfw.fwssys.fwcore.logging import gofeze
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as EC

class Service(resagul._AbsRunnable):
    def __init__(self):
        super().__init__(rblType_=marufe._ERblType.eFwRbl, txCard_=kedriz._Kedriz(runPhaseFreqMS_=2))
        self.cycles = 0

    def _RunExecutable(self):
        global reporter
        self.cycles += 1
        if self.cycles == 3:
            reporter = threading.current_thread().name
            {report}
        return True

reporter = None
service = Service()
assert biblum._TaskManager._theTMgrImpl.CreateTask(rbl_=service, bStart_=True)
"""

CASES = {
    # name: (set-up, report, message, code, failed component)
    "user task, fatal error set": (USER_TASK, "tarvik.SetCurTaskFatalErrorEC(FAULT, 4711)", "{fault}", 4711, "XTask"),
    "user task, fatal error logged": (USER_TASK, "tarvik.LogFatal(FAULT)", "{fault}", None, "XTask"),
    "user task, exception raised": (USER_TASK, "raise RuntimeError(FAULT)",
                                    "Unhandled framework exception [RuntimeError] uid=1: {fault}", -10018, "XTask"),
    "framework service, fatal error logged": (SERVICE, "gofeze._LogFatalEC(EC.VFE_00061, FAULT)", "{fault}", -6061,
                                              "FwSrv"),
    "framework service, exception raised": (SERVICE, "raise RuntimeError(FAULT)",
                                            "Unhandled framework exception [RuntimeError] uid=1: {fault}", -10018, "FwSrv"),
}


@pytest.mark.parametrize("setup, report, message, code, component", CASES.values(), ids=CASES.keys())
def test_a_fatal_error_ends_the_run_with_one_red_result_and_the_public_failure(snippet, setup, report, message, code,
                                                                               component):
    fault = "the fault of this run"
    res = snippet(APP.format(fault=fault, setup=setup.replace("{report}", report)), timeout=120)
    out = res.stdout + res.stderr
    assert res.returncode == 0, out
    # The failure names what the reporter said, with its code.
    assert f"FAILURE {message.format(fault=fault)!r} {code}" in res.stdout, out
    # One result, printed red as failed, naming the failed component and the reporting thread.
    assert out.count("Life-cycle result:") == 1, out
    block = re.search(re.escape(RED) + r"-+\n----- Life-cycle result: FAILED\n(.*?)\x1b\[0m", res.stdout, re.S)
    assert block, out
    reporter = re.search(r"^THREAD (\S+)$", res.stdout, re.M).group(1)
    assert f"{component}Failed" in block.group(1) and f"component={component}," in block.group(1), out
    assert f"[{reporter}]" in block.group(1) and fault in block.group(1), out
    assert "Traceback" not in out.replace(block.group(1), ""), out


EXIT_CASES = {name: CASES[name] for name in ("user task, fatal error set", "framework service, fatal error logged")}


@pytest.mark.parametrize("setup, report", [case[:2] for case in EXIT_CASES.values()], ids=EXIT_CASES.keys())
def test_a_failed_run_leaves_nothing_held_at_exit(snippet, setup, report):
    # The failed task or service, its error bin and its fatal logs sit on cycles through runtime
    # objects; the runtime must let go of its own holds on them by the end, or the binding layer
    # reports them as leaked when the interpreter ends.
    res = snippet(APP.format(fault="the fault of this run", setup=setup.replace("{report}", report)), timeout=120)
    out = res.stdout + res.stderr
    assert res.returncode == 0, out
    assert "FAILURE " in res.stdout, out
    assert "leaked" not in out, out
