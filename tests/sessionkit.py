"""A program run the way a terminal or a service manager runs it: a fresh interpreter in a session
of its own, so that a Ctrl-C reaches its whole group (the program and its children, as a terminal
sends it to the foreground group) and a SIGTERM or SIGKILL reaches the program alone.

`Session` starts the program, collects its output as it comes, waits for its lines and its end on
conditions (never on bare sleeps), and tells what the program left behind: processes of its group
(its children, the host's helper processes) and the named blocks it made. Closing it ends whatever
is left and removes such blocks and the program's temporary folder (a program that is killed cannot
remove what the host made there, such as the start server's socket folder), so a failing case
leaves nothing on the machine either."""

import os
import signal
import subprocess
import sys
import tempfile
import threading
import time

from kitbase import WAIT

SHM_DIR = "/dev/shm"


class Session:
    def __init__(self, code, *args, env=None):
        self._scratch = tempfile.TemporaryDirectory(prefix="session-", ignore_cleanup_errors=True)
        full_env = dict(os.environ, TMPDIR=self._scratch.name)
        if env:
            full_env.update(env)
        self.proc = subprocess.Popen([sys.executable, "-c", code, *args], stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True, env=full_env, start_new_session=True)
        self.pid = self.proc.pid
        self._lines = []
        self._changed = threading.Condition()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.proc.stdout:
            with self._changed:
                self._lines.append(line)
                self._changed.notify_all()
        with self._changed:
            self._lines.append(None)  # the end of the output: every holder of the pipe has ended
            self._changed.notify_all()

    @property
    def output(self):
        with self._changed:
            return "".join(ln for ln in self._lines if ln is not None)

    def wait_line(self, text, timeout=WAIT):
        """The first line that contains `text` (fails once the output ended or `timeout` passed)."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                for ln in self._lines:
                    if ln is not None and text in ln:
                        return ln
                assert self._lines[-1:] != [None], f"the program ended without {text!r}:\n{self.output}"
                left = deadline - time.monotonic()
                assert left > 0, f"no line with {text!r} within {timeout} s:\n{self.output}"
                self._changed.wait(left)

    def ctrl_c(self):
        """Ctrl-C as a terminal sends it: SIGINT to every process of the foreground group."""
        os.killpg(self.pid, signal.SIGINT)

    def send(self, sig):
        os.kill(self.pid, sig)

    def wait(self, timeout=WAIT):
        """The program's exit status, once it ended within `timeout` seconds (else the failure), with
        its output read to the end: its last lines may still be in the pipe when it ends, behind the
        reader. A process that outlives it and holds the pipe is given the time to end that
        `left_behind` gives it; after that the output is what was read."""
        try:
            status = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the program did not end within {timeout} s:\n{self.output}") from None
        with self._changed:
            self._changed.wait_for(lambda: self._lines[-1:] == [None], WAIT)
        return status

    def group_alive(self):
        try:
            os.killpg(self.pid, 0)
            return True
        except ProcessLookupError:
            return False

    def blocks(self):
        """The named blocks that the program made and that exist now."""
        return sorted(n for n in os.listdir(SHM_DIR) if n.startswith(f"nubot_{self.pid}_"))

    def left_behind(self, timeout=WAIT):
        """What the ended program left: (processes of its group still there once `timeout` passed,
        its named blocks). The processes of the group are given the time to end that follows the
        program's end (a child that ends with its parent, the host's resource tracker)."""
        deadline = time.monotonic() + timeout
        while self.group_alive() and time.monotonic() < deadline:
            time.sleep(0.02)
        procs = []
        if self.group_alive():
            procs = [p for p in os.listdir("/proc") if p.isdigit() and _group_of(p) == self.pid]
        return procs, self.blocks()

    def close(self):
        if self.proc.poll() is None or self.group_alive():
            try:
                os.killpg(self.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.proc.wait()
        self._reader.join(WAIT)
        for name in self.blocks():
            try:
                os.unlink(os.path.join(SHM_DIR, name))
            except FileNotFoundError:
                pass
        self._scratch.cleanup()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def _group_of(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return int(f.read().rsplit(")", 1)[1].split()[2])
    except (OSError, ValueError, IndexError):
        return None
