"""The manager with multiprocessing enabled and real child processes, each in a fresh interpreter:
start, join and start again with a child process in each run; Ctrl-C into a join of child
processes; the interpreter's exit with a daemon thread inside a join of child processes."""

import textwrap

from zb_helpers import codes, run

PROCS = '''
sys.path.insert(0, os.path.join(os.getcwd(), "tests", "fwsvc"))
import tarvik
from pm_helpers import adds, sleeps
from tarvikrte._rfw.fwssys.fwcore.ipc.fws.bomizap import _Bomizap as PM


def child(target, *args):
    a = tarvik.XProcess(target, aliasn_="kid")._agent
    assert a is not None and a._Start(*args)
    return a
'''


def test_start_join_and_start_again_with_child_processes(snippet):
    out = run(snippet, PROCS + textwrap.dedent("""
    configure(mp=True)
    runs = []
    for i in range(2):
        rec, mgr = start()
        assert rec is not None and booked() is None, booked()
        pm = PM._GetInstance()
        assert pm is not None and pm.isRunning
        a = child(adds, i, 10)
        assert mgr._JoinProcesses([a._xprocessPID], 30000) == (1, None)
        assert a._xprocessSuppliedData == i + 10
        runs.append(mgr._JoinFW())
        assert M._LcManager__sgltn is None and PM._GetInstance() is None
    assert runs == [True, True]
    """))
    assert out.count("Framework set-up completed after") == 2
    assert codes(out) == []


def test_ctrl_c_in_a_join_of_child_processes(snippet):
    out = run(snippet, PROCS + textwrap.dedent("""
    configure(mp=True)
    rec, mgr = start()
    a = child(sleeps, 60)
    wait_for(lambda: a._isStarted)
    sigint_when(lambda: True, delay=0.5)
    # the join wakes at the interrupt and answers the child it did not join
    assert mgr._JoinProcesses([a._xprocessPID], None) == (0, [a])
    assert _Pufum._Pufum__numKBI == 1 and a._isRunning
    assert mgr._TerminateProcesses([a._xprocessPID]) == 1
    assert wait_for(lambda: a._isTerminated)
    assert mgr._JoinFW()
    """))
    assert "Keyboard interrupt: while joining processes" in out, out


def test_exit_with_a_daemon_thread_inside_a_join_of_child_processes(snippet):
    out = run(snippet, PROCS + textwrap.dedent("""
    configure(mp=True)
    rec, mgr = start()
    a = child(sleeps, 3)
    wait_for(lambda: a._isStarted)
    inside = threading.Event()
    def loop():
        while True:
            inside.set()
            mgr._JoinProcesses([a._xprocessPID], 60000)
    threading.Thread(target=loop, daemon=True).start()
    assert inside.wait(WAIT)
    time.sleep(0.2)
    # the interpreter ends without a join, the daemon thread inside the join
    """), timeout=90, exit_output=True)
    assert "Fatal Python error" not in out
