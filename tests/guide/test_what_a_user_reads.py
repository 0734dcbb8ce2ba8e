"""What a user reads: every line the framework prints has the form of its log (time, level, code,
thread), a refusal names the mistake (the parameter or the callback, and what it got), and what the
help says of a call is what the call does."""

import re

import pytest

from conftest import run_snippet

COLOUR = re.compile(r"\x1b\[[0-9;]*m")
# The log's form of an error line: time, level and code, then the thread, then the text.
FORMED = re.compile(r"\[\d\d:\d\d:\d\d\.\d{3} X?ERR -?\d+\]\[[^\]]+\] ")


def lines(res_):
    return [COLOUR.sub("", line) for line in (res_.stdout + res_.stderr).splitlines()]


# ---- lines ------------------------------------------------------------------------------------------

FAILING_CHILDREN = r"""
import tarvik

def work(i_):
    raise ValueError(f"bad input {i_}")

tarvik.StartTarvik("--suppress-start-preamble")
children = [tarvik.XProcess(work) for _ in range(6)]
for i, child in enumerate(children):
    child._Start(i)
print("joined:", all(child._Join(30.0) for child in children), flush=True)
tarvik.StopTarvik()
print("run:", tarvik.JoinTarvik(), flush=True)
"""


def test_every_failed_child_is_reported_in_the_form_of_the_log():
    # The framework's own task reports each failed child; from the second one on it already holds
    # an error, and the report that is not applied as its current error is still a line of the log.
    res = run_snippet(FAILING_CHILDREN, timeout=120)
    out = lines(res)
    assert res.returncode == 0 and "joined: True" in out and "run: True" in out, "\n".join(out)
    failed = [line for line in out if "the process failed" in line]
    assert len(failed) == 6, "\n".join(out)
    assert [line for line in failed if not FORMED.match(line)] == [], "\n".join(failed)


SECOND_ERROR = r"""
import tarvik

class Task(tarvik.Task):
    def RunXTask(self):
        tarvik.LogErrorEC("first", 11)
        tarvik.LogErrorEC("second", 12)
        return tarvik.EExecutionCmdID.STOP

tarvik.StartTarvik(["--suppress-start-preamble", "--disable-log-highlighting"])
task = Task()
task.Start()
task.Join()
tarvik.StopTarvik()
print("run:", tarvik.JoinTarvik(), flush=True)
"""


def test_an_error_that_does_not_replace_the_current_one_is_a_line_of_the_log():
    res = run_snippet(SECOND_ERROR, timeout=120)
    out = lines(res)
    second = [line for line in out if line.endswith("is not applied: second")]
    assert res.returncode == 0 and len(second) == 1, "\n".join(out)
    assert re.match(r"\[\d\d:\d\d:\d\d\.\d{3} XERR 12\]\[XTask_501001\] Task already holds a user error", second[0])


LOG_EXCEPTION = r"""
import tarvik
# SETTINGS
VALUES = {"None": None, "text": "text of an exception", "class": KeyError}

class Task(tarvik.Task):
    def RunXTask(self):
        self.answer = CALL("msg", VALUES[VALUE])
        self.error = tarvik.GetCurTaskError()
        return tarvik.EExecutionCmdID.STOP

tarvik.StartTarvik(["--suppress-start-preamble", "--disable-log-highlighting"])
if WHERE == "main":
    print("answer:", CALL("msg", VALUES[VALUE]), flush=True)
else:
    task = Task()
    task.Start()
    task.Join()
    print("answer:", task.answer, "task error:", task.error.errorCode, flush=True)
tarvik.StopTarvik()
print("run:", tarvik.JoinTarvik(), "error-free:", tarvik.IsLcErrorFree(), flush=True)
"""


@pytest.mark.parametrize("call", ["tarvik.LogException", "lambda m, x: tarvik.LogExceptionEC(m, x, 7)"],
                         ids=["LogException", "LogExceptionEC"])
@pytest.mark.parametrize("value, shown", [
    ("None", "Invalid exception xcp_ of type NoneType: None"),
    ("text", "Invalid exception xcp_ of type str: 'text of an exception'"),
    ("class", "Invalid exception xcp_ of type type: <class 'KeyError'>"),
], ids=["None", "text", "class"])
@pytest.mark.parametrize("where", ["main", "task"])
def test_a_log_exception_of_what_is_no_exception_is_refused_naming_the_parameter(call, value, shown, where):
    code = LOG_EXCEPTION.replace("# SETTINGS", f"CALL = {call}\nVALUE = {value!r}\nWHERE = {where!r}")
    res = run_snippet(code, timeout=120)
    out = lines(res)
    text = "\n".join(out)
    assert res.returncode == 0, text
    refusals = [line for line in out if line.endswith(shown)]
    assert len(refusals) == 1 and FORMED.match(refusals[0]) and "XERR -20269]" in refusals[0], text
    assert "Internal fatal error" not in text, text
    # The refusal is an error, as a wrong error code is: the call answers None, nothing is fatal.
    assert ("answer: None task error: -20269" if where == "task" else "answer: None") in out, text
    assert "run: True error-free: True" in out, text


