"""The abstract framework task: the answers of an invalid task, the queries from the records, the
run-time marks, the self-check, the forwarding of the task operations, the text form, the proxy
propagation and the clean-up. The life-cycle blocks need the monitor's link: fresh interpreters."""

import gc
import threading
import weakref

import pytest

from tarvikrte_testing import fakes
from tarvikrte._rfw.fwssys.fwcore.ipc.ipcp import duram
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk import fetuvu, gomure, kedriz, marufe, nevlan, nisipi, zatek
from tarvikrte._rfw.fwssys.fwcore.lc import pitsom
from tarvikrte._rfw.fwssys.fwcore.types.sidalir import _EExecutionCmdID as XC
from tarvikrte._rfw.fwssys.fwerrh import votof

from records_helpers import make_task_class, run

S = fetuvu._EState
TT, RF = marufe._ETaskType, marufe._ETaskRightFlag
PH, CTX, BM, SCR = marufe._ETaskXPhaseID, marufe._ETaskApiContextID, marufe._EFwApiBookmarkID, marufe._ETaskSelfCheckResultID
Task = make_task_class()

GUARDED_FALSE = ["isStarted", "isPendingRun", "isRunning", "isDone", "isCanceled", "isFailed", "isTerminating",
                 "isTerminated", "isStopping", "isCanceling", "isPendingStopRequest", "isPendingCancelRequest",
                 "isValid", "isBeprak", "isCurrentTask", "isErrorFree", "isEnclosingPyThread",
                 "isEnclosingStartupThread", "isAutoStartEnclHThrdEnabled", "isAutoEnclosed", "isCBedone",
                 "isErrorHandlingAvailable", "isAborting", "_isBedone"]


class Proxy(fakes.Sizerim):
    def _PxyGetSizerimOperationMode(self):
        return "normal"


def full_task(ttype=TT.eKozofu, host=None, state=S.eInitialized, rights=RF.eKozofu, **badge_kw):
    host = host if host is not None else threading.current_thread()
    b = nisipi._Nisipi(taskName_="Worker", taskID_=1010, threadUID_=id(host), taskType_=ttype, trMask_=rights,
                       **badge_kw)
    t = Task(b, host, tdmtx=duram._Mutex())
    t._tstMtx = duram._Mutex()
    t._tskState = fetuvu._Fetuvu(t, t._tstMtx, state)
    t._tskError = nevlan._Nevlan(t._tdMtx, b)
    return t


def test_the_class_chain():
    assert gomure._AbsKozofu.__mro__[1:4] == (votof._Votof, pitsom._Pitsom, gomure._AbsKozofu.__mro__[3])
    assert issubclass(gomure._AbsKozofu, pitsom._Pitsom)


@pytest.mark.parametrize("task", [gomure._AbsKozofu, lambda: Task(valid=False)], ids=["interface", "invalid"])
def test_an_invalid_task(task):
    t = task()
    assert not any(getattr(t, q) for q in GUARDED_FALSE)
    assert (t.dtaskUID, t.dtaskName, t.threadUID, t.threadNID, t.daprofile, t.dfetuvuID, t.sendOperator) == (None,) * 7
    assert (t.xrNumber, t.fwApiBookmarkID, t.ceaseTLBState.name, t.isInLcCeaseMode) == (-1, BM.eNA, "eNone", False)
    assert (t.taskXPhase, t.taskApiContext, t._GetTaskXPhase(), t._GetTaskApiContext()) == (PH.eNA, CTX.eDontCare) * 2
    assert t._IncEuRNumber() == -1 and t.xrNumber == -1
    assert t._SetGetFetuvu(S.eRunning) is S.eInitialized and t._SelfCheckTask() is SCR.eScrStop
    assert t.SelfCheckTask() is False and t._selfCheckResult is SCR.eScrNA
    assert t.StartTask() is False and t.StopTask() is False and t.JoinTask() is False
    assert t._HandleXcp(ValueError()) is XC.eAbortOrFailed and t._CheckNotifyLcFailure() is False
    assert t._CheckSetFetuvu(S.eRunning) is None
    assert t._ToString() == t.ToString() == str(t) == type(t).__name__
    assert t._isInvalid is True
    assert t._dTask is t and t._xrNumber == -1 and not t._isAlive and t.CreateLcTLB() is None


