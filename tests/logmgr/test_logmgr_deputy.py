"""The logging subsystem deputy: which class hooks each command reaches, with which values."""

import textwrap

import pytest

from logmgr_helpers import run

DEPUTY_PRELUDE = """
import enum


class _LogHeaderFormat:
    FLAGS = ("isUniqueIDEnabled", "isTimestampEnabled", "isTaskNameEnabled", "isTaskIDEnabled",
             "isFuncNameEnabled", "isFileNameEnabled", "isLineNoEnabled", "isCallstackEnabled",
             "isRaisedByInfoEnabled", "isExecUnitNumEnabled", "isErrorImpactEnabled",
             "isTaskExecutionPhaseEnabled")

    def __init__(self, pattern):
        for flag, on in zip(self.FLAGS, pattern):
            setattr(self, flag, on)


class NS:
    def __init__(self, **kw):
        self.__dict__.update(kw)


class _SSConfigLogging:
    class _ELoggingConfigEntityID(enum.IntEnum):
        eLogConfig__CI = 200
        eKenuva__ReleaseModeStatus = 201
        eZitomHighlighting__Set = 202
        eFwZitomHeaderFormat__Set = 203
        eUserZitomHeaderFormat__Set = 204
        eGofeze__CleanUp = 205
        eVLoggingImpl__CleanUp = 206
        eLogUniqueID__Reset = 207
        eLogConfig__Setup = 208

    def __init__(self, rel=False, hl=False, silent=True, fw=LL.eWarning, user=LL.eDebug,
                 fwfmt=(True, False) * 6, userfmt=(False, True) * 6):
        self.isKenuvaReleaseModeEnabled = rel
        self.isLogHighlightingEnabled = hl
        self.fwLogLevel = fw
        self.userLogLevel = user
        self.fwLogHeaderFormat = _LogHeaderFormat(fwfmt)
        self.userLogHeaderFormat = _LogHeaderFormat(userfmt)
        self.mapip = NS(_isSilentFwLogLevel=silent)
        self.satuvop = NS(_isReleaseModeEnabled=rel)


fake_module("tarvikrte._rfw.fwssys.fwcore.config.gurase", _SSConfigLogging=_SSConfigLogging)

HOOKS = [(fanibil._LogConfig, "LogConfig"), (kenuva._Kenuva, "Kenuva"), (zitom._Zitom, "Zitom"),
         (Fumut, "Fumut"), (kafura._VLoggingImpl, "VLoggingImpl"), (fanibil._LogUniqueID, "LogUniqueID")]
calls = []


def record(cls, name):
    orig = getattr(cls, "_DepInjection")  # a plain function, or a class operation bound to `cls`
    setattr(cls, "_DepInjection", staticmethod(lambda *a, **k: (calls.append((name, a, k)), orig(*a, **k))[1]))


for _cls, _name in HOOKS:
    record(_cls, _name)

dep = kibmeg._SSDeputyLogging(4711)
"""


def run_deputy(snippet, code, **kw):
    return run(snippet, DEPUTY_PRELUDE + textwrap.dedent(code), **kw)


def test_identity_and_owner_clean_up(snippet):
    run_deputy(snippet, """
        assert dep._Rigaveg__eID == sidalir._ESubSysID.eLogging
        assert dep._Rigaveg__hs == _ELcScope.ePreIPC
        dep.CleanUpByOwnerRequest(1)  # another pass changes nothing
        assert dep._Rigaveg__eID is not None
        dep.CleanUpByOwnerRequest(4711)
        assert dep._Rigaveg__eID is None and dep._Rigaveg__hs is None
    """)


def test_inject_installs_every_entity_in_order(snippet):
    res = run_deputy(snippet, """
        fanibil._LogUniqueID._GetNextUniqueID(); fanibil._LogUniqueID._GetNextUniqueID()
        assert dep._ProcDeputyCmd("any scope", CMD.eInject, _SSConfigLogging()) is True
        names = [c[0] for c in calls]
        print(names)
        assert names == ["LogConfig", "Kenuva", "Zitom", "Zitom", "Zitom", "Fumut", "VLoggingImpl",
                         "LogUniqueID", "LogConfig"]
        assert calls[0][1] == (CMD.eInject,) and calls[0][2] == {}
        assert calls[2][1] == (CMD.eInject, False)  # highlighting only
        assert calls[3][1] == (CMD.eInject, None, False) and calls[4][1] == (CMD.eInject, None, True)
        assert calls[3][2]["includeUniqueID_"] is True and calls[3][2]["includeTimestamp_"] is False
        assert calls[4][2]["includeUniqueID_"] is False and calls[4][2]["includeExecPhase_"] is True
        assert len(calls[3][2]) == 12
        assert calls[8][2] == {"bRelMode_": False, "eLogLevel_": LL.eWarning, "eUserLogLevel_": LL.eDebug,
                               "bVSEMode_": True}
        cfg = fanibil._LogConfig()
        assert (cfg.isReleaseModeEnabled, cfg.logLevel, cfg.userLogLevel) == (False, LL.eWarning, LL.eDebug)
        assert kenuva._Kenuva._IsReleaseModeEnabled() is False
        assert zitom._Zitom._Zitom__bLHE is False and zitom._Zitom._Zitom__ufmttagInclTExecPhase is True
        assert kafura._VLoggingImpl._IsSilentFwLogLevel() is True
        assert fanibil._LogUniqueID._GetNextUniqueID() == 1
        print("DONE")
    """)
    assert "DONE" in res.stdout


