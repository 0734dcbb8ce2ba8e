"""The user task's queries and requests in its three modes (invalid, attached, detached), its text
forms, its self-check, the task-owned data, the current error in its public form, the requests
accepted only from the task's own thread with their reports, and the message manager's send
hand-over with its answers. Each scenario runs in a fresh interpreter."""


from kitbase import parts
from testkit import codes_in
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as E
from kitbase import SNIPPET_PREAMBLE, snippet_runner

PRELUDE = SNIPPET_PREAMBLE + """
from ut_standins import *
from tarvikrte_testing import fakes
from tarvikrte._rfw.fwtdb.runuti import _Runuti
from tarvikrte._rfw.fwtdb.gilado import _EGilado as T
from tarvikrte._rfw.fwssys.fwmt.utask.tobsug import _Tobsug
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk.marufe import _ETaskSelfCheckResultID as R
def mark(name):
    print("MARK-" + name, flush=True)
def text(tid, *args):
    return _Runuti.GetText(tid).format(*args)
class Spin(_XTask):
    def __init__(self, **settings):
        self.cycles, self.hook = 0, None
        super().__init__(config(runPhaseFrequencyMS=2, **settings))
    def RunXTask(self, *args_):
        self.cycles += 1
        if self.hook is not None:
            hook, self.hook = self.hook, None
            hook(self)
        return True
"""


run = snippet_runner(PRELUDE, ok="last")


def test_invalid_and_detached_answers(snippet):
    run(snippet, """
        fakes.SetFwAvailable(True)
        bad = _XTask(config())            # no run callback: refused, the agent is invalid
        ut = _Tobsug(bad._agent, config())
        assert not ut._isAttachedToFW and ut._Tobsug__isInvalid
        for q in ("_isStarted", "_isRunning", "_isDone", "_isFailed", "_isAborting", "_isTerminated",
                  "_isTerminating", "_isSyncTask", "_isErrorFree", "_isFatalErrorFree"):
            assert getattr(ut, q) is False, q
        for q in ("_taskUID", "_taskName", "_taskConfig", "_taskAliasName", "_currentError", "_taskCompUID"):
            assert getattr(ut, q) is None, q
        assert ut._curRunPhaseIterationNo == -1 and ut._GetTaskOwnedData() is None
        assert not ut._Start() and ut._Stop() and ut._Join() and not ut._SelfCheck()
        assert not ut._ClearCurrentError() and ut._TriggerQueueProcessing(True) == -1
        ut._SetTaskOwnedData(1); ut._SetTaskError(True, "x"); ut._DetachFromFW()
        detached = text(T.eMisc_Detached)
        assert ut._ToString() == text(T.eMisc_Shared_FmtStr_013, "_Tobsug", detached)

        # a task detached before its start keeps its identity and its last state
        t = Spin(aliasName="Loner", isSyncTask=True)
        ut = t._agent._uTask
        cuid = t.taskCompoundUID
        t.DetachFromFW()
        assert t.isDetachedFromFW and not ut._isAttachedToFW and ut._Tobsug__isValid
        assert t.aliasName == "Loner" and t.taskName == "Loner" and t.taskCompoundUID == cuid and t.isSyncTask
        assert not t.isRunning and not t.isStarted and t.currentRunPhaseIterationNo == -1
        assert t.taskConfig is ut._Tobsug__utm.mrUTaskProfile
        assert t.Stop() and t.Join() and not t.Start() and t.ClearCurrentError()
        assert t.TriggerExternalQueueProcessing() == -1 and t.isErrorFree and t.isFatalErrorFree
        expect = text(T.eMisc_Shared_FmtStr_014, "Loner", detached, "UTInitialized")
        assert ut._ToString(True) == ut._ToString(False) == expect == t.ToString()
        t.SetTaskOwnedData({"a": 1}, True)
        assert t.GetTaskOwnedData() == {"a": 1} and isinstance(t.GetTaskOwnedData(False), bytes)
        t.SetTaskOwnedData([1])
        assert t.GetTaskOwnedData() == [1] and t.GetTaskOwnedData(False) == [1]
    """)


