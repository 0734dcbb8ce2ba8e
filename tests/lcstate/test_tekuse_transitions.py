"""Transitions of the life-cycle state from a table of cases: the pre-check refusals, the five rules
in their order, the apply step with its first-failure records, and the state table of the
components with flags of their own and of the rows that share one failed flag.

The table runs in one fresh interpreter with the virtual system exit on (a process-wide mode), so
that every refusal that carries a message ends its request with SystemExit and shows which message
it was."""

import json
import textwrap

import pytest

from conftest import run_snippet

RUNNER = r'''
import json, sys, threading
import tarvikrte
from tarvikrte_testing import fakes
from tarvikrte._rfw.fwssys.fwcore.lc import tasnan, tekuse
from tarvikrte._rfw.fwssys.fwcore.logging import kafura
from tarvikrte._rfw.fwssys.fwcore.logging.fanibil import _EErrorImpact as EI, _ELogType as LT
from tarvikrte._rfw.fwssys.fwerrh.logs.zarlez import _FatalLog
from tarvikrte._rfw.fwtdb.runuti import _EGilado, _Runuti

C, F = tasnan._ELcCompID, tekuse._ETekuseFlag
kafura._SetVSystemExitStatus(True)
fakes.RegisterLcFailure(None)  # the state alone: its reports go nowhere


class Badge(fakes.Nisipi):
    def __init__(self):
        super().__init__()
        self.isKozofu, self.isAutoEnclosed = True, False


class Task(fakes.Kozofu):
    def __init__(self, uid, valid=True, hthrd="mine"):
        super().__init__()
        self.isValid, self.dtaskUID, self.dtaskName, self.nisipi = valid, uid, "T%d" % uid, Badge()
        self.dHThrd = threading.current_thread() if hthrd == "mine" else hthrd

    def GetLcCompID(self):
        return None


def fatal(impact=EI.eByFatalError, owner=None):
    log = _FatalLog(LT.FTL, 1234, None, None, "boom")
    if impact is not None:
        log._SetErrorImpact(impact)
    if owner is not None:
        log._SetTaskInstance(owner)
    return log


def message_id(msg):
    """The text identifier (and case number) of a refusal message."""
    for n in range(4, 15):
        text = _Runuti.GetText(getattr(_EGilado, "eLogMsg_TekuseImpl_TID_%03d" % n, None))
        if text is None:
            continue
        for case in (1, 2, 3, 4, 5, None):
            fields = text.count("{}")
            args = ([case] if case is not None else []) + ["\x00"] * (fields - (case is not None))
            if case is not None and fields < 2:
                continue
            head = text.format(*args).split("\x00")[0]
            if msg.startswith(head) and head:
                return "TID_%03d" % n + ("" if case is None else "/%d" % case)
    return "?" + msg


def request(t, step):
    cid, flag = step[0], step[1]
    err = step[2] if len(step) > 2 else None
    task = step[3] if len(step) > 3 else None
    return t._SetTekuse(cid, flag, err, task)


out = {}
for cid, case in CASES.items():
    t = tekuse._Tekuse(1)
    setup, last = case[:-1], case[-1]
    for step in setup:
        assert request(t, step) is True, (cid, step)
    records = t._Tekuse__rm.size
    try:
        res = request(t, last)
        msg = None
    except SystemExit as x:
        res, msg = "SystemExit", message_id(str(x.code))
    except BaseException as x:  # a fault report of the early logger, which raises in this mode
        res, msg = type(x).__name__, None
    out[cid] = [res, int(t._Tekuse__m), msg, t._Tekuse__rm.size - records]
print("@@" + json.dumps(out))
'''

