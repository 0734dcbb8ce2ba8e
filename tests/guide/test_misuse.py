"""What an application sees when it misuses the front end: the answer, and the line that says why, at
the default log levels and with the framework's warnings switched on (the guide's table "When a call
is refused" promises both)."""

import pytest

from conftest import run_snippet

PROLOGUE = """
import tarvik

E = tarvik.EExecutionCmdID

class Ticker(tarvik.Task):
    def RunXTask(self):
        return E.CONTINUE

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
    "join whose time runs out": (
        "task = Ticker(); task.Start()\n"
        "print('answer:', task.Join(50))\n"
        "task.Stop(); task.Join()",
        "False", "Internal user error -8022 (auto-generated report).", False),
}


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
