"""The task error record: construction refusals, the admission of own and foreign errors, the
replacement of a current user error, the drop rule, clearing, the callback, the text form and the
clean-up."""

import gc
import threading

import pytest

from tarvikrte._rfw.fwssys.fwcore.base import sotuf
from tarvikrte._rfw.fwssys.fwcore.ipc.ipcp import duram
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk import marufe, nevlan, nisipi
from tarvikrte._rfw.fwssys.fwcore.logging.fanibil import _EErrorImpact as EI, _ELogType as LT
from tarvikrte._rfw.fwssys.fwerrh.logs import zarlez

from records_helpers import E, reports, run  # noqa: F401  (fixture)
from testkit import another_thread_takes

TT, RF = marufe._ETaskType, marufe._ETaskRightFlag
LISTENER = RF.eTobsug | RF.eDieXcpTarget


def badge(rights=RF.eTobsug, tid=1010):
    return nisipi._Nisipi(taskName_="Worker", taskID_=tid, threadUID_=1, taskType_=TT.eKozofu, trMask_=rights)


def record(rights=RF.eTobsug, cb=None, ext=False, mtx=None):
    cls = nevlan._TaskErrorExtended if ext else nevlan._Nevlan
    return cls(mtx or duram._Mutex(), badge(rights), None if cb is None else sotuf._Sotuf(cb))


def entry(impact=EI.eByUserError, tid=1010, fatal=False, msg="e"):
    e = zarlez._FatalLog(LT.FTL, None, None, tid, msg) if fatal else zarlez._Zarlez(LT.ERR, None, None, tid, msg)
    if impact is not None:
        e._SetErrorImpact(impact)
    return e


def state(r):
    return (r.isErrorFree, r.isUserError, r.isFatalError, r.isNoImpactFatalErrorByFrcLinkage)


def assert_fallbacks(r):
    assert state(r) == (True, False, False, False)
    assert (r.currentErrorUniqueID, r.currentErrorShortMessage, r.currentErrorCode, r._currentErrorEntry) == (None,) * 4
    assert r.ClearError() is False and r._OnErrorNotification(entry()) is False and r.ToString() == ""


class Calls(list):
    def __call__(self, errLog_):
        self.append(errLog_)
        return "answered"


@pytest.mark.parametrize("make, code", [
    (lambda: nevlan._Nevlan("mtx", badge()), E.FE_00103),
    (lambda: nevlan._Nevlan(duram._Mutex(), None), E.FE_00103),
    (lambda: nevlan._Nevlan(duram._Mutex(), badge(LISTENER)), E.VFE_00255),
    (lambda: nevlan._TaskErrorExtended(duram._Mutex(), badge(LISTENER)), E.VFE_00255),
    (lambda: nevlan._Nevlan(duram._Mutex(), badge(), print), E.VFE_00256),
], ids=["mutex", "badge", "listener-without-callback", "extended-listener-without-callback", "callback-not-a-wrapper"])
def test_refused_construction(make, code, reports):
    r = make()
    assert reports() == [code]
    assert r.nisipi is None and r._apiMutex is None
    assert_fallbacks(r)


def test_an_invalid_callback_wrapper_is_refused(reports):
    cb = sotuf._Sotuf(print)
    cb.CleanUp()
    r = nevlan._Nevlan(duram._Mutex(), badge(), cb)
    assert reports() == [E.VFE_00256] and r.nisipi is None
    # A badge without the listener right may still have a callback: its own errors reach it.
    calls = Calls()
    r = record(cb=calls)
    e = entry()
    assert r._OnErrorNotification(e) == "answered" and calls == [e] and reports() == []
    assert r.nisipi.dtaskUID == r.dtaskUID == 1010 and r.dtaskName == "Worker" and r._apiMutex is not None


