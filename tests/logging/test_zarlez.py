"""Error logs and fatal logs: error codes, impacts, the impact mutex, clones, clean-up, equality."""

import re
import sys
import threading

import pytest

import tarvikrte  # noqa: F401  (loads the deliverables)
from kitbase import SNIPPET_PREAMBLE, snippet_runner
from tarvikrte_testing import fakes
from tarvikrte._rfw.fwssys.fwcore.logging.fanibil import _EErrorImpact as EI, _ELogType as LT
from tarvikrte._rfw.fwssys.fwcore.logging.zitom import _Zitom
from tarvikrte._rfw.fwssys.fwerrh.logs.kenuva import _ZunBaseException
from tarvikrte._rfw.fwssys.fwerrh.logs.zarlez import _FatalLog, _Zarlez
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as E
from tarvikrte._rfw.fwtdb.runuti import _EGilado, _Runuti

ANON = -sys.maxsize - 1
_BY_SIGNED_CODE = {member.toSInt: member for member in E}
_SIGNED = re.compile(r"(?<![\w.])-?\d+")


@pytest.fixture
def reports(capsys):
    """Call to get the catalogue codes reported on the console since the last call, and the text."""

    def read(with_text=False):
        out, err = capsys.readouterr()
        codes = [_BY_SIGNED_CODE[int(t)] for t in _SIGNED.findall(out + err) if int(t) in _BY_SIGNED_CODE]
        return (codes, out + err) if with_text else codes

    read()
    return read


class Mutex(fakes.Mutex):
    """A framework mutex (re-entrant) that counts its holds."""

    def __init__(self):
        super().__init__()
        self.takes, self.gives = 0, 0
        self.entering = None  # set on every take once a test installs an event

    def OnTake(self):
        if self.entering is not None:
            self.entering.set()
        self.takes += 1

    def OnGive(self):
        self.gives += 1


class Task(fakes.Kozofu):
    def __init__(self, valid=True, name="worker", uid=42):
        super().__init__()
        self.isValid, self.dtaskName, self.dtaskUID = valid, name, uid


def impacted(impact, mtx=None, logType=LT.ERR, cls=_Zarlez):
    log = cls(logType, 77)
    log._SetErrorImpact(impact, mtx)
    return log


# --- construction: log type and error code -----------------------------------------------------

@pytest.mark.parametrize("logType, code, stored, anonymous, text, reported", [
    (LT.ERR, None, ANON, True, None, []),
    (LT.ERR_NSY, 1234, 1234, False, "1234", []),
    (LT.XERR, -5, -5, False, "-5", []),
    (LT.FTL_BU, 0, None, False, None, [E.VFE_00430]),
    (LT.ERR, "12", None, False, None, [E.VFE_00430]),
    (LT.ERR, 2.0, None, False, None, [E.VFE_00430]),
])
def test_error_code_is_settled(reports, logType, code, stored, anonymous, text, reported):
    log = _Zarlez(logType, code)
    assert log.isValid and log.logType is logType
    assert log.errorCode == stored
    assert log.isAnonymousError is anonymous
    assert log._errorCode2String == text
    assert reports() == reported


def test_catalogue_member_is_kept_and_shown_by_its_number(reports):
    log = _Zarlez(LT.ERR, E.VFE_00471)
    assert log.errorCode is E.VFE_00471
    assert log._errorCode2String == str(int(E.VFE_00471))
    assert reports() == []


def test_refused_code_of_a_task_api_error_is_a_user_error_with_type_and_text(reports):
    log = _Zarlez(LT.XERR, "abc")
    codes, text = reports(with_text=True)
    assert log.isValid and log.errorCode is None
    assert codes == [E.UE_00260]
    assert _Runuti.GetText(_EGilado.eLogMsg_Zarlez_TID_001).format("str", "abc") in text


@pytest.mark.parametrize("logType", [LT.INF, LT.WNG_URGENT, LT.XKPI, 60, "ERR", None])
def test_a_type_that_is_no_error_type_gives_an_invalid_entry(reports, logType):
    log = _Zarlez(logType, 5)
    assert reports() == [E.VFE_00429]
    assert log.isInvalid and log.errorCode is None
    assert log.hasNoErrorImpact and not log.hasErrorImpact and not log._isShared


