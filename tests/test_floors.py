"""No source unit includes a header of a higher floor than its own (tools/floors.py)."""

import importlib.util
from pathlib import Path

import pytest

_TOOL = Path(__file__).resolve().parent.parent / "tools" / "floors.py"
_spec = importlib.util.spec_from_file_location("floors", _TOOL)
floors = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(floors)


def test_every_unit_has_a_floor_and_includes_nothing_above_it():
    problems = floors.Check()
    assert problems == [], "\n".join(problems)


# A small package: a low and a high module, a module placed apart from its directory, and the
# table and allow-list the cases below vary.
_TABLE = {"low/": "types", "high/": "tasks", "low/apart": "api"}


def _Package(root, files):
    for rel, includes in files.items():
        path = root / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text("".join(f'#include "tarvikrte/{inc}"\n' for inc in includes) + "#include <memory>\n")
    return root


_BASE = {
    "low/a.hpp": [],
    "low/a.cpp": ["low/a.hpp"],
    "high/b.hpp": ["low/a.hpp"],
    "high/b.cpp": ["high/b.hpp", "low/a.hpp"],
    "low/apart.hpp": ["high/b.hpp"],
    "low/apart_ext.cpp": ["low/apart.hpp", "high/b.hpp"],
    "low/apart_members.inc": [],
}


@pytest.mark.parametrize("extra, table, allowed, expected", [
    pytest.param({}, _TABLE, {}, [], id="clean"),
    pytest.param({"low/c.cpp": ["high/b.hpp"]}, _TABLE, {},
                 ["low/c.cpp (types) includes high/b.hpp (tasks)"], id="up-a-floor"),
    pytest.param({"low/c.cpp": ["high/b.hpp"]}, _TABLE, {("low/c.cpp", "high/b.hpp"): "why"}, [],
                 id="allowed"),
    pytest.param({}, _TABLE, {("low/a.cpp", "low/a.hpp"): "why"},
                 ["allowed include low/a.cpp -> low/a.hpp no longer goes up a floor: remove it"],
                 id="stale-allowance"),
    pytest.param({"other/d.hpp": []}, _TABLE, {}, ["other/d.hpp: no floor in the table"], id="unplaced-file"),
    pytest.param({"low/e.cpp": ["other/f.hpp"]}, _TABLE, {},
                 ["low/e.cpp: includes other/f.hpp, which has no floor in the table"], id="unplaced-header"),
    # "low/apart" places its module's files, not a module whose name merely begins the same way.
    pytest.param({"low/apartment.cpp": ["high/b.hpp"]}, _TABLE, {},
                 ["low/apartment.cpp (types) includes high/b.hpp (tasks)"], id="module-boundary"),
    pytest.param({}, dict(_TABLE, **{"low/gone": "types"}), {},
                 ["table entry low/gone places no file: remove it"], id="stale-entry"),
    pytest.param({}, dict(_TABLE, **{"low/": "nowhere"}), {}, ["table names unknown floors: nowhere"],
                 id="unknown-floor"),
])
def test_the_check(tmp_path, extra, table, allowed, expected):
    package = _Package(tmp_path, {**_BASE, **extra})
    assert floors.Check(package, table, allowed) == expected
