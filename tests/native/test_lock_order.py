"""The checked mode of the runtime's locks (TARVIKRTE_LOCK_ORDER): a take against the lock order, a
take-over of a lock whose holder is gone and application code run under a runtime lock are reported
with the locks and the places that took them, and a report fails the test that caused it, also from
a fresh interpreter the test started. Each case runs in a fresh interpreter with a report folder of
its own, so that the reports it makes on purpose stay out of the suite's."""

import os
import subprocess
import sys
import textwrap

import pytest

from conftest import BUILD_PY, ROOT, TESTS

PROBE = "tests/support/probe.cpp:"


def checked(snippet, tmp_path, code, mode="1", timeout=90, env=None):
    """Runs `code` in a fresh interpreter in the checked mode `mode`; answers its result and the
    texts of the reports it filed, oldest first."""
    folder = tmp_path / "reports"
    folder.mkdir()
    res = snippet(code, env={"TARVIKRTE_LOCK_ORDER": mode, "TARVIKRTE_LOCK_ORDER_REPORTS": str(folder), **(env or {})},
                  timeout=timeout)
    files = sorted(folder.iterdir(), key=lambda f: int(f.name.split("-")[1]))
    return res, [f.read_text() for f in files], [f.name.rsplit("-", 1)[1] for f in files]


# ---------------------------------------------------------------------------------------------
# The order
# ---------------------------------------------------------------------------------------------
# The rows of the cycle that once hung a run (the life-cycle proxy's lock, the task manager's
# mutex, an error handler's mutex, the log manager's API lock) and neighbours of theirs: each edge
# against the order is reported at its first take, in one thread, before any other thread meets it.
ORDER_CASES = [
    ("proxy's lock, then task manager's API mutex", ["11", "2"], True),
    ("error handler's (task data) mutex, then log manager's API lock", ["6", "5"], True),
    ("task manager's data mutex, then its API mutex", ["3", "2"], True),
    ("log manager's API lock, then the proxy's lock", ["5", "11"], False),
    ("task manager's API mutex, then a task's data mutex, then the proxy's lock", ["2", "6", "11"], False),
    ("a line logged under the proxy's lock", ["11", "15", "16"], False),
    ("the log service's lock, then the log reader's", ["16", "15"], True),
]


@pytest.mark.parametrize("rows, reported", [c[1:] for c in ORDER_CASES], ids=[c[0] for c in ORDER_CASES])
def test_a_take_against_the_order_is_reported_with_both_locks_and_places(snippet, tmp_path, rows, reported):
    res, reports, kinds = checked(snippet, tmp_path, f"""
        from tarvikrte_testing import probe
        probe.take_nested({rows!r})
        print("done")
    """)
    assert res.returncode == 0 and res.stdout == "done\n", res.stdout + res.stderr
    if not reported:
        assert reports == [] and "tarvikrte lock order" not in res.stderr, res.stderr
        return
    held, taken = rows[-2], rows[-1]
    assert kinds == ["order.txt"], reports
    text = reports[0]
    assert text.startswith("tarvikrte lock order: a take against the lock order"), text
    assert f"takes    row {taken}:" in text and f"holding  row {held}:" in text, text
    assert f"           at {PROBE}" in text and f"taken at {PROBE}" in text, text
    assert f"under row {held} a thread may take:" in text, text
    assert text in res.stderr  # the same report on the standard error


def test_the_abort_mode_ends_the_process_at_the_first_report(snippet, tmp_path):
    res, reports, _ = checked(snippet, tmp_path, """
        from tarvikrte_testing import probe
        probe.take_nested(["11", "2"])
        print("went on")
    """, mode="abort")
    assert res.returncode < 0 and "went on" not in res.stdout, res.stdout + res.stderr
    assert len(reports) == 1 and "takes    row 2:" in reports[0]


def test_the_checks_are_off_without_the_switch(snippet, tmp_path):
    res, reports, _ = checked(snippet, tmp_path, """
        from tarvikrte_testing import probe
        probe.take_nested(["11", "2"])
        probe.call_under_row("6", lambda: None)
    """, mode="0")
    assert res.returncode == 0 and reports == [] and res.stderr == "", res.stderr


