"""Log definitions: levels, types, impacts, options, configuration, unique ids, utilities."""

import datetime
import enum
import sys
import threading

import pytest

from tarvikrte._rfw.fwssys.fwcore.logging import fanibil
from tarvikrte._rfw.fwssys.fwcore.logging.fanibil import (
    _EErrorImpact, _EGofezeOperationOption, _ELogLevel, _ELogType, _LogConfig, _LogErrorCode,
    _LogUniqueID, _LogUtil)
from tarvikrte._rfw.fwssys.fwcore.logrd.bopafe import _ELRType
from tarvikrte._rfw.fwtdb.runuti import _EGilado, _Runuti

T = _ELogType
L = _ELogLevel


def text(name):
    return _Runuti.GetText(getattr(_EGilado, name))


# --- enumerations ----------------------------------------------------------------------------

def test_log_types_values_and_order():
    assert [(m.name, m.value) for m in T] == [
        ("FREE", 0), ("TRC", 10), ("DBG", 20), ("INF", 30), ("KPI", 40), ("WNG", 50),
        ("WNG_URGENT", 51), ("ERR", 60), ("ERR_NSY", 61), ("FTL", 70), ("FTL_BU", 71),
        ("FTL_IE", 72), ("FTL_NIY", 73), ("FTL_SOE", 74), ("FTL_SOX", 75), ("FTL_NERR", 76),
        ("XTRC", -10), ("XDBG", -20), ("XINF", -30), ("XKPI", -40), ("XWNG", -50),
        ("XWNG_URGENT", -51), ("XERR", -60), ("XERR_NSY", -61), ("XFTL", -70), ("XFTL_SOX", -75)]
    for cls in (T, L, _EErrorImpact, _EGofezeOperationOption):
        assert issubclass(cls, enum.IntEnum)
    assert T.TRC == 10 and T.TRC + 1 == 11 and T.XERR < T.FREE
    assert T(51) is T.WNG_URGENT and T(-51) is T.XWNG_URGENT
    for bad in (-76, -71, 77):
        with pytest.raises(ValueError):
            T(bad)


@pytest.mark.parametrize("member, api, free, kpi, wng, urgent, nonerr, err, fatal, absv, lr", [
    (T.FREE, False, True, False, False, False, True, False, False, 0, _ELRType.LR_FREE),
    (T.XTRC, True, False, False, False, False, True, False, False, 10, _ELRType.LR_TRC),
    (T.DBG, False, False, False, False, False, True, False, False, 20, _ELRType.LR_DBG),
    (T.XINF, True, False, False, False, False, True, False, False, 30, _ELRType.LR_INF),
    (T.KPI, False, False, True, False, False, True, False, False, 40, _ELRType.LR_KPI),
    (T.XKPI, True, False, True, False, False, True, False, False, 40, _ELRType.LR_KPI),
    (T.WNG, False, False, False, True, False, True, False, False, 50, _ELRType.LR_WNG),
    (T.XWNG_URGENT, True, False, False, True, True, True, False, False, 51, _ELRType.LR_WNG),
    (T.ERR, False, False, False, False, False, False, True, False, 60, _ELRType.LR_ERR),
    (T.ERR_NSY, False, False, False, False, False, False, True, False, 61, _ELRType.LR_ERR),
    (T.FTL_NERR, False, False, False, False, False, False, True, True, 76, _ELRType.LR_FTL),
    (T.XFTL_SOX, True, False, False, False, False, False, True, True, 75, _ELRType.LR_FTL),
])
def test_log_type_properties(member, api, free, kpi, wng, urgent, nonerr, err, fatal, absv, lr):
    got = (member.isFwApiLogType, member.isFree, member.isKPI, member.isWarning,
           member.isUrgentWarning, member.isNonError, member.isError, member.isFatal)
    assert got == (api, free, kpi, wng, urgent, nonerr, err, fatal)
    assert member._absValue == absv and type(member._absValue) is int
    assert member._toLRLogType is lr


