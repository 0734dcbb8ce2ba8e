"""The logging interface: routing of every request to the log manager or the early console logger.

Installing a log manager changes process-wide state, so every case runs in a fresh interpreter.
The log manager of these tests is a minimal _AbsFumut subclass that records each request (log
type and the fields passed by name) and answers what the test asks for.
"""

import textwrap

from kitbase import run_fixture

PRELUDE = textwrap.dedent(
    """
    import contextlib, io, sys, traceback
    import tarvikrte
    from tarvikrte._rfw.fwssys.fwcore.logging import gofeze, kafura
    from tarvikrte._rfw.fwssys.fwcore.logging.kafura import _VLoggingImpl
    from tarvikrte._rfw.fwssys.fwcore.logging.lomrud import _AbsFumut
    from tarvikrte._rfw.fwssys.fwcore.logging.fanibil import (
        _ELogType as T, _EGofezeOperationOption as O, _ELogLevel as L, _LogConfig)
    from tarvikrte._rfw.fwssys.fwcore.types.sidalir import _EDepInjCmd
    from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as EC

    class LogXcp(Exception):
        '''Stands for the log exception a log manager answers for a fatal request.'''

    class Mgr(_AbsFumut):
        def __init__(self, answer=None):
            super().__init__()
            self.requests = []
            self.answer = answer
            self.other = []
        def _AddLog(self, logType_, **fields):
            self.requests.append((logType_, fields))
            return self.answer
        @property
        def _isReleaseModeEnabled(self):
            return "from-mgr"
        def _PrintSummary(self, *args, **kw):
            self.other.append(("_PrintSummary", args, kw))
        def _GetCurrentXTaskError(self, *args):
            self.other.append(("_GetCurrentXTaskError", args))
            return "cur-error"
        def _GetCurrentXTaskErrorEntry(self, *args):
            self.other.append(("_GetCurrentXTaskErrorEntry", args))
            return "cur-entry"
        def _ClearCurrentXTaskError(self, *args):
            self.other.append(("_ClearCurrentXTaskError", args))
            return 1

    def install(mgr):
        _AbsFumut._sgltn = mgr
        assert _AbsFumut.GetInstance() is mgr
        return mgr

    def console(fn, *args, **kw):
        '''(result, raised exception or None, console output) of one call.'''
        buf = io.StringIO()
        raised = result = None
        with contextlib.redirect_stdout(buf):
            try:
                result = fn(*args, **kw)
            except BaseException as e:
                raised = e
        return result, raised, buf.getvalue()

    def release_mode(on):
        _LogConfig(bRelMode_=on)
        assert kafura._IsReleaseModeEnabled() is on
    """
)


run = run_fixture(PRELUDE, answer="stdout")


