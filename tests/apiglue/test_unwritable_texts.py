"""A text that its sink cannot encode (a lone surrogate; a character outside the console's
encoding) goes out with those characters escaped, and a fatal report whose line cannot go out at
all still latches the failure: the run ends, its join answers False, nothing hangs."""

import pytest

START = "import sys, tarvik\nE = tarvik.EExecutionCmdID\ntarvik.StartTarvik(['--suppress-start-preamble'])\n"
STOP_JOIN = "print('stop', tarvik.StopTarvik(), flush=True)\nprint('join', tarvik.JoinTarvik(), flush=True)\n"
IN_TASK = ("class T(tarvik.Task):\n    def RunXTask(self):\n        {call}\n        return E.STOP\n"
           "t = T()\nt.Start()\nt.Join(30000)\n")
SURROGATE = "'\\ud800'"
ESCAPED = "\\ud800"  # as the console shows it


@pytest.mark.timeout(120)
@pytest.mark.parametrize("code, joined", [
    (f"tarvik.LogFatal({SURROGATE})\n" + STOP_JOIN, True),
    (f"tarvik.LogFatalEC({SURROGATE}, 7)\n" + STOP_JOIN, True),
    (f"tarvik.SetCurTaskFatalError({SURROGATE})\n" + STOP_JOIN, True),
    (f"tarvik.LogFatal({SURROGATE})\n", False),  # the main thread just ends: stopped and joined at exit
    (IN_TASK.format(call=f"tarvik.LogFatal({SURROGATE})") + STOP_JOIN, True),
    (IN_TASK.format(call=f"self.SetFatalError({SURROGATE})") + STOP_JOIN, True),
    (IN_TASK.format(call=f"raise ValueError({SURROGATE})") + STOP_JOIN, True),
], ids=["LogFatal", "LogFatalEC", "SetCurTaskFatalError", "main-thread-ends", "task-LogFatal",
        "task-SetFatalError", "task-raises"])
def test_fatal_text_that_cannot_be_encoded_is_escaped_and_ends_the_run(snippet, code, joined):
    res = snippet(START + code, timeout=90)
    assert res.returncode == 0, res.stdout + res.stderr
    assert "Traceback" not in res.stderr and "UnicodeEncodeError" not in res.stdout + res.stderr, res.stdout + res.stderr
    assert ESCAPED in res.stdout and "Life-cycle result: FAILED" in res.stdout, res.stdout
    if joined:
        assert "stop True\n" in res.stdout and "join False\n" in res.stdout, res.stdout


# A console that refuses every text holding the marker: a report of the fatal error cannot go out.
REFUSING_CONSOLE = """
class Refusing:
    def __init__(self, real):
        self.real, self.encoding = real, real.encoding
    def write(self, text):
        if 'BOOM' in text:
            raise OSError('the console refuses the line')
        return self.real.write(text)
    def flush(self):
        self.real.flush()
sys.stdout = Refusing(sys.stdout)
"""


@pytest.mark.timeout(120)
@pytest.mark.parametrize("call", [
    "tarvik.LogFatal('BOOM')", "tarvik.SetCurTaskFatalError('BOOM')",
    IN_TASK.format(call="tarvik.LogFatal('BOOM')"), IN_TASK.format(call="self.SetFatalError('BOOM')"),
], ids=["LogFatal", "SetCurTaskFatalError", "task-LogFatal", "task-SetFatalError"])
def test_fatal_report_that_cannot_go_out_still_fails_the_run(snippet, call):
    res = snippet(START + REFUSING_CONSOLE + call + "\n" + STOP_JOIN, timeout=90)
    assert res.returncode == 0, res.stdout + res.stderr
    assert "stop True\n" in res.stdout and "join False\n" in res.stdout, res.stdout + res.stderr


@pytest.mark.timeout(120)
def test_console_that_cannot_encode_a_character_gets_its_escape(snippet):
    code = START + "tarvik.LogError('caf\\u00e9 \\ud800')\ntarvik.LogWarning('ok')\n" + STOP_JOIN
    res = snippet(code, env={"PYTHONIOENCODING": "ascii"})
    assert res.returncode == 0, res.stdout + res.stderr
    assert "caf\\xe9 \\ud800" in res.stdout and "] ok" in res.stdout and "join True" in res.stdout, res.stdout


@pytest.mark.timeout(120)
def test_file_sink_writes_what_its_encoding_cannot_carry_escaped(snippet, tmp_path):
    path = str(tmp_path / "run.log")
    code = (f"import tarvik\npath = {path!r}\n"
            "tarvik.RtePolicyConfigure(tarvik.ERtePolicyID.eEnableLogRDFileSink, fwrdFileSinkPath_=path,\n"
            "                          fwrdFileSinkEncoding_='ascii')\n"
            "tarvik.StartTarvik(['--suppress-start-preamble'])\n"
            "tarvik.LogError('caf\\u00e9 \\ud800')\ntarvik.LogError('after')\n"
            "tarvik.StopTarvik()\nprint('join', tarvik.JoinTarvik())\n")
    res = snippet(code)
    assert res.returncode == 0 and "Logging error" not in res.stderr, res.stdout + res.stderr
    with open(path, encoding="ascii") as f:
        written = f.read()
    assert "caf\\xe9 \\ud800" in written and "after" in written, written


@pytest.mark.timeout(120)
def test_thread_name_that_utf8_cannot_carry_is_taken_escaped(snippet):
    code = ("import threading\nthreading.current_thread().name = 'Main\\ud800'\n" + START
            + "tarvik.LogError('x')\n" + STOP_JOIN)
    res = snippet(code)
    assert res.returncode == 0 and "join True" in res.stdout, res.stdout + res.stderr
    assert "Traceback" not in res.stderr and "bad_cast" not in res.stdout + res.stderr, res.stdout + res.stderr
