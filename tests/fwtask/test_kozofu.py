"""The framework task on real host threads running real runnables: construction from a profile or
from its inputs with its refusals, the start handshake and the synchronous start of an adopted
thread, stop and cancel requests, joins with their time-outs, the properties of a valid and of a
cleaned-up task, and clean-up."""

import gc
import threading
import weakref

import pytest

from kz_helpers import reports  # noqa: F401
from kz_helpers import (E, RF, S, TT, Kozofu, Profile, Proxy, Worker, duram, kozofu, new_task, start, timeout_ms)
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk import kabonek, marufe
from tarvikrte._rfw.fwssys.fwcore.lc.tasnan import _ELcCompID
from tarvikrte._rfw.fwssys.fwcore.types.fiblif import _AbsFwProfile
from tarvikrte._rfw.fwtdb.runuti import _EGilado, _Runuti

SCR = marufe._ETaskSelfCheckResultID


def prefix(tid):
    return _Runuti.GetText(_EGilado.eMisc_TNPrefix_DTask) + str(tid)


# ---------------------------------------------------------------------------------------------
# Construction
# ---------------------------------------------------------------------------------------------
def test_a_task_made_from_a_profile(reports):
    rbl = Worker()
    prf = Profile(rbl_=rbl, taskName_="ignored", tpAttrs_={_AbsFwProfile._ATTR_KEY_TASK_RIGHTS: RF.eKozofu})
    t = Kozofu(fwtPrf_=prf)
    badge = t.nisipi
    tid = t.dtaskUID
    # the name is generated from the prefix and the identifier, the profile frozen with both
    assert marufe._Marufe.IsValidKozofuID(tid) and t.dtaskName == prefix(tid)
    assert prf.isFrozen and prf.dtaskUID == tid and prf.dtaskName == t.dtaskName
    assert badge.isKozofu and not badge.isXTaskTask and not badge.isBeprak and not badge.isEnclosingPyThread and badge.threadNID is None
    # an own host thread, made and not started, named after the task; its UID is known at once
    th = t.dHThrd
    assert isinstance(th, threading.Thread) and not th.is_alive() and th.name == t.dtaskName
    assert not th.daemon and badge.threadUID == id(th)
    # the runnable is bound to the task, the profile is the caller's
    assert t._dxUnit is rbl and rbl._dTask is t and t.sendOperator is rbl and t._xcard is rbl._xcard
    assert t._daprofile is prf and t._dtaskProfile is prf and t._Kozofu__bA is False
    assert t.dfetuvuID is S.eInitialized and t._Kozofu__s is None and t._Kozofu__r is rbl
    assert t._hpKA is False and t._xrNumber == -1
    assert t.taskError.nisipi is badge and reports() == []
    t.CleanUp()
    # the caller's profile outlives the task; the runnable is unbound, not cleaned up
    assert prf.isFrozen and rbl._dTask is None and not rbl._isInvalid


def test_a_task_made_from_its_inputs_owns_its_profile():
    rbl = Worker()
    t = Kozofu(rbl_=rbl, taskName_="n")
    prf = t._daprofile
    # without the framework right the identifier is a user-task one; the name is still generated
    assert marufe._Marufe.IsValidTobsugID(t.dtaskUID) and t.dtaskName == prefix(t.dtaskUID)
    assert t._Kozofu__bA is True and prf.runnable is rbl
    t.CleanUp()
    assert not prf.isValid and t._dtaskProfile is None and t._Kozofu__tp is None


def dead_thread():
    th = threading.Thread(target=lambda: None)
    th.start()
    th.join()
    return th


