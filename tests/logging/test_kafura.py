"""The early console logger: line layouts and colours, release-mode rules, error-code checks, the
first fatal error, the virtual system exit, the auto-generated fault lines and the controls.

Every case runs in a fresh interpreter (the logger state, the logging configuration and the unique
identifiers are process-wide) and sets the release mode and the log levels explicitly. Expected
lines are built from the same format texts the logger fetches, with the time stamp as a pattern.
"""

import textwrap

import pytest
from kitbase import snippet_runner

PRELUDE = textwrap.dedent(
    r"""
    import contextlib, datetime, io, re, sys
    import tarvikrte
    from tarvikrte._rfw.fwssys.fwcore.logging import kafura as K
    from tarvikrte._rfw.fwssys.fwcore.logging.fanibil import _LogConfig, _ELogLevel as LL, _ELogType as LT, _LogUniqueID
    from tarvikrte._rfw.fwtdb.runuti import _Runuti, _EGilado
    from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode
    from tarvikrte._rfw.fwssys.fwcore.types.sidalir import _EDepInjCmd
    from tarvikrte._rfw.fwssys.fwerrh.logs.kenuva import _EZunXcpType

    ESC = "\x1b"
    RED, BLUE, YELLOW, END = ESC + "[31m", ESC + "[34m", ESC + "[33m", ESC + "[0m"
    TS = "\x00"
    CODE = next(iter(_EFwErrorCode))

    def T(name): return _Runuti.GetText(getattr(_EGilado, name))
    def N(t): return t.compactName
    def H01(n): return T("eKafura_VPrint_FmtStr_01").format(TS, n)
    def H03(n): return T("eKafura_VPrint_FmtStr_03").format(TS, n)
    def W04(uid, line): return T("eKafura_VPrint_FmtStr_04").format("", uid, line)
    def S(t): return T("eMisc_Shared_FmtStr_010").format(t.name)
    def NC(n, code): return T("eMisc_Shared_FmtStr_011").format(n, code)
    def WARN(text): return YELLOW + H01(N(LT.WNG)) + " " + text + END

    def cfg(rm, ll=LL.eError, ull=LL.eInfo, vse=False):
        _LogConfig(bRelMode_=rm, eLogLevel_=ll, eUserLogLevel_=ull, bVSEMode_=vse)

    def nextuid():
        # The identifier the next framework line draws (this probe draws one itself).
        return _LogUniqueID._GetNextUniqueID() + 1

    def cap(fn, *a, **kw):
        buf = io.StringIO()
        err = None
        with contextlib.redirect_stdout(buf):
            try:
                fn(*a, **kw)
            except Exception as e:
                err = e
        return buf.getvalue().splitlines(), err

    def check(lines, expected):
        assert len(lines) == len(expected), (lines, expected)
        for line, exp in zip(lines, expected):
            pat = re.escape(exp).replace(re.escape(TS), r"\d\d:\d\d:\d\d\.\d{3}")
            assert re.fullmatch(pat, line), (line, exp)

    def expect(call, expected, raises=None):
        lines, err = cap(call)
        if raises is None:
            assert err is None, repr(err)
        else:
            assert isinstance(err, raises), repr(err)
        check(lines, expected)
        return err

    def impl(): return K._VLoggingImpl._GetInstance()
    """
)


run = snippet_runner(PRELUDE, answer="result")


def test_time_stamp_is_the_time_of_day(snippet):
    # Nothing in this process imports the host's date-time module before the first line.
    res = snippet("""
        import contextlib, io, re
        import tarvikrte
        from tarvikrte._rfw.fwssys.fwcore.logging import kafura as K
        from tarvikrte._rfw.fwssys.fwcore.logging.fanibil import _LogConfig
        _LogConfig(bRelMode_=False)
        buf = io.StringIO()
        with contextlib.redirect_stdout(buf):
            K._LogUrgentWarning('u', True)
        assert re.search(r"\\d\\d:\\d\\d:\\d\\d\\.\\d{3}", buf.getvalue()), buf.getvalue()
    """)
    assert res.returncode == 0, res.stderr


