"""The guide's programs are the guide's promises: each Python block of docs/guide.md runs in a fresh
interpreter and must end cleanly, and the output the guide shows after it must appear, line by line
and in that order, in what the program printed (the framework's own log lines may come between)."""

import re
from pathlib import Path

import pytest

from conftest import run_snippet

GUIDE = Path(__file__).resolve().parents[2] / "docs" / "guide.md"
# A Python block, optionally followed (after blank lines only) by the output block it shows.
BLOCK = re.compile(r"```python\n(?P<code>.*?)```\n(?:\s*```output\n(?P<output>.*?)```\n)?", re.S)


def guide_blocks():
    blocks = []
    for match in BLOCK.finditer(GUIDE.read_text()):
        line = GUIDE.read_text().count("\n", 0, match.start()) + 1
        output = match.group("output")
        blocks.append(pytest.param(match.group("code"), None if output is None else output.splitlines(),
                                   id=f"line{line}"))
    return blocks


def test_the_guide_has_its_programs():
    ids = [b.id for b in guide_blocks()]
    text = GUIDE.read_text()
    # the two complete applications, among the others
    assert len(ids) >= 10 and "## A pipeline" in text and "## Request and reply" in text


def in_order(shown_, printed_):
    """The shown lines that are not found, in order, among the printed lines (empty: all found)."""
    lines = iter(printed_)
    return [want for want in shown_ if not any(got == want for got in lines)]


@pytest.mark.timeout(300)
@pytest.mark.parametrize("code, shown", guide_blocks())
def test_guide_program(code, shown):
    res = run_snippet(code, timeout=240)
    out = res.stdout + res.stderr
    assert res.returncode == 0, f"exit code {res.returncode}:\n{out}"
    assert "Traceback" not in out, f"a traceback:\n{out}"
    if shown is not None:
        printed = [line.rstrip() for line in res.stdout.splitlines()]
        missing = in_order(shown, printed)
        assert missing == [], f"not printed (in order): {missing}\n{out}"


def test_in_order_reads_a_subsequence():
    assert in_order(["a", "c"], ["a", "log", "c"]) == []
    assert in_order(["c", "a"], ["a", "log", "c"]) == ["a"]
    assert in_order(["b"], ["a", "c"]) == ["b"]


def test_readme_program_runs():
    readme = (GUIDE.parents[1] / "README.md").read_text()
    using = readme.split("## Using it", 1)[1].split("\n## ", 1)[0]
    code = BLOCK.search(using).group("code")
    res = run_snippet(code, timeout=120)
    assert res.returncode == 0, res.stdout + res.stderr
    assert "hello from XTask_501001" in res.stdout, res.stdout + res.stderr