def test_attached_text_forms_and_the_self_check(snippet):
    run(snippet, """
        tm, proxy = framework(messaging=False)
        t = Spin(aliasName="Shown")
        ut = t._agent._uTask
        assert ut._ToString() == "Shown" + text(T.eMisc_Shared_FmtStr_010, "-" + text(T.eMisc_Shared_FmtStr_018, "UTInitialized"))
        assert ut._ToString(False).startswith(ut._ToString()) and ut._ToString(False) != ut._ToString()
        # not started: the stored result is answered, nothing is asked
        assert t.SelfCheck() and ut._Tobsug__utm._mrSelfCheckResult == R.eScrNA
        assert t.Start() and wait_for(lambda: t.cycles > 1)
        uid = t.taskUID
        assert ut._ToString() == t.taskName + text(T.eMisc_Shared_FmtStr_010, str(uid) + text(T.eMisc_Shared_FmtStr_018, "UTRunning"))
        # from a thread that does not run the task: the stored result; from its own thread the
        # driver's own self-check is asked and stored
        assert t.SelfCheck()
        res = []
        t.hook = lambda s: res.append(s.SelfCheck())
        assert wait_for(lambda: res) and res == [True]
        assert ut._Tobsug__utm._mrSelfCheckResult == R.eScrOK
        # a result that is not OK is answered for good, without asking again
        fake = proxy.fake = FakeTMgr()
        ut._Tobsug__utm._mrSelfCheckResult = R.eScrStop
        assert not t.SelfCheck() and not t.SelfCheck() and fake.calls == []
        proxy.fake = None
        assert t.Stop() and t.Join()
        tm.CleanUp()
    """)


def test_own_thread_requests_and_their_reports(snippet):
    out = run(snippet, """
        tm, proxy = framework()
        a = Spin(isExternalQueueEnabled=True)
        b = Spin()
        assert a.Start() and b.Start() and wait_for(lambda: a.cycles > 1 and b.cycles > 1)
        # from the main thread (no executable task): the error requests are refused with their lines
        # (a task's errors are its own thread's), the queue trigger quietly
        assert not a.ClearCurrentError() and a.TriggerExternalQueueProcessing() == -1
        a.SetError("nothing happens")
        mark("MAIN")
        # from another task's thread: each request reports the two tasks and refuses
        got = {}
        def other(s):
            got["clear"] = a.ClearCurrentError(); mark("CLEAR")
            a.SetError("x"); mark("SET")
            a.SetFatalError("x"); mark("SETFATAL")
            got["trigger"] = a.TriggerExternalQueueProcessing(); mark("TRIGGER")
            got["internal"] = a._agent._uTask._TriggerQueueProcessing(False); mark("INTERNAL")
            got["noext"] = s.TriggerExternalQueueProcessing(); mark("NOEXT")
        b.hook = other
        assert wait_for(lambda: "noext" in got)
        assert got == {"clear": False, "trigger": -1, "internal": -1, "noext": -1}, got
        # from its own thread: the queue processing runs (nothing queued: 0 messages)
        own = []
        a.hook = lambda s: own.append(s.TriggerExternalQueueProcessing())
        assert wait_for(lambda: own) and own == [0], own
        mark("OWN")
        for t in (a, b):
            assert t.Stop() and t.Join()
        tm.CleanUp()
    """)
    p = parts(out)
    assert codes_in(p["MAIN"]) == [E.UE_00004, E.UE_00005], p["MAIN"]
    assert codes_in(p["CLEAR"]) == [E.UE_00004] and codes_in(p["SET"]) == [E.UE_00005]
    assert codes_in(p["SETFATAL"]) == [E.UE_00005] and codes_in(p["TRIGGER"]) == [E.UE_00009]
    assert codes_in(p["INTERNAL"]) == [E.UE_00006] and codes_in(p["NOEXT"]) == [E.UE_00007]
    assert not codes_in(p["OWN"]), p["OWN"]


