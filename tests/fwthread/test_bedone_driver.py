"""Framework thread driving a user task: phases and API contexts, the run loop with its period,
the answers of the callbacks and their states, stop and cancel requests, errors of the task, the
result evaluation, the API executors, life-cycle mode changes and the cease walk, and message
sending."""

import json
import textwrap
import threading

import pytest

from fw_helpers import E, S, Proxy, codes_in, driven_thread, make_conn, reports, start, _Bedone, _Kedriz  # noqa: F401
from tarvikrte_testing import fakes
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk.bedone import _XTaskApiExecutor
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk.marufe import (_ETaskApiContextID as CTX, _EUTaskApiFuncTag as TAG,
                                                         _UTaskApiGuide)
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk.gomure import _ELcCeaseTLBState as CS
from tarvikrte._rfw.fwssys.fwcore.lc.tasnan import _ELcOperationModeID as MODE
from tarvikrte._rfw.fwssys.fwcore.logging.fanibil import _EErrorImpact as EI, _ELogType as LT
from tarvikrte._rfw.fwssys.fwcore.types.sidalir import _EExecutionCmdID as XC
from tarvikrte._rfw.fwssys.fwerrh.logs import zarlez
from tarvikrte._rfw.fwssys.fwmsg.msg.fatana import _EMessageChannel as Ch, _EMessageType as T
from tarvikrte._rfw.fwssys.fwmsg.msg.sipuba import _IDezezad, _IDezezadHeader
from tarvik import EExecutionCmdID

WAIT = 10.0


class Task:
    """A user task whose callbacks record their calls (name, API context, arguments) and answer
    from `answers` (a callable: a value per call, or an exception to raise)."""

    def __init__(self, run=True, setup=True, teardown=True, limit=3):
        self.calls = []
        self.thread = None
        self.answers = {"run": run, "setup": setup, "teardown": teardown}
        self.limit = limit
        self.ran = threading.Event()

    def _answer(self, name, *args, **kwargs):
        ctx = self.thread._GetTaskApiContext() if self.thread is not None else None
        self.calls.append((name, ctx, args, kwargs))
        a = self.answers[name]
        if isinstance(a, BaseException):
            raise a
        if callable(a):
            return a(self)
        return a

    def SetUpXTask(self, *args, **kwargs):
        return self._answer("setup", *args, **kwargs)

    def RunXTask(self, *args, **kwargs):
        self.ran.set()
        res = self._answer("run", *args, **kwargs)
        return res if self.limit is None or len(self.names("run")) < self.limit else False

    def TearDownXTask(self):
        return self._answer("teardown")

    def names(self, which=None):
        return [c[0] for c in self.calls if which is None or c[0] == which]


def run_task(task, period=0, **cfg):
    t = driven_thread(task, period, **cfg)
    task.thread = t
    assert start(t)
    assert t.JoinTask()
    return t


def test_phases_contexts_and_start_arguments():
    task = Task(limit=2)
    conn_card = _Kedriz(runPhaseFreqMS_=1)
    conn_card._SetStartArgs(5, k=6)
    t = _Bedone._CreateThread(utaskConn_=make_conn(task=task, card=conn_card, _bookedTaskID=501701))
    t._PcSetSizerim(Proxy())
    task.thread = t
    assert start(t) and t.JoinTask()
    assert [(c[0], c[1]) for c in task.calls] == [("setup", CTX.eSetup), ("run", CTX.eRun), ("run", CTX.eRun),
                                                 ("teardown", CTX.eTeardown)]
    assert task.calls[0][2:] == ((5,), {"k": 6}) and task.calls[1][2:] == ((), {})
    assert t.dfetuvuID == S.eDone and t.xrNumber == 1
    t.CleanUp()


def test_without_set_up_the_run_callback_takes_the_start_arguments():
    task = Task(limit=1)
    card = _Kedriz(runPhaseFreqMS_=0)
    card._SetStartArgs(7)
    t = _Bedone._CreateThread(utaskConn_=make_conn(task=task, card=card, _bookedTaskID=501702, isSetupPhaseEnabled=False))
    t._PcSetSizerim(Proxy())
    task.thread = t
    assert start(t) and t.JoinTask()
    assert task.names() == ["run", "teardown"] and task.calls[0][2] == (7,)
    t.CleanUp()


