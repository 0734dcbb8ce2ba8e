"""The process manager with real child processes in a started framework (front end only, with
multiprocessing enabled), by both start methods: a task starts a child process and gets its
result; the child's entry goes once it ended; the life-cycle manager joins and terminates child
processes through the running service; no child outlives the framework's end."""

import pytest

from pm_helpers import APP_PRELUDE, is_running, run


@pytest.mark.parametrize("method", ["fork", "spawn"])
def test_a_task_starts_a_child_process_and_the_manager_joins_and_terminates(snippet, method):
    run(snippet, f"""
    mp.set_start_method({method!r})
    assert tarvik.StartTarvik() is True
    pm = PM._GetInstance()
    assert pm is not None and pm.isRunning

    import tempfile
    gate = os.path.join(tempfile.mkdtemp(), "go")

    class Parent(tarvik.Task):
        def RunXTask(self):
            a = child(gated, gate, value=7, alias="gated")
            self.agent, self.pid = a, a._xprocessPID
            # Accepted: entered under its confirmed UID while it runs.
            self.entered = list(PM._Bomizap__tbl or {{}})
            self.joinable = pm._GetJoinableList([self.pid])
            open(gate, "w").close()
            self.got = (a._Join(20000), a._xprocessSuppliedData, a._xprocessExitCode)
            return tarvik.EExecutionCmdID.STOP

    t = Parent()
    assert t.Start() and t.Join(30000)
    assert t.got == (True, 7, 0), t.got
    assert t.entered == [t.agent._XProcessAgent__uid] and t.agent._XProcessAgent__uid > 0, (t.entered, t.agent._XProcessAgent__uid)
    assert t.joinable == [t.agent]
    # The ended child's entry is dropped by a later cycle.
    wait_for(lambda: PM._Bomizap__tbl == {{}})

    # The life-cycle manager joins every child process, then the ones named by PID.
    gate = os.path.join(tempfile.mkdtemp(), "go")
    b, c = child(gated, gate, 2), child(gated, gate, 3)
    open_gate_soon(gate)
    left = ["x"]
    assert tarvik.JoinProcesses(timeout_=30000, notJoined_=left) == 2 and left == [], left
    assert (b._xprocessSuppliedData, c._xprocessSuppliedData) == (2, 3)
    d, e = child(sleeps, 60), child(adds, 5)
    left = []
    assert tarvik.JoinProcesses([e._xprocessPID], timeout_=30000, notJoined_=left) == 1 and left == []
    assert e._xprocessSuppliedData == 6
    # A child that does not end within the time-out is answered back (its agent).
    n = tarvik.JoinProcesses([d._xprocessPID], timeout_=300, notJoined_=left)
    assert n == 0 and left == [d], (n, left, d._isStarted, d._isTerminated, d._xprocessExitCode, d._isAttachedToFW)

    # Termination through the service's joinable list: by PID, then all that are left.
    f = child(sleeps, 60)
    wait_for(lambda: pm._GetJoinableList() == [d, f])
    assert tarvik.TerminateProcesses([f._xprocessPID]) == 1
    wait_for(lambda: f._isTerminated)
    assert tarvik.TerminateProcesses([f._xprocessPID]) == 0
    assert tarvik.TerminateProcesses() == 1
    wait_for(lambda: d._isTerminated and PM._Bomizap__tbl == {{}})
    assert d._isTerminatedByCmd and f._isTerminatedByCmd
    # Each was ended by the signal, and is read so.
    assert (d._xprocessExitCode, f._xprocessExitCode) == (-signal.SIGTERM, -signal.SIGTERM), (d._xprocessExitCode, f._xprocessExitCode)
    assert f._xprocessExitCodeAsStr.startswith(f"-{{int(signal.SIGTERM)}}:"), f._xprocessExitCodeAsStr
    assert tarvik.StopTarvik() and tarvik.JoinTarvik()
    assert PM._GetInstance() is None and PM._Bomizap__tbl is None
    """, prelude=APP_PRELUDE, timeout=180)


ENDING_RUN = """
import tempfile
d = tempfile.mkdtemp()
ready = lambda n: os.path.join(d, n)
assert tarvik.StartTarvik() is True
# One child that takes the termination signal, one that ignores it, and two started by a task's
# thread that ignore it: the task terminates one of them itself and leaves the other running.
plain = child(gated, ready("never"), alias="plain")
stubborn = child(ignores_term, ready("main"), alias="stubborn")

class Starter(tarvik.Task):
    def RunXTask(self):
        self.kept = child(ignores_term, ready("kept"), alias="kept")
        ended = child(ignores_term, ready("ended"))
        wait_for(lambda: os.path.exists(ready("ended")))
        self.ended = (ended._Terminate(), ended._xprocessExitCode, is_running(ended._xprocessPID))
        return tarvik.EExecutionCmdID.STOP

t = Starter()
assert t.Start() and t.Join(60000)
assert t.ended == (True, -signal.SIGKILL, False), t.ended
assert wait_for(lambda: all(os.path.exists(ready(n)) for n in ("main", "kept")))
agents = [plain, stubborn, t.kept]
print("PIDS", [a._xprocessPID for a in agents], flush=True)
"""


@pytest.mark.parametrize("end", ["stop and join", "exit without stop"])
def test_no_child_outlives_the_framework(snippet, end):
    # The children still running when the framework ends are ended by the service's tear-down,
    # given their time to end together: the one that takes the termination signal ends by it, the
    # ones that ignore it are killed. None runs on past the run, nor keeps the interpreter's exit
    # waiting (the host joins its children then): an exit waiting for one runs out of time here.
    body = ENDING_RUN
    if end == "stop and join":
        body += """
assert tarvik.StopTarvik() and tarvik.JoinTarvik()
assert PM._Bomizap__tbl is None
for a in agents:
    assert a._isTerminatedByCmd and not a._isAttachedToFW and not is_running(a._xprocessPID), a
assert [a._xprocessExitCode for a in agents] == [-signal.SIGTERM, -signal.SIGKILL, -signal.SIGKILL]
"""
    out = run(snippet, body, prelude=APP_PRELUDE + "from pm_helpers import ignores_term, is_running\n", timeout=90)
    pids = eval(next(ln for ln in out.splitlines() if ln.startswith("PIDS "))[5:])
    assert not [p for p in pids if is_running(p)], out
    # A killed child is gone when the tear-down reads it: no line says it is still running (at
    # the default log level its lines of an end by command are not shown).
    from tarvikrte._rfw.fwtdb.gilado import _EGilado as G
    from tarvikrte._rfw.fwtdb.runuti import _Runuti
    still_running = _Runuti.GetText(G.eLogMsg_Latupin_TID_014).split("{")[0]
    assert still_running not in out, out
