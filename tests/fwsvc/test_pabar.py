"""The log-record dispatch service: construction and singleton, the sinks set up from the runtime
configuration, when records are written (flush alert, error cycle, fatal latch, immediate mode),
a real file and a real TCP peer receiving every record in order (before the first peer, a lost
peer and a new one, a peer that stops reading), clean-up closing the sinks, a started framework
writing the application's lines, and the lifetime tries (exit with logging daemon threads, fork
while the service's lock is held, clean-up during a write, a subclass built and dropped). Every
case runs in a fresh interpreter."""

import textwrap
import time

import pytest

from kitbase import SNIPPET_PREAMBLE, snippet_runner

PRELUDE = SNIPPET_PREAMBLE + """
import io, logging, socket, tempfile
from tarvik import ERtePolicyID as P, ELineEnding as LE
from tarvikrte_testing import fakes
from tarvikrte._rfw.fwssys.fwcore.ipc.fws import noluteb, pabar
from tarvikrte._rfw.fwssys.fwcore.ipc.ipcp.vivlop import _Vivlop
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk import kamades, marufe
from tarvikrte._rfw.fwssys.fwcore.logrd import mofodo
from tarvikrte._rfw.fwssys.fwcore.logrd.bopafe import _Bopafe, _ELRType as LT
from tarvikrte._rfw.fwssys.fwcore.logrd.nifas import _ILogRDService
from tarvikrte._rfw.fwssys.fwcore.logrd.zusumol import _Zusumol
from tarvikrte._rfw.fwssys.fwcore.types import sidalir
from tarvikrte._rfwa.gunim import _Gunim

FWS, Pb, ID = noluteb._AbsFwService, pabar._Pabar, marufe._EFwsID
TMP = tempfile.mkdtemp()
PATH = os.path.join(TMP, "rd.log")


from kitbase import free_port


def configure(file=True, tcp=False, console=False, ip=None):
    # The console sink is off unless asked for: its lines would mix with the test's own output.
    pols, kw = [], {}
    if file:
        pols.append(P.eEnableLogRDFileSink)
    if tcp:
        pols.append(P.eEnableLogRDTcpSink)
        kw = dict(fwrdTcpSinkPort_=free_port(), fwrdTcpSinkLineEnding_=LE.CRLF)
        if ip is not None:
            kw["fwrdTcpSinkIpAddr_"] = ip
    if not console:
        pols.append(P.eDisableLogRDConsoleSink)
    _Gunim._ConfigureRtePolicy(pols, PATH if file else None, **kw)
    return kw.get("fwrdTcpSinkPort_")


def service(start=False, ids=(ID.eLanum, ID.ePabar)):
    # A task manager, the service table with the service, the service made by its creating
    # accessor and, with `start`, running as a framework task.
    tm = kamades._Kamades()
    tm._InjectSizerim(fakes.NativeProxy())
    FWS._ClsDepInjection(sidalir._EDepInjCmd.eInject, None, list(ids))
    p = Pb._GetInstance(True)
    if start:
        assert p._Start()
        wait_for(lambda: p.isRunning)
    return tm, p


def stop(tm, p):
    tid = p._dTask.dtaskUID
    tm.StopTask(tid, bRemoveTask_=False)
    tm.JoinTask(tid)


def rec(text, t=LT.LR_INF):
    return _Bopafe(text, None, t)


def lines():
    if not os.path.exists(PATH):
        return []
    with open(PATH) as f:
        return f.read().splitlines()


class Peer:
    # A TCP client of the sink; connection attempts are refused while no listener is open.
    def __init__(self, port, ip="127.0.0.1"):
        end = time.monotonic() + WAIT
        while True:
            try:
                self.s = socket.create_connection((ip, port), timeout=WAIT)
                break
            except OSError:
                assert time.monotonic() < end, "no listener"
                time.sleep(0.01)
        self.chunks, self.n = [], 0

    def read(self, n):
        # Every line received so far, once there are at least `n` (a line ends in CR LF).
        while self.n < n:
            chunk = self.s.recv(1 << 16)
            assert chunk, b"".join(self.chunks)[-200:]
            self.chunks.append(chunk)
            self.n += chunk.count(b"\\n")
        return b"".join(self.chunks).decode().split("\\r\\n")[:-1]

    def read_until(self, last):
        # Every line received up to the line `last`.
        end = (last + "\\r\\n").encode()
        while not b"".join(self.chunks[-2:]).endswith(end):
            chunk = self.s.recv(1 << 16)
            assert chunk, b"".join(self.chunks)[-200:]
            self.chunks.append(chunk)
            self.n += chunk.count(b"\\n")
        return b"".join(self.chunks).decode().split("\\r\\n")[:-1]


def writer_held_inside_a_sink(text):
    # A started service in immediate mode with a logging thread inside the file sink's write of
    # `text` (the host's logger, which runs after the service's lock is given back) until
    # `release` is set; with the sinks as they were before (reading them takes the service's lock).
    configure()
    tm, p = service()
    p._FlushBacklog([], False)
    p._EnablePM()
    sinks = p._Pabar__as
    inside, release = threading.Event(), threading.Event()
    class Blocking(logging.Handler):
        def emit(self, record):
            if threading.current_thread().name == "writer":
                inside.set()
                release.wait(WAIT)
    _Gunim._GetInstance()._rdFileSinkConfig.pyLogger.addHandler(Blocking())
    w = threading.Thread(target=p._AddLR, args=(rec(text),), name="writer", daemon=True)
    w.start()
    assert inside.wait(WAIT)
    return p, w, release, sinks
"""