@pytest.mark.parametrize(
    "answers, period, calls, end, codes",
    [
        (dict(run=True), 0, ["setup", "run", "teardown"], S.eDone, []),
        (dict(run=XC.eStopOrNOK), 5, ["setup", "run", "teardown"], S.eDone, []),
        (dict(run=EExecutionCmdID.Cancel if hasattr(EExecutionCmdID, "Cancel") else XC.eCancelOrNOK), 5,
         ["setup", "run", "teardown"], S.eCanceled, []),
        (dict(run=XC.eAbortOrFailed), 5, ["setup", "run"], S.eFailed, []),
        (dict(run=None), 5, ["setup", "run"], S.eFailed, []),
        (dict(run=2), 5, ["setup", "run", "teardown"], S.eDone, [E.UE_00258]),
        (dict(setup=XC.eAbortOrFailed), 5, ["setup"], S.eFailed, []),
        (dict(setup=False), 5, ["setup"], S.eDone, []),
        (dict(run=ZeroDivisionError("boom")), 5, ["setup", "run"], S.eFailed, []),
        (dict(teardown=ValueError("late")), 0, ["setup", "run", "teardown"], S.eFailed, []),
    ],
)
def test_answers_of_the_callbacks(reports, answers, period, calls, end, codes):
    task = Task(limit=None)
    task.answers.update(answers)
    t = run_task(task, period)
    assert task.names() == calls and t.dfetuvuID == end
    assert [c for c in reports() if c in (E.UE_00258, E.VFE_00242)] == codes
    t.CleanUp()


# The guide keeps the command of the last answer, read once: the front end's members as the
# runtime's, an answer of another type as a stop.
@pytest.mark.parametrize(
    "answer, stored, end",
    [
        (EExecutionCmdID.ABORT, XC.eAbortOrFailed, S.eFailed),
        (EExecutionCmdID.STOP, XC.eStopOrNOK, S.eDone),
        (XC.eAbortOrFailed, XC.eAbortOrFailed, S.eFailed),
        (None, XC.eAbortOrFailed, S.eFailed),
        (False, XC.eStopOrNOK, S.eDone),
        ("stop", XC.eStopOrNOK, S.eDone),
    ],
)
def test_the_guide_keeps_the_command_of_the_last_answer(reports, answer, stored, end):
    task = Task(setup=answer, limit=None)
    t = run_task(task)
    assert task.names() == ["setup"] and t.dfetuvuID == end
    assert t._Bedone__ag._xcmdReturn is stored and t._hpKA is (stored is XC.eAbortOrFailed)
    assert (E.UE_00258 in reports()) is isinstance(answer, str)
    t.CleanUp()


def test_an_abort_answer_fails_the_task_by_its_command():
    states = []
    task = Task(run=lambda tk: XC.eAbortOrFailed, limit=None)

    class Watching(Proxy):
        def _PxyNotifyLcFailure(self, comp, frcError_, atask_):
            states.append(atask_.dfetuvuID)

    t = driven_thread(task, 5, proxy=Watching())
    task.thread = t
    assert start(t) and t.JoinTask()
    assert t.isFailed and t._hpKA


@pytest.mark.parametrize("cancel, end", [(False, S.eDone), (True, S.eCanceled)])
def test_stop_and_cancel_requests_end_the_run_loop(cancel, end):
    task = Task(limit=None)
    t = driven_thread(task, 5)
    task.thread = t
    assert start(t)
    assert task.ran.wait(WAIT)
    assert t.StopTask(bCancel_=cancel)
    assert t.JoinTask()
    assert t.dfetuvuID == end and task.names()[-1] == "teardown" and task.names().count("teardown") == 1
    t.CleanUp()


