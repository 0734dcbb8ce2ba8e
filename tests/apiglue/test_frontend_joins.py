"""The joins of the front end wait for the end of what they join, whatever ends it: a task that
raises, aborts, stops, is stopped or cancelled from outside, or runs on through the framework's
stop; several tasks at once; a time-out that expires while the framework stops; a child process
through the framework's stop. Two tasks that join each other answer when the framework's shut-down
needs them to end. Each case in a fresh interpreter."""

import os

import pytest

from kitbase import printed, snippet_runner

PRELUDE = r'''
import sys, threading, time
import tarvik
from kitbase import WAIT, stays_false, wait_for
E = tarvik.EExecutionCmdID


class Held(tarvik.Task):
    """Its run callback waits for `release`, then answers `answer` ("raise" raises)."""
    def __init__(self, answer="stop"):
        cfg = tarvik.TaskConfig()
        cfg.runPhaseFrequencyMS = 5
        super().__init__(taskConfig_=cfg)
        self.answer, self.entered, self.release = answer, threading.Event(), threading.Event()

    def RunXTask(self):
        self.entered.set()
        assert self.release.wait(2 * WAIT)
        if self.answer == "raise":
            raise RuntimeError("planned")
        return getattr(E, self.answer.upper())


def ended(*tasks):
    return all(t.isTerminated and not t.isRunning for t in tasks)


def in_thread(join, *tasks):
    """Runs `join` in a thread: (done event, record of its answer, when it came and whether the
    tasks had ended by then)."""
    rec, done = {}, threading.Event()
    def body():
        try:
            t0 = time.monotonic()
            rec["answer"] = join()
            rec["after"], rec["ended"] = time.monotonic() - t0, ended(*tasks)
        finally:
            done.set()
    threading.Thread(target=body).start()
    return done, rec


class HeldLine:
    """The standard output, holding the thread that writes the first line containing `text` until
    `release` is set: the framework's end of a failed task waits there, past the failure's start."""
    def __init__(self, text):
        self.real, self.text = sys.stdout, text
        self.reached, self.release = threading.Event(), threading.Event()

    def write(self, s):
        if self.text in s and not self.reached.is_set():
            self.reached.set()
            assert self.release.wait(2 * WAIT)
        return self.real.write(s)

    def flush(self):
        self.real.flush()


OPTS = ["--suppress-start-preamble", "--fw-log-level", "fatal"]
'''

run = snippet_runner(PRELUDE, epilogue='\nprint("JOINS-OK", flush=True)\n', verify=printed("JOINS-OK"),
                     forbid=("Fatal Python error", "Still waiting for task"), timeout=150)


# How the joined task ends, while a join of it waits: its step that lets the end come, and its
# answer. A failure's end is held at the framework's failure line (the shut-down has begun by then).
WAYS = {
    "raise": ("line", "raise"),
    "abort": ("line", "abort"),
    "framework stop": ("tarvik.StopTarvik()", "stop"),
    "stop from outside": ("task.Stop()", "continue"),
    "cancel from outside": ("task.Cancel()", "continue"),
}


@pytest.mark.parametrize("join", ["JoinTasks", "Task.Join"])
@pytest.mark.parametrize("way", list(WAYS))
def test_a_join_answers_at_the_end_of_the_task(snippet, way, join):
    step, answer = WAYS[way]
    call = "lambda: tarvik.JoinTasks([task.taskUID], 60.0)" if join == "JoinTasks" else "lambda: task.Join(60.0)"
    hold = step == "line"
    run(snippet, f"""
    line = HeldLine("Life-cycle failure") if {hold} else None
    assert tarvik.StartTarvik(OPTS)
    sys.stdout = line or sys.stdout
    task = Held({answer!r})
    assert task.Start() and task.entered.wait(WAIT)
    done, rec = in_thread({call}, task)
    if line:
        task.release.set()
        assert line.reached.wait(WAIT)
    else:
        {step}
    # the end is under way, not reached: the join waits for it
    assert stays_false(done.is_set, 1.0) and not task.isTerminated, rec
    (line or task).release.set()
    assert done.wait(WAIT) and rec["answer"] in (1, True) and rec["ended"], rec
    sys.stdout = sys.__stdout__
    tarvik.StopTarvik()
    tarvik.JoinTarvik()
    """)


