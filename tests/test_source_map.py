"""The map of the sources (src/README.md) names every file under src/ at its folder, and no file that
is gone; each folder's heading and each row name the floors of their C++ files as tools/floors.py
places them; every deliverable the package loads is in a group; the journeys walk through files
that exist."""

import importlib.util
import re
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
SRC = ROOT / "src"

_TOOL = ROOT / "tools" / "floors.py"
_spec = importlib.util.spec_from_file_location("floors", _TOOL)
floors = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(floors)

# A folder's heading: "### `src/path/` — floor, floor" (or "— no C++ files").
_HEADING = re.compile(r"^### `(src/(?:[\w.-]+/)*)` — (.+)$")
# A row of a folder's table: "| `file` `file` | floor | what |".
_ROW = re.compile(r"^\| ((?:`[^`]+` ?)+) \| ([\w—]+) \| .+ \|$")
_NO_CPP = "no C++ files"
_NO_FLOOR = "—"


def _Files(src_):
    """Every file under `src_`, as a path relative to the repository root."""
    return {
        p.relative_to(src_.parent).as_posix()
        for p in src_.rglob("*")
        if p.is_file() and "__pycache__" not in p.parts
    }


def _Folders(text_):
    """The map's folders: {folder: (heading's floors, [(files, floor)])}."""
    folders = {}
    rows = None
    for line in text_.splitlines():
        if m := _HEADING.match(line):
            rows = []
            folders[m.group(1)] = (m.group(2), rows)
        elif line.startswith("## "):
            rows = None
        elif rows is not None and (m := _ROW.match(line)):
            rows.append((re.findall(r"`([^`]+)`", m.group(1)), m.group(2)))
    return folders


def _MapProblems(src_, text_):
    """What the map claims wrongly about the tree under `src_`: files missing from the map, entries
    whose file is gone."""
    mapped = {folder + name for folder, (_, rows) in _Folders(text_).items() for names, _ in rows for name in names}
    found = _Files(src_)
    return ([f"{rel}: not on the map" for rel in sorted(found - mapped)]
            + [f"{rel}: on the map, but no such file" for rel in sorted(mapped - found)])


def _FloorOf(rel_):
    """The floor of a file (a path from the repository root), or the no-floor mark for a file that
    is not a C++ unit of the package."""
    inner = rel_.removeprefix("src/tarvikrte/")
    if inner == rel_ or Path(rel_).suffix not in floors.SOURCE_SUFFIXES:
        return _NO_FLOOR
    return floors.FloorOf(inner)


def _FloorProblems(text_):
    problems = []
    for folder, (heading, rows) in _Folders(text_).items():
        seen = set()
        for names, floor in rows:
            for name in names:
                actual = _FloorOf(folder + name)
                seen.add(actual)
                if actual != floor:
                    problems.append(f"{folder}{name}: the map says floor {floor}, it stands on {actual}")
        on = [f for f in floors.FLOORS if f in seen]
        claimed = _NO_CPP if not on else ", ".join(on)
        if heading != claimed:
            problems.append(f"{folder}: the heading says {heading}, its files stand on {claimed}")
    return problems


def test_every_file_is_on_the_map_and_every_entry_is_a_file():
    assert _MapProblems(SRC, (SRC / "README.md").read_text()) == []


def test_the_map_names_the_floor_of_each_file_and_each_folder():
    assert _FloorProblems((SRC / "README.md").read_text()) == []


def test_every_deliverable_is_on_the_map():
    lines = (SRC / "tarvikrte" / "deliverables.txt").read_text().splitlines()
    listed = {line.split()[0].rsplit(".", 1)[-1] for line in lines if line.strip() and not line.startswith("#")}
    text = (SRC / "README.md").read_text()
    groups = text.split("\n## Groups\n", 1)[1].split("\n## ", 1)[0]
    assert listed - set(re.findall(r"`(\w+)`", groups)) == set()


# The short forms of folders the map writes.
_SHORT = {"fwssys/": "src/tarvikrte/_rfw/fwssys/", "fwcore/": "src/tarvikrte/_rfw/fwssys/fwcore/"}


def test_the_journeys_walk_through_files_that_exist():
    text = (SRC / "README.md").read_text()
    journeys = text.split("\n## Journeys\n", 1)[1].split("\n## ", 1)[0]
    names = {n for n in re.findall(r"`([\w./-]+\.(?:py|hpp|cpp|inc))`", journeys)}
    assert names, "the journeys name no file"
    basenames = {p.name for p in SRC.rglob("*") if p.is_file()}
    gone = []
    for name in sorted(names):
        if "/" not in name:
            if name not in basenames:
                gone.append(name)
            continue
        path = next((full + name[len(short):] for short, full in _SHORT.items() if name.startswith(short)), name)
        if not (ROOT / path).is_file():
            gone.append(name)
    assert gone == []


# The check itself, on a small tree: a map that names a file the tree lacks, or lacks a file the
# tree has, is caught; a cache folder is not a source.
_MAP = """### `src/` — no C++ files

| Files | Floor | What |
|---|---|---|
| `README.md` | — | the map |

### `src/pkg/` — no C++ files

| Files | Floor | What |
|---|---|---|
| `a.py` `b.py` | — | two files on one row |
"""


@pytest.mark.parametrize("add, remove, edit, expected", [
    pytest.param([], [], None, [], id="true"),
    pytest.param(["pkg/c.py"], [], None, ["src/pkg/c.py: not on the map"], id="file-missing-from-the-map"),
    pytest.param(["pkg/__pycache__/a.pyc"], [], None, [], id="cache-ignored"),
    pytest.param([], ["pkg/b.py"], None, ["src/pkg/b.py: on the map, but no such file"], id="entry-gone"),
    pytest.param([], [], ("| `a.py` `b.py` |", "| `a.py` |"), ["src/pkg/b.py: not on the map"], id="entry-removed"),
    pytest.param(["other/d.py"], [], None, ["src/other/d.py: not on the map"], id="folder-missing"),
])
def test_the_check(tmp_path, add, remove, edit, expected):
    src = tmp_path / "src"
    for rel in ["README.md", "pkg/a.py", "pkg/b.py", *add]:
        (src / rel).parent.mkdir(parents=True, exist_ok=True)
        (src / rel).write_text("")
    for rel in remove:
        (src / rel).unlink()
    text = _MAP.replace(*edit) if edit else _MAP
    assert _MapProblems(src, text) == expected