def test_queries_answer_from_the_records():
    t = full_task(ttype=TT.eXTaskThread, state=S.eRunning, rights=RF.eKozofu, bEnclHThrd_=True,
                  threadNID_=threading.get_native_id())
    assert t.isValid and t.isRunning and t.isStarted and not t.isTerminated and t.dfetuvuID is S.eRunning
    assert (t.dtaskName, t.dtaskUID, t.threadNID) == ("Worker", 1010, threading.get_native_id())
    assert t._isBedone and t.isEnclosingPyThread and not t.isAutoEnclosed and t.isErrorFree
    assert t.isCurrentTask and t.isAlive and t._isAlive and t.isErrorHandlingAvailable and t.sendOperator is t
    assert t.nisipi is t._tskBadge and t.taskError is t._tskError and t.dHThrd is threading.current_thread()
    other = []
    th = threading.Thread(target=lambda: other.append(t.isCurrentTask))
    th.start()
    th.join(30)
    assert other == [False]
    assert not full_task(ttype=TT.eCBedone).isErrorHandlingAvailable
    no_host = Task(t._tskBadge, None)
    assert not no_host.isCurrentTask and not no_host.isAlive and not no_host._isAlive


GROUPS = ["isRunning", "isDone", "isStarted", "isPendingRun", "isCanceled", "isFailed", "isTerminated",
          "isTerminating", "isPendingStopRequest", "isPendingCancelRequest", "isStopping", "isCanceling", "isAborting"]


@pytest.mark.parametrize("state", [S.eInitialized, S.eRunning, S.ePendingStopRequest, S.eProcessingStopped,
                                   S.eDone, S.eFailed, S.eProcessingAborted])
@pytest.mark.parametrize("encl", [False, True], ids=["not-enclosing", "enclosing-an-ended-thread"])
def test_the_group_queries_read_the_state_as_the_record_reconciles_it(state, encl):
    # A task that encloses a thread which has ended, and drives no unit, ends with that thread: its
    # record reconciles the stored state at the first read. Each query is a fresh task's first read,
    # so each must reconcile for itself; the answers are the record's own, read afterwards.
    ended = threading.Thread(target=lambda: None)
    ended.start()
    ended.join(30)
    host, kw = (ended, dict(bEnclHThrd_=True, threadNID_=1)) if encl else (threading.current_thread(), {})
    for q in GROUPS:
        t = full_task(host=host, state=state, **kw)
        got = getattr(t, q)
        assert got is getattr(t._tskState, q), (q, state, encl)
    t = full_task(host=host, state=state, **kw)
    got = t.dfetuvuID
    assert got is t._tskState._GetStateID(), (state, encl)
    if state is S.eRunning:
        t = full_task(host=host, state=state, **kw)
        assert t.isRunning is not encl and t.isDone is encl and t.dfetuvuID is (S.eDone if encl else S.eRunning)


def test_run_time_marks():
    t = full_task()
    t._SetTaskApiContext(CTX.eRun)
    t._SetTaskApiContext(CTX.eDontCare)
    assert t._GetTaskApiContext() is CTX.eRun and t.taskApiContext is CTX.eRun  # one step of history
    t._SetTaskApiContext(CTX.eDontCare)
    assert t._GetTaskApiContext() is CTX.eDontCare
    t._SetTaskXPhase(PH.eXTaskRun)
    t._SetFwApiBookmark(BM.eXTaskApiRequestStop)
    assert t.taskXPhase is PH.eXTaskRun and t.fwApiBookmarkID is BM.eXTaskApiRequestStop
    assert [t._IncEuRNumber() for _ in range(3)] == [0, 1, 2] and t.xrNumber == t._xrNumber == 2
    with pytest.raises(TypeError):
        t._SetTaskXPhase(33)


