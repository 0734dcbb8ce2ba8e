"""What the runtime asks an application's task object (its identifier, whether it ended or is
detached): a class that answers these queries itself is asked them, and its answers count; a class
that keeps the public task's answers is read from the task's own records, with the same answers.
Each case in a fresh interpreter, through the front end."""

import pytest

from kitbase import printed, snippet_runner
from testkit import codes_in
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as EC

PRELUDE = r'''
import threading
import tarvik
from kitbase import WAIT, wait_for


class Cycling(tarvik.Task):
    """Cycles until `stop` is set; `hook(self)`, when set, runs once in its run callback."""
    def __init__(self):
        cfg = tarvik.TaskConfig()
        cfg.runPhaseFrequencyMS = 5
        super().__init__(taskConfig_=cfg)
        self.stop, self.entered, self.hook, self.got = threading.Event(), threading.Event(), None, []

    def RunXTask(self):
        self.entered.set()
        if self.hook is not None:
            hook, self.hook = self.hook, None
            self.got.append(hook(self))
        return not self.stop.is_set()


# The real identifier, whatever the class answers.
def uid(task):
    return tarvik.Task.taskUID.__get__(task)


OPTS = ["--suppress-start-preamble"]
'''

run = snippet_runner(PRELUDE, epilogue='\nprint("QUERIES-OK", flush=True)\n', verify=printed("QUERIES-OK"),
                     forbid=("Fatal Python error",), timeout=150)

# The task classes of a join: (the class body, what a join of 300 ms answers for the running task
# with the identifier `u`: the count and the list of those not joined).
CLASSES = {
    "the public answers": ("pass", "(0, [u])"),
    "calls itself terminated": ("isTerminated = property(lambda self: True)", "(1, [])"),
    "calls itself detached": ("isDetachedFromFW = property(lambda self: True)", "(1, [])"),
    "names another identifier": ("taskUID = property(lambda self: uid(self) + 1000)", "(0, [u + 1000])"),
}


@pytest.mark.parametrize("body, answer", list(CLASSES.values()), ids=list(CLASSES))
def test_a_join_asks_the_class_for_what_it_answers_itself(snippet, body, answer):
    run(snippet, f"""
    class Joined(Cycling):
        {body}
    assert tarvik.StartTarvik(OPTS)
    task = Joined()
    assert task.Start() and task.entered.wait(WAIT)
    u, late = uid(task), []
    assert (tarvik.JoinTasks([u], 300, late), late) == {answer}
    task.stop.set()
    assert wait_for(lambda: tarvik.Task.isTerminated.__get__(task))
    tarvik.StopTarvik()
    assert tarvik.JoinTarvik()
    """)


def test_a_join_of_a_task_with_the_public_answers_ends_at_its_end(snippet):
    # Read from the task's records, the join waits on the task's end itself: it answers once the
    # task ended, well before its limit.
    run(snippet, """
    assert tarvik.StartTarvik(OPTS)
    task = Cycling()
    assert task.Start() and task.entered.wait(WAIT)
    threading.Timer(0.3, task.stop.set).start()
    late = []
    assert tarvik.JoinTasks([task.taskUID], 2 * WAIT, late) == 1 and late == [] and task.isTerminated
    tarvik.StopTarvik()
    assert tarvik.JoinTarvik()
    """)


@pytest.mark.parametrize("body, refused", [("pass", False),
                                            ("taskUID = property(lambda self: uid(self) + 1000)", True)],
                         ids=["the public answers", "names another identifier"])
def test_a_task_is_known_on_its_own_thread_by_the_identifier_its_class_answers(snippet, body, refused):
    # A request that only the task's own thread may make compares the task with the task of the
    # calling thread by the identifier that the calling thread's task object answers.
    out = run(snippet, f"""
    class Own(Cycling):
        {body}
    assert tarvik.StartTarvik(OPTS)
    task = Own()
    task.hook = lambda self: self.ClearCurrentError()
    assert task.Start() and wait_for(lambda: task.got)
    print("@@cleared", task.got, flush=True)
    assert task.got == [{not refused}], task.got
    task.stop.set()
    tarvik.StopTarvik()
    assert tarvik.JoinTarvik()
    """)
    assert (EC.UE_00004 in codes_in(out)) == refused, out


def test_a_task_that_joins_itself_is_left_out_of_the_join(snippet):
    # The join knows the calling task by the identifier its task object answers: alone in the list
    # it is refused, beside another task it is taken out of the list (with a warning).
    out = run(snippet, """
    assert tarvik.StartTarvik(OPTS + ["--fw-log-level", "warning"])
    other, task = Cycling(), Cycling()
    assert other.Start() and other.entered.wait(WAIT)
    late = []
    task.hook = lambda self: (tarvik.JoinTasks([self.taskUID], 100),
                              tarvik.JoinTasks([self.taskUID, other.taskUID], 100, late), list(late))
    assert task.Start() and wait_for(lambda: task.got)
    assert task.got == [(0, 0, [other.taskUID])], task.got
    print("@@uid", task.taskUID, flush=True)
    other.stop.set(), task.stop.set()
    tarvik.StopTarvik()
    assert tarvik.JoinTarvik()
    """)
    uid = out.split("@@uid ")[1].split()[0]
    assert codes_in(out).count(EC.UE_00244) == 1, out
    assert f"Task {uid} is removed from the list of tasks it joins." in out, out