@pytest.mark.parametrize("member, ident", [
    (T.TRC, "eELogType_TRC"), (T.XTRC, "eELogType_TRC"), (T.WNG_URGENT, "eELogType_WNG"),
    (T.XWNG_URGENT, "eELogType_WNG"), (T.ERR_NSY, "eELogType_ERR_NOT_SYET"),
    (T.FTL_BU, "eELogType_FTL_BAD_USE"), (T.FTL_IE, "eELogType_FTL_IMPL_ERR"),
    (T.FTL_NIY, "eELogType_FTL_NOT_IYET"), (T.FTL_SOE, "eELogType_FTL_SYS_OP_ERR"),
    (T.XFTL_SOX, "eELogType_FTL_SYS_OP_XCP"), (T.FTL_NERR, "eELogType_FTL_NESTED_ERR"),
])
def test_log_type_display_names_come_from_the_text_database(member, ident):
    assert member.compactName == text(ident)
    assert member.compactName  # every type with a text has a non-empty name


def test_type_display_names_of_twins_and_free():
    assert T.XTRC.compactName == T.TRC.compactName
    assert T.WNG_URGENT.compactName == T.WNG.compactName
    assert T.FREE.compactName == "FREE"


def test_level_display_names_come_from_consecutive_texts():
    first = _EGilado.eELogLevel_Fatal.value
    for level in L:
        assert level.compactName == _Runuti.GetText(_EGilado(first + level.value))
    assert [m.value for m in L] == list(range(7))


@pytest.mark.parametrize("level, other, expected", [
    (L.eKPI, L.eInfo, False), (L.eInfo, L.eKPI, True), (L.eFatal, L.eFatal, True),
    (L.eInfo, L.eDebug, False), (L.eTrace, 3, False), (L.eTrace, None, False), (L.eTrace, "eKPI", False),
])
def test_is_enclosing(level, other, expected):
    assert level.IsEnclosing(other) is expected


def test_decode_matches_display_names_ignoring_case_only():
    for level in L:
        name = level.compactName
        assert L.Decode(name.upper()) is level
        assert L.Decode(name.lower()) is level
        assert L.Decode(" " + name) is None
    for bad in (None, 3, L.eInfo.value, "no-such-level"):
        assert L.Decode(bad) is None


def test_error_impacts_and_options():
    assert (_EErrorImpact.eNoImpact, _EErrorImpact.eNIByProcessingFailure) == (0, 3824)
    assert [m.value for m in _EErrorImpact][1:] == list(range(3824, 3835))
    assert (_EErrorImpact.eByUserError, _EErrorImpact.eByAbortCmd,
            _EErrorImpact.eNIByFrcLinkageDueAbortCmd) == (3832, 3834, 3831)
    no_impact = [m for m in _EErrorImpact if m < _EErrorImpact.eByUserError]
    assert len(no_impact) == 9 and all(m.name.startswith(("eNIBy", "eNoImpact")) for m in no_impact)
    assert _EErrorImpact.eByUserError.compactName == "ByUserError"
    assert [(m.name, m.value) for m in _EGofezeOperationOption] == [
        ("eDontCare", 0), ("ePrintXcpOnly", 6704), ("eStrictEcMatch", 6804), ("eSetErrorOnly", 6904),
        ("eCreateLogOnly", 6905), ("eCreateLogOnlyByAbortCmd", 6906)]
    create_only = [m for m in _EGofezeOperationOption if m > _EGofezeOperationOption.eSetErrorOnly]
    assert create_only == [_EGofezeOperationOption.eCreateLogOnly, _EGofezeOperationOption.eCreateLogOnlyByAbortCmd]


def test_module_aliases_are_the_host_facilities():
    assert fanibil._GetCurThread() is threading.current_thread()
    lock = fanibil._PyRLock()
    with lock:
        with lock:  # re-entrant
            pass


