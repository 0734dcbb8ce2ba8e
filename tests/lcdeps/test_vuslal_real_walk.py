"""A start's scope walk with the runtime's own deputies and the real class-level hooks of the built
subsystems (task manager, synchronisation guard, task identifiers, start-up thread, token manager,
child-process slot, cluster map, failure record): up to full IPC, the finalize re-entry and down to
idle, twice in one process; and the interpreter's exit while a daemon thread is held inside a scope
step. The hooks of the owners built later (service base, user-task connection, API access point,
API executor) are recording stand-ins registered through their seams."""

import json

import pytest

from dm_helpers import DM_PRELUDE
from ld_helpers import PRELUDE, faults
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as EC
from kitbase import snippet_runner

REAL_PRELUDE = '''
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk import biblum, marufe, kedriz
from tarvikrte._rfw.fwssys.fwcore.ipc.ipcp import lineba, pimebav
from tarvikrte._rfw.fwssys.fwmp import latupin
from tarvikrte._rfw.fwssys.fwmp.pxs import bormeb
from tarvikrte._rfw.fwssys.fwmsg.disp import pinon

CALLS = []
TABLE = {"services": None, "prfc": None}
PM = fakes.Bomizap()


def service_base(cmd, fwsid, lst):
    """The service table: de-inject cleans it, a list defines it, an identifier fetches the running
    process manager (only while the table holds it)."""
    CALLS.append(("_AbsFwService", cmd.name, getattr(fwsid, "name", fwsid), [s.name for s in lst or []]))
    if cmd is CMD.eDeInject:
        TABLE["services"] = None
    elif lst is not None:
        TABLE["services"] = [s.name for s in lst]
    elif fwsid is not None and TABLE["services"] and fwsid.name in TABLE["services"]:
        return PM
    return None


def task_connection(cmd, keyok, prfc):
    """The user-task connection: with its own key, sets or drops the task manager reference."""
    CALLS.append(("_Fumiro", cmd.name, keyok, getattr(prfc, "__name__", prfc)))
    if not keyok:
        return False
    if (TABLE["prfc"] is None) != (prfc is None):
        TABLE["prfc"] = prfc
    return True


def stand_in_hooks():
    fakes.RegisterClassHook("_AbsFwService", service_base)
    fakes.RegisterClassHook("_Fumiro", task_connection)
    fakes.RegisterClassHook("_FwApiConnectorAP", lambda cmd: CALLS.append(("_FwApiConnectorAP", cmd.name)))
    fakes.RegisterClassHook("_HCAAFH", lambda cmd: CALLS.append(("_HCAAFH", cmd.name)) or True)


def state():
    """The class-level state the deputies install and remove."""
    return {
        "task manager": biblum._TaskManager._theTMgrImpl is not None,
        "sync guard": lineba._DuramGuard._GetInstance() is not None,
        "guard reports": pimebav._SyncResourceBase._IsDuramGuardEnabled(),
        "run pause": kedriz._Kedriz._GetLcMonitorCyclicRunPauseTimespanMS(),
        "process manager slot": type(latupin._Latupin._Latupin__pmi).__name__,
        "token guide": bormeb._PxsTokenGuide._mstr is not None,
        "clusters": len(pinon._MsgClusterMap._MsgClusterMap__dictMsgClusters or {}),
        "services": TABLE["services"],
        "task manager reference": getattr(TABLE["prfc"], "__name__", None),
        "manager": registered() is not None,
        "supervisor deputy": koriz._SSDeputySupervisor._SSDeputySupervisor__sgltn is not None,
    }
'''

WALK = [("eSemiIPC", {}), ("eFullIPC", {}), ("eFullIPC", {"bFinalize_": True}), ("eSemiIPC", {}), ("ePreIPC", {}),
        ("eIdle", {})]


_run = snippet_runner(PRELUDE + DM_PRELUDE + REAL_PRELUDE, ok="last", forbid=("Fatal Python error", "Traceback"))


def _result(out, tag):
    return json.loads(out.split(f"@@{tag} ", 1)[1].splitlines()[0])


