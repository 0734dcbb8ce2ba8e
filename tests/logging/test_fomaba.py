"""The task-API logging layer: message first, error code second, marked as the application's.

Every case installs or changes process-wide state, so each runs in a fresh interpreter with a
minimal recording log manager.
"""

import textwrap

from kitbase import run_fixture

PRELUDE = textwrap.dedent(
    """
    import contextlib, io
    import tarvikrte
    from tarvikrte._rfw.fwssys.fwmt.api import fomaba
    from tarvikrte._rfw.fwssys.fwcore.logging.kafura import _VLoggingImpl
    from tarvikrte._rfw.fwssys.fwcore.logging.lomrud import _AbsFumut
    from tarvikrte._rfw.fwssys.fwcore.logging.fanibil import _ELogType as T, _EGofezeOperationOption as O
    from tarvikrte._rfw.fwssys.fwcore.types.sidalir import _EDepInjCmd
    from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as EC

    class LogXcp(Exception):
        pass

    class TaskError:
        def __init__(self, fatal):
            self.isFatalError = fatal

    class Mgr(_AbsFumut):
        def __init__(self, answer=None):
            super().__init__()
            self.requests = []
            self.answer = answer
            self.current = None
            self.cleared = 0
        def _AddLog(self, logType_, **fields):
            self.requests.append((logType_, fields))
            return self.answer
        def _GetCurrentXTaskError(self):
            return self.current
        def _ClearCurrentXTaskError(self):
            self.cleared += 1
            return True

    def install(mgr):
        _AbsFumut._sgltn = mgr
        return mgr
    """
)


run = run_fixture(PRELUDE, answer="stdout")


def test_forwarding_of_every_logging_and_setting_operation(run):
    run(
        """
        # A silent framework level must not turn the application's info and warning into framework ones.
        _VLoggingImpl._DepInjection(_EDepInjCmd.eInject, True)
        mgr = install(Mgr())
        c = EC.VFE_00431
        x = ValueError("caught")
        strict = O.eStrictEcMatch
        cases = [
            (lambda: fomaba._XLogTrace("m"), T.XTRC, {"msg_": "m"}),
            (lambda: fomaba._XLogDebug("m"), T.XDBG, {"msg_": "m"}),
            (lambda: fomaba._XLogInfo("m"), T.XINF, {"msg_": "m"}),
            (lambda: fomaba._XLogWarning("m"), T.XWNG, {"msg_": "m"}),
            (lambda: fomaba._XLogError("m"), T.XERR, {"msg_": "m", "errCode_": None, "gofezeOpOption_": strict}),
            (lambda: fomaba._XLogErrorEC("m"), T.XERR, {"msg_": "m", "errCode_": None, "gofezeOpOption_": strict}),
            (lambda: fomaba._XLogErrorEC("m", c), T.XERR, {"msg_": "m", "errCode_": c, "gofezeOpOption_": strict}),
            (lambda: fomaba._XLogFatal("m"), T.XFTL, {"msg_": "m", "errCode_": None, "gofezeOpOption_": strict}),
            (lambda: fomaba._XLogFatalEC("m", errCode_=c), T.XFTL,
             {"msg_": "m", "errCode_": c, "gofezeOpOption_": strict}),
            (lambda: fomaba._XSetError("m"), T.XERR,
             {"msg_": "m", "errCode_": None, "gofezeOpOption_": O.eSetErrorOnly}),
            (lambda: fomaba._XSetErrorEC("m", c), T.XERR,
             {"msg_": "m", "errCode_": c, "gofezeOpOption_": O.eSetErrorOnly}),
            (lambda: fomaba._XSetFatalError("m"), T.XFTL,
             {"msg_": "m", "errCode_": None, "gofezeOpOption_": O.eSetErrorOnly}),
            (lambda: fomaba._XSetFatalErrorEC("m", None), T.XFTL,
             {"msg_": "m", "errCode_": None, "gofezeOpOption_": O.eSetErrorOnly}),
        ]
        for i, (call, logType, fields) in enumerate(cases):
            mgr.requests.clear()
            assert call() is None, i
            assert mgr.requests == [(logType, fields)], (i, mgr.requests)

        # Caught exceptions: message, exception, code in; code, message, exception out.
        mgr.requests.clear()
        fomaba._XMepuzelEC("text", x, c)
        fomaba._XMepuzel(None, x)
        (t1, f1), (t2, f2) = mgr.requests
        assert t1 is t2 is T.XFTL_SOX
        assert (f1["errCode_"], f1["msg_"], f1["sysOpXcp_"]) == (c, "text", x) and f1["sysOpXcp_"] is x
        assert (f2["errCode_"], f2["msg_"]) == (None, "Caught system exception")
        assert f1["gofezeOpOption_"] is f2["gofezeOpOption_"] is strict
        """
    )


