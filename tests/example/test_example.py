"""The example application is the runtime's first user: written against the front end alone, it
must keep running to its end."""

import re
from pathlib import Path

EXAMPLE = Path(__file__).resolve().parents[2] / "examples" / "hello.py"


def test_example_imports_only_the_front_end():
    imports = re.findall(r"^\s*(?:import|from)\s+(\w+)", EXAMPLE.read_text(), re.M)
    assert "tarvik" in imports and not [m for m in imports if m.startswith("tarvikrte")]


def test_example_runs_its_tasks_to_the_end(snippet):
    res = snippet(EXAMPLE.read_text().replace('if __name__ == "__main__":', "if True:"), timeout=120)
    out = res.stdout + res.stderr
    assert res.returncode == 0, out
    # The framework started; the sender's messages reached the receiver in order on the receiver's
    # own thread, its broadcast too; the framework stopped and joined with its life cycle error-free.
    assert "framework started: True" in res.stdout, out
    assert "tasks joined: True, sent: 26 accepted: True" in res.stdout, out
    got = re.search(r"receiver got 25 messages in order: True, broadcast: True, on \['(\w+)'\]", res.stdout)
    assert got and got.group(1) != "MainThread", out
    assert "framework stopped: True, joined: True, life cycle error-free: True" in res.stdout, out
    assert "leaked" not in out, out
