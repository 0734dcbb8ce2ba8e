"""Thread utilities: identity, sleeping and joining without the GIL, starting, and the waits at
interpreter exit, under signals and across fork."""

import threading
import time

import pytest

from tarvikrte._rfw.fwssys.fwcore.ipc.tsk import marufe as mf
from kitbase import SNIPPET_PREAMBLE, snippet_runner

M = mf._Marufe

PRELUDE = SNIPPET_PREAMBLE + """
import _thread
import tarvikrte
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk import marufe as mf
M = mf._Marufe
"""


run = snippet_runner(PRELUDE, check=False, answer="result")


def test_module_aliases():
    assert mf._PyThread is threading.Thread and mf._PyRLock is threading.RLock and mf._PySleep is time.sleep


def test_identity_of_the_calling_and_the_main_thread():
    cur = threading.current_thread()
    assert M.GetCurPyThread() is cur and M.IsCurPyThread(cur) and M.GetCurPyThreadUID() == id(cur)
    assert M.GetPyThreadUID(cur) == id(cur) and M.GetPyThreadUID(None) is None and M.GetPyThreadUID(5) == id(5)
    assert M.GetMainPyThread() is threading.main_thread() is M.GetMainPyThread()
    assert M.IsMainPyThread(M.GetMainPyThread())
    assert not M.IsMainPyThread(threading.Thread(target=print)) and not M.IsMainPyThread(None)
    assert not M.IsCurPyThread(threading.Thread(target=print)) and not M.IsCurPyThread(None)
    assert not M.IsCurPyThread(id(cur))
    assert M.IsNativeThreadIdSupported() and mf._TaskIDDefines._NATIVE_THREAD_ID_SUPPORT_EVAL == 1
    assert M.GetCurPyThreadRuntimeID() == threading.get_native_id()
    assert M._IsGilDisabled() is False


def test_identity_as_seen_from_another_thread():
    seen = {}

    def body():
        me = threading.current_thread()
        seen.update(cur=M.GetCurPyThread() is me, isCur=M.IsCurPyThread(me),
                    mainIsCur=M.IsCurPyThread(threading.main_thread()), main=M.GetMainPyThread(),
                    rt=M.GetCurPyThreadRuntimeID() == threading.get_native_id(), isMain=M.IsMainPyThread(me))

    t = threading.Thread(target=body)
    M._StartHThread(t)
    M.JoinPyThread(t, 30)
    assert seen == dict(cur=True, isCur=True, mainIsCur=False, main=threading.main_thread(), rt=True, isMain=False)


def test_the_pre_run_delay_is_zero():
    assert M._Marufe__HMPRVZ() == 0 and M._Marufe__HMPRVZ() == 0 and M._Marufe__thrdPreRunDelayMS == 0
    assert M._HMVPR() is None


def test_start_host_threads():
    done = threading.Event()
    t = threading.Thread(target=done.wait, args=(30,))
    assert M._StartHThread(t) is True
    assert M._StartHThread(t) is False  # running: not started again
    done.set()
    M.JoinPyThread(t)
    assert not t.is_alive()
    with pytest.raises(RuntimeError):
        M._StartHThread(t)  # the host refuses a second start of an ended thread
    assert M._StartHThread("no thread") is False and M._StartHThread(None) is False
    t2 = threading.Thread(target=print, args=())
    assert M._StartHThread(t2, bNPRD_=False) is True
    M.JoinPyThread(t2)


@pytest.mark.parametrize("value, at_least", [(0, 0.001), (-5, 0.001), (2.5, 0.001), (None, 0.001), ("20", 0.001),
                                             (20, 0.020), (True, 0.001)])
def test_sleep_times(value, at_least):
    t0 = time.monotonic()
    M.SleepMS(value, bSMS_=True)
    elapsed = time.monotonic() - t0
    assert at_least <= elapsed < at_least + 2.0


def test_sleep_and_join_release_the_gil():
    ticks = []
    stop = threading.Event()

    def count():
        while not stop.is_set():
            ticks.append(1)
            time.sleep(0.001)

    t = threading.Thread(target=count)
    t.start()
    M.SleepMS(200)
    during_sleep = len(ticks)
    joiner = threading.Thread(target=lambda: time.sleep(0.2))
    joiner.start()
    before = len(ticks)
    M.JoinPyThread(joiner)
    during_join = len(ticks) - before
    stop.set()
    t.join(30)
    assert during_sleep > 5 and during_join > 5


def test_join_waits_with_and_without_time_out():
    gate = threading.Event()
    t = threading.Thread(target=gate.wait, args=(30,))
    t.start()
    t0 = time.monotonic()
    assert M.JoinPyThread(t, 0.3) is None
    assert 0.3 <= time.monotonic() - t0 < 5 and t.is_alive()
    t0 = time.monotonic()
    M.JoinPyThread(t, -1)
    M.JoinPyThread(t, timeoutSEC_=0)
    assert time.monotonic() - t0 < 1 and t.is_alive()
    threading.Timer(0.1, gate.set).start()
    M.JoinPyThread(t)
    assert not t.is_alive()


