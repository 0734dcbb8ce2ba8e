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
    # The application's sys.stdout takes a lock of its own that another thread holds while it logs:
    # with the line written under the log reader's lock, the two threads would wait for each other.
    # The line goes out after the lock is given back, the other thread's line after it, and the
    # checked mode sees no application code under a runtime lock.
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
        with mine:
            t.start()
            assert inside.wait(WAIT)
            agent._PutLR("second")  # while the first line is being written, held up by `mine`
        t.join(WAIT)
        sys.stdout = real
        print(not t.is_alive(), [w.strip() for w in written if w.strip()])
    """)
    assert res.returncode == 0, res.stdout + res.stderr
    assert res.stdout == "True ['first', 'second']\n", res.stdout + res.stderr
    assert reports == [], reports


# ---------------------------------------------------------------------------------------------
# The writer of the host output
# ---------------------------------------------------------------------------------------------
# A turn writes what is queued, in order; a writer that other threads keep feeding hands the rest to
# the runtime's native writer after a batch (64 lines) instead of writing for ever. The writes
# below record the thread that wrote each line (its kernel identity: a thread's host identity may
# be given again to a thread started after it ended).
WRITER_PRELUDE = """
import threading
from tarvikrte_testing import probe
from kitbase import WAIT, wait_for
got, writers = [], []
def write(line):
    got.append(line)
    writers.append(threading.get_native_id())
