"""Children ended by signals, and what the parent reads of them: a child killed by SIGKILL while a
join waits for it, children killed at every moment of writing a large result (the parent reads
either the whole result or none, never a part), a child given SIGTERM (ended by command), and a
result too large for its token (never a success). Each start method runs in a fresh interpreter."""

import textwrap

import pytest

import rel_helpers  # noqa: F401  (the child-process helpers on the path)
from xp_helpers import no_block_left_behind  # noqa: F401
from kitbase import marked_json

BODY = """
import hashlib, json, os, signal, sys, threading, time
import multiprocessing as mp
import rel_helpers
from xp_helpers import *
from ut_standins import wait_for
import child_targets

mp.set_start_method(METHOD)
set_up()

def outcome(ag):
    sd = ag._xprocessSuppliedData
    return {"done": ag._isDone, "failed": ag._isFailed, "byCmd": ag._isTerminatedByCmd,
            "xc": ag._xprocessExitCode, "xcp": ag._xprocessException is not None,
            "sd": hashlib.sha256(sd).hexdigest() if isinstance(sd, bytes) else repr(sd)}

def killed_while_joined(sig):
    ag = Agent(sleeps)
    assert ag._Start(60, "late")
    assert wait_for(lambda: ag._isRunning)
    answer = {}
    joiner = threading.Thread(target=lambda: answer.setdefault("join", ag._Join()))
    joiner.start()
    time.sleep(0.2)                       # the join is waiting (or about to): it wakes either way
    os.kill(ag._xprocessPID, sig)
    joiner.join(60)
    assert not joiner.is_alive()
    return answer["join"], outcome(ag)

out = {"sigkill": killed_while_joined(signal.SIGKILL), "sigterm": killed_while_joined(signal.SIGTERM)}

# a large result, and SIGKILL at moments spread over its serialisation and its copy into the token
SIZE = 24 * 2 ** 20
expected = hashlib.sha256(child_targets.big_result(SIZE)).hexdigest()
sweep = []
for delay_ms in range(0, DELAYS_MS, STEP_MS):
    ag = Agent(child_targets.killed_after, maxSDSize_=2 * SIZE)
    assert ag._Start(delay_ms, SIZE)
    assert ag._Join(120000)
    sweep.append(outcome(ag))
out["sweep"] = sweep
out["expected"] = expected

ag = Agent(returns_big, maxSDSize_=1024)
assert ag._Start(4096) and ag._Join(60000)
out["too_big"] = outcome(ag)
print("@@" + json.dumps(out), flush=True)
"""


@pytest.mark.timeout(600)
@pytest.mark.parametrize("method,delays,step", [("fork", 80, 1), ("forkserver", 200, 5), ("spawn", 200, 5)])
def test_what_the_parent_reads_of_children_ended_by_signals(snippet, method, delays, step):
    res = snippet(f"METHOD, DELAYS_MS, STEP_MS = {method!r}, {delays}, {step}\n" + textwrap.dedent(BODY), timeout=540)
    out = res.stdout + res.stderr
    assert res.returncode == 0, out[-5000:]
    assert "Traceback" not in out and "leaked shared_memory" not in out, out[-5000:]
    got = marked_json(res.stdout)

    joined, killed = got["sigkill"]
    assert joined is True
    assert killed == {"done": False, "failed": True, "byCmd": False, "xc": -9, "xcp": False, "sd": "None"}, killed
    joined, termed = got["sigterm"]
    # ended by command: a SIGTERM is how a child is told to stop
    assert joined is True
    assert termed == {"done": False, "failed": False, "byCmd": True, "xc": -15, "xcp": False, "sd": "None"}, termed

    # every kill ends in one of two outcomes: the whole result (the token was complete before the
    # signal came) or none; never a part of it, never an error of the exchange
    whole = {"done": True, "failed": False, "byCmd": False, "xc": 0, "xcp": False, "sd": got["expected"]}
    none = {"done": False, "failed": True, "byCmd": False, "xc": -9, "xcp": False, "sd": "None"}
    for i, o in enumerate(got["sweep"]):
        assert o in (whole, none), (i, o)
    assert none in got["sweep"], got["sweep"]
    assert "Traceback" not in out, out[-5000:]

    too_big = got["too_big"]
    assert not too_big["done"] and too_big["failed"] and too_big["xc"] not in (0, None), too_big


# ---------------------------------------------------------------------------------------------
# A child is ended with SIGTERM whatever its parent does with that signal
# ---------------------------------------------------------------------------------------------
INHERITED = """
import json, multiprocessing as mp, os, signal, tempfile
import rel_helpers
import tarvik
from child_targets import leaves_signals_to_parent
from xp_helpers import outlives_sigterm, wait_for_file

mp.set_start_method(METHOD)
if PARENT == "the guide's handler":
    signal.signal(signal.SIGTERM, lambda *_: tarvik.StopTarvik())
elif PARENT == "ignored":
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
tarvik.StartTarvik(["--suppress-start-preamble", "--disable-log-highlighting"])
folder = tempfile.mkdtemp()


def started(fn, name, *args):
    # in its target (a signal before that would meet the child's start, not its target)
    ready = os.path.join(folder, name)
    child = tarvik.XProcess(fn)
    if PARENT == "blocked":
        # here: the host's start of its resource tracker, with the first child's block, unblocks
        # SIGTERM in the thread that starts it
        signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM})
    assert child._Start(*args, ready)
    wait_for_file(ready)
    return child, ready


def ended(child):
    return [child._xprocessExitCode, child._isTerminatedByCmd]


out = {}
child, _ = started(leaves_signals_to_parent, "plain", 3600, ())
assert child._Terminate()
out["terminate"] = ended(child)
# a handler the target installs itself is kept: the signal reaches it, and the child, which runs
# on, is killed once its time to end is over
child, ready = started(outlives_sigterm, "own handler")
assert child._Terminate()
out["own handler"] = ended(child) + [open(ready).read()]
# the framework's end terminates the children still running
last, _ = started(leaves_signals_to_parent, "last", 3600, ())
tarvik.StopTarvik()
out["joined"] = tarvik.JoinTarvik()
out["at the end"] = ended(last)
for name in os.listdir(folder):
    os.unlink(os.path.join(folder, name))
os.rmdir(folder)
print("@@" + json.dumps(out), flush=True)
"""


@pytest.mark.timeout(300)
@pytest.mark.parametrize("method", ["fork", "spawn", "forkserver"])
@pytest.mark.parametrize("parent", ["the guide's handler", "ignored", "blocked"])
def test_a_child_ends_on_sigterm_whatever_its_parent_set(snippet, method, parent):
    # A forked child inherits its parent's handler and blocked signals, and every child (a fresh
    # one and the fork server's too) the parent's SIG_IGN: the child takes SIGTERM's default,
    # unblocked, before its target runs, so the framework's terminate ends it at once (-15), not by
    # the kill after its time to end (-9).
    res = snippet(f"METHOD, PARENT = {method!r}, {parent!r}\n" + textwrap.dedent(INHERITED), timeout=240)
    out = res.stdout + res.stderr
    assert res.returncode == 0, out
    assert "Traceback" not in out and "leaked shared_memory" not in out, out
    assert marked_json(res.stdout) == {"terminate": [-15, True], "own handler": [-9, True, "SIGTERM\n"],
                                       "joined": True, "at the end": [-15, True]}, out
