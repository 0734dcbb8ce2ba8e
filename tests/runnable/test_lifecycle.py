"""Task binding, the evaluation of execution commands and the processing feasibility, the task
state and its default filter, the life-cycle client face (mode reactions, self-check, proxy), the
ceasing sequence at the end of a run, and the control operations through the task manager."""

import threading
import time

import pytest

from rbl_helpers import reports  # noqa: F401
from rbl_helpers import (CTX, OM, RT, S, TAG, XC, E, Profile, Proxy, Rbl, Task, blocking_queue, bound, card, fakes,
                         gomure, marufe, plain_queue)
from tarvikrte._rfw.fwssys.fwerrh.votof import _EVotofCBID as CB

CS = gomure._ELcCeaseTLBState
SCR, FEAS = marufe._ETaskSelfCheckResultID, marufe._EProcessingFeasibilityID


class Run(Rbl):
    def __init__(self, period=0, rtype=None, conn=None):
        self.events = []
        super().__init__(rblType_=rtype, utaskConn_=conn, txCard_=card(period))

    def _RunExecutable(self):
        self.events.append("run")
        return True

    def _TearDownExecutable(self):
        self.events.append("teardown")
        return True


# ---------------------------------------------------------------------------------------------
# Task binding
# ---------------------------------------------------------------------------------------------
def test_binding_refusals(reports):
    r = Run()
    prof = Profile()
    r._RblSetTask(None)
    assert reports() == []
    Task(prof, r)                                   # no profile yet
    assert reports() == [E.VFE_00102]
    invalid = Profile()
    invalid.CleanUp()
    r._RblSetTaskProfile(invalid)
    assert reports() == [E.VFE_00106]
    r._RblSetTaskProfile(prof)
    r._RblSetTaskProfile(Profile())
    assert reports() == [E.VFE_00107]
    Task(Profile(), r)                              # made from another profile object
    assert reports() == [E.VFE_00103] and r._dTask is None
    task = Task(prof, r)
    assert r._dTask is task and r._isForeignErrorListener is False
    Task(prof, r)
    assert reports() == [E.VFE_00101] and r._dTask is task
    r._RblSetTaskProfile(Profile())                 # a task is bound
    assert reports() == [E.VFE_00107]
    r._RblSetTask(None)
    assert r._dTask is None and r.isDetachedFromFW is False   # the profile stays


def test_a_profile_must_match_the_queue_callbacks(reports):
    class X(Run):
        def _ProcessExternalMsg(self, m, c):
            return True

    r = X()
    r._RblSetTaskProfile(Profile())   # no external queue for a runnable with an external-message callback
    assert reports() == [E.VFE_00109] and r._AbsRunnable__dtaskProfile is None
    r._RblSetTaskProfile(Profile(xq=plain_queue()))
    assert r._xqueue is not None and r._AbsRunnable__cbr is not None


def test_a_task_with_a_fatal_error_is_not_bound(reports):
    class Fatal(fakes.Nevlan):
        isFatalError = True

    r = Run()
    prof = Profile()
    r._RblSetTaskProfile(prof)
    t = Task.__new__(Task)
    gomure._AbsKozofu.__init__(t)
    t.profile, t.tdmtx, t.rbl, t.tid = prof, None, None, 1
    t._tskError = Fatal()
    r._RblSetTask(t)
    assert reports() == [E.VFE_00104] and r._dTask is None


def test_framework_runnables_take_the_start_arguments_user_task_runnables_do_not():
    r = Run()
    bound(r, args=(1, "a"), kwargs={"k": 2})
    assert r._xcard.args == (1, "a") and r._xcard.kwargs == {"k": 2}

    class Agent(fakes.UTAgent):
        isAttachedToFW = True
        _xtInst = None

    class Conn(fakes.UTaskConn):
        _utAgent = Agent()

    u = Run(rtype=RT.eXTaskRbl, conn=Conn())
    bound(u, args=(1,))
    assert u._xcard.args == ()


# ---------------------------------------------------------------------------------------------
# Evaluation, feasibility, error-handler callback, task state
# ---------------------------------------------------------------------------------------------
@pytest.fixture
def running():
    r = Run()
    task = bound(r)
    task._SetGetFetuvu(S.eRunning)
    return r, task