def test_log_manager_receives_one_request_per_function(run):
    run(
        """
        mgr = install(Mgr())
        c = EC.VFE_00431
        cases = [
            (lambda: gofeze._LogNewline(), T.FREE, {"msg_": "\\n"}),
            (lambda: gofeze._LogFree("m"), T.FREE, {"msg_": "m"}),
            (lambda: gofeze._XLogTrace("m"), T.XTRC, {"msg_": "m"}),
            (lambda: gofeze._XLogDebug(msg_="m"), T.XDBG, {"msg_": "m"}),
            (lambda: gofeze._LogInfo("m"), T.INF, {"msg_": "m"}),
            (lambda: gofeze._LogWarning(None), T.WNG, {"msg_": None}),
            (lambda: gofeze._XLogInfo("m", bAC_=True), T.XINF, {"msg_": "m"}),
            (lambda: gofeze._XLogWarning("m", True), T.XWNG, {"msg_": "m"}),
            (lambda: gofeze._LogErrorEC(c, "m"), T.ERR, {"msg_": "m", "errCode_": c}),
            (lambda: gofeze._LogErrorEC(c), T.ERR, {"msg_": None, "errCode_": c}),
            (lambda: gofeze._XLogErrorEC(c, "m"), T.XERR,
             {"msg_": "m", "errCode_": c, "gofezeOpOption_": None}),
            (lambda: gofeze._XLogErrorEC(None, "m", bECSM_=True), T.XERR,
             {"msg_": "m", "errCode_": None, "gofezeOpOption_": O.eStrictEcMatch}),
            (lambda: gofeze._LogNotSupportedEC(c, "m"), T.ERR_NSY, {"msg_": "m", "errCode_": c}),
            (lambda: gofeze._XLogNotSupportedEC(c, "m"), T.XERR_NSY, {"msg_": "m", "errCode_": c}),
            (lambda: gofeze._LogFatalEC(c, "m"), T.FTL, {"msg_": "m", "errCode_": c}),
            (lambda: gofeze._XLogFatalEC(c, "m", True), T.XFTL,
             {"msg_": "m", "errCode_": c, "gofezeOpOption_": O.eStrictEcMatch}),
            (lambda: gofeze._LogBadUseEC(c), T.FTL_BU, {"msg_": None, "errCode_": c}),
            (lambda: gofeze._LogImplErrorEC(c, "m"), T.FTL_IE, {"msg_": "m", "errCode_": c}),
            (lambda: gofeze._LogNotImplementedEC(c, "m"), T.FTL_NIY, {"msg_": "m", "errCode_": c}),
            (lambda: gofeze._LogSysErrorEC(c, "m"), T.FTL_SOE, {"msg_": "m", "errCode_": c}),
            # A code that is no catalogue member passes through unchanged: nothing is validated.
            (lambda: gofeze._LogErrorEC(-12345, 7), T.ERR, {"msg_": 7, "errCode_": -12345}),
        ]
        for i, (call, logType, fields) in enumerate(cases):
            mgr.requests.clear()
            result, raised, out = console(call)
            assert (result, raised, out) == (None, None, ""), (i, result, raised, out)
            assert mgr.requests == [(logType, fields)], (i, mgr.requests)
            assert type(mgr.requests[0][0]) is T, i
        """
    )


def test_task_api_info_and_warning_follow_the_silent_framework_level(run):
    run(
        """
        mgr = install(Mgr())
        for silent, expected in ((False, (T.XINF, T.XWNG)), (True, (T.INF, T.WNG))):
            _VLoggingImpl._DepInjection(_EDepInjCmd.eInject, silent)
            assert _VLoggingImpl._IsSilentFwLogLevel() is silent
            mgr.requests.clear()
            gofeze._XLogInfo("i")
            gofeze._XLogWarning("w", bAC_=False)
            assert [r[0] for r in mgr.requests] == list(expected), (silent, mgr.requests)
            # The application's requests keep their task-API type whatever the level.
            mgr.requests.clear()
            gofeze._XLogInfo("i", True)
            gofeze._XLogWarning("w", 1)
            assert [r[0] for r in mgr.requests] == [T.XINF, T.XWNG], (silent, mgr.requests)
        """
    )


def test_fatal_functions_raise_what_the_log_manager_answers(run):
    run(
        """
        fatal = [gofeze._LogFatalEC, gofeze._XLogFatalEC, gofeze._LogBadUseEC, gofeze._LogImplErrorEC,
                 gofeze._LogNotImplementedEC, gofeze._LogSysErrorEC]
        nonfatal = [gofeze._LogErrorEC, gofeze._XLogErrorEC, gofeze._LogNotSupportedEC,
                    gofeze._XLogNotSupportedEC, gofeze._SetXErrorEC, gofeze._SetXFatalErrorEC]
        xcp = LogXcp("fatal")
        mgr = install(Mgr(answer=xcp))
        for fn in fatal:
            result, raised, out = console(fn, EC.VFE_00431, "m")
            assert raised is xcp, (fn, raised)
        # Functions that are no fatal report drop the answer, whatever it is.
        for fn in nonfatal:
            assert console(fn, EC.VFE_00431, "m") == (None, None, ""), fn
        sx = [lambda: gofeze._LogSysExceptionEC(EC.VFE_00431, None, ValueError("v"), "tb"),
              lambda: gofeze._XLogSysExceptionEC(EC.VFE_00431, None, ValueError("v"))]
        for call in sx:
            assert console(call) == (None, None, "")
        # An answer of none returns normally.
        mgr.answer = None
        for fn in fatal:
            assert console(fn, EC.VFE_00431) == (None, None, ""), fn
        # An answer that is no exception is refused by the host's raise.
        mgr.answer = "not an exception"
        result, raised, out = console(gofeze._LogFatalEC, EC.VFE_00431)
        assert type(raised) is TypeError, raised
        """
    )


