"""A task that waits in a join and is asked to stop or cancel leaves the join at once: the join
answers as one ended by the framework's shut-down does (nothing joined, no failed-join line), the
joining task takes its request up and ends, while the task it joined runs on. Whoever asks (the
main thread, another task, the stop that a third task's failure makes), whatever the joining task
is (one with an external queue, driven by a framework task, or one without, driven by a framework
thread) and whatever it joins (a task, with or without a time-out, several tasks, a child
process). A task that joins in its tear-down, after it took its stop up, still waits for the end.
Each case in a fresh interpreter."""

import pytest

from kitbase import printed, snippet_runner

PRELUDE = r'''
import threading, time
import tarvik
from kitbase import WAIT, stays_false, wait_for
E = tarvik.EExecutionCmdID


def config(queue_, teardown_=False):
    cfg = tarvik.TaskConfig()
    cfg.runPhaseFrequencyMS = 5
    cfg.isExternalQueueEnabled = queue_
    cfg.isTeardownPhaseEnabled = teardown_
    return cfg


class Held(tarvik.Task):
    """Its run callback waits for `release`: a task that runs on until the test lets it end."""
    def __init__(self):
        super().__init__(taskConfig_=config(False))
        self.entered, self.release = threading.Event(), threading.Event()

    def RunXTask(self):
        self.entered.set()
        assert self.release.wait(2 * WAIT)
        return E.STOP


class Joiner(tarvik.Task):
    """Its run callback makes the join `join_` (a callable) once and answers stop."""
    def __init__(self, queue_, join_, teardown_=False):
        super().__init__(taskConfig_=config(queue_, teardown_))
        self.join, self.joining, self.done, self.answer = join_, threading.Event(), threading.Event(), None

    def RunXTask(self):
        self.joining.set()
        try:
            self.answer = self.join()
        finally:
            self.done.set()
        return E.STOP

    def ProcessExternalMessage(self, msg_):
        return E.CONTINUE


class Asker(tarvik.Task):
    """A task whose run callback asks `target` to stop (or cancel) once."""
    def __init__(self, target_, cancel_):
        super().__init__(taskConfig_=config(False))
        self.target, self.cancel = target_, cancel_

    def RunXTask(self):
        assert (self.target.Cancel if self.cancel else self.target.Stop)()
        return E.STOP


class Failing(tarvik.Task):
    """A task whose run callback raises once `go` is set."""
    def __init__(self):
        super().__init__(taskConfig_=config(False))
        self.go = threading.Event()

    def RunXTask(self):
        if self.go.is_set():
            raise ValueError("planned failure")
        return E.CONTINUE


OPTS = ["--suppress-start-preamble", "--disable-log-highlighting"]
'''

# What the joining task joins: the call its run callback makes (`held`: the task that runs on;
# `proc`: a child process that waits), and what that call answers when the join ends unjoined.
JOINS = {
    "Task.Join": ("lambda: held.Join()", False),
    "Task.Join with a time-out": ("lambda: held.Join(60.0)", False),
    "JoinTasks": ("lambda: tarvik.JoinTasks([held.taskUID], None, late)", 0),
    "XProcess._Join": ("lambda: proc._Join()", False),
}

# Who asks the joining task to end, and how.
ASKS = {
    "stop from the main thread": "assert j.Stop()",
    "cancel from the main thread": "assert j.Cancel()",
    "stop from another task": "assert Asker(j, False).Start()",
    "cancel from another task": "assert Asker(j, True).Start()",
    "the failure of a third task": "f.go.set()",
}

# The failed-join lines of a join's wait (with and without a time-out, of either kind of task):
# none of them is printed for a join ended by a stop.
FAILED_JOIN = ("-8018", "-8019", "-8022", "-8023")

run = snippet_runner(PRELUDE, epilogue='\nprint("JOIN-STOP-OK", flush=True)\n', verify=printed("JOIN-STOP-OK"),
                     forbid=("Fatal Python error", "Internal fatal error", "Internal user error") + FAILED_JOIN,
                     timeout=120)


