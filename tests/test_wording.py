"""Sources, tests, tools, benchmarks, documents, scripts and examples speak as the system's own
code: they point to no outside document, its numbered sections or its decision tags. Every text
file of those trees is read; each pattern below names one way such a pointer is written. The
patterns are written so that this file does not match them itself (a bracketed letter).

A comment describes what the code does, not which numbered step of an outside procedure it is: steps
are numbered only where the code numbers them itself, at the head of a comment ("Step 2: ...")."""

import re
from pathlib import Path

import pytest

_ROOT = Path(__file__).resolve().parent.parent
_TREES = ("src", "tests", "tools", "bench", "docs", "scripts", "examples")

# A number that measures (a duration, a share, a count of times) is not a step's number.
_NOT_A_UNIT = r"\b(?!\s*(?:ms|s|us|ns|µs|%|x|times)\b)"

_PATTERNS = [
    ("a numbered section", r"\bP[a]rts?\s+\d+(?:\.\d+)?\b"),
    ("a numbered section", r"\([1-9]\d?\.\d{3}(?:\s*(?:,|and|to|-|–)\s*[1-9]\d?\.\d{3})*\)"),
    ("a numbered section", r"\u00a7|\b[Ss]ect(?:ions?|\.)\s*\d+(?:\.\d+)+"),
    ("a section named as such", r"\b[Tt]he\s+(?:P[a]rts?|P[A]RTS?)\b|\bP[a]rts?'|\bP[a]rt's\b"),
    ("a section named as such", r"(?i:\bthe\s+p[a]rts?\s+(?:says?|said|describes?|requires?|names?|lists?|defines?"
                                r"|wants?|expects?|asks?|allows?|lets?|needs?|specif\w*)\b)"),
    ("a section named in a name", r"(?i:(?:^|(?<=[\W_]))the_p[a]rts?(?=[\W_]|$))|(?:\b|(?<=[a-z_]))TheP[a]rts?(?![a-z])"
                                  r"|(?i:p[a]rts?_?says?\b)|(?<![A-Za-z])(?i:p[a]rts?)_?\d"),
    ("a numbered step", r"(?i:\bst[e]ps)\s+\d+" + _NOT_A_UNIT),
    ("a numbered step", r"\bst[e]p\s+\d+" + _NOT_A_UNIT),
    ("a numbered step", r"\bSt[e]p\s+\d+\b(?!\s*[:.])"),
    ("numbered steps taken together", r"(?://|#)\s*\d+\.\s*(?:,|-|–|t[o]\b|a[n]d\b)\s*\d+\."),
    ("a numbered subsystem", r"(?i:\bsubs[y]stems?\s+\d+)"),
    ("a numbered subsystem", r"\|\s*\d+(?:\s*,\s*\d+)*\s+[A-Z][a-z]+[^|]*\|"),
    ("a numbered piece", r"\bp[i]eces?-\d+"),
    ("a decision tag", r"\b[Rr][u]lings?\b"),
    ("a decision tag", r"(?://|#)\s*[A-Z]{1,2}\d{1,2}:|\(s[e]e\s+[A-Z]{1,2}\d{1,2}\)"),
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
    ("        # Y" "1: a stop is no success", True),
    ("// keeps the target (see V" "8)", True),
    ("// the s" "pec says so", True),
    ("/* follows the s" "pecification */", True),
    ("// the access and data mutexes of the m" "odel", True),
    ("// the parts of a time span: days, hours", False),
    ("// a text piece the database could not serve", False),
    ("// a callback spec: a source and a name", False),
    ("// Part of the queue's state", False),
    ("// Construction s" "teps 2 to 8. A refused construction cleans the object up", True),
    ("    // S" "teps 4-5 of the construction (the base constructor has run)", True),
    ("// The common s" "teps 2 to 4 of the two driving setters", True),
    ("    void Accept();  // construction s" "teps 3-4", True),
    ("    bool Check(const Args& args_);  // construction s" "tep 3", True),
    ("// S" "tep 10 of the line output: the code the line carries", True),
    ("// S" "tep 2 decides before the interface's step runs", True),
    ("def test_members_compare_like_the_p" "arts_say():", True),
    ("def test_compare_as_the_P" "arts_require():", True),
    ("// as THE P" "ARTS say", True),
    ("// the p" "arts describe it so", True),
    ("class TheP" "artsView:", True),
    ("def test_p" "art30_order():", True),
    ("// see s" "ubsystem 38 for the dispatcher", True),
    ("// (38" ".102) the order of the gates", True),
    ("// as in s" "ection 12.3", True),
    ("| `sudemip` | 38 F" "ramework services | the dispatcher | `fwcore/ipc/fws` |", True),
    ("| `resagul` | 30, 31 E" "xecution unit base | the engine | `fwcore/ipc/fws` |", True),
    ("    // 2" "., 3. Release mode; the prefix cache is filled", True),
    ("    // 2" ". to 5., 7.", True),
    ("    // 7" ".-10.", True),
    ("    // Step 1: take the lock; Step 2. give it back", False),
    ("    // 3. The parameter texts (2 to 5 of them).", False),
    ("// the object grows in small steps; each step is checked", False),
    ("// retries in steps 20 ms apart, up to steps 3 times", False),
    ("// for host versions before 3.11 the flag is ignored", False),
    ("// waits up to 0.05 s for a peer; (1.5) is a ratio", False),
    ("    time.sleep(0.005)  # (2.5, 2500)", False),
    ("// the parts of a message: header, number, payload; the parts' own lock", False),
    ("// counts subsystems; the subsystem deputies in order", False),
    ("| `eFoo` | 20 ms | the period |", False),
    ("#define HOOKS(P, M, M1) \\", False),
    ("    (\"_TimeAlert(x).alertTimespanNS\", [repr(I64), \"0\"]),", False),
])
def test_the_check_flags_what_it_should(tmp_path, line, flagged):
    (tmp_path / "src").mkdir()
    (tmp_path / "src" / "unit.hpp").write_text(line + "\n")
    assert bool(_Findings(tmp_path)) is flagged
