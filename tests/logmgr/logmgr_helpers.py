"""Runs a snippet with the stand-ins of the log manager's collaborators in front of it."""

import textwrap
from pathlib import Path

PRELUDE = (Path(__file__).parent / "fakes_prelude.py").read_text()


def run(snippet, code, *, ok=True):
    return snippet(PRELUDE + "\n" + textwrap.dedent(code), check=ok)
