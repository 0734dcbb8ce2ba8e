"""The subsystem deputy base: construction checks, the command a scope step means for a deputy (the
six-row choice), the deputy state it books, and its release. Deputies hold no process-wide state,
so these run in the test process."""

import pytest

from testkit import fault_reports as reports  # noqa: F401  (fixture)
from tarvikrte._rfw.fwssys.fwcore.lc.rigaveg import _Rigaveg as R
from tarvikrte._rfw.fwssys.fwcore.lc.tasnan import _ELcScope as SC
from tarvikrte._rfw.fwssys.fwcore.types.sidalir import _EDepInjCmd as CMD, _ESubSysID as SID
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as EC

ST = R._ERigavegState
PASS = 4711


class Rec(R):
    """A deputy whose command handler records (target, command) and answers `answer`."""

    def __init__(self, hs=SC.eFullIPC, sid=SID.eIPC, answer=True, ppass=PASS):
        super().__init__(ppass, sid, hs)
        self.cmds, self.answer = [], answer

    def _ProcDeputyCmd(self, tgtScope_, dinjCmd_, subsysCfg_):
        self.cmds.append((tgtScope_, dinjCmd_, subsysCfg_))
        if isinstance(self.answer, BaseException):
            raise self.answer
        return self.answer


def test_state_enumeration():
    assert [(m.name, m.value) for m in ST] == [
        ("eSSysDFailed", -1), ("eIdle", 0), ("eInjected", 1), ("eReInjected", 2), ("eDeInjected", 3)]
    assert [m for m in ST if m.isIdle] == [ST.eIdle]
    assert [m for m in ST if m.isSSysDFailed] == [ST.eSSysDFailed]


@pytest.mark.parametrize("ppass, sid, hs, code", [
    (PASS, "logging", SC.ePreIPC, EC.VFE_00405),
    (PASS, "logging", SC.eIdle, EC.VFE_00405),      # only the first refusal is reported
    (PASS, SID.eIPC, SC.eIdle, EC.VFE_00406),
    (PASS, SID.eIPC, 3, EC.VFE_00406),              # the value of a scope is no scope
    ("pass", SID.eIPC, SC.eFullIPC, EC.VFE_00486),  # the base refuses the pass
])
def test_refused_construction_leaves_an_unusable_deputy(reports, ppass, sid, hs, code):
    d = Rec(ppass=ppass, sid=sid, hs=hs)
    assert reports() == [code]
    assert (d.deputyID, d.highestScope, d._deputyState) == (None, None, None)
    assert (d.isDeputyIdle, d.isDeputyFailed) == (False, False)
    # every request answers false, reports nothing and reaches no handler, scopes unchecked
    assert d.ProcLcScopeUpdateRequest(SC.ePreIPC, SC.eIdle, None) is False
    assert d.ProcLcScopeUpdateRequest("x", "y", None) is False
    assert d.cmds == [] and reports() == []


def test_fresh_deputy_and_release(reports):
    d = Rec(sid=SID.eLogging, hs=SC.ePreIPC)
    assert (d.deputyID, d.highestScope, d._deputyState) == (SID.eLogging, SC.ePreIPC, ST.eIdle)
    assert d.isDeputyIdle and not d.isDeputyFailed and d.ToString() == "" and str(d) == ""
    d.CleanUpByOwnerRequest(PASS + 1)  # another pass changes nothing
    assert d.deputyID is SID.eLogging
    d.CleanUpByOwnerRequest(PASS)
    assert (d._Rigaveg__sid, d._Rigaveg__st, d._Rigaveg__hs) == (None, None, None)
    assert d.ProcLcScopeUpdateRequest(SC.ePreIPC, SC.eIdle, None) is False and d.cmds == []
    assert reports() == []


# (highest scope, source, target, force, finalize, already injected) -> command (None: eDontCare)
CHOICE = {
    "1 beyond the highest, forced": (SC.ePreIPC, SC.ePreIPC, SC.eSemiIPC, True, False, True, CMD.eReInject),
    "1 re-entry, forced wins over finalize": (SC.eFullIPC, SC.eFullIPC, SC.eFullIPC, True, True, True, CMD.eReInject),
    "1 forced re-entry of an idle deputy above its range": (SC.ePreIPC, SC.eFullIPC, SC.eFullIPC, True, False, False,
                                                             CMD.eReInject),
    "2 re-entry with finalize": (SC.eFullIPC, SC.eSemiIPC, SC.eSemiIPC, False, True, False, CMD.eFinalize),
    "3 finalize counts only on a re-entry": (SC.ePreIPC, SC.ePreIPC, SC.eSemiIPC, False, True, True, None),
    "3 re-entry without flags": (SC.eFullIPC, SC.eFullIPC, SC.eFullIPC, False, False, True, None),
    "4 up within the range, flags ignored": (SC.eFullIPC, SC.eIdle, SC.ePreIPC, True, True, False, CMD.eInject),
    "5 down within the range": (SC.eFullIPC, SC.eSemiIPC, SC.ePreIPC, True, False, True, CMD.eDeInject),
    "6 down, never injected": (SC.eFullIPC, SC.eFullIPC, SC.eSemiIPC, False, False, False, None),
}