def test_two_walks_in_one_process(snippet):
    out = _run(snippet, f"""
        stand_in_hooks()
        WALK = {WALK!r}

        def walk():
            LF._ClearInstance()
            history(PH.eConfigPhase)
            steps = []
            dm = manager()
            steps.append(["construct", dm.lcScope.name, "", state()])
            for tgt, kw in WALK:
                res = dm.UpdateLcScope(getattr(SC, tgt), **kw)
                steps.append([tgt, dm.lcScope.name, res.name, state()])
            dm.CleanUpByOwnerRequest(7)
            steps.append(["released", "", "", state()])
            calls = list(CALLS)
            del CALLS[:]
            return {{"steps": steps, "calls": calls, "failure": failure()}}

        before = state()
        mark("first")
        first = walk()
        mark("second")
        second = walk()
        mark("end")
        print("@@WALKS", json.dumps([before, first, second]), flush=True)
    """, timeout=120)
    before, first, second = _result(out, "WALKS")
    # nothing printed, nothing booked, every step answered OK and moved the scope
    assert faults(out, "first") == faults(out, "second") == []
    for run in (first, second):
        assert run["failure"] is None
        assert [s[:3] for s in run["steps"]] == [["construct", "ePreIPC", ""]] + [
            [tgt, tgt, "eContinueOrOK"] for tgt, _ in WALK] + [["released", "", ""]]
    # the hooks of the owners built later, in the order of the walk
    services = ["eLanum", "eSudemip", "eBomizap"]
    assert first["calls"] == second["calls"] == [
        ["_FwApiConnectorAP", "eInject"],
        ["_AbsFwService", "eDeInject", None, []], ["_AbsFwService", "eInject", None, services],
        ["_Fumiro", "eInject", True, "_Kamades"],
        ["_AbsFwService", "eDontCare", "eBomizap", []], ["_HCAAFH", "eFinalize"],
        ["_AbsFwService", "eDeInject", None, []],
        ["_Fumiro", "eDeInject", True, None],
    ]
    # what each step installed or removed
    semi_up = first["steps"][1][3]
    assert (semi_up["task manager"], semi_up["sync guard"], semi_up["run pause"], semi_up["services"],
            semi_up["task manager reference"]) == (True, True, 50, services, "_Kamades")
    finalized = first["steps"][3][3]
    assert (finalized["process manager slot"], finalized["token guide"]) == ("Bomizap", True)
    semi_down = first["steps"][4][3]
    assert (semi_down["process manager slot"], semi_down["services"], semi_down["task manager"]) == ("int", None, True)
    pre_down = first["steps"][5][3]
    assert (pre_down["task manager"], pre_down["sync guard"], pre_down["run pause"],
            pre_down["task manager reference"]) == (False, False, None, None)
    # the second walk ends where the first did; it starts from what the first left (the token guide
    # stays for the process, the slot holds the number of the removed process manager)
    assert second["steps"][-1] == first["steps"][-1]
    left = first["steps"][-1][3]
    assert left == dict(before, **{"process manager slot": "int", "token guide": True})
    assert not left["manager"] and not left["supervisor deputy"]
    for a, b in zip(first["steps"], second["steps"]):
        expected = dict(a[3])
        if expected["process manager slot"] == "NoneType":
            expected.update({"process manager slot": "int", "token guide": True})
        assert b[:3] == a[:3] and b[3] == expected, (a, b)


def test_two_walks_with_multiprocessing_disabled(snippet):
    out = _run(snippet, """
        from tarvik import ERtePolicyID as P
        from tarvikrte._rfwa.gunim import _Gunim
        _Gunim._ConfigureRtePolicy([P.eDisableSubSystemMultiProcessing])
        stand_in_hooks()
        results = []
        for _ in range(2):
            LF._ClearInstance()
            history(PH.eConfigPhase)
            dm = manager()
            for tgt in ("eSemiIPC", "eFullIPC"):
                results.append(dm.UpdateLcScope(getattr(SC, tgt)).name)
            results.append(dm.UpdateLcScope(SC.eFullIPC, bFinalize_=True).name)
            for tgt in ("eSemiIPC", "ePreIPC", "eIdle"):
                results.append(dm.UpdateLcScope(getattr(SC, tgt)).name)
            dm.CleanUpByOwnerRequest(7)
        print("@@RES", json.dumps([results, CALLS, state()]), flush=True)
    """)
    results, calls, left = _result(out, "RES")
    assert results == ["eContinueOrOK"] * 12
    # the process manager is neither fetched nor installed; the executor is still set up
    assert ["_AbsFwService", "eDontCare", "eBomizap", []] not in calls and calls.count(["_HCAAFH", "eFinalize"]) == 2
    assert left["services"] is None and (left["process manager slot"], left["token guide"]) == ("NoneType", False)


