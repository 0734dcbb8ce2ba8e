"""A TCP sink whose socket goes away while its connection has no room, a peer that stops reading
(never waited for: the writer goes on, the peer is dropped at the stall limit), and the log reader
agent cleaned up while a line is on its way: no crash, no wait without bound. Each case runs in a
fresh interpreter (a crash must not take the test run with it; the stall limit is process-wide)."""

import pytest

from kitbase import SNIPPET_PREAMBLE

PRELUDE = SNIPPET_PREAMBLE + """
import signal, socket
import tarvikrte
from tarvikrte._rfw.fwssys.fwcore.ipc.ipcp.vivlop import _TCPListenerSocket, _Vivlop
from tarvikrte._rfw.fwssys.fwcore.logrd.bopafe import _Bopafe, _EColorCode, _ELRType, _IRDLogRP
from tarvikrte._rfw.fwssys.fwcore.logrd.mofodo import _TCPSink

LISTENER = _TCPListenerSocket("127.0.0.1", 0, 0.05)
assert LISTENER._Listen() is None

def connected_sink():
    # A sink with a peer that connects and never reads, with a small receive buffer.
    peer = socket.socket()
    peer.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    peer.connect(("127.0.0.1", LISTENER._port))
    conn = None
    while conn is None:
        conn = LISTENER._Listen()
    sink = _TCPSink("\\r\\n")
    sink._SetSocket(conn)
    return sink, peer

def rec(text):
    return _Bopafe(text, _EColorCode.NONE, _ELRType.LR_INF)

BIG = "z" * 65536

def writer_against_a_full_connection(sink):
    # A thread that writes on and on into a connection that has no room left (its writes never
    # wait); answers (thread, state) once the sink says it waits for room.
    state = {"n": 0, "done": False, "error": None}
    def write():
        try:
            while sink.isActiveSink:
                state["n"] += 1
                sink.AddLR(rec(BIG))
                sink.Flush()
                time.sleep(0.001)
        except BaseException as e:
            state["error"] = e
        state["done"] = True
    t = threading.Thread(target=write, daemon=True)
    t.start()
    wait_for(lambda: sink._isWaitingForRoom or state["done"])
    assert not state["done"], state
    return t, state
"""


@pytest.mark.parametrize("drop", ["sink._CleanUp()", "sink._SetSocket(None)"])
def test_socket_dropped_by_another_thread_while_the_connection_has_no_room(snippet, drop):
    res = snippet(PRELUDE + f"""
_Vivlop._SetSendStallLimit(60)  # the peer is not dropped by the sink meanwhile
sink, peer = connected_sink()
t, state = writer_against_a_full_connection(sink)
{drop}
t.join(30)
assert state["done"] and state["error"] is None, state
assert not sink.isActiveSink and sink._peerIP is None
print("ok", sink.isValidSink)
""", timeout=60)
    assert res.returncode == 0, res.stderr
    assert res.stdout.split() == ["ok", "False" if "CleanUp" in drop else "True"]


@pytest.mark.parametrize("drop", ["sink._CleanUp()", "sink._SetSocket(None)"])
def test_socket_dropped_by_the_text_form_of_the_line_being_written(snippet, drop):
    res = snippet(PRELUDE + f"""
sink, peer = connected_sink()

class Dropping(_IRDLogRP):
    @property
    def _recStr(self):
        {drop}
        return "the line"

answer = sink.Flush(_Bopafe(Dropping(), _EColorCode.NONE, _ELRType.LR_ERR))
assert answer is _ELRType.LR_ERR and not sink.isActiveSink
sink.AddLR(rec("kept"))
print("ok", sink.Flush() is _ELRType.LR_FREE)
""")
    assert res.returncode == 0, res.stderr
    assert res.stdout.split() == ["ok", "True"]


def test_writes_never_wait_for_a_peer_that_takes_nothing(snippet):
    # With a stall limit far beyond the test's bound, a writer into a connection without room still
    # goes on at once: what the peer cannot take stays in the sink (its newest 1000 records), and the
    # records it could not keep are named once at the close.
    res = snippet(PRELUDE + """
_Vivlop._SetSendStallLimit(600)
sink, peer = connected_sink()
done = threading.Event()
def write():
    for i in range(1500):
        sink.AddLR(rec(f"{i} " + BIG))
        sink.Flush()
    done.set()
threading.Thread(target=write, daemon=True).start()
assert done.wait(WAIT), "a write waits for the peer"
assert sink.isActiveSink and sink._isWaitingForRoom
sink._CleanUp()
print("ok")
""", timeout=60)
    assert res.returncode == 0, res.stderr
    drops = [ln for ln in res.stderr.splitlines() if "dropped while no peer took them" in ln]
    assert len(drops) == 1 and "took no data" not in res.stderr, res.stderr