# ---------------------------------------------------------------------------------------------
# Take-overs
# ---------------------------------------------------------------------------------------------
def test_a_take_over_of_a_gone_holders_lock_is_reported(snippet, tmp_path):
    # A fork while another thread holds a runtime lock: the child, which has only the forking
    # thread, takes it over, and says so. A lock the application holds through its Python face (an
    # atomic integer's) guards nothing of the runtime's: its take-over is silent.
    res, reports, kinds = checked(snippet, tmp_path, """
        import threading
        from tarvikrte_testing import probe
        from tarvikrte._rfw.fwssys.fwcore.types.fiblif import _AtomicInteger
        from kitbase import held_by_another_thread, in_forked_child, wait_for
        a = _AtomicInteger(1)
        with held_by_another_thread(a._lock):
            print("application's", in_forked_child(lambda: a._lock.acquire(timeout=5)))
        threading.Thread(target=probe.hold_row_for, args=("6", 60), daemon=True).start()
        wait_for(lambda: probe.row_held("6"))
        print("runtime's", in_forked_child(lambda: probe.take_row("6", 5)))
    """)
    assert res.returncode == 0 and res.stdout == "application's 0\nruntime's 0\n", res.stdout + res.stderr
    assert kinds == ["takeover.txt"], reports
    text = reports[0]
    assert text.startswith("tarvikrte lock order: a lock taken over from a thread that is gone"), text
    assert "takes    row 6:" in text and f"at {PROBE}" in text and f"which took it at {PROBE}" in text, text


# ---------------------------------------------------------------------------------------------
# Python under a runtime lock
# ---------------------------------------------------------------------------------------------
PYTHON_CASES = [
    # the application's function, called under a runtime lock
    ("application code", 'probe.call_under_row("6", ours)', True),
    # the same, marked as a call the lock's contract allows
    ("a marked call", 'probe.call_under_row("6", ours, allowed=True)', False),
    # a lock taken inside a marked call is checked again
    ("a lock taken inside a marked call", 'probe.call_under_row("6", lambda: probe.call_under_row("8", ours), allowed=True)', True),
    # the host's own code (a thread look-up in threading.py) runs under runtime locks by design
    ("the host's library", 'probe.call_under_row("6", threading.current_thread)', False),
    # the application's lock, taken through its Python face: its own code runs under it
    ("under the application's own hold", 'with a._lock:\n    ours()', False),
]


@pytest.mark.parametrize("call, reported", [c[1:] for c in PYTHON_CASES], ids=[c[0] for c in PYTHON_CASES])
def test_python_under_a_runtime_lock_is_reported_unless_marked(snippet, tmp_path, call, reported):
    res, reports, kinds = checked(snippet, tmp_path, textwrap.dedent("""
        import threading
        from tarvikrte_testing import probe
        from tarvikrte._rfw.fwssys.fwcore.types.fiblif import _AtomicInteger
        a = _AtomicInteger(1)
        def ours():
            return 1
    """) + call + "\nprint('done')\n")
    assert res.returncode == 0 and res.stdout == "done\n", res.stdout + res.stderr
    if not reported:
        assert reports == [], reports
        return
    assert kinds == ["python.txt"], reports
    text = reports[0]
    assert text.startswith("tarvikrte lock order: Python runs under a runtime lock"), text
    assert "calls    ours (<string>:" in text and f"taken at {PROBE}" in text, text
    assert 'File "<string>"' in text  # the Python stack that led there


