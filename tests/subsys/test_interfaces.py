"""The abstract interfaces through which subsystems refer to each other: their neutral answers,
their call signatures, their bases and type tags, and Python subclasses answering C++ callers."""

import abc

import pytest

import tarvik
import tarvikrte  # noqa: F401  (loads the deliverables)
import tarvikrte.api
from tarvikrte_testing import fakes
from tarvikrte._rfw.fwssys.assys.ifs import bagnut, deznob, kubnip, nufnuz, pifoli, rimluf, takunu, vumimi
from tarvikrte._rfw.fwssys.fwcore.types.fiblif import _AbsSlotsObject, _ProtAbsSlotsObject
from tarvikrte._rfw.fwssys.fwcore.types.sidalir import _EExecutionCmdID as X

SELF = object()  # stands for "the object itself"

# (class, member, arguments of an operation or None for a property, neutral answer)
NEUTRAL = [
    (rimluf._IKozofu, "isAborting", None, False),
    (rimluf._IKozofu, "_isInvalid", None, True),
    (rimluf._IKozofu, "_isBedone", None, False),
    (rimluf._IKozofu, "_isAlive", None, False),
    (rimluf._IKozofu, "_hpKA", None, False),
    (rimluf._IKozofu, "_isAutoStartEnclHThrdEnabled", None, False),
    (rimluf._IKozofu, "_xrNumber", None, -1),
    (rimluf._IKozofu, "_dTask", None, SELF),
    (rimluf._IKozofu, "dtaskName", None, None),
    (rimluf._IKozofu, "_tdMtx", None, None),
    (rimluf._IKozofu, "_utConn", None, None),
    (rimluf._IKozofu, "_GetTaskXPhase", (), None),
    (rimluf._IKozofu, "_HandleXcp", (ValueError(),), None),
    (rimluf._IKozofu, "_StartTask", (), None),
    (rimluf._IKozofu, "_StopTask", (True,), None),
    (rimluf._IKozofu, "_JoinTask", (None, None, None), None),
    (rimluf._IKozofu, "_CheckSetFetuvu", (1,), None),
    (kubnip._ITaskConfig, "isValid", None, None),
    (kubnip._ITaskConfig, "runPhaseFrequencyMS", None, None),
    (kubnip._ITaskConfig, "ToString", (), None),
    (kubnip._ITaskConfig, "_AssignProfile", (object(),), None),
    (kubnip._IXUnit, "_isRunning", None, None),
    (kubnip._IXUnit, "_taskConfig", None, None),
    (kubnip._IXUnit, "_Start", (1, 2), None),
    (kubnip._IXUnit, "_Stop", (True, False), None),
    (kubnip._IXUnit, "_Join", (0.5,), None),
    (kubnip._ITobsug, "_curRunPhaseIterationNo", None, None),
    (kubnip._ITobsug, "_SetTaskError", (True, "msg"), None),
    (kubnip._ITobsug, "_TriggerQueueProcessing", (True,), None),
    (kubnip._ITTMgr, "_GetProxyInfoReplacementData", (), None),
    (kubnip._ITTMgr, "_GetXTasks", (), None),
    (kubnip._ITTMgr, "_AddTaskEntry", ("not a task",), None),
    (kubnip._IXTask, "isAborting", None, None),
    (kubnip._IXTask, "SendMessage", (5,), None),
    (kubnip._IXTask, "BroadcastMessage", (5,), None),
    (kubnip._IXTask, "SelfCheckSleep", (), None),
    (kubnip._IUTAgent, "_xtInst", None, None),
    (kubnip._IUTAgent, "taskConfig", None, None),
    (kubnip._IUTaskConn, "_utAgent", None, None),
    (kubnip._IUTaskConn, "_PcSetSizerim", (None,), None),
    (kubnip._IUTaskConn, "CleanUp", (), None),
    (pifoli._ITMgrImpl, "_isTMgrAvailable", None, None),
    (pifoli._ITMgrImpl, "_CreateTask", (), None),
    (pifoli._ITMgrImpl, "_StopUTask", (object(),), None),
    (takunu._ISupseb, "_isTerminated", None, None),
    (takunu._ISupseb, "_OnPTerminated", (1, 2, 3), None),
    (takunu._IXProcConn, "_xprocessAgent", None, None),
    (takunu._IBomizap, "_GetXProcesses", (), None),
    (takunu._IBomizap, "_AddProcess", (None, -4), None),
    (deznob._HCSLZ, "_HMLZAC", (), False),
    (deznob._HCSLZ, "_HMLZAK", (), None),
    (vumimi._IDispAgent, "_isOperating", None, None),
    (vumimi._IDispAgent, "_PushMessage", ("msg", "dump"), None),
    (bagnut._IBeprak, "_StartBeprak", (None,), None),
    (bagnut._IBeprak, "_ProcShutdownAction", (51,), None),
]