# Own errors: each refusal prints its code, answers false and leaves the record as it was.
@pytest.mark.parametrize("make, code", [
    (lambda: object(), E.VFE_00257),
    (lambda: None, E.VFE_00257),
    (lambda: entry(impact=None), E.VFE_00258),
    (lambda: entry(impact=EI.eNIByProcessingFailure), E.VFE_00258),
    (lambda: entry(impact=EI.eNIByFrcLinkage, fatal=True), E.VFE_00258),
    (lambda: entry(tid=2020), E.VFE_00259),
], ids=["no-entry", "none", "no-impact", "lowered-impact", "frc-impact", "other-task"])
def test_refused_own_errors(make, code, reports):
    calls = Calls()
    r = record(cb=calls)
    assert r._OnErrorNotification(make()) is False
    assert reports() == [code] and calls == [] and r.isErrorFree


def test_a_newer_error_replaces_a_current_user_error(reports):
    calls = Calls()
    r = record(cb=calls)
    first, second = entry(msg="first"), entry(msg="second")
    assert r._OnErrorNotification(first) == "answered"
    assert state(r) == (False, True, False, False) and r._currentErrorEntry is first
    assert (r.currentErrorUniqueID, r.currentErrorShortMessage) == (first.uniqueID, "first")
    assert r._OnErrorNotification(second) == "answered"
    assert r._currentErrorEntry is second and first.errorImpact == EI.eNIByLogTypePrecedence and first.isValid
    # A fatal error replaces a user error the same way and then refuses every own error.
    fatal = entry(EI.eByFatalError, fatal=True, msg="fatal")
    assert r._OnErrorNotification(fatal) == "answered"
    assert second.errorImpact == EI.eNIByLogTypePrecedence and state(r) == (False, False, True, True)
    assert r._OnErrorNotification(entry(msg="late")) is False and reports() == [E.VFE_00260]
    assert r._OnErrorNotification(entry(EI.eByFatalError, fatal=True)) is False and reports() == [E.VFE_00260]
    assert calls == [first, second, fatal] and r.currentErrorCode == fatal.errorCode


def test_the_drop_rule():
    r = record()
    e = entry()
    r._OnErrorNotification(e)
    e._UpdateErrorImpact(EI.eNIByProcessingFailure)
    assert r.isErrorFree and r._currentErrorEntry is None and e.isValid  # released, not cleaned up
    fatal = entry(EI.eByFatalError, fatal=True)
    r._OnErrorNotification(fatal)
    fatal._UpdateErrorImpact(EI.eNIByFrcLinkage)
    # Lowered for the failure record: it stays, but is no fatal error with effect any more.
    assert state(r) == (False, False, False, True) and r._currentErrorEntry is fatal
    # It gives way to the next own error, released with its impact unchanged.
    newer = entry(msg="newer")
    r._OnErrorNotification(newer)
    assert r._currentErrorEntry is newer and fatal.errorImpact == EI.eNIByFrcLinkage and fatal.isValid


@pytest.mark.parametrize("lowered", [None, EI.eNIByProcessingFailure])
def test_the_free_answer_follows_every_change_made_on_another_thread(lowered):
    # isErrorFree answers "free" without the data mutex while no change left an entry current: an
    # error notified by another thread is seen once its notification returned, and a clear or a
    # drop of the entry makes the record free again.
    r = record()
    for _ in range(2):
        e = entry()
        th = threading.Thread(target=r._OnErrorNotification, args=(e,))
        th.start()
        th.join(30)
        assert not th.is_alive() and state(r) == (False, True, False, False)
        if lowered is None:
            assert r.ClearError() is True
        else:
            e._UpdateErrorImpact(lowered)
        assert state(r) == (True, False, False, False) and r._currentErrorEntry is None
    fatal = entry(EI.eByFatalError, fatal=True)
    th = threading.Thread(target=r._OnErrorNotification, args=(fatal,))
    th.start()
    th.join(30)
    assert not th.is_alive() and not r.isErrorFree and r.ClearError() is False and not r.isErrorFree


