"""Framework threads and the process: interpreter exit with framework threads still running, a
daemon framework thread in a runtime wait at exit, a fork while a framework thread runs, a
keyboard interrupt during a join, a join whose time-out ends just after the thread, and a clean-up
from another thread while the thread is inside a callback."""

from kitbase import SNIPPET_PREAMBLE, snippet_runner

PRELUDE = SNIPPET_PREAMBLE + """
from fw_helpers import *
from fw_helpers import _Kedriz
"""


run = snippet_runner(PRELUDE, check=False, answer="result")


def test_exit_stops_a_forgotten_user_task_and_joins_a_plain_target(snippet):
    """What a user sees: the application's main code ends while a driven user task still cycles
    and a plain target still works; the process ends normally, the target finished its work and
    the user task ran its tear-down."""
    res = run(snippet, """
        class Task:
            def RunXTask(self):
                return True
            def TearDownXTask(self):
                print("teardown", flush=True)
                return True
        t = driven_thread(Task(), 20)
        assert start(t)
        def work():
            time.sleep(0.3)
            print("target done", flush=True)
        p = target_thread(work)
        assert start(p)
        print("main ends", flush=True)
    """, timeout=60)
    assert res.returncode == 0, res.stdout + res.stderr
    lines = res.stdout.split()
    assert lines[:2] == ["main", "ends"] and "teardown" in lines and "done" in lines


def test_daemon_framework_threads_in_user_code_at_exit(snippet):
    """Threads created from a daemon thread are daemon threads: the host ends them at exit while
    their target or callback sleeps. The process ends normally."""
    res = run(snippet, """
        box = {}
        class Task:
            def RunXTask(self):
                time.sleep(0.05)
                return True
        def creator():
            t = target_thread(lambda: [time.sleep(0.05) for _ in range(1000)])
            box["t"] = t
            assert start(t)
            d = driven_thread(Task(), 1)
            box["d"] = d
            assert start(d)
        c = threading.Thread(target=creator, daemon=True)
        c.start()
        c.join()
        assert box["t"].dHThrd.daemon
        time.sleep(0.1)
        print("exit with a daemon framework thread sleeping", flush=True)
    """, timeout=60)
    assert res.returncode == 0, res.stdout + res.stderr
    assert "exit with a daemon" in res.stdout and "Fatal" not in res.stderr


def test_fork_while_a_framework_thread_runs(snippet):
    res = run(snippet, """
        ev = threading.Event()
        class Task:
            def RunXTask(self):
                return not ev.is_set()
        t = driven_thread(Task(), 10)
        assert start(t)
        pid = os.fork()
        if pid == 0:
            # The child has no copy of the host thread: its own exit must not wait for it.
            c = target_thread(lambda: None)
            ok = start(c) and c.JoinTask()
            print("child", ok, flush=True)
            sys.exit(0)
        _, status = os.waitpid(pid, 0)
        ev.set()
        assert t.JoinTask()
        print("parent", os.waitstatus_to_exitcode(status), t.isDone, flush=True)
    """, timeout=60)
    assert res.returncode == 0, res.stdout + res.stderr
    assert "child True" in res.stdout and "parent 0 True" in res.stdout


def test_a_keyboard_interrupt_during_a_join_is_booked(snippet):
    res = run(snippet, """
        import _thread
        from tarvikrte._rfw.fwssys.assys import pufum
        release = threading.Event()
        t = target_thread(release.wait, 30)
        assert start(t)
        before = pufum._GetNumKBI() if hasattr(pufum, "_GetNumKBI") else None
        threading.Timer(0.2, _thread.interrupt_main).start()
        joined = t.JoinTask()
        after = pufum._GetNumKBI() if hasattr(pufum, "_GetNumKBI") else None
        release.set()
        print(" ".join(map(str, ("joined", joined, "booked", None if before is None else after - before))), flush=True)
        assert t.JoinTask()
    """, timeout=60)
    assert res.returncode == 0, res.stdout + res.stderr
    assert "joined False" in res.stdout and "booked 0" not in res.stdout
    assert "Keyboard interrupt" in res.stdout + res.stderr