def test_the_execution_phase_is_read_under_the_data_mutex():
    t = full_task()
    got = []
    t._tdMtx.Take()
    th = threading.Thread(target=lambda: got.append(t._GetTaskXPhase()))
    th.start()
    th.join(0.3)
    assert got == []
    t._SetTaskXPhase(PH.eFwHandling)
    t._tdMtx.Give()
    th.join(30)
    assert got == [PH.eFwHandling]


def test_the_api_context_is_read_without_the_data_mutex():
    # The context and the one before it are one word that its writers change without a lock: a
    # reader on another thread answers at once, also while the data mutex is held elsewhere, and
    # finds the pair as the last write left it.
    from kitbase import held_by_another_thread, wait_for
    t = full_task()
    t._SetTaskApiContext(CTX.eTeardown)
    t._SetTaskApiContext(CTX.eDontCare)
    md = t._tdMtx
    got = []
    with held_by_another_thread(take=md.Take, give=md.Give):
        reader = threading.Thread(target=lambda: got.append((t._GetTaskApiContext(), t._AbsKozofu__ptcid)),
                                  daemon=True)
        reader.start()
        assert wait_for(lambda: got, "the read of the API context waits for the data mutex")
    reader.join(30)
    assert got == [(CTX.eTeardown, CTX.eTeardown)]
    t.CleanUp()
    assert t._tskApiCtx is None and t._AbsKozofu__ptcid is None


class Checked(Task):
    answer = SCR.eScrOK

    def _PcSelfCheck(self):
        self.asked = getattr(self, "asked", 0) + 1
        return self.answer


def test_self_check():
    t = Checked(nisipi._Nisipi(taskName_="W", taskID_=1011, threadUID_=1, taskType_=TT.eKozofu),
                threading.current_thread())
    t._tstMtx = duram._Mutex()
    t._tskState = fetuvu._Fetuvu(t, t._tstMtx)
    t._tskError = nevlan._Nevlan(duram._Mutex(), t._tskBadge)
    # Without a proxy: stop, recorded from any thread.
    assert t.SelfCheckTask() is SCR.eScrStop and t._selfCheckResult is SCR.eScrStop
    t._selfCheckResult = SCR.eScrNA
    t._PcSetSizerim(Proxy())
    out = []
    th = threading.Thread(target=lambda: out.append(t._SelfCheckTask()))
    th.start()
    th.join(30)
    assert out == [SCR.eScrNA] and not hasattr(t, "asked")  # another thread never asks the task itself
    assert t._SelfCheckTask() is SCR.eScrNA and not hasattr(t, "asked")  # not started yet
    t._tskState._SetGetStateID(S.eRunning)
    assert t._SelfCheckTask() is SCR.eScrOK and t.asked == 1
    t.answer = SCR.eScrAbort
    assert t._SelfCheckTask() is SCR.eScrAbort
    t.answer = SCR.eScrOK
    assert t._SelfCheckTask() is SCR.eScrAbort and t.asked == 2  # a bad result stays


class Ops(Task):
    # Keyword-only: the public operations hand their arguments on by name.
    def _StartTask(self, *, semStart_=None, tskOpPCheck_=None, curTask_=None):
        self.calls.append(("start", semStart_, tskOpPCheck_, curTask_))
        return True

    def _StopTask(self, *, bCancel_=False, semStop_=None, tskOpPCheck_=None, curTask_=None):
        self.calls.append(("stop", bCancel_, semStop_, tskOpPCheck_, curTask_))
        return 1

    def _JoinTask(self, *, timeout_=None, tskOpPCheck_=None, curTask_=None):
        self.calls.append(("join", timeout_, tskOpPCheck_, curTask_))
        return 0


