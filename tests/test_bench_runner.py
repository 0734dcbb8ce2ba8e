"""The benchmark runner as its user meets it: it installs nothing without saying so and only when asked,
and its table fits 120 columns with every figure's name whole."""

import subprocess
import sys
from pathlib import Path

import pytest

BENCH = Path(__file__).resolve().parents[1] / "bench"


@pytest.fixture
def bench(monkeypatch):
    """The runner and the benchmarks' helpers, imported from bench/, with every subprocess recorded
    instead of run."""
    monkeypatch.syspath_prepend(str(BENCH))
    monkeypatch.setattr(sys, "argv", ["bench"])
    import _benchutil
    import run_all
    calls = []

    def record(cmd, *args, **kwargs):
        calls.append(cmd)
        return subprocess.CompletedProcess(cmd, 0)

    monkeypatch.setattr(subprocess, "run", record)
    return run_all, _benchutil, calls


def without(monkeypatch, module_):
    """Makes `module_` look not installed."""
    import importlib.util
    real = importlib.util.find_spec
    monkeypatch.setattr(importlib.util, "find_spec", lambda name, *a: None if name == module_ else real(name, *a))
    monkeypatch.setitem(sys.modules, module_, None)  # an import of it raises ImportError


@pytest.mark.parametrize("install", [False, True])
def test_missing_requirements_are_named_and_installed_only_when_asked(bench, monkeypatch, capsys, install):
    run_all, _, calls = bench
    without(monkeypatch, "pykka")
    # Whatever else this machine lacks (a fresh one has no plotting library either) is named beside it.
    missing = run_all.missing_requirements()
    assert "pykka>=4" in missing
    run_all.check_requirements(install)
    out = capsys.readouterr().out
    assert "missing: pykka" in out and "-m pip install 'pykka>=4'" in out, out
    if install:
        assert f"installing {', '.join(missing)} into" in out, out
        assert calls == [[sys.executable, "-m", "pip", "install"] + missing]
    else:
        assert calls == [] and "--install-requirements" in out, out


def test_a_benchmark_without_pykka_installs_nothing(bench, monkeypatch, capsys):
    _, benchutil, calls = bench
    without(monkeypatch, "pykka")
    assert benchutil.ensure_pykka() is None
    assert calls == []
    assert "pykka: not installed" in capsys.readouterr().out


def test_the_table_keeps_within_120_columns_and_names_whole(bench):
    run_all, _, _ = bench
    long_name = " ".join(f"word{i}" for i in range(40))  # far wider than its column
    rows = [
        {"bench": "bench_a", "what": long_name, "ours": "a runtime side with a long label", "ours_value": 1234567.0,
         "peer": "threading.current_thread() and more", "peer_value": 0.5, "unit": "us per request",
         "ratio": 2.5, "aim": "within 2x of the peer, an aim with a long text " * 4, "reached": "NOT reached"},
        {"bench": "bench_a", "name": "a figure alone", "value": 3.0, "unit": "ms"},
        {"bench": "bench_b", "name": "a ratio", "value": 1.5, "unit": "x"},
    ]
    lines = run_all.table(rows)
    assert max(len(line) for line in lines) <= 120, "\n".join(lines)
    figure_column = " ".join(line.split(" | ")[0].strip() for line in lines if " | " in line)
    assert long_name in figure_column, "\n".join(lines)
    assert "threading.current_thread()" in "\n".join(lines)
    assert "== a" in lines and "== b" in lines


def test_the_table_shows_an_aim_of_its_own_with_its_figure(bench):
    run_all, _, _ = bench
    rows = [
        {"bench": "bench_a", "what": "a task's life", "ours": "user task", "ours_value": 283.0, "peer": "thread",
         "peer_value": 10.0, "unit": "us", "ratio": 28.3},
        {"bench": "bench_a", "aim": "a task's life within a host thread's at most 2x", "reached": "NOT reached",
         "figure": "28.30x"},
        {"bench": "bench_b", "aim": "import within 10 MB", "reached": "reached", "figure": "7.5 MB"},
    ]
    lines = run_all.table(rows)
    assert "    aim a task's life within a host thread's at most 2x: NOT reached (28.30x)" in lines, lines
    assert lines.index("== b") < lines.index("    aim import within 10 MB: reached (7.5 MB)"), lines
    # an aim of its own takes no empty row of figures
    assert not any(line.strip(" |") == "" and " | " in line for line in lines), lines


def _mentions_aim(node_):
    import ast
    import re
    texts = [n.value for n in ast.walk(node_) if isinstance(n, ast.Constant) and isinstance(n.value, str)]
    return any(re.search(r"\baim\b", t) for t in texts)