@pytest.mark.parametrize("case, code", [
    ("no task profile", E.VFE_00207),
    ("invalid profile", E.VFE_00208),
    ("dead adopted thread", E.VFE_00209),
    ("frozen profile", None),
])
def test_refused_constructions_leave_a_cleaned_up_task_without_badge(case, code, reports):
    rbl = Worker()
    if case == "no task profile":
        prf = kabonek._BedoneProfile(thrdTgtCIF_=lambda: None)
    elif case == "invalid profile":
        prf = Profile(rbl_=rbl)
        prf.CleanUp()
    elif case == "dead adopted thread":
        prf = Profile(rbl_=rbl, enclHThrd_=dead_thread())
    else:
        prf = Profile(rbl_=rbl)
        prf.Freeze(1234, "Frozen")
    reports()
    before = marufe._Marufe.GetNextTaskID(False)[0]
    t = Kozofu(fwtPrf_=prf)
    got = reports()
    assert t.nisipi is None and t._isInvalid and t.dHThrd is None and t._Kozofu__r is None
    assert rbl._dTask is None
    if code is not None:
        assert got == [code]
        # a refused check draws no identifier
        assert marufe._Marufe.GetNextTaskID(False)[0] == before + 1
    else:
        # a profile frozen before keeps its identity; the task takes no second one
        assert prf.dtaskUID == 1234 and prf.dtaskName == "Frozen"
    if case == "dead adopted thread":
        assert prf.isValid  # the caller's profile is left as it was


def test_the_factory_refuses_what_the_constructor_would_not_build(reports):
    th = threading.current_thread()
    # a profile that is not valid; without a profile, attributes naming a thread to adopt
    bad = Profile(rbl_=Worker())
    bad.CleanUp()
    assert Kozofu._CreateTask(fwtPrf_=bad) is None and reports() == [E.VUE_00013]
    attrs = {_AbsFwProfile._ATTR_KEY_ENCLOSED_PYTHREAD: th}
    assert Kozofu._CreateTask(rbl_=Worker(), tpAttrs_=attrs) is None and reports() == [E.VUE_00014]
    # a refused construction answers None, the half-built task cleaned up
    assert Kozofu._CreateTask(fwtPrf_=Profile(rbl_=Worker(), enclHThrd_=dead_thread())) is None
    assert reports() == [E.VFE_00209]


def test_a_profile_whose_attributes_name_a_thread_at_one_read_only_is_refused(reports):
    """Attributes that are no plain dictionary answer each read afresh: a profile that encloses a
    thread at one read and names none at the next is refused, as one naming none."""
    key = _AbsFwProfile._ATTR_KEY_ENCLOSED_PYTHREAD

    class Flip(dict):
        reads = 0

        def __getitem__(self, k):
            v = dict.__getitem__(self, k)
            if k != key:
                return v
            Flip.reads += 1
            return v if Flip.reads % 2 else None

    prf = Profile(rbl_=Worker(), enclHThrd_=threading.current_thread())
    prf.profileAttributes = Flip(prf.profileAttributes)
    Flip.reads = 0
    assert Kozofu._CreateTask(fwtPrf_=prf) is None and reports() == [E.VUE_00013]
    assert Flip.reads == 2


# ---------------------------------------------------------------------------------------------
# Start, stop, join on an own thread
# ---------------------------------------------------------------------------------------------
@pytest.mark.parametrize("cancel, final", [(False, S.eDone), (True, S.eCanceled)])
def test_start_stop_join_of_a_task_with_a_thread_of_its_own(cancel, final, reports):
    rbl = Worker()
    t = new_task(rbl)
    ok, handshake = start(t)
    assert ok and handshake and rbl.cycle.wait(30)
    # the runnable runs on the task's own thread, bound to the task, which runs
    assert rbl.seen == (t.dHThrd, t) and t.isRunning and t.dHThrd.is_alive()
    assert t.threadNID == t.dHThrd.native_id and t._Kozofu__s is None
    assert t.StopTask(bCancel_=cancel)
    assert t.JoinTask(timeout_=timeout_ms(30000))
    assert t.dfetuvuID is final and not t.dHThrd.is_alive() and reports() == []
    # a second stop is ignorable; a task that has run is not started again
    assert t.StopTask() and t.dfetuvuID is final
    assert not t.StartTask(semStart_=duram._BinarySemaphore()) and reports() == [E.VUE_00012]
    t.CleanUp()