def test_a_self_check_during_the_coordinated_shut_down_waits_and_books_an_interrupt(snippet):
    """While the coordinated shut-down runs, a running thread's self-check waits up to 110 ms; a
    keyboard interrupt during that wait ends it and is booked, not lost."""
    res = run(snippet, """
        import _thread
        from tarvikrte_testing import fakes
        from tarvikrte._rfw.fwssys.assys import pufum
        from tarvikrte._rfw.fwssys.fwcore.ipc.tsk.marufe import _ETaskSelfCheckResultID as SCR
        class RunState(fakes.RunState):
            def _HMLZAG(self):
                return True
        pufum._Pufum._HMDivCG(RunState())
        box = {}
        class Task:
            def RunXTask(self):
                for key in ("plain", "kbi"):
                    if key == "kbi":
                        threading.Timer(0.03, _thread.interrupt_main).start()
                    t0 = time.monotonic()
                    box[key] = (self.t._PcSelfCheck(), time.monotonic() - t0)
                return False
        task = Task()
        task.t = t = driven_thread(task, 0, enclHThrd_=threading.current_thread(), sync=True)
        assert t.StartTask()
        pufum._Pufum._HMDivCG(None)
        (plain, waited), (kbi, cut) = box["plain"], box["kbi"]
        print("plain", plain == SCR.eScrOK, 0.1 <= waited < 5, "kbi", kbi == SCR.eScrOK, cut < waited, flush=True)
    """, timeout=60)
    assert res.returncode == 0, res.stdout + res.stderr
    assert "plain True True kbi True True" in res.stdout, res.stdout + res.stderr
    assert "Keyboard interrupt" in res.stdout + res.stderr


def test_a_thread_that_ends_in_the_last_slice_is_joined(snippet):
    """One slice of 400 ms (the monitor's pause is 500 ms): the thread ends after a few ms, long
    before the time-out; the join answers true although the slice counted in full would reach it."""
    res = run(snippet, """
        from tarvikrte._rfw.fwssys.fwcore.types.sidalir import _EDepInjCmd as DI
        _Kedriz._ClsDepInjection(DI.eInject, 500)
        go = threading.Event()
        t = target_thread(go.wait, 30)
        assert start(t)
        go.set()
        print(" ".join(map(str, ("joined", t.JoinTask(timeout_ms(400))))), flush=True)
    """, timeout=60)
    assert res.returncode == 0, res.stdout + res.stderr
    assert "joined True" in res.stdout


def test_a_clean_up_from_another_thread_inside_a_callback(snippet):
    """Another thread cleans the framework thread up while its target or a user-task callback runs
    (on the thread's own host thread, or on the adopted starter); a third one waits in a join. The
    callback returns into the emptied thread: the body ends, the join and the start answer, the
    process lives on."""
    res = run(snippet, """
        def case(where):
            entered, release = threading.Event(), threading.Event()
            def block(*a):
                entered.set()
                release.wait(10)
                return True
            class Task:
                def SetUpXTask(self, *a):
                    return block() if where == "setup" else True
                def RunXTask(self):
                    return block() if where in ("run", "sync") else False
                def TearDownXTask(self):
                    return block() if where == "teardown" else True
            if where == "target":
                t = target_thread(block)
            elif where == "sync":
                t = driven_thread(Task(), 5, enclHThrd_=threading.current_thread(), sync=True)
            else:
                t = driven_thread(Task(), 5)
            h, box = t.dHThrd, {}
            def clean():
                entered.wait(10)
                t.CleanUp()
                release.set()
            cleaner = threading.Thread(target=clean)
            cleaner.start()
            if where == "sync":
                print(where, t.StartTask(), t._isInvalid, flush=True)
                cleaner.join(10)
                return
            assert start(t)
            joiner = threading.Thread(target=lambda: box.setdefault("join", t.JoinTask()))
            joiner.start()
            cleaner.join(10)
            h.join(10)
            joiner.join(10)
            print(where, h.is_alive(), joiner.is_alive(), "join" in box, t._isInvalid, flush=True)
        for where in ("setup", "run", "teardown", "target", "sync"):
            case(where)
    """, timeout=60)
    assert res.returncode == 0, res.stdout + res.stderr
    for where in ("setup", "run", "teardown", "target"):
        assert f"{where} False False True True" in res.stdout, res.stdout + res.stderr
    assert "sync False True" in res.stdout, res.stdout + res.stderr
