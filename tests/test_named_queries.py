"""The run state's queries carry coded names whose meaning is written only beside their declaration
(deznob.hpp); every other unit asks them by their meaning (`ShutdownBegun()`, ...)."""

import re
from pathlib import Path

PACKAGE = Path(__file__).resolve().parent.parent / "src" / "tarvikrte"

# The run state's reading interface and the run state itself (with its Python face).
_OWNERS = ("_rfw/fwssys/assys/ifs/deznob", "_rfw/fwssys/fwcore/lc/zukila")
_CODED_QUERY = re.compile(r"(?:->|\.)_HMLZA[A-K]\(\)")


def _RawQueries(package_):
    found = []
    for path in sorted(package_.rglob("*")):
        if path.suffix not in {".cpp", ".hpp", ".inc"} or not path.is_file():
            continue
        rel = path.relative_to(package_).as_posix()
        if rel.startswith(_OWNERS):
            continue
        for n, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            if _CODED_QUERY.search(line):
                found.append(f"{rel}:{n}: {line.strip()}")
    return found


def test_the_run_state_is_asked_by_name_outside_its_owners():
    assert _RawQueries(PACKAGE) == []


def test_the_check_finds_a_raw_query(tmp_path):
    (tmp_path / "a.cpp").write_text("bool f() { return pufum::_HMDivCF()->_HMLZAC(); }\n")
    (tmp_path / "b.cpp").write_text("bool g() { return pufum::ShutdownBegun(); }\n")
    assert _RawQueries(tmp_path) == ["a.cpp:1: bool f() { return pufum::_HMDivCF()->_HMLZAC(); }"]