def test_the_current_error_in_its_public_form(snippet):
    run(snippet, """
        from tarvikrte._rfw.fwssys.fwcore.ipc.tsk import nevlan
        from tarvikrte._rfw.fwssys.fwcore.ipc.ipcp import duram
        from tarvikrte._rfw.fwssys.fwerrh.logs.zarlez import _Zarlez
        from tarvikrte._rfw.fwssys.fwcore.logging.fanibil import _ELogType as LT, _EErrorImpact as EI
        from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as E
        from tarvikrte._rfwpia.zupoli import _XTaskErrorImpl
        tm, proxy = framework(messaging=False)
        t = Spin()
        assert t.Start() and wait_for(lambda: t.cycles > 1) and t.currentError is None and t.isErrorFree
        drv = tm.GetTask(t.taskUID)
        def record(code, logType=LT.XERR):
            rec = nevlan._Nevlan(duram._Mutex(), drv.nisipi)
            z = _Zarlez(logType, code, taskID_=t.taskUID, shortMsg_="broken")
            z._SetErrorImpact(EI.eByFatalError if logType == LT.XFTL else EI.eByUserError)
            rec._OnErrorNotification(z)
            return rec, z
        fake = proxy.fake = FakeTMgr()
        fake.terr, z = record(E.UE_00111)
        e = t.currentError
        assert isinstance(e, _XTaskErrorImpl) and e.errorCode is E.UE_00111 and not e.isFatalError
        assert e.uniqueID == z.uniqueID and e.message == "broken"
        assert not t.isErrorFree and t.isFatalErrorFree and t.currentError is not e   # made anew
        # the public form comes from the API glue when it is registered
        fakes.RegisterHMCTE(lambda terr: ("public", terr.errorCode))
        assert t.currentError == ("public", E.UE_00111)
        fakes.RegisterHMCTE(None)
        fake.terr, z = record(E.FE_00022, LT.XFTL)
        assert t.currentError.isFatalError and not t.isFatalErrorFree
        fake.terr = None
        assert t.currentError is None          # no record for the task (VFE_00036)
        proxy.fake = None
        assert t.Stop() and t.Join()
        tm.CleanUp()
    """)


def test_a_failing_run_is_never_error_free_while_attached_either(snippet):
    # The driver aborts while the task is still attached and no error can be read (none is
    # recorded, as when the framework already shuts down because of the failure): the task answers
    # as it will once detached, not error-free and not fatal-error-free.
    run(snippet, """
        from tarvikrte._rfw.fwssys.fwcore.ipc.tsk.fetuvu import _EState as ES
        tm, proxy = framework(messaging=False)
        t = Spin()
        entered, release = threading.Event(), threading.Event()
        t.hook = lambda self: (entered.set(), release.wait(30))
        assert t.Start() and entered.wait(30)
        assert t.isErrorFree and t.isFatalErrorFree
        drv, conn = tm.GetTask(t.taskUID), t._agent._uTask._Tobsug__utConn
        assert drv._SetGetFetuvu(ES.eProcessingAborted) is ES.eProcessingAborted and conn._UpdateUTD(drv)
        assert t.isAttachedToFW and t.isAborting and not t.isFailed and t.currentError is None
        assert not t.isErrorFree and not t.isFatalErrorFree
        release.set()
        assert t.Join(30.0) and t.isFailed and t.isDetachedFromFW
        assert not t.isErrorFree and not t.isFatalErrorFree
        tm.CleanUp()
    """)


