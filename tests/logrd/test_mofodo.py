"""Log sinks: the bounded queue, Flush, console colours, the host logger and the TCP peer."""

import contextlib
import io
import logging
import socket
import struct
import select

import pytest

from tarvikrte._rfw.fwssys.fwcore.ipc.ipcp.vivlop import _TCPListenerSocket
from tarvikrte._rfw.fwssys.fwcore.logrd.bopafe import _Bopafe, _EColorCode, _ELRType, _IRDLogRP
from tarvikrte._rfw.fwssys.fwcore.logrd.mofodo import _ConsoleSink, _FileSink, _LogSinkBase, _TCPSink

ESC = "\x1b"
LOOPBACK = "127.0.0.1"
WAIT = 10.0
T = _ELRType


def rec(text, rtype=T.LR_INF, color=_EColorCode.NONE):
    return _Bopafe(text, color, rtype)


class ListSink(_LogSinkBase):
    """Writes into a list; the write of the texts in `fail_on` answers false."""

    def __init__(self, capacity=1000, fail_on=()):
        super().__init__(capacity)
        self.written, self.fail_on = [], set(fail_on)

    def _FlushLR(self, logRec_):
        if logRec_._recToStr in self.fail_on:
            return None  # counts as false
        self.written.append(logRec_._recToStr)
        return True


def drain(sink):
    """The texts left queued, read by writing them into a fresh list."""
    sink.fail_on = set()
    sink.written = []
    sink.Flush()
    return sink.written


def printed(fn, *args):
    buf = io.StringIO()
    with contextlib.redirect_stdout(buf):
        res = fn(*args)
    return buf.getvalue(), res


# --- queue and Flush ---------------------------------------------------------------------------

@pytest.mark.parametrize("fail_on, written, left", [
    # a sink that can write loses no line: the full queue goes out, in order, before the record joins
    ((), [str(i) for i in range(1, 1001)], ["1001"]),
    # one that cannot write now keeps its newest records
    ({"1"}, [], [str(i) for i in range(2, 1002)]),
])
def test_a_full_queue_is_written_out_by_the_adding_call(fail_on, written, left):
    s = ListSink(fail_on=fail_on)
    for i in range(1, 1002):
        s.AddLR(rec(str(i)))
    assert s.capacity == 1000 and s.written == written
    assert drain(s) == left


def test_a_write_that_raises_in_the_adding_call_keeps_the_record():
    class Raising(ListSink):
        def _FlushLR(self, logRec_):
            if logRec_._recToStr == "2":
                raise OSError("disk full")
            return super()._FlushLR(logRec_)

    s = Raising(capacity=3)
    for t in ("1", "2", "3"):
        s.AddLR(rec(t))
    with pytest.raises(OSError):
        s.AddLR(rec("4"))
    assert s.written == ["1", "3"] and drain(s) == ["4"]


def test_add_copies_text_colour_and_type_now():
    got = []

    class Spy(_LogSinkBase):
        def _FlushLR(self, logRec_):
            got.append((logRec_._recToStr, logRec_._recColor, logRec_._recType))
            return True

    class Changing(_IRDLogRP):
        text = "at queueing"

        @property
        def _recStr(self):
            return self.text

    spy = Spy()
    provider = Changing()
    r = _Bopafe(provider, _EColorCode.YELLOW, T.LR_WNG)
    spy.AddLR(r)
    provider.text = "later"
    r._CleanUp()  # the caller may release its record right away
    assert spy.Flush() is T.LR_FREE
    assert got == [("at queueing", _EColorCode.YELLOW, T.LR_WNG)]


@pytest.mark.parametrize("types, answer", [
    ([], T.LR_FREE),
    ([T.LR_INF, T.LR_ERR, T.LR_WNG], T.LR_ERR),
    ([T.LR_FTL, T.LR_ERR], T.LR_ERR),  # the last one wins, not the most severe
    ([T.LR_ERR, T.LR_FTL, T.LR_INF], T.LR_FTL),
    ([T.LR_INF, T.LR_WNG, T.LR_KPI], T.LR_FREE),
])
def test_flush_answers_last_error_type(types, answer):
    s = ListSink()
    for i, t in enumerate(types):
        s.AddLR(rec(str(i), t))
    assert s.Flush() is answer
    assert s.written == [str(i) for i in range(len(types))]
    assert s.Flush() is T.LR_FREE and s.written == [str(i) for i in range(len(types))]


