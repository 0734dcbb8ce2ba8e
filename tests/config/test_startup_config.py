"""The start-up policy, the start-up configuration, the IPC subsystem configuration and the
subsystem configuration supervisor, built from each other as a start builds them.

The policy's records (default mask, target scope) and the supervisor's registration are process-
wide: every case runs in a fresh interpreter.
"""

import textwrap

import pytest

from testkit import fault_codes
from kitbase import snippet_runner

PRELUDE = textwrap.dedent(
    """
    import contextlib, io, os
    import tarvikrte
    from tarvikrte_testing import fakes
    from tarvikrte._rfw.fwssys.fwcore.config.satuvop import _Satuvop
    from tarvikrte._rfw.fwssys.fwcore.config.mapip import _Mapip
    from tarvikrte._rfw.fwssys.fwcore.config.kugorun import _Kugorun
    from tarvikrte._rfw.fwssys.fwcore.config.gurase import (_SSConfigSupervisor as SV, _SSConfigIPC as IPC,
                                                            _SSConfigLogging, _FwSSysConfigBase)
    from tarvikrte._rfw.fwssys.fwcore.lc.tasnan import _ELcScope, _LcConfig
    from tarvikrte._rfw.fwssys.fwcore.logging.fanibil import _ELogLevel as LL
    from tarvikrte._rfw.fwssys.fwcore.types.sidalir import _ESubSysID as I
    from tarvikrte._rfw.fwtdb.runuti import _Runuti
    from tarvikrte._rfw.fwtdb.gilado import _EGilado as G
    F = _Satuvop._ESUPFlag

    def captured(fn, *a, **kw):
        buf = io.StringIO()
        with contextlib.redirect_stdout(buf):
            res = fn(*a, **kw)
        return res, buf.getvalue()

    def start(*options):
        pol = _Satuvop(1)
        opts = _Kugorun(2, pol, list(options) or None)
        return pol, opts, _Mapip(3, pol, opts)

    class Policy(fakes.Satuvop):
        # A policy that is valid for its first `valid` questions.
        def __init__(self, valid=1 << 30):
            super().__init__()
            self.left = valid
            self._isReleaseModeEnabled = True
        @property
        def isValid(self):
            self.left -= 1
            return self.left >= 0
    """
)


run = snippet_runner(PRELUDE, answer="result")


# --- start-up policy --------------------------------------------------------------------------

def test_start_up_policy(snippet):
    run(snippet, """
        assert _Satuvop._Satuvop__SUP_BM is None and _Satuvop._Satuvop__SUP_TS is None
        p = _Satuvop(ppass_=41)
        # The first policy records the default mask (release mode) and the target scope.
        assert _Satuvop._Satuvop__SUP_BM is F.ebfRM and _Satuvop._Satuvop__SUP_TS is _ELcScope.eFullIPC
        assert _LcConfig.GetTargetScope() is _ELcScope.eFullIPC
        assert p.isValid and p._isReleaseModeEnabled is True and p._isDevModeEnabled is False
        assert p._lcTargetScope is _ELcScope.eFullIPC and p._Satuvop__bm is F.ebfRM
        root = p._tarvikRootDir
        assert root == os.path.dirname(tarvikrte.__file__) == _Runuti._GetTarvikRootAbsPath()[0]
        # The framework configuration finds its core configuration directory there.
        assert os.path.isdir(os.path.join(root, _Runuti.GetText(G.eFwConfig_TID_001), _Runuti.GetText(G.eFwConfig_TID_002)))
        assert p._ToString() == "" and str(p) == "" and p._myPPass == 41

        q = _Satuvop(42)
        assert q.isValid and q._lcTargetScope is _ELcScope.eFullIPC and q._tarvikRootDir == root

        # Only the owner releases it; afterwards it answers false or none.
        p.CleanUp()
        assert p.isValid
        p.CleanUpByOwnerRequest(7)
        assert p.isValid
        p.CleanUpByOwnerRequest(41)
        assert not p.isValid and p._isReleaseModeEnabled is False and p._isDevModeEnabled is False
        assert p._lcTargetScope is None and p._tarvikRootDir is None and p._ToString() is None and str(p) == ""
        assert p._Satuvop__bm is None and p._Satuvop__rd is None and p._myPPass is None

        # A pass that is not an integer is refused: the policy releases itself.
        bad, out = captured(_Satuvop, "pass")
        assert not bad.isValid
    """)


def test_target_scope_mismatch(snippet):
    res = run(snippet, """
        _Satuvop(1)
        # Another target scope recorded than the life-cycle configuration's now.
        _Satuvop._Satuvop__SUP_TS = _ELcScope.eSemiIPC
        p, out = captured(_Satuvop, 2)
        assert "XFTL:" in out and "Mismatch of target scope: 2 vs. 3" in out, out
        assert not p.isValid and p._Satuvop__bm is F.ebfRM and p._Satuvop__rd is not None
        assert p._lcTargetScope is None and p._tarvikRootDir is None and not p._isReleaseModeEnabled
        assert _Satuvop._Satuvop__SUP_TS is _ELcScope.eSemiIPC  # not replaced
    """)