def test_a_printed_line_reaches_the_applications_stdout_after_the_logs_locks(snippet, tmp_path):
    # The application's sys.stdout takes a lock of its own that the main thread holds while a line
    # is being written: with the line written under the log reader's lock, the checked mode would
    # report application code under a runtime lock, and another thread's line could not even be
    # queued meanwhile. The line goes out after the lock is given back, the other thread's after it
    # (that thread waits for the write in progress, holding no runtime lock), once the main thread
    # lets its lock go.
    res, reports, _ = checked(snippet, tmp_path, """
        import sys, threading
        from tarvikrte._rfw.fwssys.fwcore.logrd.zusumol import _Zusumol
        from kitbase import WAIT
        agent = _Zusumol._GetInstance()
        mine = threading.Lock()
        inside = threading.Event()
        written = []
        class Out:
            def write(self, s):
                if s.startswith("first"):
                    inside.set()
                with mine:
                    written.append(s)
            def flush(self):
                pass
        real, sys.stdout = sys.stdout, Out()
        t = threading.Thread(target=agent._PutLR, args=("first",), daemon=True)
        u = threading.Thread(target=agent._PutLR, args=("second",), daemon=True)
        with mine:
            t.start()
            assert inside.wait(WAIT)
            u.start()  # while the first line is being written, held up by `mine`
        t.join(WAIT)
        u.join(WAIT)
        sys.stdout = real
        print(not t.is_alive() and not u.is_alive(), [w.strip() for w in written if w.strip()])
    """)
    assert res.returncode == 0, res.stdout + res.stderr
    assert res.stdout == "True ['first', 'second']\n", res.stdout + res.stderr
    assert reports == [], reports


# ---------------------------------------------------------------------------------------------
# The writer of the host output
# ---------------------------------------------------------------------------------------------
# One thread writes at a time, the queued lines in order up to its own last one; a poster whose
# lines another thread's turn has not written yet waits for that turn, so that every line is
# written by the time its post returns. The writes below record the thread that wrote each line
# (its kernel identity: a thread's host identity may be given again to a thread started after it
# ended).
WRITER_PRELUDE = """
import threading
from tarvikrte_testing import probe
from kitbase import WAIT
got, writers = [], []
def write(line):
    got.append(line)
    writers.append(threading.get_native_id())
"""

# Threads A and B each post their lines one by one (each in a scope of its own), B from inside the
# write of A's first line on: B's first line is queued while A's turn writes, and B must see it
# written before its post returns (a post that went on left it queued for a later post, and the
# last ones of each thread for nobody). Each answers the lines it did not find written on return.
TWO_POSTERS = """
def two_posters(n):
    got.clear(); writers.clear()
    b_queued, missed = threading.Event(), {"a": [], "b": []}
    def write_a(line):
        write(line)
        if line == "a 0":
            b.start()
            assert b_queued.wait(WAIT)  # B's line waits in the queue behind the one written now
    def run(k, w):
        for i in range(n):
            line = f"{k} {i}"
            probe.post_lines(w, [line], b_queued.set if line == "b 0" else None)
            if line not in got:
                missed[k].append(line)
    a = threading.Thread(target=run, args=("a", write_a))
    b = threading.Thread(target=run, args=("b", write))
    a.start()
    a.join(WAIT)
    b.join(WAIT)
    return (not a.is_alive() and not b.is_alive(), missed,
            [g for g in got if g[0] == "a"] == [f"a {i}" for i in range(n)],
            [g for g in got if g[0] == "b"] == [f"b {i}" for i in range(n)], len(got) == 2 * n)
"""


def test_one_thread_posting_many_lines_in_one_scope_has_every_line_written_before_it_returns(snippet, tmp_path):
    # No other thread posts: the thread writes all of its lines itself, in order, before its scope
    # ends (a turn that stopped early left the rest queued for a later post that never came).
    res, reports, _ = checked(snippet, tmp_path, WRITER_PRELUDE + textwrap.dedent("""
        lines = [f"line {i}" for i in range(300)]
        probe.post_lines(write, lines)
        print(got == lines, set(writers) == {threading.get_native_id()})
    """))
    assert res.returncode == 0, res.stdout + res.stderr
    assert res.stdout == "True True\n", res.stdout + res.stderr
    assert reports == [], reports


