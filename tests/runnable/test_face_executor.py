"""The execution-unit face and the runnable API executor: forwarding of the face, the executor's
construction checks, its call forms, the return check and conversion, abort processing and the
hand-over of exceptions to the exception handler."""

import pytest

from rbl_helpers import reports  # noqa: F401
from rbl_helpers import RT, S, TAG, XC, E, PH, Rbl, bound, card, plain_queue, resagul
from tarvik import EExecutionCmdID as PX
from tarvikrte._rfw.fwssys.fwcore.base.sotuf import _Sotuf

Face = resagul._AbsFwXUnit
Executor = resagul._RunnableApiExecutor


class Unit(Face):
    """An execution unit of another kind: its protected members are class attributes."""

    def __init__(self):
        self.seen = []

    def _Stop(self, bCancel_=False, bCleanupDriver_=True):
        self.seen.append(("stop", bCancel_, bCleanupDriver_))

    def _Join(self, timeout_=None):
        self.seen.append(("join", timeout_))

    def _Start(self, *a, **k):
        return ("start", a, k)


def test_the_face_forwards_to_the_protected_members():
    u = type("U", (Unit,), dict(_isAttachedToFW=None, _isStopping=False, _isAborting=True, _isRunning="yes",
                                _taskUID=7))()
    assert u.isDetachedFromFW is True and u.isAttachedToFW is None
    assert u.isTerminating is True and u.isRunning == "yes" and u.taskUID == 7
    u.Stop(), u.Cancel(), u.Join(), u.Join(500)
    assert u.seen == [("stop", False, True), ("stop", True, True), ("join", None), ("join", 500)]
    assert u.Start(1, k=2) == ("start", (1,), {"k": 2})
    plain = Face()
    assert plain.isRunning is None and plain.SelfCheck() is None and plain.isDetachedFromFW is True
    from tarvikrte._rfw.fwssys.assys.ifs import kubnip
    assert issubclass(Face, kubnip._IXUnit) and isinstance(Rbl(doSkipSetup_=True), Face)
    assert isinstance(Rbl(doSkipSetup_=True), kubnip._IXUnit)


class R(Rbl):
    def __init__(self, answer=True, rtype=None, conn=None):
        self.answer, self.calls = answer, []
        super().__init__(rblType_=rtype, utaskConn_=conn, txCard_=card(0))

    def _RunExecutable(self, *a, **k):
        self.calls.append((a, k))
        if isinstance(self.answer, BaseException):
            raise self.answer
        return self.answer

    def _TearDownExecutable(self):
        self.calls.append("teardown")
        return True

    def _ProcessExternalMsg(self, msg, cb):
        self.calls.append((msg, cb))
        return True

    def _OnTimeoutExpired(self, timer, *a, **k):
        self.calls.append((timer, a, k))
        return True

    def _OnRunProgressNotification(self, progress):
        self.calls.append(progress)
        return True


@pytest.fixture
def running():
    r = R()
    task = bound(r, args=(1, 2), kwargs={"k": 3}, xq=plain_queue())
    task._SetGetFetuvu(S.eRunning)
    return r, task


def executor(r, tag):
    return r._AbsRunnable__xtors._GetApiExecutor(tag)


@pytest.mark.parametrize("answer, cmd, state", [
    (True, XC.eContinueOrOK, S.eRunning),
    (False, XC.eStopOrNOK, S.eRunning),
    (PX.CANCEL, XC.eCancelOrNOK, S.eRunning),
    (XC.eStopOrNOK, XC.eStopOrNOK, S.eRunning),
    (2, XC.eStopOrNOK, S.eRunning),            # a plain integer is no command: UE_00259
    ("continue", XC.eStopOrNOK, S.eRunning),
    (None, XC.eAbortOrFailed, S.eFailedByXCmdReturn),
], ids=["true", "false", "public cancel", "own stop", "int", "text", "none"])
def test_answers_become_commands(running, reports, answer, cmd, state):
    r, task = running
    r.answer = answer
    ex = executor(r, TAG.eRFTRunExecutable)
    assert ex._Execute() is cmd and task.dfetuvuID is state
    assert ex._RunnableApiExecutor__er is cmd and r._AbsRunnable__ag._xcmdReturn is cmd
    assert (E.UE_00259 in reports()) == (type(answer) in (int, str))
    assert task.taskXPhase is PH.eFwHandling


def test_call_forms_and_parameters(running, reports):
    r, task = running
    run = executor(r, TAG.eRFTRunExecutable)
    run._Execute()
    assert r.calls[-1] == ((1, 2), {"k": 3})  # a framework runnable's callbacks get the start arguments
    msg = executor(r, TAG.eRFTProcessExternalMsg)
    wrapper = _Sotuf(len)
    msg._SetExecutorParams("m", wrapper)
    assert msg._Execute() is XC.eContinueOrOK and r.calls[-1] == ("m", wrapper)
    assert msg._RunnableApiExecutor__p1 is None and msg._RunnableApiExecutor__p2 is wrapper
    tmo = executor(r, TAG.eRFTOnTimeoutExpired)
    tmo._SetExecutorParams("t", None, (4,), {"x": 5})
    assert tmo._Execute() is XC.eContinueOrOK and r.calls[-1] == ("t", (4,), {"x": 5})
    prog = executor(r, TAG.eRFTOnRunProgressNotification)
    prog._SetExecutorParams(7)
    assert prog._Execute() is XC.eContinueOrOK and r.calls[-1] == 7
    td = executor(r, TAG.eRFTTearDownExecutable)
    assert td._Execute() is XC.eContinueOrOK and td._Execute() is XC.eStopOrNOK
    assert r.calls.count("teardown") == 1 and reports() == []


