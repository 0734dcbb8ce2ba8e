"""The task error handler on an owner made in Python: its set-up, the add-error step, the
processing point on every path, the handling of unhandled exceptions, its text and clean-up, and
the lifetime tries (a cycle through an error log, a clean-up from another thread during a
processing point)."""

import gc
import threading
import weakref

import pytest
import tarvik

from eh_helpers import CB, EI, OWNER, TT, XC, E, Owner, R, badge, entry, reports  # noqa: F401  (fixture)
from tarvikrte_testing import fakes
from tarvikrte._rfw.fwssys.assys.pufum import _Pufum
from tarvikrte._rfw.fwssys.fwcore.ipc.ipcp import duram
from tarvikrte._rfw.fwssys.fwerrh.logs import kenuva, mepuzel
from tarvikrte._rfw.fwssys.fwerrh.votof import _PcFEBinTable, _Votof

FOREIGN = 2001
LINE = "[EHdl][{}] _bInvalidBadge={}, _bInvalidPxy={}, _bAborting={}, _bPxyUnavailable={}"


def fatal(uid=7, task=OWNER):
    return entry(uid, task, fatal=True, impact=EI.eByFatalError)


# ---------------------------------------------------------------------------------------------
# Set-up
# ---------------------------------------------------------------------------------------------
def test_before_set_up(reports):
    o = Owner(setup=False)
    assert (o._isSetUp, o._isForeignErrorListener, o._curOwnError, o._AddError(entry())) == (False, None, None, False)
    assert (str(o), o._ProcErrors(), o._ProcUnhandledXcp(ValueError())) == ("", XC.eAbortOrFailed, False)
    assert o._Votof__myNisipi is None and o._Votof__myXRNumber is None and o._Votof__myUniqueName == "Owner"
    o.CleanUp()
    assert reports() == [] and o.calls == []


@pytest.mark.parametrize("missing, code", [
    (("nisipi",), E.VFE_00499), (("taskError",), E.VFE_00500), (("xrNumber",), E.VFE_00501),
    (("nisipi", "xrNumber"), E.VFE_00499),
])
def test_set_up_needs_the_owners_members(reports, missing, code):
    o = Owner(setup=False)
    for name in missing:
        setattr(o, name, None)
    o._SetUpPcEH(duram._Mutex())
    assert reports() == [code] and not o._isSetUp and o._isForeignErrorListener is None


def test_set_up_of_a_listener_and_of_a_task_without_the_right(reports):
    plain, listener = Owner(), Owner(listener=True)
    assert plain._isForeignErrorListener is False and plain._Votof__fb is None and plain._Votof__md is None
    assert listener._isForeignErrorListener is True and isinstance(listener._Votof__fb, _PcFEBinTable)
    assert listener._Votof__ma is listener.md and listener._Votof__md is not listener.md
    assert str(plain) == "ErrorHandler(Owner): -"
    assert str(listener) == "ErrorHandler(Owner): -\n\tforeign error bins: FeBinTable(owner=1012, size=0)"
    assert plain._Votof__myNisipi is plain.nisipi and plain._Votof__myXRNumber == 3
    assert reports() == []


def test_a_second_set_up_changes_nothing(reports):
    o = Owner(listener=True)
    table, md = o._Votof__fb, o._Votof__md
    o._SetUpPcEH(duram._Mutex())
    assert reports() == [E.VFE_00498]
    assert o._Votof__fb is table and o._Votof__md is md and o._Votof__ma is o.md and table.ownerTaskID == OWNER


def test_a_set_up_mutex_that_is_no_mutex_is_a_bad_use(reports):
    o = Owner(setup=False)
    o._SetUpPcEH(object())
    assert reports() == [E.FE_00103] and not o._isSetUp


# ---------------------------------------------------------------------------------------------
# Adding errors
# ---------------------------------------------------------------------------------------------
def test_add_error_answers(reports):
    o = Owner()
    invalid = entry(uid=1)
    invalid.CleanUp()
    assert o._AddError("no entry") is False and o._AddError(invalid) is True
    assert o._AddError(entry(uid=2, impact=None)) is True and o._Votof__b is None  # nothing kept
    first = entry(uid=3)
    assert o._AddError(first) is True and o._curOwnError is first and o._Votof__b is not None
    assert o._AddError(first) is True  # already current
    assert o._AddError(entry(uid=4)) is False and o._curOwnError is first  # never forced
    assert reports() == []