def test_evaluation_of_results(running, reports):
    r, task = running
    ev = r._AbsRunnable__EvalXR
    assert ev(xres_=True, bSkipErrProc_=True) is XC.eContinueOrOK and task.dfetuvuID is S.eRunning
    assert ev(xres_=3) is XC.eAbortOrFailed and ev(executor_="x") is XC.eAbortOrFailed
    assert reports() == [E.VFE_00973, E.VFE_00972] and task.dfetuvuID is S.eRunning
    task._SetGetFetuvu(S.ePendingCancelRequest)
    assert ev(xres_=False) is XC.eCancelOrNOK and task.dfetuvuID is S.eProcessingCanceled
    assert ev() is XC.eAbortOrFailed and task.dfetuvuID is S.eProcessingAborted
    assert ev(xres_=XC.eAbortOrFailed, abortState_=S.eSetupAborted) is XC.eAbortOrFailed
    assert task.dfetuvuID is S.eProcessingAborted   # already aborting: kept


def test_a_stop_without_a_running_task_changes_nothing():
    fresh = Run()
    t2 = bound(fresh)
    assert fresh._AbsRunnable__EvalXR(xres_=False) is XC.eStopOrNOK and t2.dfetuvuID is S.eInitialized


def test_set_task_state(running, reports):
    r, task = running
    assert r._SetFetuvu(S.ePendingStopRequest) is None and reports() == [E.VFE_00110]
    assert r._SetFetuvu(S.eProcessingCanceled) is S.eProcessingCanceled and task.dfetuvuID is S.eProcessingCanceled
    assert r._SetFetuvu(9) is None and task.dfetuvuID is S.eProcessingCanceled


def error_entry(task, fatal=False):
    from tarvikrte._rfw.fwssys.fwcore.logging.fanibil import _EErrorImpact as EI, _ELogType as LT
    from tarvikrte._rfw.fwssys.fwerrh.logs import zarlez
    e = (zarlez._FatalLog(LT.FTL, None, None, task.tid, "fatal") if fatal
         else zarlez._Zarlez(LT.ERR, None, None, task.tid, "user"))
    e._SetErrorImpact(EI.eByFatalError if fatal else EI.eByUserError)
    return e


def test_clearing_the_current_user_error(running, reports):
    r, task = running
    assert r._AbsRunnable__ClearCurUserError() is True   # no error
    task.taskError._OnErrorNotification(error_entry(task))
    assert not task.taskError.isErrorFree
    assert r._AbsRunnable__ClearCurUserError() is True and task.taskError.isErrorFree
    task.taskError._OnErrorNotification(error_entry(task, fatal=True))
    assert r._AbsRunnable__ClearCurUserError() is False and task.dfetuvuID is S.eProcessingAborted
    assert r._AbsRunnable__ClearCurUserError() is False and reports() == [E.VFE_00987]   # once: aborting already


def test_a_fatal_error_during_the_run_aborts_at_the_next_cycle(reports):
    class Failing(Run):
        def _RunExecutable(self):
            self.events.append("run")
            if len(self.events) == 2:
                self._dTask.taskError._OnErrorNotification(error_entry(self._dTask, fatal=True))
            return True

    r = Failing(period=1)
    task = bound(r)
    assert task.start()
    task.join()
    assert r.events == ["run", "run"] and task.dfetuvuID is S.eFailed and E.VFE_00987 in reports()


@pytest.mark.parametrize("setup, answer", [
    (lambda r, t, p: None, FEAS.eFeasible),
    (lambda r, t, p: setattr(p, "core", False), FEAS.eLcCoreInoperable),
    (lambda r, t, p: t._SetGetFetuvu(S.eProcessingAborted), FEAS.eAborting),
    (lambda r, t, p: r.CleanUp(), FEAS.eUnfeasible),
])
def test_processing_feasibility(setup, answer):
    r, proxy = Run(), Proxy()
    task = bound(r, proxy=proxy)
    task._SetGetFetuvu(S.eRunning)
    setup(r, task, proxy)
    assert r._GetProcessingFeasibility() is answer


