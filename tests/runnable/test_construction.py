"""Runnable construction (the checks, the combination rules, the exclusion mask), the execution
plan and executor table, and what an unbound, a bound and a cleaned-up runnable answer."""

import gc
import weakref

import pytest

from rbl_helpers import reports  # noqa: F401
from rbl_helpers import (RT, S, TAG, XC, E, PH, CTX, Rbl, Profile, Task, bound, card, plain_queue, resagul, kedriz,
                         marufe)
from tarvikrte_testing import fakes
from tarvikrte._rfwpia.fiplud import _TimeAlert

Step = marufe._ERblExecStepID
CALLBACKS = {
    "run": "_RunExecutable", "setup": "_SetUpExecutable", "teardown": "_TearDownExecutable",
    "imsg": "_ProcessInternalMsg", "xmsg": "_ProcessExternalMsg", "iqueue": "_ProcessInternalQueue",
    "xqueue": "_ProcessExternalQueue", "timeout": "_OnTimeoutExpired", "progress": "_OnRunProgressNotification",
    "prepare": "_PrepareCeasing", "cease": "_RunCeaseIteration", "errors": "_ProcFwcErrorHandlerCallback",
}


def rbl_class(*names):
    """A runnable class providing the callbacks named (each answers continue)."""
    return type("Rbl_" + "_".join(names), (Rbl,), {CALLBACKS[n]: (lambda self, *a, **k: True) for n in names})


def test_skipping_the_set_up_leaves_every_field_none(reports):
    r = Rbl(doSkipSetup_=True)
    assert r._isInvalid and not r._bCleanedUp if hasattr(r, "_bCleanedUp") else r._isInvalid
    assert r._AbsRunnable__ag is None and r._AbsRunnable__xp is None and r._AbsRunnable__xtors is None
    assert reports() == []


class Agent(fakes.UTAgent):
    isAttachedToFW = True
    _xtInst = None


class Detached(fakes.UTAgent):
    isAttachedToFW = False
    _xtInst = None


def conn(agent):
    return type("Conn", (fakes.UTaskConn,), {"_utAgent": agent})()


@pytest.mark.parametrize("kw, code", [
    (dict(rblType_=2751.5), E.VFE_00091),
    (dict(rblType_="user"), E.VFE_00091),
    (dict(runLogAlert_="alert"), E.VFE_00092),
    (dict(txCard_="card"), E.VFE_00093),
    (dict(utaskConn_="CONN"), E.VFE_00095),                      # a connection for a runnable of no user task
    (dict(rblType_=RT.eXTaskRbl), E.VFE_00095),                  # a user task's runnable without connection
    (dict(rblType_=RT.eMainXTaskRbl, utaskConn_="DETACHED"), E.VFE_00096),
    (dict(rblXM_=5), E.VFE_00098),
    (dict(rblXM_=TAG.eRFTRunExecutable), E.VFE_00130),          # the only run callback excluded
])
def test_refused_constructions_leave_a_cleaned_up_runnable(reports, kw, code):
    kw = {k: (conn(Agent()) if v == "CONN" else conn(Detached()) if v == "DETACHED" else v) for k, v in kw.items()}
    r = rbl_class("run", "setup")(**kw)
    assert reports() == [code]
    assert r._isInvalid and r._rblType is None and r._AbsRunnable__xtors is None and r._AbsRunnable__xp is None
    assert r._AbsRunnable__md is None and r._xcard is None and r._runnableName == type(r).__name__


def test_an_invalid_card_is_refused_before_the_connection():
    stale = kedriz._Kedriz()
    stale.CleanUp()
    r = rbl_class("run")(txCard_=stale, rblType_=RT.eXTaskRbl)
    assert r._isInvalid


