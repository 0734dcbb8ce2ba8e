#!/usr/bin/env python3
"""Clang's thread-safety analysis over every unit that takes a lock.

The units are found in the sources, never listed by hand (FindUnits below says what "takes a
lock" means), so a new unit that takes a lock is checked from its first line on. Each unit is
checked with the flags of the real build (build dir's compile_commands.json), by
`clang++ -fsyntax-only -Wthread-safety -Wthread-safety-beta -Werror` (the beta part checks the
lock order written with TVK_ACQUIRED_AFTER). The build's precompiled header is GCC's, so the unit
includes the same header list as text instead.

The deliberately wrong unit (VIOLATIONS) is compiled alike, with the flags of a unit of the
library, and must fail: clang must report each line marked "expect-tsa: <text>" with that text,
and nothing else. Exit status 1 when a unit fails, when the wrong unit does not fail as it must,
or when the list of units not yet clean (NOT_YET) is out of date.

usage: thread_safety.py <build dir> [unit ...]   (naming units checks only those, without the
                                                  wrong unit)
       thread_safety.py --list                   (the units found, each with what it takes)
"""
import concurrent.futures
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent

# Where units are looked for. The test-support modules are searched too: their stand-ins take the
# runtime's locks (a run state's lock, the message manager's lock) and locks of their own beside
# threads of the runtime, and a stand-in that breaks a lock's contract makes every test that uses
# it prove nothing. They are built only with the test modules; a build without them skips them
# and says so.
SEARCHED = ("src", "tests/support")
TEST_SUPPORT = "tests/support/"

# Units found that do not pass yet, each with the reason it waits: none, and it stays empty. Every
# unit here would still be checked: one that fails is reported and tolerated, one that passes must
# leave this list, and an entry that names no unit found fails the command too.
NOT_YET = {}

# The deliberately wrong unit, and the library unit whose flags it is compiled with.
VIOLATIONS = "tests/native/tsa_violation.cpp"
VIOLATIONS_FLAGS_OF = "src/tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/duram.cpp"
_EXPECT = re.compile(r"//\s*expect-tsa:\s*(.+?)\s*$")
_ERROR = re.compile(r"^(.*?):(\d+):\d+: error: (.*)$")

# Flags of the build that clang does not know or that name GCC's precompiled header.
DROP = {"-Winvalid-pch", "-fno-semantic-interposition"}


# ---------------------------------------------------------------------------------------------
# Which units take a lock
# ---------------------------------------------------------------------------------------------
# A file takes a lock when its code (comments, literals and preprocessor lines left out) has
#   - a scoped hold, a variable made with its lock (`std::lock_guard g(l)`), of a standard hold
#     type (STD_HOLDS), of a class the sources declare TVK_SCOPED_CAPABILITY, or of another name
#     of one of them (`using Guard = std::lock_guard<...>`);
#   - a call (`x.f(`, `x->f(`, `X::f(`) of a lock operation: the standard and runtime ones
#     (LOCK_OPERATIONS) and every function the sources declare as taking, giving or needing a
#     capability (TVK_ACQUIRE, TVK_TRY_ACQUIRE, TVK_RELEASE, TVK_REQUIRES), by name, so that a
#     lock reached through a function of its owner counts once that function carries its
#     contract, and so does a call of a step that needs a lock held (its caller must hold it); a
#     weak pointer's lock() takes no lock;
#   - a standard mutex (STD_LOCKS): only its own unit can take it.
# A unit is a .cpp file. A header's lock code is checked with the unit of its own module (name.hpp,
# name_*.hpp and name_*.inc go with name.cpp); a header that belongs to no unit is checked with
# every unit that includes it. The analysis checks a template where it is instantiated, so a header
# of templates that take locks gets a unit of its own that instantiates them (_native/seam.cpp).
STD_HOLDS = {"lock_guard", "unique_lock", "scoped_lock", "shared_lock"}
STD_LOCKS = {"mutex", "recursive_mutex", "timed_mutex", "recursive_timed_mutex", "shared_mutex",
             "shared_timed_mutex"}
