"""Helpers the test areas share (every test directory sees this one on its import path).

Reported codes: `codes_in` reads every signed code of the catalogue in a text, `fault_codes` only
those of the early logger's auto-generated fault lines, `named_codes` also the logging interface's
own lines, which name their code. `wait_for` and `stays_false` (from `kitbase`, which fresh
interpreters import too) are the waits on a condition. Each reading has a fixture, always named `reports`, that answers
at every call the codes printed on both console streams since the call before: a test module
imports the one it reads by (`from testkit import reports`, `fault_reports` or `named_reports`).

The fixture `framework_warnings_shown` lets one test see the framework's warnings. Also the
stand-ins of a framework task and its badge, and the runner of case tables in a fresh interpreter
(`run_cases`, `outcomes_fixture`, `expect_outcome`) with the stand-ins of a task table that the
message tests install there (`TASK_TABLE`)."""

import gc
import json
import re
import textwrap
import threading

import tarvikrte  # noqa: F401  (loads the deliverables)
from tarvikrte_testing import fakes
from tarvikrte._rfw.fwssys.fwcore.ipc.ipcp import duram
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk import fetuvu, gomure, nevlan
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as E

from kitbase import WAIT, another_thread_takes, fixture, signed_codes, stays_false, wait_for  # noqa: F401  (for the test modules)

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


class RecordedTask(gomure._AbsKozofu):
    """A framework task with real records, which a subclass gives it after the base construction
    (`_SetRecords`)."""

    def _SetRecords(self, badge, host, state=None):
        """Runs on the host thread `host` with the badge `badge`, its state (under a mutex of its
        own, `state` when given) and its error record under its data mutex (`md`)."""
        self.md = duram._Mutex()
        self._tstMtx = duram._Mutex()
        self._tskBadge = badge
        self._dHThrd = host
        self._tskState = fetuvu._Fetuvu(self, self._tstMtx, *(() if state is None else (state,)))
        self._tskError = nevlan._Nevlan(self.md, badge)

    @property
    def _isInvalid(self):
        return self._tskBadge is None

    @property
    def _tdMtx(self):
        return self.md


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


# ---------------------------------------------------------------------------------------------
# Tables of cases, each a Python expression, evaluated in one fresh interpreter
# ---------------------------------------------------------------------------------------------
# A recording log manager, installed for the whole interpreter (process-wide state, hence the
# fresh interpreter): REC.logs holds each request it gets as [log type name, error code name,
# message text, type name of the exception carried, whether a traceback was given]; it answers
# REC.answer.
RECORDER = r'''
import contextlib, io, json, re, sys
import tarvikrte
from tarvikrte._rfw.fwssys.fwcore.logging.lomrud import _AbsFumut
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode


class _Recorder(_AbsFumut):
    def __init__(self):
        super().__init__()
        self.logs = []
        self.answer = None

    def _AddLog(self, logType_, msg_=None, errCode_=None, sysOpXcp_=None, xcpTraceback_=None,
                unhZunBaseXcp_=None, gofezeOpOption_=None):
        msg = msg_ if msg_ is None or isinstance(msg_, str) else type(msg_).__name__ + ":" + str(msg_)
        self.logs.append([getattr(logType_, "name", repr(logType_)), getattr(errCode_, "name", None), msg,
                          None if sysOpXcp_ is None else type(sysOpXcp_).__name__, xcpTraceback_ is not None])
        return self.answer


REC = _Recorder()
_AbsFumut._sgltn = REC
_CODE_NAMES = {m.toSInt: m.name for m in _EFwErrorCode}
'''

_CASE_LOOP = r'''
out = {}
for cid, code in json.loads(sys.stdin.read()).items():
    REC.logs.clear()
    REC.answer = None
    console = io.StringIO()
    try:
        with contextlib.redirect_stdout(console), contextlib.redirect_stderr(console):
            res = eval(code, globals())
        outcome = {"result": repr(res)}
    except BaseException as x:
        outcome = {"error": type(x).__name__ + ": " + str(x)}
    outcome["early"] = [_CODE_NAMES[int(t)] for t in re.findall(r"(?<![\w.])-\d+", console.getvalue())
                        if int(t) in _CODE_NAMES]
    outcome["reports"] = [list(r) for r in REC.logs]
    out[cid] = outcome
'''

