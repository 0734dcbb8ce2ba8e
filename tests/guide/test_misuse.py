"""What an application sees when it misuses the front end: the answer, and the line that says why, at
the default log levels and with the framework's warnings switched on (the guide's table "When a call
is refused" promises both)."""

from pathlib import Path

import pytest

from conftest import run_snippet

PROLOGUE = """
import os, signal, threading
import tarvik

E = tarvik.EExecutionCmdID

class Ticker(tarvik.Task):
    def RunXTask(self):
        return E.CONTINUE

class Queued(tarvik.Task):
    def __init__(self):
        cfg = tarvik.TaskConfig()
        cfg.isExternalQueueEnabled = True
        super().__init__(taskConfig_=cfg)

    def RunXTask(self):
        return E.CONTINUE

    def ProcessExternalMessage(self, xmsg_):
        return E.CONTINUE

def ctrl_c_soon():
    threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT)).start()

class NoRun(tarvik.Task):
    pass

class Once(tarvik.Task):
    # a task that makes one request in its callback, for the requests only a task may make
    def __init__(self, job_):
        super().__init__()
        self.job = job_

    def RunXTask(self):
        self.answer = self.job(self)
        return E.STOP

def in_a_task(job_):
    task = Once(job_)
    task.Start()
    task.Join()
    return task.answer

class Held(tarvik.Task):
    # a receiver held in its callback once it runs, so that it can be asked to stop before it ends
    def __init__(self):
        cfg = tarvik.TaskConfig()
        cfg.isExternalQueueEnabled = True
        super().__init__(taskConfig_=cfg)
        self.inside, self.release = threading.Event(), threading.Event()

    def RunXTask(self):
        self.inside.set()
        self.release.wait()
        return E.CONTINUE

    def ProcessExternalMessage(self, xmsg_):
        return E.CONTINUE

class Five(tarvik.Task):
    def RunXTask(self):
        return 5

tarvik.StartTarvik(["--suppress-start-preamble", "--disable-log-timestamp", "--disable-log-highlighting"]
                   + EXTRA_OPTIONS)
"""

EPILOGUE = """
tarvik.StopTarvik()
tarvik.JoinTarvik()
"""

# case: (the misuse, printing its answer as "answer: ..."; the answer; the line that says why; whether
# only --fw-log-level warning shows that line)
MISUSES = {
    "send from the main thread": (
        "task = Ticker(); task.Start()\n"
        "print('answer:', tarvik.SendMessage(task.taskUID, 1, 1))\n"
        "task.Stop(); task.Join()",
        "0", "Message request: refused, the calling thread is not a task.", True),
    "broadcast from the main thread": (
        "task = Ticker(); task.Start()\n"
        "print('answer:', task.BroadcastMessage(1))\n"
        "task.Stop(); task.Join()",
        "0", "Message request: refused, the calling thread is not a task.", True),
    "second start": (
        "task = Ticker(); task.Start()\n"
        "print('answer:', task.Start())\n"
        "task.Stop(); task.Join()",
        "False", "has already been started.", True),
    "wrong configuration type": (
        "task = Ticker(taskConfig_=5)\n"
        "print('answer:', task.isAttachedToFW, task.taskUID, task.Start())",
        "False None False", "The task configuration of type int is not a valid task configuration.", False),
    "class without RunXTask": (
        "task = NoRun()\n"
        "print('answer:', task.isAttachedToFW, task.Start())",
        "False False", "callback RunXTask is required by the task configuration but missing.", False),
    "send to a task that has ended": (
        "task = Ticker(); task.Start(); task.Stop(); task.Join()\n"
        "print('answer:', in_a_task(lambda me: me.SendMessage(task.taskUID, 1, 1)))",
        "0", "[ERR -20203][XTask_501002] Message request: refused, no task found for the receiver 501001.", False),
    "send to a taskUID of no task": (
        "print('answer:', in_a_task(lambda me: me.SendMessage(501999, 1, 1)))",
        "0", "[ERR -20203][XTask_501001] Message request: refused, no task found for the receiver 501999.", False),
    "send from a task to itself": (
        "print('answer:', in_a_task(lambda me: me.SendMessage(me.taskUID, 1, 1)))",
        "0", "[ERR -20200][XTask_501001] Message request: refused, task 501001 cannot send an external message to "
             "itself.", False),
    "fatal error of a task set from the main thread": (
        "task = Ticker(); task.Start()\n"
        "print('answer:', task.SetFatalError('m'), task.isRunning)\n"
        "task.Stop(); task.Join()",
        "None True", "[ERR -20005][FwThread_101001] Setting a fatal task error of task 501001 was refused: it is set "
                     "from the task's own thread only", False),
    "current error of a task cleared from the main thread": (
        "task = Ticker(); task.Start()\n"
        "print('answer:', task.ClearCurrentError())\n"
        "task.Stop(); task.Join()",
        "False", "[ERR -20004][FwThread_101001] Clearing the current error of task 501001 was refused", False),
    "log exception of a text": (
        "print('answer:', tarvik.LogException('m', 'x'), tarvik.IsLcErrorFree())",
        "None True", "[XERR -20269][FwThread_101001] Invalid exception xcp_ of type str: 'x'", False),
    "callback answers a number": (
        "task = Five(); task.Start()\n"
        "print('answer:', task.Join(), task.isDone)",
        "True True", "[ERR -20258][XTask_501001] RunXTask answered 5 of type int, which is neither an EExecutionCmdID "
                     "nor a bool; taken as STOP.", False),
}