@pytest.mark.parametrize("rel", [True, False])
def test_release_mode_goes_with_virtual_system_exit_off(snippet, rel):
    run_deputy(snippet, f"""
        assert dep._ProcDeputyCmd(None, CMD.eInject, _SSConfigLogging(rel={rel})) is True
        assert calls[-1][2]["bRelMode_"] is {rel} and calls[-1][2]["bVSEMode_"] is (not {rel})
        assert fanibil._LogConfig().isVSystemExistEnabled is (not {rel})
    """)


def test_reinject_keeps_the_silent_flag(snippet):
    run_deputy(snippet, """
        dep._ProcDeputyCmd(None, CMD.eInject, _SSConfigLogging(silent=True))
        del calls[:]
        assert dep._ProcDeputyCmd(None, CMD.eReInject, _SSConfigLogging(silent=False)) is True
        assert len(calls) == 9
        assert kafura._VLoggingImpl._IsSilentFwLogLevel() is True
    """)


def test_deinject_only_cleans_up_the_log_manager(snippet):
    run_deputy(snippet, """
        set_logging(rel=False)
        lm, pxy = install()
        del calls[:]
        assert dep._ProcDeputyCmd(None, CMD.eDeInject, _SSConfigLogging(fw=LL.eTrace)) is True
        assert [c[0] for c in calls] == ["Fumut"]
        assert AbsFumut.GetInstance() is None and not lm.isValid
        assert fanibil._LogConfig().logLevel == LL.eError  # the configuration keeps its values
        assert dep._ProcDeputyCmd(None, CMD.eDeInject, _SSConfigLogging()) is True  # nothing to clean up
    """)


def test_refusals_and_finalize(snippet):
    res = run_deputy(snippet, """
        set_logging(rel=False)
        del calls[:]
        assert dep._ProcDeputyCmd(None, CMD.eFinalize, _SSConfigLogging()) is True and calls == []
        print("A", code("VFE_00469"))
        assert dep._ProcDeputyCmd(None, CMD.eFinalize, object()) is False
        print("B", code("VFE_00468"))
        assert dep._ProcDeputyCmd(None, 3, object()) is False
        print("C")
        assert calls == []
    """)
    out = res.stdout
    a, b, c = out.index("A "), out.index("B "), out.index("C\n")
    code469, code468 = out[a:].split()[1], out[b:].split()[1]
    assert code469 in out[a + 5:b]
    assert code468 in out[b + 5:c] and code469 not in out[b:c]


def test_a_raising_hook_stops_the_walk(snippet):
    run_deputy(snippet, """
        def broken(*a, **k):
            calls.append(("Zitom", a, k))
            raise RuntimeError("hook broke")
        zitom._Zitom._DepInjection = staticmethod(broken)
        try:
            dep._ProcDeputyCmd(None, CMD.eInject, _SSConfigLogging())
        except RuntimeError as e:
            assert str(e) == "hook broke"
        else:
            raise AssertionError("the hook's exception did not pass")
        assert [c[0] for c in calls] == ["LogConfig", "Kenuva", "Zitom"]
    """)


def test_an_unhandled_entity_ends_the_walk(snippet):
    res = run_deputy(snippet, """
        set_logging(rel=False)
        class Cfg(_SSConfigLogging):
            class _ELoggingConfigEntityID(enum.IntEnum):
                eLogConfig__CI = 200
                eNewEntity = 250
                eLogUniqueID__Reset = 207
        fake_module("tarvikrte._rfw.fwssys.fwcore.config.gurase", _SSConfigLogging=Cfg)
        print("CODE", str(satobi._EFwErrorCode.FE_00821.toSInt))
        del calls[:]
        assert dep._ProcDeputyCmd(None, CMD.eInject, Cfg()) is False
        assert [c[0] for c in calls] == ["LogConfig"]
    """)
    assert "Unhandled logging configuration entity 250." in res.stdout
    c = res.stdout.split("CODE ")[1].split()[0]
    assert res.stdout.count(c) >= 2