@pytest.mark.parametrize("rel_mode, levels, types", [
    # Development mode: the database answers None, the member names stand in.
    (False, "['Fatal', 'Error', 'Warning', 'KPI', 'Info', 'Debug', 'Trace']", "XTRC WNG_URGENT FREE"),
    # Release mode: the database answers the empty text, which stays empty (FREE has no text).
    (True, "['', '', '', '', '', '', '']", "'' '' 'FREE'"),
])
def test_display_names_when_the_database_serves_no_texts(snippet, rel_mode, levels, types):
    r = snippet(f"""
        import tarvikrte
        from tarvikrte._rfw.fwtdb.runuti import _Runuti, _EGilado
        from tarvikrte._rfw.fwssys.fwcore.logging.fanibil import _ELogLevel as L, _ELogType as T
        _Runuti._DestroyDB()                       # whatever fetched texts while loading
        assert _Runuti._CreateDB({rel_mode}, True)
        _Runuti._DestroyDB()
        print([m.compactName for m in L])
        names = [T.XTRC.compactName, T.WNG_URGENT.compactName, T.FREE.compactName]
        print(" ".join(names) if {not rel_mode} else " ".join(map(repr, names)))
        print(L.Decode("kpi") is (None if {rel_mode} else L.eKPI), L.Decode("TRACE") is (None if {rel_mode} else L.eTrace))
    """)
    assert r.returncode == 0, r.stderr
    lines = r.stdout.strip().splitlines()
    assert lines[-3:] == [levels, types, "True True"]


# --- logging configuration ---------------------------------------------------------------------

def test_configuration_defaults_writes_and_copies(snippet):
    r = snippet("""
        import tarvikrte
        from tarvikrte._rfw.fwssys.fwcore.logging.fanibil import _LogConfig, _ELogLevel as L
        from tarvikrte._rfw.fwssys.fwcore.types.sidalir import _EDepInjCmd as C

        def vals(c):
            return (c.isReleaseModeEnabled, c.isVSystemExistEnabled, c.logLevel, c.userLogLevel)

        first = _LogConfig()
        assert vals(first) == (True, False, L.eError, L.eInfo), vals(first)
        assert first.isDieModeEnabled is True and first.isExceptionModeEnabled is True
        assert str(first) == "" and first.ToString() == ""

        w = _LogConfig(eLogLevel_=L.eDebug)
        assert vals(w) == (True, False, L.eDebug, L.eInfo)
        assert _LogConfig().logLevel is L.eDebug
        assert first.logLevel is L.eError            # an older copy keeps its values

        _LogConfig(None, None, None, True)           # only the virtual-system-exit mode
        assert vals(_LogConfig()) == (True, True, L.eDebug, L.eInfo)

        # Without a release mode the injection changes nothing.
        _LogConfig._DepInjection(C.eInject, None, L.eTrace, L.eTrace, False)
        assert vals(_LogConfig()) == (True, True, L.eDebug, L.eInfo)
        _LogConfig._DepInjection(C.eDeInject, False)
        assert vals(_LogConfig()) == (False, True, L.eDebug, L.eInfo)
        _LogConfig._DepInjection(C.eReInject, True, L.eWarning, L.eTrace, False)
        assert vals(_LogConfig()) == (True, False, L.eWarning, L.eTrace)

        c = _LogConfig()
        c.CleanUp()
        assert vals(c) == (None, None, None, None)
        assert c.isDieModeEnabled is True and c.isExceptionModeEnabled is True
        assert vals(_LogConfig()) == (True, False, L.eWarning, L.eTrace)   # current untouched

        c = _LogConfig()
        c._RestoreDefault()
        assert vals(c) == vals(_LogConfig()) == (True, False, L.eError, L.eInfo)
        print("ok")
    """)
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == "ok"


@pytest.mark.parametrize("kwargs", [
    {"bRelMode_": 1}, {"eLogLevel_": 3}, {"eUserLogLevel_": "eInfo"}, {"bVSEMode_": "yes"},
])
def test_configuration_refuses_values_of_the_wrong_kind(kwargs):
    before = _LogConfig()
    with pytest.raises(TypeError):
        _LogConfig(**kwargs)
    after = _LogConfig()
    assert (after.isReleaseModeEnabled, after.logLevel, after.userLogLevel, after.isVSystemExistEnabled) == \
        (before.isReleaseModeEnabled, before.logLevel, before.userLogLevel, before.isVSystemExistEnabled)


# --- unique identifiers ------------------------------------------------------------------------

def test_unique_ids_count_from_one_and_reset(snippet):
    r = snippet("""
        import tarvikrte
        from tarvikrte._rfw.fwssys.fwcore.logging.fanibil import _LogUniqueID as U
        print([U._GetNextUniqueID() for _ in range(3)])
        U._DepInjection(None)
        print(U._GetNextUniqueID())
    """)
    assert r.returncode == 0, r.stderr
    assert r.stdout.split() == ["[1,", "2,", "3]", "1"]


