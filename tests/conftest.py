"""Shared fixtures: the built package on sys.path, and fresh interpreters for process-wide state."""

import contextlib
import io
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import textwrap
import threading
import time
import traceback
from dataclasses import dataclass
from pathlib import Path

import pytest

from kitbase import SNIPPET_PREAMBLE

ROOT = Path(__file__).resolve().parent.parent
BUILD_PY = (ROOT / os.environ.get("TARVIKRTE_BUILD_DIR", "build/release") / "python").resolve()

if not (BUILD_PY / "tarvikrte").is_dir():
    raise RuntimeError(f"no built package under {BUILD_PY}: run scripts/build.sh first")
if not any((BUILD_PY / "tarvikrte_testing").glob("fakes.*.so")):
    raise RuntimeError(f"no test-support modules under {BUILD_PY}: build with TARVIKRTE_TEST_MODULES=ON "
                       "(scripts/build.sh does)")
sys.path.insert(0, str(BUILD_PY))
os.environ["PYTHONPATH"] = os.pathsep.join(filter(None, [str(BUILD_PY), os.environ.get("PYTHONPATH")]))


@dataclass
class SnippetResult:
    returncode: int
    stdout: str
    stderr: str


# Every fresh interpreter this test process started: its process ID and the times (the wall clock,
# seconds since the epoch) before it was started and after it had ended and was reaped. A process ID
# names no other process between those two times, so that a check of what the tests left on the
# machine (named blocks, say) can tell what they made from what other programs made: the kernel
# hands out a freed process ID again only after it has gone once round all of them, often within
# minutes on a busy machine, never within the moment between the reaping and the second time.
PROCESS_LIVES = []


@contextlib.contextmanager
def recorded_life(start):
    """Starts a fresh interpreter with `start()` (which answers its `Popen`) and records its life in
    PROCESS_LIVES when the body, which waits for it, has ended."""
    begun = time.time()
    proc = start()
    try:
        yield proc
    finally:
        PROCESS_LIVES.append((proc.pid, begun, time.time()))


# Every temporary file or folder of this process and the processes it starts lies in a folder of
# its own (TMPDIR) in the machine's temporary folder, removed at the end; a test that leaves
# something there fails. A fresh interpreter gets a folder of its own inside it, removed when it has
# ended. The folders of pytest's own `tmp_path` lie in the controlling process's folder too (its
# workers' beside each other), so they go with it. The processes of one run (the workers of
# pytest-xdist, started by one controller) make their folders side by side.
TEMP_ROOT = os.environ.setdefault("PYTEST_DEBUG_TEMPROOT", tempfile.gettempdir())
RUN_TMP = tempfile.mkdtemp(prefix="tvktests-", dir=TEMP_ROOT)
os.environ["TMPDIR"] = RUN_TMP
tempfile.tempdir = None


# The checked mode of the runtime's locks (src/tarvikrte/_native/lockcheck.hpp) is on for every test
# and every process a test starts (TARVIKRTE_LOCK_ORDER=0 turns it off for a run): a take against
# the lock order, a take-over of a lock whose holder is gone, or application code run under a
# runtime lock is reported into a file of the folder that TARVIKRTE_LOCK_ORDER_REPORTS names when
# the reporting process loads the runtime. Each test gets a folder of its own there, which the fresh
# interpreters and children it starts inherit, and a report in it, or a new one of this process,
# fails the test. This process's own runtime reports into the folder that was named when it loaded
# (this folder, or the folder of the test that first imported it).
os.environ.setdefault("TARVIKRTE_LOCK_ORDER", "1")
LOCK_REPORTS = os.path.join(RUN_TMP, "lock-order")
os.makedirs(LOCK_REPORTS)
os.environ["TARVIKRTE_LOCK_ORDER_REPORTS"] = LOCK_REPORTS
_lock_reports_here = [LOCK_REPORTS]  # where this process's runtime reports: set when it loads