def test_an_error_linked_to_a_failure_record_is_no_current_own_error():
    o = Owner()
    e = fatal()
    o._AddError(e)
    e._UpdateErrorImpact(EI.eNIByFrcLinkage)
    assert o._curOwnError is None and o._Votof__b.currentError is e


def test_foreign_errors_go_to_the_table_of_a_listener(reports):
    o, listener = Owner(), Owner(listener=True)
    assert o._AddError(fatal(task=FOREIGN)) is False and reports() == [E.VFE_00502]
    assert listener._AddError(fatal(task=FOREIGN)) is True and listener._Votof__fb.feeBinTableSize == 1


class RaisingMutex(fakes.Mutex):
    """The owner's mutex: a take raises what `arm` holds (once)."""

    def __init__(self):
        super().__init__()
        self.arm = None

    def OnTake(self):
        xcp, self.arm = self.arm, None
        if xcp is not None:
            raise xcp


@pytest.mark.parametrize("xcp, codes, booked", [(KeyboardInterrupt(), [], 1), (RuntimeError("x"), [E.VFE_00968], 0)])
def test_an_exception_while_an_error_is_added(reports, capsys, xcp, codes, booked):
    o = Owner(setup=False)
    o.md = RaisingMutex()
    o._SetUpPcEH(o.md)
    before = _Pufum._Pufum__numKBI
    o.md.arm = xcp
    assert o._AddError(entry(uid=5)) is False
    found, out = reports(text=True)
    assert found == codes and _Pufum._Pufum__numKBI == before + booked and o._curOwnError is None
    if booked:
        assert "Owner" in out and "e5" in out  # the task name and the entry's message in the warning


def test_system_exit_while_an_error_is_added_passes_on():
    o = Owner(setup=False)
    o.md = RaisingMutex()
    o._SetUpPcEH(o.md)
    o.md.arm = SystemExit(3)
    with pytest.raises(SystemExit):
        o._AddError(entry(uid=5))


# ---------------------------------------------------------------------------------------------
# Processing point
# ---------------------------------------------------------------------------------------------
@pytest.mark.parametrize("change, flags", [
    (lambda o: o._PcSetSizerim(None, True), (False, True, False, False)),
    (lambda o: setattr(o, "nisipi", None), (True, False, False, False)),
    (lambda o: setattr(o, "isAborting", True), (False, False, True, False)),
    (lambda o: setattr(o._PcGetSizerim(), "shutdown", True), (False, False, False, True)),
])
def test_an_unexpected_call_goes_to_the_callback(reports, change, flags):
    o = Owner()
    o._AddError(fatal())
    o._PcGetSizerim().failed = True  # a failed life cycle does not hide an unexpected call
    change(o)
    assert o._ProcErrors() is XC.eContinueOrOK
    found, out = reports(text=True)
    assert out.splitlines()[0] == LINE.format("Owner", *flags) and E.VFE_00488 in found
    assert o.calls == [(CB.eAbortTaskDueToUnexpectedCall, None, None)]  # no log manager: no entry


def test_the_default_callback_answers_abort(reports):
    o = Owner(proxy=False, answer=None)
    assert o._ProcErrors() is XC.eAbortOrFailed
    found, out = reports(text=True)
    # Without a log manager the implementation-error entry is the early console logger's report.
    assert out.startswith(LINE.format("Owner", False, True, False, False))
    assert found == [E.VFE_00488, E.FE_00025, E.VFE_00487]


def test_the_name_of_a_handler_without_badge_is_its_class(reports):
    class Nameless(Owner):
        pass

    o = Nameless()
    o.nisipi = None
    o._ProcErrors()
    assert reports(text=True)[1].startswith("[EHdl][Nameless] _bInvalidBadge=True")


