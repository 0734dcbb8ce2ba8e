"""The example application is the runtime's first user: it must keep running to its end."""

import re
from pathlib import Path

EXAMPLE = Path(__file__).resolve().parents[2] / "examples" / "hello.py"


def test_example_runs_its_tasks_to_the_end(snippet):
    res = snippet(EXAMPLE.read_text(), timeout=120)
    out = res.stdout + res.stderr
    assert res.returncode == 0, out
    # Both counters ran every cycle on their own framework thread, were joined and ended done.
    tasks = re.findall(r"task (\d+): 25 cycles on \['(\w+)'\], joined=True, done=True", res.stdout)
    assert len(tasks) == 2 and {name for _, name in tasks} == {f"FwTask_{tid}" for tid, _ in tasks}, out
    assert "total counted under the framework mutex: 50" in res.stdout, out
    assert re.search(r"main thread runs as task \d+", res.stdout), out
