"""Coded members whose meaning is written only beside their declaration are called by their coded
names only by their owners (and the owners' Python faces); every other unit calls them through the
named helpers declared beside them (`ShutdownBegun()`, `StepCountdown()`, ...)."""

import re
from pathlib import Path

import pytest

PACKAGE = Path(__file__).resolve().parent.parent / "src" / "tarvikrte"

# Each coded member, as a call, with the modules that own it.
_CODED = [
    # The run state's queries: its reading interface and the run state itself.
    (r"(?:->|\.)_HMLZA[A-K]\(\)", ("_rfw/fwssys/assys/ifs/deznob", "_rfw/fwssys/fwcore/lc/zukila")),
    # A framework service's countdown counter and the countdowns of every service.
    (r"(?:->|\.)(?:hpDrsA[A-C]\(\)|_HMDrsB[AB]\()|_AbsFwService::_HMDrsBB\(",
     ("_rfw/fwssys/fwcore/ipc/fws/noluteb",)),
    # The pre-run delay of new threads.
    (r"_Marufe::_HMVPR\(\)", ("_rfw/fwssys/fwcore/ipc/tsk/marufe",)),
]


def _RawCalls(package_, coded_=_CODED):
    found = []
    for path in sorted(package_.rglob("*")):
        if path.suffix not in {".cpp", ".hpp", ".inc"} or not path.is_file():
            continue
        rel = path.relative_to(package_).as_posix()
        others = [re.compile(pat) for pat, owners in coded_ if not rel.startswith(owners)]
        for n, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            if any(rx.search(line) for rx in others):
                found.append(f"{rel}:{n}: {line.strip()}")
    return found


def test_coded_members_are_called_by_name_outside_their_owners():
    assert _RawCalls(PACKAGE) == []


@pytest.mark.parametrize("text, found", [
    pytest.param("bool f() { return pufum::_HMDivCF()->_HMLZAC(); }", True, id="raw"),
    pytest.param("bool f() { return pufum::ShutdownBegun(); }", False, id="named"),
])
def test_the_check(tmp_path, text, found):
    (tmp_path / "user.cpp").write_text(text + "\n")
    (tmp_path / "_rfw/fwssys/fwcore/lc").mkdir(parents=True)
    (tmp_path / "_rfw/fwssys/fwcore/lc/zukila.cpp").write_text("bool g() { return rs->_HMLZAC(); }\n")
    assert _RawCalls(tmp_path) == ([f"user.cpp:1: {text}"] if found else [])
