"""The task reactions of the proxy client base: the state change with its reactions under the
task-state mutex, the failure notification of a task, and the exception handling, as the abstract
framework task delegates to them."""

import threading

import pytest
import tarvik

from tarvikrte_testing import fakes
from tarvikrte._rfw.fwssys.fwcore.ipc.ipcp import duram
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk import fetuvu, marufe, nevlan, nisipi
from tarvikrte._rfw.fwssys.fwcore.lc import pitsom, tasnan
from tarvikrte._rfw.fwssys.fwcore.logging.fanibil import _EErrorImpact as EI, _ELogType as LT
from tarvikrte._rfw.fwssys.fwcore.types.sidalir import _EExecutionCmdID as XC
from tarvikrte._rfw.fwssys.fwerrh.logs import kenuva, zarlez

from records_helpers import E, make_task_class, reports  # noqa: F401  (fixture)

S = fetuvu._EState
C = tasnan._ELcCompID
TT, PH = marufe._ETaskType, marufe._ETaskXPhaseID
Base = make_task_class()


class Task(Base):
    """A task whose error handler answers as told and whose calls are recorded."""

    def __init__(self, *a, procErrors=XC.eContinueOrOK, unhandled=False, **kw):
        super().__init__(*a, **kw)
        self.procErrors, self.unhandled, self.calls = procErrors, unhandled, []

    def _ProcErrors(self, bCheckForFEOnly_=False):
        self.calls.append("errors")
        return self.procErrors

    def _ProcUnhandledXcp(self, xcp_):
        self.calls.append("unhandled")
        return self.unhandled


class Proxy(fakes.Sizerim):
    def __init__(self, failed=False, mainStopped=False):
        super().__init__()
        self.failed, self.mainStopped, self.calls = failed, mainStopped, []

    def _PxyGetSizerimOperationMode(self):
        return tasnan._ELcOperationModeID.eLcNormal

    def _PxyIsMainXTaskStopped(self):
        return self.mainStopped

    def _PxyHasLcCompAnyFailureState(self, lcCID_, atask_):
        self.calls.append(("has", lcCID_))
        return self.failed

    def _PxySetLcOperationalState(self, lcCID_, bStartStopFlag_, atask_):
        self.calls.append(("state", lcCID_, bStartStopFlag_, atask_))
        return True

    def _PxyNotifyLcFailure(self, failedCompID_, frcError_, atask_):
        self.calls.append(("failure", failedCompID_, frcError_, atask_))


class Conn(fakes.UTaskConn):
    def __init__(self, log):
        super().__init__()
        self.log = log

    def _UpdateUTD(self, atask_):
        # The change runs under the task-state mutex: another thread cannot take it now.
        got = []
        th = threading.Thread(target=lambda: got.append(atask_._tstMtx.TakeNowait()))
        th.start()
        th.join(30)
        self.log.append(("utd", atask_, atask_.dfetuvuID, got[0]))


def task(state=S.eRunning, ttype=TT.eXTaskTask, comp=C.eMainXTask, conn=False, proxy=None, **kw):
    b = nisipi._Nisipi(taskName_="W", taskID_=1013, threadUID_=1, taskType_=ttype)
    t = Task(b, threading.current_thread(), tdmtx=duram._Mutex(), comp=comp, **kw)
    t._tstMtx = duram._Mutex()
    t._tskState = fetuvu._Fetuvu(t, t._tstMtx, state)
    t._tskError = nevlan._Nevlan(t._tdMtx, b)
    if conn:
        t._utConn = Conn(t.calls)
    if proxy is not None:
        t._PcSetSizerim(proxy)
    return t


def test_the_state_change_with_its_reactions(reports):
    p = Proxy()
    t = task(conn=True, proxy=p)
    assert t._CheckSetFetuvu(S.eRunning) is S.eRunning and t.calls == []  # the same state: nothing
    assert t._CheckSetFetuvu(S.eDone) is S.eDone
    assert t.calls == [("utd", t, S.eDone, False)] and p.calls == [("state", C.eMainXTask, False, t)]
    assert reports() == []
    # Reported once more only while the proxy does not report the main task stopped.
    p.mainStopped = True
    t._CheckSetFetuvu(S.eRunning)
    t._CheckSetFetuvu(S.eCanceled)
    assert len(p.calls) == 1
    # Set only, or a failed state: the connection hears of it, the life cycle does not.
    p.mainStopped = False
    for state, only in ((S.eRunning, False), (S.eDone, True), (S.eFailed, False)):
        t._CheckSetFetuvu(state, only)
    assert len(p.calls) == 1 and len(t.calls) == 6