@pytest.mark.parametrize("lc_failure", [False, True])
def test_a_fatal_error_of_the_task_aborts_it(reports, lc_failure):
    """A fatal error of the task fails it: at the next processing point the error handler hands it
    to the thread's callback, which reports a clone of it to the life cycle; when the life cycle
    has failed already, the processing point leaves it to the cycle's clearing step."""

    class Failed(Proxy):
        def __init__(self):
            super().__init__()
            self.notified = []

        def _PxyHasLcAnyFailureState(self):
            return lc_failure

        def _PxyNotifyLcFailure(self, failedCompID_, frcError_, atask_=None):
            self.notified.append((frcError_.uniqueID, frcError_.isClone, atask_))

    task = Task(limit=None)
    proxy = Failed()
    t = driven_thread(task, 5, proxy=proxy)
    task.thread = t
    logged = []

    def fail(tk):
        e = zarlez._FatalLog(LT.FTL, None, None, t.dtaskUID, "fatal")
        e._Adapt(uniqueID_=4711)
        e._SetErrorImpact(EI.eByFatalError)
        logged.append(e)
        t.taskError._OnErrorNotification(e)
        return True

    task.answers["run"] = fail
    assert start(t) and t.JoinTask()
    assert t.isFailed and task.names() == ["setup", "run"]
    codes = reports()
    if lc_failure:
        assert E.VFE_00988 in codes
    else:
        assert E.VFE_00988 not in codes and proxy.notified[0] == (4711, True, t)
        assert logged[0].errorImpact is EI.eNIByFrcLinkage
    t.CleanUp()


def test_result_evaluation_refuses_bad_arguments(reports):
    t = driven_thread(Task(), 0)
    assert t._Bedone__EvalXR(executor_=object()) == XC.eAbortOrFailed and reports() == [E.VFE_00227]
    assert t._Bedone__EvalXR(xres_=2) == XC.eAbortOrFailed and reports() == [E.VFE_00228]
    assert t._Bedone__ag._xcmdReturn is None and t.dfetuvuID == S.eInitialized
    t.CleanUp()


def test_the_executors(reports):
    task = Task()
    t = driven_thread(task, 0)
    task.thread = t
    guide = t._Bedone__ag
    td = t._Bedone__xtors._GetApiExecutor(TAG.eXFTTearDownXTask)
    assert td._Execute() == XC.eContinueOrOK and td._Execute() == XC.eStopOrNOK
    assert task.names() == ["teardown"] and td._XTaskApiExecutor__bTD is True
    assert td._ToString() == "_XTaskApiExecutor[{}:TearDownXTask]".format(t.dtaskName)
    handler = lambda x: XC.eStopOrNOK  # noqa: E731
    cases = [(TAG.eNone, handler, E.VFE_00240), ("run", handler, E.VFE_00236), (TAG.eXFTRunXTask, None, E.VFE_00237)]
    for fid, h, code in cases:
        x = _XTaskApiExecutor(guide, fid, h)
        assert x._XTaskApiExecutor__isInvalid and x._Execute() == XC.eAbortOrFailed and x._ToString() is None
        assert reports() == [code]
    x = _XTaskApiExecutor(object(), TAG.eXFTRunXTask, handler)
    assert x._XTaskApiExecutor__isInvalid and reports() == [E.VFE_00238]
    x = _XTaskApiExecutor(guide, TAG.eXFTRunXTask, handler)
    x.CleanUp()
    assert x._Execute() == XC.eAbortOrFailed and reports() == []
    # An executor made from Python may outlive its thread: once the thread is cleaned up (and may
    # be gone) it calls nothing and answers abort.
    late = _XTaskApiExecutor(guide, TAG.eXFTRunXTask, handler)
    t.CleanUp()
    calls = len(task.calls)
    assert late._Execute() == XC.eAbortOrFailed and len(task.calls) == calls
    assert late._ToString() is None and late._XTaskApiExecutor__ht is None


