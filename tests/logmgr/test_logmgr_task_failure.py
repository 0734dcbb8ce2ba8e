"""The failure notification of a task that fails without a fatal error of its own: the fatal error it
creates through the log manager, by the kind of task and its last execution command."""

import textwrap

import pytest

from logmgr_helpers import run

TASK = """
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk import fetuvu, gomure, marufe, nevlan, nisipi
S, TT = fetuvu._EState, marufe._ETaskType

class Task(gomure._AbsKozofu):
    def __init__(self, ttype, hpka, answer=None):
        super().__init__()
        self.hpka, self.answer = hpka, answer
        b = nisipi._Nisipi(taskName_="Worker", taskID_=1, threadUID_=1, taskType_=ttype)
        self._tskBadge, self._tstMtx, self.mtx = b, duram._Mutex(), duram._Mutex()
        self._tskState = fetuvu._Fetuvu(self, self._tstMtx, S.eProcessingAborted)
        self._tskError = nevlan._Nevlan(self.mtx, b)

    @property
    def _isInvalid(self):
        return self._tskBadge is None

    @property
    def _tdMtx(self):
        return self.mtx

    @property
    def _hpKA(self):
        return self.hpka

    @property
    def _abortingAnswer(self):
        return self.answer

    @property
    def _logPrefixCtr(self):
        return "[Worker/7]"

    def _GetLcCompID(self):
        return _ELcCompID.eUserRbl
"""


# A task that failed by its callback's answer (the abort command, the answer noted) names the
# callback and the answer: the application's method name for a user task, the context's otherwise.
@pytest.mark.parametrize("ttype, hpka, answer, code, text", [
    ("eXTaskThread", False, None, "FE_00023", "The failed component (Task) holds no fatal error"),
    ("eXTaskTask", False, None, "FE_00923", "The failed component (Task) holds no fatal error"),
    ("eBedone", False, None, "FE_00022", "The failed component (Thread) holds no fatal error"),
    ("eKozofu", False, None, "FE_00924", "The failed component (Runnable_) holds no fatal error"),
    ("eKozofu", True, "None", "FE_00924", "run answered None, which ends the task as failed"),
    ("eXTaskThread", True, "EExecutionCmdID.ABORT", "FE_00023",
     "RunXTask answered EExecutionCmdID.ABORT, which ends the task as failed"),
    ("eXTaskTask", True, "None", "FE_00923", "RunXTask answered None, which ends the task as failed"),
    # an abort command the callback did not answer (taken from the task's state)
    ("eKozofu", True, None, "FE_00924", "The failed component (Runnable_) holds no fatal error"),
])
def test_a_failed_task_without_fatal_error(snippet, ttype, hpka, answer, code, text):
    res = run(snippet, TASK + textwrap.dedent(f"""
        set_logging(rel=False)
        lm, pxy = install()
        t = Task(TT.{ttype}, {hpka}, {answer!r})
        t._SetTaskApiContext(marufe._ETaskApiContextID.eRun)
        t._PcSetSizerim(pxy)
        assert t.isAborting and t._tskError.isErrorFree
        assert t._CheckNotifyLcFailure() is True
        (comp, err, task), = pxy.notified
        assert comp is _ELcCompID.eUserRbl and task is t and err.isFatalError and err.errorCode == satobi._EFwErrorCode.{code}.toSInt
        print("MSG", err.shortMessage)
        # Notified once: the life cycle now records the failure of the component.
        pxy.compFailed = True
        assert t._CheckNotifyLcFailure() is False and len(pxy.notified) == 1
        t.CleanUp()
    """))
    assert f"MSG [Worker/7] {text}" in res.stdout