def test_system_exception_requests_with_a_log_manager(run):
    run(
        """
        mgr = install(Mgr(answer=LogXcp("dropped")))
        err = ValueError("bad value")
        gofeze._LogSysExceptionEC(EC.VFE_00431, None, err, "the traceback")
        gofeze._LogSysExceptionEC(EC.VFE_00431, "own text", None, None)
        try:
            raise KeyError("handled")
        except KeyError as e:
            handled = e
            gofeze._XLogSysExceptionEC(EC.VFE_00432, None, handled, bECSM_=True)
            expected_tb = gofeze._GetFormattedTraceback()
        (t1, f1), (t2, f2), (t3, f3) = mgr.requests
        assert t1 is T.FTL_SOX and f1 == {"msg_": "Caught system exception", "errCode_": EC.VFE_00431,
                                          "sysOpXcp_": err, "xcpTraceback_": "the traceback"}, f1
        assert f1["sysOpXcp_"] is err
        assert f2 == {"msg_": "own text", "errCode_": EC.VFE_00431, "sysOpXcp_": None,
                      "xcpTraceback_": None}, f2
        assert t3 is T.XFTL_SOX and f3["gofezeOpOption_"] is O.eStrictEcMatch, f3
        assert f3["msg_"] == "Caught system exception" and f3["sysOpXcp_"] is handled
        # The traceback of the exception being handled, as the interface formats it.
        assert "KeyError: 'handled'" in f3["xcpTraceback_"] and f3["xcpTraceback_"] == expected_tb, f3
        mgr.requests.clear()
        gofeze._XLogSysExceptionEC(None, "m", None)
        assert mgr.requests[0][1]["gofezeOpOption_"] is None
        """
    )


def test_kpi_urgent_warning_and_fault_reports_bypass_the_log_manager(run):
    run(
        """
        mgr = install(Mgr(answer=LogXcp("never")))
        release_mode(True)
        _LogConfig(eLogLevel_=L.eInfo)
        _, raised, kpi = console(gofeze._LogKPI, "kpi-figure-42")
        assert raised is None
        _, raised, urgent = console(gofeze._LogUrgentWarning, msg_="urgent-note-7")
        assert raised is None
        _, raised, oec = console(gofeze._LogOEC, True, EC.VFE_00436)
        assert raised is None
        assert mgr.requests == [], mgr.requests
        # Forced: the KPI line prints in release mode, where an unforced one does not.
        assert console(kafura._LogKPI, "kpi-figure-42")[2] == ""
        assert "kpi-figure-42" in kpi, kpi
        assert "urgent-note-7" in urgent, urgent
        assert "-6436" in oec, oec
        """
    )


def test_routing_follows_the_singleton_on_every_call(run):
    run(
        """
        release_mode(False)
        _VLoggingImpl._DepInjection(_EDepInjCmd.eInject, False)
        mgr = Mgr()
        _, _, before = console(gofeze._XLogErrorEC, EC.VFE_00431, "first-call")
        install(mgr)
        _, _, during = console(gofeze._XLogErrorEC, EC.VFE_00431, "second-call")
        install(None)
        _, _, after = console(gofeze._XLogErrorEC, EC.VFE_00431, "third-call")
        assert "first-call" in before and "third-call" in after, (before, after)
        assert during == "", during
        assert [r[1]["msg_"] for r in mgr.requests] == ["second-call"], mgr.requests
        """
    )