run = snippet_runner(PRELUDE, ok="line", timeout=120)


# ---------------------------------------------------------------------------------------------
# Construction, singleton, text form, clean-up
# ---------------------------------------------------------------------------------------------
def test_construction_singleton_and_clean_up(snippet):
    out = run(snippet, """
    configure()
    assert Pb._GetInstance() is None and Pb._Pabar__sgltn is None
    tm, p = service()
    assert Pb._GetInstance() is p and Pb._GetInstance(True) is p and Pb._Pabar__sgltn is p
    assert FWS._GetFwsInstance(ID.ePabar) is p and p._fwSID == ID.ePabar and p._rblType == marufe._ERblType.eFwLogRDRbl
    assert isinstance(p, _ILogRDService) and issubclass(Pb, _ILogRDService)
    card = p._xcard
    assert (card.runPhaseFreqMS, card.runPhaseMaxProcTimeMS, card.cyclicCeaseTimespanMS) == (50, 50, 20)
    prf = Pb._Pabar__tskPrf
    assert prf is not None and prf.isValid
    assert p._Pabar__as == [] and p._Pabar__ts is None and p._Pabar__lt == LT.LR_FREE and p._Pabar__bPF is False
    assert p._Pabar__fa.alertTimespanMS == 200 and Pb._Pabar__bHL is True and p._IsPMEnabled() is False
    assert p.ToString().endswith("(highlighting=True)") and p._ToString(False, "ANNEX").endswith("(highlighting=True)")
    print("MARK")
    other = Pb()  # a second service while the singleton lives: refused, never a runnable
    assert other._rblType is None and other._Pabar__as is None and other._IsPMEnabled() is None
    other.CleanUp()
    assert Pb._GetInstance() is p and Pb._Pabar__tskPrf is prf and FWS._GetFwsInstance(ID.ePabar) is p
    p.CleanUp()
    assert Pb._GetInstance() is None and Pb._Pabar__tskPrf is None and not prf.isValid
    assert FWS._GetFwsInstance(ID.ePabar) is None and p.ToString() == "" and p._Pabar__fa is None
    """)
    refused = out.split("MARK", 1)[1]
    assert "VFE_00984" in refused or str(0x99DB) in refused or "6619" in refused, out


def test_a_service_the_table_does_not_define_is_not_created(snippet):
    # The service base refuses it: no singleton and nothing left in the service table.
    run(snippet, """
    configure()
    tm, p = service(ids=(ID.eLanum, ID.eSudemip))
    assert p is None and Pb._GetInstance() is None and Pb._Pabar__sgltn is None and Pb._Pabar__tskPrf is None
    """)


