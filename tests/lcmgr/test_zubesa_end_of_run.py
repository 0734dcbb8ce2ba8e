"""The end of a run through the public API, each in a fresh interpreter: a task that reports a fatal
error and keeps its callback busy (sleeping, or creating a child process) ends the run with its own
failure and the join comes back; the application's main thread ends while the framework runs (alone,
or with a daemon thread inside JoinTarvik), and the exit stops and joins the framework cleanly; a
refused construction of the manager leaves nothing behind; runs follow one another in one process
while a child process outlives each run, and a run that ceases past the process manager's tear-down
still detaches its running child."""

import subprocess
import sys
import textwrap
import time

import pytest

from conftest import ROOT
from testkit import codes_in
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as EC

CYCLING = '''
import os, threading, time, tarvik
tarvik.RtePolicyConfigure([tarvik.ERtePolicyID.eEnableAutoStop])
class Cycling(tarvik.Task):
    def __init__(self):
        cfg = tarvik.TaskConfig(); cfg.runPhaseFrequencyMS = 5
        super().__init__(taskConfig_=cfg)
    def RunXTask(self):
        return tarvik.EExecutionCmdID.CONTINUE
'''
TASK = CYCLING + "assert tarvik.StartTarvik()\n"

# What a run with no failure of its own never prints.
FAILURE_MARKS = ("Life-cycle failure", "Internal fatal error", "FAILED", "nanobind: leaked", "Traceback")


@pytest.mark.parametrize("busy", ["sleep", "child process"])
def test_a_task_with_a_fatal_error_that_stays_busy_fails_the_run_alone_and_the_join_returns(snippet, busy):
    # The task's fatal error waits, pending, in the framework main task's error handler for a run
    # cycle or more: the main task reports it once the shut-down runs, and does not fail itself.
    work = ("time.sleep(0.3)" if busy == "sleep" else
            'p = tarvik.XProcess(square, "child"); print("child", p._Start(3), p._Join(2.0), flush=True)')
    res = snippet(TASK + textwrap.dedent(f'''
    def square(x):
        return x * x
    class Failing(tarvik.Task):
        def RunXTask(self):
            tarvik.SetCurTaskFatalError("boom")
            {work}
            return tarvik.EExecutionCmdID.STOP
    t = Failing()
    assert t.Start()
    print("task joined", t.Join(20000), flush=True)
    res = {{}}
    def fin():
        res["stop"] = tarvik.StopTarvik()
        res["join"] = tarvik.JoinTarvik()
    th = threading.Thread(target=fin, daemon=True)
    th.start()
    th.join(40)
    print("RESULT", "hang" if th.is_alive() else "returned", res, flush=True)
    os._exit(3 if th.is_alive() else 0)
    '''), timeout=90)
    out = res.stdout + res.stderr
    assert res.returncode == 0 and "RESULT returned {'stop': True, 'join': False}" in out, out
    failures = [ln for ln in out.splitlines() if "Life-cycle failure:" in ln]
    assert len(failures) == 1 and "component=XTask" in failures[0] and "boom" in failures[0], out
    assert EC.VFE_00490 not in codes_in(out) and EC.FE_00924 not in codes_in(out), out


def exit_clean(snippet, body, timeout=60):
    """Runs `body` after TASK; the interpreter must exit on its own, with status 0, and print no
    failure and no leak report. Answers the output."""
    start = time.monotonic()
    res = snippet(TASK + textwrap.dedent(body), timeout=timeout)
    out = res.stdout + res.stderr
    assert res.returncode == 0 and "main thread ends" in out, out
    assert not [m for m in FAILURE_MARKS if m in out], out
    return out, time.monotonic() - start


def test_an_exit_without_stop_and_join_stops_and_joins_the_framework(snippet):
    out, _ = exit_clean(snippet, """
    assert Cycling().Start()
    from tarvikrte._rfw.fwssys.fwcore.lc.zubesa import _LcManager as M
    import atexit
    # the application's own exit handlers run after the framework was joined
    atexit.register(lambda: print("released at exit:", M._LcManager__sgltn is None, flush=True))
    print("main thread ends", flush=True)
    """)
    assert "released at exit: True" in out, out


def test_an_exit_with_a_daemon_thread_inside_the_join():
    # The daemon thread's join waits for the running task; the exit's stop request ends that wait,
    # and the exit waits for that join to release the framework. Timing decides which thread gets
    # where first, so the scenario runs in six interpreters, three side by side.
    code = TASK + textwrap.dedent("""
    assert Cycling().Start()
    import sys
    sys.path.insert(0, "tests")
    from kitbase import inside_at_exit
    inside_at_exit(tarvik.JoinTarvik, settle=0.3, timeout=10)
    print("main thread ends", flush=True)
    """)
    for _ in range(2):
        procs = [subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                  text=True, cwd=str(ROOT)) for _ in range(3)]
        outs = []
        for p in procs:
            try:
                outs.append((p.communicate(timeout=60)[0], p.returncode))
            except subprocess.TimeoutExpired:
                for q in procs:
                    q.kill()
                    q.communicate()
                pytest.fail("an interpreter did not exit")
        for out, rc in outs:
            assert rc == 0 and "main thread ends" in out, out
            assert not [m for m in FAILURE_MARKS if m in out], out