# --- Line layouts with release mode off --------------------------------------------------------

DEBUG_LINES = [
    ("K._LogInfo('i')", "[H01(N(LT.INF)) + ' i']"),
    ("K._LogInfo(None)", "[H01(N(LT.INF)) + ' -']"),
    ("K._LogWarning('w')", "[YELLOW + H01(N(LT.WNG)) + ' w' + END]"),
    ("K._LogUrgentWarning('u')", "[RED + H01(N(LT.WNG)) + S(LT.WNG_URGENT) + ' u' + END]"),
    ("K._LogKPI('k')", "[BLUE + H01(N(LT.KPI)) + ' k' + END]"),
    ("K._LogKPI('k', bForce_=True)", "[BLUE + H03(N(LT.KPI)) + ' k' + END]"),
    ("K._XLogTrace('t')", "[H03('XTRC') + ' t']"),
    ("K._XLogDebug('d')", "[H03('XDBG') + ' d']"),
    ("K._XLogInfo('x')", "[H03('XINF') + ' x']"),
    ("K._XLogWarning('x')", "[YELLOW + H03('XWNG') + ' x' + END]"),
    ("K._XLogNotSupportedEC(5, 'n')", "[RED + H03(NC('XERR', 5)) + ' n' + END]"),
    ("K._VPrint(LT.ERR_NSY, 'e', -3)", "[RED + H01(NC(N(LT.ERR), -3)) + S(LT.ERR_NSY) + ' e' + END]"),
    ("K._VPrint(LT.FTL_BU, 'f', None)", "[RED + H01(N(LT.FTL)) + S(LT.FTL_BU) + ' f' + END]"),
    ("K._VPrint(LT.XWNG_URGENT, 'xu', None)", "[RED + H03('XWNG') + ' xu' + END]"),
    ("K._VPrint(None, 42, None)", "['42']"),
    ("K._PrintException(ValueError('boom'))", "[T('eKafura_PrintException_FmtStr_01').format('ValueError', 'boom')]"),
    ("K._PrintException(None)", "[]"),
    ("K._LogNewline()", "['']"),
]


@pytest.mark.parametrize("call, expected", DEBUG_LINES)
def test_debug_mode_lines(snippet, call, expected):
    run(snippet, f"""
        cfg(False, LL.eTrace, LL.eTrace)
        expect(lambda: {call}, {expected})
    """)


def test_plain_line_ignores_level_in_debug_mode(snippet):
    run(snippet, """
        cfg(False, LL.eFatal, LL.eFatal)
        expect(lambda: K._PrintException(KeyError('k')),
               [T('eKafura_PrintException_FmtStr_01').format('KeyError', str(KeyError('k')))])
        expect(lambda: K._LogInfo('i'), [])
    """)


# --- Release mode ------------------------------------------------------------------------------

def test_release_mode_drops_unforced_framework_lines_without_drawing_an_identifier(snippet):
    run(snippet, """
        cfg(True, LL.eTrace, LL.eTrace)
        assert K._VLoggingImpl._VLOG_PFX is None
        for call in (lambda: K._LogInfo('i'), lambda: K._LogWarning('w'), lambda: K._LogKPI('k'),
                     lambda: K._PrintException(ValueError('v')), K._LogNewline):
            expect(call, [])
        assert _LogUniqueID._GetNextUniqueID() == 1
        assert impl()._VLoggingImpl__n == 0
        # The prefix cache is filled even by a dropped line.
        assert K._VLoggingImpl._VLOG_PFX == T('eMisc_Kafura_VanillaLogPrefix')
    """)


def test_release_mode_urgent_warning_and_forced_lines(snippet):
    run(snippet, """
        cfg(True, LL.eError, LL.eInfo)
        uid = nextuid()
        expect(lambda: K._LogUrgentWarning('u'),
               [RED + W04(uid, H01(N(LT.WNG)) + S(LT.WNG_URGENT) + ' u') + END])
        expect(lambda: K._LogUrgentWarning('u', True), [RED + H03(N(LT.WNG)) + ' u' + END])
        uid = nextuid()
        expect(lambda: K._VPrint(LT.ERR, 'e', None, True), [RED + W04(uid, H03(N(LT.ERR)) + ' e') + END])
        expect(lambda: K._PrintException('txt', True), [T('eKafura_PrintException_FmtStr_01').format('str', 'txt')])
        expect(lambda: K._XLogInfo('x'), [H03('XINF') + ' x'])
        # A forced KPI line is dropped at the default framework level.
        expect(lambda: K._LogKPI('k', True), [])
        expect(lambda: K._LogWarning('w', True), [])
    """)


