"""The task state record: construction, the reconciled read with the ending of an enclosed thread,
set-and-get with its rules, the native thread identifier handed to the badge, the clean-up, and the
state mutex around reads and changes."""

import gc
import threading

import pytest

from tarvikrte_testing import fakes
from tarvikrte._rfw.fwssys.fwcore.ipc.ipcp import duram
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk import fetuvu, marufe, nisipi

from records_helpers import E, make_task_class, reports  # noqa: F401  (fixture)
from testkit import another_thread_takes, stays_false, wait_for  # noqa: E402

S = fetuvu._EState
F = fetuvu._Fetuvu
TT = marufe._ETaskType
Task = make_task_class()
GROUPS = ["isStarted", "isPendingRun", "isRunning", "isDone", "isCanceled", "isFailed", "isTerminated",
          "isTerminating", "isPendingStopRequest", "isPendingCancelRequest", "isStopping", "isCanceling", "isAborting"]


def ended_thread():
    t = threading.Thread(target=lambda: None)
    t.start()
    t.join(30)
    return t


def badge(encl=False, nid=None):
    kw = dict(bEnclHThrd_=True, threadNID_=nid if nid is not None else 1) if encl else {}
    return nisipi._Nisipi(taskName_="T", taskID_=1010, threadUID_=1, taskType_=TT.eKozofu, **kw)


def test_a_new_record_reads_initialized():
    st = F(None, duram._Mutex())
    assert st.isValid and st._GetStateID() is S.eInitialized and st._ToString() == str(st) == "Initialized"
    assert not any(getattr(st, g) for g in GROUPS)
    assert F(None, duram._Mutex(), S.eProcessingStopped)._GetStateID() is S.eProcessingStopped


@pytest.mark.parametrize("args, code", [
    ((None, "mtx"), E.FE_00103),
    ((None, duram._Mutex(), 2), E.FE_00103),
    ((None, None, S.eRunning), E.FE_00103),
])
def test_refused_construction(args, code, reports):
    st = F(*args)
    assert reports() == [code]
    assert not st.isValid and st._GetStateID() is None and st._ToString() == ""
    assert st._SetGetStateID(S.eRunning) is S.eRunning and not st.isRunning


# (current state, request) -> the state in force afterwards.
@pytest.mark.parametrize("cur, req, res", [
    (S.eRunning, S.ePendingStopRequest, S.ePendingStopRequest),
    (S.eRunning, S.ePendingCancelRequest, S.ePendingCancelRequest),
    (S.ePendingStopRequest, S.ePendingStopRequest, S.ePendingStopRequest),
    (S.ePendingStopRequest, S.ePendingCancelRequest, S.ePendingStopRequest),
    (S.ePendingCancelRequest, S.ePendingStopRequest, S.ePendingCancelRequest),
    (S.eProcessingAborted, S.ePendingCancelRequest, S.eProcessingAborted),
    (S.eTimerProcessingAborted, S.ePendingStopRequest, S.eTimerProcessingAborted),
    # A terminated task is not pulled back into terminating by a stop or cancel request.
    (S.eDone, S.ePendingStopRequest, S.eDone),
    (S.eCanceled, S.ePendingCancelRequest, S.eCanceled),
    (S.eFailed, S.ePendingStopRequest, S.eFailed),
    # Every other transition is the task logic's business.
    (S.eDone, S.eRunning, S.eRunning),
    (S.eFailed, S.eInitialized, S.eInitialized),
    (S.eInitialized, S.ePendingStopRequest, S.ePendingStopRequest),
    (S.ePendingStopRequest, S.eProcessingStopped, S.eProcessingStopped),
])
def test_set_and_get(cur, req, res):
    st = F(None, duram._Mutex(), cur)
    assert st._SetGetStateID(req) is res and st._GetStateID() is res


def test_a_request_that_is_no_state(reports):
    st = F(None, duram._Mutex(), S.eRunning)
    assert st._SetGetStateID(3) == 3 and reports() == [E.FE_00103] and st._GetStateID() is S.eRunning


@pytest.mark.parametrize("case, state, expected", [
    ("enclosing, no unit, ended", S.eRunning, S.eDone),
    ("enclosing, no unit, ended", S.eProcessingStopped, S.eDone),
    ("enclosing, no unit, ended", S.eFailed, S.eFailed),
    ("enclosing, no unit, ended", S.eInitialized, S.eInitialized),
    ("enclosing, with unit, ended", S.eRunning, S.eRunning),
    ("not enclosing, ended", S.eRunning, S.eRunning),
    ("enclosing, no host", S.eRunning, S.eDone),
    ("enclosing, alive", S.eRunning, S.eRunning),
    ("invalid task, ended", S.eRunning, S.eRunning),
])
def test_the_reconciled_read(case, state, expected):
    host = None if "no host" in case else threading.current_thread() if "alive" in case else ended_thread()
    task = Task(badge(encl="not" not in case), host, xunit=fakes.XUnit() if "with unit" in case else None,
                valid="invalid" not in case)
    st = F(task, duram._Mutex(), state)
    assert st._GetStateID() is expected
    # The correction is stored, so it holds for every later read.
    task._dHThrd = threading.current_thread()
    assert st._GetStateID() is expected
    if expected is S.eDone:
        assert st.isDone and st.isTerminated


def test_a_task_read_while_invalid_is_asked_again_once_valid():
    # Whether a task encloses its thread is learnt only from a valid task: one that was invalid at
    # a reading (its badge not in force yet) is asked again at the next.
    task = Task(badge(encl=True), ended_thread(), valid=False)
    st = F(task, duram._Mutex(), S.eRunning)
    assert st._GetStateID() is S.eRunning
    task.valid = True
    assert st._GetStateID() is S.eDone