def test_error_handler_callback(reports):
    r, proxy = Run(), Proxy()
    task = bound(r, proxy=proxy)
    task._SetGetFetuvu(S.eRunning)
    assert r._ProcErrorHandlerCallback(CB.eProcessObservedForeignFatalErrors) is XC.eContinueOrOK
    assert r._ProcErrorHandlerCallback(CB.eAbortTaskDueToLcFailure) is XC.eAbortOrFailed and len(proxy.notified) == 1
    r._xcard.isLcFailureReportPermissionEnabled = False
    assert r._ProcErrorHandlerCallback(CB.eAbortTaskDueToUnexpectedCall) is XC.eAbortOrFailed
    assert reports() == [E.VUE_00009] and len(proxy.notified) == 1

    class Own(Run):
        def _ProcFwcErrorHandlerCallback(self, cbID_, curFE_, lstFFE_):
            self.asked = (cbID_, curFE_, lstFFE_)
            return False

    o = Own()
    bound(o)
    assert o._ProcErrorHandlerCallback(CB.eProcessBeprakLcFailure, None, [1]) is XC.eStopOrNOK
    assert o.asked == (CB.eProcessBeprakLcFailure, None, [1])


# ---------------------------------------------------------------------------------------------
# Life-cycle blocks and ceasing
# ---------------------------------------------------------------------------------------------
class CeaseBlock(fakes.CeaseTLB):
    """A cease block after the monitor's rules: hops, the ending switch, gates opened by a test."""

    def __init__(self, ending, csds=True):
        super().__init__()
        self.state = CS.eEndingCease if ending else CS.eRFTPrepareCeasing
        self.csds, self.gates, self.alive, self.hops = csds, set(), 0, []

    @property
    def ceaseState(self):
        return self.state

    def UpdateCeaseState(self, bEnding_):
        if bEnding_:
            self.state = CS.eEndingCease

    def HopToNextCeaseState(self, bEnding_=False):
        if self.state is CS.eDeceased:
            return
        self.UpdateCeaseState(bEnding_)
        self.state = CS.eDeceased if self.state is CS.eEndingCease else CS(self.state + 1)
        self.hops.append(self.state.name)

    def IncrementCeaseAliveCounter(self):
        self.alive += 1
        return self.alive

    @property
    def _isCeasing(self):
        ceasing = CS.eEnterCeasing < self.state < CS.eDeceased
        return ceasing or (self.state is CS.eEndingCease and self.csds)

    @property
    def _isEndingCease(self):
        return self.state is CS.eEndingCease

    @property
    def _isDeceased(self):
        return self.state is CS.eDeceased

    @property
    def _isCsdsRunning(self):
        return self.csds

    @property
    def _isCeasingGateOpened(self):
        return "ceasing" in self.gates

    @property
    def _isPreShutdownGateOpened(self):
        return "pre" in self.gates

    @property
    def _isShutdownGateOpened(self):
        return "shutdown" in self.gates

    @property
    def _isCsdsShutdownGateOpened(self):
        return "csds" in self.gates


class DynBlock(fakes.DynTLB):
    def __init__(self, csds=False, csds_running=True):
        super().__init__()
        self.csds, self.csds_running, self.blocks = csds, csds_running, []

    _isDummyTLB = False
    _hasLcMonitor = True

    @property
    def _isCsdsEnabled(self):
        return self.csds

    def _UpdateDynTLB(self, **kw):
        pass

    def _CreateCeaseTLB(self, md_, bEnding_):
        self.blocks.append(CeaseBlock(bEnding_, self.csds_running))
        return self.blocks[-1]


def with_blocks(r, proxy=None, **dyn_kw):
    task = bound(r, proxy=proxy)
    task._lcDynTLB = DynBlock(**dyn_kw)
    return task


@pytest.mark.parametrize("mode, aborting, cmd, state", [
    (OM.eLcNormal, False, XC.eContinueOrOK, None),
    (OM.eIdle, False, XC.eContinueOrOK, None),
    (OM.eLcCeaseMode, False, XC.eStopOrNOK, CS.eRFTPrepareCeasing),
    (OM.eLcCeaseMode, True, XC.eAbortOrFailed, CS.eEndingCease),
    (OM.eLcShutdown, False, XC.eStopOrNOK, CS.eEndingCease),
    (OM.eLcPreShutdown, False, XC.eStopOrNOK, CS.eRFTPrepareCeasing),
])
def test_mode_reactions(mode, aborting, cmd, state):
    r = Run()
    task = with_blocks(r)
    task._SetGetFetuvu(S.eProcessingAborted if aborting else S.eRunning)
    assert r._HMPKME(mode) is cmd
    blocks = task._lcDynTLB.blocks
    assert (blocks[0].state if blocks else None) is state
    assert r._isInLcCeaseMode is (state is not None)


