"""Framework thread with a plain target: the start handshake, the thread body and its one exit,
stop and cancel requests, and the join with its time-out and its polling of an adopted thread."""

import sys
import threading
import time

import pytest

from fw_helpers import (E, S, Proxy, _Bedone, _BinarySemaphore, driven_thread, reports,  # noqa: F401
                        start, target_thread, timeout_ms)
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk.marufe import _ETaskXPhaseID as PH
from tarvikrte._rfw.fwssys.fwcore.lc.tasnan import _ELcCompID as LC
from tarvikrte_testing import fakes

WAIT = 10.0  # generous bound of every wait on a condition


def test_start_handshake_runs_the_target_with_its_arguments(reports):
    seen = {}
    release = threading.Event()

    def target(a, b=None):
        seen["args"] = (a, b)
        seen["thread"] = threading.current_thread()
        release.wait(WAIT)

    t = target_thread(target, 1, b=2)
    assert start(t)
    # The starter's take returned: the body had set eRunning before it gave the semaphore.
    assert t.dfetuvuID == S.eRunning and t._Bedone__startStopSem is None
    assert t.taskXPhase == PH.eRunningNonDrivingXTaskASyncThread
    assert t.nisipi.threadNID == t.dHThrd.native_id and t.nisipi.threadUID == id(t.dHThrd)
    release.set()
    assert t.JoinTask()
    assert seen == {"args": (1, 2), "thread": t.dHThrd} and t.dfetuvuID == S.eDone
    assert reports() == []
    t.CleanUp()


@pytest.mark.parametrize("cancel, end", [(False, S.eDone), (True, S.eCanceled)])
def test_stop_and_cancel_only_mark_the_state(cancel, end):
    release = threading.Event()
    t = target_thread(release.wait, WAIT)
    assert t.StopTask(bCancel_=cancel) and t.dfetuvuID == S.eInitialized  # ignorable before the start
    assert start(t)
    assert t.StopTask(bCancel_=cancel)
    assert t.dfetuvuID == (S.ePendingCancelRequest if cancel else S.ePendingStopRequest)
    assert t.StopTask(bCancel_=cancel)  # already pending: ignorable
    release.set()
    assert t.JoinTask() and t.dfetuvuID == end
    t.CleanUp()


def test_a_raising_target_fails_the_task_and_reaches_the_host(monkeypatch):
    hooked = []
    monkeypatch.setattr(threading, "excepthook", lambda a: hooked.append(a.exc_type))
    t = target_thread(lambda: 1 / 0)
    assert start(t)
    assert t.JoinTask() and t.dfetuvuID == S.eFailed
    assert hooked == [ZeroDivisionError]
    t.CleanUp()


def test_a_host_thread_that_cannot_start_leaves_no_starter_waiting(monkeypatch):
    def refuse(self):
        raise RuntimeError("can't start new thread")

    t = target_thread(print)
    told = []
    monkeypatch.setattr(threading.Thread, "start", refuse)
    monkeypatch.setattr(sys, "unraisablehook", lambda u: told.append(u.exc_type))
    sem = _BinarySemaphore()
    assert t.StartTask(sem) is False and told == [RuntimeError]  # the reason reaches the host's hook
    assert t.dfetuvuID == S.eInitialized and t._Bedone__startStopSem is None
    assert sem.TakeWait(timeout_ms(1)) is False  # nobody gives it: the starter does not take it
    monkeypatch.undo()
    assert start(t) and t.JoinTask() and t.isDone
    t.CleanUp()


def test_start_refusals(reports):
    me = threading.current_thread()
    t = target_thread(print)
    assert t.StartTask() is False and reports() == [E.VFE_00214]
    assert start(t) and t.JoinTask()
    assert t.StartTask(_BinarySemaphore()) is False and reports() == [E.VUE_00012]
    t.CleanUp()
    # Something that is no binary semaphore counts as none for a thread of its own...
    o = target_thread(print)
    assert o._StartTask(object()) is False and reports() == [E.VFE_00214] and o.dfetuvuID == S.eInitialized
    o.CleanUp()
    a = _Bedone._CreateThread(enclHThrd_=me)
    a._PcSetSizerim(Proxy())
    assert a.StartTask(_BinarySemaphore()) is False and reports()[-1] == E.VFE_00213
    # ... and as a semaphore for an adopted one.
    assert a._StartTask("sem") is False and reports() == [E.VFE_00213]
    assert a.StartTask() and a.isRunning and a.taskXPhase == PH.eRunningNonDrivingXTaskSyncThread
    a.CleanUp()
    n = _Bedone._CreateThread(thrdTgtCIF_=fakes_target())
    assert n.StartTask(_BinarySemaphore()) is False and reports() == []  # no proxy: not operable
    n.CleanUp()


def fakes_target():
    from tarvikrte._rfw.fwssys.fwcore.base.sotuf import _Sotuf
    return _Sotuf(print)


def test_a_stop_while_the_start_is_not_taken_over(reports):
    t = target_thread(print)
    # Holding the task-state mutex keeps the body from taking the semaphore over.
    t._tstMtx.Take()
    try:
        sem = _BinarySemaphore()
        assert t.StartTask(sem)
        assert t.StopTask() is False and reports() == [E.VFE_00218]
    finally:
        t._tstMtx.Give()
    sem.Take()
    assert t.JoinTask() and t.isDone
    t.CleanUp()


