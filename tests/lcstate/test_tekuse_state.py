"""The life-cycle state object: its queries and their released answers, the owner's release, the
first-failure views, the hand-over to the failure record, refusals reported as faults, and what
readers and the collector see while the state is used from several threads."""

import gc
import threading
import weakref

import pytest

from lcstate_fixtures import C, F, T, Task, fatal, lcfailure, on_thread, reports, state_alone  # noqa: F401  (fixtures)

from tarvikrte._rfw.fwssys.fwcore.lc import tasnan, tekuse
from tarvikrte._rfw.fwssys.fwcore.logging.fanibil import _EErrorImpact as EI
from tarvikrte._rfw.fwssys.fwerrh import butesav
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as E

QUERIES = ["isLcOperable", "isLcCoreOperable", "isLcStarted", "isTaskManagerStarted", "isBeprakStarted",
           "isMainXTaskStarted", "isLcStopped", "isTaskManagerStopped", "isBeprakStopped", "isMainXTaskStopped",
           "isLcFailed", "isTaskManagerFailed", "isFwCompFailed", "isBeprakFailed", "isUThreadFailed",
           "isXTaskFailed", "isMainXTaskFailed", "isMiscCompFailed", "isLcStartedExclusive", "hasLcAnyFailureState",
           "_isLcIdle"]
RELEASED_TRUE = {"isLcStopped", "isBeprakStopped", "isMainXTaskStopped", "isLcFailed", "isFwCompFailed",
                 "isBeprakFailed", "hasLcAnyFailureState"}


def state(*steps):
    """A state after the given requests (component, flag[, error]), each of them applied."""
    t = T(1)
    for step in steps:
        assert t._SetTekuse(*step) is True
    return t


def true_queries(t):
    return {q for q in QUERIES if getattr(t, q)}


@pytest.mark.parametrize(
    "steps, expected",
    [
        ([], {"_isLcIdle"}),
        ([(C.eZubesa, True)], {"isLcStarted", "isLcCoreOperable", "isLcOperable", "isLcStartedExclusive"}),
        ([(C.eTMgr, True)], {"isTaskManagerStarted", "isLcCoreOperable", "isLcOperable"}),
        ([(C.eZubesa, True), (C.eTMgr, True)],
         {"isLcStarted", "isTaskManagerStarted", "isLcCoreOperable", "isLcOperable"}),
        ([(C.eZubesa, True), (C.eTMgr, True), (C.eBeprak, True), (C.eXTask, None, fatal())],
         {"isLcStarted", "isTaskManagerStarted", "isBeprakStarted", "isLcCoreOperable", "isXTaskFailed",
          "hasLcAnyFailureState"}),
        ([(C.eFwThrd, None, fatal())], {"isMiscCompFailed", "hasLcAnyFailureState"}),
        ([(C.eUThrd, None, fatal())], {"isUThreadFailed", "hasLcAnyFailureState"}),
        ([(C.eZubesa, True), (C.eZubesa, None, fatal())], {"isLcFailed", "hasLcAnyFailureState"}),
        ([(C.eBeprak, False), (C.eMainXTask, True)], {"isBeprakStopped", "isMainXTaskStarted"}),
    ],
    ids=["idle", "lc-started", "tmgr-started", "lc-and-tmgr", "core-and-xtask-failed", "misc-failed",
         "uthread-failed", "lc-failed", "main-stopped-mainx-started"],
)
def test_queries(steps, expected):
    assert true_queries(state(*steps)) == expected


def test_release_by_the_owner_and_the_released_answers(reports):
    t = state((C.eZubesa, True), (C.eMainXTask, None, fatal()))
    t.CleanUp()  # the plain clean-up is banned
    t.CleanUpByOwnerRequest(2)  # a wrong pass: nothing, silently
    assert t.isLcStarted and t._Tekuse__m == F.ebfLcStarted | F.ebfMainXTaskFailed and reports() == []
    records = t._Tekuse__rm
    t.CleanUpByOwnerRequest(1)
    assert true_queries(t) == RELEASED_TRUE
    assert (t.butesav, t.GetLcCompFrcView(C.eMainXTask), t.HasLcCompFRC(C.eMainXTask)) == (None, None, False)
    assert t._ToString() is None and t.ToString() == "" and t._Tekuse__m is None and t._Tekuse__rm is None
    assert records.size == 0
    assert t._SetTekuse(C.eTMgr, True) is False and reports() == []
    t.CleanUpByOwnerRequest(1)


def test_a_pass_that_is_no_integer_is_refused_and_the_state_still_answers(reports):
    t = T("pass")
    assert reports() == [E.VFE_00486]
    assert t._isLcIdle and t._SetTekuse(C.eZubesa, True) and t.isLcStarted


