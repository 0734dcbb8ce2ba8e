"""Ctrl-C during StartTarvik() never leaves a half-started run. An interrupt that lands before the
framework's guard thread runs ends the start (nothing of the run is left); one that lands later is
counted, the start goes on to its end, and the interrupt is raised after it. Either way the process
goes on soundly: a later start, a task, StopTarvik() and JoinTarvik() work, and an interrupt left
uncaught ends the program without a hang and without the binding library's leak report. Each case
runs in a fresh interpreter."""

import textwrap

import pytest

from kitbase import printed_lines

APP = '''
import os, signal, sys, tempfile, threading, time, tarvik
from kitbase import WAIT, wait_for
E = tarvik.EExecutionCmdID
OPTS = ["--suppress-start-preamble", "--disable-log-highlighting"]
policies = [tarvik.ERtePolicyID.eDisableSubSystemMultiProcessing]
if SINK == "file":
    LOG = os.path.join(tempfile.mkdtemp(), "run.log")
    tarvik.RtePolicyConfigure(policies + [tarvik.ERtePolicyID.eEnableLogRDFileSink], fwrdFileSinkPath_=LOG)
else:
    tarvik.RtePolicyConfigure(policies)


class One(tarvik.Task):
    def RunXTask(self):
        return E.STOP


def sound_after(interrupted):
    """The process goes on: the run that the start left (or a new one) runs a task and ends cleanly."""
    running = tarvik.IsTarvikAvailable()
    fw = sorted(t.name for t in threading.enumerate() if t.name.startswith("Fw"))
    # nothing of a run is left when the start did not leave one running
    assert running or not fw, fw
    again = running or tarvik.StartTarvik(OPTS)
    task = One()
    ran = task.Start() and task.Join(WAIT)
    tarvik.StopTarvik()
    return f"{interrupted} {running} {again} {ran} {tarvik.JoinTarvik()}"


taken = []   # the Ctrl-Cs whose handler ran


def count_and_interrupt(signum, frame):
    taken.append(signum)
    signal.default_int_handler(signum, frame)


def interrupt_while_the_guard_is_held(times, handler=count_and_interrupt):
    """Ctrl-C (SIGINT to the process) `times` times while the start waits for the guard thread's
    set-up: the guard thread is held before its set-up (its first profiled event), and let go once
    the interrupts were sent, each after the one before was taken (two close together would make
    one)."""
    signal.signal(signal.SIGINT, handler)
    held, release = threading.Event(), threading.Event()

    def hold(frame, event, arg):
        sys.setprofile(None)
        if threading.current_thread().name == "FwLcGuard":
            held.set()
            release.wait(WAIT)

    def send():
        assert held.wait(WAIT)
        for i in range(times):
            os.kill(os.getpid(), signal.SIGINT)
            assert handler is not count_and_interrupt or wait_for(lambda: len(taken) > i)
        time.sleep(0.2)
        release.set()

    threading.setprofile(hold)
    threading.Thread(target=send, daemon=True).start()
'''


def run(snippet, body, sink="console", check=True):
    res = snippet(f"SINK = {sink!r}\n" + APP + textwrap.dedent(body), timeout=90)
    out = res.stdout + res.stderr
    if check:
        assert res.returncode == 0, out
    assert "nanobind: leaked" not in out and "Fatal Python error" not in out, out
    return res, "\n".join(printed_lines(res.stdout))


# The test's SIGINT handler runs in the start's interruptible wait, under the start lock, which
# holds a whole start (the application's set-up included).
@pytest.mark.lock_python("count_and_interrupt")
@pytest.mark.parametrize("sink", ["console", "file"])
@pytest.mark.parametrize("times", [1, 2], ids=["one Ctrl-C", "two Ctrl-C"])
def test_an_interrupt_once_the_guard_runs_is_raised_after_a_whole_start(snippet, sink, times):
    res, out = run(snippet, f"""
    interrupt_while_the_guard_is_held({times})
    try:
        how = f"answer {{tarvik.StartTarvik(OPTS)}}"
    except KeyboardInterrupt:
        how = "KeyboardInterrupt"
    threading.setprofile(None)
    signal.signal(signal.SIGINT, signal.default_int_handler)
    print("after", len(taken), sound_after(how), flush=True)
    """, sink=sink)
    # the start ended whole and raised the interrupt; the run it made runs a task and ends cleanly
    assert f"after {times} KeyboardInterrupt True True True True" in out, res.stdout + res.stderr


@pytest.mark.parametrize("sink", ["console", "file"])
def test_an_uncaught_interrupt_in_the_start_ends_the_program_cleanly(snippet, sink):
    res, out = run(snippet, """
    interrupt_while_the_guard_is_held(1, signal.default_int_handler)
    tarvik.StartTarvik(OPTS)
    print("not interrupted", flush=True)
    """, sink=sink, check=False)
    # the interrupt ends the program; its exit ends the run the start made, without a hang
    assert res.returncode != 0 and "KeyboardInterrupt" in res.stderr, res.stdout + res.stderr
    assert "not interrupted" not in out, out


@pytest.mark.parametrize("event", ["call", "return"])
def test_an_interrupt_at_every_point_of_the_start_leaves_the_process_sound(snippet, event):
    # The interrupt is raised where the start's main thread enters or leaves each function of
    # Python code in turn (a signal's handler runs there), from before the guard thread runs to the
    # start's end. Each trial then checks that the run is whole or gone, and ends it.
    res, out = run(snippet, f"""
    assert tarvik.StartTarvik(OPTS) and tarvik.StopTarvik() and tarvik.JoinTarvik()   # loads what a start needs
    points = [0]
    def count(frame, event, arg):
        if event == {event!r}:
            points[0] += 1
    sys.setprofile(count)
    tarvik.StartTarvik(OPTS)
    sys.setprofile(None)
    assert tarvik.StopTarvik() and tarvik.JoinTarvik()
    assert points[0] > 5, points
    for at in range(1, points[0] + 2):
        seen = [0]
        def interrupt(frame, event, arg):
            if event == {event!r}:
                seen[0] += 1
                if seen[0] == at:
                    raise KeyboardInterrupt   # the profiler is then removed
        sys.setprofile(interrupt)
        try:
            how = f"answer {{tarvik.StartTarvik(OPTS)}}"
        except KeyboardInterrupt:
            how = "KeyboardInterrupt"
        finally:
            sys.setprofile(None)
        print("trial", at, sound_after(how), flush=True)
    """)
    lines = [l for l in out.splitlines() if l.startswith("trial ")]
    assert lines, out
    for line in lines:
        _, at, *rest = line.split()
        # an interrupt raised in the start left the run whole (running) or gone (a new start runs)
        assert rest[-3:] == ["True", "True", "True"], out
    # both kinds were met: interrupts before the guard thread ran, and after
    assert "KeyboardInterrupt False True True True" in out, out
    assert "KeyboardInterrupt True True True True" in out, out