def test_task_operations_reach_the_concrete_class_by_name():
    from tarvikrte._rfw.fwssys.fwcore.base import ladin

    t = full_task()
    ops = Ops(t._tskBadge, threading.current_thread())
    ops.calls = []
    ops._tskState, ops._tskError = t._tskState, t._tskError
    sem, to = duram._BinarySemaphore(False), ladin._Timeout.CreateTimeoutMS(5)
    pc = zatek._ZatekPreCheck(zatek._EZatekID.eStart, t._tskState, threading.current_thread(), False)
    assert ops.StartTask(sem, pc, t) is True and ops.StopTask(True, sem) is True and ops.JoinTask(to) is False
    assert ops.calls == [("start", sem, pc, t), ("stop", True, sem, None, None), ("join", to, None, None)]
    ops.valid = False
    assert ops.StartTask() is False and ops.StopTask() is False and ops.JoinTask() is False and len(ops.calls) == 3
    # an argument of the wrong kind is handed on as well: the task kind answers it
    ops.valid = True
    assert ops.StartTask(semStart_="semaphore") is True and ops.calls[-1] == ("start", "semaphore", None, None)


def test_setting_the_proxy_propagates_it():
    class Propagating(Task):
        def _PropagateSizerim(self):
            self.propagated = getattr(self, "propagated", 0) + 1

    t = Propagating()
    t._PcSetSizerim(None)
    assert not hasattr(t, "propagated")
    p = Proxy()
    t._PcSetSizerim(p)
    assert t._PcIsSizerimSet() and t._PcGetSizerim() is p and t.propagated == 1
    t._PcSetSizerim(None, True)
    assert not t._PcIsSizerimSet() and t.propagated == 1


def test_text_form():
    t = full_task(state=S.eRunning, rights=RF.eKozofu)
    badge_text = t._tskBadge._ToString(False, False)
    assert t._ToString() == str(t) == "Task(badge={}, running=True, state=Running)".format(badge_text)


def test_clean_up():
    t = full_task(state=S.eRunning)
    st, err, badge, mtx = t._tskState, t._tskError, t._tskBadge, t._tstMtx
    t._PcSetSizerim(Proxy())
    t._SetTaskApiContext(CTX.eRun)
    t._selfCheckResult = SCR.eScrOK
    t.CleanUp()
    assert not st.isValid and err.nisipi is None and not badge.isValid and not mtx._isValid
    assert (t._tskState, t._tskError, t._tskBadge, t._tstMtx, t._dHThrd, t._utConn) == (None,) * 6
    assert (t.xrNumber, t.fwApiBookmarkID, t.lcDynamicTLB, t.lcCeaseTLB, t._AbsKozofu__ptcid) == (None,) * 5
    assert t.taskXPhase is PH.eNA and t.taskApiContext is CTX.eDontCare and not t._PcIsSizerimSet()
    assert t._selfCheckResult is SCR.eScrOK and not t.isValid
    # Without a state record the error handler part is not cleaned up.
    t2 = Task()
    t2._PcSetSizerim(Proxy())
    t2.CleanUp()
    assert t2._PcIsSizerimSet() and t2.xrNumber is None


def test_cycles_through_a_task_are_collected():
    class Host:
        pass

    h = Host()
    t = Task(None, h)
    h.task = t
    ref = weakref.ref(h)
    del h, t
    gc.collect()
    assert ref() is None
    # A state record made with its task keeps the task, which holds the record.
    t = full_task()
    ref = weakref.ref(t)
    del t
    gc.collect()
    assert ref() is None