def test_join_passes_the_hosts_refusals():
    with pytest.raises(RuntimeError):
        M.JoinPyThread(threading.Thread(target=print))  # never started
    with pytest.raises(RuntimeError):
        M.JoinPyThread(threading.current_thread())
    with pytest.raises(AttributeError):
        M.JoinPyThread(None)
    t = threading.Thread(target=print, args=())
    t.start()
    with pytest.raises(TypeError):
        M.JoinPyThread(t, "1")
    t.join()


@pytest.mark.parametrize("wait", ["M.SleepMS(60000)", "M.JoinPyThread(blocker)"])
def test_a_keyboard_interrupt_ends_the_wait_of_the_main_thread(snippet, wait):
    res = run(snippet, f"""
        gate = threading.Event()
        blocker = threading.Thread(target=gate.wait, args=(60,), daemon=True)
        blocker.start()
        threading.Timer(0.2, _thread.interrupt_main).start()
        t0 = time.monotonic()
        try:
            {wait}
        except KeyboardInterrupt:
            print("interrupted", time.monotonic() - t0 < 10)
    """, check=True)
    assert res.stdout.strip() == "interrupted True"


@pytest.mark.parametrize("wait", ["M.SleepMS(200)", "M.JoinPyThread(blocker)"])
def test_a_daemon_thread_waiting_at_interpreter_exit(snippet, wait):
    # A finaliser collected at exit keeps the finalising interpreter busy (without the GIL) while
    # the daemon's wait ends: the daemon must not take the GIL back then.
    res = run(snippet, f"""
        import gc
        class Slow:
            def __del__(self):
                time.sleep(0.6)
        gc.disable()
        slow = Slow()
        slow.me = slow
        del slow
        blocker = threading.Thread(target=time.sleep, args=(60,), daemon=True)
        blocker.start()
        started = threading.Event()
        def body():
            started.set()
            {wait}
        threading.Thread(target=body, daemon=True).start()
        started.wait(30)
        print("exiting", flush=True)
    """, timeout=60)
    assert res.returncode == 0, res.stdout + res.stderr
    assert res.stdout.strip() == "exiting" and "Fatal" not in res.stderr and "FATAL" not in res.stderr


def test_fork_from_another_thread_forgets_the_main_thread(snippet):
    res = run(snippet, """
        assert M.GetMainPyThread() is threading.main_thread()
        out = {}
        def body():
            pid = os.fork()
            if pid == 0:
                # the forking thread is the main one here, a plain host thread; another plain
                # thread is not the main thread for being of the same class
                ok = (M.GetMainPyThread() is threading.main_thread() is threading.current_thread()
                      and type(threading.current_thread()) is threading.Thread
                      and M.IsMainPyThread(threading.current_thread())
                      and not M.IsMainPyThread(threading.Thread(target=print)))
                M.SleepMS(5)
                ok = ok and tuple(M.GetNextTaskID(False)) == (1003, None)
                os._exit(0 if ok else 3)
            out["rc"] = os.waitpid(pid, 0)[1]
        assert tuple(M.GetNextTaskID(False)) == (1002, None)
        t = threading.Thread(target=body)
        t.start()
        t.join(60)
        print("child", out["rc"])
    """, check=True)
    assert res.stdout.strip() == "child 0"


def test_a_fork_while_a_started_thread_runs(snippet):
    # the child's clean-up of the host's threads sees the thread the parent started as stopped;
    # a thread started in the child is the host's there, under the child's own module lock
    res = run(snippet, """
        gate = threading.Event()
        th = threading.Thread(target=gate.wait, args=(60,))
        assert M._StartHThread(th) is True and th.is_alive()
        pid = os.fork()
        if pid == 0:
            ok = not th.is_alive() and threading.enumerate() == [threading.current_thread()]
            seen = {}
            def body():
                seen.update(current=threading.current_thread(), listed=threading.enumerate())
            c = threading.Thread(target=body)
            ok = ok and M._StartHThread(c) is True
            c.join(30)
            ok = ok and seen["current"] is c and c in seen["listed"] and not c.is_alive()
            ok = ok and threading.enumerate() == [threading.current_thread()] and not threading._limbo
            os._exit(0 if ok else 3)
        _, status = os.waitpid(pid, 0)
        gate.set()
        th.join(30)
        print("child", os.waitstatus_to_exitcode(status), th.is_alive())
    """, check=True)
    assert res.stdout.strip() == "child 0 False", res.stdout + res.stderr


def test_the_exit_waits_for_a_started_thread(snippet):
    # a thread that is no daemon, started by the runtime, is one the host's exit waits for
    res = run(snippet, """
        def body():
            time.sleep(0.3)
            print("thread ends", flush=True)
        assert M._StartHThread(threading.Thread(target=body)) is True
        print("main ends", flush=True)
    """, check=True)
    assert res.stdout.split() == ["main", "ends", "thread", "ends"], res.stdout + res.stderr
