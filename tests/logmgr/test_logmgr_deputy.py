"""The logging subsystem deputy: what each command installs, with which values."""

import re
import textwrap

import pytest

from logmgr_helpers import run

DEPUTY_PRELUDE = """
import enum


class _LogHeaderFormat(fakes.LogHeaderFormat):
    FLAGS = ("isUniqueIDEnabled", "isTimestampEnabled", "isTaskNameEnabled", "isTaskIDEnabled",
             "isFuncNameEnabled", "isFileNameEnabled", "isLineNoEnabled", "isCallstackEnabled",
             "isRaisedByInfoEnabled", "isExecUnitNumEnabled", "isErrorImpactEnabled",
             "isTaskExecutionPhaseEnabled")

    def __init__(self, pattern):
        super().__init__()
        for flag, on in zip(self.FLAGS, pattern):
            setattr(self, flag, on)


class _Satuvop(fakes.Satuvop):
    def __init__(self, rel):
        super().__init__()
        self._isReleaseModeEnabled = rel


class _SSConfigLogging(fakes.SSConfigLogging):
    def __init__(self, rel=False, hl=False, silent=True, fw=LL.eWarning, user=LL.eDebug,
                 fwfmt=(True, False) * 6, userfmt=(False, True) * 6):
        super().__init__()
        self.isKenuvaReleaseModeEnabled = rel
        self.isLogHighlightingEnabled = hl
        self.fwLogLevel = fw
        self.userLogLevel = user
        self.fwLogHeaderFormat = _LogHeaderFormat(fwfmt)
        self.userLogHeaderFormat = _LogHeaderFormat(userfmt)
        self.mapip = _Mapip(silent=silent)
        self.satuvop = _Satuvop(rel)


TAGS = ("UniqueID", "Timestamp", "TaskName", "TaskID", "FuncName", "FileName", "LineNo", "Callstack",
        "RaisedByInfo", "EuNum", "ErrorImpact", "TExecPhase")


def tags(user):
    prefix = "_Zitom__ufmttagIncl" if user else "_Zitom__fmttagIncl"
    return tuple(getattr(zitom._Zitom, prefix + t) for t in TAGS)


def draw_ids(n):
    for _ in range(n):
        fanibil._LogUniqueID._GetNextUniqueID()


dep = kibmeg._SSDeputyLogging(4711)
"""


def run_deputy(snippet, code, **kw):
    return run(snippet, DEPUTY_PRELUDE + textwrap.dedent(code), **kw)


def test_identity_and_owner_clean_up(snippet):
    run_deputy(snippet, """
        assert dep.deputyID == sidalir._ESubSysID.eLogging
        assert dep.highestScope == _ELcScope.ePreIPC and dep.isDeputyIdle
        dep.CleanUpByOwnerRequest(1)  # another pass changes nothing
        assert dep.deputyID is not None
        dep.CleanUpByOwnerRequest(4711)
        assert dep.deputyID is None and dep.highestScope is None and dep._deputyState is None
    """)


def test_inject_installs_every_entity(snippet):
    res = run_deputy(snippet, """
        set_logging(rel=True, fw=LL.eError)
        lm, pxy = install()
        kenuva._Kenuva._DepInjection(CMD.eInject, True)
        draw_ids(2)
        assert dep._ProcDeputyCmd("any scope", CMD.eInject, _SSConfigLogging(hl=True)) is True
        cfg = fanibil._LogConfig()
        assert (cfg.isReleaseModeEnabled, cfg.logLevel, cfg.userLogLevel) == (False, LL.eWarning, LL.eDebug)
        assert cfg.isVSystemExistEnabled is True
        assert kenuva._Kenuva._IsReleaseModeEnabled() is False
        assert zitom._Zitom._Zitom__bLHE is True
        assert tags(False) == (True, False) * 6 and tags(True) == (False, True) * 6
        assert AbsFumut.GetInstance() is None and not lm.isValid
        assert kafura._VLoggingImpl._IsSilentFwLogLevel() is True
        assert fanibil._LogUniqueID._GetNextUniqueID() == 1
        print("DONE")
    """)
    assert "DONE" in res.stdout


@pytest.mark.parametrize("rel", [True, False])
def test_release_mode_goes_with_virtual_system_exit_off(snippet, rel):
    run_deputy(snippet, f"""
        assert dep._ProcDeputyCmd(None, CMD.eInject, _SSConfigLogging(rel={rel})) is True
        cfg = fanibil._LogConfig()
        assert cfg.isReleaseModeEnabled is {rel} and cfg.isVSystemExistEnabled is (not {rel})
    """)


def test_reinject_keeps_the_silent_flag(snippet):
    run_deputy(snippet, """
        dep._ProcDeputyCmd(None, CMD.eInject, _SSConfigLogging(silent=True))
        draw_ids(3)
        assert dep._ProcDeputyCmd(None, CMD.eReInject, _SSConfigLogging(silent=False, fw=LL.eInfo,
                                                                           userfmt=(True,) * 12)) is True
        assert kafura._VLoggingImpl._IsSilentFwLogLevel() is True
        # everything else is installed again
        assert fanibil._LogConfig().logLevel == LL.eInfo and tags(True) == (True,) * 12
        assert fanibil._LogUniqueID._GetNextUniqueID() == 1
    """)