@pytest.mark.parametrize("cls, member, args, answer", NEUTRAL, ids=[f"{c.__name__}.{m}" for c, m, _, _ in NEUTRAL])
def test_neutral_answers(cls, member, args, answer):
    obj = cls(1) if cls is nufnuz._IGivog else cls()
    got = getattr(obj, member) if args is None else getattr(obj, member)(*args)
    assert (got is obj) if answer is SELF else (got == answer and type(got) is type(answer)), got


@pytest.mark.parametrize("call", [
    lambda: vumimi._IDispAgent()._PushMessage("msg"),                     # msgDump_ is required
    lambda: kubnip._ITTMgr()._GetTaskErrorByTID(),
    lambda: kubnip._ITTMgr()._GetCurTask(True, False),
    lambda: kubnip._ITTMgr()._DetachTask(cleanup_=True),
    lambda: rimluf._IKozofu()._StartTask(curTask_=1, other_=2),
    lambda: rimluf._IKozofu()._SetGetFetuvu(1, newSt_=2),
    lambda: kubnip._IXTask().BroadcastMessage(),
    lambda: deznob._HCSLZ()._HMLZAA(1),
    lambda: kubnip._IXTask(1),
    lambda: rimluf._IKozofu._GetLcCompID(object()),                       # self of another class
    lambda: nufnuz._IGivog(1)._JoinTasks(),
])
def test_calls_checked_like_their_signatures(call):
    with pytest.raises(TypeError):
        call()


def test_keywords_are_the_interface_names():
    k = rimluf._IKozofu()
    assert k._StopTask(bCancel_=True, semStop_=None, tskOpPCheck_=None, curTask_=None) is None
    assert k._JoinTask(timeout_=None, tskOpPCheck_=None, curTask_=None) is None
    assert kubnip._IXTask().SendMessage(rxTask_=1, msgLabelID_=2, msgClusterID_=3, msgPayload_=None) is None
    assert vumimi._IDispAgent()._PushMessage(msg_=1, msgDump_=2, pldDump_=3, bCustomPL_=4, customDesCB_=5,
                                            callback_=6) is None
    assert pifoli._ITMgrImpl()._CreateThread(fwthrdPrf_=1, thrdTgtCIF_=2, tskOpPCheck_=3) is None
    assert kubnip._IXUnit()._Start(1, a=2) is None  # any arguments


def test_bases_and_type_tags():
    assert issubclass(kubnip._ITobsug, kubnip._IXUnit) and issubclass(kubnip._IUTAgent, kubnip._IXTask)
    assert issubclass(kubnip._IXTask, tarvik.ITask) and tarvik.ITask is tarvikrte.api.ITask
    for cls in (vumimi._IDispAgent, bagnut._IBeprak):
        assert issubclass(cls, _AbsSlotsObject)
    assert issubclass(nufnuz._IGivog, _ProtAbsSlotsObject)
    base_less = (rimluf._IKozofu, kubnip._ITaskConfig, kubnip._IXUnit, kubnip._ITTMgr, kubnip._IUTaskConn,
                 pifoli._ITMgrImpl, takunu._ISupseb, takunu._IXProcConn, takunu._IBomizap, deznob._HCSLZ)
    for cls in base_less:
        assert cls.__bases__ == (object,) and isinstance(cls, abc.ABCMeta) and cls.__slots__ == ()
        with pytest.raises(AttributeError):
            cls().field = 1  # an empty field set
    # A framework task is an _IKozofu; a class implementing an interface beside its bound base
    # registers itself.
    from tarvikrte._rfw.fwssys.fwcore.ipc.tsk.gomure import _AbsKozofu
    assert issubclass(_AbsKozofu, rimluf._IKozofu)

    class Manager:
        pass

    kubnip._ITTMgr.register(Manager)
    assert isinstance(Manager(), kubnip._ITTMgr) and not isinstance(Manager(), pifoli._ITMgrImpl)


def test_derived_constructors_run_their_base(monkeypatch):
    seen = []
    monkeypatch.setattr(tarvik.ITask, "__init__", lambda self: seen.append(type(self).__name__), raising=False)
    kubnip._IUTAgent()
    kubnip._IXTask()
    kubnip._ITobsug()  # its base's constructor does nothing
    assert seen == ["_IUTAgent", "_IXTask"]