def test_the_send_hand_over_answers(snippet):
    out = run(snippet, """
        from tarvikrte._rfw.fwssys.fwmsg.msg.dezezad import _Dezezad
        from tarvikrte._rfw.fwssys.fwmsg.apiimpl.fofufu import _Fofufu
        from tarvikrte._rfw.fwssys.fwmsg.apiimpl.samolam import _XMsgHeaderImpl
        from tarvikrte._rfw.fwssys.fwcore.ipc.tsk import biblum
        S = _Tobsug._SendXMsg
        tm, proxy = framework(messaging=False)
        rx, tx, made = Spin(isExternalQueueEnabled=True), Spin(), []
        # both messages built in the sender's thread: a header names the calling task as its sender
        tx.hook = lambda s: made.extend([_Dezezad.CreateMessage(s.taskUID, rx.taskUID, 100),
                                         _Fofufu(7, _XMsgHeaderImpl(1, 100, rx.taskUID, s.taskUID))])
        assert rx.Start() and tx.Start() and wait_for(lambda: made)
        fwMsg, msg = made
        assert fwMsg is not None and msg.isValid
        t = Spin()
        # no sender, no public message (a framework message is none either), an invalid public
        # message: false; a sender the task manager does not know (not started), or a detached
        # one: none
        assert S(None, msg) is False and S(t, object()) is False and S(tx, fwMsg) is False
        assert S(tx, _Fofufu(8, None)) is False
        assert S(t, msg) is None
        t2 = Spin()
        t2.DetachFromFW()
        assert S(t2, msg) is None
        # no task manager installed: none, no attribute error escapes
        assert rx.Stop() and rx.Join() and tx.Stop() and tx.Join()
        tm.CleanUp()
        assert biblum._Biblum() is None and S(t, msg) is None
        mark("ANSWERS")
    """)
    assert not codes_in(parts(out)["ANSWERS"]), out


def test_the_public_configuration_a_task_was_given_is_the_one_it_answers(snippet):
    # The configuration passes through the runtime as its C++ interface: the application's own
    # object (a public configuration, or a subclass whose setting answers itself) comes back.
    run(snippet, """
        from tarvikrte._rfwg import vuzoro
        fakes.SetFwAvailable(True)
        class Own(vuzoro._XTaskConfig):
            @property
            def aliasName(self):
                return "Own"
        class Task(vuzoro._XTask):
            def RunXTask(self, *args_):
                return True
        for cls, alias in ((vuzoro._XTaskConfig, "XTask_"), (Own, "Own")):
            cfg = cls()
            t = Task(cfg)
            assert t.aliasName.startswith(alias) and type(t.taskConfig).__name__ == "_Mekotu"
            assert t.taskConfig.isFrozen and t.taskConfig is not cfg
            t.DetachFromFW()
            assert t.taskConfig is cfg, type(t.taskConfig)
            assert t.isMainTask is False and t.isDetachedFromFW
    """)


def test_the_requests_reach_the_connection_the_mirror_holds_now(snippet):
    # The task reaches its connection through its mirror: a connection set on the mirror afterwards
    # is the one that answers, and so is the first one once it is set back.
    run(snippet, """
        fakes.SetFwAvailable(True)
        a, b = Spin(aliasName="First"), Spin(aliasName="Second")
        uta, utb = a._agent._uTask, b._agent._uTask
        mra, mrb = uta._Tobsug__utm, utb._Tobsug__utm
        own, other = mra.mrUTConn, mrb.mrUTConn  # both kept alive through the swaps
        assert uta._taskConfig is own._taskConfig and uta._taskConfig.aliasName == "First"
        assert utb._taskConfig is other._taskConfig and utb._taskConfig.aliasName == "Second"
        mra._MrUpdateConn(other, mra.mrUTAgent, False)
        assert mra.mrUTConn is other
        assert uta._taskConfig is other._taskConfig and uta._taskConfig.aliasName == "Second"
        assert not uta._isStarted
        mra._MrUpdateConn(own, mra.mrUTAgent, False)
        assert uta._taskConfig is own._taskConfig and uta._taskConfig.aliasName == "First"
        mra._MrUpdateConn(None, mra.mrUTAgent, False)
        assert mra.mrIsConnected and mra.mrUTConn is None and uta._taskConfig is None
        mra._MrUpdateConn(own, mra.mrUTAgent, False)
    """)
