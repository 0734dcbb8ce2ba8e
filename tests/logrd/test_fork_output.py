"""Forks while the runtime writes its lines: a child forked while a runtime thread is inside the
write of a host stream (the file sink's handler, the console's sys.stdout) finds the stream's lock
free and ends (the fork waits until the write is done, also when the host's logging is loaded after
the runtime's first line and a writer needs logging's own lock); a child forked from a process with
a TCP sink lets go of the parent's listener and connection without ending them. Every case runs in
a fresh interpreter."""

import pytest

from kitbase import SNIPPET_PREAMBLE, snippet_runner

PRELUDE = SNIPPET_PREAMBLE + """
import io, socket, tempfile
from tarvik import ERtePolicyID as P, ELineEnding as LE
from tarvikrte_testing import fakes
from tarvikrte._rfw.fwssys.fwcore.ipc.fws import noluteb, pabar
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk import kamades, marufe
from tarvikrte._rfw.fwssys.fwcore.logrd.bopafe import _Bopafe, _ELRType as LT
from tarvikrte._rfw.fwssys.fwcore.types import sidalir
from tarvikrte._rfwa.gunim import _Gunim
from kitbase import free_port

FWS, Pb, ID = noluteb._AbsFwService, pabar._Pabar, marufe._EFwsID
PATH = os.path.join(tempfile.mkdtemp(), "rd.log")


def service(file=False, tcp=False, console=False, start=False):
    # The log-record service with the sinks asked for, set up (its backlog written) and in immediate
    # mode: every record is written in the thread that hands it over.
    pols, kw = [], {}
    if file:
        pols.append(P.eEnableLogRDFileSink)
    if tcp:
        pols.append(P.eEnableLogRDTcpSink)
        kw = dict(fwrdTcpSinkPort_=free_port(), fwrdTcpSinkLineEnding_=LE.LF)
    if not console:
        pols.append(P.eDisableLogRDConsoleSink)
    _Gunim._ConfigureRtePolicy(pols, PATH if file else None, **kw)
    tm = kamades._Kamades()
    tm._InjectSizerim(fakes.NativeProxy())
    FWS._ClsDepInjection(sidalir._EDepInjCmd.eInject, None, [ID.eLanum, ID.ePabar])
    p = Pb._GetInstance(True)
    if start:
        assert p._Start()
        wait_for(lambda: p.isRunning)
    p._FlushBacklog([], False)
    p._EnablePM()
    return tm, p, kw.get("fwrdTcpSinkPort_")


def rec(text):
    return _Bopafe(text, None, LT.LR_INF)


class HeldFile(io.RawIOBase):
    # The file under a buffered host stream: a write of the thread named "writer" waits inside
    # until `release` is set, as a write waits for its system call, with the buffer's lock held.
    def __init__(self):
        self.inside, self.release, self.data = threading.Event(), threading.Event(), bytearray()

    def writable(self):
        return True

    def write(self, b):
        if threading.current_thread().name == "writer" and not self.release.is_set():
            self.inside.set()
            self.release.wait(WAIT)
        self.data += b
        return len(b)


def held_stream(line_buffering=True):
    raw = HeldFile()
    return raw, io.TextIOWrapper(io.BufferedWriter(raw), encoding="utf-8", line_buffering=line_buffering)


def forking_while(inside, release, check=lambda: True):
    # Another thread forks while the writer is inside its write (`inside` set); the writer is let go
    # (`release`) only once that fork has begun: a handler registered now runs before every handler
    # registered earlier (the runtime's among them), so with the fault the child is made while the
    # write is under way. Answers the child's exit code for `check()`, or None when the forking
    # thread failed (the child hung: in_forked_child raised).
    assert inside.wait(WAIT)
    forking = threading.Event()
    os.register_at_fork(before=forking.set)
    codes = []
    f = threading.Thread(target=lambda: codes.append(in_forked_child(check, timeout=WAIT)), daemon=True)
    f.start()
    assert forking.wait(WAIT)
    release.set()
    f.join(2 * WAIT)
    assert not f.is_alive(), "the fork and the writer wait for each other"
    return codes[0] if codes else None


"""

run = snippet_runner(PRELUDE, ok="line", timeout=150)


@pytest.mark.parametrize("sink", ["file", "console", "closing file handler"])
def test_fork_while_a_sink_is_inside_its_host_stream(snippet, sink):
    # The file sink writes through the host handler the runtime configuration made (its stream is
    # replaced by the held one); the console sink prints to sys.stdout (replaced likewise); the
    # runtime configuration's clean-up closes its handler, which flushes the stream first. The
    # child reads the stream as its exit would: a stream still open is flushed.
    run(snippet, f"""
    closing = "{sink}" == "closing file handler"
    raw, stream = held_stream(line_buffering=not closing)  # a text left for the close's flush
    if "{sink}" == "console":
        tm, p, _ = service(console=True)
        real, sys.stdout = sys.stdout, stream
    else:
        tm, p, _ = service(file=True)
        handler = _Gunim._GetInstance()._rdFileSinkConfig.pyLogger.handlers[0]
        handler.setStream(stream)
    if closing:
        write = _Gunim._GetInstance().CleanUp
        stream.write("parent\\n")  # written by the close's flush
    else:
        write = lambda: p._AddLR(rec("parent"))
    w = threading.Thread(target=write, name="writer", daemon=True)
    w.start()
    code = forking_while(raw.inside, raw.release, lambda: stream.closed or stream.flush() is None)
    w.join(WAIT)
    if "{sink}" == "console":
        sys.stdout = real
    assert code == 0, code
    assert b"parent\\n" in bytes(raw.data), bytes(raw.data)
    """)