def test_release_mode_forced_kpi_and_warning_show_no_identifier_but_draw_one(snippet):
    run(snippet, """
        cfg(True, LL.eKPI, LL.eInfo)
        first = _LogUniqueID._GetNextUniqueID()
        expect(lambda: K._LogKPI('k', True), [BLUE + H03(N(LT.KPI)) + ' k' + END])
        expect(lambda: K._LogWarning('w', True), [YELLOW + H03(N(LT.WNG)) + ' w' + END])
        assert _LogUniqueID._GetNextUniqueID() == first + 3
        assert impl()._counter[40] == 1 and impl()._counter[50] == 1
    """)


def test_silent_framework_level_turns_task_api_info_and_warning_into_framework_lines(snippet):
    run(snippet, """
        K._VLoggingImpl._DepInjection(_EDepInjCmd.eInject, True)
        assert K._VLoggingImpl._IsSilentFwLogLevel() is True
        cfg(True, LL.eInfo, LL.eInfo)
        expect(lambda: K._XLogInfo('x'), [])
        expect(lambda: K._XLogWarning('x'), [])
        expect(lambda: K._XLogInfo('x', bAC_=True), [H03('XINF') + ' x'])
        expect(lambda: K._XLogWarning('x', bAC_=True), [YELLOW + H03('XWNG') + ' x' + END])
        cfg(False, LL.eInfo, LL.eInfo)
        expect(lambda: K._XLogInfo('x'), [H01(N(LT.INF)) + ' x'])
        expect(lambda: K._XLogWarning('x'), [YELLOW + H01(N(LT.WNG)) + ' x' + END])
    """)


# --- Error codes -------------------------------------------------------------------------------

ERROR_CODE_LINES = [
    ("K._XLogErrorEC(0, 'm')",
     "[WARN(T('eMisc_Shared_Logging_001').format('0')), RED + H03('XERR') + ' m' + END]"),
    ("K._XLogErrorEC(-5, 'm')", "[RED + H03(NC('XERR', -5)) + ' m' + END]"),
    ("K._XLogErrorEC(-5, 'm', True)",
     "[WARN(T('eMisc_Shared_Logging_002').format(-5)), RED + H03(NC('XERR', -5)) + ' m' + END]"),
    ("K._XLogErrorEC(5, 'm', True)", "[RED + H03(NC('XERR', 5)) + ' m' + END]"),
    ("K._VPrint(LT.ERR, 'm', 7)",
     "[WARN(T('eMisc_Shared_Logging_003').format(7)), RED + H01(NC(N(LT.ERR), 7)) + ' m' + END]"),
    ("K._VPrint(LT.ERR, 'm', 7, bECSM_=True)",
     "[WARN(T('eMisc_Shared_Logging_003').format(7)), RED + H01(NC(N(LT.ERR), 7)) + ' m' + END]"),
    ("K._VPrint(LT.ERR, 'm', CODE)", "[RED + H01(NC(N(LT.ERR), CODE.toSInt)) + ' m' + END]"),
    ("K._VPrint(LT.ERR, 'm', -sys.maxsize - 1)", "[RED + H01(N(LT.ERR)) + ' m' + END]"),
    ("K._VPrint(LT.ERR, 'm', 'abc')",
     "[WARN(T('eMisc_Shared_Logging_001').format('abc')), RED + H01(N(LT.ERR)) + ' m' + END]"),
]


@pytest.mark.parametrize("call, expected", ERROR_CODE_LINES)
def test_error_code_checks(snippet, call, expected):
    run(snippet, f"""
        cfg(False, LL.eWarning, LL.eInfo)
        expect(lambda: {call}, {expected})
    """)