def test_failed_write_of_queue_keeps_rest_failed_first():
    s = ListSink(fail_on={"3"})
    types = [T.LR_INF, T.LR_ERR, T.LR_FTL, T.LR_INF, T.LR_ERR]
    for i, t in enumerate(types, 1):
        s.AddLR(rec(str(i), t))
    assert s.Flush() is T.LR_FTL  # counted before the failed write
    assert s.written == ["1", "2"]
    assert drain(s) == ["3", "4", "5"]


def test_failed_write_of_list_queues_copies_and_keeps_capacity():
    s = ListSink(capacity=3, fail_on={"b"})
    s.AddLR(rec("queued"))
    batch = [rec(t) for t in ("a", "b", "c", "d", "e")]
    assert s.Flush(batch) is T.LR_FREE
    for r in batch:
        r._CleanUp()  # the sink kept copies, never the caller's records
    assert s.written == ["a"]
    assert drain(s) == ["c", "d", "e"]  # the last 3 of the unwritten rest; "queued" was replaced


def test_flush_list_bypasses_queue():
    s = ListSink()
    s.AddLR(rec("queued"))
    s.Flush([rec("l1"), rec("l2", T.LR_ERR)])
    assert s.written == ["l1", "l2"]
    assert drain(s) == ["queued"]


@pytest.mark.parametrize("rtype, answer", [(T.LR_ERR, T.LR_ERR), (T.LR_INF, T.LR_FREE)])
def test_flush_one_record_never_queues(rtype, answer):
    s = ListSink(fail_on={"one"})
    assert s.Flush(rec("one", rtype)) is answer
    assert s.written == [] and drain(s) == []


def test_flush_rejects_non_records_before_writing():
    s = ListSink()
    with pytest.raises(TypeError):
        s.Flush([rec("a"), "not a record"])
    with pytest.raises(TypeError):
        s.Flush("text")
    with pytest.raises(TypeError):
        s.AddLR("text")
    assert s.written == []


def test_base_sink_writes_nothing_and_cleanup():
    s = _LogSinkBase()
    s.AddLR(rec("a"))
    assert s.isValidSink and s.isActiveSink and s.isHighLightingEnabled is False
    assert s._FlushLR(rec("a")) is False
    assert s.Flush() is T.LR_FREE
    s._CleanUp()
    assert not s.isValidSink and not s.isActiveSink and s.capacity is None and s._LogSinkBase__isInvalid
    s.AddLR(rec("dropped"))
    assert s.Flush() is T.LR_FREE and s.Flush(rec("x", T.LR_FTL)) is T.LR_FREE
    s._CleanUp()
    with pytest.raises(ValueError):
        _LogSinkBase(-1)


@pytest.mark.parametrize("txt, color, add_end, expected", [
    ("abc", _EColorCode.RED, True, ESC + "[31mabc" + ESC + "[0m"),
    ("abc", _EColorCode.GREEN, False, ESC + "[32mabc"),
    ("abc", _EColorCode.END, True, ESC + "[0mabc"),
    ("abc", _EColorCode.NONE, True, "abc"),
    (42, _EColorCode.BLUE, True, ESC + "[34m42" + ESC + "[0m"),
])
def test_color_text(txt, color, add_end, expected):
    assert _LogSinkBase._ColorText(txt, color, add_end) == expected


# --- console sink ------------------------------------------------------------------------------

@pytest.mark.parametrize("highlight, color, line", [
    (True, _EColorCode.RED, ESC + "[31mabc" + ESC + "[0m\n"),
    (True, _EColorCode.YELLOW, ESC + "[33mabc" + ESC + "[0m\n"),
    (True, _EColorCode.NONE, "abc\n"),
    (True, _EColorCode.END, "abc\n"),
    (False, _EColorCode.RED, "abc\n"),
])
def test_console_sink_colours(highlight, color, line):
    cs = _ConsoleSink(highlight)
    assert cs.isHighLightingEnabled is highlight
    out, res = printed(cs.Flush, rec("abc", T.LR_WNG, color))
    assert out == line and res is T.LR_FREE