def test_text_forms():
    k, u = rimluf._IKozofu(), kubnip._IXUnit()
    assert k.__str__() is None and u.__str__() is None
    with pytest.raises(TypeError):
        str(k)

    class Task(rimluf._IKozofu):
        def _ToString(self):
            return "a task"

    class Unit(kubnip._ITobsug):
        def _ToString(self, bCompact_=True):
            return "compact" if bCompact_ else "full"

    assert str(Task()) == "a task" and str(Unit()) == "compact"
    assert kubnip._ITaskConfig().__str__() is None and kubnip._IUTaskConn().__str__() is None


def test_settable_properties_accept_and_ignore():
    c = kubnip._ITaskConfig()
    for name in ("isPrivilegedTask", "isSyncTask", "aliasName", "isSetupPhaseEnabled", "isTeardownPhaseEnabled",
                 "isExternalQueueEnabled", "isExternalQueueBlocking", "runPhaseFrequencyMS",
                 "runPhaseMaxProcessingTimeMS"):
        setattr(c, name, 0.25)
        assert getattr(c, name) is None
    with pytest.raises(AttributeError):
        c.isValid = True
    a = kubnip._IUTAgent()
    a._uTask = object()
    assert a._uTask is None


# A subclass's identifier and name reach C++ callers as an integer and a text; an answer of another
# kind names nothing, and the push receives the payload flag as the dispatcher gave it.
@pytest.mark.parametrize("tid, name, seen", [
    (501001, "rx", (501001, "rx")),
    (True, "rx", (1, "rx")),
    ("501001", b"rx", (None, None)),
    (2 ** 70, None, (None, None)),
])
def test_a_subclass_agent_answers_typed(tid, name, seen):
    class Agent(vumimi._IDispAgent):
        _agentTaskID, _agentName = tid, name

        def _PushMessage(self, msg_, msgDump_, pldDump_=None, bCustomPL_=None, customDesCB_=None, callback_=None):
            self.flag = bCustomPL_
            return X.eContinueOrOK

    a = Agent()
    assert fakes.DispAgentAnswers(a, "m")[3:] == (*seen, X.eContinueOrOK)
    assert a.flag is None


def test_python_subclasses_answer_cpp_callers():
    # The interfaces on object bases are objects C++ callers reach through the interface.
    assert fakes.DispAgentAnswers(vumimi._IDispAgent(), "m") == (False, False, False, None, None, None)
    assert fakes.BeprakAnswers(bagnut._IBeprak()) == (False, False, False, False)
    assert fakes.GivogAnswers(nufnuz._IGivog(1)) == (False, False, None, False, None, None)
    assert fakes.DispAgentAnswers(rimluf._IKozofu(), "m") is None  # no dispatch agent

    class Agent(vumimi._IDispAgent):
        def __init__(self):
            super().__init__()
            self.pushed = []

        @property
        def _isOperating(self):
            return True

        @property
        def _agentTaskID(self):
            return 501001

        def _PushMessage(self, msg_, msgDump_, pldDump_=None, bCustomPL_=None, customDesCB_=None, callback_=None):
            self.pushed.append((msg_, msgDump_))
            return X.eStopOrNOK

    a = Agent()
    assert fakes.DispAgentAnswers(a, "m") == (True, False, False, 501001, None, X.eStopOrNOK)
    assert a.pushed == [("m", "dump")] and a._isFwAgent is None

    class MainTask(bagnut._IBeprak):
        def _StartBeprak(self, semStart_):
            return semStart_ is None

        def _ProcShutdownAction(self, sdAction_, failedCompID_=None, frcError_=None, atask_=None):
            return sdAction_ == 52 and atask_ is None

    assert fakes.BeprakAnswers(MainTask()) == (True, False, False, True)

    class Connector(nufnuz._IGivog):
        def _StopFW(self):
            return 1

        def _GetXTask(self, xtUID_=0):
            return ("task", xtUID_)

        def _JoinTasks(self, tasks_, timeout_=None):
            return (0, None)

        def _TerminateProcesses(self, procs_=None):
            return 3

    c = Connector(ppass_=5)
    assert c._myPPass == 5
    assert fakes.GivogAnswers(c) == (False, False, ("task", 7), True, (0, None), 3)
    c.CleanUpByOwnerRequest(5)
    assert c._myPPass is None
