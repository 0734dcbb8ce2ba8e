"""The part of the shared test kit that fresh interpreters import too: no pytest, no package.

`run_snippet` puts this directory on a fresh interpreter's import path, and `SNIPPET_PREAMBLE`
(what a snippet opts into with `preamble=True`) imports the usual modules and these helpers.
`snippet_runner` makes the runner of a test file's snippets (its prelude, the checks of their
ends, what a call answers), so that no test file writes its own; `run_fixture` makes it a fixture.

Also written once here: a lock held by another thread across a fork and the forked child's check
(`held_by_another_thread`, `in_forked_child`), whether another thread could take a lock at a
given moment (`another_thread_takes`), a daemon thread inside a call as the interpreter
exits (`inside_at_exit`), workers in threads (`in_threads`), the result tokens of child processes
and the check that a test leaves none (`no_block_left_behind`), and readings of an output
(`parts`, `marked_json`)."""

import contextlib
import datetime
import json
import os
import re
import signal
import socket
import sys
import textwrap
import threading
import time
import traceback

def fixture(*args, **kwargs):
    """`pytest.fixture` in the test process. A fresh interpreter imports the kit and the areas'
    helpers for their stand-ins only: there the decorator leaves the function as it is, so that
    the interpreter need not load pytest (which costs more than loading the package)."""
    pytest = sys.modules.get("pytest")
    if pytest is not None:
        return pytest.fixture(*args, **kwargs)
    if len(args) == 1 and callable(args[0]) and not kwargs:
        return args[0]
    return lambda fn: fn


# The generous bound of every wait on a condition: the suite runs on loaded machines.
WAIT = 30.0


def wait_for(cond, what="condition not reached", timeout=WAIT):
    """Waits until `cond()` holds; fails with `what` after `timeout` seconds. Answers True, so
    that `assert wait_for(...) and ...` reads as one check."""
    deadline = time.monotonic() + timeout
    while not cond():
        assert time.monotonic() < deadline, what() if callable(what) else what
        time.sleep(0.002)
    return True


def job_task_class(tarvik):
    """A user task that runs the jobs it is asked for in its own cycle (2 ms), one answer per job:
    the way a test makes a request that only a task may make (a send, another task's stop)."""

    class JobTask(tarvik.Task):
        def __init__(self):
            c = tarvik.TaskConfig()
            c.runPhaseFrequencyMS = 2
            super().__init__(taskConfig_=c)
            self.jobs, self.answers = [], []

        def RunXTask(self):
            while self.jobs:
                self.answers.append(self.jobs.pop(0)())
            return tarvik.EExecutionCmdID.CONTINUE

        def ask(self, job):
            n = len(self.answers)
            self.jobs.append(job)
            assert wait_for(lambda: len(self.answers) > n)
            return self.answers[n]

    return JobTask


def stays_false(cond, seconds):
    """Whether `cond()` stays false for `seconds`: the check that something waits (for a lock, a
    holder's decision) instead of going ahead."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if cond():
            return False
        time.sleep(0.002)
    return not cond()


# ---------------------------------------------------------------------------------------------
# Threads that hold a lock across a fork, or wait inside a call while the interpreter exits
# ---------------------------------------------------------------------------------------------
@contextlib.contextmanager
def held_by_another_thread(take=None, give=None, *, within=None, timeout=WAIT):
    """The body runs while another thread holds a lock: that thread runs `take()`, waits until the
    body has ended and runs `give()`; `take` alone is a lock of the host (a context manager) that it
    holds; `within(wait)` holds a lock that is taken only inside a call and calls `wait()` there."""
    inside, release = threading.Event(), threading.Event()

    def wait():
        inside.set()
        release.wait()

    def hold():
        if within is not None:
            within(wait)
        elif give is None:
            with take:
                wait()
        else:
            take()
            wait()
            give()

    holder = threading.Thread(target=hold, daemon=True)
    holder.start()
    assert inside.wait(timeout), "the other thread never took the lock"
    try:
        yield holder
    finally:
        release.set()
        holder.join(timeout)


def another_thread_takes(take, give, timeout=WAIT):
    """Whether another thread, asked at this moment, takes a lock without waiting (`take()` true;
    given back at once with `give()`), with a generous bound for that thread: the check, from a
    finaliser the runtime runs, that the runtime holds no lock such a thread needs meanwhile."""
    got = []

    def attempt():
        ok = take() is True
        if ok:
            give()
        got.append(ok)

    t = threading.Thread(target=attempt)
    t.start()
    t.join(timeout)
    return got == [True]


def in_forked_child(check, timeout=WAIT):
    """Forks and runs `check()` in the child, where only the forking thread exists; answers the
    child's exit code: 0 when `check()` answered true, 3 when false, 4 when it raised (the
    traceback on stderr). A child that has not ended after `timeout` seconds (waiting for a lock
    whose holder it does not have) is killed, and the call fails."""
    pid = os.fork()
    if pid == 0:
        try:
            code = 0 if check() else 3
        except BaseException:
            traceback.print_exc()
            code = 4
        sys.stdout.flush()
        sys.stderr.flush()
        os._exit(code)
    ended = []
    waiter = threading.Thread(target=lambda: ended.append(os.waitpid(pid, 0)[1]), daemon=True)
    waiter.start()
    waiter.join(timeout)
    if not ended:
        os.kill(pid, signal.SIGKILL)
        waiter.join()
        raise AssertionError("the forked child hangs: it waits for a lock that no thread of it holds")
    return os.waitstatus_to_exitcode(ended[0])


def inside_at_exit(call, settle=0.2, timeout=WAIT):
    """Starts a daemon thread that calls `call()` and waits until it is about to, and `settle`
    seconds more: the thread is then inside the call (waiting in it) as the interpreter goes on to
    exit."""
    entering = threading.Event()

    def run():
        entering.set()
        call()

    threading.Thread(target=run, daemon=True).start()
    assert entering.wait(timeout), "the daemon thread never started"
    time.sleep(settle)


def in_threads(worker, count, timeout=WAIT):
    """Runs `worker(i)` for each i of range(count) in a thread of its own, all at once; fails when
    a worker raised or when one has not ended after `timeout` seconds (a deadlock)."""
    failures = []

    def run(i):
        try:
            worker(i)
        except BaseException as e:  # noqa: BLE001  (any exception is a failure of the worker)
            failures.append(f"worker {i}: {e!r}")

    threads = [threading.Thread(target=run, args=(i,)) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout)
    assert not any(t.is_alive() for t in threads), "deadlock"
    assert failures == [], failures


def in_another_thread(fn, timeout=WAIT):
    """What `fn()` answers when it is called in a thread of its own; fails when it raised or has
    not ended after `timeout` seconds."""
    got = []
    in_threads(lambda _i: got.append(fn()), 1, timeout)
    return got[0]


def free_port():
    """A TCP port of the loopback address that nothing listens on now."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def parts(out):
    """The output before each line "MARK-<name>" since the mark before it, by mark name."""
    res, prev = {}, 0
    for name in [line[5:] for line in out.splitlines() if line.startswith("MARK-")]:
        at = out.index("MARK-" + name + "\n", prev)
        res[name] = out[prev:at]
        prev = at + len(name) + 6
    return res


