"""The supervisor subsystem deputy: the transition keys and map, which deputies a step asks in which
order with which flags, the construction refusals, the stops of a switch (which answer false), the
release of its deputies, and a cycle through it. The deputy is a process-wide singleton: each case
runs in a fresh interpreter, with recording deputies made through the deputy factory."""

import json
import textwrap


from ld_helpers import faults, run
from tarvikrte._rfw.fwssys.fwcore.koriz import _SSDeputySupervisor as SD
from tarvikrte._rfw.fwssys.fwcore.lc.tasnan import _ELcScope as SC
from tarvikrte._rfw.fwssys.fwcore.types.sidalir import _ESubSysID as SID
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as EC

SUPERVISOR = """
from tarvikrte._rfw.fwssys.fwcore.config import kugorun, mapip

def cfg_supervisor(p=9):
    pol = satuvop._Satuvop(p)
    return gurase._SSConfigSupervisor(p, pol, mapip._Mapip(p, pol, kugorun._Kugorun(p, pol, [])))

LOG = []

class Sup(koriz._SSDeputySupervisor):
    def ProcLcScopeUpdateRequest(self, tgtScope_, srcScope_, subsysCfg_, bForceReinject_=False, bFinalize_=False):
        LOG.append(("update", self.deputyID, tgtScope_, srcScope_, bForceReinject_, bFinalize_,
                    type(subsysCfg_).__name__))
        return super().ProcLcScopeUpdateRequest(tgtScope_, srcScope_, subsysCfg_, bForceReinject_, bFinalize_)

ANSWERS = {}
MADE = {}

def factory(sid, ppass):
    hs = SC.ePreIPC if sid == SID.eLogging else SC.eFullIPC
    d = RecDeputy(ppass, sid, hs, LOG, answer=lambda tgt, cmd: ANSWERS.get(sid, True))
    MADE[sid] = d
    return d

fakes.RegisterDeputyFactory(factory)

def asked():
    return [(e[1].name, e[4], e[5], e[6]) for e in LOG if e[0] == "update"]
"""


def run_sup(snippet, body, **kw):
    return run(snippet, SUPERVISOR + textwrap.dedent(body), **kw)


def test_transition_identifiers_and_map():
    T = SD._ESingleScopeTransID
    assert [(m.name, m.value) for m in T] == [
        ("ePreIPC_2_Idle", -11001), ("eSemiIPC_2_PreIPC", -11002), ("eFullIPC_2_SemiIPC", -11003),
        ("eReEnter", 11000), ("eIdle_2_PreIPC", 11001), ("ePreIPC_2_SemiIPC", 11002), ("eSemiIPC_2_FullIPC", 11003)]
    assert SD._KEY_BASE == 11000
    L, I, S = SID.eLogging, SID.eIPC, SID.eSupervisor
    assert list(SD._SSDeputySupervisor__SINGLE_STEP_TRANS_MAP_TO_SSYS.items()) == [
        (11001, [L, I, S]), (11002, [I, S]), (11003, [I, S]), (11000, [L, I, S]),
        (-11001, [L, S]), (-11002, [I, S]), (-11003, [I, S])]


# step (source, target, flags) -> deputies asked, in order
STEPS = {
    "idle to pre-IPC": (SC.eIdle, SC.ePreIPC, {}, ["eLogging", "eIPC", "eSupervisor"]),
    "pre-IPC to semi-IPC": (SC.ePreIPC, SC.eSemiIPC, {}, ["eIPC", "eSupervisor"]),
    "semi-IPC to full IPC": (SC.eSemiIPC, SC.eFullIPC, {}, ["eIPC", "eSupervisor"]),
    "re-entry with finalize": (SC.eFullIPC, SC.eFullIPC, {"bFinalize_": True}, ["eLogging", "eIPC", "eSupervisor"]),
    "re-entry with both flags": (SC.ePreIPC, SC.ePreIPC, {"bForceReinject_": 1, "bFinalize_": True},
                                 ["eLogging", "eIPC", "eSupervisor"]),
    "full IPC to semi-IPC": (SC.eFullIPC, SC.eSemiIPC, {}, ["eIPC", "eSupervisor"]),
    "semi-IPC to pre-IPC": (SC.eSemiIPC, SC.ePreIPC, {}, ["eIPC", "eSupervisor"]),
    "pre-IPC to idle": (SC.ePreIPC, SC.eIdle, {}, ["eLogging", "eSupervisor"]),
}