ANSWERING = r"""
import tarvik
E = tarvik.EExecutionCmdID
# SETTINGS

class Answering(tarvik.Task):
    def __init__(self):
        cfg = tarvik.TaskConfig()
        cfg.isExternalQueueEnabled = QUEUED
        cfg.isSetupPhaseEnabled = cfg.isTeardownPhaseEnabled = True
        super().__init__(taskConfig_=cfg)

    def answer(self, callback_, usual_):
        return ANSWER if callback_ == CALLBACK else usual_

    def SetUpXTask(self):
        return self.answer("SetUpXTask", E.CONTINUE)

    def RunXTask(self):
        if CALLBACK == "ProcessExternalMessage":
            return E.CONTINUE          # until the message comes
        return self.answer("RunXTask", E.STOP)

    def TearDownXTask(self):
        return self.answer("TearDownXTask", E.STOP)

    def ProcessExternalMessage(self, xmsg_):
        return self.answer("ProcessExternalMessage", E.STOP)

class Sender(tarvik.Task):
    def __init__(self, to_):
        super().__init__()
        self.to = to_

    def RunXTask(self):
        self.SendMessage(self.to, 1, 1)
        return E.STOP

tarvik.StartTarvik(["--suppress-start-preamble", "--disable-log-highlighting"])
task = Answering()
task.Start()
if CALLBACK == "ProcessExternalMessage":
    Sender(task.taskUID).Start()
task.Join(30.0)
tarvik.StopTarvik()
print("run:", tarvik.JoinTarvik(), flush=True)
"""


# Each callback of a task driven by a thread of its own, and of one with an external queue (driven by
# the runnable engine): the two executors of callbacks.
CALLBACKS = [pytest.param(queued, cb, id=f"{'queue' if queued else 'thread'}-{cb}")
             for queued in (False, True) for cb in ("SetUpXTask", "RunXTask", "TearDownXTask", "ProcessExternalMessage")
             if queued or cb != "ProcessExternalMessage"]


@pytest.mark.parametrize("queued, callback", CALLBACKS)
@pytest.mark.parametrize("answer, shown, ends", [
    ("None", "{} answered None, which ends the task as failed", False),
    ("E.ABORT", "{} answered EExecutionCmdID.ABORT, which ends the task as failed", False),
    ("5", "{} answered 5 of type int, which is neither an EExecutionCmdID nor a bool; taken as STOP.", True),
    ("'stop'", "{} answered 'stop' of type str, which is neither an EExecutionCmdID nor a bool; taken as STOP.",
     True),
], ids=["None", "ABORT", "int", "str"])
def test_a_callback_answer_that_is_no_command_names_the_callback_and_the_answer(queued, callback, answer, shown,
                                                                              ends):
    settings = f"QUEUED = {queued}\nCALLBACK = {callback!r}\nANSWER = {answer}"
    res = run_snippet(ANSWERING.replace("# SETTINGS", settings), timeout=120)
    out = lines(res)
    text = "\n".join(out)
    assert res.returncode == 0 and f"run: {ends}" in out, text
    assert any(shown.format(callback) in line for line in out), text
    assert "holds no fatal error" not in text, text


FROM_ANOTHER_THREAD = r"""
import threading
import tarvik
E = tarvik.EExecutionCmdID
# SETTINGS

class Ticker(tarvik.Task):
    def RunXTask(self):
        return E.CONTINUE

class Other(tarvik.Task):
    def RunXTask(self):
        self.answer = CALL(task)
        return E.STOP

tarvik.StartTarvik(["--suppress-start-preamble", "--disable-log-highlighting"])
task = Ticker()
task.Start()
if WHERE == "main":
    answer = CALL(task)
elif WHERE == "thread":
    answers = []
    worker = threading.Thread(target=lambda: answers.append(CALL(task)))
    worker.start()
    worker.join()
    answer = answers[0]
else:
    other = Other()
    other.Start()
    other.Join()
    answer = other.answer
print("answer:", answer, "still running:", task.isRunning, "failed:", task.isFailed,
      "error:", task.currentError, flush=True)
task.Stop()
task.Join()
tarvik.StopTarvik()
print("run:", tarvik.JoinTarvik(), flush=True)
"""