def test_refusals_report_the_internal_fault_once_each(reports):
    t = state((C.eTMgr, False))
    assert t._SetTekuse(C.eTMgr, True) is False
    assert t._SetTekuse(C.eTMgr, False) is False
    assert reports() == [E.VFE_00413, E.VFE_00413]
    assert t._Tekuse__m == F.ebfTMgrStopped
    assert tekuse._Tekuse._RaiseException("any") is None and reports() == [E.VFE_00413]


def other_task(uid):
    """A framework task on a host thread of its own (another reporter than the calling thread)."""
    return Task(uid, hthrd=threading.Thread(name=f"Host_{uid}"))


# The requests of a case, made when the case runs (a booked fatal error loses its impact).
def first():
    return (C.eXTask, None, fatal(code=111), None)


def stopped_after_failure():
    return [(C.eZubesa, True), first(), (C.eZubesa, False)]


@pytest.mark.parametrize("before, refused, reported", [
    # A failure after the first one booked: refused, and no fault (several tasks fail at once).
    (lambda: [first()], lambda: (C.eXTask, None, fatal(code=222), other_task(8101)), []),
    (lambda: [first()], lambda: (C.eXTask, None, fatal(code=222), None), []),
    (lambda: [(C.eProcMgr, None, fatal(code=111), None)], lambda: (C.eFwLogRD, None, fatal(code=222), None), []),
    (stopped_after_failure, lambda: (C.eMainXTask, None, fatal(code=222), None), []),
    # Every other refusal is reported as before: no failure booked yet, a start or a stop, a
    # request that is no failure record.
    (lambda: [(C.eZubesa, True), (C.eZubesa, False)], lambda: (C.eMainXTask, None, fatal(code=222), None),
     [E.VFE_00413]),
    (lambda: [first()], lambda: (C.eXTask, True, None, None), [E.VFE_00413]),
    (stopped_after_failure, lambda: (C.eTMgr, False, None, None), [E.VFE_00413]),
    (lambda: [first()], lambda: (C.eXTask, None, fatal(code=222, impact=None), None), [E.VFE_00413]),
], ids=["same-row-other-task", "same-row-same-thread", "shared-row-other-component", "lc-stopped-after-failure",
        "lc-stopped-without-failure", "start-after-failure", "stop-after-stopped-lc", "failure-without-impact"])
def test_a_later_failure_is_refused_without_a_fault(reports, before, refused, reported):
    t = state(*before())
    mask, records, booked = t._Tekuse__m, t._Tekuse__rm.size, t.butesav
    reports()
    assert t._SetTekuse(*refused()) is False
    assert reports() == reported
    # Nothing of the refusal changes: the mask, the records, the first failure.
    assert (t._Tekuse__m, t._Tekuse__rm.size) == (mask, records)
    assert (t.butesav is None) == (booked is None)
    if booked is not None:
        assert t.butesav.errorCode == booked.errorCode == 111


def test_refusal_as_system_exit_releases_the_lock_and_changes_nothing(snippet):
    res = snippet("""
        import threading
        import tarvikrte
        from tarvikrte._rfw.fwssys.fwcore.lc import tasnan, tekuse
        from tarvikrte._rfw.fwssys.fwcore.logging import kafura
        C = tasnan._ELcCompID
        kafura._SetVSystemExitStatus(True)
        try:
            tekuse._Tekuse._RaiseException("the message")
        except SystemExit as x:
            print("RAISED", x.code)
        t = tekuse._Tekuse(1)
        assert t._SetTekuse(C.eTMgr, False)
        try:
            t._SetTekuse(C.eTMgr, True)
        except SystemExit as x:
            print("REFUSED", str(x.code).startswith("Life-cycle state: start request aborted"))
        # Another thread finds the lock free and the mask unchanged.
        out = []
        th = threading.Thread(target=lambda: out.append((t.isTaskManagerStopped, t.isTaskManagerStarted)))
        th.start(); th.join(10)
        print("AFTER", out)
    """, check=True)
    assert res.stdout.split("\n")[-4:-1] == ["RAISED the message", "REFUSED True", "AFTER [(True, False)]"]


# ---------------------------------------------------------------------------------------------
# First-failure views and the failure record
# ---------------------------------------------------------------------------------------------
def test_failure_with_an_error_that_is_no_clone(lcfailure):
    err = fatal(code=4242)
    t = state()
    assert t._SetTekuse(C.eMainXTask, True)
    assert t._SetTekuse(C.eMainXTask, None, err) is True
    assert t._Tekuse__m == F.ebfMainXTaskFailed and t._Tekuse__rm.size == 1
    rec = t._Tekuse__rm.firstFrcRecord
    assert isinstance(rec, tekuse._FrcRecord) and rec._feClone.isClone and rec._feClone is not err
    assert err.errorImpact == EI.eNIByFrcLinkage and rec.errorCode == 4242
    text, view, num = lcfailure.calls[-1]
    assert (text, num) == (t.ToString(), 1) and len(lcfailure.calls) == 2
    assert type(view) is butesav._Butesav and view.errorCode == 4242 and view.lcCompID is C.eMainXTask
    # A second failure of the same component changes nothing, its error keeps its impact.
    other = fatal(code=5)
    assert t._SetTekuse(C.eMainXTask, None, other) is True
    assert t._Tekuse__rm.size == 1 and other.errorImpact == EI.eByFatalError and len(lcfailure.calls) == 2


