#!/usr/bin/env python3
"""Clang's thread-safety analysis over the units whose locks carry their contracts.

Each unit is checked with the flags of the real build (build dir's compile_commands.json), by
`clang++ -fsyntax-only -Wthread-safety -Wthread-safety-beta -Werror` (the beta part checks the
lock order written with TVK_ACQUIRED_AFTER). The build's precompiled header is GCC's, so the unit
includes the same header list as text instead.

The deliberately wrong unit (VIOLATIONS) is compiled alike, with the flags of a unit of the
library, and must fail: clang must report each line marked "expect-tsa: <text>" with that text,
and nothing else. Exit status 1 when a unit fails or the wrong unit does not fail as it must.

usage: thread_safety.py <build dir> [unit ...]   (the units: the list below; naming units skips
the wrong unit)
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

# Units whose lock members (and the members those guard) are annotated throughout. A unit belongs
# here once clang finds every guarded access of it under its lock.
UNITS = [
    # the lock types themselves, and the units whose members carry guarded-by marks
    "src/tarvikrte/_native/locks.cpp",
    "src/tarvikrte/_native/gil.cpp",
    "src/tarvikrte/_rfwpia/fiplud.cpp",
    "src/tarvikrte/_rfwpia/tomvar.cpp",  # with gunim.cpp: instantiations of native::Seam
    "src/tarvikrte/_rfwa/gunim.cpp",
    "src/tarvikrte/_rfw/fwssys/fwmsg/disp/pinon.cpp",
    "src/tarvikrte/_rfw/fwssys/fwerrh/logs/zarlez.cpp",
    "src/tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/pimebav.cpp",
    "src/tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/lineba.cpp",
    "src/tarvikrte/_rfw/fwssys/fwcore/lc/zukila.cpp",
    "src/tarvikrte/_rfw/fwssys/fwcore/lc/tekuse.cpp",
    "src/tarvikrte/_rfw/fwssys/fwcore/lc/mesovok.cpp",
    "src/tarvikrte/_rfw/fwssys/fwctrl/givog.cpp",
    "src/tarvikrte/_rfw/fwssys/fwctrl/tesuv.cpp",
    "src/tarvikrte/_rfw/fwssys/fwmt/utask/tobsug.cpp",
    "src/tarvikrte/_rfw/fwssys/fwmp/api/kunad.cpp",
    "src/tarvikrte/_rfw/fwssys/fwmp/pxs/fubusi.cpp",
    "src/tarvikrte/_rfw/fwssys/fwmp/latupin.cpp",
    "src/tarvikrte/_rfw/fwssys/fwcore/logging/kafura.cpp",
    "src/tarvikrte/_rfw/fwssys/fwcore/logging/mipok.cpp",
    "src/tarvikrte/_rfw/fwssys/fwcore/types/fiblif.cpp",
    "src/tarvikrte/_rfw/fwssys/fwcore/config/kugorun.cpp",
    "src/tarvikrte/_rfw/fwssys/fwmsg/disp/garebig.cpp",
    # the framework mutex, and every unit that owns or takes one
    "src/tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/duram.cpp",
    "src/tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/nevlan.cpp",
    "src/tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/fetuvu.cpp",
    "src/tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/gomure.cpp",
    "src/tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/gomure_react.cpp",
    "src/tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/bedone.cpp",
    "src/tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/kozofu.cpp",
    "src/tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/marufe.cpp",
    "src/tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/kamades.cpp",
    "src/tarvikrte/_rfw/fwssys/fwcore/lc/lcmn/bobnip.cpp",
    "src/tarvikrte/_rfw/fwssys/fwcore/lc/lcmn/sukigin.cpp",
    "src/tarvikrte/_rfw/fwssys/fwcore/lc/sizerim.cpp",
    "src/tarvikrte/_rfw/fwssys/fwerrh/votof.cpp",
    "src/tarvikrte/_rfw/fwssys/fwmp/kizov.cpp",
    "src/tarvikrte/_rfw/fwssys/fwmt/utask/fumiro.cpp",
    "src/tarvikrte/_rfw/fwssys/fwcore/ipc/fws/resagul.cpp",
    "src/tarvikrte/_rfw/fwssys/fwcore/ipc/fws/noluteb.cpp",
    "src/tarvikrte/_rfw/fwssys/fwcore/ipc/fws/zizuru.cpp",
    "src/tarvikrte/_rfw/fwssys/fwcore/ipc/fws/lanum.cpp",
    "src/tarvikrte/_rfw/fwssys/fwcore/ipc/fws/bomizap.cpp",
    "src/tarvikrte/_rfw/fwssys/fwcore/ipc/fws/sudemip.cpp",
]

# The deliberately wrong unit, and the library unit whose flags it is compiled with.
VIOLATIONS = "tests/native/tsa_violation.cpp"
VIOLATIONS_FLAGS_OF = "src/tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/duram.cpp"
_EXPECT = re.compile(r"//\s*expect-tsa:\s*(.+?)\s*$")
_ERROR = re.compile(r"^(.*?):(\d+):\d+: error: (.*)$")

# Flags of the build that clang does not know or that name GCC's precompiled header.
DROP = {"-Winvalid-pch", "-fno-semantic-interposition"}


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


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
    units = sys.argv[2:] or UNITS
    with_violations = not sys.argv[2:]
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = {os.path.realpath(e["file"]): e for e in json.load(f)}
    root = os.path.realpath(os.path.join(os.path.dirname(__file__), ".."))
    # The precompiled header's list, included as text (a copy, so clang never looks for GCC's .gch).
    tmp = tempfile.mkdtemp(prefix="tvk-tsa-")
    try:
        pch_text = os.path.join(tmp, "common_headers.hpp")
        src_pch = os.path.join(build, "CMakeFiles", "tarvikrte.dir", "cmake_pch.hxx")
        shutil.copyfile(src_pch, pch_text)
        jobs = []
        for unit in units + ([VIOLATIONS_FLAGS_OF] if with_violations else []):
            e = entries.get(os.path.realpath(os.path.join(root, unit)))
            if e is None:
                print(f"thread-safety: {unit} is not in {build}/compile_commands.json", file=sys.stderr)
                return 1
            jobs.append((unit, clang_command(e, pch_text), e["directory"]))
        if with_violations:
            # The wrong unit in place of the library unit whose flags it borrows.
            host, cmd, cwd = jobs.pop()
            real_host = os.path.realpath(os.path.join(root, host))
            wrong = os.path.join(root, VIOLATIONS)
            cmd = [wrong if os.path.realpath(os.path.join(cwd, a)) == real_host else a for a in cmd]
            if wrong not in cmd:
                print(f"thread-safety: cannot put {VIOLATIONS} in place of {host}", file=sys.stderr)
                return 1
            jobs.append((VIOLATIONS, cmd, cwd))

        def run(job):
            unit, cmd, cwd = job
            r = subprocess.run(cmd, cwd=cwd, capture_output=True, text=True)
            return unit, r.returncode, r.stderr

        failed = 0
        clean = 0
        with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
            for unit, rc, err in pool.map(run, jobs):
                if unit == VIOLATIONS:
                    problems = judge_violations(os.path.join(root, VIOLATIONS), rc, err)
                    if problems:
                        failed += 1
                        sys.stderr.write(f"thread-safety: {unit} did not fail as it must\n" + "\n".join(problems) + "\n")
                    else:
                        print(f"thread-safety: {unit} fails as it must ({len(expected_faults(os.path.join(root, unit)))} faults)")
                elif rc != 0:
                    failed += 1
                    sys.stderr.write(f"thread-safety: {unit} FAILED\n{err}\n")
                else:
                    clean += 1
        print(f"thread-safety: {clean} of {len(units)} units clean")
        return 1 if failed else 0
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