@pytest.mark.parametrize("current, answer, kept", [
    (None, True, False),
    ("user", True, False),
    ("fatal", False, True),
    ("fatal-frc", False, True),
])
def test_clear_error(current, answer, kept):
    r = record()
    e = None
    if current == "user":
        e = entry()
    elif current:
        e = entry(EI.eByFatalError, fatal=True)
    if e is not None:
        r._OnErrorNotification(e)
        if current == "fatal-frc":
            e._UpdateErrorImpact(EI.eNIByFrcLinkage)
    assert r.ClearError() is answer
    assert (r._currentErrorEntry is e) if kept else r.isErrorFree
    if current == "user":
        assert not e.isValid  # cleaned up by the record
    # The clean-up releases a kept entry without cleaning it up.
    r.CleanUp()
    assert_fallbacks(r)
    if kept:
        assert e.isValid


class Message:
    """An application's error text whose finaliser asks another thread to take the record's data
    mutex at that moment, as the task's error handler and every query of the record do."""

    def __init__(self, mtx, seen):
        self.mtx, self.seen = mtx, seen

    def __del__(self):
        self.seen.append(another_thread_takes(self.mtx._TakeNowait, self.mtx._Give))


def sole_holder_of(text, fatal=False):
    """An error entry that alone holds the application's error text `text`: a clone, as the log
    manager hands errors on, of an entry cleaned up since. Letting go of it finalises the text."""
    src = entry(EI.eByFatalError, fatal=True) if fatal else entry()
    src._Adapt(shortMsg_=text)
    clone = src._Clone()
    if fatal:
        src._SetCleanUpPermission(True)
    src.CleanUp()
    return clone


@pytest.mark.parametrize("how", ["clear", "clean-up", "clean-up-fatal", "replaced"])
def test_an_error_let_go_of_is_finalised_with_the_data_mutex_given_back(how):
    # Held by the record alone, the entry goes with the clear (a user error is cleaned up, which
    # lets go of its text), the clean-up (a kept fatal error is only let go of) and the newer error
    # it gives way to; its text is the application's object, finalised there.
    mtx = duram._Mutex()
    seen = []
    r = record(mtx=mtx)
    e = sole_holder_of(Message(mtx, seen), fatal=how == "clean-up-fatal")
    assert r._OnErrorNotification(e) is False and not r.isErrorFree  # taken, no callback
    del e
    gc.collect()
    assert seen == []  # still held by the record
    if how == "clear":
        assert r.ClearError() is True
    elif how == "replaced":
        assert r._OnErrorNotification(entry(msg="newer")) is False and not r.isErrorFree
    else:
        r.CleanUp()
        assert_fallbacks(r)
    assert seen == [True]


# Every way of asking the record applies the drop rule first: each answers as a record left free.
QUERIES = {
    "isErrorFree": lambda r: r.isErrorFree is True,
    "isUserError": lambda r: r.isUserError is False,
    "isFatalError": lambda r: r.isFatalError is False,
    "isNoImpactFatalErrorByFrcLinkage": lambda r: r.isNoImpactFatalErrorByFrcLinkage is False,
    "fatal-error-test": lambda r: r._Nevlan__IsFatalError(bCheckNoImpactByFrcLinkage_=True) is False,
    "currentErrorUniqueID": lambda r: r.currentErrorUniqueID is None,
    "currentErrorShortMessage": lambda r: r.currentErrorShortMessage is None,
    "currentErrorCode": lambda r: r.currentErrorCode is None,
    "currentErrorEntry": lambda r: r._currentErrorEntry is None,
    "text": lambda r: r.ToString() == "[TaskError][Worker] None",
    # The newer error's admission asks whether a fatal error is current: the drop comes first.
    "notified": lambda r: r._OnErrorNotification(entry(msg="newer")) is False and r.currentErrorShortMessage == "newer",
}