def test_early_console_logger_serves_requests_without_a_log_manager(run):
    run(
        """
        import re
        assert _AbsFumut.GetInstance() is None
        c = EC.VFE_00431
        release_mode(True)
        def line(out):
            # Without the running line number and the time of day of the early console logger.
            out = re.sub(r"\\[\\d+\\] ", "", out)
            return re.sub(r"\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d", "hh:mm:ss.fff", out)
        cases = [
            (gofeze._LogErrorEC, kafura._LogErrorEC, (c, "error-text")),
            (gofeze._LogNotSupportedEC, kafura._LogNotSupportedEC, (c, "nsy-text")),
            (gofeze._XLogErrorEC, kafura._XLogErrorEC, (c, "xerr-text", True)),
            (gofeze._XLogNotSupportedEC, kafura._XLogNotSupportedEC, (c, "xnsy-text")),
            (gofeze._LogFatalEC, kafura._LogFatalEC, (c, "fatal-text")),
            (gofeze._XLogFatalEC, kafura._XLogFatalEC, (c, "xfatal-text")),
            (gofeze._LogBadUseEC, kafura._LogBadUseEC, (c, "bu-text")),
            (gofeze._LogImplErrorEC, kafura._LogImplErrorEC, (c,)),
            (gofeze._LogNotImplementedEC, kafura._LogNotImplementedEC, (c, "niy-text")),
            (gofeze._LogSysErrorEC, kafura._LogSysErrorEC, (c, "soe-text")),
            (gofeze._LogUrgentWarning, lambda m: kafura._LogUrgentWarning(m, bForce_=True), ("urgent-text",)),
            (gofeze._XLogInfo, kafura._XLogInfo, ("xinf-text",)),
            (gofeze._XLogWarning, kafura._XLogWarning, ("xwng-text",)),
        ]
        for viaif, direct, args in cases:
            result, raised, out = console(viaif, *args)
            assert (result, raised) == (None, None), (viaif, raised)
            assert out and line(out) == line(console(direct, *args)[2]), (viaif, out)
            assert "-6431" in out or "text" in out, (viaif, out)
        release_mode(False)
        _, _, out = console(gofeze._LogFree, "free-text")
        assert "free-text" in out, out
        _, _, out = console(gofeze._LogNewline)
        assert out == "\\n", repr(out)
        """
    )


def test_fatal_request_without_log_manager_lets_the_virtual_system_exit_pass(run):
    run(
        """
        release_mode(True)
        kafura._SetVSystemExitStatus(True)
        result, raised, out = console(gofeze._LogBadUseEC, EC.VFE_00431)
        assert type(raised).__name__ == "_VSystemExit", raised
        # A task-API fatal line never raises it.
        result, raised, out = console(gofeze._XLogFatalEC, EC.VFE_00431, "x")
        assert raised is None, raised
        """
    )


def test_system_exception_without_log_manager_folds_exception_and_traceback_into_the_text(run):
    # With release mode off the early console logger prints the message it is handed.
    run(
        """
        release_mode(False)
        c = EC.VFE_00431
        cases = [
            ((None, ValueError("bad"), "TB"), "sysOpXcp: bad\\ntraceback: TB", []),
            (("msg", ValueError("bad"), None), "msg\\nsysOpXcp: bad", ["traceback"]),
            (("msg", ValueError("bad"), 42), "msg\\nsysOpXcp: bad\\ntraceback: 42", []),
            (("msg", None, "TB"), "msg", ["TB", "sysOpXcp"]),
        ]
        for (msg, xcp, tb), text, absent in cases:
            result, raised, out = console(gofeze._LogSysExceptionEC, c, msg, xcp, tb)
            assert (result, raised) == (None, None), raised
            assert "-6431" in out and text in out, (msg, xcp, tb, out)
            assert not any(a in out for a in absent), (msg, xcp, tb, out)
        # The task-API variant folds the traceback of the exception being handled.
        try:
            raise KeyError("handled-key")
        except KeyError as e:
            _, raised, out = console(gofeze._XLogSysExceptionEC, c, None, e, True)
        assert raised is None and "sysOpXcp: 'handled-key'\\ntraceback: " in out, out
        assert "Traceback (most recent call last)" in out, out
        """
    )


def test_required_parameters(run):
    run(
        """
        for call in (lambda: gofeze._LogErrorEC(), lambda: gofeze._LogFree(),
                     lambda: gofeze._LogSysExceptionEC(None, None, None),
                     lambda: gofeze._XLogSysExceptionEC(None, None),
                     lambda: gofeze._GetCurrentXTaskErrorEntry(),
                     lambda: gofeze._LogOEC(True)):
            try:
                call()
            except TypeError:
                pass
            else:
                raise AssertionError(call)
        """
    )


