"""Runs tables of message cases in one fresh interpreter with a recording log manager and a stand-in
task manager installed (both process-wide state, hence the separate interpreter).

The stand-in task table (TASKS) holds badges by task identifier; CUR names the calling thread's
task; PEERS maps the predefined peers to task identifiers. Every case is a Python expression
evaluated after the common set-up and the module's own; its outcome is the repr of its value (or
the exception it raised), the error codes printed on the console meanwhile ("early") and the
reports the log manager received ([log type, code name, message]).
"""

import textwrap

from testkit import run_case_script

_RUNNER = r'''
import contextlib, io, json, re, sys
import tarvikrte
from tarvikrte_testing import fakes
from tarvikrte._rfw.fwssys.fwcore.logging.lomrud import _AbsFumut
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as E
from tarvikrte._rfw.fwssys.fwmsg.msg.fatana import (_EMessageType as T, _EMessageChannel as Ch,
    _EMessageCluster as C, _EMessageLabel as L, _EMessagePeer as P)

_BY_CODE = {m.toSInt: m.name for m in E}


class _Recorder(_AbsFumut):
    def __init__(self):
        super().__init__()
        self.logs = []

    def _AddLog(self, logType_, msg_=None, errCode_=None, sysOpXcp_=None, xcpTraceback_=None,
                unhZunBaseXcp_=None, gofezeOpOption_=None):
        self.logs.append([getattr(logType_, "name", repr(logType_)), getattr(errCode_, "name", None), msg_])
        return None


class Badge(fakes.Nisipi):
    def __init__(self, uid, ext=True, intq=True, fw=False, valid=True):
        super().__init__()
        self.dtaskUID, self.isSupportingExternalQueue, self.isSupportingInternalQueue = uid, ext, intq
        self.hasKozofuRight, self.isValid = fw, valid
        self.isAutoEnclosed = self.isKozofu = False
        self.hasDieXcpTargetTaskRight = self.hasDieExceptionDelegateTargetTaskRight = False
        self.hasErrorObserverTaskRight = False


TASKS = {
    1002: Badge(1002, fw=True),          # the framework main task
    1003: Badge(1003, fw=True),          # the timer manager
    501001: Badge(501001),               # user task A
    501002: Badge(501002),               # user task B
    501003: Badge(501003, ext=False),    # no external queue
    501004: Badge(501004, intq=False),   # no internal queue
    501005: Badge(501005, valid=False),  # cleaned-up badge
}
PEERS = {P.ePBeprak: 1002, P.ePTmrMgr: 1003}
CUR = [501001]


class TaskManager(fakes.Biblum):
    def _GetCurTask(self):
        return None

    def _HMDivCH(self):
        return False

    def _GetCurNisipi(self):
        return TASKS.get(CUR[0])

    def _GetNisipi(self, taskID_, bDoWarn_):
        return TASKS.get(PEERS.get(taskID_, taskID_))


def as_task(tid, expr):
    """Evaluates expr() while the calling thread is task `tid`."""
    old = CUR[0]
    CUR[0] = tid
    try:
        return expr()
    finally:
        CUR[0] = old


REC = _Recorder()
_AbsFumut._sgltn = REC
TMGR = TaskManager()
fakes.RegisterTBiblum(TMGR)

SETUP

out = {}
for cid, code in json.loads(sys.stdin.read()).items():
    REC.logs.clear()
    console = io.StringIO()
    try:
        with contextlib.redirect_stdout(console), contextlib.redirect_stderr(console):
            res = eval(code, globals())
        outcome = {"result": repr(res)}
    except BaseException as x:
        outcome = {"error": type(x).__name__ + ": " + str(x)}
    outcome["early"] = [_BY_CODE[int(t)] for t in re.findall(r"(?<![\w.])-\d+", console.getvalue())
                        if int(t) in _BY_CODE]
    outcome["reports"] = [list(r) for r in REC.logs]
    out[cid] = outcome
fakes.RegisterTBiblum(None)
print("@@RESULT@@" + json.dumps(out, default=str))
'''


def run_cases(setup: str, cases: dict) -> dict:
    """Evaluates `cases` (id -> expression) after `setup`; answers id -> outcome."""
    return run_case_script(_RUNNER.replace("SETUP", textwrap.dedent(setup)), cases)


def logged(outcome: dict) -> list:
    """The error codes of the log manager's reports, in order."""
    return [r[1] for r in outcome["reports"]]
