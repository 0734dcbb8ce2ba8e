"""The example application is the runtime's first user: it must keep running to its end."""

import re
from pathlib import Path

EXAMPLE = Path(__file__).resolve().parents[2] / "examples" / "hello.py"


def test_example_runs_its_user_tasks_to_the_end(snippet):
    res = snippet(EXAMPLE.read_text(), timeout=120)
    out = res.stdout + res.stderr
    assert res.returncode == 0, out
    # Two user tasks: the sender ran to its end, every message reached the receiver in order on
    # the receiver's own thread, and the receiver was stopped and joined.
    assert "receiver Receiver started: True, sender Sender started: True" in res.stdout, out
    assert "sender joined: True, done: True, sent: 25" in res.stdout, out
    got = re.search(r"receiver got 25 messages in order: True, on \['(\w+)'\]", res.stdout)
    assert got and got.group(1) != "MainThread", out
    assert "receiver stopped: True, joined: True, done: True, cycles: True" in res.stdout, out
