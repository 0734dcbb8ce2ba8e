"""A join sleeps until what it waits for happens: the end of the child or task it joins, or a stop
request of the task that joins. It does not wake in steps to look: the joining thread is woken a
few times in all (once at the end, and for the interpreter's lock), however long it waits, whether it
joins a child (its handle's join, with or without a time-out, or the framework's join of children)
or tasks (the framework's join of tasks, a task's own join through the states on the way to its
end), from an application thread or from a task's callback. A
join in a callback whose task is asked to stop ends then, the joined unit running on.

The count is the joining thread's voluntary context switches (each sleep that ends is one), read
from the kernel: it does not depend on the machine's load, as a time would. The main thread is left
out: it wakes every few tens of milliseconds by design, so that Ctrl-C reaches it. Each case in a
fresh interpreter."""

import pytest

from kitbase import printed, snippet_runner

PRELUDE = r'''
import json, multiprocessing, resource, threading, time
import tarvik
from kitbase import WAIT, wait_for
E = tarvik.EExecutionCmdID
OPTS = ["--suppress-start-preamble", "--disable-log-highlighting"]
# How long the joined unit runs on, and the most wake-ups a join may have meanwhile: a join that
# looked every 100 ms would have about 30.
RUNS_ON = 3.0
MOST_WAKE_UPS = 12


def wake_ups(call_):
    """What `call_()` answers, and the calling thread's voluntary context switches meanwhile."""
    before = resource.getrusage(resource.RUSAGE_THREAD).ru_nvcsw
    answer = call_()
    return answer, resource.getrusage(resource.RUSAGE_THREAD).ru_nvcsw - before


def sleeps_then_returns(seconds_):
    time.sleep(seconds_)
    return "slept"


def waits_for(go_):
    assert go_.wait(2 * WAIT)
    return 7


class Held(tarvik.Task):
    """Its run callback waits for `release`, then the task ends."""
    def __init__(self):
        super().__init__()
        self.entered, self.release = threading.Event(), threading.Event()

    def RunXTask(self):
        self.entered.set()
        assert self.release.wait(2 * WAIT)
        return E.STOP


class Joiner(tarvik.Task):
    """Its run callback makes the join `join_` (a callable) once, counting its wake-ups."""
    def __init__(self, join_):
        super().__init__()
        self.join, self.joining, self.done, self.result = join_, threading.Event(), threading.Event(), None

    def RunXTask(self):
        self.joining.set()
        try:
            self.result = wake_ups(self.join)
        finally:
            self.done.set()
        return E.STOP
'''

run = snippet_runner(PRELUDE, epilogue='\nprint("JOINS-OK", flush=True)\n', verify=printed("JOINS-OK"),
                     forbid=("Traceback", "Fatal Python error", "Internal fatal error", "Internal user error"),
                     timeout=120)

# What is joined: the join call (`unit` is what it joins) and what it answers once that has ended.
JOINS = {
    "XProcess._Join": ("lambda: unit._Join()", True),
    "XProcess._Join with a time-out": ("lambda: unit._Join(60.0)", True),
    "JoinProcesses": ("lambda: tarvik.JoinProcesses([unit._xprocessPID], 60.0)", 1),
    "JoinTasks": ("lambda: tarvik.JoinTasks([unit.taskUID], 60.0)", 1),
}


def make_unit(join_):
    """The code that makes `unit`, which ends RUNS_ON seconds after it began (a task: once the
    main thread releases it), and `ends()`, which makes it end then."""
    if join_ == "JoinTasks":
        return """
        unit = Held()
        assert unit.Start() and unit.entered.wait(WAIT)
        def ends():
            threading.Timer(RUNS_ON, unit.release.set).start()
        """
    return """
        unit = tarvik.XProcess(sleeps_then_returns)
        def ends():
            assert unit._Start(RUNS_ON)
        """


@pytest.mark.parametrize("join", list(JOINS))
def test_a_join_sleeps_until_the_end_it_waits_for(snippet, join):
    call, answer = JOINS[join]
    run(snippet, f"""
    if __name__ == "__main__":
        multiprocessing.set_start_method("fork")
        assert tarvik.StartTarvik(OPTS)
        {make_unit(join)}
        out = []
        joiner = threading.Thread(target=lambda: out.append(wake_ups({call})))
        ends()
        joiner.start()
        joiner.join(2 * WAIT)
        (got, woken), = out
        assert got == {answer!r}, got
        assert woken <= MOST_WAKE_UPS, f"the join woke {{woken}} times while it waited"
        if {join!r} != "JoinTasks":
            assert unit._isDone and unit._xprocessSuppliedData == "slept"
        assert tarvik.StopTarvik() and tarvik.JoinTarvik()
    """)