def test_a_callback_exception_reaches_the_handler_wrapped():
    seen = []
    task = Task(run=KeyError("k"))
    t = driven_thread(task, 0)
    task.thread = t
    x = _XTaskApiExecutor(t._Bedone__ag, TAG.eXFTRunXTask, lambda xcp: seen.append(xcp) or XC.eStopOrNOK)
    assert x._Execute() == XC.eStopOrNOK
    assert type(seen[0]).__name__ == "_ZunBaseException" and "KeyError" in str(seen[0]._traceback if hasattr(
        seen[0], "_traceback") else seen[0])
    t.CleanUp()


# ---------------------------------------------------------------------------------------------
# Life cycle: mode changes, self-check, cease walk
# ---------------------------------------------------------------------------------------------

class CeaseTLB(fakes.CeaseTLB):
    """A cease block that walks its states as the coordinator would let it; gates open when the
    thread has counted `opens_after` alive signs in the state before."""

    ORDER = [CS.eRFTPrepareCeasing, CS.eEnterCeasing, CS.ePreShutdownPhase, CS.eShutdownPhase, CS.eDeceased]

    def __init__(self, ending):
        super().__init__()
        self.ceaseState = CS.eEndingCease if ending else CS.eRFTPrepareCeasing
        self.alive = 0
        self.trail = [self.ceaseState]
        self._isCsdsEnabled = True
        self._isCsdsRunning = True

    def IncrementCeaseAliveCounter(self):
        self.alive += 1
        # The coordinator opens each gate after a few signs of life.
        return self.alive

    @property
    def _isCeasingGateOpened(self):
        return self.alive >= 2

    @property
    def _isPreShutdownGateOpened(self):
        return self.alive >= 4

    @property
    def _isShutdownGateOpened(self):
        return self.alive >= 6

    @property
    def _isCeasing(self):
        return self.ceaseState in (CS.ePreShutdownPhase, CS.eShutdownPhase)

    @property
    def _isCsdsShutdownGateOpened(self):
        return self.alive >= 6

    def UpdateCeaseState(self, bEnding_):
        if bEnding_:
            self._set(CS.eEndingCease)

    def HopToNextCeaseState(self, bEnding_):
        if self.ceaseState == CS.eDeceased:
            return
        self.UpdateCeaseState(bEnding_)
        if self.ceaseState == CS.eEndingCease:
            self._set(CS.eDeceased)
        else:
            self._set(self.ORDER[self.ORDER.index(self.ceaseState) + 1])

    def _set(self, st):
        self.ceaseState = st
        self.trail.append(st)


class DynTLB(fakes.DynTLB):
    def __init__(self, csds):
        super().__init__()
        self._isDummyTLB = False
        self._isCsdsEnabled = csds
        self._isCsdsRunning = False
        self.cease = None

    def _UpdateDynTLB(self, **kw):
        pass

    def _CreateCeaseTLB(self, md_, bEnding_):
        self.cease = CeaseTLB(bEnding_)
        return self.cease


class Link(fakes.LcMonitorLink):
    def __init__(self, csds):
        super().__init__()
        self.csds = csds
        self.blocks = []

    def _CreateTLB(self, task, badge, card, bUTask):
        self.blocks.append(DynTLB(self.csds))
        return self.blocks[-1]

    def _GetDummyTLB(self):
        return None


@pytest.fixture
def monitor():
    links = []

    def install(csds):
        links.append(Link(csds))
        fakes.RegisterLcMonitorLink(links[-1])
        return links[-1]

    yield install
    fakes.RegisterLcMonitorLink(None)


def test_coordinated_shut_down_walks_the_cease_states(monitor, reports):
    link = monitor(True)
    task = Task(limit=1)
    t = run_task(task, 0)
    cease = link.blocks[0].cease
    assert cease.trail == [CS.eRFTPrepareCeasing, CS.eEnterCeasing, CS.ePreShutdownPhase, CS.eShutdownPhase,
                           CS.eDeceased]
    # The tear-down ran in cease mode, once, after the pre-shut-down gate: not in the main sequence.
    assert task.names() == ["setup", "run", "teardown"] and task.calls[-1][1] != CTX.eTeardown
    assert t.isDone and [c for c in reports() if c.name.startswith("VFE")] == []
    t.CleanUp()