@pytest.mark.parametrize("tag, params, code", [
    (TAG.eRFTProcessExternalMsg, (), E.VFE_00143),
    (TAG.eRFTProcessExternalMsg, ("m", "not a wrapper"), E.VFE_00144),
    (TAG.eRFTOnTimeoutExpired, ("t", None, None, {}), E.VFE_00142),
    (TAG.eRFTOnRunProgressNotification, (), E.VFE_00145),
])
def test_refused_calls_abort(running, reports, tag, params, code):
    r, task = running
    ex = executor(r, tag)
    ex._SetExecutorParams(*params)
    before = len(r.calls)
    assert ex._Execute() is XC.eAbortOrFailed and len(r.calls) == before
    assert code in reports() and task.dfetuvuID is S.eFailedByXCmdReturn


def test_a_bad_self_check_maps_the_state_and_skips_abort_processing(running):
    r, task = running
    from rbl_helpers import marufe
    task._selfCheckResult = marufe._ETaskSelfCheckResultID.eScrStop
    r.answer = None
    assert executor(r, TAG.eRFTRunExecutable)._Execute() is XC.eContinueOrOK  # the running state decides
    assert task.dfetuvuID is S.eRunning


@pytest.mark.parametrize("answer", [PX.ABORT, PX.STOP, PX.CANCEL], ids=["public abort", "public stop", "public cancel"])
def test_a_bad_self_check_maps_the_state_whatever_public_command_was_answered(running, answer):
    # The running state decides, not the public command the callback answered.
    r, task = running
    from rbl_helpers import marufe
    task._selfCheckResult = marufe._ETaskSelfCheckResultID.eScrStop
    r.answer = answer
    assert executor(r, TAG.eRFTRunExecutable)._Execute() is XC.eContinueOrOK
    assert task.dfetuvuID is S.eRunning


@pytest.mark.parametrize("xcp", [ValueError("v"), KeyboardInterrupt(), SystemExit(3)], ids=["error", "kbi", "exit"])
def test_exceptions_go_to_the_handler_wrapped(running, xcp):
    r, task = running
    seen = []
    ex = Executor(False, r._AbsRunnable__ag, TAG.eRFTRunExecutable, lambda x: seen.append(x) or PX.CANCEL)
    r.answer = xcp
    task._SetTaskXPhase(PH.eFwHandling)
    assert ex._Execute() is XC.eCancelOrNOK
    assert type(seen[0]).__name__ == "_ZunBaseException" and task.taskXPhase is PH.eRblRun
    assert ex._RunnableApiExecutor__er is XC.eCancelOrNOK


def test_a_raising_handler_leaves_execute(running):
    r, _ = running

    def handler(x):
        raise RuntimeError("handler")

    ex = Executor(False, r._AbsRunnable__ag, TAG.eRFTProcessExternalMsg, handler)
    r._ProcessExternalMsg = None  # not looked at again: the callback was resolved at construction
    ex._SetExecutorParams("m")
    r.answer = ValueError()
    assert ex._Execute() is XC.eContinueOrOK


@pytest.mark.parametrize("args, code", [
    ((False, "guide", TAG.eRFTRunExecutable, len), E.VFE_00137),
    ((False, None, "tag", len), E.VFE_00135),
    ((False, "GUIDE", TAG.eRFTRunExecutable, None), E.VFE_00136),
    ((False, "GUIDE", TAG.eNone, len), E.VFE_00139),
    ((False, "GUIDE", TAG.eRFTPrepareCeasing, len), E.VFE_00139),
    ((False, "GUIDE", TAG(3), len), E.VFE_00146),
    ((False, "GUIDE", TAG.eRFTSetUpExecutable, len), E.VFE_00147),
])
def test_refused_constructions(running, reports, args, code):
    r, _ = running
    args = tuple(r._AbsRunnable__ag if a == "GUIDE" else a for a in args)
    ex = Executor(*args)
    assert reports() == [code]
    assert ex._Execute() is None and ex._ToString() is None and ex._RunnableApiExecutor__fid is None


def test_user_task_runnables_call_without_arguments_in_user_phases():
    from tarvikrte_testing import fakes

    class Agent(fakes.UTAgent):
        isAttachedToFW = True
        _xtInst = None

    class Conn(fakes.UTaskConn):
        _utAgent = Agent()

    r = R(rtype=RT.eXTaskRbl, conn=Conn())
    task = bound(r, args=(1,), xq=plain_queue())
    task._SetGetFetuvu(S.eRunning)
    assert executor(r, TAG.eRFTRunExecutable)._Execute() is XC.eContinueOrOK
    assert r.calls[-1] == ((), {}) and r._utAgent is Conn._utAgent
