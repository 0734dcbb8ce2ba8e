"""The test kit's own checks of what a test leaves on the machine: the named blocks a test made
(and only those: other programs make blocks of the same form, with process IDs that were once a
test's), the temporary folders of the fresh interpreters, and a session's output read to its end."""

import datetime
import os
import signal
import subprocess
import tempfile
import time

import pytest

import conftest
from kitbase import SHM_DIR, left_behind, shm_blocks
from sessionkit import Session


def token_name(pid, when):
    stamp = datetime.datetime.fromtimestamp(when)
    return f"nubot_{pid}_7__{stamp:%H_%M_%S}__{stamp.microsecond // 1000:03d}"


MAKES_ITS_BLOCK = """
import datetime, os, time
stamp = datetime.datetime.fromtimestamp(time.time())
name = f"nubot_{os.getpid()}_7__{stamp:%H_%M_%S}__{stamp.microsecond // 1000:03d}"
open(os.path.join("/dev/shm", name), "w").close()
print(os.getpid(), name)
"""


# Which block a test is blamed for, by who made it: a fresh interpreter of the test (it makes its
# own and ends), or another program whose block bears a name of the same form.
@pytest.mark.parametrize("maker, blamed", [
    pytest.param("the test's fresh interpreter", True, id="fresh-interpreter"),
    pytest.param("this process", True, id="this-process"),
    # The process ID of the fresh interpreter, handed to another program once it had ended.
    pytest.param("another program after the interpreter ended", False, id="reused-pid-later"),
    pytest.param("another program before the interpreter started", False, id="reused-pid-earlier"),
    pytest.param("another program, a name of another form", False, id="other-form"),
])
def test_a_test_is_blamed_only_for_the_blocks_that_it_made(snippet, maker, blamed):
    before = shm_blocks()
    started = time.time()
    res = snippet(MAKES_ITS_BLOCK, check=True)
    pid, own = res.stdout.split()
    made = [own]
    try:
        if maker == "this process":
            made.append(token_name(os.getpid(), time.time()))
        elif maker == "another program after the interpreter ended":
            made.append(token_name(pid, time.time() + 0.01))
        elif maker == "another program before the interpreter started":
            made.append(token_name(pid, started - 2))
        elif maker == "another program, a name of another form":
            made.append(f"nubot_{pid}_7")
        for name in made[1:]:
            open(os.path.join(SHM_DIR, name), "x").close()
        expected = {own, made[-1]} if blamed else {own}
        assert left_behind(before, conftest.PROCESS_LIVES) == expected
    finally:
        for name in made:
            os.unlink(os.path.join(SHM_DIR, name))


def test_a_fresh_interpreter_leaves_no_temporary_folder(snippet):
    res = snippet("import tempfile\nprint(tempfile.mkdtemp())\n", check=True)
    made = res.stdout.strip()
    assert os.path.dirname(os.path.dirname(made)) == tempfile.gettempdir() == conftest.RUN_TMP
    assert not os.path.exists(made)


def test_a_forked_child_is_seen_to_fail_or_hang(snippet):
    # The kit's fork check tells a lock that is free in the child from one that is not: a host
    # lock that another thread holds stays taken in the child (the host does not free it), and a
    # child that waits for it is killed and reported.
    res = snippet("""
        import threading
        lock = threading.Lock()
        with held_by_another_thread(lock):
            print(in_forked_child(lambda: False), in_forked_child(lambda: 1 / 0), in_forked_child(lambda: True))
            try:
                in_forked_child(lock.acquire, timeout=1)
            except AssertionError as e:
                print("hangs:", e)
    """, preamble=True, check=True)
    lines = res.stdout.splitlines()
    assert lines[0] == "3 4 0" and lines[1].startswith("hangs: the forked child hangs"), res.stdout + res.stderr
    assert "ZeroDivisionError" in res.stderr


def test_an_overrunning_snippet_is_killed_even_while_its_children_hold_its_pipes(snippet, tmp_path):
    # The snippet's child inherits its output pipes and outlives it: reading the killed snippet's
    # output to its end would wait for the child. The call ends soon after the snippet's time-out
    # all the same; the child is ended here.
    pidfile = tmp_path / "child"
    t0 = time.monotonic()
    try:
        with pytest.raises(subprocess.TimeoutExpired):
            snippet("""
                import os, subprocess, sys, time
                child = subprocess.Popen([sys.executable, "-c", "import time; time.sleep(120)"])
                open(os.environ["PIDFILE"], "w").write(str(child.pid))
                time.sleep(120)
            """, timeout=3, env={"PIDFILE": str(pidfile)})
        assert time.monotonic() - t0 < 60
    finally:
        if pidfile.exists():
            os.kill(int(pidfile.read_text()), signal.SIGKILL)


def test_a_session_has_read_the_whole_output_once_the_program_ended():
    # A pipe made as large as the system lets it be, filled with empty lines at once: the program is
    # gone long before the reader has split them all.
    program = ("import fcntl, os\n"
               "try:\n"
               "    size = fcntl.fcntl(1, fcntl.F_SETPIPE_SZ, int(open('/proc/sys/fs/pipe-max-size').read()))\n"
               "except OSError:\n"
               "    size = fcntl.fcntl(1, fcntl.F_GETPIPE_SZ)\n"
               "os.write(1, b'\\n' * (size - 16) + b'last line\\n')\n"
               "os._exit(0)")
    with Session(program) as s:
        assert s.wait() == 0
        assert s.output.endswith("\nlast line\n")
