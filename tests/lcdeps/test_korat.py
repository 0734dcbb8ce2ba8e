"""The IPC subsystem deputy: which class-level hooks each command calls at each target scope, in
which order and with which arguments (the selection rule and the actions of its fifteen entities,
as a table), how a failed hook ends the walk, and the refused commands. The hooks are recorded by a
stand-in set; the runtime policies of a case are set in its own interpreter."""

import json

import pytest

from ld_helpers import run, section
from testkit import fault_codes
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as EC

# The calls of a case as the script reports them: hook name and its arguments, enumeration members
# by name, classes as "class <name>", the access key as whether it was the class's own.
CASE_SCRIPT = """
def face(v):
    if isinstance(v, type):
        return "class " + v.__name__
    if isinstance(v, list):
        return [face(x) for x in v]
    return getattr(v, "name", v)

DEFAULT = object()

def run_case(label, tgt, cmd, cfg=DEFAULT, answers=None, tgt_raw=False):
    hooks = Hooks(**(answers or {}))
    fakes.RegisterIpcHooks(hooks)
    dep = korat._SSDeputyIPC(1)
    mark(label)
    try:
        res = dep._ProcDeputyCmd(tgt if tgt_raw else getattr(SC, tgt), getattr(CMD, cmd) if isinstance(cmd, str) else cmd,
                                 IpcCfg() if cfg is DEFAULT else cfg)
    except BaseException as x:
        res = "raised " + type(x).__name__
    fakes.RegisterIpcHooks(None)
    return {"res": res, "calls": [[face(a) for a in c] for c in hooks.calls]}

from tarvik import ERtePolicyID as P
from tarvikrte._rfwa.gunim import _Gunim
from tarvikrte._rfw.fwssys.fwcore.config import kugorun, mapip

def real_ipc_config():
    pol = satuvop._Satuvop(9)
    opts = kugorun._Kugorun(9, pol, [])
    return gurase._SSConfigIPC(9, pol, mapip._Mapip(9, pol, opts))
"""

MANAGER = ["_AbsFwService", "eDontCare", "eBomizap", None]
SEMI_INJECT = [
    ["_AbsFwService", "eDeInject", None, None],
    ["_AbsFwService", "eInject", None, ["eLanum", "eSudemip", "eBomizap"]],
    ["_SyncResourceBase", "eInject", True], ["_DuramGuard", "eInject"], ["_Marufe", "eInject"],
    ["_Kedriz", "eInject", 50], ["_AutoEnclosedThreadsBag", "eInject"], ["_StartupThread", "eInject", True],
    ["_Kamades", "eInject"], ["_Fumiro", "eInject", True, "class _Kamades"],
]
PRE_DEINJECT = [
    ["_DuramGuard", "eDeInject"], ["_Marufe", "eDeInject"], ["_Kedriz", "eDeInject", None],
    ["_AutoEnclosedThreadsBag", "eDeInject"], ["_StartupThread", "eDeInject", None], ["_Kamades", "eDeInject"],
    ["_Fumiro", "eDeInject", True, None], ["_Pufum", "eDeInject"],
]

