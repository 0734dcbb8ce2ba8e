"""The framework task the way users break it, each in a fresh interpreter: the interpreter ends
while tasks still run (on threads of their own, and on a daemon thread's task), a fork while a task
runs, and a keyboard interrupt while the main thread joins a task."""

from kitbase import SNIPPET_PREAMBLE, snippet_runner

PRELUDE = SNIPPET_PREAMBLE + """
from kz_helpers import *
"""


run = snippet_runner(PRELUDE, check=False, timeout=60, answer=lambda res: (res.returncode, res.stdout + res.stderr))


def test_exit_with_tasks_still_running(snippet):
    # a task on a thread of its own is asked to stop when the host shuts its threads down; a task
    # started from a daemon thread runs on a daemon thread the host does not wait for
    rc, out = run(snippet, """
        t = new_task(Worker(period=1))
        ok, shake = start(t)
        holder = {}
        def daemon_starter():
            holder["t"] = d = new_task(Worker(period=1))
            holder["ok"] = start(d)
            while True:
                time.sleep(1)
        threading.Thread(target=daemon_starter, daemon=True).start()
        while "ok" not in holder:
            time.sleep(0.01)
        assert (ok, shake) == (True, True) and holder["ok"] == (True, True)
        assert holder["t"].dHThrd.daemon and not t.dHThrd.daemon and t.isRunning
        print("running", flush=True)
    """)
    assert rc == 0 and "running" in out and "Traceback" not in out, out


def test_exit_stops_a_forgotten_task_and_runs_its_tear_down(snippet):
    # the application forgets a cycling task: the exit asks it to stop as StopTask does, the
    # runnable's tear-down runs, and the process ends normally
    rc, out = run(snippet, """
        class Forgotten(Worker):
            def _TearDownExecutable(self):
                print("teardown", self.runs > 0, flush=True)
                return True
        t = new_task(Forgotten(period=1))
        assert start(t) == (True, True)
        print("main ends", flush=True)
    """)
    assert rc == 0 and "Traceback" not in out, out
    assert out.index("main ends") < out.index("teardown True"), out


def test_exit_stops_forgotten_tasks_of_both_kinds(snippet):
    # one exit hook serves the framework task and the framework thread: a forgotten cycling task
    # of each kind is asked to stop, both tear-downs run and the process ends normally
    rc, out = run(snippet, """
        sys.path.insert(0, os.path.join(os.getcwd(), "tests", "fwthread"))
        import fw_helpers
        class Forgotten(Worker):
            def _TearDownExecutable(self):
                print("task teardown", flush=True)
                return True
        class UserTask:
            def RunXTask(self):
                return True
            def TearDownXTask(self):
                print("thread teardown", flush=True)
                return True
        t = new_task(Forgotten(period=1))
        assert start(t) == (True, True)
        d = fw_helpers.driven_thread(UserTask(), 1)
        assert fw_helpers.start(d)
        print("main ends", flush=True)
    """)
    assert rc == 0 and "Traceback" not in out, out
    ends = out.index("main ends")
    assert ends < out.index("task teardown") and ends < out.index("thread teardown"), out


def test_exit_stops_the_forgotten_tasks_left_after_others_ended(snippet):
    # tasks that end leave the set the exit hook asks, wherever they are in it (first, in the
    # middle, last); a task started afterwards is asked as well: each forgotten one tears down once
    rc, out = run(snippet, """
        class Named(Worker):
            def __init__(self, name):
                super().__init__(period=1)
                self.name = name
            def _TearDownExecutable(self):
                # one write a line: the two tear-downs at the exit run at once
                print(f"teardown {self.name}\\n", end="", flush=True)
                return True
        tasks = {n: new_task(Named(n)) for n in "abcd"}
        for n in "abcd":
            assert start(tasks[n]) == (True, True)
        for n in "bda":
            tasks[n].StopTask()
            assert tasks[n].JoinTask(timeout_=timeout_ms(30000)) and tasks[n].isDone
        e = new_task(Named("e"))
        assert start(e) == (True, True)
        print("main ends", flush=True)
    """)
    assert rc == 0 and "Traceback" not in out, out
    ends = out.index("main ends")
    for n in "abcde":
        assert out.count(f"teardown {n}\n") == 1, out
    assert all(out.index(f"teardown {n}") < ends for n in "abd"), out
    assert out.index("teardown c") > ends and out.index("teardown e") > ends, out


def test_fork_while_a_task_runs(snippet):
    rc, out = run(snippet, """
        t = new_task(Worker(period=1))
        assert start(t) == (True, True)
        pid = os.fork()
        if pid == 0:
            # only the forking thread exists here: a new task runs and ends
            c = new_task(Worker(runs=3))
            ok = start(c) == (True, True) and c.JoinTask(timeout_=timeout_ms(30000)) and c.isDone
            os._exit(0 if ok else 3)
        _, status = os.waitpid(pid, 0)
        t.StopTask()
        assert t.JoinTask(timeout_=timeout_ms(30000)) and t.isDone
        print("child", os.waitstatus_to_exitcode(status), flush=True)
    """)
    assert rc == 0 and "child 0" in out, out


def test_a_keyboard_interrupt_during_a_join_is_booked(snippet):
    rc, out = run(snippet, """
        import signal
        t = new_task(Worker(period=5))
        assert start(t) == (True, True)
        threading.Timer(0.2, lambda: os.kill(os.getpid(), signal.SIGINT)).start()
        joined = t.JoinTask()
        print(" ".join(map(str, ("joined", joined, t.isRunning))), flush=True)
        t.StopTask()
        assert t.JoinTask(timeout_=timeout_ms(30000))
    """)
    assert rc == 0 and "joined False True" in out, out
    from kz_helpers import E, codes_in

    assert E.VUE_00019 in codes_in(out)


def test_exit_with_daemon_threads_inside_joins(snippet):
    # daemon threads wait in the two kinds of join (the host thread join in slices, the polling of
    # an adopted thread) when the interpreter ends; the tasks they join never end
    rc, out = run(snippet, """
        joins = []
        def adopter():
            t = Kozofu._CreateTask(fwtPrf_=Profile(rbl_=Worker(period=1), enclHThrd_=threading.current_thread()))
            t._PcSetSizerim(Proxy())
            joins.append(t)
            t.StartTask()                      # runs here, until the interpreter ends
        def owner():
            d = new_task(Worker(period=1))
            joins.append(d)
            start(d)
            while True:
                time.sleep(1)
        for f in (adopter, owner):
            threading.Thread(target=f, daemon=True).start()
        while len(joins) < 2 or not all(t.isRunning for t in joins):
            time.sleep(0.01)
        for t in joins:
            threading.Thread(target=t.JoinTask, daemon=True).start()
        time.sleep(0.3)
        print("leaving", flush=True)
    """)
    assert rc == 0 and "leaving" in out and "Traceback" not in out and "Fatal Python" not in out, out