@pytest.mark.parametrize("state, cmd", [
    ({}, XC.eContinueOrOK),
    ({"isRunning": False}, XC.eStopOrNOK),
    ({"isRunning": False, "isCanceling": True}, XC.eCancelOrNOK),
    ({"isRunning": False, "isFailed": True}, XC.eAbortOrFailed),
    ({"_isInLcCeaseMode": True}, XC.eStopOrNOK),
])
@pytest.mark.parametrize("errors", ["none", "failed life cycle"])
def test_the_execution_state_decides_when_nothing_is_pending(reports, state, cmd, errors):
    o = Owner()
    o.__dict__.update(state)
    if errors == "failed life cycle":
        o._AddError(fatal())
        o._PcGetSizerim().failed = True
    assert o._ProcErrors() is cmd and o.calls == [] and reports(text=True) == ([], "")


@pytest.mark.parametrize("ttype, reason", [(TT.eXTaskTask, CB.eAbortTaskDueToLcFailure),
                                           (TT.eBeprakTask, CB.eProcessBeprakLcFailure)])
def test_a_fatal_own_error_goes_to_the_callback_until_its_impact_is_lowered(ttype, reason):
    o = Owner(badge(ttype=ttype), answer=XC.eAbortOrFailed)
    e = fatal()
    o._AddError(e)
    assert o._ProcErrors() is XC.eAbortOrFailed and o._ProcErrors() is XC.eAbortOrFailed
    assert o.calls == [(reason, e, None)] * 2 and o._curOwnError is e
    e._UpdateErrorImpact(EI.eNIByFrcLinkage)
    assert o._ProcErrors() is XC.eContinueOrOK and len(o.calls) == 2


def test_a_user_error_never_reaches_the_callback():
    o = Owner()
    u = entry()
    o._AddError(u)
    assert o._ProcErrors() is XC.eContinueOrOK and o._curOwnError is u and o.calls == []
    u._UpdateErrorImpact(EI.eNoImpact)
    assert o._ProcErrors() is XC.eContinueOrOK and o._Votof__b.currentError is None and u.isInvalid


@pytest.mark.parametrize("task", [OWNER, FOREIGN], ids=["own", "foreign"])
def test_an_error_stored_after_the_bins_emptied_is_processed(task, reports):
    """The processing point answers without its survey while nothing is stored: an error stored
    again once the first one has gone (into the own bin that stays, or as a new bin of the table)
    is processed all the same, and once it has gone too the execution state decides again."""
    o = Owner(listener=task == FOREIGN)
    reason = CB.eAbortTaskDueToLcFailure if task == OWNER else CB.eProcessObservedForeignFatalErrors
    for uid in (11, 12):
        e = fatal(uid, task)
        assert o._AddError(e)
        o._ProcErrors()
        assert o.calls[-1][0] is reason and len(o.calls) == uid - 10
        e._UpdateErrorImpact(EI.eNoImpact)
        assert o._ProcErrors() is XC.eContinueOrOK and len(o.calls) == uid - 10
    bins = o._Votof__fb.feeBinTableSize if task == FOREIGN else o._Votof__b.currentError
    assert bins in (0, None) and reports() == []


def test_foreign_errors_only(reports):
    listener, plain = Owner(listener=True), Owner()
    for o in (listener, plain):
        o._AddError(fatal())
    assert listener._ProcErrors(True) is XC.eContinueOrOK and listener.calls == []
    assert plain._ProcErrors(True) is XC.eAbortOrFailed and reports() == [E.VFE_00489]


def test_a_listener_without_stored_list(reports):
    o = Owner(listener=True)
    del o.stored
    o._AddError(fatal(task=FOREIGN))
    assert o._ProcErrors() is XC.eAbortOrFailed and reports() == [E.VFE_00490]