def test_skipped_setup_checks_nothing(reports):
    log = _Zarlez("not a type", "not a code", doSkipSetup_=True)
    assert log.isInvalid and reports() == []


# --- the impact -------------------------------------------------------------------------------

@pytest.mark.parametrize("impact, has, pending, frc", [
    (EI.eNoImpact, False, False, False),
    (EI.eNIByProcessingFailure, False, False, False),
    (EI.eNIByFrcLinkage, False, False, True),
    (EI.eNIByFrcLinkageDueAbortCmd, False, False, True),
    (EI.eByUserError, True, True, False),
    (EI.eByAbortCmd, True, True, False),
])
def test_impact_queries(impact, has, pending, frc):
    log = impacted(impact)
    assert log.errorImpact is impact
    assert (log.hasErrorImpact, log.hasNoErrorImpact, log._isPendingResolution, log.isPendingResolution,
            log.hasNoImpactByFrcLinkage) == (has, not has, pending, pending, frc)


def test_no_impact_yet():
    log = _Zarlez(LT.ERR)
    assert log.errorImpact is None
    assert (log.hasErrorImpact, log.hasNoErrorImpact, log._isPendingResolution) == (False, True, False)


@pytest.mark.parametrize("first, update, result", [
    (EI.eByAbortCmd, EI.eNIByFrcLinkage, EI.eNIByFrcLinkageDueAbortCmd),
    (EI.eByAbortCmd, EI.eNIByFrcLinkageDueAbortCmd, EI.eNIByFrcLinkageDueAbortCmd),
    (EI.eByUserError, EI.eNIByFrcLinkage, EI.eNIByFrcLinkage),
    (EI.eByAbortCmd, EI.eNIByOwnerCondition, EI.eNIByOwnerCondition),
    (EI.eNIByLogTypePrecedence, EI.eByFatalError, EI.eByFatalError),
])
def test_update_of_the_impact(reports, first, update, result):
    log = impacted(first)
    log._UpdateErrorImpact(update)
    assert log.errorImpact is result and reports() == []


def test_refused_impact_changes(reports):
    log = _Zarlez(LT.ERR)
    log._UpdateErrorImpact(EI.eByUserError)
    assert reports() == [E.VFE_00428] and log.errorImpact is None
    log._SetErrorImpact(3832)  # the value, not the member
    assert reports() == [E.VFE_00424] and log.errorImpact is None
    log._SetErrorImpact(EI.eByUserError)
    log._SetErrorImpact(EI.eByFatalError)
    assert reports() == [E.VFE_00425] and log.errorImpact is EI.eByUserError
    log._UpdateErrorImpact("eByFatalError")
    assert reports() == [E.VFE_00427] and log.errorImpact is EI.eByUserError


def test_shared_entry_takes_its_mutex_for_every_impact_access(reports):
    mtx = Mutex()
    log = impacted(EI.eByUserError, mtx)
    assert log._isShared
    mtx.takes = mtx.gives = 0
    assert log.errorImpact is EI.eByUserError and log._isPendingResolution
    log._UpdateErrorImpact(EI.eNIByOwnerCondition)
    assert mtx.takes == mtx.gives == 3
    # A second mutex is refused with the impact (the impact is set already).
    log._SetErrorImpact(EI.eByUserError, Mutex())
    assert reports() == [E.VFE_00425]


def test_holder_of_the_lock_reads_and_updates_without_blocking_itself():
    mtx = Mutex()
    log = impacted(EI.eByAbortCmd, mtx)
    held = log._LockInstance()
    assert held is mtx
    try:
        log._UpdateErrorImpact(EI.eNIByFrcLinkage)
        assert log.errorImpact is EI.eNIByFrcLinkageDueAbortCmd
    finally:
        held.Give()
    assert mtx.takes == mtx.gives


def test_a_holder_of_the_mutex_keeps_other_threads_out():
    mtx = Mutex()
    log = impacted(EI.eByUserError, mtx)
    held = log._LockInstance()
    mtx.entering = threading.Event()
    done = threading.Event()
    seen = []

    def reader():
        seen.append(log.errorImpact)
        done.set()

    t = threading.Thread(target=reader)
    t.start()
    try:
        assert mtx.entering.wait(30)
        assert not done.is_set()  # the reader waits for the holder
        log._UpdateErrorImpact(EI.eNIByOwnerCondition)
    finally:
        held.Give()
    assert done.wait(30)
    t.join(30)
    assert seen == [EI.eNIByOwnerCondition]


