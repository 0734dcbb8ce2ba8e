"""The dependency manager's scope step: the rules that refuse, skip or admit a step (as a table of
cases), what a failed or raising step books and prints, the text form and the release. The
deputies are recording stand-ins; the cases run in one fresh interpreter, each on a new manager,
failure record and execution history."""

import json

import pytest

from dm_helpers import DM_PRELUDE
from ld_helpers import run, section, PRELUDE
from testkit import fault_codes
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as EC
from kitbase import snippet_runner

CASE_SCRIPT = '''
recording_deputies()

def run_case(label, start, tgt, kw=None, state=None, prebook=False, phases=(), answer=True, no_state=False):
    LF._ClearInstance()
    h = history(PH.eConfigPhase)
    g = Guard()
    dm = manager(guard=g)
    assert dm.lcScope is SC.ePreIPC
    path = {"eIdle": [SC.eIdle], "ePreIPC": [], "eSemiIPC": [SC.eSemiIPC], "eFullIPC": [SC.eSemiIPC, SC.eFullIPC]}
    for step in path[start]:
        assert dm.UpdateLcScope(step) is XC.eContinueOrOK
    g.state.flags.update(state or {})
    if no_state:
        g.state = None
    if prebook:
        LF.CheckSetLcSetupFailure(EC.FE_LCSF_001)
    for ph in phases:
        h._AddExecutionState(getattr(PH, ph), Driver(1))
    ANSWERS[SID.eIPC] = answer
    asked()
    g.asked = 0
    mark(label)
    res = dm.UpdateLcScope(getattr(SC, tgt) if isinstance(tgt, str) else tgt, **(kw or {}))
    mark("after " + label)
    out = {"res": res.name, "booked": failure(), "asked": asked(), "scope": dm.lcScope.name,
           "guard": g.asked}
    ANSWERS.clear()
    dm.CleanUpByOwnerRequest(7)
    return out

def raising(xcp):
    def answer(tgt, cmd):
        raise xcp
    return answer

results = {}
'''

OK, NOK = "eContinueOrOK", "eStopOrNOK"
ASK_UP = [("eIPC", "eSemiIPC", "ePreIPC", False, False)]