@pytest.mark.parametrize("where", ["construction", "step"])
def test_exit_with_a_daemon_thread_held_in_a_scope_step(snippet, where):
    """A hook that blocks for ever holds a daemon thread inside the construction's first step or a later
    step; the interpreter ends normally meanwhile."""
    out = _run(snippet, f"""
        stand_in_hooks()
        entered, never = threading.Event(), threading.Event()
        def blocking(*args):
            entered.set()
            never.wait()
            return True
        LF._ClearInstance()
        history(PH.eConfigPhase)
        if {where!r} == "construction":
            fakes.RegisterClassHook("_FwApiConnectorAP", blocking)
            work = lambda: manager()
        else:
            dm = manager()
            fakes.RegisterClassHook("_Fumiro", lambda cmd, keyok, prfc: blocking())
            work = lambda: dm.UpdateLcScope(SC.eSemiIPC)
        threading.Thread(target=work, daemon=True).start()
        assert entered.wait(30)
        print("leaving", flush=True)
    """, timeout=60)
    assert "leaving" in out


def test_a_clean_up_from_another_thread_during_a_step(snippet):
    """The manager is released (and dropped) while a step waits in a hook: the step ends as failed,
    leaves the released manager without a scope and releases nothing twice."""
    out = _run(snippet, """
        stand_in_hooks()
        entered, go = threading.Event(), threading.Event()
        def blocking(cmd, keyok, prfc):
            entered.set()
            assert go.wait(30)
            return True
        LF._ClearInstance()
        history(PH.eConfigPhase)
        class Mgr(DM):  # a Python subclass, for its weak reference
            pass
        dm = Mgr(7, satuvop._Satuvop(8), Guard(), [])
        ref = weakref.ref(dm)
        fakes.RegisterClassHook("_Fumiro", blocking)
        answer = []
        t = threading.Thread(target=lambda: answer.append(dm.UpdateLcScope(SC.eSemiIPC)))
        t.start()
        assert entered.wait(30)
        mark("cleanup")
        dm.CleanUpByOwnerRequest(7)
        assert registered() is None
        del dm
        go.set()
        t.join(30)
        assert not t.is_alive()
        mark("end")
        gc.collect()
        assert ref() is None
        print("@@RES", json.dumps([answer[0].name, failure()]), flush=True)
    """)
    res, booked = _result(out, "RES")
    # the released supervisor configuration has nothing for the supervisor deputy's own turn
    assert res == "eStopOrNOK" and booked[0] == "FE_LCSF_090"
    assert faults(out, "cleanup") == [EC.VFE_00004, EC.FE_LCSF_090]


def test_walk_hands_the_task_manager_to_the_real_user_task_connection(snippet):
    """Without a stand-in for it, the user-task connection's own class hook receives the task manager
    class on the way up and drops it on the way down; a foreign key changes nothing and is reported."""
    out = _run(snippet, f"""
        WALK = {WALK!r}
        from tarvikrte._rfw.fwssys.fwmt.utask.fumiro import _Fumiro
        fakes.RegisterClassHook("_AbsFwService", service_base)
        fakes.RegisterClassHook("_FwApiConnectorAP", lambda cmd: None)
        fakes.RegisterClassHook("_HCAAFH", lambda cmd: True)
        LF._ClearInstance()
        history(PH.eConfigPhase)
        dm = manager()
        seen, results = [_Fumiro._Fumiro__prfc], []
        for tgt, kw in WALK:
            results.append(dm.UpdateLcScope(getattr(SC, tgt), **kw).name)
            seen.append(_Fumiro._Fumiro__prfc)
        dm.CleanUpByOwnerRequest(7)
        mark("KEY")
        _Fumiro._ClsDepInjection(CMD.eInject, 12345, biblum._TaskManager)
        seen.append(_Fumiro._Fumiro__prfc)
        print("@@PRFC", json.dumps([results, [getattr(p, "__name__", p) for p in seen]]), flush=True)
    """)
    results, seen = _result(out, "PRFC")
    assert results == ["eContinueOrOK"] * len(WALK)
    assert seen == [None, "_Kamades", "_Kamades", "_Kamades", "_Kamades", None, None, None]
    assert faults(out, "KEY") == [EC.VFE_00035]