def test_an_aborting_task_ends_its_cease_walk(monitor):
    link = monitor(True)
    task = Task(run=XC.eAbortOrFailed)
    t = run_task(task, 0)
    assert link.blocks[0].cease.trail[0] == CS.eEndingCease and link.blocks[0].cease.ceaseState == CS.eDeceased
    assert t.isFailed and task.names() == ["setup", "run"]
    t.CleanUp()


def test_a_cease_block_the_task_lets_go_ends_the_walk(monitor, monkeypatch, reports):
    """The walk asks the task for its cease block at every turn: once the task has let its block
    go, the ending wait ends without another hop, although that block's shut-down gate never
    opens."""
    from fw_helpers import timeout_ms
    box = {}

    class LetGo(CeaseTLB):
        @property
        def _isCsdsShutdownGateOpened(self):
            return False

        def IncrementCeaseAliveCounter(self):
            n = super().IncrementCeaseAliveCounter()
            if n == 2:
                box["thread"]._lcCeaseTLB = None
            return n

    def create(dyn, md_, bEnding_):
        dyn.cease = LetGo(bEnding_)
        return dyn.cease

    monkeypatch.setattr(DynTLB, "_CreateCeaseTLB", create)
    link = monitor(True)
    task = Task(run=XC.eAbortOrFailed)
    box["thread"] = t = driven_thread(task, 0)
    task.thread = t
    assert start(t) and t.JoinTask(timeout_=timeout_ms(WAIT * 1000))
    cease = link.blocks[0].cease
    assert cease.trail == [CS.eEndingCease] and cease.alive == 2 and t._lcCeaseTLB is None
    assert t.isFailed and E.VFE_00232 in reports()
    t.CleanUp()


@pytest.mark.parametrize("mode, answer", [(MODE.eLcShutdown, XC.eStopOrNOK), (MODE.eLcCeaseMode, XC.eStopOrNOK),
                                          (MODE.eLcNormal, XC.eContinueOrOK)])
def test_a_mode_change_stops_the_run_loop(monitor, mode, answer):
    link = monitor(False)
    proxy = Proxy()
    task = Task(limit=None)

    def run(tk):
        if len(tk.names("run")) == 2:
            proxy.mode = mode
        return True if len(tk.names("run")) < 6 else False

    task.answers["run"] = run
    t = driven_thread(task, 2, proxy=proxy)
    task.thread = t
    assert start(t) and t.JoinTask()
    runs = task.names("run")
    assert (len(runs) == 2) is (answer == XC.eStopOrNOK)
    if mode == MODE.eLcShutdown:
        assert link.blocks[0].cease.trail[0] == CS.eEndingCease  # made in the ending state
    t.CleanUp()


def test_self_check():
    from tarvikrte._rfw.fwssys.fwcore.ipc.tsk.marufe import _ETaskSelfCheckResultID as SCR
    task = Task(limit=None)
    t = driven_thread(task, 5, isTeardownPhaseEnabled=False)
    task.thread = t
    assert t._PcSelfCheck() == SCR.eScrNA  # not started: the stored result
    task.answers["run"] = lambda tk: tk.__dict__.setdefault("scr", tk.thread._PcSelfCheck()) and False
    assert start(t) and t.JoinTask()
    assert task.scr == SCR.eScrOK and t._PcSelfCheck() == SCR.eScrStop
    t.CleanUp()


# ---------------------------------------------------------------------------------------------
# Message sending
# ---------------------------------------------------------------------------------------------