LOCK_OPERATIONS = {"lock", "try_lock", "try_lock_for", "try_lock_until", "lock_shared", "try_lock_shared",
                   "unlock", "TakeInterruptibly"}
_SOURCE_SUFFIXES = (".cpp", ".hpp", ".inc")

_COMMENT_OR_LITERAL = re.compile(
    r'//[^\n]*|/\*.*?\*/|R"(?P<d>[^(\s]*)\(.*?\)(?P=d)"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)
_HOLD_CLASS = re.compile(r"\bclass\s+(?:\w+\s+)*?TVK_SCOPED_CAPABILITY\s+(?:[\w:]+::)?(\w+)")
_ANNOTATED_FUNCTION = re.compile(
    r"~?\b(\w+)\s*\([^;{}()]*(?:\([^;{}()]*\)[^;{}()]*)*\)\s*(?:const\s*)?(?:noexcept\s*)?"
    r"(?:TVK_\w+\s*(?:\([^()]*\))?\s*)*?TVK_(?:ACQUIRE|TRY_ACQUIRE|RELEASE|REQUIRES)\b")
_CALL = re.compile(r"(?:\.|->|::)\s*(\w+)\s*\(")
_WEAK_RECEIVER = re.compile(r"(?:\bweak_from_this\s*\(\s*\)|\b(\w+))\s*$")
# A variable of a hold type made with its lock: `std::lock_guard<L> g(l)`, `native::Hold h{l}`.
_HOLD_DECLARATION = re.compile(r"\b(\w+)\s*(?:<[^;{}()]*>)?\s+\w+\s*[({]")
_ALIAS = re.compile(r"\busing\s+(\w+)\s*=\s*(?:[\w:]*::)?(\w+)\b")
_WEAK_NAME = re.compile(r"\bweak_ptr\s*<[^;(){}]*>\s*&?\s*(\w+)")


def Code(text):
    """`text` without comments and literals, its lines where they were."""
    def blank(m):
        s = m.group(0)
        return "\n" * s.count("\n") if s[0] in "/R" else '""'
    code = _COMMENT_OR_LITERAL.sub(blank, text)
    # Preprocessor lines (the annotation macros' own definitions among them) are no code.
    return re.sub(r"(?m)^[ \t]*#.*$", "", code)


def Declared(codes):
    """The scoped holds and the lock operations that the sources declare with their contracts."""
    holds, operations = set(STD_HOLDS), set(LOCK_OPERATIONS)
    for code in codes:
        holds.update(_HOLD_CLASS.findall(code))
        operations.update(_ANNOTATED_FUNCTION.findall(code))
    # Other names of a hold (`using Guard = std::lock_guard<...>`).
    for code in codes:
        for alias, target in _ALIAS.findall(code):
            if target in holds:
                holds.add(alias)
    # A hold's constructor and destructor are its own name: the hold already counts.
    return holds, operations - holds


def LockUses(code, holds, operations):
    """What `code` takes: sorted texts such as "hold lock_guard", "call try_lock_for"."""
    found = set()
    for word in _HOLD_DECLARATION.findall(code):
        if word in holds:
            found.add(f"hold {word}")
    for name in re.findall(r"\bstd\s*::\s*(\w+)\b", code):
        if name in STD_LOCKS:
            found.add(f"lock std::{name}")
    weak = set(_WEAK_NAME.findall(code))
    for m in _CALL.finditer(code):
        name = m.group(1)
        if name not in operations:
            continue
        if name == "lock":
            receiver = _WEAK_RECEIVER.search(code[max(0, m.start() - 80):m.start()])
            if receiver and (receiver.group(1) is None or receiver.group(1) in weak):
                continue
        found.add(f"call {name}")
    return sorted(found)


def _OwnUnit(rel):
    """The unit of the module that `rel` (a header) belongs to: name.cpp for name[_*].hpp/.inc."""
    folder, name = os.path.split(rel)
    stem = name.rsplit(".", 1)[0]
    candidates = [stem] + [stem[:i] for i in range(len(stem) - 1, 0, -1) if stem[i] == "_"]
    for c in candidates:
        unit = f"{folder}/{c}.cpp" if folder else f"{c}.cpp"
        if unit != rel:
            yield unit


def FindUnits(root=ROOT, searched=SEARCHED):
    """{unit: [what it takes, ...]} for every unit under `root` that takes a lock (paths relative
    to `root`, sorted)."""
    root = Path(root)
    files = sorted(p for d in searched for p in (root / d).rglob("*") if p.suffix in _SOURCE_SUFFIXES)
    rel = {p: p.relative_to(root).as_posix() for p in files}
    texts = {rel[p]: p.read_text(errors="replace") for p in files}
    codes = {r: Code(t) for r, t in texts.items()}
    holds, operations = Declared(codes.values())
    units = {r: set() for r in codes if r.endswith(".cpp")}
    found = {}
    for r, code in codes.items():
        uses = LockUses(code, holds, operations)
        if not uses:
            continue
        if r in units:
            found.setdefault(r, set()).update(uses)
            continue
        own = next((u for u in _OwnUnit(r) if u in units), None)
        if own is None:
            # Included by path below the source folder ("tarvikrte/...", "support/...").
            tail = r.split("/", 1)[1] if "/" in r else r
            takers = [u for u, t in texts.items() if u in units and re.search(rf'#\s*include\s*"[^"]*{re.escape(tail)}"', t)]
        else:
            takers = [own]
        for u in takers:
            found.setdefault(u, set()).update(f"{use} (in {os.path.basename(r)})" for use in uses)
    return {u: sorted(found[u]) for u in sorted(found)}


# ---------------------------------------------------------------------------------------------
# Clang over one unit
# ---------------------------------------------------------------------------------------------
def clang_command(entry, pch_text):
    args = shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])
    out = ["clang++"]
    skip = False
    for i, a in enumerate(args[1:], 1):
        if skip:
            skip = False
            continue
        if a in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if a in ("-c", "-MD", "-MMD") or a in DROP:
            continue
        if a == "-include" and args[i + 1].endswith("cmake_pch.hxx"):
            out += ["-include", pch_text]
            skip = True
            continue
        if a.startswith("-include") and a.endswith("cmake_pch.hxx"):
            out += ["-include", pch_text]
            continue
        if a == "-Xclang":
            skip = True  # GCC never has these; a clang build's PCH options
            continue
        out.append(a)
    # Only the analysis: clang's other warnings are not this pass's business (GCC's build has its own).
    return out + ["-fsyntax-only", "-ferror-limit=0", "-Wno-everything", "-Wthread-safety", "-Wthread-safety-beta", "-Werror"]


