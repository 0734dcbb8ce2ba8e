"""Sources, tests, tools, benchmarks and examples speak as the system's own code: they point to no
outside document, its numbered sections or its decision tags. Every text file of those trees is
read; each pattern below names one way such a pointer is written. The patterns are written so that
this file does not match them itself (a bracketed letter)."""

import re
from pathlib import Path

import pytest

_ROOT = Path(__file__).resolve().parent.parent
_TREES = ("src", "tests", "tools", "bench", "examples")

_PATTERNS = [
    ("a numbered section", r"\bP[a]rts?\s+\d+\.\d+"),
    ("a section named as such", r"\b[Tt]he\s+P[a]rts?\b|\bP[a]rts?'|\bP[a]rt's\b"),
    ("a numbered piece", r"\bp[i]eces?-\d+"),
    ("a decision tag", r"\b[Rr][u]lings?\b"),
    ("a quoted source", r"\bs[p]ec\s+says\b|\b[Tt]he\s+s[p]ec\b"),
    ("the source document", r"\b[Ss][p]ecifications?\b"),
    ("the source's model", r"\b[Tt]he\s+m[o]del\b"),
]
_COMPILED = [(what, re.compile(pat)) for what, pat in _PATTERNS]


def _TextFiles(root_):
    for tree in _TREES:
        for path in sorted((root_ / tree).rglob("*")):
            if path.is_file() and "__pycache__" not in path.parts:
                try:
                    yield path, path.read_text(encoding="utf-8")
                except UnicodeDecodeError:
                    continue  # a binary file


def _Findings(root_):
    found = []
    for path, text in _TextFiles(root_):
        rel = path.relative_to(root_)
        for what, rx in _COMPILED:
            if rx.search(rel.name):
                found.append(f"{rel}: file name ({what})")
        for no, line in enumerate(text.splitlines(), 1):
            found += [f"{rel}:{no}: {what}: {line.strip()[:120]}" for what, rx in _COMPILED if rx.search(line)]
    return found


def test_no_text_points_to_an_outside_document():
    found = _Findings(_ROOT)
    assert found == [], "\n".join(found)


@pytest.mark.parametrize("line, flagged", [
    ("// see P" "art 12.3 for the order", True),
    ("// as the P" "arts say, the lock is taken first", True),
    ("// (the P" "arts' names)", True),
    ("# p" "iece-07 holds", True),
    ("// r" "uling V8: keep the target", True),
    ("// the s" "pec says so", True),
    ("/* follows the s" "pecification */", True),
    ("// the access and data mutexes of the m" "odel", True),
    ("// the parts of a time span: days, hours", False),
    ("// a text piece the database could not serve", False),
    ("// a callback spec: a source and a name", False),
    ("// Part of the queue's state", False),
])
def test_the_check_flags_what_it_should(tmp_path, line, flagged):
    (tmp_path / "src").mkdir()
    (tmp_path / "src" / "unit.hpp").write_text(line + "\n")
    assert bool(_Findings(tmp_path)) is flagged