def marked_json(stdout, mark="@@"):
    """The value printed as JSON after `mark` at the start of the first line of `stdout` that has it."""
    return json.loads(next(line for line in stdout.splitlines() if line.startswith(mark))[len(mark):])


_SIGNED = re.compile(r"(?<![\w.])-\d+")


def signed_codes(text):
    """The signed integers in `text` that stand alone (the form reported codes take), in order."""
    return [int(tok) for tok in _SIGNED.findall(text)]


# ---------------------------------------------------------------------------------------------
# The result tokens of child processes: named blocks in /dev/shm
# ---------------------------------------------------------------------------------------------
SHM_DIR = "/dev/shm"
# "nubot_<creator's process ID>_<child's process UID>__HH_MM_SS__mmm", the time of day when the
# creator made the name.
_TOKEN_NAME = re.compile(r"nubot_(\d+)_-?\d+__(\d\d)_(\d\d)_(\d\d)__(\d{3})")


def shm_blocks():
    """The names of this system's result tokens that exist on the machine now."""
    try:
        return {n for n in os.listdir(SHM_DIR) if n.startswith("nubot_")}
    except FileNotFoundError:
        return set()


def own_blocks():
    """The result tokens this process made that exist now (another test run beside this one may
    make its own at any time)."""
    return {n for n in shm_blocks() if n.startswith(f"nubot_{os.getpid()}_")}


def made_by(name, lives):
    """Whether the token `name` was made by this process or by one of the processes in `lives`
    ((process ID, started, ended) in seconds since the epoch) while it lived: a process ID alone
    may since have been handed to another program, which makes tokens of its own."""
    match = _TOKEN_NAME.fullmatch(name)
    if match is None:
        return False
    pid = int(match.group(1))
    if pid == os.getpid():
        return True
    hour, minute, second, milli = (int(g) for g in match.groups()[1:])
    made = datetime.time(hour, minute, second, milli * 1000)
    for owner, started, ended in lives:
        if owner != pid:
            continue
        days = {datetime.date.fromtimestamp(started), datetime.date.fromtimestamp(ended)}
        # The name holds the milliseconds cut off: the block was made up to 1 ms after its time.
        if any(started - 0.001 <= datetime.datetime.combine(d, made).timestamp() <= ended for d in days):
            return True
    return False


def left_behind(before, lives):
    """The tokens that exist now, did not exist `before` (a set of names) and were made by this
    process or by one of the processes in `lives` (see `made_by`)."""
    return {n for n in shm_blocks() - before if made_by(n, lives)}


@fixture(autouse=True)
def no_block_left_behind():
    """A test leaves no named block of this system behind (a test module imports this fixture):
    none made by this process, and none made by a fresh interpreter that it started."""
    from conftest import PROCESS_LIVES

    before = shm_blocks()
    yield
    left = left_behind(before, PROCESS_LIVES)
    assert not left, f"named blocks left behind: {sorted(left)}"