# case -> (target, command, keyword arguments of run_case, policies disabled, answer, calls, fault codes)
CASES = {
    "inject pre-IPC": ("ePreIPC", "eInject", {}, [], True,
                       [["_FwApiConnectorAP", "eInject"], ["_Pufum", "eInject"], ["_LcFailure", "eInject", False]], []),
    "inject pre-IPC, silent framework log level": (
        "ePreIPC", "eInject", {"cfg": "IpcCfg(silent=True)"}, [], True,
        [["_FwApiConnectorAP", "eInject"], ["_Pufum", "eInject"], ["_LcFailure", "eInject", True]], []),
    "inject semi-IPC": ("eSemiIPC", "eInject", {}, [], True, SEMI_INJECT, []),
    "inject semi-IPC, guard off": (
        "eSemiIPC", "eInject", {"cfg": "IpcCfg(guard=False, pause=75)"}, [], True,
        SEMI_INJECT[:2] + [["_SyncResourceBase", "eInject", False], ["_Marufe", "eInject"], ["_Kedriz", "eInject", 75]]
        + SEMI_INJECT[6:], []),
    "inject semi-IPC, messaging and multiprocessing off": (
        "eSemiIPC", "eInject", {}, ["eDisableSubSystemMessaging", "eDisableSubSystemMultiProcessing"], True,
        [SEMI_INJECT[0], ["_AbsFwService", "eInject", None, ["eLanum"]]] + SEMI_INJECT[2:], []),
    "inject full IPC": ("eFullIPC", "eInject", {}, [], True, [], []),
    "finalize full IPC": ("eFullIPC", "eFinalize", {"answers": {"_AbsFwService": "manager"}}, [], True,
                          [MANAGER, ["_FwPxsTokenMgr", "eFinalize", False], ["_Latupin", "eFinalize", True, "manager"],
                           ["_HCAAFH", "eFinalize"]], []),
    "finalize full IPC, tracking off": (
        "eFullIPC", "eFinalize", {}, ["eDisableExceptionTrackingOfChildProcesses"], True,
        [MANAGER, ["_FwPxsTokenMgr", "eFinalize", True], ["_Latupin", "eFinalize", True, True],
         ["_HCAAFH", "eFinalize"]], []),
    "finalize full IPC, multiprocessing off": ("eFullIPC", "eFinalize", {}, ["eDisableSubSystemMultiProcessing"], True,
                                               [["_HCAAFH", "eFinalize"]], []),
    "finalize semi-IPC": ("eSemiIPC", "eFinalize", {}, [], True,
                          [["_Fumiro", "eFinalize", True, None], ["_HCAAFH", "eFinalize"]], []),
    "finalize pre-IPC": ("ePreIPC", "eFinalize", {}, [], True, [["_HCAAFH", "eFinalize"]], []),
    "re-inject": ("eFullIPC", "eReInject", {}, [], True, [], []),
    "de-inject semi-IPC": ("eSemiIPC", "eDeInject", {}, [], True,
                           [["_AbsFwService", "eDeInject", None, None], ["_MsgClusterMap", "eDeInject"],
                            ["_FwPxsTokenMgr", "eDeInject", False], ["_Latupin", "eDeInject", True, None]], []),
    "de-inject semi-IPC, multiprocessing off": (
        "eSemiIPC", "eDeInject", {}, ["eDisableSubSystemMultiProcessing"], True,
        [["_AbsFwService", "eDeInject", None, None], ["_MsgClusterMap", "eDeInject"]], []),
    "de-inject pre-IPC": ("ePreIPC", "eDeInject", {}, [], True, PRE_DEINJECT, []),
    "de-inject pre-IPC, guard off": ("ePreIPC", "eDeInject", {"cfg": "IpcCfg(guard=False)"}, [], True,
                                     PRE_DEINJECT[1:], []),
    "de-inject full IPC and idle select nothing": ("eFullIPC", "eDeInject", {}, [], True, [], []),
    "a target that is no scope selects nothing": (None, "eInject", {"tgt_raw": True}, [], True, [], []),
    # failures end the walk at the next member
    "task manager refused": ("eSemiIPC", "eInject", {"answers": {"_Kamades": False}}, [], False,
                             SEMI_INJECT[:-1], [EC.VFE_00954]),
    "guard not created": ("eSemiIPC", "eInject", {"answers": {"_DuramGuard": 0}}, [], False,
                          SEMI_INJECT[:4], [EC.VFE_00954]),
    "token guide refused": ("eFullIPC", "eFinalize", {"answers": {"_FwPxsTokenMgr": False}}, [], False,
                            [MANAGER, ["_FwPxsTokenMgr", "eFinalize", False]], [EC.VFE_00954]),
    "process manager refused": ("eFullIPC", "eFinalize", {"answers": {"_Latupin": False}}, [], False,
                                [MANAGER, ["_FwPxsTokenMgr", "eFinalize", False], ["_Latupin", "eFinalize", True, True]],
                                [EC.VFE_00954]),
    "connections refused on de-inject": ("ePreIPC", "eDeInject", {"answers": {"_Fumiro": None}}, [], False,
                                         PRE_DEINJECT[:-1], [EC.VFE_00954]),
    # refused commands
    "command no member": ("eSemiIPC", 1, {"cfg": "object()"}, [], False, [], [EC.VFE_00057]),
    "configuration of another kind": ("eSemiIPC", "eInject", {"cfg": "object()"}, [], False, [], [EC.VFE_00058]),
    "no configuration": ("eSemiIPC", "eFinalize", {"cfg": "None"}, [], False, [], [EC.VFE_00058]),
    # the default framework log level (errors) is a silent one
    "a real IPC configuration is read": ("ePreIPC", "eInject", {"cfg": "real_ipc_config()"}, [], True,
                                         [["_FwApiConnectorAP", "eInject"], ["_Pufum", "eInject"],
                                          ["_LcFailure", "eInject", True]], []),
    "a hook raising": ("eSemiIPC", "eInject", {"answers": {"_Marufe": "boom"}}, [], "raised RuntimeError",
                       SEMI_INJECT[:5], []),
}