SENDING = """
import os, sys, textwrap
from fw_helpers import *
from fw_helpers import codes_in, _BinarySemaphore, _Bedone
from tarvikrte_testing import fakes
from tarvikrte._rfw.fwssys.fwmsg.msg.fatana import _EMessageChannel as Ch, _EMessageType as T
from tarvikrte._rfw.fwssys.fwmsg.msg.sipuba import _IDezezad, _IDezezadHeader


class Dispatcher(fakes.FwsDispatcher):
    # The dispatcher service's runnable (constructing it registers it); records what is sent.
    def __init__(self):
        super().__init__(serialize=False)
        self.sent = []

    def _DispatchMessage(self, msg):
        self.sent.append(msg)
        return True

    def _RunExecutable(self):
        return True


class Header(_IDezezadHeader):
    def __init__(self, channel=Ch.eChInterTask, mtype=T.eTIntraProcess):
        super().__init__()
        self._ch, self._t = channel, mtype

    @property
    def typeID(self):
        return self._t

    @property
    def channelID(self):
        return self._ch

    @property
    def isInternalMsg(self):
        return self._ch == Ch.eChIntraTask


class Message(_IDezezad):
    def __init__(self, **kw):
        super().__init__()
        self._h = Header(**kw)

    @property
    def isValid(self):
        return True

    @property
    def header(self):
        return self._h


class Task:
    # Sends from the run callback (then stops) and from the tear-down.
    def __init__(self):
        self.thread, self.sent = None, []

    def RunXTask(self):
        self.sent.append(self.thread._SendMessage(Message()))
        self.thread.StopTask()
        return True

    def TearDownXTask(self):
        self.sent.append(self.thread._SendMessage(Message()))
        return True
"""


def test_sending_through_the_dispatcher_service(snippet):
    """Messages go out from the run and the tear-down through the dispatcher service's runnable,
    cached once found and looked up again once it is gone; refusals answer false."""
    res = snippet(SENDING + textwrap.dedent("""
        task = Task()
        t = driven_thread(task, 5)
        task.thread = t
        assert t._SendMessage(Message()) is False and _Bedone._Bedone__FwDispRbl is None  # no dispatcher yet
        d = Dispatcher()
        assert t._SendMessage(Message()) is False and _Bedone._Bedone__FwDispRbl is d   # not started yet
        assert start(t) and t.JoinTask()
        assert task.sent == [True, True] and len(d.sent) == 2
        # refusals of a started thread
        class Quiet:
            def RunXTask(self):
                return False
        t2 = driven_thread(Quiet(), 0, isTeardownPhaseEnabled=False)
        t2.StartTask(_BinarySemaphore(False))
        print("MARK-A", flush=True)
        assert t2._SendMessage(None) is False
        assert t2._SendMessage(Message(channel=Ch.eChIntraTask)) is False
        print("MARK-B", flush=True)
        assert t2._SendMessage(Message(channel=Ch.eChDontCare)) is False
        print("MARK-C", flush=True)
        # a dispatcher gone with a stopped framework is looked up again
        d.CleanUp()
        assert t2._SendMessage(Message()) is False and _Bedone._Bedone__FwDispRbl is None  # not kept alive
        d2 = Dispatcher()
        assert t2._SendMessage(Message()) is False and _Bedone._Bedone__FwDispRbl is d2
        t.CleanUp()
        t2.CleanUp()
        print("ok")
    """), timeout=60)
    out = res.stdout + res.stderr
    assert res.returncode == 0 and res.stdout.rstrip().endswith("ok"), out
    a, b, c = out.index("MARK-A"), out.index("MARK-B"), out.index("MARK-C")
    assert codes_in(out[:a]) == [] and codes_in(out[a:b]) == [E.VFE_00950] and codes_in(out[b:c]) == [E.VFE_00949]


def test_an_answer_of_no_command_type_is_logged_with_the_callback_and_the_answer():
    from conftest import run_snippet
    from testkit import RECORDER

    res = run_snippet(RECORDER + textwrap.dedent("""
        import json
        from fw_helpers import driven_thread, start

        class Task:
            def SetUpXTask(self, *a, **k):
                return True

            def RunXTask(self, *a, **k):
                return 2.5

            def TearDownXTask(self):
                return True

        t = driven_thread(Task(), 5)
        assert start(t) and t.JoinTask()
        t.CleanUp()
        print(json.dumps([l for l in REC.logs if l[1] == "UE_00258"]))
    """))
    assert res.returncode == 0, res.stderr
    logs = json.loads(res.stdout.strip().splitlines()[-1])
    assert [l[2] for l in logs] == ["RunXTask answered 2.5 of type float, which is neither an EExecutionCmdID nor "
                                    "a bool; taken as STOP."]
