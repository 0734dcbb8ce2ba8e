"""Helpers of the life-cycle state tests (imported by the test modules): fatal errors with an
impact, stand-ins of framework tasks and of the failure record, and the error codes a call
reported."""

import threading

import os, sys  # noqa: E401
# The shared kit lies one folder up: on the path for the suite, added here for a script that
# imports this module from outside it.
sys.path.append(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from kitbase import fixture

from tarvikrte_testing import fakes
from tarvikrte._rfw.fwssys.fwcore.lc import tasnan, tekuse
from tarvikrte._rfw.fwssys.fwcore.logging.fanibil import _EErrorImpact as EI, _ELogType as LT
from tarvikrte._rfw.fwssys.fwerrh.logs.zarlez import _FatalLog
from testkit import Task  # noqa: F401  (for the test modules)
from testkit import reports  # noqa: F401  (fixture of the test modules)

C = tasnan._ELcCompID
F = tekuse._ETekuseFlag
R = tekuse._ETekuseTransReq
T = tekuse._Tekuse


def fatal(code=1234, msg="boom", impact=EI.eByFatalError, task=None):
    """A fatal error log with an impact (none: without), belonging to `task` when given."""
    log = _FatalLog(LT.FTL, code, None, None, msg)
    if impact is not None:
        log._SetErrorImpact(impact)
    if task is not None:
        log._SetTaskInstance(task, True)
    return log


class LcFailure(fakes.LcFailure):
    """The failure record: every current state it was handed, as (text, view, number)."""

    def __init__(self):
        super().__init__()
        self.calls = []

    def _SetCurrentTekuse(self, curTekuse_, lcFRC_, numFRC_):
        self.calls.append((curTekuse_, lcFRC_, numFRC_))


@fixture
def lcfailure():
    rec = LcFailure()
    fakes.RegisterLcFailure(rec)
    yield rec
    fakes.RestoreLcFailure()


@fixture(autouse=True)
def state_alone():
    """The state's reports go to the stand-in a test registers, or nowhere: never to the process's
    failure record, whose state would outlive the test."""
    fakes.RegisterLcFailure(None)
    yield
    fakes.RestoreLcFailure()


def on_thread(fn):
    """Runs `fn` on a new host thread; answers its result."""
    out = []
    th = threading.Thread(target=lambda: out.append(fn()), name="Other")
    th.start()
    th.join(30)
    assert not th.is_alive()
    return out[0]