def test_observed_foreign_fatal_errors_are_handed_over_once_per_set(reports):
    o = Owner(listener=True)
    a = fatal(11, 2001)
    o._AddError(a)
    assert o._ProcErrors() is XC.eContinueOrOK and o.calls[-1] == (CB.eProcessObservedForeignFatalErrors, None, [a])
    assert o._ProcErrors() is XC.eContinueOrOK and len(o.calls) == 1  # the same set: the execution state
    b = fatal(12, 2002)
    o._AddError(b)
    o._ProcErrors()
    assert o.calls[-1] == (CB.eProcessObservedForeignFatalErrors, None, [a, b]) and o.stored == [a, b]
    # Both resolved: the table drops them and, with no own error either, the execution state decides.
    for e in (a, b):
        e._UpdateErrorImpact(EI.eNoImpact)
    assert o._ProcErrors() is XC.eContinueOrOK and len(o.calls) == 2
    assert reports() == []


def test_stored_errors_left_over_when_nothing_is_pending_any_more():
    """The shut-down action's check (foreign errors only, an own error present): stored entries
    that still await resolution while the table lists nothing are dropped and the callback hears
    that nothing is pending; a resolved stored entry leaves through the owner's update."""
    o = Owner(listener=True)
    o._AddError(fatal(uid=3))
    a, b = fatal(11, 2001), fatal(12, 2002)
    o._AddError(a)
    o._AddError(b)
    assert o._ProcErrors(True) is XC.eContinueOrOK and o.stored == [a, b]
    copy = a.Clone()
    o.stored[:] = [copy, b]  # the owner keeps a copy of the first, which outlives the table's entry
    a._UpdateErrorImpact(EI.eNoImpact)
    b._UpdateErrorImpact(EI.eNoImpact)
    assert o._ProcErrors(True) is XC.eContinueOrOK
    assert o.calls[-1] == (CB.eProcessObservedForeignFatalErrors, None, None) and o.stored == []
    assert o._ProcErrors(True) is XC.eContinueOrOK and len(o.calls) == 2


# ---------------------------------------------------------------------------------------------
# Unhandled exceptions
# ---------------------------------------------------------------------------------------------
class _XTskXcp(tarvik.ITaskException):
    pass


def log_xcp(e):
    return mepuzel._Mepuzel(initByFE_=e)


# (own error, exception) -> (answer, report)
@pytest.mark.parametrize("own, make, answer, code", [
    (None, lambda own: ValueError("x"), False, E.VFE_00491),
    (None, lambda own: kenuva._Kenuva(kenuva._EZunXcpType.eVSystemExitException), False, E.VFE_00493),
    (None, lambda own: kenuva._ZunBaseException(ValueError("x")), True, None),  # logged as FE_00018
    (None, lambda own: kenuva._XTaskXcpBase(_XTskXcp()), False, E.VFE_00494),
    ("fatal", lambda own: log_xcp(own), False, None),
    ("fatal", lambda own: log_xcp(fatal(uid=9)), False, None),   # another fatal own error
    ("user", lambda own: log_xcp(fatal(uid=9)), False, E.VFE_00497),
    (None, lambda own: log_xcp(fatal(uid=9)), False, E.VFE_00496),
    ("fatal", lambda own: log_xcp(fatal(uid=9, task=FOREIGN)), False, E.VFE_00495),
    ("fatal", lambda own: kenuva._Kenuva(kenuva._EZunXcpType.eDieException, "m", "tb", log_xcp(own)), False,
     E.VFE_00495),
])
def test_unhandled_exceptions(reports, own, make, answer, code):
    o = Owner()
    e = {"fatal": fatal(), "user": entry(uid=8), None: None}[own]
    if e is not None:
        o._AddError(e)
    assert o._ProcUnhandledXcp(make(e)) is answer
    found, out = reports(text=True)
    assert found == ([] if code is None else [code])
    if answer:  # no log manager: the exception is printed instead
        assert "_ZunBaseException" in out and "ValueError: x" in out


# ---------------------------------------------------------------------------------------------
# Text, clean-up, lifetime
# ---------------------------------------------------------------------------------------------
def test_text_of_the_handler():
    o = Owner(listener=True)
    o._AddError(entry(uid=3))
    o._AddError(fatal(11, 2001))
    assert str(o) == ("ErrorHandler(Owner): ErrorBin(task 1012)[\n\tcurrent error: uid=3, xrn=-"
                      "\n\tforeign error bins: FeBinTable(owner=1012, size=1)")


