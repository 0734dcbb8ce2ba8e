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
