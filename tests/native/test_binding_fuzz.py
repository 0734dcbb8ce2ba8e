"""No call from Python crashes the interpreter, and the fuzzer sees what its runs show.

tools/fuzz_bindings.py calls every bound callable of every module of the runtime with a table of
hostile arguments and `self` objects (wrong types, None, instances made with __new__, cleaned-up
objects, objects whose special methods raise); each class runs in a child process of its own, so a
crash names its culprit and does not hide the next one. Any answer or Python exception is fine.
Its calls from inside running tasks run briefly too: no run of them may hang or crash.

The fuzzer's judge of a run is tested on its own: a run made to show one kind of failure (an
exception that escapes on a thread, an internal line that no call explains, a hang, an exit, a
signal) fails with its seed, and a run whose internal line a call of the run explains passes.
"""

import importlib.util
import subprocess
import sys
from pathlib import Path

import pytest

TOOL = Path(__file__).resolve().parents[2] / "tools" / "fuzz_bindings.py"


def _tool_module():
    spec = importlib.util.spec_from_file_location("fuzz_bindings", TOOL)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


fuzz = _tool_module()


# The table takes about 40 s on the release build and three times that on the sanitizer build:
# the test's bound is the tool's own.
@pytest.mark.timeout(660)
def test_every_bound_callable_survives_hostile_calls():
    proc = subprocess.run([sys.executable, str(TOOL), "--fork"], capture_output=True, text=True, timeout=600)
    crashes = [line for line in proc.stdout.splitlines() if line.startswith("CRASH")]
    assert proc.returncode == 0 and not crashes, "\n".join(crashes) or proc.stdout + proc.stderr[-3000:]
    assert "survived" in proc.stdout


# The fuzzer's tee of sys.stdout receives the lines the runtime writes while the logging thread
# holds runtime locks other than the log's (the early console logger's, the log service's immediate
# mode during a stop): those stay, and the tee is the only Python stdout of the suite that sees them.
# The host flushes the tee when a child is forked, under the child's start (a process agent's lock
# and its connection's mutex, held through the start). A hostile text's or exception's special
# operations (Nasty) run where the log reads a message under the log manager's API lock or the log
# reader agent's lock: left for a conversion of the message before those locks.
@pytest.mark.lock_python("_Tee.write", "_Tee.__getattr__", "Nasty._raise")
def test_calls_from_inside_running_tasks_end_every_run():
    """A few seconds of the fuzzer's calls from inside running tasks: each run a fresh interpreter
    that starts the framework, lets its tasks make random calls of the front end and ends it, and
    that must end within its bound, neither hung nor crashed (the tool runs this for as long as it
    is told; here briefly). Every kind of failure the tool knows fails a run, as by default: an
    escape on any thread and an internal line that no call of the run explains as well."""
    proc = subprocess.run([sys.executable, str(TOOL), "--in-tasks", "6", "--jobs", "2", "--seed", "1"],
                          capture_output=True, text=True, timeout=300)
    findings = [line for line in proc.stdout.splitlines() if line.startswith("TASKFUZZ")]
    assert proc.returncode == 0 and not findings, "\n".join(findings) or proc.stdout + proc.stderr[-3000:]
    assert "survived" in proc.stdout


def _one_run(inject, *extra):
    return subprocess.run([sys.executable, str(TOOL), "--in-tasks", "60", "--runs", "1", "--seed", "4711",
                           "--inject", inject, *extra], capture_output=True, text=True, timeout=120)


@pytest.mark.parametrize("inject, shows", [
    ("escape", "escape: thread injected: ZeroDivisionError"),
    ("unraisable", "RuntimeError: injected"),
    ("line:-6999:main/inject", "internal: internal fatal error -6999 (call main/inject"),
    # An expected code met outside every call that explains it is still a finding.
    ("line:-6432:main/inject", "internal: internal fatal error -6432 (call main/inject"),
    ("exit", "exit: exit 3"),
    ("kill", "signal: signal 9"),
    ("hang", "hang: hung for more than 2 s"),
])
def test_a_run_that_shows_a_failure_fails_with_its_seed(inject, shows):
    # Only the hang is judged by the run's bound: the other runs keep the tool's own, since a run
    # that starts and ends the framework takes more than a short bound on a slow build (the
    # sanitizer's) or a loaded machine, and would be judged hung before it shows its failure.
    proc = _one_run(inject, "--round-seconds", "2") if inject == "hang" else _one_run(inject)
    found = [line for line in proc.stdout.splitlines() if line.startswith("TASKFUZZ seed=4711: ")]
    assert proc.returncode == 1 and found and shows in found[0], proc.stdout + proc.stderr[-3000:]
    assert "1 failed" in proc.stdout.splitlines()[-1]


def test_an_internal_line_that_its_call_explains_passes():
    proc = _one_run("line:-6432:log_xcp/not-exception")
    assert proc.returncode == 0 and "survived" in proc.stdout, proc.stdout + proc.stderr[-3000:]
    assert "internal fatal error -6432: 1 lines in 1 runs, expected; during: log_xcp/not-exception 1" in proc.stdout


# What the judge reads in a run's output, beside the notes of the run's own hooks.
JUDGED = [
    ("a leak report at the exit", "task-run: done\nnanobind: leaked 3 instances!\n", "ok", {"leak"}),
    ("the host's print of an escaped exception", "Exception in thread Thread-1:\ntask-run: done\n", "ok",
     {"escape"}),
    ("an internal line no watch saw and no call explains",
     "FUZZ-CALL clear\n[1] [01:00:00.000|FTL] Internal fatal error -6023 (auto-generated report).\n", "ok",
     {"internal"}),
    ("an internal line no watch saw that an earlier call explains",
     "FUZZ-CALL clear/fatal-held\n[1] [01:00:00.000|FTL] Internal fatal error -6023 (auto-generated report).\n",
     "ok", set()),
    ("a helper's call that never returned", "FUZZ-STUCK a helper thread's call did not return\n", "ok", {"hang"}),
    ("a restart refused", "FUZZ-RESTART the framework did not start again\n", "ok", {"restart"}),
    ("a run that ended without finishing", "task-run: round 1 of 1\n", "ended without finishing its run",
     {"unfinished"}),
    ("a quiet run", "task-run: round 1 of 1\ntask-run: done\n", "ok", set()),
]


@pytest.mark.parametrize("text, how, kinds", [c[1:] for c in JUDGED], ids=[c[0] for c in JUDGED])
def test_the_judge_fails_every_kind_it_meets(text, how, kinds):
    failures, _ = fuzz.judge_run(text, how)
    assert {kind for kind, _ in failures} == kinds, failures


def test_every_expected_line_names_its_calls_and_why():
    for code, calls, why in fuzz.EXPECTED_LINES:
        assert code.lstrip("-").isdigit() and calls and len(why) > 20, (code, calls, why)