@pytest.mark.parametrize(
    "file, tcp, console, kinds",
    [
        (True, False, False, ["_FileSink"]),
        (True, False, True, ["_ConsoleSink", "_FileSink"]),
        (False, True, False, ["_TCPSink"]),
        (True, True, True, ["_ConsoleSink", "_FileSink", "_TCPSink"]),
    ],
)
def test_sinks_follow_the_configuration(snippet, file, tcp, console, kinds):
    run(snippet, f"""
    configure(file={file}, tcp={tcp}, console={console})
    tm, p = service()
    sys.stdout = io.StringIO()  # the console sink's lines
    p._FlushBacklog([rec("b1"), rec("b2")], False)
    printed = sys.stdout.getvalue()
    sys.stdout = sys.__stdout__
    assert [type(s).__name__ for s in p._Pabar__as] == {kinds!r}
    assert (p._Pabar__ts is p._Pabar__as[-1]) == {tcp} and (p._Pabar__ts is None) == (not {tcp})
    # Active sinks wrote the backlog at once; a TCP sink without a peer queued it.
    assert printed == ("b1\\nb2\\n" if {console} else "")
    assert lines() == (["b1", "b2"] if {file} else [])
    """)


def test_bad_records_are_refused_before_anything_changes(snippet):
    run(snippet, """
    configure()
    tm, p = service()
    for bad in (None, "text", 5):
        try:
            p._AddLR(bad)
        except TypeError:
            pass
        else:
            raise AssertionError(bad)
    try:
        p._FlushBacklog([rec("b1"), object()], True)
    except TypeError:
        pass
    else:
        raise AssertionError("backlog")
    assert p._Pabar__as == [] and lines() == []
    """)


# ---------------------------------------------------------------------------------------------
# When records are written (the service's task not started: no cycle runs unless called)
# ---------------------------------------------------------------------------------------------
I, E, F = "LR_INF", "LR_ERR", "LR_FTL"


@pytest.mark.parametrize(
    "steps",
    [
        # An info record waits for a cycle; a fatal record with nothing remembered is written with
        # the queue before _AddLR returns, and latches: every later record is written at once.
        [("add", I, "x", [], "LR_FREE"), ("add", F, "f", ["x", "f"], F), ("add", I, "y", ["x", "f", "y"], F)],
        # An error record is remembered and waits; a fatal record right after it is still written at
        # once (with the error record) and latches.
        [("add", E, "e", [], E), ("add", F, "f", ["e", "f"], F), ("add", I, "y", ["e", "f", "y"], F)],
        # A cycle after the service stopped running: immediate mode on, the queues written, every
        # later record written at once; immediate mode a second time writes nothing new.
        [("add", I, "x", [], "LR_FREE"), ("run", None, None, ["x"], "LR_FREE"), ("add", I, "y", ["x", "y"], "LR_FREE"),
         ("pm", None, None, ["x", "y"], "LR_FREE")],
        # The tear-down switches to immediate mode as well.
        [("add", E, "e", [], E), ("down", None, None, ["e"], E), ("add", I, "y", ["e", "y"], E)],
    ],
)
def test_when_records_are_written(snippet, steps):
    run(snippet, f"""
    configure()
    tm, p = service()
    p._FlushBacklog([], False)
    for op, t, text, want, lt in {steps!r}:
        if op == "add":
            assert p._AddLR(rec(text, LT[t])) is None
        elif op == "run":
            assert p._RunExecutable() is False and p._IsPMEnabled() is True
        elif op == "down":
            assert p._TearDownExecutable() is False and p._IsPMEnabled() is True
        else:
            assert p._EnablePM() is None and p._IsPMEnabled() is True
        assert lines() == want, (op, text, lines())
        assert p._Pabar__lt == LT[lt], (op, text, p._Pabar__lt)
    """)


@pytest.mark.parametrize(
    "backlog, remembered",
    [
        ([("b1", I), ("b2", E), ("b3", I)], E),   # an error record in the backlog: the first cycle writes
        ([("b1", I), ("b2", F), ("b3", E)], F),   # a fatal record in the backlog latches
        ([("b1", I)], "LR_FREE"),
    ],
)
def test_backlog_written_at_once_and_its_error_records_remembered(snippet, backlog, remembered):
    run(snippet, f"""
    configure()
    tm, p = service()
    p._FlushBacklog([rec(text, LT[t]) for text, t in {backlog!r}], True)
    assert lines() == [text for text, _ in {backlog!r}] and p._Pabar__lt == LT[{remembered!r}]
    """)


