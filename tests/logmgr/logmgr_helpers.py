"""Runs a snippet with the stand-ins of the log manager's collaborators in front of it."""

from pathlib import Path
from kitbase import snippet_runner

PRELUDE = (Path(__file__).parent / "fakes_prelude.py").read_text()


run = snippet_runner(PRELUDE + "\nfrom kitbase import held_by_another_thread, in_forked_child, in_threads\n",
                     answer="result")
