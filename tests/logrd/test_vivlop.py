"""TCP sockets of the TCP sink: host and listener sockets, accepted connections, whole-line sends."""

import socket
import threading
import time

import pytest

from kitbase import free_port
from tarvikrte._rfw.fwssys.fwcore.ipc.ipcp.vivlop import (
    _IpAddress, _TCPHostSocket, _TCPListenerSocket, _Vivlop)

LOOPBACK = "127.0.0.1"
WAIT = 10.0  # generous bound of every wait on the peer


def recv_exactly(sock, count):
    sock.settimeout(WAIT)
    data = b""
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            break
        data += chunk
    return data


@pytest.fixture
def pair():
    """A listener, an accepted connection and the client's socket."""
    lst = _TCPListenerSocket(LOOPBACK, 0, _TCPListenerSocket._DEFAULT_LISTENER_TIMEOUT)
    assert lst._isValid
    lst._hostSocket.listen(1)
    client = socket.create_connection((LOOPBACK, lst._port), timeout=WAIT)
    conn = lst._Listen()
    assert conn is not None
    yield lst, conn, client
    client.close()
    conn._CleanUp()
    lst._CleanUp()


CRLF_CASES = [
    ("abc", b"abc\r\n"),
    ("abc\n", b"abc\r\n"),
    ("abc\r", b"abc\r\n"),
    ("abc\r\n", b"abc\r\n"),
    ("abc\n\n", b"abc\n\r\n"),
    ("", b"\r\n"),
]
LF_CASES = [("abc", b"abc\n"), ("abc\r", b"abc\r\n"), ("abc\n", b"abc\n")]
NO_TERMINATOR_CASES = [("abc", None), ("abc", 7), ("\u00e9\u20ac", "")]


@pytest.mark.parametrize("msg, sent", CRLF_CASES)
def test_send_with_crlf(pair, msg, sent):
    _, conn, client = pair
    assert conn._Send(msg, "\r\n") is True
    assert recv_exactly(client, len(sent)) == sent


@pytest.mark.parametrize("msg, sent", LF_CASES)
def test_send_with_lf(pair, msg, sent):
    _, conn, client = pair
    assert conn._Send(msg, "\n") is True
    assert recv_exactly(client, len(sent)) == sent


@pytest.mark.parametrize("msg, terminator", NO_TERMINATOR_CASES)
def test_send_without_terminator_sends_utf8_unchanged(pair, msg, terminator):
    _, conn, client = pair
    assert conn._Send(msg, terminator) is True
    expected = msg.encode("utf-8")
    assert recv_exactly(client, len(expected)) == expected


def test_send_refusals(pair):
    lst, conn, _ = pair
    assert conn._Send("", None) is False  # nothing to send
    assert conn._Send(b"bytes", "\n") is False and conn._Send(None) is False
    assert lst._Send("abc", "\n") is False  # a listener is not connected


def test_large_line_goes_out_whole(pair):
    _, conn, client = pair
    line = "x" * (4 * 1024 * 1024)
    got = {}
    reader = threading.Thread(target=lambda: got.setdefault("data", recv_exactly(client, len(line) + 2)))
    reader.start()
    assert conn._Send(line, "\r\n") is True
    reader.join(WAIT * 3)
    assert got["data"] == line.encode() + b"\r\n"


def test_unencodable_character_does_not_fail_the_line(pair):
    _, conn, client = pair
    assert conn._Send("a\udcffb", "\n") is True
    expected = b"a\\udcffb\n"
    assert recv_exactly(client, len(expected)) == expected


def test_close_keeps_fields_and_send_fails_afterwards(pair):
    _, conn, _ = pair
    conn._Close()
    assert conn._isValid and conn._isConnected
    assert conn._Send("late", "\n") is False
    conn._Close()  # again: shut-down error ignored, close of a closed socket does nothing
    conn._CleanUp()
    assert not conn._isValid and conn._ip is None and conn._peerPort is None
    conn._CleanUp()


def test_send_to_vanished_peer_answers_false(pair):
    import select
    import struct
    _, conn, client = pair
    # The peer resets the connection; wait until that has reached this end.
    client.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    client.close()
    readable, _, _ = select.select([conn._socket], [], [], WAIT)
    assert readable
    assert conn._Send("x" * 1000, "\n") is False


def test_kinds_addresses_and_modes(pair):
    lst, conn, client = pair
    assert lst._isHostSocket and lst._isListenerSocket and not lst._isConnected
    assert lst._peerIP is None and lst._peerPort is None
    assert (lst._ip, lst._isTimeoutBlocking, lst._timeout) == (LOOPBACK, True, 0.05)
    assert not conn._isHostSocket and not conn._isListenerSocket and conn._isConnected
    assert (conn._peerIP, conn._peerPort) == client.getsockname()
    assert (conn._ip, conn._port) == (LOOPBACK, lst._port)
    assert conn._isBlocking and conn._isInfiniteBlocking and not conn._isTimeoutBlocking
    assert conn._timeout is None