def test_immediate_mode_before_the_backlog_and_a_second_backlog(snippet):
    # Immediate mode switched on before the sinks exist: the sinks made later write every record at
    # once. A second backlog call appends a second set of sinks: later records go to both.
    run(snippet, """
    configure()
    tm, p = service()
    p._EnablePM()
    assert p._IsPMEnabled() is True and lines() == []
    p._FlushBacklog([rec("b1")], False)
    p._AddLR(rec("r1"))
    assert lines() == ["b1", "r1"]
    p._FlushBacklog([rec("b2")], False)
    assert len(p._Pabar__as) == 2 and lines() == ["b1", "r1", "b2", "b2"]
    p._AddLR(rec("r2"))
    assert lines() == ["b1", "r1", "b2", "b2", "r2", "r2"]
    """)


def test_running_service_writes_by_its_cycles(snippet):
    # Queued records reach the file on the service's own cycle; an error record is remembered until
    # the cycle that writes it, which then forgets it (no latch).
    run(snippet, """
    configure()
    tm, p = service(start=True)
    p._FlushBacklog([rec("b1")], False)
    for i in range(20):
        p._AddLR(rec(f"r{i}"))
    wait_for(lambda: len(lines()) == 21)
    p._AddLR(rec("e", LT.LR_ERR))
    wait_for(lambda: lines()[-1:] == ["e"] and p._Pabar__lt == LT.LR_FREE)
    assert lines() == ["b1"] + [f"r{i}" for i in range(20)] + ["e"]
    assert p._IsPMEnabled() is False
    stop(tm, p)
    assert p._IsPMEnabled() is True  # the tear-down
    """)


# ---------------------------------------------------------------------------------------------
# A real TCP peer
# ---------------------------------------------------------------------------------------------
def test_tcp_peer_receives_everything_in_order(snippet):
    # Before the first peer the backlog and later records queue in the TCP sink (its 1000 newest
    # kept) while the file gets them; the peer that connects receives all of them in order, then
    # every later record, a fatal record before _AddLR returns.
    run(snippet, """
    port = configure(tcp=True)
    tm, p = service(start=True)
    assert p._Pabar__ts is None
    p._FlushBacklog([rec("b0"), rec("b1", LT.LR_ERR)], False)
    want = ["b0", "b1"] + [f"r{i}" for i in range(1003)]
    for text in want[2:]:
        p._AddLR(rec(text))
    assert not p._Pabar__ts.isActiveSink
    peer = Peer(port)
    assert peer.read(1000) == want[-1000:]
    wait_for(lambda: p._Pabar__ts.isActiveSink)
    for i in range(50):
        p._AddLR(rec(f"s{i}", LT.LR_ERR if i % 7 == 0 else LT.LR_INF))
    got = peer.read(1050)
    assert got[1000:] == [f"s{i}" for i in range(50)]
    p._AddLR(rec("fatal", LT.LR_FTL))
    peer.s.settimeout(WAIT)
    assert peer.read(1051)[-1] == "fatal" and p._Pabar__lt == LT.LR_FTL
    # The file sink wrote the backlog at once; its own queue keeps its 1000 newest records too.
    file = lines()
    assert file[:2] == ["b0", "b1"] and file[-1051:] == want[-1000:] + [f"s{i}" for i in range(50)] + ["fatal"]
    stop(tm, p)
    """)


def test_tcp_peer_served_only_on_the_configured_address(snippet):
    # The listener binds the configured address: a peer on another local address is refused while
    # the service seeks a peer on the configured one.
    run(snippet, """
    port = configure(file=False, tcp=True, ip="127.0.0.2")
    tm, p = service(start=True)
    p._FlushBacklog([rec("b0")], False)
    for _ in range(20):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
        except ConnectionRefusedError:
            pass
        else:
            raise AssertionError("served on the loopback address")
        time.sleep(0.01)
    peer = Peer(port, "127.0.0.2")
    assert peer.read(1) == ["b0"]
    stop(tm, p)
    """)