def test_lock_of_an_unshared_or_invalid_entry_takes_nothing():
    assert impacted(EI.eByUserError)._LockInstance() is None
    log = impacted(EI.eByUserError, Mutex())
    log.CleanUp()
    assert log._LockInstance() is None


def test_failing_give_does_not_leave_the_entry_locked(monkeypatch):
    class BadMutex(Mutex):
        def OnGive(self):
            super().OnGive()
            raise RuntimeError("give failed")

    unraisable = []
    monkeypatch.setattr(sys, "unraisablehook", lambda u: unraisable.append(u.exc_value))
    mtx = BadMutex()
    log = impacted(EI.eByUserError, mtx)
    assert log.errorImpact is EI.eByUserError
    assert mtx.takes == mtx.gives
    # The failing Give cannot be raised out of the release; it is reported as unraisable.
    assert any(isinstance(e, RuntimeError) and "give failed" in str(e) for e in unraisable)


# --- task instance -----------------------------------------------------------------------------

def test_task_instance_and_adaptation():
    log = _Zarlez(LT.ERR, taskName_="early", taskID_=1)
    task = Task()
    log._SetTaskInstance(task)
    assert log._taskInstance is task and log.dtaskName == "early"
    log._SetTaskInstance(task, True)
    assert (log.dtaskName, log.dtaskUID) == ("worker", 42)

    other = _Zarlez(LT.ERR, taskName_="early", taskID_=1)
    dead = Task(valid=False)
    other._SetTaskInstance(dead, True)
    assert other._taskInstance is dead and (other.dtaskName, other.dtaskUID) == ("early", 1)

    invalid = _Zarlez(LT.INF)
    invalid._SetTaskInstance(task, True)
    assert invalid._taskInstance is None


@pytest.mark.parametrize(
    "attach", [lambda log, t: log._SetTaskInstance(t), lambda log, t: log._MakeClone(EI.eByUserError, t)],
    ids=["_SetTaskInstance", "_MakeClone"])
@pytest.mark.parametrize("bad", [object(), 42, "worker", _Zarlez(LT.ERR)], ids=["object", "int", "text", "log"])
def test_task_argument_that_is_no_task_is_refused(attach, bad):
    task = Task()
    log = _Zarlez(LT.ERR)
    log._SetTaskInstance(task)
    with pytest.raises(TypeError, match="tskInst_"):
        attach(log, bad)
    assert log._taskInstance is task and not log.isClone and log.errorImpact is None


# --- clones -------------------------------------------------------------------------------------

def test_clone_copies_code_impact_and_task_but_not_the_mutex():
    task = Task()
    log = impacted(EI.eByUserError, Mutex())
    log._SetTaskInstance(task)
    clone = log.Clone()
    assert type(clone) is _Zarlez and clone is not log
    assert clone.isClone and clone._isClone and not log.isClone
    assert clone.errorImpact is EI.eByUserError and clone._taskInstance is task
    assert clone.errorCode == 77 and not clone._isShared
    assert clone.uniqueID == log.uniqueID and clone.shortMessage == log.shortMessage
    clone._UpdateErrorImpact(EI.eNIByOwnerCondition)
    assert log.errorImpact is EI.eByUserError


def test_clone_of_an_invalid_entry_is_none():
    log = _Zarlez(LT.ERR)
    log.CleanUp()
    assert log.Clone() is None


@pytest.mark.parametrize("code, expected", [(None, ANON), (99, 99)])
def test_clone_source_that_is_a_plain_entry(reports, code, expected):
    log = _Zarlez(LT.ERR, code, cloneby_=_Zitom(LT.ERR))
    assert reports() == [E.VFE_00422]
    assert log.isValid and log.errorCode == expected and not log.isClone


def test_clone_source_that_is_no_entry(reports):
    log = _Zarlez(LT.ERR, 5, cloneby_=object())
    assert E.VFE_00422 not in reports()
    assert log.isInvalid and log.errorCode is None