def test_deputies_asked_per_step(snippet):
    cases = {k: (v[0].name, v[1].name, v[2]) for k, v in STEPS.items()}
    out = run_sup(snippet, f"""
        sd = Sup(4711, cfg_supervisor())
        assert sd.numSubsystems == 2 and koriz._SSDeputySupervisor._SSDeputySupervisor__sgltn is sd
        for label, (src, tgt, flags) in {cases!r}.items():
            del LOG[:]
            assert sd.SwitchLcScope(getattr(SC, tgt), getattr(SC, src), **flags) is True
            print("@@" + label, json.dumps(asked()), flush=True)
    """)
    for label, (src, tgt, flags, order) in STEPS.items():
        got = [tuple(x) for x in json.loads(out.split("@@" + label + " ", 1)[1].splitlines()[0])]
        force, fin = bool(flags.get("bForceReinject_")), bool(flags.get("bFinalize_"))
        cfgs = {"eLogging": "_SSConfigLogging", "eIPC": "_SSConfigIPC", "eSupervisor": "_SSConfigSupervisor"}
        assert got == [(d, force, fin, cfgs[d]) for d in order], label
    assert faults(out) == []


def test_construction_refusals(snippet):
    out = run_sup(snippet, """
        cfg = cfg_supervisor()
        mark("second")
        first = Sup(1, cfg)
        second = Sup(2, cfg)
        assert second.deputyID is None and second.numSubsystems == 0
        assert koriz._SSDeputySupervisor._SSDeputySupervisor__sgltn is first
        assert first.SwitchLcScope(SC.ePreIPC, SC.eIdle) is True
        first.CleanUpByOwnerRequest(1)
        assert first.numSubsystems == 0 and first.SwitchLcScope(SC.eSemiIPC, SC.ePreIPC) is False
        assert koriz._SSDeputySupervisor._SSDeputySupervisor__sgltn is None

        mark("wrong configuration")
        MADE.clear()
        other = Sup(3, IpcCfg())
        assert other.deputyID is None and MADE == {} and koriz._SSDeputySupervisor._SSDeputySupervisor__sgltn is None

        mark("no IPC deputy")
        def without_ipc(sid, ppass):
            d = factory(sid, ppass)
            if sid == SID.eIPC:
                d.CleanUpByOwnerRequest(ppass)  # no deputy identifier
            return d
        fakes.RegisterDeputyFactory(without_ipc)
        broken = Sup(4, cfg)
        assert broken.deputyID is None and broken._SSDeputySupervisor__ad is None
        assert MADE[SID.eLogging].deputyID is None  # released by the supervisor deputy's clean-up
        assert koriz._SSDeputySupervisor._SSDeputySupervisor__sgltn is None

        mark("refused pass")
        fakes.RegisterDeputyFactory(factory)
        assert Sup("pass", cfg).deputyID is None

        mark("after refusals")
        again = Sup(5, cfg)
        assert again.numSubsystems == 2
    """)
    assert faults(out, "second") == [EC.VFE_00001]
    assert faults(out, "wrong configuration") == [EC.VFE_00002]
    assert faults(out, "no IPC deputy") == [EC.VFE_00006]
    assert faults(out, "refused pass") == [EC.VFE_00486]
    assert faults(out, "after refusals") == []


def test_stops_of_a_switch_answer_false(snippet):
    out = run_sup(snippet, """
        cfgsup = cfg_supervisor()
        sd = Sup(1, cfgsup)
        mark("update fails")
        ANSWERS[SID.eIPC] = False
        del LOG[:]
        assert sd.SwitchLcScope(SC.eSemiIPC, SC.ePreIPC) is False
        assert asked() == [("eIPC", False, False, "_SSConfigIPC")]  # the supervisor is not asked

        mark("deputy already failed")
        ANSWERS[SID.eIPC] = True
        del LOG[:]
        assert sd.SwitchLcScope(SC.ePreIPC, SC.eIdle) is False  # a stop is no success
        assert asked() == [("eLogging", False, False, "_SSConfigLogging")]

        mark("failed after its update")
        class Sneaky(RecDeputy):
            def ProcLcScopeUpdateRequest(self, *a, **k):
                self._SetFailed()
                return True
        fakes.RegisterDeputyFactory(lambda sid, p: Sneaky(p, sid, SC.ePreIPC if sid == SID.eLogging else SC.eFullIPC, LOG))
        sd.CleanUpByOwnerRequest(1)
        sd = Sup(2, cfgsup)
        del LOG[:]
        assert sd.SwitchLcScope(SC.ePreIPC, SC.eIdle) is False and asked() == []

        mark("no configuration")
        fakes.RegisterDeputyFactory(factory)
        sd.CleanUpByOwnerRequest(2)
        sd = Sup(3, cfgsup)
        cfgsup.CleanUpByOwnerRequest(9)  # the configuration supervisor answers none from now on
        del LOG[:]
        assert sd.SwitchLcScope(SC.ePreIPC, SC.eIdle) is False and asked() == []

        mark("no such step")
        for tgt, src in ((None, SC.eIdle), (SC.ePreIPC, 0)):
            try:
                sd.SwitchLcScope(tgt, src)
            except KeyError:
                pass
            else:
                raise AssertionError("no look-up error")
        mark("end")
    """)
    assert faults(out, "update fails") == [EC.VFE_00005]
    assert faults(out, "deputy already failed") == [EC.VFE_00003]
    assert faults(out, "failed after its update") == [EC.VFE_00005]
    assert faults(out, "no configuration") == [EC.VFE_00004]
    assert faults(out, "no such step") == []


