"""No call from Python crashes the interpreter.

tools/fuzz_bindings.py calls every bound callable of every module of the runtime with a table of
hostile arguments and `self` objects (wrong types, None, instances made with __new__, cleaned-up
objects, objects whose special methods raise); each class runs in a child process of its own, so a
crash names its culprit and does not hide the next one. Any answer or Python exception is fine.
Its calls from inside running tasks run briefly too: no run of them may hang or crash.
"""

import subprocess
import sys
from pathlib import Path

import pytest

TOOL = Path(__file__).resolve().parents[2] / "tools" / "fuzz_bindings.py"


# The table takes about 40 s on the release build and three times that on the sanitizer build:
# the test's bound is the tool's own.
@pytest.mark.timeout(660)
def test_every_bound_callable_survives_hostile_calls():
    proc = subprocess.run([sys.executable, str(TOOL), "--fork"], capture_output=True, text=True, timeout=600)
    crashes = [line for line in proc.stdout.splitlines() if line.startswith("CRASH")]
    assert proc.returncode == 0 and not crashes, "\n".join(crashes) or proc.stdout + proc.stderr[-3000:]
    assert "survived" in proc.stdout


def test_calls_from_inside_running_tasks_end_every_run():
    """A few seconds of the fuzzer's calls from inside running tasks: each run a fresh interpreter
    that starts the framework, lets its tasks make random calls of the front end and ends it, and
    that must end within its bound, neither hung nor crashed (the tool runs this for as long as it
    is told; here briefly)."""
    proc = subprocess.run([sys.executable, str(TOOL), "--in-tasks", "6", "--jobs", "2", "--seed", "1"],
                          capture_output=True, text=True, timeout=300)
    findings = [line for line in proc.stdout.splitlines() if line.startswith("TASKFUZZ")]
    assert proc.returncode == 0 and not findings, "\n".join(findings) or proc.stdout + proc.stderr[-3000:]
    assert "survived" in proc.stdout