def test_logging_threads_never_wait_for_the_peer_wait(snippet):
    # The service's task is held inside its wait for a peer (the host socket's accept): a logging
    # thread writes all the same (immediate mode: at once, in its own thread).
    run(snippet, """
    inside, release = threading.Event(), threading.Event()
    accept = socket.socket.accept
    def held_accept(self):
        if threading.current_thread() is not threading.main_thread() and not release.is_set():
            inside.set()
            release.wait(WAIT)
        return accept(self)
    socket.socket.accept = held_accept
    configure(tcp=True)
    tm, p = service(start=True)
    p._FlushBacklog([], False)
    p._EnablePM()
    assert inside.wait(WAIT)
    t = threading.Thread(target=p._AddLR, args=(rec("while the service waits"),), daemon=True)
    t.start()
    t.join(WAIT / 3)
    released = not t.is_alive()
    release.set()
    assert released, "the logging thread waited for the peer wait"
    assert lines() == ["while the service waits"]
    stop(tm, p)
    """)


def test_lost_peer_and_a_new_one(snippet):
    # A peer that goes away is noticed at a write: the sink turns inactive, records queue again and
    # the next peer receives what is still queued, in order.
    run(snippet, """
    port = configure(file=False, tcp=True)
    tm, p = service(start=True)
    p._FlushBacklog([], False)
    first = Peer(port)
    wait_for(lambda: p._Pabar__ts.isActiveSink)
    p._AddLR(rec("hello"))
    assert first.read(1) == ["hello"]
    first.s.close()
    n = 0
    def lost():
        global n
        p._AddLR(rec(f"x{n}"))
        n += 1
        return not p._Pabar__ts.isActiveSink
    wait_for(lost)
    for i in range(5):
        p._AddLR(rec(f"after{i}"))
    second = Peer(port)
    got = second.read_until("after4")
    sent = [f"x{i}" for i in range(n)] + [f"after{i}" for i in range(5)]
    # What the second peer got is the tail of what was sent, in order.
    assert got == sent[len(sent) - len(got):], got
    stop(tm, p)
    """)


def test_the_port_listens_without_a_break_while_no_peer_is_served(snippet):
    # The listener lives from one wait for a peer to the next: a peer that connects between two
    # waits is taken by the next one, never refused, and never reset by a listener closed over it.
    # Watched through the kernel's table of sockets, read as fast as it can be: once the port
    # listens, it listens at every reading until a peer is served, and again after it is lost.
    run(snippet, """
    port = configure(file=False, tcp=True)
    tm, p = service(start=True)
    p._FlushBacklog([], False)
    p._EnablePM()

    def listening():
        with open("/proc/net/tcp") as f:
            return any(r.split()[1].endswith(f":{port:04X}") and r.split()[3] == "0A"
                       for r in f.read().splitlines()[1:])

    for round_ in range(2):
        wait_for(listening)
        end, readings = time.monotonic() + 1.0, 0
        while time.monotonic() < end:
            assert listening(), f"round {round_}: the port stopped listening after {readings} readings"
            readings += 1
        peer = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
        wait_for(lambda: p._Pabar__ts.isActiveSink)
        assert not listening()  # one peer at a time
        peer.close()
        n = 0
        def lost():
            global n
            p._AddLR(rec(f"x{n}"))
            n += 1
            return not p._Pabar__ts.isActiveSink
        wait_for(lost)
    stop(tm, p)
    """)


def test_logging_never_waits_for_a_peer_that_stopped_reading(snippet):
    # Immediate mode: every write runs in the logging threads. With a stall limit far beyond the
    # test's bound, none of them waits for a peer that takes nothing: what the peer cannot take
    # waits in the sink, and the file gets every line before each call returns, a fatal one too.
    # The service then drops the peer at the stall limit (said once), and the next peer receives
    # the newest lines.
    out = run(snippet, """
    _Vivlop._SetSendStallLimit(600)
    port = configure(file=True, tcp=True)
    tm, p = service(start=True)
    p._FlushBacklog([], False)
    p._EnablePM()
    mute = Peer(port)
    wait_for(lambda: p._Pabar__ts.isActiveSink)
    pad = "." * 32768
    def log(k):
        for i in range(300):
            p._AddLR(rec(f"{k}-{i}-{pad}"))
    ts = [threading.Thread(target=log, args=(k,), daemon=True) for k in range(4)]
    for t in ts:
        t.start()
    for t in ts:
        t.join(WAIT)
    assert not any(t.is_alive() for t in ts), "a logging thread waits for the peer"
    assert p._Pabar__ts.isActiveSink and p._Pabar__ts._isWaitingForRoom
    fatal = threading.Thread(target=p._AddLR, args=(rec("fatal", LT.LR_FTL),), daemon=True)
    fatal.start()
    fatal.join(WAIT)
    assert not fatal.is_alive() and lines()[-1] == "fatal" and len(lines()) == 1201
    _Vivlop._SetSendStallLimit(0.3)
    wait_for(lambda: not p._Pabar__ts.isActiveSink)
    _Vivlop._SetSendStallLimit(5.0)  # the next peer reads all along, however loaded the machine
    p._AddLR(rec("last"))
    fresh = Peer(port)
    got = fresh.read_until("last")
    assert len(got) <= 1000 and got[-2:] == ["fatal", "last"], got[-2:]
    mute.s.close()
    stop(tm, p)
    """, timeout=180)
    assert out.count("took no data") == 1, out