def test_unique_ids_are_never_handed_out_twice_under_concurrency(snippet):
    r = snippet("""
        import sys, threading
        import tarvikrte
        from tarvikrte._rfw.fwssys.fwcore.logging.fanibil import _LogUniqueID as U
        sys.setswitchinterval(1e-6)       # switch threads as often as the host allows
        N, K = 8, 5000
        start = threading.Barrier(N)
        got = [[] for _ in range(N)]
        def draw(i):
            start.wait(timeout=60)
            got[i].extend(U._GetNextUniqueID() for _ in range(K))
        ts = [threading.Thread(target=draw, args=(i,)) for i in range(N)]
        for t in ts: t.start()
        for t in ts: t.join(timeout=120)
        ids = [x for g in got for x in g]
        assert len(ids) == N * K, len(ids)
        assert len(set(ids)) == N * K, "duplicate unique ids"
        assert sorted(ids) == list(range(1, N * K + 1))
        assert all(g == sorted(g) for g in got)     # each thread sees increasing ids
        print("ok")
    """)
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == "ok"


def test_unique_id_counter_works_in_a_forked_child(snippet):
    r = snippet("""
        import os
        import tarvikrte
        from tarvikrte._rfw.fwssys.fwcore.logging.fanibil import _LogUniqueID as U
        U._GetNextUniqueID(); U._GetNextUniqueID()
        pid = os.fork()
        if pid == 0:
            os._exit(0 if U._GetNextUniqueID() == 3 else 1)
        _, status = os.waitpid(pid, 0)
        print(os.waitstatus_to_exitcode(status), U._GetNextUniqueID())
    """)
    assert r.returncode == 0, r.stderr
    assert r.stdout.split() == ["0", "3"]


# --- log utilities ---------------------------------------------------------------------------

@pytest.mark.parametrize("member, group", [
    (T.XWNG_URGENT, T.WNG), (T.ERR_NSY, T.ERR), (T.FTL_NERR, T.FTL), (T.XFTL_SOX, T.FTL),
    (T.XKPI, T.KPI), (T.FREE, T.FREE), (T.XTRC, T.TRC), (T.INF, T.INF), (None, None),
])
def test_log_type_group(member, group):
    assert _LogUtil.GetLogTypeGroup(member) is group


@pytest.mark.parametrize("member, level, expected", [
    (T.XINF, L.eInfo, T.INF), (T.INF, L.eWarning, None), (T.KPI, L.eWarning, None),
    (T.WNG_URGENT, L.eWarning, T.WNG), (T.ERR, L.eFatal, None), (T.FTL_BU, L.eFatal, T.FTL),
    (T.FREE, L.eKPI, T.FREE), (T.FREE, L.eWarning, None), (T.XTRC, L.eTrace, T.TRC),
    (T.DBG, L.eInfo, None), (T.FREE, 9, T.FREE), (T.FTL, 9, None),
])
def test_enabled_log_type_group(member, level, expected):
    assert _LogUtil.GetEnabledLogTypeGroup(member, level) is expected


def test_enabled_log_type_group_edge_answers():
    assert _LogUtil.GetEnabledLogTypeGroup(None, L.eTrace) is False
    with pytest.raises(TypeError):
        _LogUtil.GetEnabledLogTypeGroup(T.FREE, None)
    with pytest.raises(TypeError):
        _LogUtil.GetLogTypeGroup(51)


@pytest.mark.parametrize("stamp, expected", [
    (datetime.datetime(2024, 3, 5, 9, 7, 2, 123456), "09:07:02.123"),
    (datetime.datetime(2024, 12, 31, 23, 59, 59, 999999), "23:59:59.999"),
    (datetime.datetime(2024, 3, 5, 9, 7, 2, 0, tzinfo=datetime.timezone(datetime.timedelta(hours=1))),
     "09:07:02.000+01:00"),
])
def test_log_timestamp_of_a_given_time(stamp, expected):
    assert _LogUtil.GetLogTimestamp(stamp) == expected
    assert _LogUtil.GetLogTimestamp(stamp, True) == expected