def test_policy_flags(snippet):
    run(snippet, """
        assert [(m.name, int(m)) for m in F] == [("ebfRM", 1024)] and int(F.ebfNone) == 0
        assert F.ebfRM.compactName == "RM" and F.ebfNone.compactName == "None"
        assert F._IsRMSet(F.ebfRM) and not F._IsRMSet(F.ebfNone)
        assert F._AddSUPFlag(F.ebfNone, F.ebfRM) is F.ebfRM
        assert issubclass(F, sys.modules["tarvikrte._rfw.fwssys.fwcore.types.sidalir"]._FwIntFlag)
    """.replace("sys.modules", "__import__('sys').modules"))


# --- start-up configuration -------------------------------------------------------------------

@pytest.mark.parametrize("options, answers", [
    ([], dict(rel=True, ts=True, hl=True, cs=True, silent=True, user="eInfo", fw="eError")),
    (["--fw-log-level", "warning", "--disable-log-timestamp"],
     dict(rel=True, ts=False, hl=True, cs=True, silent=False, user="eInfo", fw="eWarning")),
    (["--log-level", "debug", "--fw-log-level", "fatal", "--disable-log-highlighting", "--disable-log-callstack"],
     dict(rel=True, ts=True, hl=False, cs=False, silent=True, user="eDebug", fw="eFatal")),
])
def test_start_up_configuration(snippet, options, answers):
    run(snippet, f"""
        pol, opts, c = start(*{options!r})
        a = {answers!r}
        assert c._isValid and c._Mapip__sup is pol and c._Mapip__sopt is opts
        assert (c._isReleaseModeEnabled, c._isLogTimestampEnabled, c._isLogHighlightingEnabled,
                c._isLogCallstackEnabled, c._isSilentFwLogLevel) == (a["rel"], a["ts"], a["hl"], a["cs"], a["silent"])
        assert c._userLogLevel is LL[a["user"]] and c._fwLogLevel is LL[a["fw"]]
        assert c._isUserSuppressFwWarningsEnabled is False and c._ToString() == ""
        # Read at the moment of the query: released options answer no level (and no switch set).
        opts.CleanUpByOwnerRequest(2)
        assert c._isLogTimestampEnabled and c._userLogLevel is None and c._fwLogLevel is None and c._isValid
        c.CleanUpByOwnerRequest(3)
        assert not c._isValid and c._Mapip__sup is None and c._Mapip__sopt is None
        c.CleanUpByOwnerRequest(3)
        assert not c._isValid
    """)


def test_refused_start_up_configuration(snippet):
    res = run(snippet, """
        pol, opts, _ = start()
        released = _Satuvop(5); released.CleanUpByOwnerRequest(5)
        gone = _Kugorun(6, pol, None); gone.CleanUpByOwnerRequest(6)
        for args in ((released, opts), (pol, gone), ("policy", opts), (pol, "options"), (None, None)):
            c = _Mapip(9, *args)
            assert not c._isValid and c._myPPass is None and c._ToString() is None
            assert (c._isReleaseModeEnabled, c._isSilentFwLogLevel, c._isLogTimestampEnabled,
                    c._isLogHighlightingEnabled, c._isLogCallstackEnabled) == (False,) * 5
            assert c._userLogLevel is None and c._fwLogLevel is None
            c.CleanUpByOwnerRequest(9)  # released already: nothing
        print("done")
    """)
    assert res.stdout.endswith("done\n") and fault_codes(res.stdout) == []


# --- IPC configuration and supervisor ---------------------------------------------------------

def test_ipc_configuration(snippet):
    res = run(snippet, """
        pol, opts, cfg = start("--fw-log-level", "info")
        E = IPC._EIpcConfigEntityID
        assert len(E) == 15 and [int(m) for m in E] == list(range(100, 115)) and E.eApiXtorHelper__SetUp == 114
        assert E(100).name == "eAbsFwService__CleanFwsTable" and E(112).name == "eFwApiImplShare__AccessLock"
        c = IPC(8, pol, cfg)
        assert c.isValid and c.subsystemID is I.eIPC and c.satuvop is pol and c.mapip is cfg
        assert (c.isSyncResourceGuardEnabled, c.lcMonCyclicRunPauseTimespanMS, c.konukoRunCycleLoopTimespanMS,
                c.fwApiConnectorOnDisconnectTimespanMS) == (True, 50, 20, 100)
        assert c.isSilentFwLogLevel is False and c._ToString() == "" and str(c) == ""
        c.CleanUpByOwnerRequest(8)
        assert (c.isSyncResourceGuardEnabled, c.lcMonCyclicRunPauseTimespanMS, c.konukoRunCycleLoopTimespanMS,
                c.fwApiConnectorOnDisconnectTimespanMS) == (None,) * 4
        assert c.subsystemID is None and not c.isValid and c._ToString() is None and c.isSilentFwLogLevel is None
        print("@@refused")
        released = _Satuvop(4); released.CleanUpByOwnerRequest(4)
        r = IPC(9, released, cfg)
        assert r.subsystemID is None and r.lcMonCyclicRunPauseTimespanMS is None
    """)
    before, after = res.stdout.split("@@refused")
    assert fault_codes(before) == [] and [c.name for c in fault_codes(after)] == ["VFE_00056"]