def test_console_sink_queue_and_cleanup():
    cs = _ConsoleSink()
    cs.AddLR(rec("one"))
    cs.AddLR(rec("two", T.LR_ERR, _EColorCode.RED))
    out, res = printed(cs.Flush)
    assert out == "one\n" + ESC + "[31mtwo" + ESC + "[0m\n" and res is T.LR_ERR
    cs._CleanUp()
    assert cs.isHighLightingEnabled is None and not cs.isValidSink
    assert printed(cs.Flush, rec("late"))[0] == ""


def test_console_sink_writes_each_line_with_its_end_in_one_write():
    # A line and its end written apart let another thread's output in between (a test's marker,
    # another sink's line): each record reaches the output as one whole line.
    class Writes:
        def __init__(self):
            self.calls = []

        def write(self, s):
            self.calls.append(s)

        def flush(self):
            pass

    cs = _ConsoleSink(True)
    out = Writes()
    with contextlib.redirect_stdout(out):
        cs.Flush(rec("one"))
        cs.Flush(rec("two", T.LR_ERR, _EColorCode.RED))
    assert [c for c in out.calls if c] == ["one\n", ESC + "[31mtwo" + ESC + "[0m\n"]


def test_console_sink_print_errors():
    cs = _ConsoleSink()

    class NoWrite:
        pass

    class Broken:
        def write(self, s):
            raise OSError("disk full")

    with contextlib.redirect_stdout(NoWrite()):
        assert cs._FlushLR(rec("ignored")) is True
    with contextlib.redirect_stdout(Broken()):
        with pytest.raises(OSError):
            cs.Flush(rec("fails"))


# --- file sink ---------------------------------------------------------------------------------

@pytest.fixture
def file_logger(tmp_path, request):
    path = tmp_path / "sink.log"
    logger = logging.getLogger("tarvik-test-filesink-" + request.node.name)
    logger.propagate = False
    logger.setLevel(logging.INFO)
    handler = logging.FileHandler(path, encoding="utf-8")
    handler.setFormatter(logging.Formatter("%(levelname)s %(message)s"))
    logger.addHandler(handler)
    yield logger, path
    logger.removeHandler(handler)
    handler.close()


def test_file_sink_writes_real_file(file_logger):
    logger, path = file_logger
    fs = _FileSink(logger)
    fs.AddLR(rec("first", T.LR_INF, _EColorCode.RED))
    fs.AddLR(rec("second \u20ac", T.LR_ERR))
    assert fs.Flush() is T.LR_ERR
    fs.Flush(rec("third"))
    logger.handlers[0].flush()
    assert path.read_text(encoding="utf-8") == "INFO first\nINFO second \u20ac\nINFO third\n"  # no colour codes
    fs._CleanUp()
    assert not fs.isValidSink
    logger.info("the logger is lent, not closed")


def test_file_sink_level_above_info_drops_but_answers_true(file_logger):
    logger, path = file_logger
    logger.setLevel(logging.WARNING)
    fs = _FileSink(logger)
    assert fs._FlushLR(rec("quiet")) is True
    logger.handlers[0].flush()
    assert path.read_text() == ""


# The file sink's batch: the runtime configuration's handler (a plain-message FileHandler) takes a
# whole queue in one write; whatever the logger or its handlers would do otherwise to a line, each
# record goes through the logger's info instead. Either way the file ends as logger.info of each
# text would leave it.

class Provider(_IRDLogRP):
    """A record provider that renders an object other than a text."""

    @property
    def _recStr(self):
        return 42


BATCH_TEXTS = ["plain", "ends in a line feed\n", "", "caf\u00e9 \u20ac", "lone \ud800 surrogate", Provider()]