def test_a_refused_construction_leaves_nothing_behind(snippet):
    # A pass the protected base refuses: the object is cleaned up, is never the singleton, and
    # nothing of it is left at exit; the process can start the framework afterwards.
    res = snippet("""
    import tarvik, tarvikrte
    from tarvikrte._rfw.fwssys.fwcore.lc.zubesa import _LcManager as M
    from tarvikrte._rfw.fwssys.fwcore.lc.zukila import _HCLZ
    rs = _HCLZ._HMLZBA()
    m = M(None, None, None)
    assert M._LcManager__sgltn is None and m._LcManager__gi is None and _HCLZ._HMLZBA() is rs
    del m
    assert tarvik.StartTarvik() and tarvik.StopTarvik() and tarvik.JoinTarvik()
    print("done", flush=True)
    """, timeout=60)
    out = res.stdout + res.stderr
    assert res.returncode == 0 and "done" in res.stdout, out
    assert "leaked" not in out and codes_in(out) == [EC.VFE_00486], out


def test_runs_one_after_another_while_a_child_process_outlives_each_run(snippet):
    # The process manager's task is still busy with its running child when the stop asks every task
    # to stop, so the stop finalisation joins it: it is released with its service, and the next
    # start of the process creates the framework services anew.
    res = snippet(CYCLING + textwrap.dedent("""
    from tarvikrte._rfw.fwssys.fwcore.ipc.fws.bomizap import _Bomizap
    def nap(x):
        time.sleep(x)
        return x
    for run in range(3):
        assert tarvik.StartTarvik(), run
        tasks = [Cycling() for _ in range(3)]
        assert all(t.Start() for t in tasks)
        child = tarvik.XProcess(nap, "child")
        assert child._Start(1.5), run
        assert tarvik.StopTarvik() and tarvik.JoinTarvik() is True, run
        assert _Bomizap._Bomizap__sgltn is None, run
    print("done", flush=True)
    """), timeout=120)
    out = res.stdout + res.stderr
    assert res.returncode == 0 and "done" in res.stdout, out
    assert not [m for m in FAILURE_MARKS if m in out], out


def test_a_run_that_ceases_past_the_process_managers_tear_down_detaches_its_running_child(snippet):
    # A task's fatal error makes the run cease without the services' tear-down (the same happens on a
    # loaded machine when the shut-down gates open while the process manager's thread sleeps). The
    # process manager's clean-up then detaches the child it still lists: otherwise the class's table
    # keeps the agent attached, with its connection, record and seed, up to the end of the interpreter.
    res = snippet(CYCLING + textwrap.dedent("""
    from tarvikrte._rfw.fwssys.fwcore.ipc.fws.bomizap import _Bomizap
    def nap(x):
        time.sleep(x)
        return x
    class Failing(tarvik.Task):
        def RunXTask(self):
            tarvik.SetCurTaskFatalError("boom")
            return tarvik.EExecutionCmdID.STOP
    assert tarvik.StartTarvik()
    child = tarvik.XProcess(nap, "child")
    assert child._Start(1.5)
    t = Failing()
    assert t.Start()
    t.Join(20000)
    assert tarvik.StopTarvik() and tarvik.JoinTarvik() is False
    print("after the run:", _Bomizap._Bomizap__tbl, child._isAttachedToFW, flush=True)
    """), timeout=90)
    out = res.stdout + res.stderr
    assert res.returncode == 0 and "after the run: {} False" in res.stdout, out
    assert "nanobind: leaked" not in out, out


def test_a_forked_child_that_ends_leaves_the_framework_of_its_parent_alone(snippet):
    # The child has none of the framework's threads: the parent's run is foreign there (the child
    # finds no manager), its exit stops and joins nothing, and the parent's run goes on to its own
    # stop and join.
    res = snippet(TASK + textwrap.dedent("""
    import atexit, sys
    from tarvikrte._rfw.fwssys.fwcore.lc.zubesa import _LcManager as M
    pid = os.fork()
    if pid == 0:
        atexit.register(lambda: print("child finds a manager:", M._LcManager__sgltn is not None, flush=True))
        sys.exit(0)
    assert os.waitpid(pid, 0)[1] == 0
    assert tarvik.IsLcErrorFree() and tarvik.StopTarvik() and tarvik.JoinTarvik() is True
    print("done", flush=True)
    """), timeout=60)
    out = res.stdout + res.stderr
    assert res.returncode == 0 and "done" in res.stdout and "child finds a manager: False" in out, out
    assert not [m for m in FAILURE_MARKS if m in out], out
