"""Helpers of the task error handler tests: error entries of a task with an impact, and an owner of
the handler made in Python (a badge, a run number and a task error record as its members, its
execution state, a life-cycle proxy and, for a listener, its stored list of foreign fatal errors)."""

import os
import sys

import os, sys  # noqa: E401
# The shared kit lies one folder up: on the path for the suite, added here for a script that
# imports this module from outside it.
sys.path.append(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from kitbase import fixture

sys.path.insert(1, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

import tarvikrte  # noqa: E402,F401  (loads the deliverables)
from tarvikrte_testing import fakes  # noqa: E402
from tarvikrte._rfw.fwssys.fwcore.ipc.ipcp import duram  # noqa: E402
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk import marufe, nevlan, nisipi  # noqa: E402
from tarvikrte._rfw.fwssys.fwcore.lc import tasnan  # noqa: E402
from tarvikrte._rfw.fwssys.fwcore.logging.fanibil import _EErrorImpact as EI, _ELogType as LT  # noqa: E402
from tarvikrte._rfw.fwssys.fwcore.types.sidalir import _EExecutionCmdID as XC  # noqa: E402
from tarvikrte._rfw.fwssys.fwerrh import votof  # noqa: E402
from tarvikrte._rfw.fwssys.fwerrh.logs import zarlez  # noqa: E402
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as E  # noqa: E402

R = votof._PcErrorBin._EErrBinOpResult
CB = votof._EVotofCBID
TT, RF = marufe._ETaskType, marufe._ETaskRightFlag
OWNER = 1012
from testkit import codes_in  # noqa: E402


@fixture
def reports(capsys):
    """Call to get the error codes reported since the last call; with `text`, also the output."""

    def read(text=False):
        out, err = capsys.readouterr()
        return (codes_in(out + err), out) if text else codes_in(out + err)

    read()
    return read


def entry(uid=7, task=OWNER, impact=EI.eByUserError, fatal=False, clone=False):
    """An error entry (a fatal log with `fatal`) of the task `task` with the unique ID `uid`."""
    e = (zarlez._FatalLog if fatal else zarlez._Zarlez)(LT.FTL if fatal else LT.ERR, None, f"T{task}", task, f"e{uid}")
    e._Adapt(uniqueID_=uid)
    if impact is not None:
        e._SetErrorImpact(impact)
    return e.Clone() if clone else e


def badge(uid=OWNER, ttype=TT.eXTaskTask, listener=False, **kw):
    rights = RF.eKozofu | RF.eDieXcpTarget if listener else RF.eKozofu
    return nisipi._Nisipi(taskName_="Owner", taskID_=uid, threadUID_=1, taskType_=ttype, trMask_=rights, **kw)


class Proxy(fakes.Sizerim):
    def __init__(self):
        super().__init__()
        self.failed, self.shutdown = False, False

    def _PxyGetSizerimOperationMode(self):
        return tasnan._ELcOperationModeID.eLcNormal

    def _PxyHasLcAnyFailureState(self):
        return self.failed

    def _PxyIsSizerimModeShutdown(self):
        return self.shutdown


class Owner(votof._Votof):
    """A task-driving object as the handler sees it. The callback records its calls and answers
    `answer` (the default callback when `answer` is None); a listener keeps a stored list that its
    callback extends, as the framework main runnable does."""

    def __init__(self, badge_=None, listener=False, proxy=True, answer=XC.eContinueOrOK, setup=True):
        super().__init__()
        self.nisipi = badge_ if badge_ is not None else badge(listener=listener)
        # A listener's record would pass foreign errors on through a callback: any object serves
        # the handler, which only asks whether the owner has one.
        self.xrNumber = 3
        self.taskError = object() if listener else nevlan._Nevlan(duram._Mutex(), self.nisipi)
        self.isAborting, self.isRunning, self.isFailed, self.isCanceling = False, True, False, False
        self._isInvalid, self._isInLcCeaseMode, self._lcCeaseTLB = False, False, None
        self.answer, self.calls, self.md = answer, [], duram._Mutex()
        if listener:
            self.stored = []
        if proxy:
            self._PcSetSizerim(Proxy())
        if setup:
            self._SetUpPcEH(self.md)

    def _ProcErrorHandlerCallback(self, cbID_, curFE_=None, lstFFE_=None):
        self.calls.append((cbID_, curFE_, None if lstFFE_ is None else list(lstFFE_)))
        if self.answer is None:
            return super()._ProcErrorHandlerCallback(cbID_, curFE_, lstFFE_)
        if cbID_ is CB.eProcessObservedForeignFatalErrors and lstFFE_:
            self.stored.extend(lstFFE_)
        return self.answer

    def _GetStoredFFEsList(self):
        return getattr(self, "stored", None)

    def _UpdateSFFEsPS(self):
        self.stored[:] = [e for e in self.stored if not e.isInvalid and e.isPendingResolution]