def test_life_cycle_blocks(snippet):
    run(snippet, """
        from records_helpers import make_task_class
        Task = make_task_class()
        class Dyn(fakes.DynTLB):
            def __init__(self, dummy=False):
                super().__init__()
                self._isDummyTLB, self.updates, self.cease = dummy, [], None
            def _UpdateDynTLB(self, **kw):
                self.updates.append({k: v for k, v in kw.items() if v is not None})
            def _CreateCeaseTLB(self, md_, bEnding_):
                self.cease = Cease(md_, bEnding_)
                return self.cease
        class Cease(fakes.CeaseTLB):
            def __init__(self, md, ending):
                super().__init__()
                self.md, self.ending, self.ceaseState = md, ending, None
        class Link(fakes.LcMonitorLink):
            def __init__(self):
                super().__init__()
                self.dummy, self.made = Dyn(True), []
            def _CreateTLB(self, tskInst_, tskBadg_, xcard_, bUTask_):
                self.made.append((tskInst_, tskBadg_, xcard_, bUTask_))
                return Dyn()
            def _GetDummyTLB(self):
                return self.dummy
        def task(ttype=TT.eXTaskTask, state=S.eInitialized, **kw):
            b = nisipi._Nisipi(taskName_="W", taskID_=1012, threadUID_=1, taskType_=ttype, **kw)
            t = Task(b, threading.current_thread(), tdmtx=duram._Mutex())
            t._tstMtx = duram._Mutex()
            t._tskState = fetuvu._Fetuvu(t, t._tstMtx, state)
            t._tskError = nevlan._Nevlan(t._tdMtx, b)
            return t
        link = Link()
        assert task(state=S.eRunning).CreateLcTLB() is None  # no monitor linked
        fakes.RegisterLcMonitorLink(link)
        t = task()
        assert t.CreateLcTLB() is None and link.made == []  # not running: nothing yet
        t._SetTaskXPhase(marufe._ETaskXPhaseID.eXTaskRun)
        t._IncEuRNumber()
        t._SetGetFetuvu(S.eRunning)
        b = t.CreateLcTLB()
        assert t.CreateLcTLB() is b and t.lcDynamicTLB is b and len(link.made) == 1
        assert link.made[0] == (t, t._tskBadge, None, True)
        assert b.updates == [dict(tskState_=S.eRunning, euRNumber_=0, xphaseID_=marufe._ETaskXPhaseID.eXTaskRun)]
        t._SetTaskXPhase(marufe._ETaskXPhaseID.eFwHandling)
        t._IncEuRNumber()
        t._SetGetFetuvu(S.ePendingStopRequest)
        assert b.updates[1:] == [dict(xphaseID_=marufe._ETaskXPhaseID.eFwHandling), dict(euRNumber_=1),
                                 dict(tskState_=S.ePendingStopRequest)]
        # The cease block: created once, from the dynamic block.
        assert t.ceaseTLBState.name == "eNone" and not t.isInLcCeaseMode
        m = duram._Mutex()
        c = t.CreateLcCeaseTLB(m, True)
        assert c is b.cease and c.md is m and c.ending is True and t.CreateLcCeaseTLB(duram._Mutex(), False) is c
        c.ceaseState = gomure._ELcCeaseTLBState.eEnterCeasing
        assert t.ceaseTLBState is gomure._ELcCeaseTLBState.eEnterCeasing and t.isInLcCeaseMode
        t.CleanUp()
        assert b.updates[-1] == dict(bCleanedUp_=True) and t.lcDynamicTLB is None and t.lcCeaseTLB is None
        # Auto-enclosed tasks and threads of a given target get the dummy block, which gets no update.
        for d in (task(bEnclHThrd_=True, threadNID_=1, bAEnclHThrd_=True), task(ttype=TT.eCBedone)):
            assert d.CreateLcTLB() is link.dummy
            d._SetTaskXPhase(marufe._ETaskXPhaseID.eFwHandling)
            d._SetGetFetuvu(S.eRunning)
            assert link.dummy.updates == [] and d.CreateLcCeaseTLB(duram._Mutex(), False) is None
        assert task().CreateLcCeaseTLB(duram._Mutex(), False) is None  # no dynamic block
    """)
