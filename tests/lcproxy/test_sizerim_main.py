"""The proxy's queries and the framework main task: availability once the shut-down bit is set, the
text form, the start with the normal mode it sets, the proxy information of the calling task (the
cease part of a task that asks during coordinated shut-down), the finalisation of the custom set-up
and the join with its final reports."""

from px_helpers import run
from testkit import fault_codes
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as EC

ASKING = """
from kz_helpers import Worker, new_task, start
from testkit import wait_for
from tarvikrte._rfw.fwssys.fwcore.base.ladin import _Timeout

class Asking(Worker):
    # Asks for its proxy information in its run callback once told to, and records what it saw.
    def __init__(self):
        super().__init__(period=2)
        self.ask, self.seen = threading.Event(), threading.Event()
        self.info = self.cease = None

    def _RunExecutable(self):
        if self.ask.is_set() and not self.seen.is_set():
            info = self._PcGetCurProxyInfo()
            self.info = None if info is None else (info.curTaskInfo._taskInst is self._dTask,
                                                   info.beprakInfo is not None)
            cease = self._dTask.lcCeaseTLB
            self.cease = None if cease is None else cease.ceaseState
            self.seen.set()
        return super()._RunExecutable()
"""


def test_queries_while_available_and_after_the_shut_down_bit(snippet):
    run(snippet, """
        w = World()
        pxy = w.proxy()
        w.guard.state.flags["hasLcAnyFailureState"] = True
        assert pxy._PxyIsLcOperable() and pxy._PxyIsLcCoreOperable() and pxy._PxyHasLcAnyFailureState()
        assert pxy._PxyGetBiblum() is w.tm and pxy._PxyIsBiblumAvailable() == w.tm.isTMgrAvailable
        assert pxy.ToString() == "LcProxy(mainTask={}, scope=SemiIPC, state=)".format(pxy._Sizerim__m.dtaskName)
        pxy._PxyCheckSetCurSDPhase(SD.eRShutdown)
        assert pxy._Sizerim__isUnavailable and not pxy._Sizerim__isInvalid
        assert not pxy._PxyIsLcOperable() and not pxy._PxyIsSizerimInfoAvailable() and not pxy._PxyIsBiblumAvailable()
        assert pxy._PxyGetBiblum() is None and pxy._PxyGetTBiblum() is None and pxy._PxyGetCurProxyInfo() is None
        assert pxy.ToString() == ""
        assert pxy._PxyIsLcCoreOperable() and pxy._PxyHasLcAnyFailureState()  # the guard still answers
        assert not pxy._PxyHasLcCompAnyFailureState(C.eXTask)
        pxy.CleanUpByOwnerRequest(PASS)
        assert pxy._PxyGetSizerimOperationMode() is MODE.eIdle and not pxy._PxyIsLcCoreOperable()
        assert pxy._PxyGetButesav() is None and pxy._PxyGetLcCompFrcView(C.eXTask) is None
        assert pxy._Sizerim__DecodeCurOpBM() == (None, None, None)
    """)


