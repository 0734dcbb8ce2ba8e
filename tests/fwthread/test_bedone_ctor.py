"""Framework thread: construction through the factory (kinds, identity, records, refusals),
properties and clean-up, and collection of a thread that nobody cleans up."""

import gc
import sys
import threading

import pytest

from fw_helpers import (E, S, Conn, Proxy, TaskConfig, Agent, _Bedone, _Kedriz, _Sotuf, make_conn, reports,  # noqa: F401
                        target_thread)
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk.kabonek import _BedoneProfile
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk.marufe import _ETaskType as TT, _ETaskXPhaseID as PH, _EUTaskApiFuncTag as TAG
from tarvikrte._rfw.fwssys.fwcore.lc.tasnan import _ELcCompID as LC


class Task:
    def RunXTask(self):
        return False

    def SetUpXTask(self):
        return True

    def TearDownXTask(self):
        return True


def test_a_target_thread(reports):
    t = _Bedone._CreateThread(thrdTgtCIF_=_Sotuf(print), args_=[1], kwargs_={"sep": "-"})
    b = t.nisipi
    assert b.isCBedone and t.dtaskName == "FwThread_" + str(t.dtaskUID) and t.dtaskUID > 501000
    assert isinstance(t.dHThrd, threading.Thread) and not t.dHThrd.is_alive() and t.dHThrd.daemon is False
    assert t.dHThrd.name == t.dtaskName and t.dfetuvuID == S.eInitialized and not t.isEnclosingPyThread
    assert t._xcard.args == (1,) and t._xcard.kwargs == {"sep": "-"}
    assert t._daprofile.isFrozen and t._daprofile.dtaskName == t.dtaskName and t._Bedone__bA is True
    assert t._GetLcCompID() == LC.eFwThrd and not t._hpKA and t._dxUnit is None
    assert reports() == []
    t.CleanUp()


def test_enclosing_the_calling_thread():
    me = threading.current_thread()
    t = _Bedone._CreateThread(enclHThrd_=me)
    assert t.dHThrd is me and t.isEnclosingPyThread and t.dfetuvuID == S.eInitialized
    assert t.dtaskName.startswith("FwThread_") and t._xcard.runPhaseFreqMS == 0
    t.CleanUp()


def in_thread(fn):
    out = []
    th = threading.Thread(target=lambda: out.append(fn()))
    th.start()
    th.join()
    return out[0]


def test_auto_enclosing_runs_at_once():
    def make():
        t = _Bedone._CreateThread(enclHThrd_=threading.current_thread(), bAEnclHThrd_=True, bASEnclHThrd_=False)
        res = (t.isRunning, t.isAutoEnclosed, t.taskXPhase, t._xcard, t._GetLcCompID(), t.dtaskUID)
        t.CleanUp()
        return res
    running, auto, phase, card, comp, tid = in_thread(make)
    assert running and auto and phase == PH.eDummyRunningAutoEnclThread and card is None and comp == LC.eUThrd
    assert 101000 < tid < 200000


def test_enclosing_the_start_up_thread_takes_its_identifier():
    t = _Bedone._CreateThread(enclHThrd_=threading.main_thread())
    assert t.dtaskUID == 1001 and t.nisipi.isEnclosingStartupThread
    t.CleanUp()


def test_auto_start_runs_on_the_adopted_thread_only(reports):
    me = threading.current_thread()
    t = _Bedone._CreateThread(enclHThrd_=me, bASEnclHThrd_=True)
    assert t.isRunning and t.taskXPhase == PH.eRunningNonDrivingXTaskSyncThread
    t.CleanUp()
    other = threading.Thread(target=lambda: None)
    other.start()
    ev = threading.Event()
    waiting = threading.Thread(target=ev.wait)
    waiting.start()
    reports()
    assert _Bedone._CreateThread(enclHThrd_=waiting, bASEnclHThrd_=True) is None
    assert reports() == [E.VFE_00212]
    ev.set()
    waiting.join()
    other.join()
    assert _Bedone._CreateThread(enclHThrd_=waiting) is None  # no longer alive
    assert reports() == [E.VFE_00231]


@pytest.mark.parametrize(
    "kw, codes",
    [
        (dict(thrdTgtCIF_="target", utaskConn_="conn"), [E.FE_00330, E.VFE_00230]),
        (dict(thrdTgtCIF_="target", txCard_="not a card"), [E.VFE_00210]),
        (dict(utaskConn_="conn without card"), [E.VFE_00211]),
        (dict(fwthrdPrf_="not a profile"), [E.VFE_00229]),
    ],
)
def test_refused_construction_answers_none(reports, kw, codes):
    values = {"target": _Sotuf(print), "conn": make_conn(card=_Kedriz()), "conn without card": make_conn(),
              "not a card": object(), "not a profile": object()}
    args = {k: values[v] for k, v in kw.items()}
    if "txCard_" in args:
        t = _Bedone(**args)
        assert t.nisipi is None and t._isInvalid
        t.CleanUp()
    else:
        assert _Bedone._CreateThread(**args) is None
    assert [c for c in reports() if c != E.UE_00098] == codes


