"""The child's outcome table with real children, under every start method and with exception tracking
of child processes on and off: the child's exit status, the agent's state, exit code and supplied
data or exception, and the parent's report of the outcome.

Each start method runs in an interpreter of its own (the start method is fixed per process)."""

import textwrap

import pytest

from xp_helpers import no_block_left_behind  # noqa: F401
from kitbase import SNIPPET_PREAMBLE, marked_json

PRELUDE = SNIPPET_PREAMBLE + """
import json
import multiprocessing as mp
from xp_helpers import *
from tarvik import ERtePolicyID as P
"""

BODY = """
mp.set_start_method(METHOD)
set_up(policies=None if TRACKING else [P.eDisableExceptionTrackingOfChildProcesses])
ROWS = [
    ("value", adds, (3,), {"y": 4}),
    ("returns_ts", returns_ts_xcp, (), {}),
    ("raises_ts", raises_ts_xcp, (), {}),
    ("sys_exit_3", exits, (3,), {}),
    ("value_error", raises_value_error, (), {}),
    ("keyboard_interrupt", raises_keyboard_interrupt, (), {}),
    ("wrong_arguments", adds, (), {}),
]
out = {}
for name, fn, a, k in ROWS:
    ag = Agent(fn)
    assert ag._Start(*a, **k) is True
    popen = ag._XProcessAgent__xpc._Latupin__h._popen
    assert ag._Join() is True and ag._isTerminated and not ag._isAttachedToFW
    xcp = ag._xprocessException
    pid = popen.pid
    out[name] = {
        "status": popen.returncode, "done": ag._isDone, "failed": ag._isFailed, "byCmd": ag._isTerminatedByCmd,
        "xc": ag._xprocessExitCode, "sd": ag._xprocessSuppliedData,
        "xcp": None if xcp is None else [type(xcp).__name__, xcp.code, xcp.message, str(xcp)],
        "pid": pid, "prefix": text("eLogMsg_Latupin_TID_002", f"{ag._xprocessAliasName}:{pid}"),
    }
print("@@" + json.dumps(out), flush=True)
"""

# name: (exit status, done, exit code with tracking on / off, supplied data, what the child reports)
TABLE = {
    "value": (0, True, 0, 0, 7, None),
    "returns_ts": (53, False, 53, 0, None, ("eLogMsg_XProcessTarget_TID_002", "ts")),
    "raises_ts": (52, False, 52, 52, None, ("eLogMsg_XProcessTarget_TID_003", "ts")),
    "sys_exit_3": (54, False, 54, 3, None, ("eLogMsg_XProcessTarget_TID_001", "SystemExit")),
    "value_error": (55, False, 55, 55, None, ("eLogMsg_XProcessTarget_TID_001", "ValueError")),
    "keyboard_interrupt": (55, False, 55, 55, None, ("eLogMsg_XProcessTarget_TID_001", "KeyboardInterrupt")),
    "wrong_arguments": (55, False, 55, 55, None, ("eLogMsg_XProcessTarget_TID_001", "TypeError")),
}
COMPACT = {0: "Success", 52: "DisallowedXcpDataType", 53: "DisallowedSuppliedDataType", 54: "SysExitXcpByChildProcess",
           55: "OtherXcpByChildProcess"}


@pytest.fixture(scope="module")
def texts():
    import xp_helpers
    return xp_helpers


@pytest.mark.parametrize("tracking", [True, False], ids=["tracking", "no-tracking"])
@pytest.mark.parametrize("method", ["fork", "spawn", "forkserver"])
def test_outcome_table(snippet, texts, method, tracking):
    res = snippet(PRELUDE + f"METHOD, TRACKING = {method!r}, {tracking!r}\n" + textwrap.dedent(BODY), timeout=180)
    rows = marked_json(res.stdout)
    out = "\n".join(ln for ln in (res.stdout + res.stderr).splitlines() if not ln.startswith("@@"))
    assert res.returncode == 0, out
    assert "Traceback" not in out and "leaked shared_memory" not in out, out
    for name, (status, done, xc_on, xc_off, sd, report) in TABLE.items():
        row = rows[name]
        assert row["status"] == status, (name, row)
        assert (row["done"], row["failed"], row["byCmd"]) == (done, not done, False), (name, row)
        assert row["xc"] == (xc_on if tracking else xc_off), (name, row)
        assert row["sd"] == sd, (name, row)
        if done:
            assert row["xcp"] is None and f"{row['prefix']}" not in out, (name, row)
            continue
        if tracking:
            # The child's exception in its public form (the exception itself while no glue is
            # registered), carrying the child's own report; the parent logs it with UE_00255.
            kind, code, message, shown = row["xcp"]
            tid, arg = report
            assert (kind, code) == ("_PxsTSException", status), (name, row)
            if arg == "ts":
                # The text of the application's own exception object, as the child made it (one
                # that started fresh has no class-wide bound in force, so that one records nothing).
                assert message.startswith(texts.text(tid, "", "")), (name, row)
            else:
                assert message == texts.text(tid, arg, row["pid"]), (name, row)
            line = row["prefix"] + texts.text("eLogMsg_Latupin_TID_006", shown)
            assert texts.code("UE_00255") in out and line in out, (name, line)
        else:
            assert row["xcp"] is None, (name, row)
            line = row["prefix"] + texts.text("eLogMsg_Latupin_TID_007", xc_off, COMPACT[status])
            assert line in out, (name, line)
    assert out.count(texts.code("UE_00255" if tracking else "UE_00116")) == len(TABLE) - 1, out