# The components with flags of their own: (component, started, stopped, failed) flag names.
OWN = {
    "eTMgr": ("ebfTMgrStarted", "ebfTMgrStopped", "ebfTMgrFailed"),
    "eBeprak": ("ebfBeprakStarted", "ebfBeprakStopped", "ebfBeprakFailed"),
    "eMainXTask": ("ebfMainXTaskStarted", "ebfMainXTaskStopped", "ebfMainXTaskFailed"),
    "eUThrd": ("ebfUThreadStarted", "ebfUThreadStopped", "ebfUThreadFailed"),
    "eZubesa": ("ebfLcStarted", "ebfLcStopped", "ebfLcFailed"),
}
BEFORE = {"none": [], "started": ["start"], "stopped": ["stop"], "failed": ["fail"], "stopped+failed": ["stop", "fail"]}
# (before, request) -> (answer, flags set afterwards of (s)tarted/sto(p)ped/(f)ailed, message, records added)
STATE_TABLE = {
    ("none", "start"): (True, "s", None, 0),
    ("none", "stop"): (True, "p", None, 0),
    ("none", "fail"): (True, "f", None, 1),
    ("started", "start"): (True, "s", None, 0),
    ("started", "stop"): (True, "p", None, 0),
    ("started", "fail"): (True, "f", None, 1),
    ("stopped", "start"): ("SystemExit", "p", "TID_005", 0),
    ("stopped", "stop"): ("SystemExit", "p", "TID_006", 0),
    ("stopped", "fail"): (True, "pf", None, 1),
    ("failed", "start"): ("SystemExit", "f", "TID_005", 0),
    ("failed", "stop"): (True, "pf", None, 0),
    ("failed", "fail"): (True, "f", None, 0),
    ("stopped+failed", "start"): ("SystemExit", "pf", "TID_005", 0),
    ("stopped+failed", "stop"): ("SystemExit", "pf", "TID_006", 0),
    ("stopped+failed", "fail"): (True, "pf", None, 0),
}


def step_of(comp, what):
    return {"start": f"(C.{comp}, True)", "stop": f"(C.{comp}, False)", "fail": f"(C.{comp}, None, fatal())"}[what]


def flags_of(comp, letters):
    started, stopped, failed = OWN[comp]
    names = [n for l, n in zip("spf", (started, stopped, failed)) if l in letters]
    return " | ".join(f"F.{n}" for n in names) or "F.ebfIdle"


CASES = {}
EXPECTED = {}
for comp in OWN:
    for (before, req), (answer, letters, msg, added) in STATE_TABLE.items():
        if comp == "eZubesa" and "stopped" in before:
            continue  # the life cycle stopped: the first rule (below)
        cid = f"{comp}:{before}:{req}"
        CASES[cid] = [step_of(comp, s) for s in BEFORE[before]] + [step_of(comp, req)]
        EXPECTED[cid] = (answer, flags_of(comp, letters), msg, added)

