"""Whatever ends a parent process, its children end with it and leave no named block behind: a
SIGTERM (as a service manager or `kill` sends it; the host's default ends the process at once) or
a SIGKILL, while the main thread sleeps or waits in JoinTarvik(), and also right after the start,
before the child could watch its parent. Every start method. A child does not end with the task
thread that started it, only with its parent process. Each program runs in a session of its own;
what it left behind is looked for in its whole group (its children, the host's helper processes)."""

import os
import signal

import pytest

from kitbase import stays_false
from sessionkit import Session

HERE = os.path.dirname(os.path.abspath(__file__))
ENV = {"PYTHONPATH": os.pathsep.join([HERE, os.path.dirname(HERE), os.environ["PYTHONPATH"]])}
METHODS = ["fork", "spawn", "forkserver"]

PARENT = r'''
import multiprocessing as mp, os, signal, sys, time
import tarvik, child_targets
HOW, METHOD = sys.argv[1], sys.argv[2]


class Cycling(tarvik.Task):
    def RunXTask(self):
        return tarvik.EExecutionCmdID.CONTINUE


mp.set_start_method(METHOD)
tarvik.StartTarvik(["--suppress-start-preamble", "--fw-log-level", "kpi"])
assert Cycling().Start()
child = tarvik.XProcess(child_targets.leaves_signals_to_parent)
# The child leaves SIGTERM to its parent as well: it still ends with it.
assert child._Start(3600, ("SIGINT", "SIGTERM"))
print("CHILD", child._xprocessPID, flush=True)
if HOW == "SIGKILL at once":
    os.kill(os.getpid(), signal.SIGKILL)
if HOW == "SIGTERM in JoinTarvik":
    tarvik.JoinTarvik()
else:
    time.sleep(3600)
'''

HOWS = {
    # how the parent is ended: (the line after which, the signal, the exit status)
    "SIGTERM while sleeping": ("CHILD IGNORES", signal.SIGTERM),
    "SIGTERM in JoinTarvik": ("executable task(s)", signal.SIGTERM),
    "SIGKILL while sleeping": ("CHILD IGNORES", signal.SIGKILL),
    "SIGKILL at once": (None, signal.SIGKILL),
}


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("how", list(HOWS))
def test_children_end_with_their_parent(how, method):
    after, sig = HOWS[how]
    with Session(PARENT, how, method, env=ENV) as s:
        s.wait_line("CHILD")
        if after is not None:
            s.wait_line(after)
            s.wait_line("CHILD IGNORES")
            s.send(sig)
        assert s.wait() == -sig, s.output
        assert s.left_behind() == ([], []), s.output
        # the host's resource tracker found nothing left to clean up either
        assert "leaked shared_memory" not in s.output and "Traceback" not in s.output, s.output


THREAD = r'''
import multiprocessing as mp, os, signal, sys, tempfile, threading
# The test's word is taken by sigwait: blocked here, before any other thread is made (each inherits
# the mask), it waits until it is taken. A handler would run only between two steps of the
# interpreter, and a word that came after its last look and before a blocking wait began would
# not end that wait.
signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGUSR1})
import tarvik, child_targets
from kitbase import wait_for
mp.set_start_method(sys.argv[1])


class Starter(tarvik.Task):
    def RunXTask(self):
        self.thread = threading.current_thread()
        self.child = tarvik.XProcess(child_targets.leaves_signals_to_parent)
        ready = os.path.join(tempfile.mkdtemp(), "ready")
        assert self.child._Start(3600, ("SIGINT",), ready)
        # The thread ends once the child watches its parent (it runs its target by then).
        assert wait_for(lambda: os.path.exists(ready))
        os.unlink(ready)
        os.rmdir(os.path.dirname(ready))
        return tarvik.EExecutionCmdID.STOP


tarvik.StartTarvik(["--suppress-start-preamble"])
task = Starter()
assert task.Start() and task.Join()
task.thread.join(30)
assert not task.thread.is_alive()
print("STARTER ENDED", task.child._xprocessPID, flush=True)
signal.sigwait({signal.SIGUSR1})  # the test has looked at the child
assert tarvik.StopTarvik() and tarvik.JoinTarvik()
print("joined", flush=True)
'''


@pytest.mark.parametrize("method", METHODS)
def test_a_child_outlives_the_task_thread_that_started_it(method):
    # The kernel tells a child of the end of the thread that forked it as of its parent's end:
    # only the end of the parent process ends the child.
    with Session(THREAD, method, env=ENV) as s:
        pid = int(s.wait_line("STARTER ENDED").split()[-1])
        s.wait_line("CHILD IGNORES")
        assert stays_false(lambda: not _running(pid), 1.0), s.output
        s.send(signal.SIGUSR1)
        assert s.wait() == 0, s.output
        # The program's end does not wait for the reader of its output: its last line is waited for.
        s.wait_line("joined")
        assert s.left_behind() == ([], []), s.output


def _running(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False