def test_make_clone_takes_the_impact_by_value():
    log = _Zarlez(LT.ERR)
    log._MakeClone(3833, None)
    assert log.errorImpact is EI.eByFatalError and log.isClone
    with pytest.raises(ValueError):
        log._MakeClone(1, None)


# --- clean-up -----------------------------------------------------------------------------------

def test_cleanup_empties_the_fields_and_leaves_the_mutex_alone():
    mtx = Mutex()
    log = impacted(EI.eByUserError, mtx)
    log._SetTaskInstance(Task())
    log._MakeClone(EI.eByUserError, Task())
    mtx.takes = mtx.gives = 0
    log.CleanUp()
    assert log.isInvalid
    assert (log.errorCode, log.errorImpact, log._taskInstance) == (None, None, None)
    assert not log._isShared and not log._isClone and not log.isAnonymousError
    assert mtx.takes == mtx.gives == 0


# =============================================================================================
# Fatal log
# =============================================================================================

def wrapped(msg="boom"):
    try:
        raise ValueError(msg)
    except ValueError as e:
        return _ZunBaseException(e)


@pytest.mark.parametrize("logType", [LT.FTL_SOX, LT.XFTL_SOX])
def test_system_operation_type_needs_its_exception(reports, logType):
    log = _FatalLog(logType, 5)
    assert reports() == [E.VFE_00432]
    assert log.isInvalid and log.callstack is None and log._isCleanupPermitted is None


def test_non_member_type_is_decided_by_the_error_log(reports):
    log = _FatalLog(75)
    assert reports() == [E.VFE_00429] and log.isInvalid


def test_wrapped_exception_is_kept_only_for_system_operation_types():
    x = wrapped()
    bu = _FatalLog(LT.FTL_BU, zunBaseXcp_=x)
    assert bu._causedBySystemException is None
    bu.CleanUp()
    assert x.uniqueID is not None  # never cleaned up by that log

    sox = _FatalLog(LT.FTL_SOX, zunBaseXcp_=x)
    assert sox._causedBySystemException is x and sox._isCleanupPermitted is True
    sox.CleanUp()
    assert sox.isInvalid and x.uniqueID is None


def test_clone_source_must_be_a_valid_fatal_log(reports):
    assert _FatalLog(LT.FTL, cloneby_=_Zarlez(LT.FTL)).isInvalid
    assert reports() == [E.VFE_00431]
    dead = _FatalLog(LT.FTL)
    dead.CleanUp()
    assert _FatalLog(LT.FTL, cloneby_=dead).isInvalid
    assert reports() == [E.VFE_00431]


# --- the call stack -----------------------------------------------------------------------------

def LogFatalOuter():  # its name contains a marker word
    return middle_frame()


def middle_frame():
    return _FatalLog(LT.FTL)


def LogFatalDirect():
    return _FatalLog(LT.FTL)


# The calling lines below must not name a marker word themselves.
outer, direct = LogFatalOuter, LogFatalDirect


def test_callstack_is_cut_after_the_oldest_marked_frame():
    note = _Runuti.GetText(_EGilado.eLogMsg_Zarlez_TID_006)
    cs = outer().callstack
    assert "in test_callstack_is_cut_after_the_oldest_marked_frame" in cs and "in LogFatalOuter" in cs
    assert "in middle_frame" not in cs
    assert cs.endswith(note) and not cs[: -len(note)].endswith((" ", "\n"))


def test_callstack_is_whole_when_the_newest_frame_is_the_match():
    note = _Runuti.GetText(_EGilado.eLogMsg_Zarlez_TID_006)
    cs = direct().callstack
    assert "in LogFatalDirect" in cs and not cs.endswith(note) and cs == cs.rstrip()


run_snippet = snippet_runner(SNIPPET_PREAMBLE, ok="last")