def test_a_join_asleep_before_the_stop_wakes_at_the_tasks_end(reports):
    # The join answers from the task's end alone: asleep before the stop request, it sleeps through
    # the states on the way (the request, its processing) and is woken by the end itself. The task
    # is not cleaned up at its end: nothing but the end state wakes the join.
    from kitbase import wait_for

    def asleep(thread):
        with open(f"/proc/self/task/{thread.native_id}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "S"

    rbl = Worker(period=1000)
    t = new_task(rbl)
    ok, handshake = start(t)
    assert ok and handshake and rbl.cycle.wait(30)
    answers = []
    # Without a time-out: a join that is never woken fails the checks below (a daemon, it does not
    # hold the exit), where one with a time-out would answer from the end it finds at its time.
    joiner = threading.Thread(target=lambda: answers.append(t.JoinTask()), daemon=True)
    joiner.start()
    assert wait_for(lambda: asleep(joiner), "the join does not wait")
    assert t.StopTask()
    joiner.join(60)
    assert answers == [True] and t.isDone and reports() == [], (answers, reports())
    t.CleanUp()


def test_a_stop_while_the_start_is_pending_is_refused(reports):
    t = new_task()
    # the task-state mutex held here keeps the started thread from taking its start semaphore over
    t._tstMtx.Take()
    sem = duram._BinarySemaphore()
    try:
        assert t.StartTask(semStart_=sem) and t._Kozofu__s is sem and t.dfetuvuID is S.ePendingRun
        assert not t.StopTask() and reports() == [E.VFE_00201] and t.dfetuvuID is S.ePendingRun
    finally:
        t._tstMtx.Give()
    assert sem.TakeWait(timeout_ms(30000)) is True
    # once the thread runs the same request is accepted
    assert t.StopTask() and t.JoinTask(timeout_=timeout_ms(30000)) and t.isDone and reports() == []
    t.CleanUp()


def test_a_stop_from_another_thread_while_the_start_is_pending_is_refused_at_once(reports):
    # The look for a parked start needs no task-state mutex: a stop asked on another thread while
    # this one holds that mutex (and so keeps the body from taking the start over) is refused at
    # once, and the start goes on as if no stop had come.
    from kitbase import wait_for
    t = new_task()
    t._tstMtx.Take()
    sem = duram._BinarySemaphore()
    answers = []
    try:
        assert t.StartTask(semStart_=sem) and t.dfetuvuID is S.ePendingRun
        asker = threading.Thread(target=lambda: answers.append(t.StopTask()), daemon=True)
        asker.start()
        assert wait_for(lambda: answers, "the stop waits for the task-state mutex")
        assert answers == [False] and reports() == [E.VFE_00201] and t.dfetuvuID is S.ePendingRun
    finally:
        t._tstMtx.Give()
    asker.join(30)
    assert sem.TakeWait(timeout_ms(30000)) is True and t._Kozofu__s is None
    assert t.StopTask() and t.JoinTask(timeout_=timeout_ms(30000)) and t.isDone and reports() == []
    t.CleanUp()


def test_a_stop_from_inside_the_task_is_accepted_once_it_runs(reports):
    # The task's own thread asks its stop from inside its run: nothing is parked any more, the
    # request is taken, and the task ends on it.
    answers = []

    class SelfStopper(Worker):
        def _RunExecutable(self):
            if not answers:
                answers.append(self._dTask.StopTask())
            return super()._RunExecutable()

    rbl = SelfStopper()
    t = new_task(rbl)
    ok, handshake = start(t)
    assert ok and handshake
    assert t.JoinTask(timeout_=timeout_ms(30000)) and answers == [True] and t.isDone and reports() == []
    t.CleanUp()


@pytest.mark.parametrize("cancel", [False, True])
@pytest.mark.parametrize("end", [S.eFailed, S.eProcessingAborted, S.eDone])
def test_a_request_to_end_that_the_task_ended_before_changes_nothing_quietly(cancel, end, reports):
    # The request's check finds the task running; the task ends (or begins to) before the request
    # reaches its state: the request came too late, which is what a request just after the end
    # answers too (true, nothing changed), not a refused state change.
    from kitbase import held_by_another_thread, stays_false
    rbl = Worker()
    t = new_task(rbl)
    ok, handshake = start(t)
    assert ok and handshake and rbl.cycle.wait(30)
    answers = []
    md = t._Kozofu__md
    with held_by_another_thread(take=md.Take, give=md.Give):
        # the data mutex held elsewhere keeps the request between its check and the state change
        asker = threading.Thread(target=lambda: answers.append(t.StopTask(bCancel_=cancel)))
        asker.start()
        assert stays_false(lambda: answers, 0.3)
        t._tskState._SetGetStateID(end)
    asker.join(30)
    # the state set here stands in for the task's own; its thread ends on it
    t.dHThrd.join(30)
    codes = reports()
    assert answers == [True] and E.VFE_00202 not in codes, (answers, codes)
    t.CleanUp()


def test_start_refusals(reports):
    t = new_task(proxy=False)
    # no life-cycle proxy: the life cycle is not operable
    assert not t.StartTask(semStart_=duram._BinarySemaphore()) and reports() == []
    t._PcSetSizerim(Proxy())
    # an own thread needs a start semaphore
    assert not t.StartTask() and reports() == [E.VFE_00197]
    assert t.dfetuvuID is S.eInitialized and not t.dHThrd.is_alive()
    t.CleanUp()
    assert not t.StartTask(semStart_=duram._BinarySemaphore())


@pytest.mark.parametrize("op, kwargs, answer, code", [
    ("Start", {"semStart_": 5}, False, E.VFE_00197),      # a start semaphore of the wrong kind
    ("Join", {"timeout_": 5}, False, E.FE_00083),         # a time-out of the wrong kind
    ("Stop", {"semStop_": 5}, True, None),                # the stop semaphore plays no part
], ids=["start", "join", "stop"])
def test_the_public_operations_answer_what_the_task_kind_answers(op, kwargs, answer, code, reports):
    t = new_task()
    if op == "Join":
        assert start(t) == (True, True)
    expected = [code] if code is not None else []
    # a wrong kind of argument is the task kind's own refusal, through either name
    assert getattr(t, "_" + op + "Task")(**kwargs) is answer and reports() == expected
    assert getattr(t, op + "Task")(**kwargs) is answer and reports() == expected
    if op != "Stop":
        assert t.StopTask() and t.JoinTask(timeout_=timeout_ms(30000))
    t.CleanUp()


def test_an_enclosed_task_refuses_any_start_semaphore(reports):
    t = new_task(enclHThrd_=threading.current_thread())
    assert t.StartTask(semStart_=5) is False and reports() == [E.VFE_00196]
    t.CleanUp()


def test_a_clean_up_before_the_body_took_the_start_over_releases_the_starter(reports):
    rbl = Worker()
    t = new_task(rbl)
    mtx = t._tstMtx
    mtx.Take()  # keeps the body from taking the semaphore over
    try:
        sem = duram._BinarySemaphore()
        assert t.StartTask(semStart_=sem)
        body = t.dHThrd
        t.CleanUp()
    finally:
        mtx.Give()
    # the starter's take returns: no body gives a semaphore that a clean-up left parked
    starter = threading.Thread(target=sem.Take, daemon=True)
    starter.start()
    starter.join(30)
    body.join(30)
    assert not starter.is_alive() and not body.is_alive() and rbl.runs == 0
    assert reports() == [E.VFE_00203]


@pytest.mark.filterwarnings("ignore::pytest.PytestUnraisableExceptionWarning")  # the host's refusal
def test_a_host_thread_that_cannot_start_leaves_no_starter_waiting(reports):
    t = new_task()
    # the host thread run by somebody else: the body finds the task not started and ends
    t.dHThrd.start()
    t.dHThrd.join(30)
    assert reports() == [E.VFE_00203] and t.dfetuvuID is S.eInitialized
    sem = duram._BinarySemaphore()
    assert not t.StartTask(semStart_=sem)
    # the start is undone: no semaphore parked, the state back, a stop is not refused
    assert t._Kozofu__s is None and t.dfetuvuID is S.eInitialized
    assert t.StopTask() and reports() == []
    t.CleanUp()


def test_a_run_that_fails_ends_in_the_failed_state(reports):
    rbl = Worker(fail=True)
    t = new_task(rbl)
    assert start(t) == (True, True)
    assert t.JoinTask(timeout_=timeout_ms(30000))
    assert t.dfetuvuID is S.eFailed and t._hpKA is True and rbl.runs == 1
    t.CleanUp()


def test_joins_with_time_outs_and_wrong_arguments(reports):
    rbl = Worker(period=5)
    t = new_task(rbl)
    # a task not yet started is joined at once
    assert t.JoinTask() and reports() == []
    assert start(t) == (True, True)
    # a time-out that passes: the report of the failed join; a time-out under 1 ms still waits
    assert not t.JoinTask(timeout_=timeout_ms(30)) and reports() == [E.VUE_00018]
    assert not t.JoinTask(timeout_=_ns(200)) and reports() == [E.VUE_00018]
    assert t.isRunning
    # anything but a time-out object is a bad use
    assert t._JoinTask(timeout_=30) is False and reports() == [E.FE_00083]
    # the task's own thread joining itself is ignorable
    t.StopTask()
    assert t.JoinTask(timeout_=timeout_ms(30000)) and t.isDone
    t.CleanUp()


def test_a_coordinated_shut_down_ends_the_join_of_a_task_that_takes_part_in_it(reports):
    # A task that takes part in a running coordinated shut-down has to cease, and the shut-down
    # waits for it: a join it makes ends with false, without a report, once the shut-down runs.
    # Any other caller waits for the joined task's end through the shut-down, up to its time-out.
    from tarvikrte_testing import fakes

    class Dyn(fakes.DynTLB):
        _isDummyTLB = False
        _isCsdsRunning = False

        def _UpdateDynTLB(self, **kw):
            pass

    class Joiner(Worker):
        def __init__(self, target):
            self.target, self.answer = target, None
            super().__init__(period=5)

        def _RunExecutable(self):
            self.answer = self.target.JoinTask()
            return False

    rbl = Worker(period=5)
    t = new_task(rbl)
    assert start(t) == (True, True) and rbl.cycle.wait(30)
    dyn = Dyn()
    t._lcDynTLB = dyn
    dyn._isCsdsRunning = True
    # a caller that is no task waits through the shut-down up to its time-out
    assert t.JoinTask(timeout_=timeout_ms(300)) is False and reports() == [E.VUE_00018] and t.isRunning
    # a task's join without time-out: a shut-down that begins during the wait ends it
    joiner = Joiner(t)
    j = new_task(joiner)
    own = Dyn()
    j._lcDynTLB = own
    assert start(j) == (True, True)
    def begin():   # the monitor announces the shut-down's mode to the waiting tasks
        own._isCsdsRunning = True
        fakes.SignalLcModeChange()
    threading.Timer(0.2, begin).start()
    assert j.JoinTask(timeout_=timeout_ms(30000)) and joiner.answer is False
    assert reports() == [] and t.isRunning
    dyn._isCsdsRunning = False
    assert t.StopTask() and t.JoinTask(timeout_=timeout_ms(30000)) and t.isDone
    j.CleanUp()
    t.CleanUp()


def _ns(ns):
    from kz_helpers import _Timeout

    return _Timeout.CreateTimeoutNS(ns)


# ---------------------------------------------------------------------------------------------
# Adopted threads
# ---------------------------------------------------------------------------------------------
def run_in_thread(fn):
    box = {}
    th = threading.Thread(target=lambda: box.setdefault("r", fn()))
    th.start()
    th.join(60)
    return box.get("r")


def test_an_adopted_thread_runs_its_task_synchronously(reports):
    def body():
        me = threading.current_thread()
        rbl = Worker(runs=2)
        t = Kozofu(fwtPrf_=Profile(rbl_=rbl, enclHThrd_=me))
        t._PcSetSizerim(Proxy())
        # a semaphore is refused for an adopted thread; the start runs the task to its end here
        with_sem = t.StartTask(semStart_=duram._BinarySemaphore())
        state_before = t.dfetuvuID
        started = t.StartTask()
        return (with_sem, state_before, started, t.dfetuvuID, rbl.runs, rbl.seen, t.threadNID == me.native_id,
                t.JoinTask()), t, me

    res, t, me = run_in_thread(body)
    assert res == (False, S.eInitialized, True, S.eDone, 2, (me, t), True, True)
    assert t.isEnclosingPyThread and reports() == [E.VFE_00196]
    t.CleanUp()


def test_an_auto_started_adopted_thread_runs_inside_the_constructor():
    def body():
        rbl = Worker(runs=1)
        t = Kozofu(fwtPrf_=Profile(rbl_=rbl, enclHThrd_=threading.current_thread(), bASEnclHThrd_=True))
        # the constructor returned after the run (ended at once: no life-cycle proxy to run with)
        return t.isTerminated, t._isAutoStartEnclHThrdEnabled, t

    ended, auto, t = run_in_thread(body)
    assert ended and auto
    t.CleanUp()


def test_an_adopted_thread_is_started_only_from_itself(reports):
    gate, done = threading.Event(), threading.Event()
    holder = {}

    def adopted():
        holder["t"] = Kozofu(fwtPrf_=Profile(rbl_=Worker(runs=1), enclHThrd_=threading.current_thread()))
        gate.set()
        done.wait(60)

    th = threading.Thread(target=adopted)
    th.start()
    assert gate.wait(60)
    t = holder["t"]
    t._PcSetSizerim(Proxy())
    # a start from another thread runs nothing and is no success
    assert not t.StartTask() and reports() == [E.VUE_00021] and t.dfetuvuID is S.eInitialized
    done.set()
    th.join(60)
    # a dead adopted thread: nothing to run either
    assert not t.StartTask() and reports() == [E.VUE_00020]
    t.CleanUp()


# ---------------------------------------------------------------------------------------------
# Properties and clean-up
# ---------------------------------------------------------------------------------------------
def test_a_cleaned_up_task_answers_as_an_invalid_one(reports):
    rbl = Worker()
    t = new_task(rbl)
    name = t.dtaskName
    assert t._Kozofu__logPrefix.endswith(_Runuti.GetText(_EGilado.eMisc_Shared_FmtStr_010).format(name))
    t.CleanUp()
    t.CleanUp()  # a second clean-up does nothing
    assert t._isInvalid and t._tdMtx is None and t._daprofile is None and t._xrNumber is None
    assert t.sendOperator is None and t._IncEuRNumber() == -1 and t._GetLcCompID() is _ELcCompID.eMiscComp
    assert t._PcSelfCheck() is SCR.eScrStop and t._CreateCeaseTLB() is None and t._hpKA is None
    assert t._Kozofu__resourceTimer is None and t._Kozofu__ma is None
    assert not t.StartTask(semStart_=duram._BinarySemaphore()) and not t.StopTask() and not t.JoinTask()
    # an invalid task answers its join before it looks at the time-out
    reports()
    assert t._JoinTask(timeout_=30) is False and reports() == []
    assert t._Kozofu__logPrefix.endswith(_Runuti.GetText(_EGilado.eMisc_Shared_FmtStr_010).format(None))


def test_a_task_that_is_never_cleaned_up_is_collected():
    rbl = Worker()
    t = new_task(rbl)
    refs = [weakref.ref(rbl), weakref.ref(t.dHThrd)]
    del t, rbl
    gc.collect()
    assert [r() for r in refs] == [None, None]


def test_an_error_record_kept_past_its_collected_task_keeps_the_badge_and_mutex_it_shares():
    """The parts a task makes in C++ (mutexes, state record, badge) share one allocation, and each
    lives as long as its own owners: the error record that outlives its task keeps the badge and
    the data mutex whole while the task's other parts are gone and new tasks are made."""
    t = new_task()
    tid, name = t.dtaskUID, t.dtaskName
    rec = t.taskError
    del t
    gc.collect()
    # new tasks take whatever memory a part let go of too early would have left
    others = [new_task() for _ in range(20)]
    assert rec.dtaskUID == tid and rec.dtaskName == name and rec.nisipi.dtaskUID == tid
    mtx = rec._apiMutex
    assert mtx.isMutex and mtx._isValid and mtx.TakeNowait() is True and mtx.Give() is True
    for o in others:
        o.CleanUp()


def test_a_clean_up_from_another_thread_while_the_task_runs(reports):
    rbl = Worker()
    t = new_task(rbl)
    assert start(t) == (True, True) and rbl.cycle.wait(30)
    host = t.dHThrd
    joined = []
    waiter = threading.Thread(target=lambda: joined.append(t.JoinTask(timeout_=timeout_ms(30000))))
    waiter.start()
    t.CleanUp()
    # the run ends once its task is gone; the body finds no badge to set an end state on
    host.join(30)
    waiter.join(30)
    # the join answers (true when it was waiting already, false when it came after the clean-up)
    assert not host.is_alive() and len(joined) == 1 and rbl._dTask is None
    assert E.VFE_00205 in reports()
