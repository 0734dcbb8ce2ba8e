"""Shared fixtures: the built package on sys.path, and fresh interpreters for process-wide state."""

import os
import signal
import subprocess
import sys
import textwrap
from dataclasses import dataclass
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
BUILD_PY = (ROOT / os.environ.get("TARVIKRTE_BUILD_DIR", "build/release") / "python").resolve()

if not (BUILD_PY / "tarvikrte").is_dir():
    raise RuntimeError(f"no built package under {BUILD_PY}: run scripts/build.sh first")
if not any((BUILD_PY / "tarvikrte" / "_native").glob("fakes.*.so")):
    raise RuntimeError(f"no test-support modules under {BUILD_PY}: build with TARVIKRTE_TEST_MODULES=ON "
                       "(scripts/build.sh does)")
sys.path.insert(0, str(BUILD_PY))
os.environ["PYTHONPATH"] = os.pathsep.join(filter(None, [str(BUILD_PY), os.environ.get("PYTHONPATH")]))


@dataclass
class SnippetResult:
    returncode: int
    stdout: str
    stderr: str


# The process IDs of every fresh interpreter this test process started, so that a check of what
# the tests left on the machine (named blocks, say) can tell them from other test runs beside it.
SNIPPET_PIDS = set()


# A shell that starts the suite in the background may leave SIGINT ignored, and fresh interpreters
# inherit that: every Ctrl-C case would then wait for an interrupt that never comes. A handler here
# gives them the default handling again (a caught signal is reset to its default at exec).
if signal.getsignal(signal.SIGINT) == signal.SIG_IGN:
    signal.signal(signal.SIGINT, signal.default_int_handler)


def run_snippet(code: str, *, timeout: float = 90, env: dict | None = None, check: bool = False) -> SnippetResult:
    """Runs `code` in a fresh interpreter that sees the built package; with `check`, it must exit 0.

    A marker line that the test looks for is printed in one write (`print("ok\\n", end="")`):
    print() writes the text and the line end apart, and a runtime thread's log line can land between.
    """
    full_env = dict(os.environ)
    if env:
        full_env.update(env)
    with subprocess.Popen(
        [sys.executable, "-c", textwrap.dedent(code)],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=full_env, cwd=str(ROOT),
    ) as proc:
        SNIPPET_PIDS.add(proc.pid)
        try:
            out, err = proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.communicate()
            raise
    res = SnippetResult(proc.returncode, out, err)
    if check:
        assert res.returncode == 0, res.stdout + res.stderr
    return res


@pytest.fixture
def snippet():
    """Call with a code text; answers its exit code and output from a fresh interpreter."""
    return run_snippet