def test_pre_shut_down_with_processing_unfeasible_aborts():
    r, proxy = Run(), Proxy(core=False)
    task = with_blocks(r, proxy)
    task._SetGetFetuvu(S.eRunning)
    assert r._HMPKME(OM.eLcPreShutdown) is XC.eAbortOrFailed
    assert task._lcDynTLB.blocks[0].state is CS.eEndingCease


def test_a_mode_change_seen_by_the_run_loop_stops_the_task_into_its_cease_sequence():
    r, proxy = Run(period=5), Proxy()
    task = with_blocks(r, proxy, csds=False, csds_running=False)
    assert task.start()
    while not r.events:
        time.sleep(0.002)
    proxy.mode = OM.eLcCeaseMode
    task.join()
    block = task._lcDynTLB.blocks[0]
    assert block.state is CS.eDeceased and block.hops == ["eDeceased"] and block.alive >= 1
    assert "teardown" not in r.events and task.dfetuvuID is S.eDone


class Waiting(Rbl):
    # A task without run callback that waits in its blocking queue, in slices of a long period.
    def __init__(self):
        super().__init__(txCard_=card(60000))

    def _ProcessExternalMsg(self, msg, cb):
        return True


@pytest.mark.parametrize("blocking", [False, True])
def test_a_task_waiting_out_a_long_period_follows_a_shut_down_mode_at_once(blocking):
    # Between its cycles a task sleeps its period; a blocking queue waits for messages in slices of
    # it. A shut-down mode of the life cycle ends either wait: the task goes into its cease sequence
    # long before its period (a minute) is over.
    r, proxy = (Waiting() if blocking else Run(period=60000)), Proxy()
    task = bound(r, proxy=proxy, xq=blocking_queue() if blocking else None)
    task._lcDynTLB = DynBlock(csds=False, csds_running=False)
    assert task.start()
    waiting = (lambda: r._GetTaskApiContext() is CTX.eProcExtQueue) if blocking else (lambda: r.events)
    deadline = time.monotonic() + 30
    while not waiting():
        assert time.monotonic() < deadline
        time.sleep(0.002)
    proxy.mode = OM.eLcCeaseMode
    task.join(timeout=20)
    assert task.dfetuvuID is S.eDone and task._lcDynTLB.blocks[0].state is CS.eDeceased


class Ceasing(Run):
    def __init__(self):
        super().__init__()
        self.iterations = 0
        self._xcard.cyclicCeaseTimespanMS = 5

    def _RunCeaseIteration(self):
        self.iterations += 1


def test_the_cease_sequence_walks_the_coordinators_gates(reports):
    r = Ceasing()
    task = with_blocks(r, csds=True)
    assert task.start()
    dyn = task._lcDynTLB
    deadline = time.monotonic() + 30
    for gate, state in (("ceasing", CS.eRFTPrepareCeasing), ("pre", CS.ePreShutdownPhase),
                        ("shutdown", CS.eShutdownPhase)):
        while not (dyn.blocks and dyn.blocks[0].state is state):
            assert time.monotonic() < deadline
            time.sleep(0.002)
        dyn.blocks[0].gates.add(gate)
    task.join()
    block = dyn.blocks[0]
    assert block.hops == ["eEnterCeasing", "ePreShutdownPhase", "eShutdownPhase", "eDeceased"]
    assert r.events == ["run", "teardown"] and r.iterations >= 1 and block.alive >= 2  # tear-down in ceasing only
    assert E.VFE_00131 not in reports()


def test_without_coordinated_shut_down_a_ceasing_task_ends_at_once(reports):
    r = Run()
    task = with_blocks(r, csds=True, csds_running=False)
    task.start()
    task.join()
    block = task._lcDynTLB.blocks[0]
    assert block.state is CS.eDeceased and block.hops == ["eDeceased"] and reports() == []


def test_a_prepare_ceasing_callback_that_leaves_the_state_is_reported(reports):
    class Prep(Run):
        def _PrepareCeasing(self):
            self.prepared = True

    r = Prep()
    task = with_blocks(r, csds=True)
    task.start()
    task.join()
    assert r.prepared and task._lcDynTLB.blocks[0].state is CS.eRFTPrepareCeasing and E.VFE_00131 in reports()


