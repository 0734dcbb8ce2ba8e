"""No call from Python crashes the interpreter.

tools/fuzz_bindings.py calls every bound callable of every module of the runtime with a table of
hostile arguments and `self` objects (wrong types, None, instances made with __new__, cleaned-up
objects, objects whose special methods raise); each class runs in a child process of its own, so a
crash names its culprit and does not hide the next one. Any answer or Python exception is fine.
"""

import subprocess
import sys
from pathlib import Path

TOOL = Path(__file__).resolve().parents[2] / "tools" / "fuzz_bindings.py"


def test_every_bound_callable_survives_hostile_calls():
    proc = subprocess.run([sys.executable, str(TOOL), "--fork"], capture_output=True, text=True, timeout=600)
    crashes = [line for line in proc.stdout.splitlines() if line.startswith("CRASH")]
    assert proc.returncode == 0 and not crashes, "\n".join(crashes) or proc.stdout + proc.stderr[-3000:]
    assert "survived" in proc.stdout
