"""Helpers the test areas share (every test directory sees this one on its import path).

Reported codes: `codes_in` reads every signed code of the catalogue in a text, `fault_codes` only
those of the early logger's auto-generated fault lines, `named_codes` also the logging interface's
own lines, which name their code. `wait_for` and `stays_false` (from `kitbase`, which fresh
interpreters import too) are the waits on a condition. Each reading has a fixture, always named `reports`, that answers
at every call the codes printed on both console streams since the call before: a test module
imports the one it reads by (`from testkit import reports`, `fault_reports` or `named_reports`).

The fixture `framework_warnings_shown` lets one test see the framework's warnings. Also the
stand-ins of a framework task and its badge, and the runner of case tables in a fresh
interpreter."""

import gc
import json
import os
import re
import subprocess
import sys
import threading
from pathlib import Path

import tarvikrte  # noqa: F401  (loads the deliverables)
from tarvikrte_testing import fakes
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as E

from kitbase import WAIT, fixture, signed_codes, stays_false, wait_for  # noqa: F401  (for the test modules)

ROOT = Path(__file__).resolve().parent.parent

_BY_SIGNED_CODE = {member.toSInt: member for member in E}
_SIGNED = re.compile(r"(?<![\w.])-\d+")  # the form of a reported code, as kitbase reads it
# The auto-generated line of a fault code (fatal or user-error form).
_FAULT_LINE = re.compile(r"Internal (?:fatal |user )?error (-\d+)")
_NAMED = re.compile(r"\[tomvar\] [A-Z ()a-z-]*: error code (\w+)")


def codes_in(text):
    """The catalogue members whose signed codes appear in `text`, in order."""
    return [_BY_SIGNED_CODE[code] for code in signed_codes(text) if code in _BY_SIGNED_CODE]


def fault_codes(text):
    """The codes of the auto-generated fault lines in `text`, in order."""
    return [_BY_SIGNED_CODE.get(int(c), int(c)) for c in _FAULT_LINE.findall(text)]


def named_codes(text):
    """The error codes reported in `text`: the early console logger's fault lines (signed codes)
    and the logging interface's own lines (code names), in order of appearance."""
    found = []
    for m in re.finditer(_SIGNED.pattern + "|" + _NAMED.pattern, text):
        if m.group(1):
            found.append(E[m.group(1)])
        elif int(m.group(0)) in _BY_SIGNED_CODE:
            found.append(_BY_SIGNED_CODE[int(m.group(0))])
    return found


def _reports_fixture(read_codes):
    @fixture(name="reports")
    def reports_since_last_call(capsys):
        def read():
            out, err = capsys.readouterr()
            return read_codes(out + err)

        read()
        return read

    return reports_since_last_call


reports = _reports_fixture(codes_in)
fault_reports = _reports_fixture(fault_codes)
named_reports = _reports_fixture(named_codes)


@fixture
def framework_warnings_shown():
    """Development mode at the warning level for one test: the framework's warnings, the task
    API's among them, print as warning lines on stdout (release mode and the default level drop
    them). The logging configuration is set back afterwards: it is process-wide."""
    from tarvikrte._rfw.fwssys.fwcore.logging.fanibil import _ELogLevel, _LogConfig

    cur = _LogConfig()
    saved = {"bRelMode_": cur.isReleaseModeEnabled, "eLogLevel_": cur.logLevel}
    _LogConfig(bRelMode_=False, eLogLevel_=_ELogLevel.eWarning)
    yield
    _LogConfig(**saved)


@fixture(autouse=True)
def earlier_garbage_collected():
    """Collects what earlier tests of this process left in cycles before each test of a module
    that imports it (and before its `reports` fixture starts reading), so that the process-wide
    count of objects finalised without clean-up, and the reports the test reads, are its own:
    which tests ran before in the same process depends on how the run was spread over workers."""
    gc.collect()


class Badge(fakes.Nisipi):
    def __init__(self, kozofu=True):
        super().__init__()
        self.isKozofu = kozofu
        self.isAutoEnclosed = False


class Task(fakes.Kozofu):
    """A framework task (kozofu false: a framework thread) on a host thread (the creating one by
    default)."""

    def __init__(self, uid, kozofu=True, hthrd=None, name=None, valid=True):
        super().__init__()
        self.isValid = valid
        self.dtaskUID = uid
        self.dtaskName = name if name is not None else f"Task_{uid}"
        self.nisipi = Badge(kozofu)
        self.dHThrd = hthrd if hthrd is not None else threading.current_thread()

    def GetLcCompID(self):
        return None


def run_case_script(script, cases):
    """Runs `script` in a fresh interpreter with the table `cases` (id -> expression) on its
    standard input; answers the table of outcomes it printed after the marker "@@RESULT@@"."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(filter(None, [str(ROOT / "tests"), os.environ.get("PYTHONPATH")])))
    proc = subprocess.run([sys.executable, "-c", script], input=json.dumps(cases), capture_output=True,
                          text=True, timeout=120, env=env, cwd=str(ROOT))
    marker = [line for line in proc.stdout.splitlines() if line.startswith("@@RESULT@@")]
    assert marker, f"case runner failed (rc {proc.returncode}):\n{proc.stdout}\n{proc.stderr}"
    return json.loads(marker[-1][len("@@RESULT@@"):])