def test_error_code_warnings_are_dropped_in_release_mode(snippet):
    run(snippet, """
        cfg(True, LL.eWarning, LL.eInfo)
        expect(lambda: K._XLogErrorEC(0, 'm'), [RED + H03('XERR') + ' m' + END])
    """)


# --- First fatal error and virtual system exit ---------------------------------------------------

def test_task_api_fatal_line_records_but_never_raises(snippet):
    run(snippet, """
        cfg(False, LL.eError, LL.eInfo, vse=True)
        assert K._GetFirstFatalError() is None
        lines, err = cap(K._XLogFatalEC, -9, 'x')
        assert err is None and len(lines) == 1
        ffe = K._GetFirstFatalError()
        assert ffe.uniqueID is None and ffe.errorCode == -9
        assert RED + ffe.errorMessage + END == lines[0]
        assert ffe.ToString() is None and str(ffe) == ''
    """)


def test_framework_fatal_line_raises_the_virtual_system_exit(snippet):
    run(snippet, """
        cfg(False, LL.eError, LL.eInfo, vse=True)
        uid = nextuid()
        e = expect(lambda: K._VPrint(LT.FTL, 'f1', -4), [RED + H01(NC(N(LT.FTL), -4)) + ' f1' + END],
                   raises=K._VSystemExit)
        assert isinstance(e, Exception)
        assert e.xcpType is _EZunXcpType.eVSystemExitException
        assert (e.uniqueID, e.errorCode) == (uid, -4)
        ffe = K._GetFirstFatalError()
        assert (ffe.uniqueID, ffe.errorMessage, ffe.errorCode) == (uid, e.message, -4)
        assert ffe.ToString() == (T('eMisc_Shared_FmtStr_003').format('_VFatalError', uid)
                                  + T('eMisc_Shared_FmtStr_010').format(-4)
                                  + T('eMisc_Shared_FmtStr_016').format(e.message))
        # A second fatal line raises again but does not replace the first fatal error.
        e2 = expect(lambda: K._VPrint(LT.FTL_IE, 'f2', -5), [RED + H01(NC(N(LT.FTL), -5)) + S(LT.FTL_IE) + ' f2' + END],
                    raises=K._VSystemExit)
        assert e2.uniqueID == uid + 1 and K._GetFirstFatalError().uniqueID == uid
        # With the mode off the same call returns normally.
        K._SetVSystemExitStatus(False)
        expect(lambda: K._VPrint(LT.FTL, 'f3', -6), [RED + H01(NC(N(LT.FTL), -6)) + ' f3' + END])
        K._ClearLogHistory()
        assert K._GetFirstFatalError() is None
    """)


def test_virtual_system_exit_object(snippet):
    run(snippet, """
        cfg(False, vse=False)
        assert K._VSystemExit.RaiseException(3, 'msg', -2) is None
        K._SetVSystemExitStatus(True)
        try:
            K._VSystemExit.RaiseException(3, 'msg', -2)
        except K._VSystemExit as e:
            x = e
        else:
            raise AssertionError('no virtual system exit')
        assert (x.uniqueID, x.message, x.errorCode, x.shortMessage) == (3, 'msg', -2, 'msg')
        assert x.ToString() == '[VSystemExitException][3] msg' == str(x)
        c = x.Clone()
        assert c is not x and (c.uniqueID, c.message, c.errorCode) == (3, 'msg', -2)
        x.CleanUp()
        assert x.ToString() is None and x.Clone() is None and x.uniqueID is None and x.errorCode is None
        x.CleanUp()
        assert c.ToString() == '[VSystemExitException][3] msg'
    """)


# --- Auto-generated fault lines ----------------------------------------------------------------