@pytest.fixture
def rd_logger(tmp_path, request):
    """A logger as the runtime configuration sets it up (its file handler class, the plain message
    format, info level), below a parent logger without handlers that propagates no further."""
    from tarvikrte._rfwa.gunim import _RDFileHandler

    path = tmp_path / "rd.log"
    parent = logging.getLogger("tarvik-test-rd-" + request.node.name.replace(".", "_"))
    parent.propagate = False
    logger = parent.getChild("sink")
    logger.setLevel(logging.INFO)
    handler = _RDFileHandler(str(path), encoding_="ascii")
    handler.setLevel(logging.INFO)
    handler.setFormatter(logging.Formatter("%(message)s"))
    logger.addHandler(handler)
    yield logger, handler, path
    logger.removeHandler(handler)
    handler.close()
    for h in list(parent.handlers):
        parent.removeHandler(h)


class CountingWrites(io.TextIOWrapper):
    """The handler's file, counting the writes that reach it."""

    def __init__(self, path):
        super().__init__(open(path, "ab"), encoding="ascii", errors="strict")
        self.writes = 0

    def write(self, s):
        self.writes += 1
        return super().write(s)


def by_the_logger(logger, texts):
    """What logger.info of each record text writes (the texts as the sink reads them)."""
    for t in texts:
        logger.info(t._recStr if isinstance(t, _IRDLogRP) else t)


def test_file_sink_writes_its_queue_in_one_write(rd_logger):
    logger, handler, path = rd_logger
    handler.setStream(CountingWrites(path)).close()
    fs = _FileSink(logger)
    for i in range(1000):
        fs.AddLR(rec(f"line {i}"))
    fs.Flush()
    assert handler.stream.writes == 1
    # A full queue is written by the adding call, in one write as well.
    for i in range(1001):
        fs.AddLR(rec(f"burst {i}"))
    assert handler.stream.writes == 2
    fs.Flush()
    handler.flush()
    assert path.read_text() == "".join(f"line {i}\n" for i in range(1000)) + "".join(f"burst {i}\n" for i in range(1001))


@pytest.mark.parametrize(
    "change",
    [
        None,                                                   # the batch
        "logger.addFilter(lambda r: 'line' not in r.getMessage())",
        "logger.setLevel(logging.WARNING)",
        "handler.setLevel(logging.WARNING)",
        "handler.addFilter(lambda r: r.getMessage() != 'plain')",
        "handler.setFormatter(logging.Formatter('%(levelname)s:%(message)s'))",
        "logger.addHandler(logging.FileHandler(path, encoding='ascii', errors='backslashreplace'))",
        "logger.parent.addHandler(logging.FileHandler(path, encoding='ascii', errors='backslashreplace'))",
        "logging.disable(logging.INFO)",
    ],
)
def test_file_sink_writes_what_the_logger_would(rd_logger, change):
    logger, handler, path = rd_logger
    try:
        if change:
            exec(change)
        fs = _FileSink(logger)
        for t in BATCH_TEXTS:
            fs.AddLR(rec(t) if not isinstance(t, _IRDLogRP) else _Bopafe(t, _EColorCode.NONE, T.LR_INF))
        fs.Flush()
        for h in logger.handlers + logger.parent.handlers:
            h.flush()
        by_sink = path.read_bytes()
        path.write_bytes(b"")
        by_the_logger(logger, BATCH_TEXTS)
        for h in logger.handlers + logger.parent.handlers:
            h.flush()
        assert by_sink == path.read_bytes()
        assert change or by_sink == b"plain\nends in a line feed\n\ncaf\\xe9 \\u20ac\nlone \\ud800 surrogate\n42\n"
    finally:
        logging.disable(logging.NOTSET)
        for h in logger.handlers[1:]:
            logger.removeHandler(h)
            h.close()


def test_file_sink_batch_write_error_is_reported_as_the_handler_reports_it(rd_logger):
    logger, handler, path = rd_logger

    class Broken(io.StringIO):
        def write(self, s):
            raise OSError("disk full")

    handler.setStream(Broken()).close()
    fs = _FileSink(logger)
    fs.AddLR(rec("lost"))
    err = io.StringIO()
    with contextlib.redirect_stderr(err):
        assert fs.Flush() is T.LR_FREE
    assert "--- Logging error ---" in err.getvalue() and "disk full" in err.getvalue(), err.getvalue()
    # The handler's lock was given back: the next write goes through.
    handler.setStream(open(path, "a", encoding="ascii")).close()
    fs.AddLR(rec("next"))
    fs.Flush()
    handler.flush()
    assert path.read_text() == "next\n"