def test_the_card_is_a_copy_and_the_alert_is_only_checked():
    given = card(25)
    r = rbl_class("run")(txCard_=given, runLogAlert_=_TimeAlert(10))
    given.runPhaseFreqMS = 99
    assert r._xcard is not given and r._xcard.runPhaseFreqMS == 25
    assert rbl_class("run")()._xcard.runPhaseFreqMS == kedriz._Kedriz().runPhaseFreqMS


@pytest.mark.parametrize("names, code", [
    (("imsg", "iqueue", "xmsg", "xqueue"), E.VFE_00127),
    (("xmsg", "xqueue"), E.VFE_00128),
    (("run", "xqueue"), E.VFE_00129),
    (("setup", "teardown", "imsg"), E.VFE_00130),
    ((), E.VFE_00130),
])
def test_combination_rules_first_match(reports, names, code):
    assert rbl_class(*names)()._isInvalid and reports() == [code]


def test_the_framework_main_runnable_needs_its_cease_and_error_callbacks(reports):
    assert rbl_class("run", "prepare", "cease")(rblType_=RT.eBeprakRbl)._isInvalid
    assert reports() == [E.VFE_00099]
    r = rbl_class("run", "prepare", "cease", "errors")(rblType_=RT.eBeprakRbl)
    assert not r._isInvalid and r._isProvidingProcFwcErrorHandlerCallback


PLANS = [
    (("xmsg",), {Step.eRunExecutable, Step.eAutoManagedExternalQueue}, [TAG.eRFTProcessExternalMsg]),
    (("run", "xmsg", "imsg"), {Step.eRunExecutable, Step.eAutoManagedExternalQueue_By_RunExecutable,
                               Step.eAutoManagedInternalQueue_By_RunExecutable},
     [TAG.eRFTRunExecutable, TAG.eRFTProcessInternalMsg, TAG.eRFTProcessExternalMsg]),
    (("xqueue",), {Step.eCustomManagedExternalQueue}, [TAG.eRFTProcessExternalQueue]),
    (("xqueue", "imsg"), {Step.eCustomManagedExternalQueue, Step.eAutoManagedInternalQueue_By_AutoManagedExternalQueue},
     [TAG.eRFTProcessInternalMsg, TAG.eRFTProcessExternalQueue]),
    (("run", "iqueue"), {Step.eRunExecutable, Step.eCustomManagedInternalQueue_By_RunExecutable},
     [TAG.eRFTRunExecutable, TAG.eRFTProcessInternalQueue]),
    (("xmsg", "iqueue"), {Step.eRunExecutable, Step.eAutoManagedExternalQueue,
                          Step.eCustomManagedInternalQueue_By_AutoManagedExternalQueue},
     [TAG.eRFTProcessExternalMsg, TAG.eRFTProcessInternalQueue]),
    (("run", "setup", "teardown", "prepare", "cease", "errors", "timeout"),
     {Step.eSetUpExecutable, Step.eTeardownExecutable, Step.eRunExecutable},
     [TAG.eRFTRunExecutable, TAG.eRFTSetUpExecutable, TAG.eRFTTearDownExecutable, TAG.eRFTOnTimeoutExpired]),
]


@pytest.mark.parametrize("names, steps, tags", PLANS)
def test_plan_and_executor_table(names, steps, tags):
    r = rbl_class(*names)()
    plan, table = r._AbsRunnable__xp, r._AbsRunnable__xtors
    assert {s for s in Step if plan._RunnableExecutionPlan__IsIncludingExecStep(s)} == steps
    assert [t for t in TAG if table._GetApiExecutor(t) is not None] == tags
    assert plan._ToString() == ""  # release mode
    assert plan._RunnableExecutionPlan__IsIncludingExecStep(3821) is False and table._GetApiExecutor(1) is None