def test_a_clean_up_before_the_body_took_the_start_over_releases_the_starter(reports):
    ran = []
    t = target_thread(ran.append, 1)
    mtx = t._tstMtx
    mtx.Take()  # keeps the body from taking the semaphore over
    try:
        sem = _BinarySemaphore()
        assert t.StartTask(sem)
        body = t.dHThrd
        t.CleanUp()
    finally:
        mtx.Give()
    starter = threading.Thread(target=sem.Take, daemon=True)
    starter.start()
    starter.join(WAIT)
    body.join(WAIT)
    assert not starter.is_alive() and not body.is_alive() and ran == []
    assert reports() == [E.VFE_00222]


def test_a_body_that_does_not_own_the_run_leaves_the_task_alone(reports):
    """A second run of the body (its target called once more) finds the start taken over, or an
    adopted thread: it reports and leaves the running task's state and mutexes alone."""
    release = threading.Event()
    t = target_thread(release.wait, WAIT)
    assert start(t)
    t._Bedone__RunHThread()
    assert reports() == [E.VFE_00224] and t.dfetuvuID == S.eRunning
    a = _Bedone._CreateThread(enclHThrd_=threading.current_thread())
    a._PcSetSizerim(Proxy())
    assert a.StartTask()
    a._Bedone__RunHThread()
    assert reports()[-1] == E.VFE_00223 and a.dfetuvuID == S.eRunning
    release.set()
    assert t.JoinTask() and t.isDone
    t.CleanUp()
    a.CleanUp()


class MainTaskRecord(Proxy):
    """A proxy whose life cycle records the main user task started and stopped, as reported."""

    def _PxySetLcOperationalState(self, lcCID_, bStartStopFlag_, atask_):
        super()._PxySetLcOperationalState(lcCID_, bStartStopFlag_, atask_)
        self.started = self.started or bStartStopFlag_
        self.stopped = not bStartStopFlag_

    started = stopped = False

    def _PxyIsMainXTaskStarted(self):
        return self.started

    def _PxyIsMainXTaskStopped(self):
        return self.stopped


@pytest.mark.parametrize("adopted", [False, True])
def test_the_main_user_task_is_reported_started_and_stopped_once(adopted):
    go = threading.Event()

    class Task:
        def RunXTask(self):
            go.wait(WAIT)
            return False

    proxy = MainTaskRecord()
    if adopted:  # run by the synchronous start on the calling thread
        go.set()
        t = driven_thread(Task(), 0, proxy=proxy, enclHThrd_=threading.current_thread(), sync=True, isMainTask=True)
        assert t.StartTask() and t.isDone
    else:
        t = driven_thread(Task(), 0, proxy=proxy, isMainTask=True)
        assert start(t) and proxy.reports == [(LC.eMainXTask, True)]
        go.set()
        assert t.JoinTask() and t.isDone
    assert proxy.reports == [(LC.eMainXTask, True), (LC.eMainXTask, False)]
    t.CleanUp()


def test_join_time_outs(reports):
    release = threading.Event()
    t = target_thread(release.wait, WAIT)
    assert start(t)
    began = time.monotonic()
    assert t.JoinTask(timeout_ms(30)) is False and reports() == [E.VUE_00022]
    # Under 1 ms is 1 ms, not an endless wait.
    assert t.JoinTask(timeout_ms(0.5)) is False and reports() == [E.VUE_00022]
    assert time.monotonic() - began < WAIT
    release.set()
    assert t.JoinTask(timeout_ms(10_000)) and reports() == []
    assert t.JoinTask()  # terminated: ignorable
    t.CleanUp()


class _CsdsRunning(fakes.DynTLB):
    _isDummyTLB = False
    _isCsdsRunning = True

    def _UpdateDynTLB(self, **kw):
        pass


def test_join_refusals(reports):
    t = target_thread(print)
    assert t.JoinTask() is True  # never started: ignorable
    assert start(t)
    t.dHThrd.join()

    # A time-out of the wrong kind: the time-out check's bad-use report.
    assert t._JoinTask(30) is False and reports() == [E.FE_00083]
    # A join answers from the end, whatever step finds it, a coordinated shut-down included.
    t._lcDynTLB = _CsdsRunning()
    assert t.JoinTask() is True and reports() == []
    t.CleanUp()

    # A caller that takes no part in the shut-down (this thread runs no task) waits through it,
    # for the end or up to its time-out.
    release = threading.Event()
    running = target_thread(release.wait, WAIT)
    assert start(running)
    running._lcDynTLB = _CsdsRunning()
    assert running.JoinTask(timeout_ms(200)) is False and reports() == [E.VUE_00022]
    threading.Timer(0.2, release.set).start()
    assert running.JoinTask() is True and reports() == []
    running.CleanUp()


def test_joining_an_adopted_thread_polls_its_state():
    go, end = threading.Event(), threading.Event()
    box = {}

    def helper():
        t = _Bedone._CreateThread(enclHThrd_=threading.current_thread())
        t._PcSetSizerim(Proxy())
        box["t"] = t
        box["started"] = t.StartTask()
        go.set()
        end.wait(WAIT)

    h = threading.Thread(target=helper)
    h.start()
    assert go.wait(WAIT) and box["started"]
    t = box["t"]
    assert t.JoinTask(timeout_ms(30)) is False  # the adopted thread still runs
    end.set()
    assert t.JoinTask(timeout_ms(WAIT * 1000)) and t.isDone
    h.join()
    t.CleanUp()


def test_an_adopted_thread_is_started_from_itself_only(reports):
    ev = threading.Event()
    h = threading.Thread(target=ev.wait, args=(WAIT,))
    h.start()
    t = _Bedone._CreateThread(enclHThrd_=h)
    t._PcSetSizerim(Proxy())
    assert t.StartTask() is False and t.dfetuvuID == S.eInitialized and reports() == [E.VFE_00212]
    ev.set()
    h.join()
    t.CleanUp()