def test_starting_the_framework_main_task(snippet):
    out = run(snippet, """
        class Refusing(Main):
            def _StartBeprak(self, semStart_):
                return False
        w = World(main=lambda: Refusing(rbl_=Worker(), tpAttrs_={_AbsFwProfile._ATTR_KEY_TASK_RIGHTS: RIGHTS}))
        pxy = w.proxy()
        print("@@refused", flush=True)
        assert pxy._PxyStartBeprak() is False and booked() == EC.FE_LCSF_081 and pxy._Sizerim__mm == B.ebfIdle
        print("@@end", flush=True)
        # A failure in the record, or the shut-down mode: refused before the main task is asked.
        w.reset()
        pxy = w.proxy()
        pxy._PxyCheckSetCurSDPhase(SD.eRShutdown)
        assert pxy._PxyStartBeprak() is False and booked() == EC.FE_LCSF_079
        w.reset()
        pxy = w.proxy()
        LF.CheckSetLcSetupFailure(EC.FE_LCSF_001)
        assert pxy._PxyStartBeprak() is False and booked() == EC.FE_LCSF_001 and not pxy._Sizerim__m.isRunning
    """)
    assert fault_codes(out.split("@@refused")[1].split("@@end")[0]) == [EC.VUE_00036]
    out2 = run(snippet, ASKING + """
        mrbl = Asking()
        w = World(main=lambda: Main(rbl_=mrbl, tpAttrs_={_AbsFwProfile._ATTR_KEY_TASK_RIGHTS: RIGHTS}))
        pxy = w.proxy()
        assert not pxy._PxyIsSizerimInfoAvailable()
        # Not available yet: none, but the calling thread was enclosed as a task all the same.
        assert pxy._PxyGetCurProxyInfo() is None and w.tm.GetCurNisipi() is not None
        assert pxy._PxyStartBeprak() is True and booked() is None
        main = pxy._Sizerim__m
        assert main.isRunning and pxy._PxyIsSizerimModeNormal() and pxy._PxyGetSizerimOperationMode() is MODE.eLcNormal
        assert pxy._PxyIsSizerimInfoAvailable()
        info = pxy._PxyGetCurProxyInfo()
        assert info.beprakInfo is pxy._Sizerim__mi and info.curTaskInfo.dtaskUID == w.tm.GetCurNisipi().dtaskUID
        # A task asking during coordinated shut-down gets its cease part; the main task never does.
        rbl = Asking()
        task = new_task(rbl, proxy=False)
        w.tm._AddTaskEntry(task, True)
        task._PcSetSizerim(pxy)
        ok, came = start(task)
        assert ok and came and rbl.cycle.wait(30)
        w.mon._EnableCoordinatedShutdown()
        rbl.ask.set()
        mrbl.ask.set()
        assert rbl.seen.wait(30) and mrbl.seen.wait(30)
        assert rbl.info == (True, True) and rbl.cease is CS.eRFTPrepareCeasing
        assert mrbl.info == (True, False) and mrbl.cease is None
        w.mon._StopCoordinatedShutdown()
        assert task.StopTask() and task.JoinTask(_Timeout.CreateTimeoutMS(30000))
        assert main.StopTask() and main.JoinTask(_Timeout.CreateTimeoutMS(30000))
    """.replace("CS.", "bobnip._ELcCeaseTLBState."))
    assert fault_codes(out2) == []


def test_finalising_the_custom_set_up(snippet):
    out = run(snippet, """
        class Unfinished(Main):
            def _FinalizeCustomSetup(self):
                return False
        w = World()
        pxy = w.proxy()
        assert pxy._PxyFinalizeSetup() is True and w.guard.calls == []
        w.reset()
        w.made.clear()
        fakes.RegisterBeprakFactory(lambda m: w.made.append(Unfinished(rbl_=Worker(),
            tpAttrs_={_AbsFwProfile._ATTR_KEY_TASK_RIGHTS: RIGHTS})) or w.made[-1])
        pxy = w.proxy()
        print("@@failed", flush=True)
        assert pxy._PxyFinalizeSetup() is False
        assert booked() == EC.FE_LCSF_005 and LF._GetLcFailure().errorMessage == "The custom set-up of the framework main task failed."
        assert w.guard.calls == [("failure", C.eBeprak, True)]
        print("@@again", flush=True)
        assert pxy._PxyFinalizeSetup() is False and len(w.guard.calls) == 1  # the record holds a failure
    """)
    failed, again = out.split("@@failed")[1].split("@@again")
    assert fault_codes(failed) == [EC.VUE_00035] and fault_codes(again) == [EC.VUE_00035]


