"""The process manager with real child processes in a started framework (front end only, with
multiprocessing enabled), by both start methods: a task starts a child process and gets its
result; the child's entry goes once it ended; the life-cycle manager joins and terminates child
processes through the running service."""

import pytest

from pm_helpers import run_app


@pytest.mark.parametrize("method", ["fork", "spawn"])
def test_a_task_starts_a_child_process_and_the_manager_joins_and_terminates(snippet, method):
    run_app(snippet, f"""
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
    """, timeout=180)


def test_the_service_detaches_a_running_child_when_the_framework_ends(snippet):
    # A child still running when the framework ends is detached by the service's tear-down: its
    # agent no longer belongs to the framework, and the table is gone.
    run_app(snippet, """
    import tempfile
    gate = os.path.join(tempfile.mkdtemp(), "go")
    assert tarvik.StartTarvik() is True
    a = child(gated, gate)
    wait_for(lambda: a._isStarted)
    assert a._isAttachedToFW
    assert tarvik.StopTarvik() and tarvik.JoinTarvik()
    assert not a._isAttachedToFW and PM._Bomizap__tbl is None
    # Still running when it was let go: the agent keeps the detach as its outcome.
    assert "DetachedFromFW" in a._xprocessExitCodeAsStr, a._xprocessExitCodeAsStr
    open(gate, "w").close()
    """, timeout=180)
