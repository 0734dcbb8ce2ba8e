"""Children forked while other threads of the parent hold the runtime's locks: threads log in a loop,
send through a framework queue, take and give a framework mutex, draw runtime seeds and texts, and
poll another child through its agent (the agent's lock, the connection's mutex, the state holder's
mutex) and the start-method policy. Every child of a hundred must end with its expected status: nothing on the child's path
waits for a lock another parent thread held at the fork. The host's locks on that path: a child forked while another
thread holds the host's resource-tracker lock ends, and the child's entry imports no module (whose lock another thread
may hold)."""

import textwrap

import pytest

from xp_helpers import no_block_left_behind  # noqa: F401
from kitbase import marked_json

BODY = """
import io, json, os, sys, threading, traceback
from xp_helpers import *
from tarvikrte._rfw.fwssys.fwcore.logging import gofeze
from tarvikrte._rfw.fwssys.fwcore.ipc.ipcp.duram import _Mutex
from tarvikrte._rfw.fwssys.fwmsg.disp.garebig import _Garebig
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as EC

real_stdout = sys.stdout
# The host's own buffered console streams keep a lock of their own across a fork; the parent's
# lines go to memory instead, so that only the runtime's locks are tried here.
sys.stdout = sys.stderr = io.StringIO()
# What fails here is told on the real stream, with what the parent's threads wrote meanwhile.
def tell(*exc):
    traceback.print_exception(*exc, file=sys.__stderr__)
    sys.__stderr__.write(sys.stdout.getvalue()[-3000:])
sys.excepthook = tell
pm = set_up()

stop = threading.Event()
def forever(fn):
    def loop():
        while not stop.is_set():
            fn()
    t = threading.Thread(target=loop, daemon=True)
    t.start()
    return t

queue = _Garebig()
mutex = _Mutex()
def log():
    gofeze._LogWarning("a task logging in a loop")
    gofeze._LogErrorEC(EC.UE_00247, "and reporting errors")
def send():
    queue.Push({"n": 1})
    queue.Pop()
def hold():
    mutex.Take()
    mutex.Give()
def draw():
    fubusi._PxsSeed.CheckCreateMasterSeed()
    text("eLogMsg_XProcessTarget_TID_001", "X", 1)
watched = Agent(sleeps)
assert watched._Start(3600)   # ends by the terminate below, however long the children take
def poll():
    watched._isRunning
    Policy._ToString()
threads = [forever(f) for f in (log, log, send, hold, draw, poll)]

results = []
for i in range(100):
    fails = i % 2 == 1
    ag = Agent(raises_value_error if fails else returns)
    assert ag._Start(f"v{i}") is True
    popen = ag._XProcessAgent__xpc._Latupin__h._popen
    assert ag._Join(60000) is True, (i, popen.pid, popen.poll())
    results.append([popen.returncode, ag._isDone, ag._xprocessExitCode,
                    ag._xprocessSuppliedData if not fails else ag._xprocessException.reason is not None])
stop.set()
for t in threads:
    t.join(30)
assert watched._Terminate()
real_stdout.write("@@" + json.dumps(results) + "\\n")
"""


@pytest.mark.timeout(420)
def test_a_hundred_children_forked_while_other_threads_hold_runtime_locks(snippet):
    res = snippet(textwrap.dedent(BODY), timeout=400)
    out = res.stdout + res.stderr
    assert res.returncode == 0, out[-5000:]
    results = marked_json(res.stdout)
    assert len(results) == 100
    for i, (status, done, xc, data) in enumerate(results):
        if i % 2:
            assert (status, done, xc, data) == (55, False, 55, True), (i, results[i])
        else:
            assert (status, done, xc, data) == (0, True, 0, f"v{i}"), (i, results[i])


# The host's locks on a child's path: the resource tracker's lock (every token a parent thread makes
# or removes takes it, and so do the tokens of a child that runs children of its own) is held across
# every fork; the child's entry imports nothing, so no module lock another parent thread held at the
# fork is ever waited for in the child.
HOST_LOCKS = """
import os, signal, sys, threading
from xp_helpers import *
from multiprocessing import resource_tracker
set_up()


def joined(ag):
    # The child's end within a generous bound; a child that hangs is killed, so the run ends.
    if ag._Join(20000):
        return True
    os.kill(ag._XProcessAgent__xpc._processPID, signal.SIGKILL)
    ag._Join(10000)
    return False
"""


def test_a_child_forked_while_another_thread_holds_the_resource_tracker_lock(snippet):
    res = snippet(HOST_LOCKS + textwrap.dedent("""
    ag = Agent(returns)            # its token is made: the tracker's lock is free again
    lock = resource_tracker._resource_tracker._lock
    held, release = threading.Event(), threading.Event()
    def hold():
        with lock:
            held.set()
            release.wait(60)
    holder = threading.Thread(target=hold)
    holder.start()
    assert held.wait(30)
    threading.Timer(0.5, release.set).start()
    assert ag._Start("v") is True  # the fork waits until the holder let go
    assert joined(ag) and ag._isDone and ag._xprocessSuppliedData == "v"
    holder.join(30)
    # Both sides go on using the tracker: the parent makes and reads further tokens.
    again = Agent(adds)
    assert again._Start(1) and joined(again) and again._xprocessSuppliedData == 2
    print("ok\\n", end="", flush=True)
    """), timeout=120)
    out = res.stdout + res.stderr
    assert res.returncode == 0 and "ok" in res.stdout.splitlines(), out


def test_the_child_entry_imports_no_module(snippet):
    res = snippet(HOST_LOCKS + textwrap.dedent("""
    parent = os.getpid()
    def audit(event, args):
        if event == "import" and os.getpid() != parent:
            os.write(2, f"IMPORT IN CHILD {args[0]}\\n".encode())
    warm = Agent(returns)
    assert warm._Start(0) and joined(warm)    # the parent's first child: its own imports are done
    sys.addaudithook(audit)
    for target, arg in ((returns, 1), (raises_value_error, "x"), (exits, 3), (returns_ts_xcp, None)):
        ag = Agent(target)
        assert (ag._Start(arg) if arg is not None else ag._Start()) and joined(ag), target
    print("ok\\n", end="", flush=True)
    """), timeout=120)
    out = res.stdout + res.stderr
    assert res.returncode == 0 and "ok" in res.stdout.splitlines(), out
    assert "IMPORT IN CHILD" not in out, out