@pytest.mark.parametrize("timeout, mode", [
    (None, (True, False, True, False)),
    (0, (False, True, False, False)),
    (1.5, (True, False, False, True)),
])
def test_host_socket_modes(timeout, mode):
    h = _TCPHostSocket(LOOPBACK, 0, timeout)
    try:
        assert (h._isBlocking, h._isNonBlocking, h._isInfiniteBlocking, h._isTimeoutBlocking) == mode
        assert h._isHostSocket and not h._isListenerSocket and h._hostSocket is h._socket
    finally:
        h._CleanUp()
    assert not h._isValid
    assert (h._isBlocking, h._isNonBlocking, h._isInfiniteBlocking, h._isTimeoutBlocking) == (False,) * 4
    assert h._timeout is None


def test_default_address_is_loopback():
    h = _TCPHostSocket(None, 0)
    try:
        assert h._isValid and h._ip == LOOPBACK == _TCPHostSocket._DEFAULT_IP
    finally:
        h._CleanUp()


@pytest.mark.parametrize("ip, port, timeout, error", [
    ("localhost", 0, None, ValueError),
    ("1.2.3", 0, None, ValueError),
    (12, 0, None, ValueError),
    (LOOPBACK, 70000, None, OverflowError),
    (LOOPBACK, 0, -1, ValueError),
    ("8.8.8.8", 0, None, OSError),  # not a local address
])
def test_host_socket_errors_go_to_the_list(ip, port, timeout, error):
    errors = []
    h = _TCPHostSocket(ip, port, timeout, errors)
    assert not h._isValid and h._socket is None and h._ip is None
    assert len(errors) == 1 and isinstance(errors[0], error)
    _TCPHostSocket(ip, port, timeout, None)  # no list: nothing reported, nothing raised
    h._CleanUp()


def test_listener_cleanup_releases_the_port():
    lst = _TCPListenerSocket(LOOPBACK, 0)
    port = lst._port
    lst._Close()  # a listener is never closed here
    assert lst._isValid
    lst._CleanUp()
    lst._CleanUp()
    # The port is free again: a plain socket without address reuse can bind it.
    with socket.socket() as s:
        s.bind((LOOPBACK, port))


@pytest.mark.parametrize("port", [0, -1, 65536, 1.5, "80", True, None])
def test_check_listener_params_refuses_port(port):
    err = _TCPListenerSocket._CheckListenerParams(LOOPBACK, port)
    assert isinstance(err, ValueError)
    assert str(err) == f"Invalid port number {port}, expecting positive integer number <= 65535."


def test_check_listener_params_trial_bind():
    assert _TCPListenerSocket._CheckListenerParams(LOOPBACK, free_port(), 0.05) is None
    assert isinstance(_TCPListenerSocket._CheckListenerParams("localhost", free_port()), ValueError)
    # 65535 is in range: whatever the answer, it is not the port message.
    err = _TCPListenerSocket._CheckListenerParams(LOOPBACK, 65535)
    assert err is None or "Invalid port number" not in str(err)
    # A port held by a live listener cannot be bound again (Linux address reuse).
    with socket.socket() as busy:
        busy.bind((LOOPBACK, 0))
        busy.listen(1)
        assert isinstance(_TCPListenerSocket._CheckListenerParams(LOOPBACK, busy.getsockname()[1]), OSError)


def test_listen_without_peer_times_out_and_stays_usable():
    lst = _TCPListenerSocket(LOOPBACK, 0, 0.05)
    try:
        assert lst._Listen() is None and lst._isValid
        client = socket.create_connection((LOOPBACK, lst._port), timeout=WAIT)
        conn = lst._Listen()
        assert conn is not None and conn._isConnected
        conn._CleanUp()
        client.close()
    finally:
        lst._CleanUp()
    assert lst._Listen() is None  # invalid listener


def test_listen_without_timeout_waits_for_peer_without_holding_the_gil():
    lst = _TCPListenerSocket(LOOPBACK, 0)
    got = []
    t = threading.Thread(target=lambda: got.append(lst._Listen()))
    t.start()
    # This thread runs Python while the other waits in accept: the wait released the GIL.
    deadline = time.monotonic() + WAIT
    client = None
    while client is None and time.monotonic() < deadline:
        try:
            client = socket.create_connection((LOOPBACK, lst._port), timeout=WAIT)
        except ConnectionRefusedError:
            time.sleep(0.01)  # the listener is not listening yet
    t.join(WAIT)
    try:
        assert client is not None and not t.is_alive()
        assert got and got[0] is not None and got[0]._peerPort == client.getsockname()[1]
    finally:
        if got and got[0] is not None:
            got[0]._CleanUp()
        if client is not None:
            client.close()
        lst._CleanUp()


def test_vivlop_from_objects():
    assert not _Vivlop(None)._isValid and not _Vivlop("socket")._isValid
    with socket.socket() as s:
        s.bind((LOOPBACK, 0))
        v = _Vivlop(s, _IpAddress("10.0.0.1", 5))
        assert v._isConnected and v._peerIP == "10.0.0.1" and v._port == s.getsockname()[1]
        assert str(v) == "" and v._ToString() == ""
    with pytest.raises(AttributeError):
        v.extra = 1
    assert _Vivlop._Vivlop__CRLF == "\r\n" and _Vivlop._Vivlop__NOLE == ""
    assert _TCPListenerSocket._DEFAULT_LISTENER_TIMEOUT == 0.05 and _TCPListenerSocket._MAX_PORT == 65535