# Rows that share one failed flag, the first rule, and the pre-check refusals.
MORE = {
    # Ignored starts and stops, and the one record of a shared failed flag.
    "FwDspr-start-ignored": (["(C.eFwDspr, True)"], True, "F.ebfIdle", None, 0),
    "XTask-stop-ignored": (["(C.eXTask, False)"], True, "F.ebfIdle", None, 0),
    "FwRbl-start-ignored": (["(C.eFwRbl, True)"], True, "F.ebfIdle", None, 0),
    "FwDspr-failed-then-ProcMgr-start": (["(C.eFwDspr, None, fatal())", "(C.eProcMgr, True)"], "SystemExit",
                                         "F.ebfFwCompFailed", "TID_005", 0),
    "FwDspr-failed-then-ProcMgr-stop": (["(C.eFwDspr, None, fatal())", "(C.eProcMgr, False)"], True,
                                        "F.ebfFwCompFailed", None, 0),
    "ProcMgr-failed-again-same-reporter": (["(C.eProcMgr, None, fatal())", "(C.eProcMgr, None, fatal())"], False,
                                           "F.ebfFwCompFailed", None, 0),
    "ProcMgr-failed-then-FwLogRD": (["(C.eProcMgr, None, fatal())", "(C.eFwLogRD, None, fatal())"], "SystemExit",
                                    "F.ebfFwCompFailed", "TID_008/2", 0),
    "XTask-failed-then-UserRbl": (["(C.eXTask, None, fatal())", "(C.eUserRbl, None, fatal())"], True,
                                  "F.ebfXTaskFailed | F.ebfMiscCompFailed", None, 1),
    # The first rule: the life cycle stopped refuses every request, failures included.
    "Lc-stopped-then-MainXTask-failure": (["(C.eZubesa, True)", "(C.eZubesa, False)", "(C.eMainXTask, None, fatal())"],
                                          "SystemExit", "F.ebfLcStopped", "TID_004", 0),
    "Lc-stopped-then-ignored-start": (["(C.eZubesa, False)", "(C.eFwDspr, True)"], "SystemExit", "F.ebfLcStopped",
                                      "TID_004", 0),
    "Lc-stopped-then-Lc-stop": (["(C.eZubesa, False)", "(C.eZubesa, False)"], "SystemExit", "F.ebfLcStopped",
                                "TID_004", 0),
    # No flag pair.
    "LcDMgr-start": (["(C.eLcDMgr, True)"], "SystemExit", "F.ebfIdle", "TID_009/1", 0),
    "LcPxy-failure": (["(C.eLcPxy, None, fatal())"], "SystemExit", "F.ebfIdle", "TID_009/1", 0),
    # Pre-check refusals.
    "plain-integer-component": (["(-7311, True)"], "SystemExit", "F.ebfIdle", "TID_013", 0),
    "flag-1": (["(C.eTMgr, 1)"], "SystemExit", "F.ebfIdle", "TID_014/3", 0),
    "flag-0": (["(C.eTMgr, 0)"], "SystemExit", "F.ebfIdle", "TID_014/3", 0),
    "start-with-error": (["(C.eTMgr, True, fatal())"], "SystemExit", "F.ebfIdle", "TID_014/3", 0),
    "failure-without-error": (["(C.eTMgr, None)"], "SystemExit", "F.ebfIdle", "TID_014/2", 0),
    "failure-error-without-impact": (["(C.eTMgr, None, fatal(impact=None))"], "SystemExit", "F.ebfIdle",
                                     "TID_014/2", 0),
    "failure-with-no-fatal-log": (["(C.eTMgr, None, 'boom')"], "SystemExit", "F.ebfIdle", "TID_014/2", 0),
    "invalid-task": (["(C.eTMgr, True, None, Task(8001, valid=False))"], "SystemExit", "F.ebfIdle", "TID_014/1", 0),
    "no-task-object": (["(C.eTMgr, True, None, 5)"], "SystemExit", "F.ebfIdle", "TID_014/1", 0),
    # The record list refuses a task's error reported without a task (VFE_00409, whose fault line
    # raises the virtual system exit in this mode): nothing stays.
    "task-error-without-task": (["(C.eMainXTask, None, fatal(owner=Task(8002)))"], "_VSystemExit", "F.ebfIdle",
                                None, 0),
    # A task without a host thread: its record cannot be found again; it is taken back.
    "task-without-host-thread": (["(C.eMainXTask, None, fatal(), Task(8003, hthrd=None))"], "SystemExit",
                                 "F.ebfIdle", "TID_008/3", 0),
    "task-reports-its-start": (["(C.eMainXTask, True, None, Task(8004))"], True, "F.ebfMainXTaskStarted", None, 0),
}
for cid, (steps, answer, flags, msg, added) in MORE.items():
    CASES[cid] = steps
    EXPECTED[cid] = (answer, flags, msg, added)


@pytest.fixture(scope="module")
def outcomes():
    cases = "CASES = {" + ",".join(f"{cid!r}: [{', '.join(steps)}]" for cid, steps in CASES.items()) + "}\n"
    code = RUNNER.replace("out = {}", cases + "out = {}")
    flags = "FLAGS = {" + ",".join(f"{cid!r}: int({EXPECTED[cid][1]})" for cid in CASES) + "}\n"
    code += flags + 'print("@@F" + json.dumps(FLAGS))\n'
    res = run_snippet(code, check=True)
    lines = [ln for ln in res.stdout.splitlines() if ln.startswith("@@")]
    got = json.loads(lines[0][2:])
    masks = json.loads(lines[1][3:])
    return got, masks


@pytest.mark.parametrize("cid", list(CASES))
def test_transition(outcomes, cid):
    got, masks = outcomes
    answer, _, msg, added = EXPECTED[cid]
    assert got[cid] == [answer, masks[cid], msg, added]