# The joins, each with the code its line names (the guide's table and the join's help name them all).
JOINS = {
    "join whose time runs out": (
        "task = Ticker(); task.Start()\n"
        "print('answer:', task.Join(50))\n"
        "task.Stop(); task.Join()",
        "False", "Internal user error -8022 (auto-generated report).", False, "-8022"),
    "join with a time ended by Ctrl-C": (
        "task = Ticker(); task.Start(); ctrl_c_soon()\n"
        "print('answer:', task.Join(60.0))\n"
        "task.Stop(); task.Join()",
        "False", "Internal user error -8022 (auto-generated report).", False, "-8022"),
    "join without a time ended by Ctrl-C": (
        "task = Ticker(); task.Start(); ctrl_c_soon()\n"
        "print('answer:', task.Join())\n"
        "task.Stop(); task.Join()",
        "False", "Internal user error -8023 (auto-generated report).", False, "-8023"),
    "join of a task with an external queue whose time runs out": (
        "task = Queued(); task.Start()\n"
        "print('answer:', task.Join(50))\n"
        "task.Stop(); task.Join()",
        "False", "Internal user error -8018 (auto-generated report).", False, "-8018"),
    "join without a time of a task with an external queue ended by Ctrl-C": (
        "task = Queued(); task.Start(); ctrl_c_soon()\n"
        "print('answer:', task.Join())\n"
        "task.Stop(); task.Join()",
        "False", "Internal user error -8019 (auto-generated report).", False, "-8019"),
    "join of a task never started": (
        "task = Ticker()\n"
        "print('answer:', task.Join(50))",
        "False", "it has no driving task.", False, "-20014"),
    "join with a time that is not a number": (
        "task = Ticker(); task.Start()\n"
        "print('answer:', task.Join('soon'))\n"
        "task.Stop(); task.Join()",
        "False", "Invalid join time-out of type str for", False, "-20015"),
    "join with a negative time": (
        "task = Ticker(); task.Start()\n"
        "print('answer:', task.Join(-1))\n"
        "task.Stop(); task.Join()",
        "False", "Invalid join time-out -1 for", False, "-20016"),
}
MISUSES.update({case: row[:4] for case, row in JOINS.items()})


@pytest.mark.parametrize("code, answer, why, only_with_warnings", list(MISUSES.values()), ids=list(MISUSES))
@pytest.mark.parametrize("level", ["default", "warning"])
def test_misuse_answers_and_says_why(code, answer, why, only_with_warnings, level):
    options = ["--fw-log-level", "warning"] if level == "warning" else []
    res = run_snippet(f"EXTRA_OPTIONS = {options!r}\n" + PROLOGUE + code + "\n" + EPILOGUE, timeout=120)
    out = res.stdout + res.stderr
    assert res.returncode == 0, out
    assert f"answer: {answer}" in res.stdout.splitlines(), out
    shown = level == "warning" or not only_with_warnings
    assert (why in res.stdout) == shown, out


@pytest.mark.parametrize("level", ["default", "warning"])
def test_a_send_to_a_stopping_task_is_refused_without_a_line(level):
    # the guide: while it stops, a task takes no more messages, and the send's answer is the whole
    # report; once it has ended, a send names it as no receiver (above)
    options = ["--fw-log-level", "warning"] if level == "warning" else []
    code = ("held = Held(); held.Start(); held.inside.wait(); held.Stop()\n"
            "print('answer:', in_a_task(lambda me: me.SendMessage(held.taskUID, 1, 1)), held.isStopping)\n"
            "held.release.set(); held.Join()")
    res = run_snippet(f"EXTRA_OPTIONS = {options!r}\n" + PROLOGUE + code + "\n" + EPILOGUE, timeout=120)
    out = res.stdout + res.stderr
    assert res.returncode == 0 and "answer: 0 True" in res.stdout.splitlines(), out
    assert "Message request" not in out and "ERR" not in res.stdout, out


@pytest.mark.parametrize("row", [
    "a send to a task that is stopping", "a send to a task that has ended", "a send from a task to itself",
    "from a thread that is not the task's own", "with an `x` that is not an exception",
    "a callback that answers neither",
])
def test_the_guide_lists_the_refusal(row):
    assert row in refusal_section(), row


def refusal_section():
    guide = (Path(__file__).resolve().parents[2] / "docs" / "guide.md").read_text()
    return guide.split("\n## When a call is refused\n", 1)[1].split("\n## ", 1)[0]


@pytest.mark.parametrize("code", sorted({row[4] for row in JOINS.values()}))
def test_every_code_a_join_logs_is_named_in_the_guide_and_the_help(code):
    # The runs above show which codes a join logs; the user reads them in the guide's table of
    # refusals and in help(tarvik.Task.Join).
    import tarvik
    assert code in refusal_section(), code
    assert code in tarvik.Task.Join.__doc__, code
