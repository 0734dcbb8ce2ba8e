"""Runs a snippet with the stand-ins of the log manager's collaborators in front of it."""

from pathlib import Path
from kitbase import snippet_runner

PRELUDE = (Path(__file__).parent / "fakes_prelude.py").read_text()


run = snippet_runner(PRELUDE + "\n", answer="result")
