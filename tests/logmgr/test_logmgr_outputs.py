"""Lines of the installed log manager reach real outputs: the console, a log file through a host
logger and a TCP peer on the loopback address, each as whole lines, coloured on the console only."""

from logmgr_helpers import run


def test_lines_reach_console_file_and_tcp_peer(snippet, tmp_path):
    log_path = tmp_path / "run.log"
    res = run(snippet, f"""
        import logging, socket
        from tarvikrte._rfw.fwssys.fwcore.ipc.ipcp.vivlop import _TCPListenerSocket
        from tarvikrte._rfw.fwssys.fwcore.logrd.mofodo import _ConsoleSink, _FileSink, _TCPSink
        from tarvikrte._rfw.fwssys.fwcore.logrd.nifas import _ILogRDService
        from tarvikrte._rfw.fwssys.fwcore.logrd.zusumol import _Zusumol

        class Dispatch(_ILogRDService):
            # The least a log-record dispatch service does: one copy per sink, written at once.
            def __init__(self, sinks):
                super().__init__()
                self.sinks = sinks
            def _AddLR(self, logRec_):
                for s in self.sinks:
                    s.AddLR(logRec_)
                    s.Flush()
            def _FlushBacklog(self, backlog_, bHLEnabled_):
                for s in self.sinks:
                    s.Flush(backlog_)

        logger = logging.getLogger("tarvik-e2e")
        logger.propagate = False
        logger.setLevel(logging.INFO)
        handler = logging.FileHandler({str(log_path)!r}, encoding="utf-8")
        handler.setFormatter(logging.Formatter("%(message)s"))
        logger.addHandler(handler)

        listener = _TCPListenerSocket(None, 0, _TCPListenerSocket._DEFAULT_LISTENER_TIMEOUT)
        assert listener._ip == "127.0.0.1"  # no address named: loopback only
        assert listener._Listen() is None
        peer = socket.create_connection(("127.0.0.1", listener._port), timeout=30)
        conn = None
        for _ in range(600):  # the peer is queued already; bounded retries of the short accept
            conn = listener._Listen()
            if conn is not None:
                break
        assert conn is not None
        listener._CleanUp()
        tcp = _TCPSink("\\r\\n")
        tcp._SetSocket(conn)

        set_logging(rel=False, user=LL.eInfo)
        agent = _Zusumol._GetInstance()
        agent._AActivate()
        agent._PutLR("start-up line")
        lm, pxy = install()
        agent._ADeactivate(True, True, Dispatch([_ConsoleSink(True), _FileSink(logger), tcp]))

        fomaba._XLogInfo("info-line")
        fomaba._XLogErrorEC("error-line " + "x" * 200000, 5)
        d = lm._Fumut__d
        assert d.counter[30] == 1 and d.counter[60] == 1  # both went through the log manager
        print("==")
        lm.CleanUp()
        handler.flush()

        buf = b""
        while buf.count(b"\\r\\n") < 3:
            chunk = peer.recv(65536)
            assert chunk, "the peer lost the connection"
            buf += chunk
        sys.stdout.write("TCP:" + repr(buf.decode("utf-8")) + "\\n")
    """)
    console, after = res.stdout.split("==\n")
    tcp_lines = eval(after.split("TCP:", 1)[1].strip()).split("\r\n")
    file_lines = log_path.read_text(encoding="utf-8").splitlines()

    # The same three lines in every output, in the order they were logged.
    for lines in (file_lines, tcp_lines[:3]):
        assert lines[0] == "start-up line", lines[0]
        assert "info-line" in lines[1] and "error-line " in lines[2]
        assert lines[2].endswith("x" * 200000)  # the long line arrived whole
        assert not any("\x1b" in ln for ln in lines)  # no colour codes outside the console
    assert tcp_lines[3:] == [""]  # nothing after the third terminator

    # The console colours the error line red and leaves the others plain.
    out = console.splitlines()
    err = [ln for ln in out if "error-line" in ln]
    info = [ln for ln in out if "info-line" in ln]
    assert len(err) == 1 and err[0].startswith("\x1b[31m") and err[0].endswith("\x1b[0m")
    assert len(info) == 1 and "\x1b" not in info[0]
    assert "start-up line" in out