# case -> (run_case arguments, answer, booked code (None: nothing), deputies asked, scope after, guard asked,
#          codes printed)
CASES = {
    "the current scope without flags, stopped and failed": (
        "'ePreIPC', 'ePreIPC', state={'isLcStopped': True, 'isLcFailed': True, 'hasLcAnyFailureState': True}",
        OK, None, [], "ePreIPC", 0, []),
    "no scope member": ("'ePreIPC', None", NOK, "FE_LCSF_032", [], "ePreIPC", 1, []),
    "the value of a scope": ("'ePreIPC', 2", NOK, "FE_LCSF_032", [], "ePreIPC", 1, []),
    "stopped, a re-entry with a flag": ("'ePreIPC', 'ePreIPC', {'bFinalize_': True}, state={'isLcStopped': True}",
                                        NOK, "FE_LCSF_033", [], "ePreIPC", 1, []),
    "stopped, one step down": ("'eSemiIPC', 'ePreIPC', state={'isLcStopped': True}", NOK, "FE_LCSF_033", [],
                               "eSemiIPC", 1, []),
    "stopped, two steps": ("'eIdle', 'eSemiIPC', state={'isLcStopped': True}", NOK, "FE_LCSF_033", [], "eIdle", 1,
                           []),
    "two steps up": ("'eIdle', 'eSemiIPC'", NOK, "FE_LCSF_034", [], "eIdle", 1, []),
    "two steps down": ("'eFullIPC', 'ePreIPC'", NOK, "FE_LCSF_034", [], "eFullIPC", 1, []),
    "a failure before the configuration phase passed": (
        "'ePreIPC', 'eSemiIPC', state={'isLcFailed': True, 'hasLcAnyFailureState': True}, prebook=True",
        OK, "FE_LCSF_001", [], "ePreIPC", 1, []),
    "failed life cycle, one step down": (
        "'eSemiIPC', 'ePreIPC', state={'isLcFailed': True, 'hasLcAnyFailureState': True}, phases=['eSemiBoostPhase']",
        NOK, "FE_LCSF_035", [], "eSemiIPC", 1, []),
    "a component failed, one step up": (
        "'ePreIPC', 'eSemiIPC', state={'hasLcAnyFailureState': True}", NOK, "FE_LCSF_036", [], "ePreIPC", 1, []),
    "a component failed, one step down": (
        "'eSemiIPC', 'ePreIPC', state={'hasLcAnyFailureState': True}", OK, None,
        [("eIPC", "ePreIPC", "eSemiIPC", False, False)], "ePreIPC", 1, []),
    "a component failed, re-entry with finalize": (
        "'eFullIPC', 'eFullIPC', {'bFinalize_': True}, state={'hasLcAnyFailureState': True}", OK, None,
        [("eLogging", "eFullIPC", "eFullIPC", False, True), ("eIPC", "eFullIPC", "eFullIPC", False, True)],
        "eFullIPC", 1, []),
    "re-entry with both flags": (
        "'ePreIPC', 'ePreIPC', {'bForceReinject_': 1, 'bFinalize_': 'yes'}", OK, None,
        [("eLogging", "ePreIPC", "ePreIPC", True, True), ("eIPC", "ePreIPC", "ePreIPC", True, True)], "ePreIPC", 1,
        []),
    "one step up": ("'ePreIPC', 'eSemiIPC'", OK, None, ASK_UP, "eSemiIPC", 1, []),
    "after the set-up passed a refusal books nothing": ("'ePreIPC', None, phases=['eSetupPassed']", NOK, None, [],
                                                        "ePreIPC", 1, []),
    "no life-cycle state": ("'ePreIPC', 'eSemiIPC', no_state=True", NOK, None, [], "ePreIPC", 1, []),
    "the deputies fail": ("'ePreIPC', 'eSemiIPC', answer=False", NOK, "FE_LCSF_090", ASK_UP, "ePreIPC", 1,
                          [EC.VFE_00005, EC.FE_LCSF_090]),
    "the deputies fail after the set-up passed": (
        "'ePreIPC', 'eSemiIPC', answer=False, phases=['eSetupPassed']", NOK, None, ASK_UP, "ePreIPC", 1,
        [EC.VFE_00005, EC.FE_LCSF_090]),
    "a deputy raises": ("'ePreIPC', 'eSemiIPC', answer=raising(ValueError('bad'))", NOK, "FE_LCSF_091", ASK_UP,
                        "ePreIPC", 1, [EC.FE_LCSF_091]),
    "a deputy is interrupted": ("'ePreIPC', 'eSemiIPC', answer=raising(KeyboardInterrupt())", NOK, "FE_LCSF_091",
                                ASK_UP, "ePreIPC", 1, [EC.FE_LCSF_091]),
    "a deputy exits": ("'ePreIPC', 'eSemiIPC', answer=raising(SystemExit(2))", NOK, "FE_LCSF_091", ASK_UP, "ePreIPC",
                       1, [EC.FE_LCSF_091]),
}


@pytest.fixture(scope="module")
def outcomes():
    from conftest import run_snippet
    from ld_helpers import PRELUDE

    lines = [CASE_SCRIPT]
    for label, case in CASES.items():
        lines.append(f"results[{label!r}] = run_case({label!r}, {case[0]})")
    lines.append('print("@@RESULT@@" + json.dumps(results), flush=True)')
    res = run_snippet(PRELUDE + DM_PRELUDE + "\n".join(lines), timeout=120)
    out = res.stdout + res.stderr
    marker = [ln for ln in res.stdout.splitlines() if ln.startswith("@@RESULT@@")]
    assert marker, out
    return json.loads(marker[-1][len("@@RESULT@@"):]), out


@pytest.mark.parametrize("label", CASES)
def test_scope_step_rules(outcomes, label):
    results, out = outcomes
    _args, answer, booked, asked, scope, guard, printed = CASES[label]
    got = results[label]
    assert (got["res"], got["scope"], got["guard"]) == (answer, scope, guard)
    assert [tuple(a) for a in got["asked"]] == asked
    assert (got["booked"][0] if got["booked"] else None) == booked
    assert fault_codes(section(out, label)) == printed


