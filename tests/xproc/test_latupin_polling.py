"""The parent's judgement of an ended child (the polling table): what the child left in its token,
or its exit status when the token never became ready, decides the state, the exit code and the
supplied data the agent receives, and the report the parent logs. A running child's token is
never read, even when its write is complete. Every case ends with the child's named block gone.

The children write their tokens by hand and end with os._exit, so every row of the table can be
reached. The table runs under every start method, each in an interpreter of its own."""

import textwrap

import pytest

from xp_helpers import no_block_left_behind  # noqa: F401
from kitbase import SNIPPET_PREAMBLE, marked_json

PRELUDE = SNIPPET_PREAMBLE + """
import json, signal
from xp_helpers import *
pm = set_up()

def token_name(fn):
    # the child learns the name of its token through its start arguments
    ag = Agent(fn)
    return ag, ag._XProcessAgent__xpc._Latupin__t._tokenName

def finish(ag, conn):
    pid = conn._processPID
    prefix = text("eLogMsg_Latupin_TID_002", f"{conn._processAliasName}:{pid}")
    assert ag._Join() is True
    assert not conn.isValid and conn._GetPState() is None
    xcp = ag._xprocessException
    return {"state": [ag._isDone, ag._isFailed, ag._isTerminatedByCmd], "xc": ag._xprocessExitCode,
            "sd": repr(ag._xprocessSuppliedData), "xcp": None if xcp is None else [type(xcp).__name__, xcp.code],
            "prefix": prefix}
"""

# case: (what the child does, expected state (done, failed, by command), exit code, supplied data,
#        report: (error code or "warning" or None, text identifier, its arguments))
CASES = {
    "plain-integer": (
        "ag, n = token_name(writes_raw); ag._Start(n, 12345)",
        [False, True, False], 49, "None", ("UE_00115", "eLogMsg_Latupin_TID_008", "payload")),
    "exit-data-disallowed-no-data": (
        "ag, n = token_name(writes_raw); ag._Start(n, exit_data(None, E.eDisallowedSuppliedDataType, 0))",
        [False, True, False], 0, "None", ("UE_00116", "eLogMsg_Latupin_TID_007", (0, "DisallowedSuppliedDataType"))),
    "exit-data-carrying-exception": (
        "ag, n = token_name(writes_raw); "
        "ag._Start(n, exit_data(TSXcp(msg_='boom', code_=55, maxXPS_=9728), E.eOtherXcpByChildProcess, 55))",
        [False, True, False], 55, "None", ("UE_00255", "eLogMsg_Latupin_TID_006", "xcp")),
    "exit-data-success": (
        "ag, n = token_name(writes_raw); ag._Start(n, exit_data('a text', E.eSuccess, 0))",
        [True, False, False], 0, "'a text'", None),
    "base-exchange-exception": (
        "ag, n = token_name(writes_raw); ag._Start(n, Xcp(msg_='odd', code_=44, maxXPS_=9728))",
        [False, True, False], 44, "None", ("UE_00254", "eLogMsg_Latupin_TID_020", "payload")),
    "nothing-supplied-status-5": (
        "ag, n = token_name(writes_raw); ag._Start(n, None, 5)",
        [False, True, False], 5, "None", ("UE_00253", "eLogMsg_Latupin_TID_019", ())),
    "corrupt-header": (
        "ag, n = token_name(corrupts_header); ag._Start(n)",
        [False, True, False], 41, "None", ("UE_00249", "eLogMsg_Latupin_TID_017", ())),
    "no-token-status-0": (
        "ag = Agent(ends_without_writing); ag._Start(0)",
        [True, False, False], 0, "None", ("warning", "eLogMsg_Latupin_TID_011", (0,))),
    "no-token-status-1": (
        "ag = Agent(ends_without_writing); ag._Start(1)",
        [False, True, False], 1, "None", ("UE_00247", "eLogMsg_Latupin_TID_011", (1,))),
    "sigterm-from-outside": (
        "ag = Agent(ends_by_signal); ag._Start('SIGTERM')",
        [False, False, True], -15, "None", ("warning", "eLogMsg_Latupin_TID_011", ("-15:SIGTERM",))),
    "sigkill-before-write": (
        "ag = Agent(kills_itself); ag._Start('before')",
        [False, True, False], -9, "None", ("UE_00247", "eLogMsg_Latupin_TID_011", (-9,))),
    "sigkill-during-write": (
        "ag = Agent(kills_itself); ag._Start('during')",
        [False, True, False], -9, "None", ("UE_00247", "eLogMsg_Latupin_TID_011", (-9,))),
}


@pytest.fixture(scope="module")
def helpers():
    import xp_helpers
    return xp_helpers


RUN_CASES = """
import multiprocessing as mp
mp.set_start_method(METHOD)
out = {}
for case, start in CASES.items():
    print("MARK", case, flush=True)
    exec(start)
    out[case] = finish(ag, ag._XProcessAgent__xpc)
print("MARK end", flush=True)
print("@@" + json.dumps(out), flush=True)
"""