@pytest.mark.parametrize("ask", QUERIES.values(), ids=QUERIES.keys())
def test_an_error_the_drop_rule_drops_is_finalised_with_the_data_mutex_given_back(ask):
    # Held by the record alone, an entry whose impact was lowered goes with the first question
    # asked of the record; its text is the application's object, finalised there.
    mtx = duram._Mutex()
    seen = []
    r = record(mtx=mtx)
    e = sole_holder_of(Message(mtx, seen))
    assert r._OnErrorNotification(e) is False and r.isUserError is True
    e._UpdateErrorImpact(EI.eNIByProcessingFailure)
    del e
    gc.collect()
    assert seen == []  # still held by the record
    assert ask(r)
    assert seen == [True]


class RenderedText:
    """An application's error text that is not a str: its rendering asks another thread to take
    the record's data mutex at that moment, and shows what it found."""

    def __init__(self, mtx, seen):
        self.mtx, self.seen = mtx, seen

    def __str__(self):
        self.seen.append(another_thread_takes(self.mtx._TakeNowait, self.mtx._Give))
        return "rendered by the application"


@pytest.mark.parametrize("fatal", [False, True], ids=["user", "fatal"])
def test_the_text_form_renders_the_current_error_with_the_data_mutex_given_back(fatal):
    # The entry's messages are the application's objects, rendered by their own code: the record
    # renders its current error once the hold is given back, and its text stays the entry's.
    mtx = duram._Mutex()
    seen = []
    r = record(mtx=mtx)
    e = entry(EI.eByFatalError if fatal else EI.eByUserError, fatal=fatal)
    e._Adapt(shortMsg_=RenderedText(mtx, seen))
    assert r._OnErrorNotification(e) is False and not r.isErrorFree
    text = r.ToString()
    assert seen and all(seen), seen
    del seen[:]
    assert text == "[TaskError][Worker] " + e.ToString() and "rendered by the application" in text
    assert seen and all(seen), seen


def test_clearing_a_fatal_error_warns_and_the_clean_up_does_not(snippet):
    out = run(snippet, """
        from tarvikrte._rfw.fwssys.fwcore.ipc.ipcp import duram
        fanibil._LogConfig._DepInjection(DI.eInject, bRelMode_=False, eLogLevel_=fanibil._ELogLevel.eInfo,
                                         eUserLogLevel_=fanibil._ELogLevel.eInfo, bVSEMode_=False)
        b = nisipi._Nisipi(taskName_="Worker", taskID_=1010, threadUID_=1, taskType_=TT.eKozofu)
        r = nevlan._Nevlan(duram._Mutex(), b)
        e = zarlez._FatalLog(LT.FTL, None, None, 1010, "fatal")
        e._SetErrorImpact(EI.eByFatalError)
        r._OnErrorNotification(e)
        assert r.ClearError() is False and r.ClearError() is False
        print("UID", e.uniqueID, flush=True)
        print("--", flush=True)
        r.CleanUp()
        assert e.isValid
    """)
    warned, cleaned = out.split("--\n")
    uid = warned.split("UID ")[1].split()[0]
    assert warned.count("Task 1010: the current error %s is a fatal error" % uid) == 2
    assert "fatal error" not in cleaned


def test_the_warning_of_a_kept_fatal_error_is_logged_with_the_data_mutex_given_back(snippet):
    # The log manager may be the application's: the warning reaches it once the clear has given
    # the record's data mutex back, before the clear answers.
    out = run(snippet, """
        from kitbase import another_thread_takes
        from tarvikrte._rfw.fwssys.fwcore.logging.lomrud import _AbsFumut

        class Mgr(_AbsFumut):
            def __init__(self, mtx):
                super().__init__()
                self.mtx, self.warnings = mtx, []

            def _AddLog(self, logType_, **fields):
                if logType_ == LT.WNG:
                    self.warnings.append((fields["msg_"], another_thread_takes(self.mtx._TakeNowait, self.mtx._Give)))

        mtx = duram._Mutex()
        mgr = Mgr(mtx)
        _AbsFumut._sgltn = mgr
        b = nisipi._Nisipi(taskName_="Worker", taskID_=1010, threadUID_=1, taskType_=TT.eKozofu)
        r = nevlan._Nevlan(mtx, b)
        e = zarlez._FatalLog(LT.FTL, None, None, 1010, "fatal")
        e._SetErrorImpact(EI.eByFatalError)
        r._OnErrorNotification(e)
        assert mgr.warnings == []
        assert r.ClearError() is False
        text = "Task 1010: the current error %s is a fatal error and cannot be cleared, it stays current."
        assert mgr.warnings == [(text % e.uniqueID, True)], mgr.warnings
        r.CleanUp()
        assert len(mgr.warnings) == 1 and e.isValid
    """)
    assert "Traceback" not in out