def body(queue_, join_, ask_):
    call, unjoined = JOINS[join_]
    child = join_ == "XProcess._Join"
    return f"""
    import multiprocessing
    def child(go_):
        assert go_.wait(2 * WAIT)
        return 7
    if __name__ == "__main__":
        assert tarvik.StartTarvik(OPTS)
        held, late, f = Held(), [], Failing()
        assert held.Start() and f.Start() and held.entered.wait(WAIT)
        if {child}:
            go = multiprocessing.get_context().Event()
            proc = tarvik.XProcess(child)
            assert proc._Start(go)
        j = Joiner({queue_}, {call})
        assert j.Start() and j.joining.wait(WAIT)
        {ask_}
        # the join answers (nothing joined) while what it joins runs on, and the joining task ends
        assert j.done.wait(WAIT), "the join waits on after its task was asked to end"
        assert j.answer == {unjoined!r} and j.answer is not True, j.answer
        assert not held.isTerminated
        if {child}:
            assert proc._isRunning
            go.set()
            assert proc._Join(WAIT)
        assert j.Join(WAIT) and j.isTerminated
        held.release.set()
        assert held.Join(WAIT)
        tarvik.StopTarvik()
        tarvik.JoinTarvik()
    """


# Every join, asked to end from the main thread; every other way of asking, in a join of a task.
CASES = [(join, "stop from the main thread") for join in JOINS] + [
    ("Task.Join", ask) for ask in ASKS if ask != "stop from the main thread"] + [
    ("Task.Join with a time-out", "the failure of a third task"), ("JoinTasks", "stop from another task")]


@pytest.mark.parametrize("join,ask", CASES)
@pytest.mark.parametrize("queue", [False, True], ids=["without queue", "with external queue"])
def test_a_join_ends_when_its_task_is_asked_to_end(snippet, queue, join, ask):
    run(snippet, body(queue, join, ASKS[ask]))


def test_a_task_asked_to_stop_before_it_joins_does_not_wait(snippet):
    """The request came before the join began (the task has not taken it up yet): the join answers
    at once too."""
    run(snippet, """
    assert tarvik.StartTarvik(OPTS)
    held, asked = Held(), threading.Event()
    assert held.Start() and held.entered.wait(WAIT)
    class Late(Joiner):
        def RunXTask(self):
            assert asked.wait(WAIT)
            return super().RunXTask()
    j = Late(False, lambda: held.Join())
    assert j.Start() and j.Stop()
    asked.set()
    assert j.done.wait(WAIT) and j.answer is False, j.answer
    assert j.Join(WAIT) and held.isRunning
    held.release.set()
    tarvik.StopTarvik()
    tarvik.JoinTarvik()
    """)


@pytest.mark.parametrize("queue", [False, True], ids=["without queue", "with external queue"])
def test_a_join_in_the_tear_down_waits_for_the_end(snippet, queue):
    """Once the task took its stop up, its tear-down may still join what it started: that join
    waits for the joined task's end and answers true."""
    run(snippet, f"""
    assert tarvik.StartTarvik(OPTS)
    held, answers = Held(), []
    assert held.Start() and held.entered.wait(WAIT)
    class Parent(Joiner):
        def RunXTask(self):
            self.joining.set()
            return E.CONTINUE
        def TearDownXTask(self):
            self.done.set()
            answers.append(held.Join())
            return E.STOP
    p = Parent({queue}, None, True)
    assert p.Start() and p.joining.wait(WAIT) and p.Stop()
    # in its tear-down, the task waits for the task it joins
    assert p.done.wait(WAIT) and stays_false(lambda: answers, 0.5) and not p.isTerminated
    held.release.set()
    assert p.Join(WAIT) and answers == [True], answers
    tarvik.StopTarvik()
    tarvik.JoinTarvik()
    """)