def test_supervisor(snippet):
    res = run(snippet, """
        pol, opts, cfg = start()
        s = SV(10, pol, cfg)
        assert s.subsystemID is I.eSupervisor and s.numSubsystems == 2 and SV._SSConfigSupervisor__sgltn is s
        log, ipc = s.subsystemConfigLogging, s.subsystemConfigIPC
        assert type(log) is _SSConfigLogging and type(ipc) is IPC and log.subsystemID is I.eLogging
        assert log._myPPass == ipc._myPPass == 10 and log.satuvop is pol and ipc.mapip is cfg
        assert s.subsystemConfigSupervisor is s and s.GetSubSystemConfig(I.eSupervisor) is s
        assert s.GetSubSystemConfig(I.eLogging) is log and s.GetSubSystemConfig(eSSysID_=I.eIPC) is ipc
        assert str(s) == "_SSConfigSupervisor:  #SSConfig=2"
        for other in (I.eCore, I.eErrH, I.eTmr, I.eMsg, I.eMP):
            assert s.GetSubSystemConfig(other) is None
        print("@@not an identifier")
        assert s.GetSubSystemConfig(102) is None
        print("@@second")
        t = SV(11, pol, cfg)
        assert t.subsystemID is None and t.numSubsystems == 0 and SV._SSConfigSupervisor__sgltn is s
        print("@@third")
        assert SV(12, pol, cfg).subsystemID is None
        print("@@release")
        s.CleanUpByOwnerRequest(99)
        assert SV._SSConfigSupervisor__sgltn is s
        s.CleanUpByOwnerRequest(10)
        assert SV._SSConfigSupervisor__sgltn is None and s.subsystemID is None and s.numSubsystems == 0
        assert s.GetSubSystemConfig(I.eSupervisor) is None and s._ToString() is None and str(s) == ""
        assert not log.isValid and not ipc.isValid and ipc.konukoRunCycleLoopTimespanMS is None
        s.CleanUpByOwnerRequest(10)
        n = SV(13, pol, cfg)
        assert n.numSubsystems == 2 and SV._SSConfigSupervisor__sgltn is n
        print("@@invalid policy")
        released = _Satuvop(4); released.CleanUpByOwnerRequest(4)
        assert SV(14, released, cfg).subsystemID is None
    """)
    parts = dict(p.split("\n", 1) for p in res.stdout.split("@@")[1:])
    assert fault_codes(res.stdout.split("@@")[0]) == []
    assert [c.name for c in fault_codes(parts["not an identifier"])] == ["VFE_00936"]
    assert [c.name for c in fault_codes(parts["second"])] == ["VFE_00934"]
    assert [c.name for c in fault_codes(parts["third"])] == ["VFE_00934"]
    assert fault_codes(parts["release"]) == []
    assert [c.name for c in fault_codes(parts["invalid policy"])] == ["VFE_00056"]


@pytest.mark.parametrize("answers", [1, 2])  # the logging / the IPC configuration fails
def test_supervisor_whose_configuration_fails(snippet, answers):
    # The policy turns invalid after its first questions: the base accepts the supervisor, then a
    # configuration it creates refuses the same policy.
    res = run(snippet, f"""
        _, opts, cfg = start()
        s = SV(20, Policy(valid={answers}), cfg)
        assert s.subsystemID is None and s.numSubsystems == 0 and SV._SSConfigSupervisor__sgltn is None
        assert s.GetSubSystemConfig(I.eLogging) is None
    """)
    assert [c.name for c in fault_codes(res.stdout)] == ["VFE_00056", "VFE_00935"]


def test_configuration_directory_in_the_source_tree():
    # The directory the framework configuration checks at start lies in the source tree as a
    # package, so the build tree and an installed package carry it too.
    from pathlib import Path

    import tarvikrte
    from tarvikrte._rfw.fwtdb.gilado import _EGilado as G
    from tarvikrte._rfw.fwtdb.runuti import _Runuti

    rel = Path(_Runuti.GetText(G.eFwConfig_TID_001)) / _Runuti.GetText(G.eFwConfig_TID_002)
    src = Path(__file__).resolve().parents[2] / "src" / "tarvikrte" / rel
    assert (src / "__init__.py").is_file()
    assert (Path(tarvikrte.__file__).parent / rel).is_dir()
