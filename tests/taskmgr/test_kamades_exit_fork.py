"""The task manager at the edges of a process: the interpreter ends while a daemon thread runs
Python inside a manager operation (the host then ends that thread where it takes the GIL back) or
waits in a join, and a child forked from a thread other than the main one runs and joins its tasks. Each scenario
runs in a fresh interpreter."""

import textwrap

import pytest

from kitbase import SNIPPET_PREAMBLE

PRELUDE = SNIPPET_PREAMBLE + """
from tm_standins import *
"""

# A finaliser collected while the interpreter finalises keeps it busy without the GIL: a daemon
# thread waiting for the GIL gets it then and is ended by the host on the spot.
SLOW_FINALISER = """
class SlowFinaliser:
    def __del__(self):
        time.sleep(0.5)
gc.disable()
slow = SlowFinaliser()
slow.me = slow
del slow
"""

# A host threading operation that the manager calls, replaced by one that does its work and then
# keeps the calling daemon thread busy in Python for good: the host ends it right there at exit.
FOR_GOOD = """
inside = threading.Event()
real = getattr(threading.{cls}, "{method}")
def busy(self, *args, **kwargs):
    res = real(self, *args, **kwargs)
    if threading.current_thread().name == "caller":
        inside.set()
        while True:
            pass
    return res
setattr(threading.{cls}, "{method}", busy)
"""

# A task whose own start (a Python override) runs a while before it starts: the manager's start
# goes on to wait for the handshake only after the exit closing began.
A_WHILE = """
inside = threading.Event()
class Busy(Task):
    def _StartTask(self, semStart_=None, tskOpPCheck_=None, curTask_=None):
        inside.set()
        end = time.monotonic() + 0.3
        while time.monotonic() < end:
            pass
        return super()._StartTask(semStart_, tskOpPCheck_, curTask_)
tm._AddTaskEntry(Busy(1600))
"""

CASES = {
    # the host thread's start, the one wait in Python of a create-and-start
    "create and start": (FOR_GOOD.format(cls="Thread", method="start"), "tm.CreateTask(rbl_=Worker(), bStart_=True)"),
    # Python of the task itself, inside the manager's start
    "start": (A_WHILE, "tm.StartTask(1600)"),
}


# The host's thread start, replaced by the test's code, runs under the manager's API mutex.
@pytest.mark.lock_python
@pytest.mark.parametrize("case", CASES)
def test_exit_while_a_daemon_thread_runs_python_inside_an_operation(snippet, case):
    setup, call = CASES[case]
    res = snippet(PRELUDE + SLOW_FINALISER + "tm = manager()\ntid = tm.CreateTask(rbl_=Worker(), bStart_=True)\n"
                  + setup + textwrap.dedent(f"""
        threading.Thread(target=lambda: {call}, name="caller", daemon=True).start()
        assert inside.wait(30)
        print("leaving", flush=True)
    """), timeout=60)
    assert res.returncode == 0 and res.stdout.strip() == "leaving", res.stdout + res.stderr
    assert "terminate" not in res.stderr and "Fatal Python error" not in res.stderr, res.stderr


def test_exit_while_a_daemon_thread_waits_in_a_join(snippet):
    # The join of a task runs no Python while it waits: it sleeps until the task's state changes.
    # The task is stopped at the exit; the daemon thread that waited for it parks on its way back.
    res = snippet(PRELUDE + SLOW_FINALISER + textwrap.dedent("""
        tm = manager()
        tid = tm.CreateTask(rbl_=Worker(), bStart_=True)
        inside = threading.Event()
        threading.Thread(target=lambda: (inside.set(), tm.JoinTask(tid)), name="caller", daemon=True).start()
        assert inside.wait(30)
        print("leaving", flush=True)
    """), timeout=60)
    assert res.returncode == 0 and res.stdout.strip() == "leaving", res.stdout + res.stderr
    assert "terminate" not in res.stderr and "Fatal Python error" not in res.stderr, res.stderr


def test_a_child_forked_from_another_thread_joins_its_tasks(snippet):
    # In that child the forking thread is the host's main thread, a plain host thread like the
    # host threads of the tasks: a task's thread is not taken for the main one.
    res = snippet(PRELUDE + textwrap.dedent("""
        tm = manager()
        rc = []
        def forker():
            pid = os.fork()
            if pid == 0:
                ok = False
                try:
                    w = Worker(runs=3)
                    tid = tm.CreateTask(rbl_=w, bStart_=True)
                    ok = tm.JoinTask(tid) and w.runs == 3 and tm.GetTask(tid).isDone
                finally:
                    os._exit(0 if ok else 3)
            rc.append(os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]))
        t = threading.Thread(target=forker)
        t.start()
        t.join(60)
        print("child", rc)
        tm.CleanUp()
    """), timeout=60)
    assert res.returncode == 0 and res.stdout.strip().endswith("child [0]"), res.stdout + res.stderr


# The application's own proxy, as an application writes it.
OWN_PROXY = """
from tarvikrte._rfw.fwssys.fwcore.lc import tasnan
class NormalMode(tasnan._ISizerim):
    def __init__(self):
        super().__init__(0)
    def _PxyIsSizerimModeNormal(self):
        return True
    def _PxyIsLcOperable(self):
        return True
tm = kamades._Kamades()
tm._InjectSizerim(NormalMode())
"""


@pytest.mark.parametrize("body", [
    "",
    # a task run to its end and joined
    "assert tm.JoinTask(tm.CreateTask(rbl_=Worker(runs=3), bStart_=True))",
    # a task never started, one that runs until the exit stops it, a thread enclosed on first use
    """
    tm.CreateTask(rbl_=Worker())
    tm.CreateTask(rbl_=Worker(), bStart_=True)
    th = threading.Thread(target=lambda: tm._GetCurTask(True)); th.start(); th.join()
    """,
    # the application keeps no reference: the registration is the manager's last holder
    """
    assert tm.JoinTask(tm.CreateTask(rbl_=Worker(runs=3), bStart_=True))
    del tm
    gc.collect()
    """,
], ids=["no task", "a task joined", "tasks left as they are", "held by its registration only"])
def test_an_exit_without_the_managers_clean_up_leaves_nothing_behind(snippet, body):
    # the manager the application left behind lets go of its tasks and of the application's
    # objects while Python is usable: nothing remains for the binding library to report
    res = snippet(PRELUDE + OWN_PROXY + textwrap.dedent(body) + '\nprint("leaving")\n', timeout=60)
    assert res.returncode == 0 and res.stdout == "leaving\n", res.stdout + res.stderr
    assert "leaked" not in res.stderr, res.stderr