# Prepended to a snippet's code with `preamble=True`.
SNIPPET_PREAMBLE = """\
import gc, os, sys, threading, time
from kitbase import WAIT, held_by_another_thread, in_another_thread, in_forked_child, in_threads, inside_at_exit, stays_false, wait_for
"""


# Appended to a snippet whose runner looks for the marker "ok": printed in one write, so that no
# runtime thread's line lands between the text and its line end.
OK_MARKER = '\nprint("ok\\n", end="", flush=True)\n'

_ANSWERS = {
    "out": lambda res: res.stdout + res.stderr,
    "stdout": lambda res: res.stdout,
    "result": lambda res: res,
}


def snippet_runner(prelude="", *, epilogue="", ok=None, check=True, forbid=(), answer="out", timeout=90,
                   verify=None):
    """The runner of a test file's snippets: `run(snippet, body, **options)` runs `prelude`, the
    dedented `body` and `epilogue` through the snippet fixture it is handed (`snippet`: a fresh
    interpreter; `here`: this one) and answers what `answer` names. Every option but the texts may
    also be given per call.

    ok:      None, or the marker "ok" is appended and must be printed: "last" (the output ends
             with it) or "line" (a line of its own; the runtime may print more at exit)
    check:   the exit code must be 0
    forbid:  texts that neither output stream may contain
    answer:  "out" (both streams), "stdout", "result" (the result itself), or a function of the
             result
    verify:  a further check of the result, for what a file's snippets print (see `printed`)"""
    defaults = dict(ok=ok, check=check, forbid=forbid, answer=answer, timeout=timeout, verify=verify)

    def run(snippet, body, **options):
        o = {**defaults, **options}
        env = {"env": o.pop("env")} if "env" in o else {}
        code = prelude + textwrap.dedent(body) + epilogue + (OK_MARKER if o["ok"] else "")
        res = snippet(code, timeout=o["timeout"], **env)
        out = res.stdout + res.stderr
        if o["check"]:
            assert res.returncode == 0, out
        if o["ok"] == "last":
            assert res.stdout.rstrip().endswith("ok"), out
        elif o["ok"] == "line":
            assert "ok" in res.stdout.splitlines(), out
        for text in o["forbid"]:
            assert text not in out, out
        if o["verify"] is not None:
            o["verify"](res)
        chosen = o["answer"]
        return (_ANSWERS[chosen] if isinstance(chosen, str) else chosen)(res)

    return run


def run_fixture(prelude="", **options):
    """A fixture of the test module, `run`: `run(body)` runs the body after `prelude` in a fresh
    interpreter and answers as `snippet_runner(prelude, **options)` does."""
    runner = snippet_runner(prelude, **options)

    @fixture(name="run")
    def run_in_a_fresh_interpreter(snippet):
        return lambda body, **more: runner(snippet, body, **more)

    return run_in_a_fresh_interpreter


def printed(*texts):
    """A runner's further check: each of `texts` was printed (is in the snippet's stdout)."""

    def verify(res):
        for text in texts:
            assert text in res.stdout, res.stdout + res.stderr

    return verify


# A framework line: a coloured record (the colour's escape up to the reset, with the line end the
# record is written with), or a plain one with its header: "[N] " in release mode, then the time stamp
# and type ("[12:00:00.123 ERR -20254]", "[12:00:00.123|XERR:-20190]"), the thread's name in brackets
# where it has one, and the text up to its line end. A header without a time stamp ("[XWNG]") is
# taken only at the start of a line: inside one it could be the program's own text.
_HEADER_END = r"[A-Z][A-Z_]*(?:[ :]-?\d+)?\](?:\[[^\]\n]+\])? [^\n]*\n?"
FRAMEWORK_LINE = re.compile(
    r"\x1b\[[0-9;]*m.*?\x1b\[0m\n?"
    r"|(?:\[\d+\] )?\[\d\d:\d\d:\d\d\.\d{3}[ |]" + _HEADER_END
    + r"|^(?:\[\d+\] )?\[" + _HEADER_END,
    re.S | re.M)
COLOUR = re.compile(r"\x1b\[[0-9;]*m")


def printed_lines(stdout_):
    """The lines of `stdout_`: the program's own lines, whole again where a framework line landed
    inside one, and each framework line (without its colour) after the program line it interrupted."""
    lines, held = [], []
    partial = ""

    def program_text(text_):
        nonlocal partial, held
        *ended, partial = (partial + text_).split("\n")
        for line in ended:
            lines.append(line.rstrip())
            lines.extend(held)
            held = []

    pos = 0
    for match in FRAMEWORK_LINE.finditer(stdout_):
        program_text(stdout_[pos:match.start()])
        framework = [line.rstrip() for line in COLOUR.sub("", match.group(0)).splitlines()]
        (held if partial else lines).extend(framework)
        pos = match.end()
    program_text(stdout_[pos:])
    if partial or held:
        program_text("\n")
    return lines
