#!/usr/bin/env python3
"""Records which functions of the runtime's shared objects an import of the package runs, so that
the build can place them together (cmake/loadorder/<target>.txt, read by cmake/LoadOrder.cmake).

    python3 tools/loadorder.py [build dir]        # default build/release; needs valgrind

Why: the kernel maps a file's pages around each one a process touches (64 KB at a time), so code
that runs once at import, spread over the whole of a 3 MB text, makes nearly all of that text
resident in every process (and spawned child) that imports the package. Listed together, the
same code fills a few hundred KB. The build hands the linker its own script with the listed sections
first in the text (cmake/LoadOrder.cmake). The list names input sections (`.text.<symbol>`, and
`.text.unlikely.<symbol>` for a function compiled as cold): a name that no longer exists matches
nothing, so a stale list costs memory, never correctness. Run it again after large changes of the
faces or of the code their registration calls.

It runs `import tarvik; tarvik.IsTarvikAvailable()` from the build tree under valgrind's
callgrind, takes every function of libtarvikrte and of the faces module that ran, and finds the
section that holds each in the target's object files.
"""

import collections
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# target name -> (the shared object's name prefix, its object files' folder below the build dir)
TARGETS = {
    "tarvikrte": ("libtarvikrte.so", "CMakeFiles/tarvikrte.dir"),
    "tvk_faces": ("faces.", "CMakeFiles/tvk_faces.dir"),
}
PROGRAM = "import tarvik; tarvik.IsTarvikAvailable()"


def _executed(build_):
    """The mangled names of the functions that ran, by the shared object's file name."""
    env = dict(os.environ, PYTHONPATH=os.path.join(build_, "python"))
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "cg.out")
        subprocess.run(["valgrind", "--tool=callgrind", "--demangle=no", "--compress-strings=no",
                        f"--callgrind-out-file={out}", sys.executable, "-c", PROGRAM],
                       env=env, check=True, capture_output=True)
        found = collections.defaultdict(list)
        ob = None
        with open(out, encoding="utf-8", errors="replace") as f:
            for line in f:
                if line.startswith("ob="):
                    ob = os.path.basename(line[3:].strip())
                elif line.startswith("fn=") and ob is not None:
                    name = line[3:].strip()
                    if not name.startswith("0x"):  # a stretch without a symbol
                        found[ob].append(name)
        return found


def _sections(objdir_):
    """Every function section name in the object files below `objdir_`."""
    names = set()
    for dirpath, _, files in os.walk(objdir_):
        for f in files:
            if not f.endswith(".o"):
                continue
            out = subprocess.run(["readelf", "-S", "-W", os.path.join(dirpath, f)], capture_output=True,
                                 text=True, check=True).stdout
            for line in out.splitlines():
                for field in line.split():
                    if field.startswith(".text."):
                        names.add(field)
    return names


def _SectionsOf(name_, sections_):
    """The sections that hold the function `name_` (none when it is not found)."""
    # A complete constructor or destructor is an alias of the base one, whose section it shares; a
    # cold part that ran (`name.cold`) lies in the cold section of its function.
    names = [name_, name_.replace("C1E", "C2E", 1), name_.replace("D1E", "D2E", 1)]
    if name_.endswith(".cold"):
        names.append(name_[:-len(".cold")])
    # A function of a unit's own (anonymous namespace, static) may share its name with another
    # unit's, hot in one and cold in the other: each of its kinds is taken.
    local = "_GLOBAL__N_" in name_ or name_.startswith(("_ZL", "_ZZL"))
    found = []
    for n in names:
        for kind in (".text.", ".text.startup.", ".text.unlikely."):
            # A function lies in .text.<name>; one compiled as cold, or a static initialiser, in
            # its own kind of section (a hot function's cold part, never run, stays apart).
            if kind + n in sections_ and (kind != ".text." or not n.endswith(".cold")):
                found.append(kind + n)
                if not local:
                    return found
    return found


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "release"))
    executed = _executed(build)
    os.makedirs(os.path.join(ROOT, "cmake", "loadorder"), exist_ok=True)
    for target, (prefix, objdir) in TARGETS.items():
        ran = [n for ob, names in executed.items() if ob.startswith(prefix) for n in names]
        sections = _sections(os.path.join(build, objdir))
        chosen = sorted({s for name in set(ran) for s in _SectionsOf(name, sections)})
        # (The order within the front does not matter; a sorted list changes little between runs.)
        path = os.path.join(ROOT, "cmake", "loadorder", target + ".txt")
        with open(path, "w", encoding="utf-8") as f:
            f.write(f"# Written by tools/loadorder.py: the functions of {target} that the import runs.\n")
            f.writelines(s + "\n" for s in chosen)
        print(f"{target}: {len(chosen)} sections of {len(set(ran))} functions run -> {os.path.relpath(path, ROOT)}")


if __name__ == "__main__":
    main()