def test_lines_of_two_threads_are_each_written_once_in_order_before_each_post_returns(snippet, tmp_path):
    res, reports, _ = checked(snippet, tmp_path, WRITER_PRELUDE + TWO_POSTERS + textwrap.dedent("""
        print(two_posters(300))
    """))
    assert res.returncode == 0, res.stdout + res.stderr
    assert res.stdout == "(True, {'a': [], 'b': []}, True, True, True)\n", res.stdout + res.stderr
    assert reports == [], reports


def test_a_forked_child_writes_its_own_lines_past_a_writer_of_the_parent(snippet, tmp_path):
    # The child is forked while another thread of the parent is inside a write: that writer does
    # not exist in the child, whose lines are written by the child's own threads, once, in order,
    # and none of the parent's queued lines is written there.
    res, reports, _ = checked(snippet, tmp_path, WRITER_PRELUDE + TWO_POSTERS + textwrap.dedent("""
        from kitbase import in_forked_child
        inside, go = threading.Event(), threading.Event()
        def stuck(line):
            write(line)
            inside.set()
            assert go.wait(WAIT)
        def own_lines():
            got.clear(); writers.clear()
            lines = [f"line {i}" for i in range(300)]
            probe.post_lines(write, lines)
            return got == lines and set(writers) == {threading.get_native_id()}
        w = threading.Thread(target=probe.post_lines, args=(stuck, ["stuck"]))
        w.start()
        assert inside.wait(WAIT)
        in_queue = threading.Event()
        queued = threading.Thread(target=probe.post_lines, args=(write, ["parent's"], in_queue.set))
        queued.start()  # waits for the stuck writer, its line queued behind the one written
        assert in_queue.wait(WAIT)
        child = in_forked_child(lambda: own_lines() and two_posters(100) == (True, {"a": [], "b": []}, True, True, True))
        go.set()
        w.join(WAIT); queued.join(WAIT)
        parent = "parent's" in got
        print(child, parent, own_lines(), two_posters(100)[1:])
    """))
    assert res.returncode == 0, res.stdout + res.stderr
    assert res.stdout == "0 True True ({'a': [], 'b': []}, True, True, True)\n", res.stdout + res.stderr
    assert reports == [], reports


def test_an_exit_ends_while_daemon_threads_flood_the_log_and_writes_the_exiting_threads_lines(snippet, tmp_path):
    # Two daemon threads log without end, from the main thread's first write on, while the main
    # thread logs and ends its program. Each write the main thread makes waits until every other
    # flooder than the one whose line it writes has a line on its way (queued, or being posted): a
    # turn that wrote until the queue was empty would always find another flooder's next line there
    # and never come back. The exit ends,
    # every line the main thread logged is in the output, in order, and each flooder's lines once,
    # in order.
    out = tmp_path / "out.txt"
    res, reports, _ = checked(snippet, tmp_path, f"""
        import atexit, os, sys, threading
        from tarvikrte._rfw.fwssys.fwcore.logrd.zusumol import _Zusumol
        from kitbase import wait_for
        agent = _Zusumol._GetInstance()
        fd = os.open({str(out)!r}, os.O_WRONLY | os.O_CREAT | os.O_TRUNC)
        FLOODERS = 2
        entered, written, exiting = [0] * FLOODERS, [0] * FLOODERS, threading.Event()
        atexit.register(exiting.set)  # runs before the runtime's exit handlers
        main = threading.main_thread()
        class Out:
            def write(self, s):
                if not s:
                    return
                os.write(fd, s.encode())
                own = int(s[5]) if s.startswith("flood") else None  # its flooder waits for this write
                if own is not None:
                    written[own] += 1
                if threading.current_thread() is not main or exiting.is_set():
                    return
                if not flooders[0].is_alive():
                    for f in flooders:
                        f.start()  # the flood begins inside the main thread's first write
                others = [k for k in range(FLOODERS) if k != own]
                wait_for(lambda: all(entered[k] > written[k] for k in others) or exiting.is_set())
            def flush(self):
                pass
        def flood(k):
            while True:
                entered[k] += 1
                agent._PutLR(f"flood{{k}} {{entered[k] - 1}}")
        flooders = [threading.Thread(target=flood, args=(k,), daemon=True) for k in range(FLOODERS)]
        sys.stdout = Out()
        for i in range(200):
            agent._PutLR(f"mine {{i}}")
    """, timeout=120)
    assert res.returncode == 0, res.stdout[-2000:] + res.stderr[-4000:]
    lines = out.read_text().splitlines()
    assert [ln for ln in lines if ln.startswith("mine")] == [f"mine {i}" for i in range(200)]
    for k in range(2):
        floods = [ln for ln in lines if ln.startswith(f"flood{k} ")]
        assert floods and floods == [f"flood{k} {i}" for i in range(len(floods))]  # each once, in order
    assert reports == [], reports