def test_log_oec_lines(snippet):
    run(snippet, """
        cfg(False, LL.eError, LL.eInfo)
        fatal = T('eMisc_Kafura_AutoGeneratedFatalError')
        user = T('eMisc_Kafura_AutoGeneratedUserError')
        assert K._HMDivCE() is None
        expect(lambda: K._LogOEC(True, CODE), [RED + H03(N(LT.FTL)) + ' ' + fatal.format(CODE.toSInt) + END])
        ffe = K._GetFirstFatalError()
        assert ffe.errorCode is None and isinstance(ffe.uniqueID, int)
        expect(lambda: K._LogOEC(False, 1234), [RED + H03(N(LT.ERR)) + ' ' + user.format(1234) + END])
        cfg(True)
        uid = nextuid()
        expect(lambda: K._LogOEC(False, CODE), [RED + W04(uid, H03(N(LT.ERR)) + ' ' + user.format(CODE.toSInt)) + END])
        cfg(True, LL.eFatal)
        expect(lambda: K._LogOEC(False, CODE), [])
        K._SetVSystemExitStatus(True)
        uid = nextuid()
        e = expect(lambda: K._LogOEC(True, CODE), [RED + W04(uid, H03(N(LT.FTL)) + ' ' + fatal.format(CODE.toSInt)) + END],
                   raises=K._VSystemExit)
        assert e.uniqueID == uid
    """)


@pytest.mark.parametrize("rm", [False, True])
def test_fault_lines_outlive_the_text_database(snippet, rm):
    # Faults still come in at the end of a run, after the text database is destroyed: each still
    # gets its line, worded as with the database, and a fatal one is still recorded and raised.
    run(snippet, f"""
        cfg({rm})
        with_db = [cap(lambda: K._LogOEC(fatal, CODE))[0] for fatal in (True, False)]
        K._ClearLogHistory()
        _Runuti._DestroyDB()
        assert T('eMisc_Kafura_AutoGeneratedFatalError') in (None, "")
        uid = nextuid()
        for fatal, before in zip((True, False), with_db):
            (line,), err = cap(lambda: K._LogOEC(fatal, CODE))
            assert err is None and re.sub(r"\\d+", "0", line) == re.sub(r"\\d+", "0", before[0]), (line, before)
            assert ("|FTL]" if fatal else "|ERR]") in line and str(CODE.toSInt) in line
        ffe = K._GetFirstFatalError()
        assert ffe.uniqueID == uid and "Internal fatal error " + str(CODE.toSInt) in ffe.errorMessage
        K._SetVSystemExitStatus(True)
        lines, e = cap(lambda: K._LogOEC(True, CODE))
        assert isinstance(e, K._VSystemExit) and len(lines) == 1 and e.uniqueID is not None
    """)


def test_fault_lines_follow_the_registered_run_state(snippet):
    run(snippet, """
        from tarvikrte_testing import fakes
        class RunState(fakes.RunState):
            stopped = True
            asked = 0
            def _HMLZAJ(self):
                RunState.asked += 1
                return self.stopped
        rs = RunState()
        K._VLoggingImpl._HMDivCG(rs)
        assert K._HMDivCE() is rs
        # Auto-generated lines are held back once the coordinated shut-down has stopped: the
        # internal fault reports in both modes, the framework error functions in release mode.
        for rm in (False, True):
            cfg(rm, LL.eTrace, vse=True)
            expect(lambda: K._LogOEC(True, CODE), [])
        expect(lambda: K._LogFatalEC(CODE, 'boom'), [])
        assert RunState.asked == 3
        assert K._GetFirstFatalError() is None and impl()._VLoggingImpl__n == 0
        # With release mode off the framework error functions print their typed line whatever the
        # run state says; other lines do not ask the run state either.
        cfg(False, LL.eTrace)
        expect(lambda: K._LogFatalEC(CODE, 'boom'), [RED + H03(NC(N(LT.FTL), CODE.toSInt)) + ' boom' + END])
        expect(lambda: K._LogUrgentWarning('u', True), [RED + H03(N(LT.WNG)) + ' u' + END])
        assert RunState.asked == 3
        rs.stopped = False
        expect(lambda: K._LogOEC(True, CODE), [RED + H03(N(LT.FTL)) + ' ' + T('eMisc_Kafura_AutoGeneratedFatalError').format(CODE.toSInt) + END])
        K._VLoggingImpl._HMDivCG(None)
        assert K._HMDivCE() is None
        try:
            K._VLoggingImpl._HMDivCG(object())
        except TypeError:
            pass
        else:
            raise AssertionError("a run state that is none was accepted")
    """)