# In a task's callback, the join (without a time-out) of a unit that runs on until the test lets
# it end; the task is asked to stop after RUNS_ON seconds.
IN_A_TASK = {
    "XProcess._Join": "lambda: proc._Join()",
    "JoinProcesses": "lambda: tarvik.JoinProcesses([proc._xprocessPID], None, left)",
    "JoinTasks": "lambda: tarvik.JoinTasks([held.taskUID], None, left)",
}


@pytest.mark.parametrize("join", list(IN_A_TASK))
def test_a_join_in_a_task_sleeps_until_its_task_is_asked_to_stop(snippet, join):
    call = IN_A_TASK[join]
    run(snippet, f"""
    if __name__ == "__main__":
        multiprocessing.set_start_method("fork")
        assert tarvik.StartTarvik(OPTS)
        held = Held()
        assert held.Start() and held.entered.wait(WAIT)
        go = multiprocessing.get_context().Event()
        proc = tarvik.XProcess(waits_for)
        assert proc._Start(go)
        left = []   # what a join of several did not join
        j = Joiner({call})
        assert j.Start() and j.joining.wait(WAIT)
        threading.Timer(RUNS_ON, j.Stop).start()
        assert j.done.wait(2 * WAIT), "the join waits on after its task was asked to stop"
        (got, woken) = j.result
        assert woken <= MOST_WAKE_UPS, f"the join woke {{woken}} times while it waited"
        if {join!r} == "XProcess._Join":
            assert got is False, got
        elif {join!r} == "JoinProcesses":
            assert got == 0 and [a._xprocessPID for a in left] == [proc._xprocessPID], (got, left)
        else:
            assert got == 0 and left == [held.taskUID], (got, left)
        # what it joined runs on, and ends when it is let end
        assert proc._isRunning and held.isRunning
        go.set()
        held.release.set()
        assert proc._Join(WAIT) and proc._isDone and held.Join(WAIT) and j.Join(WAIT)
        assert tarvik.StopTarvik() and tarvik.JoinTarvik()
    """)


# A task's own join, from an application thread, while the task is on its way to its end: asked to
# stop, the task sits in its tear-down until the test lets it end. The join answers from the end
# alone: it sleeps through the states on the way (the stop request, its processing) and answers
# once the task ended.
TASK_JOINS = {
    "Join": "lambda: unit.Join()",
    "Join with a time-out": "lambda: unit.Join(60.0)",
}


@pytest.mark.parametrize("join", list(TASK_JOINS))
def test_a_task_join_sleeps_through_the_way_to_the_end(snippet, join):
    run(snippet, f"""
    class Ending(tarvik.Task):
        \"\"\"Its tear-down waits for `release`: a task that takes its time to end once asked to stop.\"\"\"
        def __init__(self):
            cfg = tarvik.TaskConfig()
            cfg.runPhaseFrequencyMS = 5
            cfg.isTeardownPhaseEnabled = True
            super().__init__(taskConfig_=cfg)
            self.tearing, self.release = threading.Event(), threading.Event()

        def RunXTask(self):
            return E.CONTINUE

        def TearDownXTask(self):
            self.tearing.set()
            assert self.release.wait(2 * WAIT)
            return E.STOP

    if __name__ == "__main__":
        assert tarvik.StartTarvik(OPTS)
        unit = Ending()
        assert unit.Start()
        out = []
        # a daemon: a join that never ends fails the check below instead of holding the exit
        joiner = threading.Thread(target=lambda: out.append(wake_ups({TASK_JOINS[join]})), daemon=True)
        joiner.start()
        assert unit.Stop() and unit.tearing.wait(WAIT)
        assert unit.isStopping and not unit.isTerminated
        threading.Timer(RUNS_ON, unit.release.set).start()
        joiner.join(2 * WAIT)
        assert out, "the join waits on after the task ended"
        (got, woken), = out
        assert got is True, got
        assert woken <= MOST_WAKE_UPS, f"the join woke {{woken}} times while it waited"
        assert unit.isDone
        assert tarvik.StopTarvik() and tarvik.JoinTarvik()
    """)
