"""However a run ends, every child that ended keeps how it ended: its exit code and its state, read
from the agent once the run is over. A run ends by StopTarvik() and JoinTarvik(), by a task's
failure, by one Ctrl-C (the orderly end), by two (the second gives the run up, and the children are
ended without the framework's threads), or by the interpreter's exit without JoinTarvik(). The
children: one that returned before the end, one that a Ctrl-C ends with its own KeyboardInterrupt,
one that leaves Ctrl-C to its parent, and one that outlives the termination signal too (killed).
Each program runs in a session of its own, as a terminal runs it (a Ctrl-C reaches its whole
group), under every start method."""

import json
import os
import signal

import pytest

from sessionkit import Session

HERE = os.path.dirname(os.path.abspath(__file__))
ENV = {"PYTHONPATH": os.pathsep.join([HERE, os.path.dirname(HERE), os.environ["PYTHONPATH"]])}

APP = r'''
import atexit, json, multiprocessing as mp, os, signal, sys, tempfile, threading
import tarvik
from xp_helpers import adds, lives_on, wait_for_file
HOW, METHOD = sys.argv[1], sys.argv[2]
mp.set_start_method(METHOD)


class Cycling(tarvik.Task):
    def RunXTask(self):
        return tarvik.EExecutionCmdID.CONTINUE


class Failing(tarvik.Task):
    """Fails once the program is told to (SIGUSR1), while the main thread waits in JoinTarvik()."""
    go = threading.Event()

    def RunXTask(self):
        self.go.wait()
        raise ValueError("a task's failure ends the run")


signal.signal(signal.SIGUSR1, lambda *_: Failing.go.set())
tarvik.StartTarvik(["--suppress-start-preamble", "--disable-log-highlighting", "--fw-log-level", "kpi"])
assert Cycling().Start()
if HOW == "failure":
    assert Failing().Start()
folder = tempfile.mkdtemp()
children = {"done": tarvik.XProcess(adds)}
assert children["done"]._Start(3, 4) and children["done"]._Join(60.0)
for name, how in {"plain": {}, "polite": {"ctrl_c": "ignored"},
                  "stubborn": {"ctrl_c": "ignored", "sigterm": False}}.items():
    children[name] = tarvik.XProcess(lives_on)
    assert children[name]._Start(os.path.join(folder, name), **how)
for name in ("plain", "polite", "stubborn"):
    wait_for_file(os.path.join(folder, name))
    os.unlink(os.path.join(folder, name))


def outcomes():
    state = lambda c: next((s for s, on in (("done", c._isDone), ("failed", c._isFailed),
                                              ("by command", c._isTerminatedByCmd)) if on), None)
    got = {name: [c._xprocessExitCode, state(c)] for name, c in children.items()}
    print("@@" + json.dumps(got), flush=True)


# after the runtime's own end at the interpreter's exit, which comes before these hooks
atexit.register(outcomes)
print("CHILDREN READY", children["plain"]._xprocessPID, flush=True)
if HOW == "exit without JoinTarvik":
    sys.exit(0)
if HOW == "normal end":
    tarvik.StopTarvik()
print(" ".join(map(str, ("joined", tarvik.JoinTarvik()))), flush=True)
'''

# how the run is ended: what the test does after the program's line "CHILDREN READY"
ENDS = ["normal end", "failure", "one Ctrl-C", "two Ctrl-Cs", "exit without JoinTarvik"]
METHODS = ["fork", "spawn", "forkserver"]


@pytest.mark.timeout(240)
@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("how", ENDS)
def test_every_child_keeps_how_it_ended_however_the_run_ends(how, method):
    with Session(APP, how, method, env=ENV) as s:
        plain = int(s.wait_line("CHILDREN READY").split()[-1])
        if how in ("failure", "one Ctrl-C", "two Ctrl-Cs"):
            s.wait_line("executable task(s)")  # the main thread waits in JoinTarvik()
        if how == "failure":
            s.send(signal.SIGUSR1)
        if how in ("one Ctrl-C", "two Ctrl-Cs"):
            # As a terminal's Ctrl-C, but the plain child's part first, so that it has ended by
            # itself (and the parent has read it) when the framework's end comes: otherwise the
            # termination signal may find it still ending, and it ended by command.
            os.kill(plain, signal.SIGINT)
            s.wait_line("failed with its own exception")
            s.ctrl_c()
        if how == "two Ctrl-Cs":
            s.wait_line("Keyboard interrupt:")
            s.ctrl_c()
        assert s.wait(180) == 0, s.output
        out = s.output
        got = json.loads(next(ln for ln in out.splitlines() if ln.startswith("@@"))[2:])
        # a Ctrl-C ends the plain child with its own KeyboardInterrupt; else the framework's end
        # terminates it; the stubborn child is killed once its time to end is over
        plain = [55, "failed"] if "Ctrl-C" in how else [-15, "by command"]
        assert got == {"done": [0, "done"], "plain": plain, "polite": [-15, "by command"],
                       "stubborn": [-9, "by command"]}, out
        if how != "exit without JoinTarvik":
            assert f"joined {how == 'normal end' or how == 'one Ctrl-C'}" in out, out
        assert "nanobind" not in out and "leaked" not in out, out
        # (a failed run's result shows its task's traceback, indented)
        assert not [ln for ln in out.splitlines() if ln.startswith("Traceback")], out
        assert s.left_behind() == ([], []), out