def test_log_timestamp_of_now_and_bad_input():
    before = datetime.datetime.now().replace(microsecond=0)
    stamp = _LogUtil.GetLogTimestamp()
    after = datetime.datetime.now()
    parsed = datetime.datetime.strptime(stamp, "%H:%M:%S.%f").time()
    assert len(stamp) == 12
    assert before.time() <= parsed <= after.time() or before.date() != after.date()
    with pytest.raises(IndexError):
        _LogUtil.GetLogTimestamp(datetime.time(1, 2, 3))   # an ISO text without "T"
    with pytest.raises(AttributeError):
        _LogUtil.GetLogTimestamp("09:00")


def test_log_timestamp_once_the_date_time_facility_is_gone(snippet):
    r = snippet("""
        import re, sys
        import tarvikrte
        from tarvikrte._rfw.fwtdb.runuti import _Runuti, _EGilado
        from tarvikrte._rfw.fwssys.fwcore.logging.fanibil import _LogUtil
        assert re.fullmatch(r"\\d\\d:\\d\\d:\\d\\d\\.\\d{3}", _LogUtil.GetLogTimestamp())
        expected = _Runuti.GetText(_EGilado.eFiplud_GetTimeStamp_FmrStr_01)
        assert expected
        # The runtime uses the host's C module of date and time (`datetime` re-exports it).
        sys.modules.pop("datetime", None)
        del sys.modules["_datetime"]
        assert _LogUtil.GetLogTimestamp() == expected, (_LogUtil.GetLogTimestamp(), expected)
        print(repr(expected))
    """)
    assert r.returncode == 0, r.stderr


def test_formatted_traceback_puts_a_tab_before_every_line():
    try:
        raise ValueError("boom")
    except ValueError:
        import traceback
        plain = traceback.format_exc()
        tb = _LogUtil._GetFormattedTraceback()
    assert tb == "\t" + plain.replace("\n", "\n\t")
    assert tb.endswith("\n\t") and "ValueError: boom" in tb
    segments = tb.split("\n")
    assert all(s.startswith("\t") for s in segments) and segments[-1] == "\t"


class _Boom(Exception):
    pass


def test_raise_exception_from_native_code():
    assert _LogUtil._RaiseException(None) is None
    assert _LogUtil._RaiseException() is None
    err = _Boom("x")
    with pytest.raises(_Boom) as info:
        _LogUtil._RaiseException(err)
    assert info.value is err
    with pytest.raises(_Boom) as info:
        _LogUtil._RaiseException(_Boom)
    assert info.value.args == ()
    with pytest.raises(TypeError):
        _LogUtil._RaiseException(42)


# --- error codes -------------------------------------------------------------------------------

ANON = -sys.maxsize - 1


def test_error_code_constants():
    assert _LogErrorCode._GetInvalidErrorCode() == 0
    assert _LogErrorCode._GetAnonymousErrorCode() == ANON
    assert _LogUtil.GetInvalidUniqueID() == -1
    assert (_LogErrorCode._RESERVED_FW_FATAL_ERR_CODE_MAX, _LogErrorCode._RESERVED_FW_FATAL_ERR_CODE_MIN,
            _LogErrorCode._RESERVED_FW_USER_ERR_CODE_MAX, _LogErrorCode._RESERVED_FW_USER_ERR_CODE_MIN,
            _LogErrorCode._REGULAR_FW_ERR_CODE_MAX) == (-1001, -2999, -3001, -4999, -10001)


@pytest.mark.parametrize("code, invalid, fw, api, anon", [
    (None, True, False, False, False),
    ("abc", True, False, False, False),
    (1.0, True, False, False, False),
    (0, True, False, False, False),
    (-1, False, True, False, False),
    (1, False, False, True, False),
    (5, False, False, True, False),
    (ANON, False, True, False, True),
    (ANON - 1, False, True, False, False),
    (2 ** 80, False, False, True, False),
    (_ELogLevel.eError, False, False, True, False),   # an integer enumeration member counts
])
def test_error_code_predicates(code, invalid, fw, api, anon):
    assert _LogErrorCode._IsInvalidErrorCode(code) is invalid
    assert _LogErrorCode._IsValidFwErrorCode(code) is fw
    assert _LogErrorCode._IsValidApiErrorCode(code) is api
    assert _LogErrorCode._IsAnonymousErrorCode(code) is anon