def test_peer_that_stops_reading_is_dropped_once_and_the_next_one_gets_the_rest(snippet):
    res = snippet(PRELUDE + """
_Vivlop._SetSendStallLimit(0.3)
sink, peer = connected_sink()
started = time.monotonic()
n = 0
while sink.isActiveSink:
    n += 1
    assert n < 100000
    sink.AddLR(rec(f"{n} " + BIG))
    sink.Flush()
    time.sleep(0.001)
took = time.monotonic() - started
assert 0.3 <= took < 20, took
assert sink._peerIP is None and not sink._isWaitingForRoom
# The lines not taken wait for the next peer, which gets them whole and in order.
peer2 = socket.create_connection(("127.0.0.1", LISTENER._port), timeout=30)
conn = None
while conn is None:
    conn = LISTENER._Listen()
sink._SetSocket(conn)
sink.AddLR(rec("last"))
got = threading.Event()
def write_out():  # as the sink's owner does: on, until the peer has everything
    while sink.isActiveSink and not got.is_set():
        sink.Flush()
        time.sleep(0.01)
threading.Thread(target=write_out, daemon=True).start()
buf = b""
while not buf.endswith(b"last\\r\\n"):
    chunk = peer2.recv(1 << 20)
    assert chunk
    buf += chunk
got.set()
lines = buf.decode().split("\\r\\n")[:-1]
first = int(lines[0].split()[0])
assert [int(l.split()[0]) for l in lines[:-1]] == list(range(first, n + 1)) and lines[-1] == "last"
print("stalled at", first)
""", timeout=60)
    assert res.returncode == 0, res.stderr
    reports = [ln for ln in res.stderr.splitlines() if "took no data" in ln]
    assert len(reports) == 1, res.stderr
    assert reports[0].startswith("[_TCPSink] The peer 127.0.0.1:") and "0.3 s" in reports[0]


def test_ctrl_c_reaches_the_main_thread_writing_to_a_peer_that_takes_nothing(snippet):
    res = snippet(PRELUDE + """
_Vivlop._SetSendStallLimit(60)
sink, peer = connected_sink()
def interrupt():
    time.sleep(0.5)
    for _ in range(100):
        os.kill(os.getpid(), signal.SIGINT)
        time.sleep(0.2)
threading.Thread(target=interrupt, daemon=True).start()
started = time.monotonic()
try:
    while True:
        sink.AddLR(rec(BIG))
        sink.Flush()
except KeyboardInterrupt:
    print("interrupted", time.monotonic() - started < 20)
""", timeout=60)
    assert res.returncode == 0, res.stderr
    assert res.stdout.split() == ["interrupted", "True"]


def test_agent_clean_up_takes_no_lock_while_a_line_is_on_its_way(snippet):
    res = snippet("""
import threading, time
import tarvikrte
from tarvikrte._rfw.fwssys.fwcore.logrd.nifas import _ILogRDService
from tarvikrte._rfw.fwssys.fwcore.logrd.zusumol import _Zusumol

inside, leave = threading.Event(), threading.Event()
class Slow(_ILogRDService):
    def _AddLR(self, logRec_):
        inside.set()
        leave.wait(30)  # a service waiting on its peer
    def _FlushBacklog(self, backlog_, bHLEnabled_):
        pass

agent = _Zusumol._GetInstance()
agent._AActivate()
agent._ADeactivate(True, False, Slow())
t = threading.Thread(target=agent._PutLR, args=("line",))
t.start()
assert inside.wait(30)
started = time.monotonic()
agent._CleanUp()
took = time.monotonic() - started
leave.set()
t.join(30)
assert not t.is_alive() and not agent._isValid
print("clean-up took", "short" if took < 5 else took)
""", timeout=60)
    assert res.returncode == 0, res.stderr
    assert "clean-up took short" in res.stdout
