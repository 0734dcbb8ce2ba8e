"""The framework main task and its main runnable in the proxy's world (the real task manager,
monitor and proxy; the guard a stand-in): the construction rules with their codes, the start
handshake (a refused start never waits), the normal-mode wait that a stop request ends, the custom
set-up finalisation that an ended main task no longer holds up, the service start with roll-back,
the main runnable's callbacks and its stored foreign fatal errors."""

import pytest

from fm_helpers import run
from testkit import fault_codes
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as EC

WORLD = """
from tarvikrte._rfw.fwssys.fwcore.base.ladin import _Timeout
from tarvikrte._rfw.fwssys.fwcore.ipc.ipcp import duram
kedriz._Kedriz._DepInjection(sidalir._EDepInjCmd.eInject, 50)
FWS._ClsDepInjection(sidalir._EDepInjCmd.eInject, None, [ID.eLanum])
BP = beprak._Beprak
w = World()
fakes.RegisterBeprakFactory(lambda lcMon_: w.made.append(BP(lcMon_)) or w.made[-1])
def joined(task):
    return task.JoinTask(_Timeout.CreateTimeoutMS(30000))
"""


def test_construction_rules_with_their_codes(snippet):
    out = run(snippet, world=WORLD, body="""
    pxy = w.proxy()
    main = pxy._Sizerim__m
    assert type(main) is BP and BP._Beprak__GetSgltn() is main and isinstance(main, tasnan.__dict__.get("_IKonuko", object)) is False
    from tarvikrte._rfw.fwssys.assys.ifs import bagnut
    assert isinstance(main, bagnut._IBeprak)
    mr = main._Beprak__mr
    assert isinstance(mr, lanum._Lanum) and mr._lcMonitorImpl is w.mon and main._Beprak__mp is not None
    print("@@second", flush=True)
    LF._ClearInstance()
    second = BP(w.mon)
    assert booked() == EC.FE_LCSF_010 and BP._Beprak__GetSgltn() is main and second._Beprak__mr is None
    second.CleanUp()
    assert BP._Beprak__GetSgltn() is main  # a refused main task's clean-up leaves the registered one
    print("@@monitor", flush=True)
    main.CleanUp()
    assert BP._Beprak__GetSgltn() is None
    LF._ClearInstance()
    bad = BP("monitor")
    assert booked() == EC.FE_LCSF_011 and bad._Beprak__mr is None
    print("@@dummy", flush=True)
    LF._ClearInstance()
    dead = sukigin._LcMonitorImpl(PASS, zukila._HCLZ(), mesovok._MesovokHistory(PASS))
    dead.CleanUpByOwnerRequest(PASS)
    refused = BP(dead)
    assert booked() == EC.FE_LCSF_012 and BP._Beprak__GetSgltn() is None
    print("@@end", flush=True)
    """)
    parts = {b.partition("\n")[0]: fault_codes(b.partition("\n")[2]) for b in out.split("@@")[1:]}
    assert parts["second"] == [EC.VFE_00079]
    assert parts["monitor"] == [EC.VFE_00080]
    assert parts["dummy"] == [EC.VFE_00066, EC.FE_LCSF_012]


def test_a_refused_start_does_not_wait_for_the_semaphore(snippet):
    out = run(snippet, world=WORLD, body="""
    pxy = w.proxy()
    main = pxy._Sizerim__m
    w.guard.state.flags.update(isLcOperable=False)  # the framework task's start is refused
    sem = duram._BinarySemaphore(True)
    got = []
    t = threading.Thread(target=lambda: got.append(main._StartBeprak(sem)), daemon=True)
    print("@@start", flush=True)
    t.start(); t.join(WAIT)
    print("@@end", flush=True)
    if t.is_alive():
        os._exit(3)  # still waiting for a semaphore nobody gives
    assert got == [False] and not main.isRunning
    """)
    assert fault_codes(out.split("@@start")[1].split("@@end")[0]) == [EC.VUE_00002]


def test_the_normal_mode_wait_ends_on_a_stop_request(snippet):
    # Started without the proxy (which would switch to normal mode): the main runnable waits at
    # ready-to-run; a stop request ends that wait, no service is started and the task ends.
    run(snippet, world=WORLD, body="""
    pxy = w.proxy()
    main = pxy._Sizerim__m
    sem = duram._BinarySemaphore(True)
    assert main._StartBeprak(sem) and main.isRunning
    time.sleep(0.2)
    assert main._Beprak__mr._isAwaitingCustomSetup and not pxy._PxyIsSizerimModeNormal()
    assert main.StopTask()
    if not joined(main):
        os._exit(3)  # the main task still polls for normal mode
    assert not main.isRunning
    """)


def test_finalisation_ends_once_the_main_task_no_longer_runs(snippet):
    out = run(snippet, world=WORLD, body="""
    pxy = w.proxy()
    main = pxy._Sizerim__m
    print("@@not normal", flush=True)
    assert main._FinalizeCustomSetup() is False
    print("@@not running", flush=True)
    pxy._Sizerim__UpdateLcOpBM(B.ebfLcNormal)  # normal mode, but the main task never ran
    got = []
    t = threading.Thread(target=lambda: got.append(main._FinalizeCustomSetup()), daemon=True)
    t.start(); t.join(WAIT)
    print("@@end", flush=True)
    if t.is_alive():
        os._exit(3)  # still polling for a main task that never runs
    assert got == [False] and main._Beprak__mr._isAwaitingCustomSetup
    """)
    parts = {b.partition("\n")[0]: fault_codes(b.partition("\n")[2]) for b in out.split("@@")[1:]}
    assert parts["not normal"] == [EC.VFE_00081] and parts["not running"] == [EC.VUE_00005]