"""


def test_one_thread_posting_more_than_a_batch_in_one_scope_has_every_line_written_before_it_returns(snippet, tmp_path):
    # No other thread posts: the thread writes all of its lines itself, before its scope ends (a
    # turn that stopped after a batch left the rest queued for a later post that never came).
    res, reports, _ = checked(snippet, tmp_path, WRITER_PRELUDE + textwrap.dedent("""
        lines = [f"line {i}" for i in range(300)]
        probe.post_lines(write, lines)
        print(got == lines, set(writers) == {threading.get_native_id()})
    """))
    assert res.returncode == 0, res.stdout + res.stderr
    assert res.stdout == "True True\n", res.stdout + res.stderr
    assert reports == [], reports


def test_lines_of_two_threads_are_each_written_once_in_each_threads_order(snippet, tmp_path):
    # Thread B posts during every write of thread A's turn (A's writes wait for B's next post):
    # after a batch A hands the rest to the native writer and returns. Every line is written once,
    # each thread's in its own order, also B's posted while another writer held the role.
    res, reports, _ = checked(snippet, tmp_path, WRITER_PRELUDE + textwrap.dedent("""
        a_id, posted_b, b_done = [0], [0], threading.Event()
        def write_a(line):
            write(line)
            if threading.get_ident() != a_id[0] or b_done.is_set():
                return
            if not b.is_alive() and posted_b[0] == 0:
                b.start()  # B begins with A's turn
            n = posted_b[0]
            wait_for(lambda: posted_b[0] > n or b_done.is_set())
        def run_a():
            a_id[0] = threading.get_ident()
            probe.post_lines(write_a, [f"a {i}" for i in range(300)])
        def run_b():
            for i in range(300):
                probe.post_lines(write, [f"b {i}"])
                posted_b[0] += 1
            b_done.set()
        a, b = threading.Thread(target=run_a), threading.Thread(target=run_b)
        a.start()
        a.join(WAIT)
        assert b_done.wait(WAIT)
        b.join(WAIT)
        wait_for(lambda: len(got) >= 600, lambda: f"{len(got)} of 600 lines written")
        print(sorted(got) == sorted([f"a {i}" for i in range(300)] + [f"b {i}" for i in range(300)]),
              [g for g in got if g[0] == "a"] == [f"a {i}" for i in range(300)],
              [g for g in got if g[0] == "b"] == [f"b {i}" for i in range(300)],
              bool(set(writers) - {a.native_id, b.native_id}))  # the native writer wrote some
    """))
    assert res.returncode == 0, res.stdout + res.stderr
    assert res.stdout == "True True True True\n", res.stdout + res.stderr
    assert reports == [], reports


def test_a_forked_child_writes_its_own_lines_and_starts_a_native_writer_of_its_own(snippet, tmp_path):
    # The parent has handed a flooded turn to its native writer; the child of a fork has no such
    # thread. There a thread's lines are written by itself, and a flooded turn hands off to a native
    # writer the child starts: every line is written once, in order.
    res, reports, _ = checked(snippet, tmp_path, WRITER_PRELUDE + textwrap.dedent("""
        from kitbase import in_forked_child
        def handed_off():
            got.clear(); writers.clear()
            a_id, posted_b, b_done = [0], [0], threading.Event()
            def write_a(line):
                write(line)
                if threading.get_ident() != a_id[0] or b_done.is_set():
                    return
                if not b.is_alive() and posted_b[0] == 0:
                    b.start()
                n = posted_b[0]
                wait_for(lambda: posted_b[0] > n or b_done.is_set())
            def run_a():
                a_id[0] = threading.get_ident()
                probe.post_lines(write_a, [f"a {i}" for i in range(200)])
            def run_b():
                for i in range(200):
                    probe.post_lines(write, [f"b {i}"])
                    posted_b[0] += 1
                b_done.set()
            a, b = threading.Thread(target=run_a), threading.Thread(target=run_b)
            a.start(); a.join(WAIT)
            assert b_done.wait(WAIT)
            b.join(WAIT)
            wait_for(lambda: len(got) >= 400, lambda: f"{len(got)} of 400 lines written")
            return ([g for g in got if g[0] == "a"] == [f"a {i}" for i in range(200)]
                    and [g for g in got if g[0] == "b"] == [f"b {i}" for i in range(200)]
                    and len(got) == 400 and bool(set(writers) - {a.native_id, b.native_id}))
        def own_lines():
            got.clear(); writers.clear()
            lines = [f"line {i}" for i in range(300)]
            probe.post_lines(write, lines)
            return got == lines and set(writers) == {threading.get_native_id()}
        parent = handed_off()
        print(parent, in_forked_child(lambda: own_lines() and handed_off()), own_lines())
    """))
    assert res.returncode == 0, res.stdout + res.stderr
    assert res.stdout == "True 0 True\n", res.stdout + res.stderr
    assert reports == [], reports


def test_an_exit_ends_while_a_daemon_thread_floods_the_log_and_writes_the_exiting_threads_lines(snippet, tmp_path):
    # A daemon thread logs without end, from the main thread's first write on, while the main thread
    # logs and ends its program; the log's output writes slower than the daemon posts (each write but
    # the daemon's own waits for more of its lines), so a writer that wrote until the queue was empty
    # would never come back. The exit ends, and every line the main thread logged is in the output,
    # in order.
    out = tmp_path / "out.txt"
    res, reports, _ = checked(snippet, tmp_path, f"""
        import atexit, os, sys, threading
        from tarvikrte._rfw.fwssys.fwcore.logrd.zusumol import _Zusumol
        from kitbase import wait_for
        agent = _Zusumol._GetInstance()
        fd = os.open({str(out)!r}, os.O_WRONLY | os.O_CREAT | os.O_TRUNC)
        posted, exiting = [0], threading.Event()
        atexit.register(exiting.set)  # runs before the runtime's exit handlers
        class Out:
            def write(self, s):
                os.write(fd, s.encode())
                if threading.current_thread() is flooder or exiting.is_set():
                    return
                if not flooder.is_alive():
                    flooder.start()  # the flood begins inside the main thread's first write
                n = posted[0]
                wait_for(lambda: posted[0] > n + 2 or exiting.is_set())  # more lines come than are written
            def flush(self):
                pass
        def flood():
            while True:
                agent._PutLR(f"flood {{posted[0]}}")
                posted[0] += 1
        flooder = threading.Thread(target=flood, daemon=True)
        sys.stdout = Out()
        for i in range(200):
            agent._PutLR(f"mine {{i}}")
    """, timeout=120)
    assert res.returncode == 0, res.stdout[-2000:] + res.stderr[-4000:]
    lines = out.read_text().splitlines()
    assert [ln for ln in lines if ln.startswith("mine")] == [f"mine {i}" for i in range(200)]
    floods = [ln for ln in lines if ln.startswith("flood")]
    assert floods == [f"flood {i}" for i in range(len(floods))]  # each once, in order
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