def _script(labels, policies):
    lines = [CASE_SCRIPT, "results = {}"]
    if policies:
        lines.append(f"_Gunim._ConfigureRtePolicy([{', '.join('P.' + p for p in policies)}])")
    for label in labels:
        tgt, cmd, kw, _pol, _res, _calls, _codes = CASES[label]
        args = []
        for key, val in kw.items():
            if key == "cfg":
                args.append(f"cfg={val}")
            elif key == "answers":
                parts = [f"{name!r}: " + ("(lambda *a: (_ for _ in ()).throw(RuntimeError('boom')))" if ans == "boom"
                                          else repr(ans)) for name, ans in val.items()]
                args.append("answers={" + ", ".join(parts) + "}")
            else:
                args.append(f"{key}={val!r}")
        lines.append(f"results[{label!r}] = run_case({label!r}, {tgt!r}, {cmd!r}, {', '.join(args)})")
    lines.append('mark("end")')
    lines.append('print("@@RESULT@@" + json.dumps(results), flush=True)')
    return "\n".join(lines)


@pytest.fixture(scope="module")
def outcomes():
    """Every case, run in one interpreter per set of disabled policies."""
    from conftest import run_snippet
    from ld_helpers import PRELUDE

    groups = {}
    for label, case in CASES.items():
        groups.setdefault(tuple(case[3]), []).append(label)
    results, outputs = {}, {}
    for pols, labels in groups.items():
        res = run_snippet(PRELUDE + _script(labels, pols), timeout=120)
        out = res.stdout + res.stderr
        marker = [ln for ln in res.stdout.splitlines() if ln.startswith("@@RESULT@@")]
        assert marker, out
        results.update(json.loads(marker[-1][len("@@RESULT@@"):]))
        for label in labels:
            outputs[label] = section(out, label)
    return results, outputs


@pytest.mark.parametrize("label", CASES)
def test_hooks_called_per_command_and_scope(outcomes, label):
    results, outputs = outcomes
    _tgt, _cmd, _kw, _pol, answer, calls, codes = CASES[label]
    assert results[label]["calls"] == calls
    assert results[label]["res"] == answer
    assert fault_codes(outputs[label]) == codes


def test_class_level_lists_and_deputy_identity(snippet):
    run(snippet, """
        D = korat._SSDeputyIPC
        assert (D._SSDeputyIPC__lstPre, D._SSDeputyIPC__lstSemi, D._SSDeputyIPC__lstFull) == (None, None, None)
        d1 = D(5)
        lists = (D._SSDeputyIPC__lstPre, D._SSDeputyIPC__lstSemi, D._SSDeputyIPC__lstFull)
        assert lists == (
            [ENT.eFwApi__ConnAccessLock, ENT.eFwApiImplShare__AccessLock, ENT.eLcFailure__LcResultSilentMode],
            [ENT.eSyncResourcesGuard__Singleton, ENT.eTaskManager__Singleton, ENT.eTaskID__Defines,
             ENT.eExecutionProfile__LcMonitorRunCycle, ENT.eAutoEnclosedThreadsBag, ENT.eStartupThread__Singleton,
             ENT.eAbsFwService__DefineFwsTable, ENT.eXTaskConn__PRFC, ENT.eApiXtorHelper__SetUp],
            [ENT.eAbsFwService__CleanFwsTable, ENT.eMessageClusterMap__CleanMap, ENT.eXProcConn__PMI,
             ENT.eApiXtorHelper__SetUp])
        # every entity stands in a list
        assert set(ENT) == set(lists[0]) | set(lists[1]) | set(lists[2])
        d1.CleanUpByOwnerRequest(5)
        d2 = D(6)
        assert (D._SSDeputyIPC__lstPre, D._SSDeputyIPC__lstSemi, D._SSDeputyIPC__lstFull) == lists
        assert (d2.deputyID, d2.highestScope, d2._deputyState) == (SID.eIPC, SC.eFullIPC, ST.eIdle)
        assert d1.deputyID is None and str(d2) == ""
        # the state follows the walk's answer through the base
        hooks = Hooks(_Kamades=False)
        fakes.RegisterIpcHooks(hooks)
        assert d2.ProcLcScopeUpdateRequest(SC.eSemiIPC, SC.ePreIPC, IpcCfg()) is False
        assert d2.isDeputyFailed
        hooks.answers.clear()
        assert d2.ProcLcScopeUpdateRequest(SC.eSemiIPC, SC.ePreIPC, IpcCfg()) is True
        assert d2._deputyState is ST.eInjected
    """)