def test_a_peer_that_closes_and_one_that_comes_back(snippet):
    # A line logged after the peer closed its end is taken by the connection, yet never reaches the
    # peer: once the reset shows, the service drops the connection and counts the line. The peer
    # that connects next receives what was logged after, and the count is named once.
    out = run(snippet, """
    port = configure(file=False, tcp=True)
    tm, p = service(start=True)
    p._FlushBacklog([], False)
    p._EnablePM()
    first = Peer(port)
    wait_for(lambda: p._Pabar__ts.isActiveSink)
    p._AddLR(rec("hello"))
    assert first.read(1) == ["hello"]
    first.s.close()
    p._AddLR(rec("into the closed connection"))
    wait_for(lambda: not p._Pabar__ts.isActiveSink)  # noticed by the service's cycle
    p._AddLR(rec("after"))
    second = Peer(port)
    assert second.read_until("after") == ["after"]
    stop(tm, p)
    """)
    assert out.count("[_TCPSink] 1 log record(s) dropped") == 1 and out.count("dropped while") == 1, out


def test_a_peer_that_ended_its_side_gives_way_to_a_new_one(snippet):
    # A peer that ends its side may be gone for good or only done sending: the service keeps
    # writing to it, and a peer that connects meanwhile takes its place at once (nothing lost, no
    # line sent into a closed connection).
    out = run(snippet, """
    port = configure(file=False, tcp=True)
    tm, p = service(start=True)
    p._FlushBacklog([], False)
    p._EnablePM()
    first = Peer(port)
    wait_for(lambda: p._Pabar__ts.isActiveSink)
    first.s.shutdown(socket.SHUT_WR)
    p._AddLR(rec("still read"))
    assert first.read(1) == ["still read"]
    second = Peer(port)
    wait_for(lambda: p._Pabar__ts._peerPort == second.s.getsockname()[1])
    p._AddLR(rec("to the new peer"))
    assert second.read(1) == ["to the new peer"]
    first.s.settimeout(WAIT)
    assert first.s.recv(10) == b""
    stop(tm, p)
    """)
    assert "dropped" not in out, out


# ---------------------------------------------------------------------------------------------
# Clean-up
# ---------------------------------------------------------------------------------------------
def test_clean_up_writes_out_and_closes_the_sinks(snippet):
    # What the sinks still hold is written; the file and TCP sinks close (the peer sees the end of
    # the stream); a console sink stays and writes every later record at once.
    run(snippet, """
    port = configure(tcp=True, console=True)
    tm, p = service(start=True)
    sys.stdout = io.StringIO()
    p._FlushBacklog([], False)
    peer = Peer(port)
    wait_for(lambda: p._Pabar__ts.isActiveSink)
    stop(tm, p)
    assert p._IsPMEnabled() is True  # the tear-down: every record is written at once
    p._AddLR(rec("queued"))
    p.CleanUp()
    p._AddLR(rec("late"))
    printed = sys.stdout.getvalue()
    sys.stdout = sys.__stdout__
    assert peer.read(1) == ["queued"]
    assert peer.s.recv(10) == b""
    console, file, tcp = p._Pabar__as
    assert console.isValidSink and not file.isValidSink and not tcp.isValidSink
    assert lines() == ["queued"] and printed == "queued\\nlate\\n", printed
    """)