@pytest.mark.parametrize("method", ["fork", "spawn", "forkserver"])
def test_polling_table(snippet, helpers, method):
    cases = {case: row[0] for case, row in CASES.items()}
    res = snippet(PRELUDE + f"METHOD = {method!r}\nCASES = {cases!r}\n" + RUN_CASES, timeout=180)
    rows = marked_json(res.stdout)
    out = "\n".join(ln for ln in (res.stdout + res.stderr).splitlines() if not ln.startswith("@@"))
    assert res.returncode == 0, out
    assert "Traceback" not in out and "leaked shared_memory" not in out, out
    # the lines each case logged: those between its mark and the next one
    logged, current = {}, None
    for ln in out.splitlines():
        if ln.startswith("MARK "):
            current = ln[5:]
            logged[current] = []
        elif current is not None:
            logged[current].append(ln)
    for case, (_, state, xc, sd, report) in CASES.items():
        r, lines = rows[case], "\n".join(logged[case])
        assert (r["state"], r["xc"], r["sd"]) == (state, xc, sd), (case, r, lines)
        prefix = r["prefix"]
        if report is None:
            assert prefix not in lines, (case, lines)
            continue
        kind, tid, args = report
        if args == "payload":
            # the parent-side exception that stands for the payload: its text form is in the report
            assert prefix + helpers.text(tid, "")[:-1] in lines, (case, lines)
        elif args == "xcp":
            assert r["xcp"] == ["_PxsTSException", 55] and prefix + helpers.text(tid, "")[:-1] in lines, (case, lines)
        else:
            assert prefix + helpers.text(tid, *args) in lines, (case, lines)
        if kind == "warning":
            assert "WNG" in next(ln for ln in lines.splitlines() if prefix in ln), (case, lines)
            assert ":-20" not in lines, (case, lines)  # no user error
        else:
            assert lines.count(helpers.code(kind)) == 1, (case, lines)


def test_an_unexpected_payload_becomes_a_parent_side_failure(snippet):
    res = snippet(PRELUDE + textwrap.dedent("""
        ag, n = token_name(writes_raw)
        ag._Start(n, 12345)
        conn = ag._XProcessAgent__xpc
        prefix = text("eLogMsg_Latupin_TID_002", f"{conn._processAliasName}:{conn._processPID}")
        assert ag._Join()
        inner = prefix + text("eLogMsg_Latupin_TID_016", "int")
        print("@@", prefix + text("eLogMsg_Latupin_TID_008", "PxsPSException (code 49): " + inner))
    """))
    out = res.stdout + res.stderr
    assert res.returncode == 0, out
    expected = next(ln for ln in res.stdout.splitlines() if ln.startswith("@@"))[3:]
    assert expected in out.replace("@@ " + expected, ""), out


def test_a_running_childs_token_is_not_read_before_it_ends(snippet):
    # The child's write is complete and its header says so, but the child still runs (a finaliser
    # of its process runner sleeps): the parent leaves the token for a poll after the child's end.
    res = snippet(PRELUDE + textwrap.dedent("""
        ag, conn = started(lingers_after_write, 3, "late")
        tok = conn._Latupin__t
        deadline = time.time() + 30
        while tok._IsReadyToLoad() is not E.eSuccess:
            assert time.time() < deadline
            time.sleep(0.01)
        assert conn._Latupin__h.is_alive()
        for _ in range(5):
            assert ag._isRunning and not ag._isTerminated and conn.isValid
            assert conn._Latupin__t is tok and os.path.exists(os.path.join(SHM_DIR, tok._tokenName))
        assert ag._Join() is True
        assert ag._isDone and ag._xprocessSuppliedData == "late" and ag._xprocessExitCode == 0
        print("ok")
    """))
    assert res.returncode == 0 and "ok" in res.stdout, res.stdout + res.stderr


def test_no_evaluation_outside_normal_mode(snippet):
    res = snippet(PRELUDE + textwrap.dedent("""
        ag, conn = started(returns, 7)
        pm.proxy.normal = False
        time.sleep(0.5)
        before = conn._Latupin__h
        assert conn._GetPState() is None and conn._JoinProcess() is False
        assert conn.isValid and conn._Latupin__h is before and conn._Latupin__t is not None
        pm.proxy.normal = True
        assert ag._Join() is True and ag._isDone and ag._xprocessSuppliedData == 7
        print("ok")
    """))
    assert res.returncode == 0 and "ok" in res.stdout, res.stdout + res.stderr


def test_an_ended_childs_token_is_looked_at_once_and_nothing_sleeps(snippet):
    # A child ends before it writes its token (its write would come before its end): the poll that
    # finds it ended looks at the token once and judges it by its exit status, and the release of
    # the connection closes its host process object at once, all without a sleep of the polling
    # thread (its voluntary context switches, read from the kernel: each sleep is one).
    res = snippet(PRELUDE + textwrap.dedent("""
        import resource
        # The child ends only when told: one that ended at once could be found ended (and reaped)
        # by the start's own look at it, before the poll below.
        told, tell = os.pipe()
        ag, conn = started(ends_without_writing_when_told, told, 3)
        pid = conn._processPID
        os.write(tell, b"x")
        def zombie():   # ended, not reaped yet: the poll below is the first to find it ended
            with open(f"/proc/{pid}/stat") as f:
                return f.read().rsplit(")", 1)[1].split()[0] == "Z"
        assert wait_for(zombie)
        before = resource.getrusage(resource.RUSAGE_THREAD).ru_nvcsw
        state = conn._GetPState()
        slept = resource.getrusage(resource.RUSAGE_THREAD).ru_nvcsw - before
        assert state == S.ePFailed and ag._xprocessExitCode == 3 and not conn.isValid, (state, ag._xprocessExitCode)
        assert slept <= 1, f"the poll slept {slept} times"
        print("ok")
    """))
    assert res.returncode == 0 and "ok" in res.stdout, res.stdout + res.stderr