# Stand-ins of the task manager as message headers and messages ask it, to follow RECORDER: the
# badges of TASKS (which the caller's text sets after this one) by task identifier, PEERS mapping
# the predefined peers to task identifiers, CUR[0] the calling thread's task. TMGR is installed at
# the task manager's seam; `no_tmgr(expr)` evaluates expr() while none is; TASK_TABLE_END takes
# it away again.
TASK_TABLE = r'''
from tarvikrte_testing import fakes


class Badge(fakes.Nisipi):
    def __init__(self, uid, ext=True, intq=True, fw=False, valid=True):
        super().__init__()
        self.dtaskUID, self.isSupportingExternalQueue, self.isSupportingInternalQueue = uid, ext, intq
        self.hasKozofuRight, self.isValid = fw, valid
        self.isAutoEnclosed = self.isKozofu = False
        self.hasDieXcpTargetTaskRight = self.hasDieExceptionDelegateTargetTaskRight = False
        self.hasErrorObserverTaskRight = False


class TaskManager(fakes.Biblum):
    def _GetCurTask(self):
        return None

    def _HMDivCH(self):
        return False

    def _GetCurNisipi(self):
        return TASKS.get(CUR[0])

    def _GetNisipi(self, taskID_, bDoWarn_):
        return TASKS.get(PEERS.get(taskID_, taskID_))


PEERS = {}
CUR = [501001]
TMGR = TaskManager()
fakes.RegisterTBiblum(TMGR)


def no_tmgr(expr):
    fakes.RegisterTBiblum(None)
    try:
        return expr()
    finally:
        fakes.RegisterTBiblum(TMGR)
'''
TASK_TABLE_END = "fakes.RegisterTBiblum(None)\n"


def run_case_script(script, cases):
    """Runs `script` in a fresh interpreter with the table `cases` (id -> expression) on its
    standard input; answers the table of outcomes it printed after the marker "@@RESULT@@"."""
    from conftest import run_snippet

    res = run_snippet(script, stdin=json.dumps(cases), timeout=120)
    marker = [line for line in res.stdout.splitlines() if line.startswith("@@RESULT@@")]
    assert marker, f"case runner failed (rc {res.returncode}):\n{res.stdout}\n{res.stderr}"
    return json.loads(marker[-1][len("@@RESULT@@"):])


def run_cases(setup, cases, *, prelude=RECORDER, epilogue=""):
    """Evaluates each of `cases` (id -> Python expression) in one fresh interpreter, after `prelude`
    (RECORDER and what follows it) and `setup`, and `epilogue` after the last; answers id ->
    outcome: the repr of its value ("result") or the exception it raised ("error"), the error codes
    printed on the console meanwhile ("early") and what the log manager got ("reports")."""
    script = (prelude + textwrap.dedent(setup) + _CASE_LOOP + epilogue
              + 'print("@@RESULT@@" + json.dumps(out, default=str))\n')
    return run_case_script(script, cases)


def outcomes_fixture(setup, cases, **options):
    """A fixture of the test module, `outcomes`: the outcomes of `cases` (see `run_cases`), run once
    for the module."""

    @fixture(scope="module", name="outcomes")
    def outcomes_of_the_module():
        return run_cases(setup, cases, **options)

    return outcomes_of_the_module


def logged(outcome):
    """The error codes of what the log manager got, in order (None where a request had none)."""
    return [r[1] for r in outcome["reports"]]


def expect_outcome(got, result, logs, early=None):
    """One case's outcome: the repr of its value, the codes the log manager got and, unless `early`
    is None, the codes printed on the console."""
    assert got.get("result") == result, got
    if early is not None:
        assert got["early"] == early, got
    assert logged(got) == logs, got