def test_clean_up_writes_what_is_queued(snippet):
    run(snippet, """
    configure()
    tm, p = service()
    p._FlushBacklog([], False)
    p._AddLR(rec("q1"))
    p._AddLR(rec("q2"))
    assert lines() == []
    p.CleanUp()
    assert lines() == ["q1", "q2"] and not p._Pabar__as[0].isValidSink
    p._AddLR(rec("late"))
    assert lines() == ["q1", "q2"]
    """)


# ---------------------------------------------------------------------------------------------
# A started framework
# ---------------------------------------------------------------------------------------------
def test_started_framework_writes_the_application_lines(snippet):
    # Through the front end alone: the file and TCP sinks enabled, the framework started; the
    # application's lines reach the file and a TCP peer; the framework stops and joins.
    res = snippet(textwrap.dedent("""
    import os, socket, tempfile, threading, time
    import tarvik
    s = socket.socket(); s.bind(("127.0.0.1", 0)); port = s.getsockname()[1]; s.close()
    path = os.path.join(tempfile.mkdtemp(), "app.log")
    R = tarvik.ERtePolicyID
    tarvik.RtePolicyConfigure([R.eDisableSubSystemMultiProcessing, R.eEnableLogRDFileSink, R.eEnableLogRDTcpSink],
                              path, fwrdTcpSinkPort_=port, fwrdTcpSinkLineEnding_=tarvik.ELineEnding.CRLF)
    got = []
    def peer():
        end = time.monotonic() + 30
        while True:
            try:
                c = socket.create_connection(("127.0.0.1", port), timeout=30)
                break
            except OSError:
                assert time.monotonic() < end
                time.sleep(0.01)
        buf = b""
        while b"the last line" not in buf:
            chunk = c.recv(4096)
            if not chunk:
                break
            buf += chunk
        got.append(buf.decode())
    assert tarvik.StartTarvik()
    t = threading.Thread(target=peer, daemon=True)
    t.start()
    for i in range(10):
        tarvik.LogInfo(f"application line {i}")
    tarvik.LogError("the last line")
    t.join(60)
    assert got and "application line 0" in got[0], got
    assert tarvik.StopTarvik() and tarvik.JoinTarvik()
    text = open(path).read()
    lines = [l for l in text.splitlines() if "application line" in l or "the last line" in l]
    assert [l.split("] ")[-1] for l in lines] == [f"application line {i}" for i in range(10)] + ["the last line"], text
    tcp = [l for l in got[0].split("\\r\\n") if "application line" in l or "the last line" in l]
    assert tcp == lines, (tcp, lines)
    print("ok\\n", end="", flush=True)
    """), timeout=120)
    assert res.returncode == 0 and "ok" in res.stdout, res.stdout + res.stderr


@pytest.mark.parametrize("end", ["JoinTarvik", "the interpreter's exit"])
def test_a_run_with_a_stalled_peer_logs_and_ends_without_waiting_for_it(snippet, end):
    # Through the front end alone, the TCP sink on and a peer that connects and never reads (with a
    # stall limit far beyond the test's bound): a task logs lines far beyond what the connection
    # holds, and the run then ends by JoinTarvik or at the interpreter's exit. Neither the task's
    # logging nor the end waits for the peer; what it could not take is named once.
    code = textwrap.dedent("""
    import os, socket, sys, threading, time
    import tarvik
    from kitbase import WAIT, free_port, wait_for
    from tarvikrte._rfw.fwssys.fwcore.ipc.fws.pabar import _Pabar
    from tarvikrte._rfw.fwssys.fwcore.ipc.ipcp.vivlop import _Vivlop
    _Vivlop._SetSendStallLimit(600)
    port = free_port()
    R = tarvik.ERtePolicyID
    tarvik.RtePolicyConfigure([R.eDisableSubSystemMultiProcessing, R.eEnableLogRDTcpSink, R.eDisableLogRDConsoleSink],
                              fwrdTcpSinkPort_=port, fwrdTcpSinkLineEnding_=tarvik.ELineEnding.LF)
    assert tarvik.StartTarvik(["--suppress-start-preamble"])
    mute = socket.socket()
    mute.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    wait_for(lambda: mute.connect_ex(("127.0.0.1", port)) == 0)
    sink = _Pabar._GetInstance()._Pabar__ts
    wait_for(lambda: sink.isActiveSink)
    done = threading.Event()
    class Chatty(tarvik.Task):
        def RunXTask(self):
            for i in range(300):
                tarvik.LogInfo(f"{i} " + "c" * 32768)
            done.set()
            return tarvik.EExecutionCmdID.STOP
    task = Chatty()
    task.Start()
    assert done.wait(WAIT), "the task's logging waits for the peer"
    wait_for(lambda: sink._isWaitingForRoom)  # the service's cycle has written what fits
    task.Join(WAIT)
    if "%s" == "JoinTarvik":
        started = time.monotonic()
        assert tarvik.StopTarvik() and tarvik.JoinTarvik()
        assert time.monotonic() - started < WAIT, "the end of the run waited for the peer"
    print("ok", flush=True)
    """ % end)
    started = time.monotonic()
    res = snippet(code, timeout=120)
    took = time.monotonic() - started
    assert res.returncode == 0 and "ok" in res.stdout.split(), res.stdout + res.stderr
    assert took < 60, f"{end} waited for the peer ({took:.1f} s)"
    assert res.stderr.count("dropped while no peer took them") == 1, res.stderr
    assert "took no data" not in res.stderr, res.stderr


