"""The callback guides of user tasks and runnables."""

import gc
import weakref

import pytest

import tarvik
from tarvikrte_testing import fakes
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk import marufe as mf
from tarvikrte._rfw.fwssys.fwcore.types.fiblif import _AbsSlotsObject
from tarvikrte._rfw.fwssys.fwcore.types.sidalir import _EExecutionCmdID as X
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as E

from testkit import reports  # noqa: F401  (fixture)

UG = mf._UTaskApiGuide
RG = mf._ARblApiGuide
UT = mf._EUTaskApiFuncTag
RT = mf._ERblApiFuncTag


class Obj:
    """A plain object with the attributes it is given."""

    def __init__(self, **attrs):
        self.__dict__.update(attrs)


def thread_driving(task):
    """A framework thread as the guide reads it: _utConn._utAgent._xtInst."""
    return Obj(_utConn=Obj(_utAgent=Obj(_xtInst=task)))


class FullTask(tarvik.XTask):
    def RunXTask(self):
        return X.eContinueOrOK

    def SetUpXTask(self):
        pass

    def TearDownXTask(self):
        pass


class RunOnly(tarvik.XTask):
    def RunXTask(self):
        pass

    SetUpXTask = None  # present but None: not provided


class NoRun(tarvik.XTask):
    def SetUpXTask(self):
        pass

    def TearDownXTask(self):
        pass


def test_the_front_end_task_base_provides_no_callback():
    assert not any(hasattr(tarvik.XTask, name) for name in ("RunXTask", "SetUpXTask", "TearDownXTask",
                                                           "ProcessInternalMessage", "ProcessExternalMessage"))
    assert issubclass(UG, _AbsSlotsObject) and issubclass(RG, _AbsSlotsObject)


class FakeAgent(fakes.UTAgent):
    def __init__(self, task):
        super().__init__()
        self.task, self.reads = task, 0

    @property
    def _xtInst(self):
        self.reads += 1
        return self.task


class FakeConn(fakes.UTaskConn):
    def __init__(self, agent):
        super().__init__()
        self._utAgent = agent


class FakeThread(fakes.IKozofu):
    """A framework thread known to the runtime: reached through its task interface."""

    def __init__(self, task, connected=True):
        super().__init__()
        self.agent = FakeAgent(task)
        self._utConn = FakeConn(self.agent) if connected else None


class FakeRunnable(fakes.RblCallbacks):
    """A runnable known to the runtime: asked for its callbacks by name."""

    def __init__(self, callbacks):
        super().__init__()
        self.callbacks, self.names = callbacks, []

    def _GetCallback(self, name):
        self.names.append(name)
        return self.callbacks.get(name)


def fake_thread(task):
    return FakeThread(task)


@pytest.mark.parametrize("driver", [thread_driving, fake_thread], ids=["attributes", "interface"])
@pytest.mark.parametrize(
    "task_cls, excluded, mask, provided",
    [
        (FullTask, UT.eNone, 7, {"RunXTask", "SetUpXTask", "TearDownXTask"}),
        (FullTask, None, 7, {"RunXTask", "SetUpXTask", "TearDownXTask"}),
        (FullTask, UT.eXFTSetUpXTask, 5, {"RunXTask", "TearDownXTask"}),
        (FullTask, UT.eXFTSetUpXTask | UT.eXFTTearDownXTask, 1, {"RunXTask"}),
        (RunOnly, UT.eNone, 1, {"RunXTask"}),
    ],
)
def test_user_task_guide_finds_the_callbacks(driver, task_cls, excluded, mask, provided, reports):
    task = task_cls()
    fw = driver(task)
    g = UG(fw, excluded)
    assert type(g.apiMask) is UT and g.apiMask == mask
    assert g.exclApiMask is excluded and g._bedone is fw
    bound = {"RunXTask": g.runXTask, "SetUpXTask": g.setUpXTask, "TearDownXTask": g.tearDownXTask}
    assert {n for n, cb in bound.items() if cb is not None} == provided
    assert all(cb.__self__ is task and cb.__name__ == n for n, cb in bound.items() if cb is not None)
    assert g.isProvidingSetUpXTask is ("SetUpXTask" in provided)
    assert g.isProvidingTearDownXTask is ("TearDownXTask" in provided)
    assert [g._IsProvidingApiFunction(t) for t in UT] == [t.functionName in provided for t in UT]
    assert g._IsProvidingApiFunction(UT.eNone) is False
    assert reports() == []