def test_file_sink_without_logger_keeps_records():
    fs = _FileSink(None)
    assert not fs.isValidSink and fs.isActiveSink
    fs.AddLR(rec("kept"))
    assert fs.Flush() is T.LR_FREE
    fs._CleanUp()  # not valid: does nothing, the queue stays
    assert fs.capacity == 1000


def test_file_sink_logger_error_reaches_caller():
    class Bad:
        def info(self, msg):
            raise RuntimeError("logger broken")

    with pytest.raises(RuntimeError):
        _FileSink(Bad()).Flush(rec("x"))


# --- TCP sink ----------------------------------------------------------------------------------

class Peer:
    """A client of the sink's listener, reading lines with bounded waits."""

    def __init__(self, listener):
        self.sock = socket.create_connection((LOOPBACK, listener._port), timeout=WAIT)
        self.buf = b""

    def lines(self, count):
        while self.buf.count(b"\r\n") < count:
            chunk = self.sock.recv(65536)
            assert chunk, "connection closed early"
            self.buf += chunk
        parts = self.buf.split(b"\r\n")
        self.buf = b"\r\n".join(parts[count:])
        return [p.decode("utf-8") for p in parts[:count]]

    def reset(self):
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.sock.close()


@pytest.fixture
def listener():
    lst = _TCPListenerSocket(LOOPBACK, 0, _TCPListenerSocket._DEFAULT_LISTENER_TIMEOUT)
    assert lst._Listen() is None  # listening from now on; no peer yet
    yield lst
    lst._CleanUp()


def accept(listener):
    peer = Peer(listener)
    conn = listener._Listen()
    assert conn is not None
    return peer, conn


def test_tcp_sink_serves_real_peer(listener):
    sink = _TCPSink("\r\n")
    assert not sink.isActiveSink and sink._ip is None and sink._peerPort is None
    sink.AddLR(rec("before the peer"))
    peer, conn = accept(listener)
    sink._SetSocket(conn)
    assert sink.isActiveSink and sink._ip == LOOPBACK and sink._port == listener._port
    assert (sink._peerIP, sink._peerPort) == peer.sock.getsockname()
    sink.AddLR(rec("caf\u00e9\n", T.LR_ERR, _EColorCode.RED))
    assert sink.Flush() is T.LR_ERR
    assert peer.lines(2) == ["before the peer", "caf\u00e9"]  # UTF-8, no colour codes
    sink.Flush(rec("single"))
    assert peer.lines(1) == ["single"]
    sink._CleanUp()
    assert not sink.isValidSink
    peer.sock.settimeout(WAIT)
    assert peer.sock.recv(10) == b""  # the connection was shut down


def test_tcp_sink_broken_peer_keeps_records_for_next_peer(listener):
    sink = _TCPSink("\r\n")
    peer1, conn1 = accept(listener)
    sink._SetSocket(conn1)
    sink.Flush(rec("to first"))
    assert peer1.lines(1) == ["to first"]
    peer1.reset()
    assert select.select([conn1._socket], [], [], WAIT)[0]  # the reset has arrived
    for t in ("r1", "r2", "r3"):
        sink.AddLR(rec(t, T.LR_ERR if t == "r1" else T.LR_INF))
    assert sink.Flush() is T.LR_ERR  # the failed record counts
    assert not sink.isActiveSink and sink._peerIP is None
    peer2, conn2 = accept(listener)
    sink._SetSocket(conn2)
    sink.Flush()
    assert peer2.lines(3) == ["r1", "r2", "r3"]
    sink._CleanUp()


def test_tcp_sink_without_socket_drops_single_record():
    sink = _TCPSink(None)
    assert sink.Flush(rec("gone", T.LR_ERR)) is T.LR_ERR
    assert sink.Flush() is T.LR_FREE