def test_plan_and_executor_table_keep_the_dictionaries_they_are_given():
    ex = rbl_class("run")()._AbsRunnable__xtors._GetApiExecutor(TAG.eRFTRunExecutable)
    steps = {s: s is Step.eRunExecutable for s in Step}
    executors = {TAG.eRFTRunExecutable: ex, TAG.eRFTSetUpExecutable: "no executor"}
    plan, table = resagul._RunnableExecutionPlan(steps), resagul._RunnableExecutorTable(executors)
    # no copy: both answer from the very dictionaries they were handed
    steps[Step.eSetUpExecutable] = True
    assert plan._isIncludingRunExecutable and plan._isIncludingSetUpExecutable
    assert table._GetApiExecutor(TAG.eRFTRunExecutable) is ex
    assert table._GetApiExecutor(TAG.eRFTSetUpExecutable) is None  # a value that is no executor
    # the clean-up empties them
    plan.CleanUp()
    table.CleanUp()
    assert steps == {} and executors == {}
    assert not plan._isIncludingRunExecutable and plan._ToString() is None
    assert table._GetApiExecutor(TAG.eRFTRunExecutable) is None
    # the executors it was given are the table's: cleaned up with it
    assert ex._RunnableApiExecutor__fid is None


@pytest.mark.parametrize("given", [None, [(Step.eRunExecutable, True)], "steps"])
def test_plan_and_executor_table_without_a_dictionary(given):
    if given is None:
        plan, table = resagul._RunnableExecutionPlan(None), resagul._RunnableExecutorTable(None)
        assert not plan._isIncludingRunExecutable and plan._ToString() is None
        assert table._GetApiExecutor(TAG.eRFTRunExecutable) is None
        plan.CleanUp()
        table.CleanUp()
        return
    with pytest.raises(TypeError):
        resagul._RunnableExecutionPlan(given)
    with pytest.raises(TypeError):
        resagul._RunnableExecutorTable(given)


def test_a_kept_dictionary_in_a_cycle_is_collected():
    class Marker:
        pass

    steps, executors = {"marker": Marker()}, {"marker": Marker()}
    plan, table = resagul._RunnableExecutionPlan(steps), resagul._RunnableExecutorTable(executors)
    steps["plan"], executors["table"] = plan, table
    refs = weakref.ref(steps["marker"]), weakref.ref(executors["marker"])
    del plan, table, steps, executors
    gc.collect()
    assert refs[0]() is None and refs[1]() is None


def test_excluded_callbacks_get_no_executor_and_no_step():
    r = rbl_class("run", "setup", "teardown")(rblXM_=TAG.eRFTSetUpExecutable)
    assert not r._isProvidingSetUpRunnable and r._AbsRunnable__xtors._GetApiExecutor(TAG.eRFTSetUpExecutable) is None
    assert not r._AbsRunnable__xp._isIncludingSetUpExecutable and r._AbsRunnable__xp._isIncludingTeardownExecutable


def test_providing_queries():
    r = rbl_class("run", "imsg", "xmsg", "timeout")()
    assert (r._isProvidingInternalQueue, r._isProvidingAutoManagedInternalQueue, r._isProvidingCustomManagedInternalQueue,
            r._isProvidingExternalQueue, r._isProvidingAutoManagedExternalQueue, r._isProvidingProcessExternalMsg,
            r._isProvidingOnTimeoutExpired, r._isProvidingTearDownRunnable) == (True, True, False, True, True, True,
                                                                              True, False)
    r.CleanUp()
    assert not (r._isProvidingRunExecutable or r._isProvidingExternalQueue or r._isProvidingInternalQueue)


def test_the_plan_and_table_clean_up_once():
    r = rbl_class("run", "teardown")()
    plan, table = r._AbsRunnable__xp, r._AbsRunnable__xtors
    ex = table._GetApiExecutor(TAG.eRFTRunExecutable)
    r.CleanUp()
    assert plan._ToString() is None and not plan._isIncludingRunExecutable
    assert table._GetApiExecutor(TAG.eRFTRunExecutable) is None and ex._Execute() is None
    table.CleanUp()