@pytest.mark.parametrize("case", CHOICE)
def test_command_choice(reports, case):
    hs, src, tgt, force, fin, injected, expected = CHOICE[case]
    d = Rec(hs=hs)
    if injected:
        d._SetInjected()
    # the flags count by their truth value
    res = d.ProcLcScopeUpdateRequest(tgt, src, "cfg", bForceReinject_=int(force), bFinalize_=[0] if fin else "")
    assert res is True
    assert d.cmds == ([] if expected is None else [(tgt, expected, "cfg")])
    assert reports() == []


WALK = [  # (source, target, flags) and the commands of deputies with highest scope pre-IPC and full IPC
    (SC.eIdle, SC.ePreIPC, {}, CMD.eInject, CMD.eInject),
    (SC.ePreIPC, SC.eSemiIPC, {}, None, CMD.eInject),
    (SC.eSemiIPC, SC.eFullIPC, {}, None, CMD.eInject),
    (SC.eFullIPC, SC.eFullIPC, {"bFinalize_": True}, CMD.eFinalize, CMD.eFinalize),
    (SC.eFullIPC, SC.eFullIPC, {"bForceReinject_": True}, CMD.eReInject, CMD.eReInject),
    (SC.eFullIPC, SC.eFullIPC, {"bForceReinject_": True, "bFinalize_": True}, CMD.eReInject, CMD.eReInject),
    (SC.eFullIPC, SC.eFullIPC, {}, None, None),
    (SC.eFullIPC, SC.eSemiIPC, {}, None, CMD.eDeInject),
    (SC.eSemiIPC, SC.ePreIPC, {}, CMD.eDeInject, CMD.eDeInject),
    (SC.ePreIPC, SC.eIdle, {}, CMD.eDeInject, CMD.eDeInject),
]


def test_full_walk_commands_and_states(reports):
    low, high = Rec(hs=SC.ePreIPC, sid=SID.eLogging), Rec(hs=SC.eFullIPC)
    for src, tgt, flags, want_low, want_high in WALK:
        for d, want in ((low, want_low), (high, want_high)):
            before = len(d.cmds)
            assert d.ProcLcScopeUpdateRequest(tgt, src, None, **flags) is True
            assert [c[1] for c in d.cmds[before:]] == ([] if want is None else [want]), (src, tgt, flags)
    assert low._deputyState is ST.eDeInjected and high._deputyState is ST.eDeInjected
    assert reports() == []


def test_failure_books_the_failed_state_and_is_not_final(reports):
    d = Rec(answer=0)
    # the handler's answer comes back unchanged; its truth value books the state
    assert d.ProcLcScopeUpdateRequest(SC.ePreIPC, SC.eIdle, None) == 0
    assert d._deputyState is ST.eSSysDFailed and d.isDeputyFailed and not d.isDeputyIdle
    d.answer = "done"
    assert d.ProcLcScopeUpdateRequest(SC.ePreIPC, SC.eIdle, None) == "done"
    assert [c[1] for c in d.cmds] == [CMD.eInject, CMD.eInject] and d._deputyState is ST.eInjected
    # a failed finalize fails; a successful one leaves the state as it is
    d.answer = None
    assert d.ProcLcScopeUpdateRequest(SC.eFullIPC, SC.eFullIPC, None, bFinalize_=True) is None
    assert d._deputyState is ST.eSSysDFailed
    d.answer = True
    assert d.ProcLcScopeUpdateRequest(SC.eFullIPC, SC.eFullIPC, None, bFinalize_=True) is True
    assert d._deputyState is ST.eSSysDFailed
    # a failed deputy counts as not idle: a step down de-injects
    assert d.ProcLcScopeUpdateRequest(SC.eSemiIPC, SC.eFullIPC, None) is True
    assert d.cmds[-1][1] is CMD.eDeInject and d._deputyState is ST.eDeInjected
    assert reports() == []


def test_base_handler_and_refused_scopes(reports):
    d = R(PASS, SID.eSupervisor, SC.eFullIPC)  # no override: every command succeeds
    for (src, tgt, flags), state in [((SC.eIdle, SC.ePreIPC, {}), ST.eInjected),
                                     ((SC.ePreIPC, SC.ePreIPC, {"bForceReinject_": True}), ST.eReInjected),
                                     ((SC.ePreIPC, SC.eIdle, {}), ST.eDeInjected)]:
        assert d.ProcLcScopeUpdateRequest(tgt, src, None, **flags) is True and d._deputyState is state
    assert d._ProcDeputyCmd(None, None, None) is True
    # scopes that are no members: one report, no command, no state change
    fresh = Rec()
    assert fresh.ProcLcScopeUpdateRequest(SC.ePreIPC, 0, None) is False
    assert fresh.ProcLcScopeUpdateRequest("x", "y", None) is False
    assert fresh.cmds == [] and fresh._deputyState is ST.eIdle
    assert reports() == [EC.VFE_00407, EC.VFE_00407]


@pytest.mark.parametrize("xcp", [RuntimeError("boom"), KeyboardInterrupt(), SystemExit(3)])
def test_an_exception_of_the_handler_passes_and_changes_nothing(reports, xcp):
    d = Rec(answer=xcp)
    with pytest.raises(type(xcp)):
        d.ProcLcScopeUpdateRequest(SC.ePreIPC, SC.eIdle, None)
    assert d._deputyState is ST.eIdle and reports() == []


def test_a_subclass_built_and_dropped_is_collected():
    import gc
    import weakref

    class Cyclic(Rec):
        pass

    d = Cyclic()
    d.me = d  # a cycle through the deputy
    ref = weakref.ref(d)
    del d
    gc.collect()
    assert ref() is None