def test_deinject_only_cleans_up_the_log_manager(snippet):
    run_deputy(snippet, """
        set_logging(rel=False)
        lm, pxy = install()
        before = tags(False)
        draw_ids(3)
        assert dep._ProcDeputyCmd(None, CMD.eDeInject, _SSConfigLogging(fw=LL.eTrace, fwfmt=(False,) * 12)) is True
        assert AbsFumut.GetInstance() is None and not lm.isValid
        assert fanibil._LogConfig().logLevel == LL.eError  # the configuration keeps its values
        assert tags(False) == before and fanibil._LogUniqueID._GetNextUniqueID() > 1
        assert dep._ProcDeputyCmd(None, CMD.eDeInject, _SSConfigLogging()) is True  # nothing to clean up
    """)


def test_refusals_and_finalize(snippet):
    res = run_deputy(snippet, """
        set_logging(rel=False)
        draw_ids(3)
        assert dep._ProcDeputyCmd(None, CMD.eFinalize, _SSConfigLogging(fw=LL.eTrace)) is True
        assert fanibil._LogConfig().logLevel == LL.eError
        print("A", code("VFE_00469"))
        assert dep._ProcDeputyCmd(None, CMD.eFinalize, object()) is False
        print("B", code("VFE_00468"))
        assert dep._ProcDeputyCmd(None, 3, object()) is False
        print("C")
        assert fanibil._LogConfig().logLevel == LL.eError and fanibil._LogUniqueID._GetNextUniqueID() > 1
    """)
    out = res.stdout
    a, b, c = out.index("A "), out.index("B "), out.index("C\n")
    code469, code468 = out[a:].split()[1], out[b:].split()[1]
    assert code469 in out[a + 5:b]
    assert code468 in out[b + 5:c] and code469 not in out[b:c]


def test_a_raising_configuration_stops_the_walk(snippet):
    run_deputy(snippet, """
        set_logging(rel=False)
        class BrokenFormat(_LogHeaderFormat):
            FLAGS = _LogHeaderFormat.FLAGS[1:]

            @property
            def isUniqueIDEnabled(self):
                raise RuntimeError("format broke")
        cfg = _SSConfigLogging(hl=True, fw=LL.eTrace)
        cfg.fwLogHeaderFormat = BrokenFormat((False,) * 12)
        before = tags(False)
        draw_ids(3)
        try:
            dep._ProcDeputyCmd(None, CMD.eInject, cfg)
        except RuntimeError as e:
            assert str(e) == "format broke"
        else:
            raise AssertionError("the configuration's exception did not pass")
        # the entities before it are installed, those after it are not
        assert zitom._Zitom._Zitom__bLHE is True and tags(False) == before
        assert fanibil._LogConfig().logLevel == LL.eError and fanibil._LogUniqueID._GetNextUniqueID() > 1
    """)


def test_an_unhandled_entity_ends_the_walk(snippet):
    res = run_deputy(snippet, """
        set_logging(rel=False)
        class Cfg(_SSConfigLogging):
            class _ELoggingConfigEntityID(enum.IntEnum):
                eLogConfig__CI = 200
                eNewEntity = 250
                eLogUniqueID__Reset = 207
        print("CODE", str(satobi._EFwErrorCode.FE_00821.toSInt))
        draw_ids(3)
        assert dep._ProcDeputyCmd(None, CMD.eInject, Cfg()) is False
        assert fanibil._LogUniqueID._GetNextUniqueID() > 1
    """)
    assert "Unhandled logging configuration entity 250." in res.stdout
    c = res.stdout.split("CODE ")[1].split()[0]
    assert res.stdout.count(c) >= 2


@pytest.mark.parametrize("timestamps, release", [(True, False), (False, False), (True, True)])
def test_the_logging_configuration_switches_the_printed_header(snippet, timestamps, release):
    """The deputy installs the header formats of the real logging configuration: the start options'
    time-stamp switch and the release mode change what a line's header shows."""
    res = run_deputy(snippet, f"""
        import re
        from tarvikrte._rfw.fwssys.fwcore.config import gurase

        class StartupCfg(_Mapip):
            def __init__(self):
                super().__init__(fw=LL.eError, user=LL.eInfo, rel={release}, silent=False)
                self._isLogTimestampEnabled = {timestamps}
                self._isLogCallstackEnabled = True
                self._isLogHighlightingEnabled = False

        class Policy(_Satuvop):
            def __init__(self):
                super().__init__({release})
                self.isValid = True

        cfg = gurase._SSConfigLogging(7, Policy(), StartupCfg())
        assert cfg.userLogHeaderFormat.isTimestampEnabled is {timestamps}
        assert dep._ProcDeputyCmd(None, CMD.eInject, cfg) is True
        assert tags(True)[:2] == (not {release}, {timestamps})
        lm, pxy = install(rel={release})
        print("@@")
        fomaba._XLogInfo("hello-header")
    """)
    line = next(ln for ln in res.stdout.split("@@")[1].splitlines() if "hello-header" in ln)
    assert bool(re.search(r"\d\d:\d\d:\d\d\.\d{3}", line)) is timestamps, line
    assert "\x1b[" not in line  # highlighting off
