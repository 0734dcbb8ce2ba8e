"""The functions that the import runs lie together at the front of the text of libtarvikrte and of the
faces module (cmake/loadorder/<target>.txt, linked first by cmake/LoadOrder.cmake): the kernel maps
64 KB of a file around each page a process touches, so the same code spread over the whole text
made nearly all of it resident in every process that imports the package. The lists name the
functions of one build: when most of their names are gone, tools/loadorder.py writes them anew."""

import os
import re
import shutil
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[1]
BUILD = (ROOT / os.environ.get("TARVIKRTE_BUILD_DIR", "build/release")).resolve()
PKG = BUILD / "python" / "tarvikrte"
# Of the listed functions, the share that must still exist in the build (the list is current).
FOUND_SHARE = 0.75


def _cache():
    cache = BUILD / "CMakeCache.txt"
    return cache.read_text() if cache.is_file() else ""


def _linked_in_order():
    found = re.search(r"^TARVIKRTE_LOAD_ORDER_LINK:INTERNAL=ON$", _cache(), re.M)
    return found is not None and shutil.which("nm") is not None


# The lists are written from a release build; another build type (the sanitizers') compiles other
# clones and inlines otherwise, so only the order of what it finds is checked there.
RELEASE = re.search(r"^CMAKE_BUILD_TYPE:\w+=Release$", _cache(), re.M) is not None


pytestmark = pytest.mark.skipif(not _linked_in_order(), reason="the build links without a load order")


def _functions(so_):
    """The addresses and sizes of the function symbols of the shared object, by mangled name (a
    local function of a header has a copy in each unit that uses it, all under one name)."""
    out = subprocess.run(["nm", "-S", "--defined-only", str(so_)], capture_output=True, text=True, check=True).stdout
    found = {}
    for line in out.splitlines():
        fields = line.split()
        if len(fields) == 4 and fields[2] in "tTwW":
            found.setdefault(fields[3], []).append((int(fields[0], 16), int(fields[1], 16)))
    return found


@pytest.mark.parametrize("target, so", [("tarvikrte", "libtarvikrte.so"),
                                        ("tvk_faces", "_native/faces.cpython-311-x86_64-linux-gnu.so")])
def test_the_functions_the_import_runs_lie_at_the_front_of_the_text(target, so):
    listed = [line.strip() for line in (ROOT / "cmake" / "loadorder" / f"{target}.txt").read_text().splitlines()
              if line.startswith(".text.")]
    # A compiler's local clone (`name.isra.0`, `name.constprop.0`) may lie in its caller's section
    # in some units: only whole functions are looked for.
    names = [n for n in (re.sub(r"^\.text\.(unlikely\.|startup\.)?", "", s) for s in listed) if "." not in n]
    functions = _functions(PKG / so)
    found = [functions[n] for n in dict.fromkeys(names) if n in functions]
    assert not RELEASE or len(found) >= FOUND_SHARE * len(set(names)), \
        f"{target}: {len(found)} of {len(set(names))} listed functions are in the build: run tools/loadorder.py"
    # Every listed function lies before every function that is not listed (nor another name of a
    # listed one: a complete constructor is its base constructor's alias).
    listed_set = set(names)
    at = {addr for copies in found for addr, _ in copies}
    first_other = min(addr for n, copies in functions.items() if n not in listed_set and "." not in n
                      for addr, _ in copies if addr not in at)
    outside = [hex(addr) for copies in found for addr, _ in copies if addr >= first_other]
    assert outside == [], f"{target}: listed functions beyond the front of the text: {outside[:10]}"
