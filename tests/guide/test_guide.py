"""The guide's programs are the guide's promises: each Python block of docs/guide.md runs in a fresh
interpreter and must end cleanly, and the output the guide shows after it must appear, line by line
and in that order, in what the program printed (the framework's own log lines may come between).

The framework writes each of its lines in one write, from whatever thread logs, while the host's
print() writes a text and its line end apart: a framework line may land inside one of the
program's lines. The output is therefore read as the program's lines with the framework's lines
taken out wherever they land, each framework line put after the program line it interrupted."""

import re
from pathlib import Path

import pytest

from conftest import run_snippet
from kitbase import printed_lines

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
        missing = in_order(shown, printed_lines(res.stdout))
        assert missing == [], f"not printed (in order): {missing}\n{out}"


def section_program(heading_):
    """The first program of the guide's section `heading_`."""
    section = GUIDE.read_text().split(f"\n## {heading_}\n", 1)[1].split("\n## ", 1)[0]
    return BLOCK.search(section).group("code")


REQUEST_REPLY_MAIN = """server = Server()
server.Start()
client = Client(server.taskUID, [2, 3, 12])
client.Start()
print("client ended:", client.Join(10.0), "server ended:", server.Join(10.0))
print("answers:", client.answers, "served:", server.served)
"""

# The guide's applications at the sizes a user runs them: (section, the changes, the lines printed).
AT_SCALE = {
    "request-reply-500-questions": ("Request and reply", [
        ("[2, 3, 12]", "list(range(500))"),
        ('print("answers:", client.answers, ', 'print("answers:", len(client.answers), '),
    ], ["client ended: True server ended: True", "answers: 500 served: 500", "replies refused: 0",
        "joined: True"]),
    "request-reply-4-clients-500-each": ("Request and reply", [
        (REQUEST_REPLY_MAIN, """server = Server(clients_=4)
server.Start()
clients = [Client(server.taskUID, list(range(500))) for _ in range(4)]
for client in clients:
    client.Start()
print("clients ended:", all(c.Join(120.0) for c in clients), "server ended:", server.Join(30.0))
print("answers:", [len(c.answers) for c in clients], "served:", server.served)
"""),
    ], ["clients ended: True server ended: True", "answers: [500, 500, 500, 500] served: 2000",
        "replies refused: 0", "joined: True"]),
    "pipeline-5000-messages": ("A pipeline", [("COUNT = 1000", "COUNT = 5000")], [
        "joined: True", f"collected 5000 squares, total {sum(n * n for n in range(5000))}"]),
}


@pytest.mark.timeout(300)
@pytest.mark.parametrize("section, changes, shown", list(AT_SCALE.values()), ids=list(AT_SCALE))
def test_guide_applications_hold_at_scale(section, changes, shown):
    # The guide's patterns are meant to hold at any count: nothing lost, no hang, no wrong answer.
    code = section_program(section)
    for old, new in changes:
        assert old in code, f"the guide's program no longer holds {old!r}"
        code = code.replace(old, new)
    res = run_snippet(code, timeout=240)
    out = res.stdout + res.stderr
    assert res.returncode == 0, f"exit code {res.returncode}:\n{out}"
    missing = in_order(shown, printed_lines(res.stdout))
    assert missing == [], f"not printed (in order): {missing}\n{out}"


RED, BLUE, END = "\x1b[31m", "\x1b[34m", "\x1b[0m"


@pytest.mark.parametrize("stdout, lines", [
    # a framework line, written by another thread, between a program line's text and its line end
    ("done 1\n" f"done 2{RED}[04:12:47.454 ERR -20255][FwTask_1004] child failed{END}\n" "\nrun: True\n",
     ["done 1", "done 2", "[04:12:47.454 ERR -20255][FwTask_1004] child failed", "run: True"]),
    # between the parts of one print() of several values, and plain (no colour) too
    ("calibrate raised:[12:00:00.001|XERR:-20190] refused\n ValueError(3)\nend\n",
     ["calibrate raised: ValueError(3)", "[12:00:00.001|XERR:-20190] refused", "end"]),
    # two records inside one line, one of them of several lines, and the release-mode prefix
    (f"a{BLUE}[12:00:00.001 KPI][T] k{END}\nb{RED}-----\n----- result{END}\n[1] [12:00:00.002|ERR] e\nc\n",
     ["abc", "[12:00:00.001 KPI][T] k", "-----", "----- result", "[1] [12:00:00.002|ERR] e"]),
    # whole framework lines stay lines of their own, in place; a header without a time stamp too
    ("x\n[XWNG][MainThread] disk almost full\ny", ["x", "[XWNG][MainThread] disk almost full", "y"]),
    # the program's own text is never taken for a framework line
    ("[not a header] text\nlist: [1, 2]\nstatus [OK] fine\n", ["[not a header] text", "list: [1, 2]",
                                                               "status [OK] fine"]),
], ids=["inside-a-line", "between-print-parts", "several-records", "whole-lines", "program-text"])
def test_printed_lines_take_framework_lines_out_wherever_they_land(stdout, lines):
    assert printed_lines(stdout) == lines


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


def test_readme_set_up_names_its_two_commands_and_where_the_tools_go():
    readme = (GUIDE.parents[1] / "README.md").read_text()
    setup = readme.split("## Set-up", 1)[1].split("\n## ", 1)[0]
    block = re.search(r"```sh\n(.*?)```", setup, re.S).group(1)
    assert [line.split("#")[0].strip() for line in block.strip().splitlines()] == [
        "bash scripts/example.sh", "bash scripts/test.sh"], block
    text = " ".join(setup.split())
    assert "when no virtual environment is active" in text and "`.venv` in the project's folder" in text, text
    # what the scripts do: the active environment, else the project's own .venv
    env = (GUIDE.parents[1] / "scripts" / "_env.sh").read_text()
    assert 'VIRTUAL_ENV' in env and 'venv="${TARVIKRTE_VENV:-.venv}"' in env
