#!/usr/bin/env python3
"""Writes the runtime library's list of exported symbols: the linker's version script that keeps
global only what another shared object of the build names.

    python3 tools/exports.py --nm NM --out FILE --library OBJECTS... --users OBJECTS...

Why: the library defined over 6,000 global symbols, and every one of them had its entry in the
dynamic symbol table, its name in the string table and its bucket in the hash table, which the
loader reads in every process that imports the package; each of its own references to one of them
(a class's table of functions, a singleton's address) was a relocation looked up by name at load.
The faces and the test modules call about 3,900 of them. The others stay where they are, bound
inside the library when it links.

A symbol stays global when the library's objects define it and the other objects (the faces
module's, the test modules') either use it or define their own copy of its data: data defined in
both (a class's type record or table of functions, a template's static member, a static variable
of an inline function) stays one object for both, as the loader made it one before. A function
that both compile a copy of needs no sharing: each object calls its own already (the library binds
its functions to itself when it links).
"""

import argparse
import os
import subprocess
import sys

# nm's letters (POSIX format) of a symbol that an object uses without defining it, and of a symbol
# of data that it defines (weak, unique, initialised, zeroed, read-only, small, common).
UNDEFINED = frozenset("Uwv")
DATA = frozenset("VuDBRGSC")


def _Symbols(nm_, objects_):
    """Every (name, nm's letter) of the external symbols that the objects define or use."""
    # Objects in batches, so that no command line grows beyond what the system takes.
    for start in range(0, len(objects_), 200):
        out = subprocess.run([nm_, "-P", "-g", *objects_[start:start + 200]], capture_output=True,
                             text=True, check=True).stdout
        for line in out.splitlines():
            fields = line.split()
            # "name letter [value size]"; nm prints "file.o:" alone before each object's symbols.
            if len(fields) >= 2 and len(fields[1]) == 1:
                yield fields[0], fields[1]


def _Script(names_):
    lines = ["# Written by tools/exports.py: the symbols of libtarvikrte that other shared objects name.",
             "{", "  global:"]
    lines += [f'    "{n}";' for n in sorted(names_)]
    lines += ["  local:", "    *;", "};", ""]
    return "\n".join(lines)


def main(argv_):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--nm", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--library", nargs="+", required=True, help="the runtime library's objects")
    parser.add_argument("--users", nargs="+", required=True, help="the other shared objects' objects")
    args = parser.parse_args(argv_)
    # The build's list of a target's objects holds its precompiled header too: no object of code.
    libraryObjects = [o for o in args.library if o.endswith(".o")]
    userObjects = [o for o in args.users if o.endswith(".o")]
    if not libraryObjects or not userObjects:
        parser.error("both lists need objects")
    libraryDefined = {n for n, k in _Symbols(args.nm, libraryObjects) if k not in UNDEFINED}
    # A function that a module compiles a copy of (a template's, an inline one's) is its own: only
    # its data must be one object for both.
    userNamed = {n for n, k in _Symbols(args.nm, userObjects) if k in UNDEFINED or k in DATA}
    tmp = args.out + ".new"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(_Script(libraryDefined & userNamed))
    os.replace(tmp, args.out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