def test_exceptions_summary_and_task_errors_with_a_log_manager(run):
    run(
        """
        created = LogXcp("created")
        mgr = install(Mgr(answer=created))
        c = EC.VFE_00431
        assert gofeze._IsReleaseModeEnabled() is True  # the manager's answer by its truth value
        err = OSError("printed")
        assert gofeze._PrintException(err) is None
        assert mgr.requests[-1] == (T.FTL, {"msg_": err, "gofezeOpOption_": O.ePrintXcpOnly})
        assert mgr.requests[-1][1]["msg_"] is err
        gofeze._PrintSummary()
        assert mgr.other[-1] == ("_PrintSummary", (), {})

        mgr.requests.clear()
        assert gofeze._CreateLogFatalEC(False, c, "m", bDueToXCmdAbort_=True) is created
        assert gofeze._CreateLogFatalEC(True, c) is created
        assert gofeze._CreateLogImplErrorEC(c, "ie") is created
        gofeze._SetXErrorEC(c, "user")
        gofeze._SetXFatalErrorEC(None, "fatal")  # the answered exception is dropped
        assert mgr.requests == [
            (T.XFTL, {"msg_": "m", "errCode_": c, "gofezeOpOption_": O.eCreateLogOnlyByAbortCmd}),
            (T.FTL, {"msg_": None, "errCode_": c, "gofezeOpOption_": O.eCreateLogOnly}),
            (T.FTL_IE, {"msg_": "ie", "errCode_": c, "gofezeOpOption_": O.eCreateLogOnly}),
            (T.XERR, {"msg_": "user", "errCode_": c, "gofezeOpOption_": O.eSetErrorOnly}),
            (T.XFTL, {"msg_": "fatal", "errCode_": None, "gofezeOpOption_": O.eSetErrorOnly}),
        ], mgr.requests

        mgr.other.clear()
        assert gofeze._GetCurrentXTaskError() == "cur-error"
        assert gofeze._GetCurrentXTaskErrorEntry(17) == "cur-entry"
        assert gofeze._ClearCurrentXTaskError() is True
        assert mgr.other == [("_GetCurrentXTaskError", ()), ("_GetCurrentXTaskErrorEntry", (17,)),
                             ("_ClearCurrentXTaskError", ())], mgr.other
        """
    )


def test_exceptions_summary_and_task_errors_without_a_log_manager(run):
    run(
        """
        c = EC.VFE_00431
        for mode in (True, False):
            release_mode(mode)
            assert gofeze._IsReleaseModeEnabled() is mode
        # Release mode off: the exception line prints unforced.
        _, _, out = console(gofeze._PrintException, OSError("disk-gone"))
        assert "OSError" in out and "disk-gone" in out, out
        release_mode(True)
        assert console(gofeze._PrintException, OSError("disk-gone"))[2] == ""
        assert console(gofeze._PrintSummary) == (None, None, "")
        assert gofeze._GetCurrentXTaskError() is None
        assert gofeze._GetCurrentXTaskErrorEntry(3) is None
        assert gofeze._ClearCurrentXTaskError() is False
        assert console(gofeze._SetXErrorEC, c, "m") == (None, None, "")
        assert console(gofeze._SetXFatalErrorEC, c, "m") == (None, None, "")
        # Create-only requests fall back to the implementation-error report of the code.
        for call in (lambda: gofeze._CreateLogFatalEC(True, c, "m"), lambda: gofeze._CreateLogImplErrorEC(c)):
            result, raised, out = console(call)
            assert (result, raised) == (None, None) and "-6431" in out, (result, raised, out)
        # An unhandled exception is printed forced, and no fault code is reported.
        result, raised, out = console(gofeze._LogUnhandledZunBaseXcpEC, c, OSError("escaped"))
        assert raised is None and "escaped" in out and "-6436" not in out, out
        """
    )