@pytest.mark.parametrize(
    "fw, excluded, code",
    [
        (None, None, E.VFE_00245),
        (thread_driving(FullTask()), RT.eRFTRunExecutable, E.VFE_00247),
        (thread_driving(FullTask()), 1, E.VFE_00247),
        (thread_driving(FullTask()), "x", E.VFE_00247),
        (thread_driving(NoRun()), None, E.VFE_00249),
        (thread_driving(FullTask()), UT.eXFTRunXTask, E.VFE_00249),
        (FakeThread(FullTask(), connected=False), None, E.VFE_00249),
        (Obj(_utConn=None), None, E.VFE_00249),
        (42, None, E.VFE_00249),
    ],
)
def test_user_task_guide_refusals(fw, excluded, code, reports):
    g = UG(fw, excluded)
    assert reports() == [code]
    assert (g.apiMask, g.exclApiMask, g._bedone, g.runXTask, g.setUpXTask, g.tearDownXTask, g._xcmdReturn) == \
        (None,) * 7
    assert not g.isProvidingSetUpXTask and not g._IsProvidingApiFunction(UT.eXFTRunXTask)
    assert g._ToString() is None and g.ToString() == "" and str(g) == ""
    g.CleanUp()
    assert reports() == []


def test_user_task_guide_reads_the_task_object_anew_for_each_callback():
    fw = FakeThread(FullTask())
    UG(fw, UT.eXFTTearDownXTask)
    assert fw.agent.reads == 2


def test_a_framework_task_is_read_through_its_interface():
    fw = FakeThread(FullTask())
    fw._utConn = Obj(_utAgent=fw.agent)  # no connection of the runtime: a broken framework task
    with pytest.raises(TypeError):
        UG(fw, None)


def test_errors_of_the_look_up_pass(reports):
    class Broken(tarvik.XTask):
        @property
        def RunXTask(self):
            raise KeyError("broken")

    with pytest.raises(KeyError):
        UG(thread_driving(Broken()), None)


def test_returned_execution_commands():
    g = UG(thread_driving(RunOnly()), None)
    for value, convert, stored in [(True, True, X.eContinueOrOK), (False, True, X.eStopOrNOK),
                                   (None, True, X.eAbortOrFailed), (5, True, X.eAbortOrFailed),
                                   (tarvik.EExecutionCmdID.STOP, True, X.eStopOrNOK),
                                   (True, False, True), (None, False, None)]:
        assert g._SetGetReturnedExecCmd(value, bApplyConvertBefore_=convert) is stored
        assert g._xcmdReturn is stored
    rg = RG(None, None)
    assert rg._SetGetReturnedExecCmd(True) is X.eContinueOrOK and rg._xcmdReturn is X.eContinueOrOK


def test_user_task_guide_text():
    g = UG(thread_driving(FullTask()), UT.eXFTSetUpXTask)
    compact = "_UTaskApiGuide[apiMask] apiMask: 0x5\n\tRunXTask\n\tTearDownXTask"
    assert g.ToString() == g._ToString() == str(g) == compact
    assert g.ToString(False) == g._ToString(bCompact_=False) == compact + "\n\texcludedApiMask: 0x2\n\tSetUpXTask"
    g2 = UG(thread_driving(FullTask()), None)
    assert g2.ToString(False) == g2.ToString()
    g3 = UG(thread_driving(RunOnly()), UT.eNone)
    assert g3.ToString(False) == "_UTaskApiGuide[apiMask] apiMask: 0x1\n\tRunXTask\n\texcludedApiMask: 0x0"


