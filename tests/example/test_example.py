"""The example application is the runtime's first user: written against the front end alone, it
must keep running to its end, through a clean run and a failed one in the same process."""

import re
from pathlib import Path

import pytest

EXAMPLE = Path(__file__).resolve().parents[2] / "examples" / "hello.py"
RED = "\x1b[31m"


def test_example_imports_only_the_front_end():
    imports = re.findall(r"^\s*(?:import|from)\s+(\w+)", EXAMPLE.read_text(), re.M)
    assert "tarvik" in imports and not [m for m in imports if m.startswith("tarvikrte")]


@pytest.fixture(scope="module")
def example_run():
    # Run as a script is run, so that its child processes find their targets in its main module.
    from conftest import run_snippet
    return run_snippet(f"import runpy, sys; sys.argv = [{str(EXAMPLE)!r}]; runpy.run_path({str(EXAMPLE)!r}, "
                       "run_name='__main__')", timeout=180)


def test_example_first_run_ends_clean(example_run):
    res = example_run
    out = res.stdout + res.stderr
    assert res.returncode == 0, out
    # The framework started; the sender's messages reached the receiver in order on the receiver's
    # own thread, its broadcast too; the framework stopped and joined with its life cycle error-free.
    assert "framework started: True" in res.stdout, out
    assert "tasks joined: True, sent: 26 accepted: True" in res.stdout, out
    got = re.search(r"receiver got 25 messages in order: True, broadcast: True, on \['(\w+)'\]", res.stdout)
    assert got and got.group(1) != "MainThread", out
    assert "framework stopped: True, joined: True, life cycle error-free: True" in res.stdout, out
    assert "first run ended as intended (error-free): True" in res.stdout, out


def test_example_children_hand_back_a_result_and_an_exception(example_run):
    res = example_run
    out = res.stdout + res.stderr
    assert res.returncode == 0, out
    first = res.stdout.split("second run: ", 1)[0]
    # Both children were joined through the front end; one handed back its result, the other its
    # exception in the public form, with the child's own exception as the reason, and the run went on.
    assert "children started: True, True" in first and "children joined: [True, True]" in first, out
    assert "child 'square' done: True, exit code 0, result 49" in first, out
    assert "child 'calibrate' failed: True, exit code 55, exception: " in first, out
    assert re.search(r"^  message: .*ValueError.*$", first, re.M), out
    assert "  code 55, reason: ValueError('no calibration for 3')" in first, out
    assert "framework stopped: True, joined: True, life cycle error-free: True" in first, out


def test_example_second_run_fails_by_the_tasks_fatal_error(example_run):
    res = example_run
    out = res.stdout + res.stderr
    assert res.returncode == 0, out
    first, second = res.stdout.split("second run: ", 1)
    # The clean run left no failure behind; the second start in the same process is accepted.
    assert second.startswith("failure before the start: None\n"), out
    assert "framework started again: True" in second, out
    # The failed run prints its result once, in red, naming the task's error and code; the clean
    # run printed no result that the failed one could be mistaken for.
    assert out.count("Life-cycle result:") == 1, out
    block = re.search(re.escape(RED) + r"-+\n----- Life-cycle result: FAILED\n(.*?)\x1b\[0m", second, re.S)
    assert block, out
    assert "the sensor task lost its sensor" in block.group(1) and "4711" in block.group(1), out
    # A reader is told before the red block that it is the example's demonstration.
    told = second.find("is the example's demonstration of a failed run, not a fault")
    assert 0 <= told < block.start(), out
    # The join answers that the run failed, and the public failure tells what failed it.
    assert "framework stopped: True, joined error-free: False, life cycle error-free: False" in second, out
    assert "life-cycle failure: 'the sensor task lost its sensor', error code 4711" in second, out
    assert "second run ended as intended (failed by the task's fatal error): True" in second, out
    assert "Traceback" not in out, out


def test_example_leaves_nothing_at_exit(example_run):
    # After a clean run and a failed one, the runtime holds none of the failed run's objects (the
    # task, its error bin, its fatal logs) when the interpreter ends: the binding layer reports none.
    out = example_run.stdout + example_run.stderr
    assert example_run.returncode == 0, out
    assert "leaked" not in out, out