def test_release_order_and_real_deputies(snippet):
    out = run_sup(snippet, """
        released = tracked_deputies(LOG)
        cfgsup = cfg_supervisor()
        sd = koriz._SSDeputySupervisor(7, cfgsup)
        deputies = sd._SSDeputySupervisor__ad
        assert list(deputies) == [101, 102] and sd._SSDeputySupervisor__s is cfgsup
        sd.CleanUpByOwnerRequest(8)  # another pass changes nothing
        assert sd.numSubsystems == 2
        sd.CleanUpByOwnerRequest(7)
        assert released == [SID.eLogging, SID.eIPC]
        assert sd._SSDeputySupervisor__ad is None and sd._SSDeputySupervisor__s is None and sd.deputyID is None
        assert all(d.deputyID is None for d in deputies.values())

        # the runtime's own deputies, released with the supervisor deputy's pass
        fakes.RegisterDeputyFactory(None)
        sd = koriz._SSDeputySupervisor(7, cfgsup)
        own = sd._SSDeputySupervisor__ad
        assert [type(d).__name__ for d in own.values()] == ["_SSDeputyLogging", "_SSDeputyIPC"]
        assert [(d.deputyID, d.highestScope) for d in own.values()] == [
            (SID.eLogging, SC.ePreIPC), (SID.eIPC, SC.eFullIPC)]
        assert sd.ToString() == "" and str(sd) == ""
        sd.CleanUpByOwnerRequest(7)
        assert [d.deputyID for d in own.values()] == [None, None]
    """)
    assert faults(out) == []


def test_a_cycle_through_the_deputies_and_configuration_is_collected(snippet):
    run_sup(snippet, """
        class Holding(RecDeputy):
            pass
        made = []
        def holding(sid, p):
            d = Holding(p, sid, SC.ePreIPC if sid == SID.eLogging else SC.eFullIPC, [])
            made.append(d)
            return d
        fakes.RegisterDeputyFactory(holding)

        class Cfg(gurase._SSConfigSupervisor):
            pass
        from tarvikrte._rfw.fwssys.fwcore.config import kugorun, mapip
        pol = satuvop._Satuvop(9)
        cfg = Cfg(9, pol, mapip._Mapip(9, pol, kugorun._Kugorun(9, pol, [])))
        sd = Sup(1, cfg)
        for d in made:
            d.owner = sd          # deputy -> supervisor deputy -> deputy
        cfg.deputy = sd           # configuration -> supervisor deputy -> configuration
        refs = [weakref.ref(o) for o in (sd, cfg, *made)]
        sd.CleanUpByOwnerRequest(2)  # not its pass: nothing released, the cycle stays whole
        del sd, cfg, d, made
        gc.collect()
        assert [r() for r in refs] == [None] * len(refs)
        assert koriz._SSDeputySupervisor._SSDeputySupervisor__sgltn is None
    """)


def test_the_virtual_system_exit_passes_the_deputies_unchanged(snippet):
    """A fatal report of the IPC deputy raises the early console logger's virtual system exit: it leaves
    the IPC deputy, the deputy base and the supervisor deputy as it was raised, and no later report
    or state change follows it."""
    out = run_sup(snippet, """
        from tarvikrte._rfw.fwssys.fwcore.logging import kafura
        fakes.RegisterDeputyFactory(None)
        sd = koriz._SSDeputySupervisor(7, cfg_supervisor())
        ipc = sd._SSDeputySupervisor__ad[int(SID.eIPC)]
        assert sd.SwitchLcScope(SC.ePreIPC, SC.eIdle)
        fakes.RegisterIpcHooks(Hooks(_Kamades=False))
        kafura._SetVSystemExitStatus(True)
        mark("switch")
        try:
            sd.SwitchLcScope(SC.eSemiIPC, SC.ePreIPC)
        except kafura._VSystemExit as x:
            print("left with", type(x).__name__, flush=True)
        mark("end")
        kafura._SetVSystemExitStatus(False)
        assert ipc._deputyState is ST.eInjected and sd._deputyState is ST.eInjected
    """)
    assert faults(out, "switch") == [EC.VFE_00954]
    assert "left with _VSystemExit" in out