# ---------------------------------------------------------------------------------------------
# Lifetime tries
# ---------------------------------------------------------------------------------------------
@pytest.mark.parametrize("immediate", [False, True])
def test_exit_with_daemon_threads_logging(snippet, immediate):
    run(snippet, f"""
    configure()
    tm, p = service(start=True)
    p._FlushBacklog([], False)
    if {immediate}:
        p._EnablePM()
    going = threading.Event()
    def log(k):
        i = 0
        while True:
            p._AddLR(rec(f"{{k}}-{{i}}"))
            i += 1
            going.set()
    for k in range(3):
        threading.Thread(target=log, args=(k,), daemon=True).start()
    going.wait(WAIT)
    """)


def test_fork_while_the_service_lock_is_held(snippet):
    # A logging thread is inside a write (immediate mode) when the process forks: the child,
    # without that thread, logs through the service all the same, and its line is written.
    run(snippet, """
    p, w, release, _ = writer_held_inside_a_sink("parent")
    def child():
        done = threading.Event()
        def log():
            p._AddLR(rec("child"))
            done.set()
        threading.Thread(target=log, daemon=True).start()
        return done.wait(10)
    assert in_forked_child(child) == 0
    release.set()
    w.join(WAIT)
    assert lines() == ["parent", "child"], lines()
    """)


def test_clean_up_from_another_thread_during_a_write(snippet):
    # A write in progress holds none of the service's locks (the logger is the host's, and may run
    # the application's handlers): the clean-up runs meanwhile and closes the sinks, the line in
    # progress reaches its logger all the same, and the writer returns normally.
    run(snippet, """
    p, w, release, sinks = writer_held_inside_a_sink("r1")
    file = sinks[0]
    c = threading.Thread(target=p.CleanUp, daemon=True)
    c.start()
    c.join(WAIT)
    assert not c.is_alive(), "the clean-up waited for the application's handler"
    assert not file.isValidSink and Pb._GetInstance() is None
    release.set()
    w.join(WAIT)
    assert not w.is_alive()
    assert lines() == ["r1"]
    """)


def test_subclass_built_and_dropped(snippet):
    out = run(snippet, """
    configure()
    tm, p = service()
    p._FlushBacklog([], False)
    class Sub(Pb):
        pass
    s = Sub()  # refused while the singleton lives
    assert isinstance(s, _ILogRDService) and s._rblType is None
    s.CleanUp()
    del s
    gc.collect()
    assert Pb._GetInstance() is p and FWS._GetFwsInstance(ID.ePabar) is p
    p._EnablePM()
    p._AddLR(rec("still here"))
    assert lines() == ["still here"]
    """)
    assert out.count("6619") + out.count("VFE_00984") >= 1, out


def test_log_reader_agent_hands_records_to_the_service(snippet):
    # The agent takes the service as its log reader service: the backlog at the end of collecting,
    # then each record.
    run(snippet, """
    configure()
    tm, p = service()
    a = _Zusumol._GetInstance()
    a._AActivate()
    a._PutLR("collected")
    a._ADeactivate(False, False, p)
    assert lines() == ["collected"]
    p._EnablePM()
    a._PutLR("next")
    assert lines() == ["collected", "next"]
    """)