def test_several_tasks_and_a_time_out_that_expires_while_the_framework_stops(snippet):
    run(snippet, """
    assert tarvik.StartTarvik(OPTS)
    quick, held = Held(), Held()
    assert quick.Start() and held.Start() and quick.entered.wait(WAIT) and held.entered.wait(WAIT)
    ids = [quick.taskUID, held.taskUID]
    late = []
    done, rec = in_thread(lambda: tarvik.JoinTasks(ids, 1.5, late), quick, held)
    quick.release.set()
    assert wait_for(lambda: quick.isTerminated)
    tarvik.StopTarvik()
    # the time-out, not the stop, ends the wait: on time, with the task still running not joined
    assert done.wait(WAIT) and rec["answer"] == 1 and late == [held.taskUID], (rec, late)
    assert 1.5 <= rec["after"] < WAIT and held.isRunning, rec
    # the tasks that ended before the join began are not counted (nothing to wait for)
    done, rec = in_thread(lambda: tarvik.JoinTasks(ids, 60.0, late), quick, held)
    assert stays_false(done.is_set, 0.5)
    held.release.set()
    assert done.wait(WAIT) and rec["answer"] == 1 and late == [] and rec["ended"], (rec, late)
    assert tarvik.JoinTarvik()
    """)


@pytest.mark.parametrize("join", ["JoinTasks", "Task.Join"])
def test_two_tasks_joining_each_other_end_with_the_framework(snippet, join):
    """Each task's run callback joins the other without a time-out: the framework's shut-down waits
    for both to end and asks both to stop, so their joins answer and the run ends cleanly. The join
    that answers first has joined nothing (the other task waits in its join); the other may find
    the first task ended by then, and has joined it."""
    call = "tarvik.JoinTasks([other.taskUID])" if join == "JoinTasks" else "other.Join()"
    run(snippet, f"""
    answers, both = {{}}, threading.Barrier(3)
    class Mutual(tarvik.Task):
        def RunXTask(self):
            both.wait(WAIT)
            other = b if self is a else a
            answers[self.taskUID] = {call}
            return E.STOP
    assert tarvik.StartTarvik(OPTS)
    a, b = Mutual(), Mutual()
    assert a.Start() and b.Start()
    both.wait(WAIT)
    tarvik.StopTarvik()
    assert tarvik.JoinTarvik() is True
    assert sorted(answers) == sorted([a.taskUID, b.taskUID]) and not all(answers.values()), answers
    """)


def test_a_join_of_a_child_process_answers_at_its_end_through_the_framework_stop(snippet):
    run(snippet, """
    import multiprocessing
    def child(go_):
        assert go_.wait(60)
        return 7
    if __name__ == "__main__":
        assert tarvik.StartTarvik(OPTS)
        go = multiprocessing.get_context().Event()
        proc = tarvik.XProcess(child)
        assert proc._Start(go)
        left = ["x"]
        done, rec = in_thread(lambda: tarvik.JoinProcesses([proc._xprocessPID], 60.0, left))
        tarvik.StopTarvik()
        assert stays_false(done.is_set, 1.0) and proc._isRunning, rec
        go.set()
        assert done.wait(WAIT) and rec["answer"] == 1 and left == [], (rec, left)
        assert proc._isDone and proc._xprocessSuppliedData == 7
        assert tarvik.JoinTarvik()
    """)


def test_a_join_of_the_framework_from_tasks_on_reused_thread_addresses_is_refused(snippet):
    # Tasks that tasks start, one after the other, each joining the framework in its first cycle:
    # a new task's thread often gets the address of an ended task's thread, its identifier. Every
    # such join is refused as from any task (it would wait for its own task), and the framework's
    # join on the main thread then ends the run. The sanitizer's allocator holds freed blocks back
    # for a while, which would keep the addresses from being reused: it gives them back at once here.
    asan = os.environ.get("ASAN_OPTIONS")
    env = {"ASAN_OPTIONS": asan + ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0"} if asan else None
    run(snippet, """
    answers, threads = [], []
    class Joiner(tarvik.Task):
        def __init__(self, queue):
            cfg = tarvik.TaskConfig()
            cfg.runPhaseFrequencyMS = 1
            cfg.isExternalQueueEnabled = queue
            super().__init__(taskConfig_=cfg)
        def RunXTask(self, *args):
            threads.append(id(threading.current_thread()))
            answers.append(tarvik.JoinTarvik())
            return E.STOP
        def ProcessExternalMessage(self, msg):
            return E.CONTINUE
    class Starter(tarvik.Task):
        def __init__(self):
            cfg = tarvik.TaskConfig()
            cfg.runPhaseFrequencyMS = 1
            super().__init__(taskConfig_=cfg)
            self.n = 0
        def RunXTask(self):
            self.n += 1
            if self.n > 300 or len(threads) - len(set(threads)) >= 5:
                return E.STOP
            j = Joiner(self.n % 2 == 0)
            assert j.Start() and j.Join(WAIT)
            return E.CONTINUE
    assert tarvik.StartTarvik(OPTS)
    s = Starter()
    assert s.Start()
    wait_for(lambda: s.isTerminated)
    assert answers == [False] * len(threads), answers
    assert len(threads) - len(set(threads)) >= 5, "thread addresses were not reused"
    assert tarvik.JoinTarvik() is True and not tarvik.IsTarvikAvailable()
    """, **({"env": env} if env else {}))