def test_class_hook_of_required_callbacks():
    class Service(Rbl):
        @staticmethod
        def _GetMCApiMNL():
            return ["_RunExecutable"]

    assert Rbl.GetMCApiMNL() is None and Service.GetMCApiMNL() == ["_RunExecutable"]


def test_class_hook_of_the_runtime_classes_and_their_subclasses():
    from tarvikrte._rfw.fwssys.fwcore.ipc.fws import lanum, noluteb, zizuru
    main = ["_PrepareCeasing", "_RunCeaseIteration", "_ProcFwcErrorHandlerCallback", "_OnRunProgressNotification"]
    Kept = type("Kept", (lanum._Lanum,), {})
    Own = type("Own", (zizuru._Zizuru,), {"_GetMCApiMNL": classmethod(lambda cls: [cls.__name__])})
    Below = type("Below", (Own,), {})
    rows = [(Rbl, None), (noluteb._AbsFwService, []), (zizuru._Zizuru, main), (lanum._Lanum, main), (Kept, main),
            (Own, ["Own"]), (Below, ["Below"])]
    assert [cls.GetMCApiMNL() for cls, _ in rows] == [want for _, want in rows]
    # Each answer is a new list: a caller that changes it changes no class's list.
    zizuru._Zizuru.GetMCApiMNL().append("x")
    assert zizuru._Zizuru.GetMCApiMNL() == main and zizuru._Zizuru._GetMCApiMNL() is not zizuru._Zizuru._GetMCApiMNL()


def test_an_unbound_runnable(reports):
    r = rbl_class("run")()
    assert not r._isStartable and r.Start() is None and reports() == [E.VUE_00007]
    assert r.Stop() is None and r.Join() is None and r.SelfCheck() is True and reports() == []
    assert not any([r.isStarted, r.isRunning, r.isPendingRun, r.isAborting, r.isTerminated, r._isAlive])
    assert (r._xrNumber, r.xrNumber, r._taskUID, r._dTask, r.nisipi, r.taskError) == (0, 0, None, None, None, None)
    assert r._GetTaskXPhase() is PH.eNA and r._GetTaskApiContext() is CTX.eDontCare
    assert r.OnTimeoutExpired("timer", 1, 2) is XC.eStopOrNOK and r._hpKA is False
    assert r.isDetachedFromFW and r._AbsRunnable__lcCeaseState.name == "eNone" and not r._isInLcCeaseMode
    assert r._runnableName == type(r).__name__ and r.ToString() == type(r).__name__ and str(r) == type(r).__name__
    assert r._CreateCeaseTLB() is None and r._SetFetuvu(S.eProcessingStopped) is None
    r._IncEuRNumber()


def test_a_subclass_may_answer_timer_expiries_and_its_queue_management():
    class Timed(rbl_class("run")):
        _isSelfManagingExternalQueue = True

        def OnTimeoutExpired(self, timer_, *args):
            return ("expired", timer_, args)

    r = Timed()
    assert r.OnTimeoutExpired("t", 1) == ("expired", "t", (1,)) and r._isSelfManagingExternalQueue
    assert not r._isSelfManagingInternalQueue and r._OnTENotification(None) is False   # no task: no feasibility


def test_identity_text_and_clean_up(reports):
    r = rbl_class("run")()
    task = bound(r, name="Alpha")
    other = rbl_class("run")()
    assert r == r and r != other and not (r == None) and hash(r) == hash(r)  # noqa: E711
    assert {r: 1}[r] == 1
    assert r.ToString().startswith("Runnable_Alpha") and r._runnableName == "Runnable_Alpha"
    assert r._logPrefixCtr == "Runnable[Runnable_Alpha]#" + str(task.xrNumber)
    assert r.isAttachedToFW and r._isStartable and r._dtaskName == "Alpha"
    mtx, queue = r._GetDataMutex(), r._xqueue
    r.CleanUp()
    assert r._isInvalid and not r.isAttachedToFW and not r._isStartable and r._dTask is None
    assert r._runnableName == r.taskName == type(r).__name__ and r._logPrefixCtr.endswith("#0")
    assert not mtx._isValid and task.isValid
    r.CleanUp()
    assert reports() == []