def test_a_running_main_task_finalises_and_takes_shutdown_actions(snippet):
    out = run(snippet, world=WORLD, body="""
    pxy = w.proxy()
    main = pxy._Sizerim__m
    mr = main._Beprak__mr
    assert pxy._PxyStartBeprak() and pxy._PxyFinalizeSetup() and mr._isCustomSetupDone
    assert not mr._isCustomSetupFailed and mr._Zizuru__bA is False
    assert w.mon._isCsdsByMR  # taken over at ready-to-run
    assert main._ProcShutdownAction(SD.eRShutdown) is None  # the main runnable's answer, passed back
    print("@@failure", flush=True)
    main._ProcShutdownAction(SD.eRLcFailure)
    print("@@end", flush=True)
    assert main.StopTask() and joined(main)
    main.CleanUp()
    assert main._ProcShutdownAction(SD.eRShutdown) is False and BP._Beprak__GetSgltn() is None
    # A cleaned-up main runnable never reports its custom set-up as done.
    assert mr._isCustomSetupDone is False and mr._isAwaitingCustomSetup is False and mr._lcMonitorImpl is None
    """)
    assert fault_codes(out.split("@@failure")[1].split("@@end")[0]) == [EC.VFE_00990]


def test_main_runnable_callbacks(snippet):
    out = run(snippet, world=WORLD, body="""
    from tarvikrte._rfw.fwssys.fwcore.types import sidalir as sd
    X = sd._EExecutionCmdID
    pxy = w.proxy()
    mr = pxy._Sizerim__m._Beprak__mr
    rows = [
        (lambda: mr._ProcessInternalMsg("m", callback_=print), X.eAbortOrFailed),
        (lambda: mr._ProcessExternalMsg("m", callback_=print), X.eAbortOrFailed),
        (lambda: mr._ProcessInternalMsg("m"), X.eStopOrNOK),       # the task does not run
        (lambda: mr._OnRunProgressNotification("ready"), X.eAbortOrFailed),
        (lambda: mr._OnRunProgressNotification(marufe._ERunProgressID.eExecuteSetupDone), X.eContinueOrOK),
    ]
    for i, (call, want) in enumerate(rows):
        print(f"@@{i}", flush=True)
        assert call() == want, (i, call())
    print("@@end", flush=True)
    # Once the services' countdown began a cycle only steps the counter and goes on, also while the
    # task does not run (as here): the run phase ends through the coordinated shut-down alone.
    mr._fwSSM._HMDrsBB(False)
    before = mr._fwSSM._HCDRS__c
    assert mr._RunExecutable() == X.eContinueOrOK and mr._fwSSM._HCDRS__c == before + 1
    assert mr._RunCeaseIteration() is None and mr._GetStoredFFEsList() == []
    assert lanum._Lanum._GetMCApiMNL()[-4:] == ["_PrepareCeasing", "_RunCeaseIteration",
                                                 "_ProcFwcErrorHandlerCallback", "_OnRunProgressNotification"]
    """)
    seen = [fault_codes(b.partition("\n")[2]) for b in out.split("@@")[1:6]]
    assert seen == [[EC.VFE_00070], [EC.VFE_00071], [], [EC.VFE_00072], []]


def test_stored_foreign_fatal_errors_are_pruned_in_place(snippet):
    run(snippet, world=WORLD, body="""
    pxy = w.proxy()
    mr = pxy._Sizerim__m._Beprak__mr
    lst = mr._GetStoredFFEsList()
    pending, dead = fatal("a"), fatal("c")
    dead.CleanUp()
    lst.extend([pending, dead])
    mr._UpdateSFFEsPS()
    assert mr._GetStoredFFEsList() is lst and lst == [pending]
    mr._UpdateSFFEsPS()
    assert lst == [pending]
    # The main runnable's clean-up force-cleans what is stored and lets the list go.
    mr.CleanUp()
    assert mr._GetStoredFFEsList() is None and lst == [] and pending.isInvalid
    """)


def test_service_start_with_rollback(snippet):
    out = run(snippet, world=WORLD, body="""
    from kz_helpers import Worker as _W
    class Svc(FWS):
        def __init__(self):
            super().__init__(marufe._ERblType.eFwProcMgrRbl)
        def _RunExecutable(self):
            return True
    pxy = w.proxy()
    mr = pxy._Sizerim__m._Beprak__mr
    FWS._ClsDepInjection(sidalir._EDepInjCmd.eDeInject)
    FWS._ClsDepInjection(sidalir._EDepInjCmd.eInject, None, [ID.eLanum, ID.eBomizap])
    svc = Svc()
    assert FWS.IsActiveFws(ID.eBomizap)
    print("@@add", flush=True)
    assert mr._Zizuru__AddFws(ID.eBomizap, svc) and not mr._Zizuru__AddFws(ID.eBomizap, svc)
    assert not mr._Zizuru__AddFws(3753, svc)
    print("@@start", flush=True)
    svc.CleanUp()  # a service that can no longer start
    assert mr._StartFWCs() is False
    print("@@end", flush=True)
    assert not mr._isAwaitingCustomSetup and mr._isCustomSetupFailed and not mr._isCustomSetupDone
    """)
    add = out.split("@@add")[1].split("@@start")[0]
    start = out.split("@@start")[1].split("@@end")[0]
    assert fault_codes(add) == [EC.VFE_00078, EC.VFE_00077]
    assert fault_codes(start) == [EC.VUE_00007, EC.VFE_00075]