def test_a_failure_by_execution_command_is_checked_before_the_change():
    p = Proxy(failed=True)
    t = task(conn=True, proxy=p)
    t._CheckSetFetuvu(S.eFailedByXCmdReturn)
    assert p.calls[0] == ("has", C.eMainXTask) and t.calls[0][0] == "utd"
    t2 = task(proxy=Proxy(failed=True))  # without connection: no check
    t2._CheckSetFetuvu(S.eFailedByXCmdReturn)
    assert t2._PcGetSizerim().calls == [] and t2.dfetuvuID is S.eFailedByXCmdReturn


def test_a_failure_by_execution_command_is_reported_without_the_state_mutex():
    """A pending fatal error goes to the life cycle before the abort by the callback's answer: its
    reaction stops the other tasks and waits for them while the task manager reads this task's
    state, so the state mutex is free for another thread meanwhile; the change follows."""

    class Reporting(Proxy):
        def _PxyNotifyLcFailure(self, failedCompID_, frcError_, atask_):
            def take():
                got.append(atask_._tstMtx.TakeNowait())
                if got[-1]:
                    atask_._tstMtx.Give()
            got = []
            other = threading.Thread(target=take)
            other.start()
            other.join(30)
            self.calls.append(("failure", failedCompID_, atask_.dfetuvuID, got))

    p = Reporting()
    t = task(conn=True, proxy=p)
    fatal_of(t)
    assert t._CheckSetFetuvu(S.eFailedByXCmdReturn) is S.eFailedByXCmdReturn
    assert ("failure", C.eMainXTask, S.eRunning, [True]) in p.calls, p.calls


@pytest.mark.parametrize("ttype", [TT.eXTaskTask, TT.eBedone])
@pytest.mark.parametrize("end", [S.eDone, S.eFailed, S.eProcessingAborted, S.ePendingStopRequest])
@pytest.mark.parametrize("request_", [S.ePendingStopRequest, S.ePendingCancelRequest])
def test_a_request_to_end_that_the_end_came_before_is_dropped_quietly(ttype, end, request_, reports):
    # The state record drops a stop or cancel request of a task that has ended or is ending: the
    # request's check found it running a moment before, and nothing is left to ask. No report, no
    # reaction; the answer is the state the task is in.
    t = task(state=end, ttype=ttype, conn=True)
    assert t._CheckSetFetuvu(request_) is end
    assert reports() == [] and t.calls == []


def test_a_task_without_state():
    t = Task()
    assert t._CheckSetFetuvu(S.eRunning) is None and pitsom._Pitsom._HMPKUSTZ(t, S.eRunning) is None
    assert pitsom._Pitsom._HMPKUSTZ("no task", S.eRunning) is None


def fatal_of(t, impact=EI.eByFatalError):
    e = zarlez._FatalLog(LT.FTL, None, None, 1013, "fatal")
    e._SetErrorImpact(impact)
    assert t._tskError._OnErrorNotification(e) is False  # no callback: accepted
    return e


def test_the_failure_notification(reports):
    p = Proxy()
    t = task(proxy=p)
    assert t._CheckNotifyLcFailure() is False and p.calls == [("has", C.eMainXTask)]  # running, no fatal error
    e = fatal_of(t)
    assert t._CheckNotifyLcFailure() is True
    kind, comp, copy, atask = p.calls[-1]
    assert (kind, comp, atask) == ("failure", C.eMainXTask, t) and copy is not e and copy.uniqueID == e.uniqueID
    assert e.errorImpact == EI.eNIByFrcLinkage
    # Now resolved for the failure record: not used again; a running task has nothing else to report.
    assert t._CheckNotifyLcFailure() is False
    # A component the life cycle records as failed is notified once only.
    p.failed = True
    t2 = task(proxy=p)
    fatal_of(t2)
    assert t2._CheckNotifyLcFailure() is False and p.calls[-1] == ("has", C.eMainXTask)
    # Without a proxy nothing is delivered: the error is not marked as linked to a failure, and an
    # aborting task gets no fatal error made for a notification that cannot go out.
    t3 = task()
    e3 = fatal_of(t3)
    assert t3._CheckNotifyLcFailure() is False and e3.errorImpact == EI.eByFatalError
    t4 = task(state=S.eProcessingAborted)
    assert t4._CheckNotifyLcFailure() is False and t4._tskError._currentErrorEntry is None
    # Once a proxy is set, the pending error goes out.
    t3._PcSetSizerim(Proxy())
    assert t3._CheckNotifyLcFailure() is True and e3.errorImpact == EI.eNIByFrcLinkage
    assert task(valid=False)._CheckNotifyLcFailure() is False and reports() == []


