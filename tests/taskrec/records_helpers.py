"""Shared helpers of the task-record tests: the reported error codes, the record classes, and a
fresh-interpreter runner whose scripts see the same names."""

from testkit import E, reports  # noqa: F401  (for the test modules)
import os, sys  # noqa: E401
# The shared kit lies one folder up: on the path for the suite, added here for a script that
# imports this module from outside it.
sys.path.append(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from kitbase import SNIPPET_PREAMBLE, snippet_runner

PRELUDE = SNIPPET_PREAMBLE + """
sys.path[:0] = [os.path.join(os.getcwd(), "tests", "taskrec"), os.path.join(os.getcwd(), "tests")]
import tarvikrte
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk import fetuvu, gomure, kedriz, marufe, nevlan, nisipi, zatek
from tarvikrte._rfw.fwssys.fwcore.ipc.ipcp import duram
from tarvikrte._rfw.fwssys.fwcore.lc import pitsom, tasnan
from tarvikrte._rfw.fwssys.fwcore.logging import fanibil
from tarvikrte._rfw.fwssys.fwcore.types.sidalir import _EDepInjCmd as DI, _EExecutionCmdID as XC
from tarvikrte._rfw.fwssys.fwerrh import votof
from tarvikrte._rfw.fwssys.fwerrh.logs import zarlez
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as E
from tarvikrte_testing import fakes
S = fetuvu._EState
TT, RF = marufe._ETaskType, marufe._ETaskRightFlag
LT, EI = fanibil._ELogType, fanibil._EErrorImpact

def code(name):
    return str(getattr(E, name).toSInt)
"""


# Runs a body after the prelude in a fresh interpreter; answers its output (it must end "ok").
run = snippet_runner(PRELUDE, ok="last", answer="stdout")


def make_task_class():
    """A concrete framework task for the tests: a Python subclass of the abstract task whose
    members of the concrete classes are plain attributes."""
    from tarvikrte._rfw.fwssys.fwcore.ipc.tsk import gomure

    class Task(gomure._AbsKozofu):
        def __init__(self, badge=None, host=None, xunit=None, valid=True, tdmtx=None, comp=None):
            super().__init__()
            self.valid, self.xunit, self.tdmtx, self.comp = valid, xunit, tdmtx, comp
            self._tskBadge = badge
            self._dHThrd = host

        # Invalid once cleaned up (its badge is gone), as the concrete classes are.
        @property
        def _isInvalid(self):
            return not self.valid or self._tskBadge is None

        @property
        def _dxUnit(self):
            return self.xunit

        @property
        def _tdMtx(self):
            return self.tdmtx

        def _GetLcCompID(self):
            return self.comp

    return Task
