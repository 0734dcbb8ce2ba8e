"""Ctrl-C pressed twice in a terminal while the program waits in JoinTarvik(): the first begins the
orderly end of the run, the second gives the run up at once, wherever it lands (the join's wait for
the guard thread, the task manager's wait for stopped tasks). A run given up keeps nothing waiting:
its children are ended (a child that leaves Ctrl-C and SIGTERM to its parent is killed), the
program ends, no internal fatal line is printed for the give-up and no named block is left. Each
program runs in a session of its own, as a terminal runs it: the Ctrl-C goes to its whole group."""

import os
import signal

import pytest

from sessionkit import Session

HERE = os.path.dirname(os.path.abspath(__file__))

APP = r'''
import multiprocessing as mp, signal, sys, threading, time
import tarvik, child_targets
from kitbase import wait_for
E = tarvik.EExecutionCmdID
CASE, METHOD = sys.argv[1], sys.argv[2]


class Cycling(tarvik.Task):
    def __init__(self):
        cfg = tarvik.TaskConfig(); cfg.runPhaseFrequencyMS = 5; cfg.isTeardownPhaseEnabled = True
        super().__init__(taskConfig_=cfg)

    def RunXTask(self):
        return E.CONTINUE

    def TearDownXTask(self):
        return E.STOP


class Stuck(tarvik.Task):
    """Stuck in its callback until the program lets it go (after the run was given up)."""
    def __init__(self):
        super().__init__()
        self.inside, self.release = threading.Event(), threading.Event()

    def RunXTask(self):
        self.thread = threading.current_thread()
        self.inside.set()
        self.release.wait()
        return E.CONTINUE


class Failing(tarvik.Task):
    """Fails once the program is told to (SIGUSR1), while the main thread waits in JoinTarvik()."""
    go = threading.Event()

    def RunXTask(self):
        self.go.wait()
        raise ValueError("a task's failure ends the run")


signal.signal(signal.SIGUSR1, lambda *_: Failing.go.set())


mp.set_start_method(METHOD)
tarvik.StartTarvik(["--suppress-start-preamble", "--disable-log-highlighting", "--fw-log-level", "kpi"])
for t in [Cycling() for _ in range(3)]:
    assert t.Start()
child = tarvik.XProcess(child_targets.leaves_signals_to_parent)
assert child._Start(3600, ("SIGINT", "SIGTERM"))
if CASE != "child":
    stuck = Stuck()
    assert stuck.Start() and stuck.inside.wait(30)
if CASE == "the framework's own stop":
    assert Failing().Start()
print("READY", child._xprocessPID, flush=True)
# One write: the framework's threads write their lines to the same stream meanwhile.
print(" ".join(map(str, ("joined", tarvik.JoinTarvik()))), flush=True)
if CASE != "child":
    stuck.release.set()
# The threads left behind go on in the run that was given up and released under them, the stuck
# task's once it comes back from its callback: each ends by itself.
left = lambda: [t.name for t in threading.enumerate() if t is not threading.main_thread()]
ended = wait_for(lambda: not left(), what=lambda: f"threads still running: {left()}", timeout=30)
print("threads left behind, then ended:", ended, flush=True)
'''

# The line after which the first Ctrl-C is sent, and the line after which the second is.
CASES = {
    # The first ends the wait for the tasks; the second lands in the join's wait for the guard
    # thread, whose shut-down gives the child (which ignores SIGTERM) its time to end.
    "child": ("executable task(s)", "Keyboard interrupt:"),
    # The first ends the wait for the tasks; the second lands in the start of the shut-down, whose
    # task manager waits for the stopped tasks (for a task stuck in its callback, up to 5 s).
    "stuck task": ("executable task(s)", "Shut-down of the framework started."),
    # A task's failure began the end of the run, whose coordinated shut-down the join waits for:
    # the second lands in the join's wait for the guard thread.
    "the framework's own stop": ("Life-cycle failure", "Keyboard interrupt:"),
}


@pytest.mark.parametrize("case, method", [("child", "fork"), ("child", "spawn"), ("child", "forkserver"),
                                          ("stuck task", "fork"), ("the framework's own stop", "fork")])
def test_a_second_ctrl_c_gives_the_run_up(case, method):
    first, second = CASES[case]
    env = {"PYTHONPATH": os.pathsep.join([HERE, os.path.dirname(HERE), os.environ["PYTHONPATH"]])}
    with Session(APP, case, method, env=env) as s:
        s.wait_line("READY")
        s.wait_line("CHILD IGNORES")
        if case == "the framework's own stop":
            s.wait_line("executable task(s)")  # the main thread waits in JoinTarvik()
            s.send(signal.SIGUSR1)
        s.wait_line(first)
        s.ctrl_c()
        s.wait_line(second)
        s.ctrl_c()
        assert s.wait() == 0, s.output
        out = s.output
        assert "joined False" in out, out
        assert "threads left behind, then ended: True" in out, out
        if case == "stuck task":
            # the second lands in the shut-down's start: mostly in the task manager's wait for the
            # stopped tasks, else in the line that tells the shut-down began (just before that wait)
            assert ("Keyboard interrupt: while the task manager waits for stopped tasks to end" in out
                    or "Keyboard interrupt: Shut-down of the framework started." in out), out
        # given up at once: the run's end did not wait for the stuck task until its budget ran out
        assert "Still waiting for task" not in out and "wait limit reached" not in out, out
        # nor is the give-up reported as a fault, also not by the threads left behind
        assert "Internal fatal error" not in out, out
        # (the failed run's result shows its task's traceback, indented)
        assert not [ln for ln in out.splitlines() if ln.startswith("Traceback")], out
        assert "leaked shared_memory" not in s.output, s.output
        assert s.left_behind() == ([], []), out