def test_a_write_survives_another_thread_replacing_sys_stdout_inside_it(snippet, tmp_path):
    # A write gives the GIL up; another thread replaces sys.stdout meanwhile, which frees the
    # stream the write was handed while the write still goes on with it. The host's debug allocator
    # overwrites what is freed, so that a use of the freed stream ends the process.
    res, reports, _ = checked(snippet, tmp_path, """
        import sys, threading, time
        from tarvikrte._rfw.fwssys.fwcore.logrd.zusumol import _Zusumol
        agent = _Zusumol._GetInstance()
        class Out:
            def write(self, s):
                time.sleep(0.0002)  # the GIL goes to the other thread here
            def flush(self):
                pass
        real, stop = sys.stdout, threading.Event()
        def swap():
            while not stop.is_set():
                sys.stdout = Out()
                time.sleep(0)
        t = threading.Thread(target=swap)
        t.start()
        for i in range(1000):
            agent._PutLR(f"line {i}")
        stop.set()
        t.join()
        sys.stdout = real
        print("ok")
    """, env={"PYTHONMALLOC": "debug"})
    assert res.returncode == 0 and res.stdout == "ok\n", res.stdout + res.stderr
    assert reports == [], reports


# ---------------------------------------------------------------------------------------------
# The suite's hook
# ---------------------------------------------------------------------------------------------
INNER = """
import pytest

def test_inner(snippet):
    res = snippet('''
from tarvikrte_testing import probe
probe.take_nested(["11", "2"])
print("the fresh interpreter ended normally")
''')
    assert res.returncode == 0


@pytest.mark.lock_takeover
def test_marked(snippet):
    res = snippet('''
import threading
from tarvikrte_testing import probe
from kitbase import in_forked_child, wait_for
threading.Thread(target=probe.hold_row_for, args=("6", 60), daemon=True).start()
wait_for(lambda: probe.row_held("6"))
assert in_forked_child(lambda: probe.take_row("6", 5)) == 0
''')
    assert res.returncode == 0
"""


def test_a_report_in_a_fresh_interpreter_fails_the_test_that_started_it(tmp_path):
    # The suite's own hook (tests/conftest.py), loaded as a plugin into a run of a small test
    # file: the fresh interpreter ends normally, and its report fails the test all the same; a
    # take-over that a test marks as its purpose does not.
    (tmp_path / "test_inner.py").write_text(INNER)
    env = dict(os.environ, TARVIKRTE_LOCK_ORDER="1", PYTHONPATH=os.pathsep.join([str(BUILD_PY), str(TESTS)]),
               PYTEST_DISABLE_PLUGIN_AUTOLOAD="1")
    env.pop("TARVIKRTE_LOCK_ORDER_REPORTS", None)
    env.pop("PYTEST_CURRENT_TEST", None)
    res = subprocess.run(
        [sys.executable, "-m", "pytest", "-p", "conftest", "-p", "pytest_timeout", "-q", "-p", "no:cacheprovider",
         "--rootdir", str(tmp_path), "-c", os.devnull, str(tmp_path / "test_inner.py")],
        capture_output=True, text=True, env=env, cwd=str(ROOT), timeout=240)
    out = res.stdout + res.stderr
    assert res.returncode == 1, out
    assert "2 passed, 1 error" in out, out  # the first test's body passed, its teardown failed
    assert "ERROR at teardown of test_inner" in out and "takes    row 2:" in out, out
