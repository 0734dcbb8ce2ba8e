"""The map of the sources (src/README.md) names every deliverable the package loads."""

import re
from pathlib import Path

SRC = Path(__file__).resolve().parent.parent / "src"


def test_every_deliverable_is_on_the_map():
    lines = (SRC / "tarvikrte" / "deliverables.txt").read_text().splitlines()
    listed = {line.strip().rsplit(".", 1)[-1] for line in lines if line.strip() and not line.startswith("#")}
    mapped = set(re.findall(r"^\| `(\w+)` \|", (SRC / "README.md").read_text(), re.MULTILINE))
    assert listed - mapped == set()