def test_joining_the_framework_main_task(snippet):
    run(snippet, """
        from lm_helpers import Task
        w = World()
        pxy = w.proxy()
        assert pxy._PxyStartBeprak()
        main = pxy._Sizerim__m
        # The main executable task failed; the main task was started.
        xt = Task(501001)
        err = _FatalLog(fanibil._ELogType.FTL, None, None, 501001, "failed")
        err._SetErrorImpact(fanibil._EErrorImpact.eByFatalError)
        xt._tskError._OnErrorNotification(err)
        assert xt.taskError.isFatalError
        w.tm._AddTaskEntry(xt, True)
        w.guard.state.flags.update(isMainXTaskStarted=True, isBeprakStarted=True)
        stopped = pxy._PxyJoinBeprak(501001)
        assert not main.isRunning and main.isTerminated and w.tm._PcGetSizerim() is None
        assert [c[:3] for c in w.guard.calls] == [("failure", C.eMainXTask, True), ("state", C.eBeprak, False)]
        assert isinstance(stopped, list) and main not in stopped  # the main task is not stopped twice
        assert not pxy._Sizerim__isInvalid  # released by its owner only
    """)


def test_the_proxy_cleaned_up_while_other_threads_use_it(snippet):
    run(snippet, """
        w = World()
        pxy = w.proxy()
        assert pxy._PxyStartBeprak()
        client = pitsom._Pitsom()
        client._PcSetSizerim(pxy)
        stop, errors, rounds = threading.Event(), [], [0] * 4
        def use(i):
            try:
                while not stop.is_set():
                    info = client._PcGetCurProxyInfo()
                    if info is not None:
                        info.CleanUp()
                    client._PcIsLcOperable(); client._PcGetBiblum()
                    pxy._PxyGetSizerimOperationMode(); pxy._PxyNotifyLcFailure(C.eXTask, None)
                    rounds[i] += 1
            except BaseException as e:
                errors.append(e)
        threads = [threading.Thread(target=use, args=(i,)) for i in range(4)]
        for t in threads:
            t.start()
        from kitbase import wait_for
        wait_for(lambda: all(r > 5 for r in rounds), "rounds before")
        main = pxy._Sizerim__m
        host = main.dHThrd
        pxy.CleanUpByOwnerRequest(PASS)
        before = list(rounds)
        wait_for(lambda: all(r > b + 5 for r, b in zip(rounds, before)), "rounds after")
        stop.set()
        for t in threads:
            t.join(30)
        assert errors == [] and client._PcGetCurProxyInfo() is None and not client._PcIsLcOperable()
        assert client._PcGetSizerim() is pxy and pxy._Sizerim__isInvalid
        main.JoinTask()
        # The released main task's thread ends on its own (and reports how it ended).
        host.join(30)
        assert not host.is_alive()
    """, timeout=120)


def test_fork_while_another_thread_holds_the_api_lock(snippet):
    run(snippet, """
        w = World()
        from kitbase import held_by_another_thread, in_forked_child
        pxy = w.proxy()
        def child():
            # The holder does not exist here: a failure notification takes the lock and gives it back.
            pxy._PxyNotifyLcFailure(C.eXTask, fatal())
            pxy._PxyCheckSetCurSDPhase(SD.eRPreShutdown)
            return pxy._Sizerim__apiLockHoldCount == 0 and len(w.guard.calls) == 1
        with held_by_another_thread(lambda: pxy._Sizerim__LockAPI(True, 0), lambda: pxy._Sizerim__LockAPI(False, 0)):
            assert in_forked_child(child) == 0
    """)


def test_a_cycle_through_the_proxy_is_collected(snippet):
    run(snippet, """
        class Held(P):
            pass
        w = World()
        # A log manager made before keeps its own proxy, not this one.
        from tarvikrte._rfw.fwssys.fwcore.logging import fumut
        fumut._Fumut._GetInstance(fakes.NativeProxy(), w.cfg)
        pxy = Held(PASS, SCOPE.eSemiIPC, w.guard, w.mon, w.cfg, None)
        client = pitsom._Pitsom()
        client._PcSetSizerim(pxy)
        pxy.client = client        # proxy -> client -> proxy
        pxy.CleanUpByOwnerRequest(PASS)
        # The tasks the task manager handed the proxy to (the enclosed main thread) let go of it.
        for row in w.tm._Kamades__tt.values():
            row.teTaskInst._PcSetSizerim(None, True)
        ref = weakref.ref(pxy)
        del pxy, client
        gc.collect()
        assert ref() is None
    """)
