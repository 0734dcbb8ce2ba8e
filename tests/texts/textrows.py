"""Reads the text data files (src/tarvikrte/_rfw/fwtdb/texts/*.tsv) the way the build step does."""

from dataclasses import dataclass
from pathlib import Path

TEXTS_DIR = Path(__file__).resolve().parents[2] / "src" / "tarvikrte" / "_rfw" / "fwtdb" / "texts"


@dataclass(frozen=True)
class Row:
    file: str
    line: int
    value: int
    name: str
    fields: int
    text: str


def unescape(raw: str) -> str:
    out = []
    i = 0
    while i < len(raw):
        if raw[i] == "\\" and i + 1 < len(raw) and raw[i + 1] in "ntr\\":
            out.append({"n": "\n", "t": "\t", "r": "\r", "\\": "\\"}[raw[i + 1]])
            i += 2
        else:
            out.append(raw[i])
            i += 1
    return "".join(out)


def read_rows() -> list[Row]:
    rows = []
    for path in sorted(TEXTS_DIR.glob("*.tsv")):
        for ln, line in enumerate(path.read_text(encoding="utf-8").split("\n"), 1):
            line = line.rstrip("\r")
            if not line or line.startswith("#"):
                continue
            cols = line.split("\t")
            assert len(cols) == 4, f"{path.name}:{ln}: {len(cols)} columns"
            rows.append(Row(path.name, ln, int(cols[0]), cols[1], int(cols[2]), unescape(cols[3])))
    return rows