def test_a_frozen_profile_is_refused():
    prf = _BedoneProfile(thrdTgtCIF_=_Sotuf(print))
    prf.Freeze(4711, "given")
    assert _Bedone._CreateThread(fwthrdPrf_=prf) is None
    assert prf.isFrozen and prf.dtaskUID == 4711  # a caller's profile is not cleaned up


def test_a_profile_with_a_target_makes_a_target_thread():
    prf = _BedoneProfile(thrdTgtCIF_=_Sotuf(print))
    t = _Bedone._CreateThread(fwthrdPrf_=prf)
    assert t.nisipi.isCBedone and t._Bedone__bA is False
    t.CleanUp()
    assert prf.isFrozen  # not the thread's to clean up


@pytest.mark.parametrize(
    "cfg, kind, prefix, tags",
    [
        (dict(), TT.eXTaskThread, "XTask_", {TAG.eXFTRunXTask, TAG.eXFTSetUpXTask, TAG.eXFTTearDownXTask}),
        (dict(isMainTask=True, isSetupPhaseEnabled=False), TT.eMainXTaskThread, "XTask_",
         {TAG.eXFTRunXTask, TAG.eXFTTearDownXTask}),
        (dict(isRcTask=True, isSetupPhaseEnabled=False, isTeardownPhaseEnabled=False), TT.eXTaskThread, "RcTask_",
         {TAG.eXFTRunXTask}),
    ],
)
def test_a_user_task_thread(cfg, kind, prefix, tags):
    card = _Kedriz(runPhaseFreqMS_=5)
    conn = make_conn(task=Task(), card=card, _bookedTaskID=501555, **cfg)
    t = _Bedone._CreateThread(utaskConn_=conn)
    assert t.dtaskUID == 501555 and t.dtaskName == prefix + "501555"
    assert t.nisipi.isDrivingXTask and t.nisipi.isXTaskThread and t._utConn is conn
    assert t._xcard is not card and t._xcard.runPhaseFreqMS == 5 and t._xcard.args == ()
    table = t._Bedone__xtors
    assert {tag for tag in TAG if table._GetApiExecutor(tag) is not None} == tags
    assert table._GetApiExecutor(1) is None and table._GetApiExecutor("run") is None
    assert conn.calls[0] == ("_UpdateUTD", t)
    t.CleanUp()
    assert ("_DisconnectUTask", False) in conn.calls and table._GetApiExecutor(TAG.eXFTRunXTask) is None


def test_a_connection_that_refuses_the_thread():
    class Refusing(Conn):
        def _UpdateUTD(self, atask_):
            return False

    conn = Refusing(Agent(Task(), TaskConfig(_bookedTaskID=501556)), _Kedriz())
    assert _Bedone._CreateThread(utaskConn_=conn) is None


def test_interface_properties_and_log_prefixes():
    from tarvikrte_testing import fakes
    from tarvikrte._rfw.fwssys.fwcore.ipc.tsk.gomure import _ELcCeaseTLBState as CS
    from tarvikrte._rfw.fwtdb.runuti import _EGilado as TXT, _Runuti
    plain = target_thread(print)
    assert plain._hpKA is False and plain._dxUnit is None and plain._isAutoStartEnclHThrdEnabled is False
    assert plain._tdMtx is not None and plain._xcard is not None and plain._Bedone__isCeaseCapable is False
    assert plain._Bedone__lcCeaseState == CS.eNone and plain._isInLcCeaseMode is False
    head = _Runuti.GetText(TXT.eMisc_LogPrefix_Thread) + _Runuti.GetText(TXT.eMisc_Shared_FmtStr_010).format(
        plain.dtaskName)
    assert plain._Bedone__logPrefix == head
    assert plain._logPrefixCtr == head + _Runuti.GetText(TXT.eMisc_LogPrefix_ExecCounter).format(plain.xrNumber)

    unit = fakes.XUnit()
    conn = make_conn(task=Task(), card=_Kedriz(), _bookedTaskID=501559)
    conn._utAgent._xUnit = unit
    driven = _Bedone._CreateThread(utaskConn_=conn)
    assert driven._dxUnit is unit and driven._hpKA is False
    driven._Bedone__ag._SetGetReturnedExecCmd(False)
    assert driven._hpKA is False
    driven._Bedone__ag._SetGetReturnedExecCmd(None)  # none converts to abort
    assert driven._hpKA is True
    for t in (plain, driven):
        t.CleanUp()
        assert t._Bedone__lcCeaseState == CS.eNone and t._daprofile is None and t._tdMtx is None


def test_cleanup_once_and_the_answers_of_an_invalid_thread():
    t = target_thread(print)
    prf = t._daprofile
    t.CleanUp()
    assert t._isInvalid and t._daprofile is None and t.nisipi is None and not prf.isValid
    assert t._GetLcCompID() == LC.eMiscComp and t._PcIsMonitoringLcModeChange() is False
    assert t.StartTask() is False and t.JoinTask() is False and t._CreateCeaseTLB() is None
    t.CleanUp()


