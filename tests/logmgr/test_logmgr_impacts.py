"""How an error request is settled: rights, notifications, the task's current error, cease mode,
create-only requests and errors logged while another is processed."""

import pytest

from logmgr_helpers import run

# Every case runs after `set_logging(rel=False)` and ends by checking that the request gave back
# its lock level, its pending task and every proxy information it obtained.
COMMON_END = """
d = lm._Fumut__d
assert d._Mipok__nl == 0 and d.pendingTaskID is None and d.subSeqXcp is None
assert all_released(pxy), [pi.cleanups for pi in pxy.infos]
print("DONE")
"""

CASES = {
    "user-error-main-without-observer-right": ("""
        main = TaskInfo(99, badge=Badge(observer=False))
        lm, pxy = install(Proxy(task=TaskInfo(1), main=main))
        print("CODE", code("VFE_00458"))
        assert lm._AddLog(LT.XERR, "msg-ua", 5) is None
        assert pxy.task.taskError.calls == [] and main.taskError.calls == []
    """, [], ["msg-ua"]),
    "fatal-without-main-view-and-without-die-right": ("""
        lm, pxy = install(Proxy(task=TaskInfo(1, badge=Badge(die=False))))
        print("CODE", code("VFE_00455"))
        assert lm._AddLog(LT.FTL, "msg-nodie", -1234) is None
        assert pxy.task.taskError.calls == []
    """, ["CODE"], ["msg-nodie"]),
    "main-record-refuses": ("""
        main = TaskInfo(99, record=ErrRecord(answer=False))
        lm, pxy = install(Proxy(task=TaskInfo(1), main=main))
        assert lm._AddLog(LT.XERR, "msg-mr", 5) is None
        assert len(main.taskError.calls) == 1 and pxy.task.taskError.calls == []
        assert main.taskError.calls[0].errorImpact == EI.eNIByProcessingFailure
    """, [], ["msg-mr"]),
    "callback-raises-on-user-error": ("""
        lm, pxy = install(Proxy(task=TaskInfo(1, record=ErrRecord(raises=ValueError("cb-broke")))))
        assert lm._AddLog(LT.XERR, "msg-cr", 5) is None
        e = pxy.task.taskError.calls[0]
        assert e.errorImpact == EI.eNIByProcessingFailure
    """, [], ["msg-cr", "cb-broke"]),
    "callback-raises-on-fatal-error-still-escalates": ("""
        lm, pxy = install(Proxy(task=TaskInfo(1, record=ErrRecord(raises=ValueError("cb-broke")))))
        die = lm._AddLog(LT.FTL, "msg-cf", -1234)
        assert isinstance(die, somnir._DieException), die
        e = pxy.task.taskError.calls[0]
        assert e.errorImpact == EI.eNIByProcessingFailure
        assert die._enclosedLogXcp._enclosedFatalEntry.uniqueID == e.uniqueID
        import contextlib, io
        again = io.StringIO()
        with contextlib.redirect_stdout(again):  # whoever handles the die exception may print it
            lm._Fumut__d.LMPrint(die._enclosedLogXcp)
        assert again.getvalue().startswith("\x1b[31m") and "msg-cf" in again.getvalue()
    """, ["\x1b[31m", "msg-cf"], ["cb-broke"]),
    "set-error-only-prints-nothing": ("""
        lm, pxy = install()
        assert lm._AddLog(LT.XERR, "msg-seo", 5, gofezeOpOption_=OPT.eSetErrorOnly) is None
        cur = pxy.task.taskError.cur
        assert cur is not None and cur.errorImpact == EI.eByUserError
    """, [], ["msg-seo"]),
    "second-user-error-is-not-applied": ("""
        lm, pxy = install()
        lm._AddLog(LT.XERR, "msg-first", 5)
        first = pxy.task.taskError.cur
        assert lm._AddLog(LT.XERR, "msg-second", 6) is None
        assert pxy.task.taskError.cur is first and len(pxy.task.taskError.calls) == 1
        d = lm._Fumut__d
        assert d.counter[60] == 2
    """, ["msg-first", "is not applied: msg-second"], []),
    "second-user-error-of-enclosed-task-replaces": ("""
        lm, pxy = install(Proxy(task=TaskInfo(1, auto=True)))
        lm._AddLog(LT.XERR, "msg-first", 5)
        assert lm._AddLog(LT.XERR, "msg-second", 6) is None
        rec = pxy.task.taskError
        assert rec.cleared == 1 and rec.cur.shortMessage == "msg-second"
    """, ["msg-first", "msg-second"], ["is not applied"]),
    "second-user-error-names-the-kind-of-the-current-one": ("""
        class FatalRecord(ErrRecord):  # a record that reports its current error as fatal
            isFatalError = True
        lm, pxy = install(Proxy(task=TaskInfo(1, record=FatalRecord(owner=1))))
        lm._AddLog(LT.XERR, "msg-first", 5)
        assert lm._AddLog(LT.XERR, "msg-second", 6) is None
    """, [" 6][Task1:1] Task already holds a fatal error (uid=", "); the new user error (uid=",
          ") is not applied: msg-second\x1b[0m"], ["\x1b[31mTask already holds"]),
    "second-fatal-error-is-not-applied": ("""
        lm, pxy = install()
        die = lm._AddLog(LT.FTL, "msg-fatal-1", -1234)
        assert isinstance(die, somnir._DieException)
        assert lm._AddLog(LT.FTL, "msg-fatal-2", -1234) is None
        assert len(pxy.task.taskError.calls) == 1
    """, [" -1234][Task1:1] Task already holds a fatal error (uid=", "); the new fatal error (uid=",
          ") is not applied: msg-fatal-2"], ["\x1b[31mTask already holds"]),
    "requests-of-the-task-whose-error-is-pending": ("""
        import contextlib, io
        seen = io.StringIO()

        class Rec(ErrRecord):
            def _OnErrorNotification(self, errLog_):
                if not self.calls:
                    lm._AddLog(LT.XINF, "msg-own-info")
                    assert lm._AddLog(LT.XERR, "msg-own-second", 6) is None
                    lm._AddLog(LT.XERR, "msg-seo-pending", 7, gofezeOpOption_=OPT.eSetErrorOnly)
                return super()._OnErrorNotification(errLog_)

        lm, pxy = install(Proxy(task=TaskInfo(1, record=Rec(owner=1))))
        # The lines of the requests made inside the notification go out once the request that
        # notifies has given the log's locks back, with its own.
        with contextlib.redirect_stdout(seen):
            lm._AddLog(LT.XERR, "msg-pending", 5)
        text = seen.getvalue()
        # its own lines print, a second error is printed only, setting an error is refused
        assert "msg-pending" in text and "msg-own-info" in text and "msg-own-second" in text, text
        assert code("VFE_00449") in text and "msg-seo-pending" not in text, text
        rec = pxy.task.taskError
        assert len(rec.calls) == 1 and rec.cur.shortMessage == "msg-pending"

        d = lm._Fumut__d
        with contextlib.redirect_stdout(seen):
            d.subSeqXcp = "stale"  # a subsequent exception without a pending task
            lm._AddLog(LT.XERR, "msg-stale", 8)
            d.subSeqXcp = None
        text = seen.getvalue()
        assert code("VFE_00451") in text and "msg-stale" not in text, text
    """, [], ["msg-seo-pending", "msg-stale"]),
    "fatal-after-user-error-lowers-it": ("""
        lm, pxy = install()
        lm._AddLog(LT.XERR, "msg-user", 5)
        user = pxy.task.taskError.cur
        die = lm._AddLog(LT.FTL, "msg-fatal", -1234)
        assert isinstance(die, somnir._DieException)
        assert user.errorImpact == EI.eNIByLogTypePrecedence
        assert pxy.task.taskError.cur.isFatalError
    """, ["msg-user"], []),
    "user-error-after-fatal-printed-red": ("""
        lm, pxy = install()
        lm._AddLog(LT.FTL, "msg-fatal", -1234)
        assert lm._AddLog(LT.XERR, "msg-late", 5) is None
        assert len(pxy.task.taskError.calls) == 1
    """, ["\x1b[31m[", "msg-late"], []),
    "fatal-in-cease-mode-reported-to-the-life-cycle": ("""
        lm, pxy = install(Proxy(task=TaskInfo(1, cease=True, comp=_ELcCompID.eFwDspr)))
        assert lm._AddLog(LT.FTL, "msg-cease", -1234) is None
        (comp, entry, inst), = pxy.notified
        assert comp is _ELcCompID.eFwDspr and inst is pxy.task._taskInst
        assert entry.errorImpact == EI.eByFatalError and pxy.task.taskError.calls == []
    """, [], ["msg-cease"]),
    "fatal-in-cease-mode-reported-with-the-api-lock-given-back": ("""
        # The life cycle's reaction to the failure stops the other tasks and waits for them, and
        # they may be waiting for this lock to report errors of their own.
        lm, pxy = install(Proxy(task=TaskInfo(1, cease=True, comp=_ELcCompID.eFwDspr)))
        assert lm._AddLog(LT.FTL, "msg-cease", -1234) is None
        assert len(pxy.notified) == 1 and pxy.levels == [0], pxy.levels
    """, [], ["msg-cease"]),
    "fatal-in-cease-mode-of-a-task-without-a-component": ("""
        import contextlib, io
        # A task that names no component identifier has none: the fault is reported instead.
        for comp in (None, "eFwDspr", -7513):
            lm, pxy = install(Proxy(task=TaskInfo(1, cease=True, comp=comp)))
            seen = io.StringIO()
            with contextlib.redirect_stdout(seen):
                assert lm._AddLog(LT.FTL, "msg-no-comp", -1234) is None
            assert pxy.notified == [] and code("VFE_00444") in seen.getvalue(), (comp, seen.getvalue())
    """, [], ["msg-no-comp"]),
    "fatal-in-cease-mode-with-failure-booked-is-dropped": ("""
        lm, pxy = install(Proxy(task=TaskInfo(1, cease=True)))
        pxy.compFailed = True
        assert lm._AddLog(LT.FTL, "msg-booked", -1234) is None
        assert pxy.notified == [] and pxy.task.taskError.calls == []
    """, [], ["msg-booked"]),
    "user-error-in-cease-mode-printed-only": ("""
        lm, pxy = install(Proxy(task=TaskInfo(1, cease=True)))
        assert lm._AddLog(LT.XERR, "msg-cease-user", 5) is None
        assert pxy.notified == [] and pxy.task.taskError.calls == []
    """, ["msg-cease-user"], []),
    "create-only-by-abort-command": ("""
        lm, pxy = install()
        fl = lm._AddLog(LT.FTL, "msg-co", -1234, gofezeOpOption_=OPT.eCreateLogOnlyByAbortCmd)
        assert isinstance(fl, zarlez._FatalLog) and fl.errorImpact == EI.eByAbortCmd and fl.uniqueID > 0
        fl2 = lm._AddLog(LT.FTL, "msg-co2", -1234, gofezeOpOption_=OPT.eCreateLogOnly)
        assert fl2.errorImpact == EI.eByFatalError and fl2.uniqueID > fl.uniqueID
        d = lm._Fumut__d
        assert d.counter[70] == 2 and d.firstFatalLog.shortMessage == "msg-co"
        assert pxy.task.taskError.calls == []
    """, [], ["msg-co"]),
    "fatal-logged-during-its-own-notification-is-nested": ("""
        class Rec(ErrRecord):
            def _OnErrorNotification(self, errLog_):
                if errLog_.isFatalError and not self.calls:
                    assert lm._AddLog(LT.FTL_IE, "msg-inner", -1235) is None
                return super()._OnErrorNotification(errLog_)
        lm, pxy = install(Proxy(task=TaskInfo(1, record=Rec(owner=1))))
        die = lm._AddLog(LT.FTL, "msg-outer", -1234)
        assert isinstance(die, somnir._DieException), die
        assert isinstance(die._enclosedLogXcp, mepuzel._MepuzelNestedError)
        assert len(pxy.task.taskError.calls) == 1
    """, [], ["msg-inner"]),
}


@pytest.mark.parametrize("name", sorted(CASES))
def test_error_processing(snippet, name):
    body, present, absent = CASES[name]
    import textwrap
    res = run(snippet, "set_logging(rel=False)\n" + textwrap.dedent(body) + COMMON_END)
    assert "DONE" in res.stdout
    for text in present:
        assert text in res.stdout, res.stdout
    for text in absent:
        assert text not in res.stdout, res.stdout
    if "CODE" in res.stdout:  # the fault line of the expected code was printed besides the marker
        c = res.stdout.split("CODE ")[1].split()[0]
        assert res.stdout.count(c) >= 2, res.stdout