def _reports_in(folder):
    return {os.path.join(folder, n) for n in os.listdir(folder) if n.endswith(".txt")}


# A shell that starts the suite in the background may leave SIGINT ignored, and fresh interpreters
# inherit that: every Ctrl-C case would then wait for an interrupt that never comes. A handler here
# gives them the default handling again (a caught signal is reset to its default at exec).
if signal.getsignal(signal.SIGINT) == signal.SIG_IGN:
    signal.signal(signal.SIGINT, signal.default_int_handler)


TESTS = ROOT / "tests"


def _snippet_path():
    """The import path a fresh interpreter gets: the built package, the shared test kit and the
    directory of the running test (so a snippet imports its area's helpers by name)."""
    current = os.environ.get("PYTEST_CURRENT_TEST", "").split("::")[0]
    own = (ROOT / current).parent if current else TESTS
    return os.pathsep.join(dict.fromkeys([str(BUILD_PY), str(TESTS), str(own), os.environ.get("PYTHONPATH", "")]))


def run_snippet(code: str, *, timeout: float = 90, env: dict | None = None, check: bool = False,
                preamble: bool | str = False, stdin: str | None = None) -> SnippetResult:
    """Runs `code` in a fresh interpreter that sees the built package, the shared test kit and the
    running test's directory; with `check`, it must exit 0. `preamble` puts a set-up text before
    the code: True the kit's usual one (`kitbase.SNIPPET_PREAMBLE`), or a text of its own. `stdin`
    is a text the interpreter reads on its standard input.

    A marker line that the test looks for is printed in one write (`print("ok\\n", end="")`):
    print() writes the text and the line end apart, and a runtime thread's log line can land between.
    """
    if preamble is True:
        preamble = SNIPPET_PREAMBLE
    text = textwrap.dedent(preamble or "") + textwrap.dedent(code)
    with tempfile.TemporaryDirectory(prefix="snippet-", ignore_cleanup_errors=True) as scratch:
        full_env = dict(os.environ, PYTHONPATH=_snippet_path(), TMPDIR=scratch)
        if env:
            full_env.update(env)
        start = lambda: subprocess.Popen(  # noqa: E731
            [sys.executable, "-c", text], stdin=None if stdin is None else subprocess.PIPE,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=full_env, cwd=str(ROOT))
        with recorded_life(start) as proc, proc:
            try:
                out, err = proc.communicate(stdin, timeout=timeout)
            except BaseException:
                # Overran, or the test was stopped meanwhile (its own time-out): the interpreter is
                # killed, so that nothing waits for it for ever. Its children may still hold its
                # pipes open, so what is left of its output is read for a moment only.
                proc.kill()
                try:
                    proc.communicate(timeout=5)
                except subprocess.TimeoutExpired:
                    pass
                raise
    return _Answer(SnippetResult(proc.returncode, out, err), check)


def _Answer(res: SnippetResult, check: bool) -> SnippetResult:
    if check:
        assert res.returncode == 0, res.stdout + res.stderr
    return res


@pytest.fixture(autouse=True)
def nothing_left_in_the_temporary_folder():
    """A test leaves nothing in the temporary folder (what it left is removed, and the test fails)."""
    before = set(os.listdir(RUN_TMP))
    yield
    left = sorted(set(os.listdir(RUN_TMP)) - before)
    for name in left:
        path = os.path.join(RUN_TMP, name)
        if os.path.isdir(path):
            shutil.rmtree(path, ignore_errors=True)
        else:
            os.unlink(path)
    assert not left, f"the test left temporary files behind: {left}"