def expected_faults(path):
    """{line: text} of the lines of `path` marked "expect-tsa: <text>"."""
    with open(path) as f:
        return {n: m.group(1) for n, line in enumerate(f, 1) if (m := _EXPECT.search(line))}


def judge_violations(path, rc, err):
    """The faults of the wrong unit that clang missed or reported unasked; empty when it failed as it must."""
    expected = expected_faults(path)
    name = os.path.basename(path)
    found = {}
    unasked = []
    for line in err.splitlines():
        m = _ERROR.match(line)
        if not m or os.path.basename(m.group(1)) != name:
            if m:
                unasked.append(line)
            continue
        n, text = int(m.group(2)), m.group(3)
        if n in expected and expected[n] in text:
            found[n] = True
        else:
            unasked.append(line)
    problems = [f"{name}:{n}: not reported: {text}" for n, text in sorted(expected.items()) if n not in found]
    problems += [f"reported unasked: {line}" for line in unasked]
    if rc == 0:
        problems.insert(0, f"{name} compiled cleanly")
    if not expected:
        problems.insert(0, f"{name} marks no fault")
    return problems


# ---------------------------------------------------------------------------------------------
# The pass
# ---------------------------------------------------------------------------------------------
def Judge(results, found, not_yet=None):
    """The outcome of the pass: `results` maps each unit checked to whether clang found it clean,
    `found` holds the units that take a lock. Answers (units that failed, units not yet clean,
    problems of the NOT_YET list); the command fails on a failed unit or a problem."""
    not_yet = NOT_YET if not_yet is None else not_yet
    failed = sorted(u for u, clean in results.items() if not clean and u not in not_yet)
    waiting = sorted(u for u, clean in results.items() if not clean and u in not_yet)
    problems = [f"NOT_YET names {u}, which takes no lock (or is gone): remove it" for u in not_yet if u not in found]
    problems += [f"{u} passes now: remove it from NOT_YET" for u, clean in results.items() if clean and u in not_yet]
    return failed, waiting, problems