def test_fork_while_a_writer_needs_the_host_loggings_lock(snippet):
    # The runtime printed its first line before the host's logging was loaded. A handler of the file
    # sink's logger, inside the sink's write, needs logging's own lock (as a logger's first call does
    # after its configuration changed) while another thread forks: the fork takes the runtime's gate
    # before logging's lock, so the writer gets it, ends its write, and the fork goes on.
    run(snippet, """
    import sys
    from tarvikrte._rfw.fwssys.fwcore.logrd.zusumol import _Zusumol
    assert "logging" not in sys.modules
    real, sys.stdout = sys.stdout, io.StringIO()
    _Zusumol._GetInstance()._PutLR("a line before logging is loaded")
    sys.stdout = real
    import logging
    inside, release = threading.Event(), threading.Event()
    class NeedsLoggingsLock(logging.Handler):
        def emit(self, record):
            if threading.current_thread().name == "writer":
                inside.set()
                release.wait(WAIT)
                logging.getLogger("another")  # takes logging's lock
    tm, p, _ = service(file=True)
    _Gunim._GetInstance()._rdFileSinkConfig.pyLogger.addHandler(NeedsLoggingsLock())
    w = threading.Thread(target=p._AddLR, args=(rec("parent"),), name="writer", daemon=True)
    w.start()
    code = forking_while(inside, release)
    w.join(WAIT)
    assert not w.is_alive(), "the writer waits for the fork"
    assert code == 0, code
    """)


def test_a_fork_does_not_wait_for_ever_for_a_writer_that_waits_for_it(snippet):
    # An application's handler of the file sink's logger waits, inside the sink's write, for
    # something the forking thread does only after its fork: the fork waits for the write a little
    # while only, then goes on (the child and the parent both end their part).
    run(snippet, """
    import logging
    after_fork = threading.Event()
    inside = threading.Event()
    class WaitsForTheFork(logging.Handler):
        def emit(self, record):
            if threading.current_thread().name == "writer":
                inside.set()
                after_fork.wait(4 * WAIT)
    tm, p, _ = service(file=True)
    _Gunim._GetInstance()._rdFileSinkConfig.pyLogger.addHandler(WaitsForTheFork())
    w = threading.Thread(target=p._AddLR, args=(rec("parent"),), name="writer", daemon=True)
    w.start()
    assert inside.wait(WAIT)
    codes = []
    f = threading.Thread(target=lambda: codes.append(in_forked_child(lambda: True)), daemon=True)
    f.start()
    f.join(WAIT)
    forked = not f.is_alive()
    after_fork.set()
    w.join(WAIT)
    assert forked, "the fork waits for the writer, which waits for the fork"
    assert codes == [0] and not w.is_alive(), codes
    """)


def test_forked_child_lets_go_of_the_parents_tcp_sockets(snippet):
    # A child forked while the service waits for a peer (its listener open) lives on while the
    # parent serves a peer, loses it and serves the next one: the child closed its copies of the
    # listener (and connection) at once, without ending them, so the parent listens again after
    # the first peer and the second peer is the parent's, receiving what is logged.
    run(snippet, """
    tm, p, port = service(tcp=True, start=True)
    def listening():
        with open("/proc/net/tcp") as f:
            return any(r.split()[1].endswith(f":{port:04X}") and r.split()[3] == "0A"
                       for r in f.read().splitlines()[1:])
    wait_for(listening)
    r, w = os.pipe()
    ready_r, ready_w = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(w)
        os.write(ready_w, b"!")  # its fork handlers have run
        os.read(r, 1)  # lives until the parent is done
        os._exit(0)
    os.close(r)
    os.close(ready_w)
    assert os.read(ready_r, 1) == b"!"
    try:
        def peer():
            s = None
            def connected():
                nonlocal s
                s = socket.socket()
                if s.connect_ex(("127.0.0.1", port)) == 0:
                    return True
                s.close()
                return False
            wait_for(connected)
            s.settimeout(WAIT)
            return s
        def read_until(s, line):
            buf = b""
            while not buf.endswith(line.encode() + b"\\n"):
                chunk = s.recv(4096)
                assert chunk, buf
                buf += chunk
            return buf.decode()
        first = peer()
        wait_for(lambda: p._Pabar__ts.isActiveSink)
        p._AddLR(rec("to the first"))
        assert read_until(first, "to the first") == "to the first\\n"
        assert not listening()  # one peer at a time: the child listens no more either
        first.close()
        n = 0
        def lost():
            global n
            p._AddLR(rec(f"x{n}"))
            n += 1
            return not p._Pabar__ts.isActiveSink
        wait_for(lost)
        second = peer()
        wait_for(lambda: p._Pabar__ts.isActiveSink)
        p._AddLR(rec("to the second"))
        read_until(second, "to the second")
    finally:
        os.close(w)
        os.waitpid(pid, 0)
    tid = p._dTask.dtaskUID
    tm.StopTask(tid, bRemoveTask_=False)
    tm.JoinTask(tid)
    """)