def test_clean_up(reports):
    o = Owner(listener=True)
    own, foreign = entry(uid=3), fatal(11, 2001)
    o._AddError(own)
    o._AddError(foreign)
    table, bin_, md = o._Votof__fb, o._Votof__b, o._Votof__md
    o.CleanUp()
    assert table.ownerTaskID is None and bin_.ownerTaskID is None and own.isInvalid and foreign.isInvalid
    assert md.Take() is False  # the table's mutex is the handler's: cleaned up
    assert o.md.Take() is True and o.md.Give() is True  # the owner's is left alone
    assert (o._isSetUp, o._isForeignErrorListener, o._curOwnError, o._AddError(entry()), str(o)) == (
        False, None, None, False, "")
    assert o._ProcErrors() is XC.eAbortOrFailed and o._PcGetSizerim() is None
    o.CleanUp()
    assert reports() == []


@pytest.mark.parametrize("foreign", [False, True])
def test_a_cycle_through_an_error_log_is_collected(foreign):
    class Entry(type(fatal())):
        pass

    o = Owner(listener=foreign)
    e = Entry(fatal().logType, None, "T", FOREIGN if foreign else OWNER, "cyclic")
    e._Adapt(uniqueID_=21)
    e._SetErrorImpact(EI.eByFatalError)
    e.owner = o  # entry -> handler -> bin (or table) -> entry
    assert o._AddError(e) is True
    if foreign:
        o.stored.clear()
    refs = weakref.ref(o), weakref.ref(e)
    del o, e
    gc.collect()
    assert refs[0]() is None and refs[1]() is None


def test_a_clean_up_by_another_thread_during_a_processing_point():
    """The callback runs while another thread cleans the handler up: the processing point ends
    with the callback's answer on what it holds, and the handler is cleaned up afterwards."""
    o = Owner(listener=True)
    o._AddError(fatal(11, 2001))
    cleaner = threading.Thread(target=o.CleanUp)

    def callback(cbID_, curFE_=None, lstFFE_=None):
        cleaner.start()
        # The table goes first (the cleaner then waits for the handler mutex this thread holds).
        for _ in range(3000):
            if o._Votof__fb is None:
                break
            threading.Event().wait(0.005)
        o.seen = (cbID_, list(lstFFE_), o._Votof__fb)
        return XC.eStopOrNOK

    o._ProcErrorHandlerCallback = callback
    assert o._ProcErrors() is XC.eStopOrNOK
    cleaner.join(30)
    assert o.seen[0] is CB.eProcessObservedForeignFatalErrors and len(o.seen[1]) == 1 and o.seen[2] is None
    assert not o._isSetUp and o._ProcErrors() is XC.eAbortOrFailed


@pytest.mark.parametrize("case, reason", [
    ("own fatal error", CB.eAbortTaskDueToLcFailure),
    ("unexpected call", CB.eAbortTaskDueToUnexpectedCall),
    ("foreign errors", CB.eProcessObservedForeignFatalErrors),
])
def test_the_callback_of_a_failure_runs_with_the_handler_mutex_given_back(case, reason, reports):
    """The callback for an own fatal error or an unexpected call reports a failure to the life
    cycle, whose reaction stops the other tasks and waits for them while the task manager may clean
    this task up (which takes the handler mutex); the callback for foreign errors is the task's
    code, which may be the application's: each runs with the mutex free for another thread."""
    from kitbase import WAIT

    o = Owner(listener=case == "foreign errors")
    if case == "own fatal error":
        assert o._AddError(fatal(11))
    elif case == "unexpected call":
        o.isAborting = True
    else:
        assert o._AddError(fatal(11, FOREIGN))
    other = threading.Thread(target=lambda: o._Votof__b)  # the own bin is read under the mutex

    def callback(cbID_, curFE_=None, lstFFE_=None):
        other.start()
        other.join(WAIT)
        o.seen = (cbID_, not other.is_alive())
        return XC.eAbortOrFailed

    o._ProcErrorHandlerCallback = callback
    assert o._ProcErrors() is XC.eAbortOrFailed
    other.join(WAIT)
    assert o.seen == (reason, True) and not other.is_alive()
    reports()
    o.CleanUp()