def main():
    if sys.argv[1:] == ["--list"]:
        for unit, uses in FindUnits().items():
            print(f"{unit}: {', '.join(uses)}")
        return 0
    build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
    named = sys.argv[2:]
    found = FindUnits()
    units = named or list(found)
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = {os.path.realpath(e["file"]): e for e in json.load(f)}
    # The precompiled header's list, included as text (a copy, so clang never looks for GCC's .gch).
    tmp = tempfile.mkdtemp(prefix="tvk-tsa-")
    try:
        pch_text = os.path.join(tmp, "common_headers.hpp")
        src_pch = os.path.join(build, "CMakeFiles", "tarvikrte.dir", "cmake_pch.hxx")
        shutil.copyfile(src_pch, pch_text)
        jobs = []
        for unit in units + ([] if named else [VIOLATIONS_FLAGS_OF]):
            e = entries.get(os.path.realpath(ROOT / unit))
            if e is None and unit.startswith(TEST_SUPPORT) and not named:
                print(f"thread-safety: {unit} left out: the build has no test modules")
                continue
            if e is None:
                print(f"thread-safety: {unit} is not in {build}/compile_commands.json", file=sys.stderr)
                return 1
            jobs.append((unit, clang_command(e, pch_text), e["directory"]))
        if not named:
            # The wrong unit in place of the library unit whose flags it borrows.
            host, cmd, cwd = jobs.pop()
            real_host = os.path.realpath(ROOT / host)
            wrong = str(ROOT / VIOLATIONS)
            cmd = [wrong if os.path.realpath(os.path.join(cwd, a)) == real_host else a for a in cmd]
            if wrong not in cmd:
                print(f"thread-safety: cannot put {VIOLATIONS} in place of {host}", file=sys.stderr)
                return 1
            jobs.append((VIOLATIONS, cmd, cwd))

        def run(job):
            unit, cmd, cwd = job
            r = subprocess.run(cmd, cwd=cwd, capture_output=True, text=True)
            return unit, r.returncode, r.stderr

        results, errors, wrong_unit = {}, {}, []
        with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
            for unit, rc, err in pool.map(run, jobs):
                if unit == VIOLATIONS:
                    wrong_unit = judge_violations(str(ROOT / VIOLATIONS), rc, err)
                    if wrong_unit:
                        sys.stderr.write(f"thread-safety: {unit} did not fail as it must\n" + "\n".join(wrong_unit) + "\n")
                    else:
                        print(f"thread-safety: {unit} fails as it must ({len(expected_faults(str(ROOT / unit)))} faults)")
                    continue
                results[unit] = rc == 0
                errors[unit] = err
        failed, waiting, problems = Judge(results, found, {} if named else NOT_YET)
        for unit in failed:
            sys.stderr.write(f"thread-safety: {unit} FAILED\n{errors[unit]}\n")
        print(f"thread-safety: {sum(results.values())} of {len(results)} units clean"
              + (f"; not yet clean (NOT_YET): {', '.join(waiting)}" if waiting else ""))
        for p in problems:
            sys.stderr.write(f"thread-safety: {p}\n")
        return 1 if failed or problems or wrong_unit else 0
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