def test_every_run_state_is_accepted_the_shared_default_included(snippet):
    # The life-cycle manager may hand over the run state that the shared subsystem state answers
    # before any registration: a plain instance of the interface, with no C++ object behind it.
    run(snippet, """
        from tarvikrte._rfw.fwssys.assys.pufum import _Pufum
        from tarvikrte._rfw.fwssys.assys.ifs.deznob import _HCSLZ
        class PyRunState(_HCSLZ):
            pass
        cfg(False)
        for rs in (_Pufum._HMDivCE(), _HCSLZ(), PyRunState()):
            K._VLoggingImpl._HMDivCG(rs)
            assert K._HMDivCE() is rs and K._VLoggingImpl._HMDivCE() is rs
            # It answers as the default does: the shut-down has not stopped, the fault line prints.
            lines, err = cap(lambda: K._LogOEC(False, CODE))
            assert err is None and len(lines) == 1, lines
        K._VLoggingImpl._HMDivCG(None)
        assert K._HMDivCE() is None
    """)


def test_framework_error_reports_with_release_mode_on_show_the_code_only(snippet):
    run(snippet, """
        cfg(True, LL.eError, LL.eInfo)
        AUTO_FTL, AUTO_ERR = T('eMisc_Kafura_AutoGeneratedFatalError'), T('eMisc_Kafura_AutoGeneratedUserError')
        for fn in (K._LogFatalEC, K._LogBadUseEC, K._LogImplErrorEC, K._LogNotImplementedEC, K._LogSysErrorEC,
                   K._LogSysExceptionEC):
            exp = W04(nextuid(), H03(N(LT.FTL)) + ' ' + AUTO_FTL.format(-8))
            expect(lambda: fn(-8, 'not-shown'), [RED + exp + END])
        ffe = K._GetFirstFatalError()
        assert ffe.errorCode == -8 and 'not-shown' not in ffe.errorMessage
        for fn in (K._LogErrorEC, K._LogNotSupportedEC):
            exp = W04(nextuid(), H03(N(LT.ERR)) + ' ' + AUTO_ERR.format(CODE.toSInt))
            expect(lambda: fn(CODE, 'not-shown'), [RED + exp + END])
        K._ClearLogHistory()
        K._SetVSystemExitStatus(True)
        err = expect(lambda: K._LogFatalEC(CODE), [RED + W04(nextuid(), H03(N(LT.FTL)) + ' ' + AUTO_FTL.format(CODE.toSInt)) + END],
                     raises=K._VSystemExit)
        assert K._GetFirstFatalError().errorCode == CODE.toSInt and err.errorCode == CODE.toSInt
        # The internal fault report itself records no code.
        K._ClearLogHistory()
        K._SetVSystemExitStatus(False)
        expect(lambda: K._LogOEC(True, CODE), [RED + W04(nextuid(), H03(N(LT.FTL)) + ' ' + AUTO_FTL.format(CODE.toSInt)) + END])
        assert K._GetFirstFatalError().errorCode is None
    """)


def test_framework_error_reports_with_release_mode_off_print_the_typed_line(snippet):
    run(snippet, """
        cfg(False, LL.eError, LL.eInfo)
        code = _EFwErrorCode.VFE_00433
        expect(lambda: K._LogFatalEC(code), [RED + H03(NC(N(LT.FTL), code.toSInt)) + ' -' + END])
        assert NC(N(LT.FTL), code.toSInt) == 'FTL:' + str(code.toSInt)
        ffe = K._GetFirstFatalError()
        assert ffe.errorCode == code.toSInt == -6433
        for fn in (K._LogBadUseEC, K._LogImplErrorEC, K._LogNotImplementedEC, K._LogSysErrorEC, K._LogSysExceptionEC):
            expect(lambda: fn(-8, 'bad'), [RED + H03(NC(N(LT.FTL), -8)) + ' bad' + END])
            expect(lambda: fn(-8, ''), [RED + H03(NC(N(LT.FTL), -8)) + ' -' + END])
        expect(lambda: K._LogErrorEC(-3, 'err'), [RED + H03(NC(N(LT.ERR), -3)) + ' err' + END])
        expect(lambda: K._LogNotSupportedEC(CODE), [RED + H03(NC(N(LT.ERR), CODE.toSInt)) + ' -' + END])
        assert K._GetFirstFatalError().errorCode == -6433
        K._ClearLogHistory()
        K._SetVSystemExitStatus(True)
        expect(lambda: K._LogSysExceptionEC(-9, 'x', bECSM_=True), [RED + H03(NC(N(LT.FTL), -9)) + ' x' + END],
               raises=K._VSystemExit)
        assert K._GetFirstFatalError().errorCode == -9
    """)


