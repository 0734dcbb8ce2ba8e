"""Runs tables of cases in one fresh interpreter with a recording log manager installed.

Every case is a Python expression evaluated after `setup`; its outcome is the repr of its value
(or the exception it raised) and the reports the log manager received meanwhile, each as
[log type name, error code name, message text, type name of the exception carried, traceback
given]. Installing a log manager is process-wide state, hence the separate interpreter.
"""

import textwrap

from testkit import run_case_script

_RUNNER = r'''
import json, sys
import tarvikrte
from tarvikrte._rfw.fwssys.fwcore.logging.lomrud import _AbsFumut


class _Recorder(_AbsFumut):
    """A log manager that records every request and answers `answer` (raised for fatal types)."""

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

SETUP

out = {}
for cid, code in json.loads(sys.stdin.read()).items():
    REC.logs.clear()
    REC.answer = None
    try:
        res = eval(code, globals())
        out[cid] = {"result": repr(res), "reports": list(REC.logs)}
    except BaseException as x:
        out[cid] = {"error": type(x).__name__ + ": " + str(x), "reports": list(REC.logs)}
print("@@RESULT@@" + json.dumps(out))
'''


def run_cases(setup: str, cases: dict) -> dict:
    """Evaluates `cases` (id -> expression) after `setup`; answers id -> outcome."""
    return run_case_script(_RUNNER.replace("SETUP", textwrap.dedent(setup)), cases)


def codes(outcome: dict) -> list:
    """The error codes of an outcome's reports, in order."""
    return [r[1] for r in outcome["reports"]]