def test_setters_store_without_touching_the_mask():
    g = UG(thread_driving(RunOnly()), None)
    g.setUpXTask = len
    assert g.setUpXTask is len and not g.isProvidingSetUpXTask and g.apiMask == 1
    g.runXTask = None
    assert g.runXTask is None and g.apiMask == 1
    g.CleanUp()
    assert g.apiMask is None and g.setUpXTask is None
    g.tearDownXTask = print  # still stored after the clean-up
    assert g.tearDownXTask is print


# ---------------------------------------------------------------------------------------------
# Runnable guide
# ---------------------------------------------------------------------------------------------
RBL_PROPS = ["runExecutable", "setUpRunnable", "tearDownRunnable", "procInternalMsg", "procExternalMsg",
             "procInternalQueue", "procExternalQueue", "onTimeoutExpired", "onRunProgressNotification",
             "prepareCeasing", "runCeaseIteration", "procFwcErrorHandlerCallback"]
RBL_PREDICATES = ["_isProvidingRunExecutable", "_isProvidingSetUpRunnable", "_isProvidingTearDownRunnable",
                  "_isProvidingProcessInternalMsg", "_isProvidingProcessExternalMsg",
                  "_isProvidingProcessInternalQueue", "_isProvidingProcessExternalQueue",
                  "_isProvidingOnTimeoutExpired", "_isProvidingOnRunProgressNotification",
                  "_isProvidingPrepareCeasing", "_isProvidingRunCeaseIteration",
                  "_isProvidingProcFwcErrorHandlerCallback"]
NAMES = [t.functionName for t in RT if t]


def plain_runnable(names):
    rbl = Obj()
    for n in names:
        setattr(rbl, n, (lambda n=n: n))
    return rbl


def fake_runnable(names):
    return FakeRunnable({n: (lambda n=n: n) for n in names})


def test_a_runnable_is_asked_through_its_interface():
    rbl = FakeRunnable({"_RunExecutable": print})
    rbl._SetUpExecutable = print  # an attribute is not how a runnable offers a callback
    g = RG(rbl, RT.eRFTTearDownExecutable)
    assert g.apiMask == 1 and rbl.names == [n for n in NAMES if n != "_TearDownExecutable"]


@pytest.mark.parametrize("make", [plain_runnable, fake_runnable], ids=["attributes", "interface"])
@pytest.mark.parametrize(
    "names, excluded, mask",
    [
        ([], None, 0),
        (["_RunExecutable", "_TearDownExecutable"], None, 5),
        (NAMES, None, 0xFFF),
        (NAMES, RT.eRFTProcessInternalMsg | RT.eRFTProcessExternalMsg, 0xFFF & ~0x18),
        (["_PrepareCeasing"], RT.eNone, 0x200),
    ],
)
def test_runnable_guide_finds_the_callbacks(make, names, excluded, mask, reports):
    rbl = make(names)
    g = RG(rbl, excluded)
    assert type(g.apiMask) is RT and g.apiMask == mask
    assert g._runnable is rbl and g.exclApiMask is excluded
    for tag, prop, pred in zip([t for t in RT if t], RBL_PROPS, RBL_PREDICATES):
        provided = bool(mask & tag)
        assert getattr(g, pred) is provided
        assert g._IsProvidingApiFunction(tag) is provided
        cb = getattr(g, prop)
        assert (cb() == tag.functionName) if provided else cb is None
    assert g.getRunLoopCycleTimeout is None and g.procFwcTENotification is None
    assert reports() == []