def test_tcp_sink_without_a_peer_names_its_drops_once(listener):
    """Without a peer the sink keeps its newest 1000 records; the drops are named in one line on
    stderr when a peer comes, and what is lost at the close (dropped or still queued) likewise."""
    sink = _TCPSink("\r\n")
    err = io.StringIO()
    with contextlib.redirect_stderr(err):
        for i in range(1500):
            sink.AddLR(rec(str(i)))
        assert err.getvalue() == ""
        peer, conn = accept(listener)
        sink._SetSocket(conn)
        assert err.getvalue() == "[_TCPSink] 500 log record(s) dropped while no peer took them (the sink keeps at most 1000).\n"
        sink.Flush()
        assert peer.lines(1000) == [str(i) for i in range(500, 1500)]
        # a peer that is there takes every line of a burst
        for i in range(2500):
            sink.AddLR(rec(f"b{i}"))
        sink.Flush()
        assert peer.lines(2500) == [f"b{i}" for i in range(2500)]
        sink._SetSocket(None)
        for i in range(1200):
            sink.AddLR(rec(str(i)))
        sink._CleanUp()
    lines = err.getvalue().splitlines()
    assert len(lines) == 2 and lines[1].startswith("[_TCPSink] 1200 log record(s) dropped"), lines


def test_tcp_sink_set_socket_twice_closes_first(listener):
    sink = _TCPSink("\n")
    peer1, conn1 = accept(listener)
    sink._SetSocket(conn1)
    peer2, conn2 = accept(listener)
    sink._SetSocket(conn2)
    assert not conn1._isValid
    peer1.sock.settimeout(WAIT)
    assert peer1.sock.recv(10) == b""
    sink._SetSocket(None)
    assert not conn2._isValid and not sink.isActiveSink
    with pytest.raises(TypeError):
        sink._SetSocket("not a socket")


def test_tcp_sink_counts_a_line_sent_into_a_connection_its_peer_closed(listener):
    """The peer read a line and closed its end. The next line is still taken by the connection, yet
    never reaches the peer (its end answers with a reset): once the sink finds the connection failed,
    that line counts among the drops, named once when the next peer comes, and what was still queued
    goes to that peer."""
    sink = _TCPSink("\r\n")
    peer1, conn1 = accept(listener)
    sink._SetSocket(conn1)
    sink.Flush(rec("to first"))
    assert peer1.lines(1) == ["to first"]
    peer1.sock.close()
    watch = select.poll()
    watch.register(conn1._socket, select.POLLRDHUP)
    assert watch.poll(WAIT * 1000)  # the peer's end arrived
    assert sink.Flush(rec("into the closed connection")) is T.LR_FREE
    assert sink.isActiveSink  # the connection took it
    reset = select.POLLHUP | select.POLLERR
    for _ in range(int(WAIT * 100)):
        if any(ev & reset for _, ev in watch.poll(10)):
            break
    sink.AddLR(rec("for the next peer"))
    err = io.StringIO()
    with contextlib.redirect_stderr(err):
        sink.Flush()
        assert not sink.isActiveSink
        peer2, conn2 = accept(listener)
        sink._SetSocket(conn2)
    assert err.getvalue() == ("[_TCPSink] 1 log record(s) dropped while no peer took them "
                              "(the sink keeps at most 1000).\n")
    sink.Flush()
    assert peer2.lines(1) == ["for the next peer"]
    sink._CleanUp()


def test_tcp_sink_writes_an_empty_line_without_losing_its_peer(listener):
    """A record with an empty text and no terminator has nothing to send: it is written, and the
    peer stays (a send of nothing must not count as a broken connection, or that record, kept first
    in the queue, would cost every later peer its connection)."""
    sink = _TCPSink(None)
    peer, conn = accept(listener)
    sink._SetSocket(conn)
    sink.AddLR(rec(""))
    sink.AddLR(rec("after\r\n"))
    sink.Flush()
    assert sink.isActiveSink
    assert peer.lines(1) == ["after"]
    sink._CleanUp()