def test_fatal_log_exception_passes_through_only_for_the_fatal_loggers(run):
    run(
        """
        xcp = LogXcp("fatal")
        mgr = install(Mgr(answer=xcp))
        for call in (lambda: fomaba._XLogFatal("m"), lambda: fomaba._XLogFatalEC("m", EC.VFE_00431)):
            try:
                call()
            except LogXcp as e:
                assert e is xcp
            else:
                raise AssertionError("not raised")
        for call in (lambda: fomaba._XMepuzel("m", ValueError()),
                     lambda: fomaba._XMepuzelEC("m", ValueError(), EC.VFE_00431),
                     lambda: fomaba._XSetFatalError("m"), lambda: fomaba._XSetFatalErrorEC("m", None),
                     lambda: fomaba._XLogError("m")):
            assert call() is None
        """
    )


def test_current_error_queries(run):
    run(
        """
        # Without a log manager the calling task counts as error-free.
        assert fomaba._XGetCurrentError() is None
        assert fomaba._XClearCurrentError() is False
        assert (fomaba._XIsErrorFree(), fomaba._XIsFatalErrorFree()) == (True, True)

        mgr = install(Mgr())
        expected = {None: (True, True), False: (False, True), True: (False, False)}
        for fatal, answers in expected.items():
            mgr.current = None if fatal is None else TaskError(fatal)
            assert fomaba._XGetCurrentError() is mgr.current
            assert (fomaba._XIsErrorFree(), fomaba._XIsFatalErrorFree()) == answers, fatal
        assert fomaba._XClearCurrentError() is True and mgr.cleared == 1
        """
    )


def test_fatal_query_of_the_runtime_s_public_task_error(run):
    # The runtime's own public task error is asked through its record; a Python subclass of it,
    # or one around a record of another class, through its own property.
    run(
        """
        from tarvikrte._rfwg import ziremos
        from tarvikrte._rfwpia.zupoli import _XTaskErrorImpl
        class Flipped(ziremos._XTaskError):
            @property
            def isFatalError(self):
                return not super().isFatalError
        mgr = install(Mgr())
        for fatal in (False, True):
            rec = _XTaskErrorImpl(1, fatal, "m")
            for err, answer in ((ziremos._XTaskError(rec), not fatal), (Flipped(rec), fatal),
                                (ziremos._XTaskError(type("Rec", (), {"_isFatalError": fatal})()), not fatal)):
                mgr.current = err
                assert fomaba._XIsFatalErrorFree() is answer, (type(err), fatal)
        """
    )


def test_signatures(run):
    run(
        """
        install(Mgr())
        # The setters with a code require it; the loggers default it to none.
        for call in (lambda: fomaba._XSetErrorEC("m"), lambda: fomaba._XSetFatalErrorEC("m"),
                     lambda: fomaba._XMepuzelEC("m", ValueError()), lambda: fomaba._XMepuzel("m"),
                     lambda: fomaba._XLogTrace()):
            try:
                call()
            except TypeError:
                pass
            else:
                raise AssertionError(call)
        fomaba._XLogErrorEC(msg_="m")
        fomaba._XLogFatalEC("m")
        """
    )