@pytest.fixture(autouse=True)
def no_lock_order_report(request):
    """A report of the runtime's checked mode made while the test ran fails it; a test marked
    `lock_takeover` takes a lock over from a gone holder on purpose, and one marked
    `lock_python` runs code of its own under a runtime lock on purpose: those reports are left
    out."""
    folder = tempfile.mkdtemp(prefix="test-", dir=LOCK_REPORTS)
    loaded = "tarvikrte" in sys.modules
    before = set().union(*map(_reports_in, _lock_reports_here))
    os.environ["TARVIKRTE_LOCK_ORDER_REPORTS"] = folder
    try:
        yield
    finally:
        os.environ["TARVIKRTE_LOCK_ORDER_REPORTS"] = LOCK_REPORTS
        if not loaded and "tarvikrte" in sys.modules:
            _lock_reports_here.append(folder)
    found = sorted(_reports_in(folder) | (set().union(*map(_reports_in, _lock_reports_here)) - before))
    for marker, kind in (("lock_takeover", "-takeover.txt"), ("lock_python", "-python.txt")):
        if mark := request.node.get_closest_marker(marker):
            # With names, only the reports of calls of those (a function's qualified name).
            found = [f for f in found if not f.endswith(kind) or
                     (mark.args and not any(f"calls    {name} (" in Path(f).read_text(errors="replace")
                                            for name in mark.args))]
    if folder not in _lock_reports_here and not os.listdir(folder):
        os.rmdir(folder)
    texts = [Path(f).read_text(errors="replace") for f in found]
    assert not texts, f"the checked mode of the runtime's locks reported {len(texts)} time(s):\n" + "\n".join(texts)


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "lock_takeover: the test takes over, on purpose, a runtime lock whose holder is gone "
        "(a fork while another thread holds it, a parked thread at exit); its take-over reports do not fail it")
    config.addinivalue_line(
        "markers", "lock_python(*names): the test runs code of its own under a runtime lock on purpose (a stand-in's "
        "answer that the runtime reads under its lock); its reports of Python under a runtime lock (with names: of "
        "calls of those functions) do not fail it")
    # A worker of pytest-xdist is handed its folder inside the controller's.
    if config.option.basetemp is None and not hasattr(config, "workerinput"):
        config.option.basetemp = os.path.join(RUN_TMP, "pytest")
        os.makedirs(config.option.basetemp, exist_ok=True)  # there from the first test on


def pytest_unconfigure(config):
    shutil.rmtree(RUN_TMP, ignore_errors=True)


@pytest.fixture
def snippet():
    """Call with a code text; answers its exit code and output from a fresh interpreter."""
    return run_snippet


def run_here(code: str, *, timeout: float = 90, check: bool = False, preamble: bool | str = False) -> SnippetResult:
    """Runs a snippet like `run_snippet`, but in this interpreter, for a case that needs no fresh one:
    it starts no framework or singleton, leaves no process-wide state (signals, environment,
    logging configuration, module state other tests see) and cannot end or hang the interpreter.
    Its output is what it writes to sys.stdout and sys.stderr; an exception is exit code 1 with
    the traceback on stderr. A thread it leaves running fails the case: that state would leak.
    (`timeout` is there for the same call shape; the test's own time bound covers it.)"""
    if preamble is True:
        preamble = SNIPPET_PREAMBLE
    text = textwrap.dedent(preamble or "") + textwrap.dedent(code)
    threads_before = set(threading.enumerate())
    saved_path = list(sys.path)
    out, err, rc = io.StringIO(), io.StringIO(), 0
    try:
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            try:
                exec(compile(text, "<snippet>", "exec"), {"__name__": "__snippet__"})
            except SystemExit as e:
                rc = e.code if isinstance(e.code, int) else (0 if e.code is None else 1)
            except Exception:
                traceback.print_exc()
                rc = 1
    finally:
        sys.path[:] = saved_path
    left = [t for t in threading.enumerate() if t not in threads_before and t.is_alive()]
    assert not left, f"the snippet left threads running: {left}"
    return _Answer(SnippetResult(rc, out.getvalue(), err.getvalue()), check)


@pytest.fixture
def here():
    """Like `snippet`, for a case that needs no fresh interpreter (see `run_here`)."""
    return run_here