def test_messages_of_failed_steps(outcomes):
    results, _out = outcomes
    from tarvikrte._rfw.fwtdb.runuti import _EGilado as TID, _Runuti

    assert results["the deputies fail"]["booked"][1] == _Runuti.GetText(TID.eLogMsg_LcDepManager_TID_003).format(
        "PreIPC", "SemiIPC")
    # a raised exception is booked with its wrapped form, the traceback of what was raised included
    for label, name in (("a deputy raises", "ValueError"), ("a deputy is interrupted", "KeyboardInterrupt"),
                        ("a deputy exits", "SystemExit")):
        msg = results[label]["booked"][1]
        assert msg.startswith(_Runuti.GetText(TID.eLogMsg_LcDepManager_TID_004).format("")[:20])
        assert name in msg and "Traceback" in msg and "in answer" in msg, msg


_run = snippet_runner(PRELUDE + DM_PRELUDE, ok="last")


def test_text_form_and_release(snippet):
    _run(snippet, """
        history()
        released = tracked_deputies(LOG)
        dm = manager()
        assert dm.ToString() == str(dm) == "_LcDepManager(scope=PreIPC, state=STATE)"
        sd, sc, fc = dm._LcDepManager__sd, dm.subsystemConfigSupervisor, dm.fwConfig
        opts = fc.fwStartOptions
        assert koriz._SSDeputySupervisor._SSDeputySupervisor__sgltn is sd and sd.numSubsystems == 2
        assert dm._LcDepManager__h == __import__("tarvikrte._rfwpia.fiplud", fromlist=["x"])._Fiplud.GetHash("_LcDepManager")
        dm.CleanUpByOwnerRequest(8)  # another pass changes nothing
        assert registered() is dm
        dm.CleanUpByOwnerRequest(7)
        assert released == [SID.eLogging, SID.eIPC] and sd.deputyID is None
        assert sc.subsystemID is None and not fc.isValid and not opts._isValid
        assert registered() is None and koriz._SSDeputySupervisor._SSDeputySupervisor__sgltn is None
        assert (dm.lcScope, dm.fwConfig, dm.subsystemConfigSupervisor, dm._LcDepManager__g) == (None,) * 4
        assert dm.ToString() == "" and dm._ToString() is None
        assert dm.UpdateLcScope(SC.ePreIPC) is XC.eStopOrNOK
        # a new manager may follow
        again = manager()
        assert registered() is again and again.lcScope is SC.ePreIPC

        class Named(vuslal._LcDepManager):
            pass
        again.CleanUpByOwnerRequest(7)
        named = Named(7, satuvop._Satuvop(8), Guard(), [])
        assert str(named) == "Named(scope=PreIPC, state=STATE)"
        # the own pass derives from the class's name
        assert named._LcDepManager__h == __import__("tarvikrte._rfwpia.fiplud", fromlist=["x"])._Fiplud.GetHash("Named")
    """)


def test_virtual_system_exit_leaves_a_failed_step_and_construction(snippet):
    out = _run(snippet, """
        history()
        recording_deputies()
        dm = manager()
        kafura._SetVSystemExitStatus(True)
        VSE = kafura._VSystemExit
        ANSWERS[SID.eIPC] = False
        mark("step")
        # the supervisor deputy's report raises it; it passes up to the step, which fails (and books)
        # and whose own report raises it anew
        try:
            dm.UpdateLcScope(SC.eSemiIPC)
        except VSE:
            print("step left with the virtual system exit", flush=True)
        assert dm.lcScope is SC.ePreIPC
        print("@@BOOKED", json.dumps(failure()), flush=True)
        dm.CleanUpByOwnerRequest(7)
        mark("construction")
        fakes.RegisterDeputyFactory(lambda sid, p: 1 / 0)
        try:
            manager()
        except VSE:
            print("construction left with the virtual system exit", flush=True)
        assert registered() is None
        kafura._SetVSystemExitStatus(False)
        mark("end")
    """)
    step = section(out, "step")
    assert fault_codes(step) == [EC.VFE_00005, EC.FE_LCSF_091] and "step left with the virtual system exit" in step
    booked = json.loads(out.split("@@BOOKED ", 1)[1].splitlines()[0])
    assert booked[0] == "FE_LCSF_091" and "Traceback" not in booked[1]  # taken over, not wrapped
    assert fault_codes(section(out, "construction")) == [EC.VFE_00323]
    assert "construction left with the virtual system exit" in section(out, "construction")