def test_cease_block_operations_without_task_or_block():
    r = Run()
    assert r._CreateCeaseTLB(True) is None
    r._UpdateCeaseTLB(True)
    task = bound(r)
    assert r._CreateCeaseTLB() is None   # no dynamic block


# ---------------------------------------------------------------------------------------------
# Self-check, proxy, monitoring
# ---------------------------------------------------------------------------------------------
def test_self_check_answers():
    r = Run()
    task = bound(r)
    assert r._PcSelfCheck() is SCR.eScrNA and r._PcIsMonitoringLcModeChange() is False   # not started
    task._SetGetFetuvu(S.eRunning)
    assert r._PcSelfCheck() is SCR.eScrOK and r._PcIsMonitoringLcModeChange() is True
    task._SetGetFetuvu(S.ePendingStopRequest)
    assert r._PcSelfCheck() is SCR.eScrStop and r._PcIsMonitoringLcModeChange() is True
    task._SetTaskApiContext(CTX.eTeardown)
    assert r._PcSelfCheck() is SCR.eScrOK
    task._SetGetFetuvu(S.eProcessingAborted)
    assert r._PcSelfCheck() is SCR.eScrAbort
    task._selfCheckResult = SCR.eScrStop
    assert r._PcSelfCheck() is SCR.eScrStop and r._SelfCheck() is False
    r.CleanUp()
    assert r._PcSelfCheck() is SCR.eScrStop and r._SelfCheck() is False


def test_self_check_waits_while_coordinated_shut_down_runs():
    class RunState(fakes.RunState):
        def _HMLZAG(self):
            return True

    r = Run()
    task = bound(r)
    task._SetGetFetuvu(S.eRunning)
    fakes.RegisterPufumRunState(RunState())
    try:
        t0 = time.monotonic()
        assert r._PcSelfCheck() is SCR.eScrOK
        assert time.monotonic() - t0 >= 0.1
    finally:
        fakes.RegisterPufumRunState(None)


def test_the_proxy_is_taken_once_and_handed_to_the_connection():
    class Agent(fakes.UTAgent):
        isAttachedToFW = True
        _xtInst = None

    class Conn(fakes.UTaskConn):
        _utAgent = Agent()
        got = []

        def _PcSetSizerim(self, lcPxy_, bForceUnset_):
            Conn.got.append((lcPxy_, bForceUnset_))

    r = Run(rtype=RT.eXTaskRbl, conn=Conn())
    first, second = Proxy(), Proxy()
    r._PcSetSizerim(first)
    r._PcSetSizerim(second)
    assert r._PcGetSizerim() is first and Conn.got == [(r, False)]


# ---------------------------------------------------------------------------------------------
# Control through the task manager
# ---------------------------------------------------------------------------------------------
class Manager(fakes.Biblum):
    def __init__(self):
        super().__init__()
        self.calls = []

    def _GetCurTask(self):
        return None

    def _HMDivCH(self):
        return False

    def _GetCurNisipi(self):
        return None

    def _GetNisipi(self, taskID_, bDoWarn_):
        return None

    def _CreateTask(self, fwtPrf_, bStart_):
        self.calls.append(("create", fwtPrf_, bStart_))
        return 501999

    def _StartTask(self, taskID_):
        self.calls.append(("start", taskID_))
        return True

    def _StopTask(self, taskID_, bCancel_, bRemoveTask_):
        self.calls.append(("stop", taskID_, bCancel_, bRemoveTask_))
        return True

    def _JoinTask(self, taskID_, timeout_):
        self.calls.append(("join", taskID_, None if timeout_ is None else timeout_.toMSec))
        return True


@pytest.fixture
def manager():
    m = Manager()
    fakes.RegisterTBiblum(m)
    yield m
    fakes.RegisterTBiblum(None)


def test_control_goes_to_the_task_manager(manager, reports):
    r = Run()
    prof = Profile()
    r._RblSetTaskProfile(prof)
    assert r._isStartable and r.Start(1, k=2) is True and manager.calls == [("create", prof, True)]
    task = Task(prof, r)
    r.Start()
    r._Stop(True, False)
    r.Stop()
    r.Join()
    r.Join(500)
    assert manager.calls[1:] == [("start", task.tid), ("stop", task.tid, True, False), ("stop", task.tid, False, True),
                                 ("join", task.tid, None), ("join", task.tid, 500)]
    task._SetGetFetuvu(S.eRunning)
    assert r.Start() is None and reports() == [E.VUE_00007]