def test_a_typed_line_with_an_empty_message_prints_a_dash(snippet):
    run(snippet, """
        cfg(False, LL.eTrace, LL.eTrace)
        expect(lambda: K._LogInfo(''), [H01(N(LT.INF)) + ' -'])
        expect(lambda: K._XLogInfo(''), [H03('XINF') + ' -'])
        expect(lambda: K._VPrint(LT.WNG, '', None), [YELLOW + H01(N(LT.WNG)) + ' -' + END])
        expect(lambda: K._LogFree(''), [T('eMisc_Kafura_VanillaLogPrefix')])
    """)


def test_object_foundation_reports_reach_the_early_logger(snippet):
    res = run(snippet, """
        from tarvikrte._rfwpia import tomvar
        cfg(False)
        expect(lambda: tomvar._LogOEC(True, CODE),
               [RED + H03(N(LT.FTL)) + ' ' + T('eMisc_Kafura_AutoGeneratedFatalError').format(CODE.toSInt) + END])
    """)
    assert res.stderr == ""


# --- Logger state and controls -----------------------------------------------------------------

def test_logger_state_counts_and_history(snippet):
    run(snippet, """
        cfg(False, LL.eInfo, LL.eInfo)
        st = impl()
        assert sorted(st._counter) == [0, 10, 20, 30, 40, 50, 51, 60, 61, 70, 71, 72, 73, 74, 75, 76]
        assert set(st._counter.values()) == {0} and st._VLoggingImpl__n == 0
        assert st._ClearLogHistory() == 0
        cap(K._XLogInfo, 'a'); cap(K._LogInfo, 'b'); cap(K._LogFree, 'free'); cap(K._LogNewline)
        assert st._counter[30] == 2 and st._VLoggingImpl__n == 2
        K._SetVSystemExitStatus(True)
        cap(K._XLogFatalEC, -1, 'f')
        assert st._ClearLogHistory() == 3
        assert st._counter[30] == 0 and st._VLoggingImpl__n == 0 and st.firstFatalError is None
        assert st._VLoggingImpl__bV is True and st._isVSystemExistEnabled is True
    """)


def test_virtual_system_exit_mode_follows_the_configuration(snippet):
    run(snippet, """
        cfg(False, vse=False)
        assert K._IsVSystemExitEnabled() is False
        K._SetVSystemExitStatus(False)
        assert impl()._VLoggingImpl__bV is None
        _LogConfig(bVSEMode_=True)
        assert K._IsVSystemExitEnabled() is True
        K._SetVSystemExitStatus(False)
        assert impl()._VLoggingImpl__bV is False and _LogConfig().isVSystemExistEnabled is False
        assert K._IsVSystemExitEnabled() is False
    """)


def test_dependency_injection_resets_the_logger_state(snippet):
    run(snippet, """
        first = impl()
        K._VLoggingImpl._DepInjection(_EDepInjCmd.eDeInject, True)
        assert K._VLoggingImpl._GetInstance(False) is None
        assert K._VLoggingImpl._IsSilentFwLogLevel() is False
        assert first._counter is None
        K._VLoggingImpl._DepInjection(_EDepInjCmd.eInject, True)
        assert K._VLoggingImpl._IsSilentFwLogLevel() is True
        again = impl()
        assert again is not first and again._VLoggingImpl__n == 0
        replaced = K._VLoggingImpl()
        assert impl() is replaced
    """)