def test_the_native_thread_id_goes_to_the_badge_on_every_change_to_running():
    me = threading.current_thread()
    b = badge()
    task = Task(b, me)
    st = F(task, duram._Mutex(), S.eRunning)
    st._GetStateID()
    assert b.threadNID is None  # created running: not handed over
    assert st._SetGetStateID(S.eRunning) is S.eRunning and b.threadNID is None  # no change
    st._SetGetStateID(S.ePendingRun)
    assert b.threadNID is None
    st._SetGetStateID(S.eRunning)
    assert b.threadNID == me.native_id
    b._UpdateRuntimeIDs(threadNID_=1)
    st._SetGetStateID(S.eDone)
    st._SetGetStateID(S.eRunning)
    assert b.threadNID == me.native_id


def test_the_clean_up_leaves_the_mutex_to_its_task():
    mtx = duram._Mutex()
    st = F(Task(), mtx, S.eRunning)
    st.CleanUp()
    assert not st.isValid and not any(getattr(st, g) for g in GROUPS)
    assert st._GetStateID() is None and st._SetGetStateID(S.eDone) is S.eDone and st._ToString() == ""
    assert mtx.Take() and mtx.Give()


def test_the_task_handed_in_is_let_go_of_with_the_state_mutex_given_back():
    # Held by the record alone, the task a Python caller handed in goes with the clean-up, and its
    # finaliser is the application's: it asks another thread to take the state mutex, as every
    # change of the task's state does. Under the clean-up's hold that thread could not.
    mtx = duram._Mutex()
    seen = []

    class Finalised(Task):
        def __del__(self):
            seen.append(another_thread_takes(mtx._TakeNowait, mtx._Give))

    st = F(Finalised(), mtx, S.eRunning)
    gc.collect()
    assert seen == []  # still held by the record
    st.CleanUp()
    assert seen == [True] and not st.isValid


def test_changes_wait_for_the_holder_of_the_state_mutex():
    mtx = duram._Mutex()
    st = F(None, mtx, S.eRunning)
    done = []
    mtx.Take()
    th = threading.Thread(target=lambda: done.append(st._SetGetStateID(S.ePendingStopRequest)))
    th.start()
    assert stays_false(lambda: done, 0.3)  # the holder decides first
    assert st._SetGetStateID(S.eDone) is S.eDone  # recursive for its holder
    mtx.Give()
    th.join(30)
    # The late stop request finds the task terminated and is dropped.
    assert done == [S.eDone] and st._GetStateID() is S.eDone


def test_a_reader_waiting_while_the_record_is_cleaned_up_answers_as_invalid():
    mtx = duram._Mutex()
    st = F(None, mtx, S.eRunning)
    got = []
    mtx.Take()
    th = threading.Thread(target=lambda: got.append(st._GetStateID()))
    th.start()
    assert stays_false(lambda: got, 0.2)
    st.CleanUp()
    mtx.Give()
    th.join(30)
    assert got == [None]


def test_concurrent_stop_requests_never_undo_the_end_of_a_task():
    for _ in range(20):
        st = F(None, duram._Mutex(), S.eRunning)
        go = threading.Barrier(5)

        def stopper():
            go.wait()
            for i in range(50):
                st._SetGetStateID(S.ePendingStopRequest if i % 2 else S.ePendingCancelRequest)

        def finisher():
            go.wait()
            st._SetGetStateID(S.eDone)

        ths = [threading.Thread(target=stopper) for _ in range(4)] + [threading.Thread(target=finisher)]
        for t in ths:
            t.start()
        for t in ths:
            t.join(30)
        assert st._GetStateID() is S.eDone


def test_exit_with_a_daemon_thread_waiting_for_the_state(snippet):
    # The daemon thread waits for the state mutex that the main thread holds while it exits.
    res = snippet("""
        import threading
        import tarvikrte
        from tarvikrte._rfw.fwssys.fwcore.ipc.ipcp import duram
        from tarvikrte._rfw.fwssys.fwcore.ipc.tsk import fetuvu
        mtx = duram._Mutex()
        st = fetuvu._Fetuvu(None, mtx, fetuvu._EState.eRunning)
        mtx.Take()
        started = threading.Event()
        def reader():
            started.set()
            st._SetGetStateID(fetuvu._EState.ePendingStopRequest)
        threading.Thread(target=reader, daemon=True).start()
        started.wait(30)
        print("exiting", flush=True)
    """)
    assert res.returncode == 0 and res.stdout.strip() == "exiting", res.stdout + res.stderr


def test_fork_while_another_thread_holds_the_state_mutex(snippet):
    res = snippet("""
        import os, threading
        import tarvikrte
        from tarvikrte._rfw.fwssys.fwcore.ipc.ipcp import duram
        from tarvikrte._rfw.fwssys.fwcore.ipc.tsk import fetuvu
        S = fetuvu._EState
        mtx = duram._Mutex()
        from kitbase import held_by_another_thread, in_forked_child
        st = fetuvu._Fetuvu(None, mtx, S.eRunning)
        with held_by_another_thread(mtx.Take, mtx.Give):
            # The holder does not exist in the child: the record is usable at once.
            code = in_forked_child(lambda: st._SetGetStateID(S.eDone) is S.eDone and st.isDone)
        print("child", code, st._GetStateID() is S.eRunning, flush=True)
    """, timeout=60)
    assert res.returncode == 0 and "child 0 True" in res.stdout, res.stdout + res.stderr