def test_runnable_guide_text():
    g = RG(plain_runnable(["_RunExecutable", "_TearDownExecutable"]), None)
    assert g.ToString() == "_ARblApiGuide[apiMask] apiMask: 0x5\n\t_RunExecutable\n\t_TearDownExecutable"
    assert g.ToString(False) == g.ToString()
    empty = RG(plain_runnable([]), RT.eNone)
    assert empty.ToString() == "_ARblApiGuide[apiMask] apiMask: 0x0"
    assert empty.ToString(bCompact_=False) == "_ARblApiGuide[apiMask] apiMask: 0x0\n\texcludedApiMask: 0x0"


def test_a_callback_bound_to_none_is_not_provided():
    rbl = Obj(_RunExecutable=None, _SetUpExecutable=print)
    g = RG(rbl, None)
    assert g.apiMask == 2 and g.runExecutable is None and g.setUpRunnable is print


@pytest.mark.parametrize("excluded", [8, UT.eXFTRunXTask, "mask", 1.0])
def test_runnable_guide_refuses_an_excluded_mask_of_another_type(excluded, reports):
    g = RG(plain_runnable(NAMES), excluded)
    assert reports() == [E.VFE_00148]
    assert g.apiMask is None and g.exclApiMask is None and g._runnable is None and g.runExecutable is None
    assert not g._isProvidingRunExecutable and not g._IsProvidingApiFunction(RT.eRFTRunExecutable)
    assert g.ToString() == "" and g._ToString() is None


def test_runnable_guide_setters_and_clean_up():
    g = RG(plain_runnable(["_RunExecutable"]), None)
    g.prepareCeasing = print
    g.getRunLoopCycleTimeout = len
    assert g.prepareCeasing is print and not g._isProvidingPrepareCeasing and g.getRunLoopCycleTimeout is len
    g.CleanUp()
    assert g.apiMask is None and g._runnable is None and g.runExecutable is None and g.getRunLoopCycleTimeout is None
    assert not g._IsProvidingApiFunction(RT.eRFTRunExecutable)
    g.CleanUp()  # a second clean-up does nothing
    assert g._SetGetReturnedExecCmd(None, False) is None


def test_guides_made_by_cpp_owners():
    task = FullTask()
    g = fakes.MakeUTaskApiGuide(FakeThread(task), UT.eXFTTearDownXTask)
    assert g.apiMask == 3 and g.runXTask.__self__ is task
    g.CleanUp()
    r = fakes.MakeRblApiGuide(fake_runnable(["_RunExecutable"]), None)
    assert r.apiMask == 1 and r.runExecutable() == "_RunExecutable"
    r.CleanUp()
    assert r.apiMask is None


def test_a_cycle_through_a_guide_is_collected():
    class Runnable:
        def __init__(self):
            self.guide = RG(self, None)

        def _RunExecutable(self):
            pass

    class Thread:
        def __init__(self, task):
            self._utConn = Obj(_utAgent=Obj(_xtInst=task))
            self.guide = UG(self, None)

    r = Runnable()
    t = Thread(FullTask())
    assert r.guide.apiMask == 1 and t.guide.apiMask == 7
    refs = [weakref.ref(r), weakref.ref(t)]
    del r, t
    gc.collect()
    assert [ref() for ref in refs] == [None, None]


@pytest.mark.parametrize(
    "call",
    [
        lambda: UG(None),
        lambda: RG(None),
        lambda: UG(None, None, None),
        lambda: UG(None, None)._ToString(1, 2),
        lambda: UG.__dict__["apiMask"].__get__(object()),
        lambda: RG.__dict__["runExecutable"].__set__(object(), print),
        lambda: UG._IsProvidingApiFunction(object(), UT.eNone),
    ],
)
def test_bad_calls_are_python_errors(call, reports):
    with pytest.raises(TypeError):
        call()


def test_an_unconstructed_guide_is_refused():
    g = RG.__new__(RG)
    with pytest.warns(RuntimeWarning), pytest.raises(TypeError):
        g.apiMask
    with pytest.warns(RuntimeWarning), pytest.raises(TypeError):
        g._SetGetReturnedExecCmd(True)