def test_level_check(snippet):
    run(snippet, """
        cfg(False, LL.eFatal, LL.eTrace)
        assert K._VLoggingImpl._IsLogLevelEnabled(LT.WNG_URGENT) is True
        assert K._VLoggingImpl._IsLogLevelEnabled(LT.ERR) is False
        assert K._VLoggingImpl._IsLogLevelEnabled(LT.XTRC) is True
        assert K._VLoggingImpl._IsLogLevelEnabled(LT.FTL_NERR) is True
    """)


def test_free_lines(snippet):
    run(snippet, """
        cfg(False, LL.eFatal)
        pfx = T('eMisc_Kafura_VanillaLogPrefix')
        assert K._VLoggingImpl._VLOG_PFX is None
        expect(lambda: K._LogFree('m'), [pfx + 'm'])
        assert K._VLoggingImpl._VLOG_PFX == pfx
        expect(lambda: K._LogFree(None), [pfx])
        expect(lambda: K._LogFree('', False), [''])
        # A free-type line never takes the error code as its prefix flag.
        expect(lambda: K._VPrint(LT.FREE, 'm', 5), ['m'])
        cfg(True)
        expect(lambda: K._LogFree('m'), ['m'])
        # The module's own record output: no colour and no prefix by default.
        expect(lambda: K._PutLR('rec'), ['rec'])
        expect(lambda: K._PutLR('rec', color_=K._GetColor(LT.ERR)), [RED + 'rec' + END])
        assert impl()._VLoggingImpl__n == 0
    """)


COLORS = [
    ("ERR", "RED"), ("ERR_NSY", "RED"), ("XERR", "RED"), ("FTL_SOX", "RED"), ("XFTL", "RED"),
    ("KPI", "BLUE"), ("XKPI", "BLUE"), ("WNG", "YELLOW"), ("XWNG", "YELLOW"),
    ("WNG_URGENT", "RED"), ("XWNG_URGENT", "RED"),
    ("FREE", "NONE"), ("TRC", "NONE"), ("XDBG", "NONE"), ("INF", "NONE"), ("XINF", "NONE"),
]


def test_colours(here):
    # A pure mapping: the worker runs it.
    run(here, f"""
        from tarvikrte._rfw.fwssys.fwcore.logrd.bopafe import _EColorCode
        for t, c in {COLORS!r}:
            assert K._GetColor(getattr(LT, t)) is getattr(_EColorCode, c), (t, c)
    """)


def test_bad_arguments_raise_clear_errors(snippet):
    run(snippet, """
        for call in (lambda: K._VPrint('INF', 'm', None), lambda: K._GetColor(5),
                     lambda: impl()._UpdateCounter(None)):
            try:
                call()
            except TypeError:
                pass
            else:
                raise AssertionError('accepted')
        print('alive')
    """)


def test_formatted_traceback_of_the_handled_exception(snippet):
    run(snippet, """
        try:
            raise ValueError('tb')
        except ValueError:
            tb = K._GetFormattedTraceback()
        assert tb.startswith('\\t') and 'ValueError: tb' in tb and tb.endswith('\\n\\t')
    """)


def test_concurrent_lines_stay_whole_and_numbered_once(snippet):
    run(snippet, """
        import threading
        cfg(True, LL.eError)
        buf = io.StringIO()
        def worker(n):
            for i in range(50):
                K._LogUrgentWarning('t%d-%d' % (n, i))
        with contextlib.redirect_stdout(buf):
            threads = [threading.Thread(target=worker, args=(n,)) for n in range(4)]
            for t in threads: t.start()
            for t in threads: t.join(60)
        lines = buf.getvalue().splitlines()
        assert len(lines) == 200, len(lines)
        uids = set()
        for line in lines:
            m = re.fullmatch(re.escape(RED) + r"\\[(\\d+)\\] .* t\\d-\\d+" + re.escape(END), line)
            assert m, line
            uids.add(int(m.group(1)))
        assert uids == set(range(1, 201))
        assert impl()._counter[50] == 200 and impl()._VLoggingImpl__n == 200
    """)