def test_foreign_errors_of_a_listener(reports):
    calls = Calls()
    r = record(LISTENER, cb=calls, ext=True)
    own, foreign = entry(msg="own"), entry(tid=3030, msg="foreign")
    assert r._OnErrorNotification(foreign) == "answered" and r.isErrorFree and calls == [foreign]
    assert r._OnErrorNotification(own) == "answered" and r._currentErrorEntry is own
    # The foreign path takes foreign errors with effect only; it refuses silently what is no entry.
    assert r._OnErrorNotification(entry(EI.eNIBySharedCleanup, tid=3030)) is False and reports() == [E.VFE_00258]
    assert r._OnErrorNotification(object()) is False and reports() == []
    assert r._PreCheckNotification(own, False) is False and reports() == [E.VFE_00261]
    plain = record(cb=calls)
    assert plain._PreCheckNotification(foreign, bOwnError_=False) is False and reports() == [E.VFE_00262]
    # A record that is no listener treats a foreign entry as another task's own error.
    assert plain._OnErrorNotification(foreign) is False and reports() == [E.VFE_00259]


def test_text_form():
    r = record()
    assert r.ToString() == str(r) == "[TaskError][Worker] None"
    e = entry(msg="broken")
    r._OnErrorNotification(e)
    assert r.ToString() == "[TaskError][Worker] " + e.ToString()


def test_notifications_wait_for_the_holder_of_the_data_mutex():
    mtx = duram._Mutex()
    r = record(mtx=mtx)
    got = []
    mtx.Take()
    th = threading.Thread(target=lambda: got.append(r._OnErrorNotification(entry())))
    th.start()
    th.join(0.3)
    assert got == [] and r.isErrorFree  # the holder reads a stable record
    mtx.Give()
    th.join(30)
    assert got == [False] and not r.isErrorFree


def test_a_callback_that_raises(snippet):
    out = run(snippet, """
        from tarvikrte._rfw.fwssys.fwcore.base import sotuf
        from tarvikrte._rfw.fwssys.fwcore.ipc.ipcp import duram
        fanibil._LogConfig._DepInjection(DI.eInject, bRelMode_=False, eLogLevel_=fanibil._ELogLevel.eInfo,
                                         eUserLogLevel_=fanibil._ELogLevel.eInfo, bVSEMode_=False)
        b = nisipi._Nisipi(taskName_="Worker", taskID_=1010, threadUID_=1, taskType_=TT.eKozofu)
        def entry(msg):
            e = zarlez._Zarlez(LT.ERR, None, None, 1010, msg)
            e._SetErrorImpact(EI.eByUserError)
            return e
        def make(exc):
            def cb(errLog_):
                raise exc
            return nevlan._Nevlan(duram._Mutex(), b, sotuf._Sotuf(cb))
        r = make(ValueError("cb-broke"))
        e = entry("first")
        assert r._OnErrorNotification(e) is False and r._currentErrorEntry is e
        print("--", flush=True)
        r = make(KeyboardInterrupt())
        assert r._OnErrorNotification(entry("second")) is False
        print("--", flush=True)
        r = make(SystemExit(3))
        try:
            r._OnErrorNotification(entry("third"))
        except SystemExit as x:
            print("exit", x.code)
    """)
    warn, kbi, rest = out.split("--\n")
    assert "[TaskError][Worker] error callback raised ValueError: cb-broke" in warn
    assert "Keyboard interrupt: error callback" in kbi
    assert "exit 3" in rest