def test_failure_with_an_error_that_is_a_clone_keeps_its_impact():
    clone = fatal(code=77).Clone()
    impact = clone.errorImpact
    t = state((C.eBeprak, None, clone))
    assert t._Tekuse__rm.firstFrcRecord.errorCode == 77 and clone.errorImpact == impact


def test_views_are_new_objects_of_the_first_record():
    t = state((C.eZubesa, None, fatal(code=1)), (C.eTMgr, None, fatal(code=2)))
    a, b = t.butesav, t.butesav
    assert a is not b and type(a) is butesav._Butesav
    assert (a.errorCode, a.lcCompID, a.hostThreadName) == (b.errorCode, b.lcCompID, b.hostThreadName) == (1, C.eZubesa,
                                                                                                       "MainThread")
    assert a._feClone is not b._feClone
    assert t.GetLcCompFrcView(C.eTMgr).errorCode == 2 and t.HasLcCompFRC(C.eTMgr)
    a.CleanUp()
    assert t.butesav.isValid  # a caller's view is its own


def test_records_are_found_by_component_and_reporting_thread():
    t = state((C.eProcMgr, None, fatal()))
    assert t.HasLcCompFRC(C.eProcMgr) and not t.HasLcCompFRC(C.eFwDspr)
    assert on_thread(lambda: t.HasLcCompFRC(C.eProcMgr)) is False
    # A framework task that runs on the reporting thread adopts the record.
    task = Task(9001, kozofu=False)
    assert t.HasLcCompFRC(C.eProcMgr, task)
    view = t.GetLcCompFrcView(C.eProcMgr, task)
    assert not view.isReportedByPyThread and view.isReportedByKozofu is False and view.isReportedByBedone
    assert view.dtaskUID == 9001 and view.dtaskName == "Task_9001"
    assert t.HasLcCompFRC(C.eProcMgr, Task(9002, valid=False)) is False
    assert t.HasLcCompFRC(C.eProcMgr, 5) is False  # no task at all


def test_a_missing_component_in_a_look_up_is_refused(reports):
    t = state()
    assert t.HasLcCompFRC(None) is False and t.GetLcCompFrcView(None) is None
    assert reports() == [E.VFE_00413, E.VFE_00413]


def test_task_reporter_and_foreign_error():
    owner = Task(9100)
    task = Task(9200)
    t = state((C.eMainXTask, None, fatal(task=owner), task))
    rec = t._Tekuse__rm.firstFrcRecord
    assert rec.isReportedByKozofu is True and rec._isFFE is True
    assert rec.hostThreadID == id(task.dHThrd) and rec.hostThreadName == task.dHThrd.name


# ---------------------------------------------------------------------------------------------
# Threads and the collector
# ---------------------------------------------------------------------------------------------
def test_readers_during_the_release_see_a_whole_state_or_a_released_one():
    for _ in range(20):
        t = state((C.eZubesa, True), (C.eTMgr, True), (C.eXTask, None, fatal()))
        stop = threading.Event()
        seen = set()

        def read():
            while not stop.is_set():
                seen.add((t.isLcStarted, t.isXTaskFailed, t.hasLcAnyFailureState))
                t.ToString()
                t.butesav

        readers = [threading.Thread(target=read) for _ in range(3)]
        for r in readers:
            r.start()
        t.CleanUpByOwnerRequest(1)
        stop.set()
        for r in readers:
            r.join(10)
            assert not r.is_alive()
        # Before: started, failed; after: the released answers (not started, not failed, any failure).
        assert seen <= {(True, True, True), (False, False, True)}


def test_concurrent_reports_book_each_shared_failure_once():
    t = state()
    errors = [fatal(code=i) for i in range(8)]
    out = []
    threads = [threading.Thread(target=lambda e=e: out.append(t._SetTekuse(C.eFwDspr, None, e))) for e in errors]
    for th in threads:
        th.start()
    for th in threads:
        th.join(10)
    # Each thread is its own reporter: one record; the others are refused for their shared flag.
    assert t._Tekuse__rm.size == 1 and out.count(True) == 1


def test_a_cycle_through_the_state_is_collected():
    t = state()
    task = Task(9300)
    task.state = t  # the task refers to the state; the state's record refers to the task
    assert t._SetTekuse(C.eMainXTask, None, fatal(task=task), task)
    probe = weakref.ref(task)
    del t, task
    gc.collect()
    assert probe() is None