def test_unhandled_exception_recognition(run):
    run(
        """
        from tarvikrte._rfw.fwssys.fwerrh.logs.kenuva import _EZunXcpType as K, _Kenuva, _ZunBaseException

        mgr = install(Mgr(answer=LogXcp("dropped")))
        release_mode(True)
        c = EC.VFE_00431

        # Only a wrapped system exception passes: its class, and its isZunBaseXcp true. An object
        # that merely carries the member, or a framework exception of a base kind (a refused
        # construction leaves one), is no wrapped system exception.
        class LooksWrapped(Exception):
            isZunBaseXcp = True
        class NotWrapped(Exception):
            isZunBaseXcp = False
        refused = _Kenuva(None)
        assert refused.isZunBaseXcp is True

        for xcp in (OSError("plain-host"), NotWrapped("not-wrapped"), LooksWrapped("looks-wrapped"), "a text",
                    _Kenuva(K.eMepuzel, "framework"), refused):
            mgr.requests.clear()
            result, raised, out = console(gofeze._LogUnhandledZunBaseXcpEC, c, xcp)
            assert (result, raised, mgr.requests) == (None, None, []), (xcp, raised, mgr.requests)
            assert "-6436" in out, (xcp, out)
        w = _ZunBaseException(ValueError("wrapped"))
        result, raised, out = console(gofeze._LogUnhandledZunBaseXcpEC, c, w)
        assert (result, raised, out) == (None, None, ""), (raised, out)
        assert mgr.requests == [(T.FTL_SOX, {"errCode_": c, "unhZunBaseXcp_": w})], mgr.requests

        # A subclass that answers isZunBaseXcp itself is asked; its failure reaches the caller.
        class Broken(_ZunBaseException):
            @property
            def isZunBaseXcp(self):
                raise ValueError("lookup failed")
        result, raised, out = console(gofeze._LogUnhandledZunBaseXcpEC, c, Broken(KeyError("k")))
        assert type(raised) is ValueError, raised
        class Refusing(_ZunBaseException):
            isZunBaseXcp = False
        mgr.requests.clear()
        result, raised, out = console(gofeze._LogUnhandledZunBaseXcpEC, c, Refusing(KeyError("k")))
        assert (raised, mgr.requests) == (None, []) and "-6436" in out, (raised, out)
        """
    )


def test_concurrent_requests_all_reach_the_log_manager(run):
    run(
        """
        import threading
        mgr = install(Mgr())
        errors = []
        def work(n):
            try:
                for i in range(50):
                    gofeze._LogInfo(f"{n}-{i}")
            except BaseException as e:
                errors.append(e)
        threads = [threading.Thread(target=work, args=(n,)) for n in range(4)]
        for t in threads: t.start()
        for t in threads: t.join(60)
        assert not errors and len(mgr.requests) == 200, (errors, len(mgr.requests))
        """
    )


def test_error_and_fatal_requests_reach_the_real_log_manager(snippet):
    # End to end: the log manager itself installed (with the stand-ins of its collaborators that
    # its own tests use), a framework error and a framework fatal error sent through this module.
    # The error becomes the task's current error; the fatal request raises the exception the log
    # manager answers, and so does a fatal report of the serializer, which passes it on unchanged.
    from pathlib import Path

    prelude = (Path(__file__).parent.parent / "logmgr" / "fakes_prelude.py").read_text()
    res = snippet(prelude + textwrap.dedent(
        """
        import threading
        from tarvikrte._rfw.fwssys.fwcore.types import fiblif
        E = satobi._EFwErrorCode
        set_logging(rel=False)
        lm, pxy = install()
        d, rec = lm._Fumut__d, pxy.task.taskError

        assert gofeze._LogErrorEC(E.UE_00111, "e2e-error") is None
        assert d.counter[60] == 1 and d.counter[70] == 0, dict(d.counter)
        err = rec.cur
        assert err.shortMessage == "e2e-error" and err.errorCode == E.UE_00111.toSInt
        assert not err.isFatalError and err.errorImpact == EI.eByUserError

        def raised(fn, *args):
            try:
                fn(*args)
            except somnir._DieException as xcp:
                return xcp
            raise AssertionError("nothing raised")

        xcp = raised(gofeze._LogFatalEC, E.FE_00045, "e2e-fatal")
        assert d.counter[70] == 1, dict(d.counter)
        fatal = rec.cur
        assert fatal.isFatalError and fatal.shortMessage == "e2e-fatal"
        assert fatal.errorCode == E.FE_00045.toSInt and xcp.uniqueID == fatal.uniqueID
        assert isinstance(xcp._enclosedLogXcp, mepuzel._MepuzelFatal)

        pxy.task = TaskInfo(2)  # a task without a current error
        xcp = raised(fiblif._SerDes.SerializeObject, threading.Lock())
        fatal = pxy.task.taskError.cur
        assert d.counter[70] == 2 and fatal.errorCode == E.FE_00045.toSInt
        assert xcp.uniqueID == fatal.uniqueID and "_thread.lock" in fatal.shortMessage
        assert all_released(pxy)
        lm.CleanUp()
        print("DONE")
        """))
    assert res.returncode == 0, res.stdout + res.stderr
    assert "e2e-error" in res.stdout and "DONE" in res.stdout