class _XTskXcp(tarvik.ITaskException):
    """A public task exception (named as the front end names its task exceptions)."""


XCP = {
    "wrapped": lambda: kenuva._ZunBaseException(ValueError("x")),
    "task": lambda: _XTskXcp(),
    "other": lambda: ValueError("x"),
}


# (exception, caught by the executor, the handler's answers, state before) -> (state after, answer)
@pytest.mark.parametrize("xcp, caught, unhandled, procErrors, before, after, answer", [
    ("wrapped", True, True, None, S.eRunning, S.eProcessingAborted, XC.eAbortOrFailed),
    ("wrapped", False, False, XC.eContinueOrOK, S.eRunning, S.eRunning, XC.eContinueOrOK),
    ("other", False, False, XC.eAbortOrFailed, S.eRunning, S.eProcessingAborted, XC.eAbortOrFailed),
    ("other", False, False, XC.eStopOrNOK, S.eRunning, S.eProcessingStopped, XC.eStopOrNOK),
    ("other", False, False, XC.eStopOrNOK, S.ePendingCancelRequest, S.eProcessingCanceled, XC.eCancelOrNOK),
    ("other", False, False, XC.eCancelOrNOK, S.eRunning, S.eProcessingCanceled, XC.eCancelOrNOK),
    ("task", True, False, None, S.eRunning, S.eFailed, XC.eStopOrNOK),
    ("task", True, False, None, S.eFailed, S.eFailed, XC.eStopOrNOK),
    ("other", True, False, None, S.eRunning, S.eRunning, XC.eContinueOrOK),
    ("wrapped", False, True, XC.eContinueOrOK, S.eProcessingAborted, S.eProcessingAborted, XC.eAbortOrFailed),
])
def test_exception_handling(xcp, caught, unhandled, procErrors, before, after, answer):
    t = task(state=before, conn=True, unhandled=unhandled, procErrors=procErrors)
    assert t._HandleXcp(XCP[xcp](), caught) is answer
    assert t.dfetuvuID is after and t.taskXPhase is PH.eFwHandling
    asked = [c for c in t.calls if isinstance(c, str)]
    assert ("unhandled" in asked) == (xcp == "wrapped" and not before.isAborting)
    assert ("errors" in asked) == (not caught and not before.isAborting and not (xcp == "wrapped" and unhandled))
    # A task failed by a task exception is set only: the connection still hears of it.
    if after is S.eFailed and before is not S.eFailed:
        assert [c for c in t.calls if isinstance(c, tuple)][-1][2] is S.eFailed


def test_exception_handling_of_an_invalid_task():
    t = task(valid=False)
    assert t._HandleXcp(ValueError()) is XC.eAbortOrFailed and t.calls == []
    assert pitsom._Pitsom._HMPKBA(object(), ValueError()) is XC.eAbortOrFailed


def test_a_state_record_with_a_mutex_of_its_own_changes_under_it(reports):
    # The change holds the task-state mutex; a record made with another mutex is changed under
    # that one as well. The task's host thread gives its native identifier in the middle of the
    # change to running, and looks at both mutexes there.
    seen = []

    class Host(threading.Thread):
        @property
        def native_id(self):
            seen.append((own._Mutex__h, t._tstMtx._Mutex__h))
            return None

    t = task(state=S.ePendingRun)
    t._dHThrd = Host()
    own = duram._Mutex()
    t._tskState = fetuvu._Fetuvu(t, own, S.ePendingRun)
    me = threading.get_native_id()
    assert t._CheckSetFetuvu(S.eRunning) is S.eRunning and t.dfetuvuID is S.eRunning
    assert seen == [(me, me)]
    assert own._Mutex__h == t._tstMtx._Mutex__h == duram._Mutex._Mutex__INVALID_TID
    assert reports() == []