def test_a_cycle_through_runnable_task_and_profile_is_collected():
    r = rbl_class("run", "xmsg")()
    task = bound(r, xq=plain_queue())
    ref = weakref.ref(r)
    del r, task
    gc.collect()
    assert ref() is None


def test_a_collected_runnable_leaves_what_it_handed_out_intact():
    # The card, the guide's table of executors and the callback registry are the runnable's, but
    # others hold them too: collecting the runnable must not empty them under their other holders.
    r = rbl_class("run", "xmsg")(txCard_=card(7))
    task = bound(r, xq=plain_queue(), args=(1, "a"), kwargs={"k": 2})
    xcard, registry, plan = r._xcard, r._AbsRunnable__cbr, r._AbsRunnable__xp
    ref = weakref.ref(r)
    del r, task
    gc.collect()
    assert ref() is None
    assert xcard.isValid and xcard.runPhaseFreqMS == 7 and xcard.args == (1, "a") and xcard.kwargs == {"k": 2}
    assert registry._isCallbackRegistry and registry._regSize == 0 and plan._isIncludingRunExecutable


def test_a_runnable_is_a_dispatch_agent_execution_unit_and_error_handler_from_python():
    from tarvikrte._rfw.fwssys.assys.ifs import kubnip, vumimi
    from tarvikrte._rfw.fwssys.fwerrh.votof import _Votof

    cls = rbl_class("run")
    r = cls()
    for base in (vumimi._IDispAgent, _Votof, resagul._AbsFwXUnit, kubnip._IXUnit):
        assert isinstance(r, base) and issubclass(cls, base) and issubclass(resagul._AbsRunnable, base)
    # The runnable's own members answer, not the interface's neutral ones (None).
    assert r._isOperating is not None and r._agentName is not None
    assert resagul._AbsRunnable.__bases__ == (_Votof,)
    assert not issubclass(vumimi._IDispAgent, resagul._AbsRunnable)


def test_a_runnable_is_named_by_its_profile_then_renamed_by_its_task_and_its_card_follows():
    # Two runnables of two classes bound at once: each keeps its own name, and its card takes each
    # name it is given; the clean-up of one leaves the other's name and card as they were.
    a, b = rbl_class("run")(), rbl_class("run", "xmsg")()
    assert a._runnableName == "Rbl_run" and b._runnableName == "Rbl_run_xmsg"
    pa, pb = Profile(name="Pa"), Profile(name="Pb", xq=plain_queue())
    a._RblSetTaskProfile(pa)
    b._RblSetTaskProfile(pb)
    assert (a._runnableName, a._xcard.uniqueName) == ("Runnable_Pa", "Runnable_Pa")
    assert (b._runnableName, b._xcard.uniqueName) == ("Runnable_Pb", "Runnable_Pb")
    ta, tb = Task(pa, a, name="Ta"), Task(pb, b, name="Tb")
    assert (a._runnableName, a._xcard.uniqueName, a.taskName) == ("Runnable_Ta",) * 3
    assert (b._runnableName, b._xcard.uniqueName, b.taskName) == ("Runnable_Tb",) * 3
    # A renaming asked again answers the same name, and a copy of it: changing the answer changes
    # neither the runnable's nor its card's.
    again = a._AbsRunnable__UpdateRunnableName()
    assert again == "Runnable_Ta" and a._runnableName == "Runnable_Ta" and a._xcard.uniqueName == "Runnable_Ta"
    b.CleanUp()
    assert b._runnableName == "Rbl_run_xmsg" and (a._runnableName, a._xcard.uniqueName) == ("Runnable_Ta",) * 2
    assert ta.isValid and tb.isValid
    a.CleanUp()