def _records_an_aim(fn_):
    """Whether the function records an aim: through _benchutil's `aim`, a `pair` given `aim=`, or a
    row whose "aim" it sets and then records."""
    import ast
    calls = [n for n in ast.walk(fn_) if isinstance(n, ast.Call)]
    name = lambda c: c.func.id if isinstance(c.func, ast.Name) else c.func.attr if isinstance(c.func, ast.Attribute) else ""
    if any(name(c) == "aim" for c in calls) or any(name(c) == "pair" and any(k.arg == "aim" for k in c.keywords)
                                                    for c in calls):
        return True
    stores = [n for n in ast.walk(fn_) if isinstance(n, ast.Subscript) and isinstance(n.ctx, ast.Store)
              and isinstance(n.slice, ast.Constant) and n.slice.value == "aim"]
    return bool(stores) and any(name(c) in ("record", "_record") for c in calls)


def benchmark_sources():
    return [pytest.param(p, id=p.name) for p in sorted(BENCH.glob("bench_*.py"))]


@pytest.mark.parametrize("path", benchmark_sources())
def test_every_aim_a_benchmark_prints_reaches_the_table(path):
    # run_all's table is made of what the benchmarks record: an aim that a benchmark only prints is
    # missing from it. Every function that prints an aim records it as well (the table then shows it
    # with its figure, reached or not), and a benchmark's own helper that only prints one is refused.
    import ast
    tree = ast.parse(path.read_text())
    unrecorded = []
    for fn in ast.walk(tree):
        if not isinstance(fn, (ast.FunctionDef, ast.AsyncFunctionDef)):
            continue
        own = [n for n in ast.walk(fn) if n is not fn and isinstance(n, (ast.FunctionDef, ast.AsyncFunctionDef))]
        inner = {id(x) for f in own for x in ast.walk(f)}
        prints = [n for n in ast.walk(fn) if id(n) not in inner and isinstance(n, ast.Call)
                  and isinstance(n.func, ast.Name) and n.func.id == "print" and _mentions_aim(n)]
        if prints and not _records_an_aim(fn):
            unrecorded += [f"{path.name}:{p.lineno} in {fn.name}()" for p in prints]
    assert unrecorded == [], "aims printed but not recorded: " + ", ".join(unrecorded)


def _calls(path_, names_):
    import ast
    tree = ast.parse(path_.read_text())
    name = lambda c: c.func.id if isinstance(c.func, ast.Name) else c.func.attr if isinstance(c.func, ast.Attribute) else ""
    return [c for c in ast.walk(tree) if isinstance(c, ast.Call) and name(c) in names_]


def _literal_text(node_):
    """The literal parts of a text argument (a constant, or the constant parts of an f-string)."""
    import ast
    return " ".join(n.value for n in ast.walk(node_) if isinstance(n, ast.Constant) and isinstance(n.value, str))


def _aim_texts(path_):
    texts = [_literal_text(c.args[0]) for c in _calls(path_, {"aim", "ratio_aim"}) if c.args]
    for c in _calls(path_, {"pair", "measure_row"}):
        texts += [_literal_text(k.value) for k in c.keywords if k.arg == "aim"]
    return texts


def _round_trip_aim_texts(path_):
    """The texts of the aims on a round trip: an aim's own text, and a pair's with the pair's name."""
    texts = [_literal_text(c.args[0]) for c in _calls(path_, {"aim", "ratio_aim"}) if c.args]
    for c in _calls(path_, {"pair", "measure_row"}):
        texts += [(_literal_text(c.args[0]) if c.args else "") + " " + _literal_text(k.value)
                  for k in c.keywords if k.arg == "aim"]
    return [t for t in texts if "round trip" in t]


def test_the_round_trip_with_idle_tasks_alive_is_judged_by_one_benchmark():
    # One aim, one verdict per run: two benchmarks measuring the same round trip their own way would
    # give two verdicts of it (reached in one, not in the other, in the same run). Other aims on idle
    # tasks (their CPU) are not that one.
    judging = [p.name for p in sorted(BENCH.glob("bench_*.py"))
               if any("idle" in t for t in _round_trip_aim_texts(p))]
    assert judging == ["bench_idle.py"], judging


@pytest.mark.parametrize("path", benchmark_sources())
def test_a_pair_has_one_unit_that_both_its_sides_read(path):
    # A pair prints one unit after each side's figure: a unit such as "runs/s vs calls/s" reads
    # garbled after both; each side says in its own name what it counts instead.
    import ast
    units = []
    for c in _calls(path, {"pair", "side_by_side", "figure"}):
        pos = {"pair": 5, "side_by_side": 1, "figure": 2}[c.func.id if isinstance(c.func, ast.Name) else c.func.attr]
        arg = c.args[pos] if len(c.args) > pos else next((k.value for k in c.keywords if k.arg == "unit"), None)
        if arg is not None:
            units.append(_literal_text(arg))
    assert [u for u in units if " vs " in u or " vs." in u] == [], units