def test_a_thread_nobody_cleans_up_is_collected():
    """The thread holds its host thread, whose target holds the thread; the user task holds a
    reference back to it: the collector must still find the cycle."""
    freed = []

    class Looping(Task):
        def __del__(self):
            freed.append(1)

    for make in (lambda: target_thread(print), lambda: _Bedone._CreateThread(
            utaskConn_=make_conn(task=Looping(), card=_Kedriz(), _bookedTaskID=501557))):
        t = make()
        task = t._utConn._utAgent._xtInst if t._utConn is not None else None
        if task is not None:
            task.thread = t
        del t, task
    gc.collect()
    gc.collect()
    assert freed == [1]


def _reported(obj):
    """How many references to `obj` the collector is told of by all tracked objects."""
    n = 0
    for holder in gc.get_objects():
        for ref in gc.get_referents(holder):
            n += ref is obj
    return n


def test_the_collector_is_told_only_of_references_a_thread_holds():
    """Two threads drive user tasks that share one agent. Each thread reports the references it
    holds itself; a reference shared with other holders, reported by each of them, would make the
    collector count the agent or the profile as unreachable while they are still in use."""
    agent = Agent(Task(), TaskConfig(_bookedTaskID=501558))
    threads = []
    while len(threads) < 2:  # (a comprehension would hold the agent in a cell)
        threads.append(_Bedone._CreateThread(utaskConn_=Conn(agent, _Kedriz())))
    prf = threads[0]._daprofile
    # Unreported: the local name and the argument of getrefcount.
    assert _reported(agent) == sys.getrefcount(agent) - 2
    assert _reported(prf) == sys.getrefcount(prf) - 2
    for t in threads:
        t.CleanUp()


class _Holder:
    """Something that holds a part of a thread and, through it, the thread; its freeing is recorded."""

    def __init__(self, freed):
        self.freed = freed

    def __del__(self):
        self.freed.append(1)


def _driven_holding(part):
    def make(freed):
        task = type("Looping", (Task, _Holder), {})(freed)
        t = _Bedone._CreateThread(utaskConn_=make_conn(task=task, card=_Kedriz(), _bookedTaskID=501559))
        task.part, task.thread = part(t), t
        return t
    return make


def _target_holding_its_card(freed):
    holder = _Holder(freed)
    t = target_thread(print, holder)
    holder.part, holder.thread = t._xcard, t
    return t


@pytest.mark.parametrize("make", [
    _driven_holding(lambda t: t._Bedone__utr),
    _driven_holding(lambda t: t._Bedone__ag),
    _driven_holding(lambda t: t._Bedone__xtors),
    _driven_holding(lambda t: t._Bedone__xtors._GetApiExecutor(TAG.eXFTRunXTask)),
    _target_holding_its_card,
], ids=["refs", "guide", "table", "executor", "card"])
def test_a_cycle_through_a_part_the_thread_handed_out_is_collected(make):
    """The user task (or a start argument) holds a part of the thread that holds it back: the part
    must report what it holds itself, or nobody does and the cycle is never freed."""
    freed = []
    t = make(freed)
    del t
    gc.collect()
    assert freed == [1]


def test_executors_and_guide_held_elsewhere_stay_intact_and_keep_their_thread():
    """Another table holds the thread's run executor, an executor of its own holds the thread's
    guide: dropping the thread in its cycles must leave both working, the thread with them."""
    from tarvikrte._rfw.fwssys.fwcore.ipc.tsk.bedone import _XTaskApiExecutor
    task = Task()
    t = _Bedone._CreateThread(utaskConn_=make_conn(task=task, card=_Kedriz(), _bookedTaskID=501560))
    table = _Bedone._XTaskExecutorTable({TAG.eXFTRunXTask: t._Bedone__xtors._GetApiExecutor(TAG.eXFTRunXTask)})
    setup = _XTaskApiExecutor(t._Bedone__ag, TAG.eXFTSetUpXTask, print)
    del t
    gc.collect()
    run = table._GetApiExecutor(TAG.eXFTRunXTask)
    thread = run._XTaskApiExecutor__ht
    assert thread is not None and setup._XTaskApiExecutor__ht is thread
    assert run._XTaskApiExecutor__af == task.RunXTask and setup._XTaskApiExecutor__af == task.SetUpXTask
    assert setup._XTaskApiExecutor__ag._IsProvidingApiFunction(TAG.eXFTRunXTask)
    thread.CleanUp()


def test_a_collected_thread_leaves_its_card_and_references_intact():
    freed = []

    class Recorded(Conn):
        def __del__(self):
            freed.append(1)

    task = Task()
    t = _Bedone._CreateThread(utaskConn_=Recorded(Agent(task, TaskConfig(_bookedTaskID=501561)), _Kedriz(runPhaseFreqMS_=7)))
    card, refs = t._xcard, t._Bedone__utr
    del t
    gc.collect()
    assert freed == [1]  # the thread and its connection were collected
    assert card.isValid and card.runPhaseFreqMS == 7 and card.args == () and card.kwargs == {}
    assert refs._utAgent._xtInst is task