def test_callstack_is_empty_on_a_thread_that_runs_no_python_frame(snippet):
    # The runtime's bootstrap of a thread it starts runs the target from native code: the log made
    # there finds no Python frame, and lists none (not the frame of the host's stack formatter).
    run_snippet(snippet, """
        import threading
        from tarvikrte._rfw.fwssys.fwcore.ipc.tsk import marufe
        from tarvikrte._rfw.fwssys.fwcore.logging.fanibil import _ELogType as LT
        from tarvikrte._rfw.fwssys.fwerrh.logs.zarlez import _FatalLog
        made = []
        th = threading.Thread(target=made.extend, args=(map(_FatalLog, [LT.FTL]),))
        assert marufe._Marufe._StartHThread(th) is True
        th.join(WAIT)
        assert len(made) == 1 and made[0].isValid and made[0].callstack == "", made[0].callstack
    """)


def test_clone_shares_the_call_stack_and_clones_the_cause():
    log = _FatalLog(LT.FTL_SOX, 9, zunBaseXcp_=wrapped())
    clone = log.Clone()
    assert clone.isClone and clone.callstack is log.callstack
    assert clone._causedBySystemException is not log._causedBySystemException
    assert clone._causedBySystemException.uniqueID == log._causedBySystemException.uniqueID
    assert clone._isCleanupPermitted is True and clone._mepuzelEnclosedBy is None


# --- clean-up permission and shared clean-up --------------------------------------------------

def test_permission_takes_only_booleans():
    log = _FatalLog(LT.FTL)
    for ignored in (1, None, "no"):
        log._SetCleanUpPermission(ignored)
        log._Adapt(bCleanupPermitted_=ignored)  # passed on as it is
        assert log._isCleanupPermitted is True
    log._SetCleanUpPermission(False)
    assert log._isCleanupPermitted is False
    log._Adapt(bCleanupPermitted_=1)
    assert log._isCleanupPermitted is False
    log._Adapt(bCleanupPermitted_=True)
    assert log._isCleanupPermitted is True


def test_cleanup_waits_for_the_permission():
    log = _FatalLog(LT.FTL, 3)
    log._SetCleanUpPermission(False)
    log.CleanUp()
    assert log.isValid and log.errorCode == 3 and log.callstack
    log._SetCleanUpPermission(True)
    log.CleanUp()
    assert log.isInvalid and log.callstack is None and log._isCleanupPermitted is None


def test_shared_log_is_cleaned_up_by_the_second_request():
    mtx = Mutex()
    log = impacted(EI.eByUserError, mtx, LT.FTL, _FatalLog)
    log.CleanUp()
    assert log.isValid and log.errorImpact is EI.eNIBySharedCleanup
    log.CleanUp()
    assert log.isInvalid
    assert mtx.takes == mtx.gives


def test_forced_cleanup_completes_at_once_and_gives_the_mutex_back():
    mtx = Mutex()
    log = impacted(EI.eByFatalError, mtx, LT.FTL, _FatalLog)
    log._SetCleanUpPermission(False)
    log._ForceCleanUp()
    assert log.isInvalid
    assert mtx.takes == mtx.gives and mtx._Mutex__h == mtx._Mutex__INVALID_TID  # free again


# --- equality -----------------------------------------------------------------------------------

def test_clone_equals_its_source_both_ways():
    log = _FatalLog(LT.FTL)
    clone = log.Clone()
    assert log._IsEqual(clone) and clone._IsEqual(log)
    assert clone._IsEqual(clone.Clone())


@pytest.mark.parametrize("other", [None, 5, "x", _Zarlez(LT.FTL)])
def test_fatal_log_never_equals_another_kind_of_object(other):
    assert _FatalLog(LT.FTL)._IsEqual(other) is False


def test_unrelated_logs_are_unequal_both_ways_even_unnumbered():
    a, b = _FatalLog(LT.FTL), _FatalLog(LT.FTL)
    assert a.uniqueID == b.uniqueID == -1
    assert not a._IsEqual(b) and not b._IsEqual(a)
    a._SetMepuzel(object())  # an enclosed log against one that is not
    a._Adapt(uniqueID_=10)
    b._Adapt(uniqueID_=11)
    assert not a._IsEqual(b) and not b._IsEqual(a)


def test_logs_with_one_unique_id_are_equal():
    a, b = _FatalLog(LT.FTL), _FatalLog(LT.FTL_BU)
    a._Adapt(uniqueID_=7)
    b._Adapt(uniqueID_=7)
    assert a._IsEqual(b) and b._IsEqual(a)
