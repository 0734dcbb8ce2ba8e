"""Integers that no 64-bit integer holds, handed to operations that take a time-out, a count, a size
or an identifier: each operation refuses them as it refuses any out-of-range value (its user error,
false, none, or the value left as it was); no conversion raises out of the call, and a running
framework's life cycle stays free of errors. Each table runs in a fresh interpreter."""

import json
import textwrap

import pytest

VALUES = [2**70, -2**70, 2**63]
VALUE_IDS = ["2**70", "-2**70", "2**63"]

_RUNNER = r"""
import json, sys
SETUP
out = {}
for cid, code in json.loads(sys.stdin.read()).items():
    res = []
    for x in VALUES:
        try:
            res.append(repr(eval(code, globals(), {"x": x})))
        except BaseException as e:  # noqa: BLE001  (any exception is the fault looked for)
            res.append("raised " + type(e).__name__ + ": " + str(e)[:200])
    out[cid] = res
TEARDOWN
print("@@RESULT@@" + json.dumps(out), flush=True)
"""


def _run(setup, teardown, cases):
    from testkit import run_case_script

    script = (_RUNNER.replace("SETUP", textwrap.dedent(setup)).replace("TEARDOWN", textwrap.dedent(teardown))
              .replace("VALUES", repr(VALUES)))
    return run_case_script(script, {cid: expr for cid, (expr, _) in cases.items()})


# Operations of the runtime's own classes, without a running framework: id -> (expression of `x`,
# the answers for the three values).
INTERNAL_SETUP = """
import tarvikrte
from tarvikrte._rfw.fwssys.fwcore.base.ladin import _Timeout
from tarvikrte._rfw.fwssys.fwcore.ipc.fws.sudemip import _FwsDispatcher
from tarvikrte._rfw.fwssys.fwcore.ipc.ipcp.duram import _Semaphore
from tarvikrte._rfw.fwssys.fwcore.ipc.ipcp.lineba import _DuramGuard
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk.kedriz import _Kedriz
from tarvikrte._rfw.fwssys.fwcore.lc.lcmn.sukigin import _TlbSummary
from tarvikrte._rfw.fwssys.fwcore.logrd.mofodo import _LogSinkBase
from tarvikrte._rfwpia.fiplud import _KpiLogBook, _StopWatch, _TimeAlert, _TimeDelta

RetryMap = _FwsDispatcher._DeliveryRetryMap

def retry_map(x):
    m = RetryMap(3, {5: 1, x: 1})
    return (m._IsThresholdReached(x), m._UpdateMap(x), m._RemoveTask(x), m._DeliveryRetryMap__map)

def summary(x):
    s = _TlbSummary()
    s.numTasks = 4
    s.numTasks = x
    return s.numTasks

def log_sink(x):
    try:
        _LogSinkBase(x)
    except ValueError:
        return "refused"

def guard(x):
    g = _DuramGuard()
    g.ReleaseAcquiredSyncResources(x)
    entry = _DuramGuard._TaskEntry(x, True)
    return (g.numResources, entry.dtaskUID)
"""
I64 = 2**63 - 1
INTERNAL = {
    "time-out conversion": ("_Timeout.TimespanToTimeout(x)", ["None"] * 3),
    "retry map by task": ("retry_map(x)", ["(False, False, None, {5: 1})"] * 3),
    "semaphore release tries": ("_Semaphore(2)._TryRelease(x)", ["0"] * 3),
    "deviated time span": ("_Kedriz._Kedriz__GetDeviatedTimespan(x)", ["0"] * 3),
    "task count": ("summary(x)", ["4"] * 3),
    "log sink capacity": ("log_sink(x)", ["'refused'"] * 3),
    "guard task identifier": ("guard(x)", ["(0, None)"] * 3),
    "time delta": ("_TimeDelta(x).isValid", ["False"] * 3),
    "time alert": ("_TimeAlert(x).alertTimespanNS", [repr(I64), "0", repr(I64)]),
    "relative stop reading": ("_StopWatch().StopRelative(x)", ["None"] * 3),
    "time parts comparison": ("_TimeDelta(5).timeParts._Compare(x)", ["-1", "1", "-1"]),
    "KPI time stamp": ("_KpiLogBook().AddKPI('mark', x)", ["False"] * 3),
}


@pytest.fixture(scope="module")
def internal_outcomes():
    return _run(INTERNAL_SETUP, "", INTERNAL)


@pytest.mark.parametrize("cid", list(INTERNAL))
def test_runtime_operations_refuse_integers_beyond_64_bits(internal_outcomes, cid):
    assert internal_outcomes[cid] == INTERNAL[cid][1], dict(zip(VALUE_IDS, internal_outcomes[cid]))


# The public task API in a running framework.
PUBLIC_SETUP = """
import faulthandler
faulthandler.dump_traceback_later(100, exit=True)
import tarvik
E = tarvik.EExecutionCmdID

class Idle(tarvik.Task):
    def __init__(self):
        c = tarvik.TaskConfig()
        c.runPhaseFrequencyMS = 5
        c.isExternalQueueEnabled = True
        super().__init__(taskConfig_=c)
    def RunXTask(self):
        return E.CONTINUE

assert tarvik.StartTarvik()
task = Idle()
assert task.Start()

def config(name, x):
    c = tarvik.TaskConfig()
    setattr(c, name, x)
    return c.isValid
"""
PUBLIC_TEARDOWN = """
out["life cycle error-free"] = [repr(tarvik.IsLcErrorFree())] * len(VALUES)
task.Stop()
task.Join(10.0)
tarvik.StopTarvik()
tarvik.JoinTarvik()
"""
PUBLIC = {
    "task join time-out": ("task.Join(x)", ["False"] * 3),
    "task self-check sleep": ("task.SelfCheckSleep(x)", ["False"] * 3),
    "run-phase period": ("config('runPhaseFrequencyMS', x)", ["False"] * 3),
    "run-phase processing time": ("config('runPhaseMaxProcessingTimeMS', x)", ["False"] * 3),
    "join of tasks, time-out": ("tarvik.JoinTasks([task.taskUID], x)", ["0"] * 3),
    "task look-up": ("tarvik.IsTaskRunning(x)", ["False"] * 3),
    "message receiver": ("tarvik.SendMessage(x, 1, 1, None)", ["0"] * 3),
}


@pytest.fixture(scope="module")
def public_outcomes():
    return _run(PUBLIC_SETUP, PUBLIC_TEARDOWN, PUBLIC)


@pytest.mark.parametrize("cid", list(PUBLIC) + ["life cycle error-free"])
def test_the_task_api_refuses_integers_beyond_64_bits(public_outcomes, cid):
    expected = PUBLIC[cid][1] if cid in PUBLIC else ["True"] * 3
    assert public_outcomes[cid] == expected, json.dumps(dict(zip(VALUE_IDS, public_outcomes[cid])))