@pytest.mark.parametrize("call, answer, shown", [
    ("lambda t: t.SetFatalError('m')", "None", "Setting a fatal task error of task 501001 was refused"),
    ("lambda t: t.SetFatalErrorEC('m', 7)", "None", "Setting a fatal task error of task 501001 was refused"),
    ("lambda t: t.SetError('m')", "None", "Setting a task error of task 501001 was refused"),
    ("lambda t: t.SetErrorEC('m', 7)", "None", "Setting a task error of task 501001 was refused"),
    ("lambda t: t.ClearCurrentError()", "False", "Clearing the current error of task 501001 was refused"),
], ids=["SetFatalError", "SetFatalErrorEC", "SetError", "SetErrorEC", "ClearCurrentError"])
@pytest.mark.parametrize("where", ["main", "thread", "task"])
def test_a_task_error_asked_from_another_thread_is_refused_at_the_default_level(call, answer, shown, where):
    # The help of each says that only the task's own thread sets its errors; the refusal says so
    # too, at the default log levels, whichever thread asked (one of no task included).
    settings = f"CALL = {call}\nWHERE = {where!r}"
    res = run_snippet(FROM_ANOTHER_THREAD.replace("# SETTINGS", settings), timeout=120)
    out = lines(res)
    text = "\n".join(out)
    assert res.returncode == 0 and "run: True" in out, text
    assert f"answer: {answer} still running: True failed: False error: None" in out, text
    refused = [line for line in out if shown in line and "the task's own thread only" in line]
    assert len(refused) == 1 and FORMED.match(refused[0]), text
    doc = eval(call.replace("lambda t: t.", "tarvik.Task.").split("(")[0], {"tarvik": __import__("tarvik")}).__doc__
    assert "own thread" in doc, doc


DETACHED = r"""
import os, signal, sys, time
import tarvik

def late(path_):
    time.sleep(1.0)
    with open(path_, "w") as f:
        f.write("done")

tarvik.StartTarvik("--suppress-start-preamble")
child = tarvik.XProcess(late)
child._Start(PATH)
child._DetachFromFW()
tarvik.StopTarvik()
print("joined:", tarvik.JoinTarvik(), "pid:", child._xprocessPID, flush=True)
if HOW == "kill":
    os.kill(os.getpid(), signal.SIGKILL)
"""


@pytest.mark.parametrize("how", ["exit", "kill"])
def test_a_detached_child_runs_on_for_as_long_as_its_parent_process(how, tmp_path):
    # help(tarvik.XProcess._DetachFromFW): it runs on past the framework's end; the interpreter's
    # normal exit waits for it, a parent that ends otherwise takes it along.
    import os
    from kitbase import wait_for
    path = tmp_path / "late.txt"
    code = DETACHED.replace("PATH", repr(str(path))).replace("HOW", repr(how))
    res = run_snippet(code, timeout=120)
    out = "\n".join(lines(res))
    pid = int(out.split("pid: ")[1].split()[0])

    def gone():
        # ended: no such process, or one that only waits to be reaped
        try:
            with open(f"/proc/{pid}/stat") as stat:
                return stat.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
        except (FileNotFoundError, ProcessLookupError):
            return True

    assert "joined: True" in out, out
    if how == "exit":
        assert res.returncode == 0 and path.read_text() == "done", out
    else:
        assert res.returncode == -9 and wait_for(gone, "the detached child outlived its killed parent"), out
        assert not path.exists(), out
    import tarvik
    assert "for as long as its parent process lives" in tarvik.XProcess._DetachFromFW.__doc__


SERVICE = r"""
import os, sys, tempfile
import tarvik
P = tarvik.ERtePolicyID
# SETTINGS
path = os.path.join(tempfile.mkdtemp(), "service.log")
policies = [P.eEnableLogRDFileSink] + ([P.eDisableLogRDConsoleSink] if CONSOLE_OFF else [])
tarvik.RtePolicyConfigure(policies, fwrdFileSinkPath_=path)
tarvik.StartTarvik(["--suppress-start-preamble"] + OPTIONS)

class Failing(tarvik.Task):
    def RunXTask(self):
        tarvik.LogWarning("disk almost full")
        tarvik.LogError("disk full")
        raise ValueError("no disk")

task = Failing()
task.Start()
task.Join()
print("joined:", tarvik.JoinTarvik(), flush=True)
with open(path) as log:
    print("FILE", repr(log.read()), flush=True)
"""


@pytest.mark.parametrize("options, console_off", [
    ([], False), (["--disable-log-highlighting"], False), ([], True),
], ids=["colours", "no-colours", "console-off"])
def test_a_service_finds_its_log_where_the_guide_says(options, console_off):
    # The guide's "Running as a service": the log goes to the standard output (into a pipe here),
    # colour codes included unless --disable-log-highlighting; the file sink has none; with the
    # console off the standard output holds only what the program prints.
    settings = f"OPTIONS = {options!r}\nCONSOLE_OFF = {console_off}"
    res = run_snippet(SERVICE.replace("# SETTINGS", settings), timeout=120)
    assert res.returncode == 0 and res.stderr == "", res.stdout + res.stderr
    out, _, file_part = res.stdout.partition("FILE ")
    assert "joined: False" in out, res.stdout
    log = eval(file_part)
    assert "disk almost full" in log and "disk full" in log and "\x1b[" not in log, log
    if console_off:
        assert out.strip() == "joined: False", out
    else:
        assert "disk almost full" in out and "Life-cycle result: FAILED" in out, out
        assert ("\x1b[" in out) == (options == []), out
