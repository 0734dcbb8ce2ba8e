"""The durations of the framework's KPI lines are never negative: the marks that the text database
stamped before the start request (its first fetch and its creation, made while the package loads)
count from the start-up book's earliest moment, in a first run and in a second one of the same
process. A fresh interpreter through the front end."""

import re

from kitbase import snippet_runner

run = snippet_runner(ok="line", forbid=("Traceback",), timeout=120)

DURATION = re.compile(r"(-?)(?:\d+d )?\d+:\d\d:\d\d\.\d{3}")


def test_no_kpi_duration_is_negative_in_two_runs(snippet):
    out = run(snippet, """
    import tarvik
    OPTS = ["--fw-log-level", "kpi", "--suppress-start-preamble", "--disable-log-highlighting"]
    for _ in range(2):
        assert tarvik.StartTarvik(OPTS)
        assert tarvik.StopTarvik() and tarvik.JoinTarvik()
    """)
    created = [l for l in out.splitlines() if "Text database created after" in l]
    assert len(created) == 2, out
    signs = [m.group(1) for m in DURATION.finditer(out)]
    assert signs and "-" not in signs, out