GIVE_UP = """
import json, os, tempfile
from xp_helpers import *
pm = set_up()
folder = tempfile.mkdtemp()
agents = {"returned": Agent(adds), "unstarted": Agent(adds)}
assert agents["returned"]._Start(3, 4)
for name, how in {"running": {}, "stubborn": {"ctrl_c": "ignored", "sigterm": False}}.items():
    agents[name] = Agent(lives_on)
    assert agents[name]._Start(os.path.join(folder, name), **how)
    wait_for_file(os.path.join(folder, name))
    os.unlink(os.path.join(folder, name))
os.rmdir(folder)
assert wait_for(lambda: not is_running(agents["returned"]._xprocessPID))
# As in a run given up: the life cycle has left normal operation, so no poll reads a child's end,
# and no thread of the framework books one; the give-up alone ends the children and books them.
pm.proxy.normal = False
Conn._EndAllChildren()
state = lambda a: next((s for s, on in (("done", a._isDone), ("failed", a._isFailed),
                                          ("by command", a._isTerminatedByCmd)) if on), None)
print("@@" + json.dumps({n: [a._xprocessExitCode, state(a), a._xprocessSuppliedData, a._isAttachedToFW]
                         for n, a in agents.items()}), flush=True)
"""


@pytest.mark.timeout(120)
@pytest.mark.parametrize("method", METHODS)
def test_a_give_up_books_the_end_of_every_child(snippet, method):
    res = snippet(f"import multiprocessing\nmultiprocessing.set_start_method({method!r})\n" + GIVE_UP,
                  preamble=True, timeout=90)
    out = res.stdout + res.stderr
    assert res.returncode == 0, out
    got = json.loads(next(ln for ln in res.stdout.splitlines() if ln.startswith("@@"))[2:])
    # a child that ended by itself keeps its result; one ended by the give-up is ended by command,
    # killed when it outlived its time to end; an unstarted one is detached
    assert got == {"returned": [0, "done", 7, False], "unstarted": [51, None, None, False],
                   "running": [-15, "by command", None, False], "stubborn": [-9, "by command", None, False]}, out
    assert "Traceback" not in out and "leaked shared_memory" not in out, out


INTERRUPTED = """
import json, os, signal, tempfile, threading
from xp_helpers import *
pm = set_up()
folder = tempfile.mkdtemp()
files = {name: os.path.join(folder, name) for name in ("first", "second")}
first, second = Agent(outlives_sigterm), Agent(outlives_sigterm if CASE == "in the time to end" else lives_on)
assert first._Start(files["first"])
# the second ends by itself 2.5 s after the termination signal, within its time to end
assert second._Start(files["second"], 2.5) if CASE == "in the time to end" else second._Start(files["second"])
for path in files.values():
    wait_for_file(path)
pm.proxy.normal = False
if CASE == "waiting for a thread inside an agent":
    # a thread of the abandoned run that ends the first child itself, holding its agent's lock
    threading.Thread(target=first._Terminate).start()
    assert wait_for(lambda: open(files["first"]).read() == "SIGTERM\\n")
threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGINT)).start()
try:
    Conn._EndAllChildren()
    print("not interrupted", flush=True)
except KeyboardInterrupt:
    print("interrupted", flush=True)
for path in files.values():
    os.unlink(path)
os.rmdir(folder)
print("@@" + json.dumps([[a._xprocessExitCode, a._isTerminatedByCmd, a._isAttachedToFW, is_running(a._xprocessPID)]
                         for a in (first, second)]), flush=True)
"""


@pytest.mark.timeout(120)
@pytest.mark.parametrize("case", ["in the time to end", "waiting for a thread inside an agent"])
def test_a_ctrl_c_during_a_give_up_kills_every_child_at_once_and_books_it(snippet, case):
    # The interrupt ends every wait: each child is killed at once (the second, which would have
    # ended by itself within its time to end, too; and one the give-up had not signalled yet). It
    # does not end the booking: no child is left running or without its end (ended by command),
    # and the interrupt passes on.
    res = snippet(f"CASE = {case!r}\n" + INTERRUPTED, preamble=True, timeout=90)
    out = res.stdout + res.stderr
    assert res.returncode == 0, out
    assert "interrupted" in res.stdout.splitlines(), out
    got = json.loads(next(ln for ln in res.stdout.splitlines() if ln.startswith("@@"))[2:])
    assert got == [[-9, True, False, False], [-9, True, False, False]], out
    assert "Traceback" not in out and "leaked shared_memory" not in out, out
