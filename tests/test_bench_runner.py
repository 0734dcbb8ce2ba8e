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
