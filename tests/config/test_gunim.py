"""The runtime configuration: policy bits, configuration requests (accepted or refused as a whole),
the file and TCP sinks with a real file and a real socket, freezing, rendering and clean-up.

The configuration is a process-wide singleton: every case runs in a fresh interpreter, and the
tables run their cases one after the other there, each on a new singleton.
"""

import textwrap

import pytest
from kitbase import snippet_runner

PRELUDE = textwrap.dedent(
    """
    import contextlib, io, logging, os, socket, sys, tempfile, threading
    import tarvikrte
    from tarvik import ERtePolicyID as P, ELineEnding as LE
    from tarvikrte._rfwa.gunim import _Gunim, _EFwRtePolicyID as F, _IGunim, _RDSinkConfig, _RDFileHandler
    from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode

    TMP = tempfile.mkdtemp()

    def code(name):
        return "XERR:" + str(_EFwErrorCode[name].toSInt) + "]"

    def captured(fn, *a, **kw):
        buf = io.StringIO()
        with contextlib.redirect_stdout(buf):
            res = fn(*a, **kw)
        return res, buf.getvalue()

    def request(*a, **kw):
        res, out = captured(_Gunim._ConfigureRtePolicy, *a, **kw)
        assert res is _Gunim._GetInstance()
        return out

    def fresh():
        _Gunim._GetInstance().CleanUp()
        return _Gunim._GetInstance()

    from kitbase import free_port

    def sink_logger():
        return logging.getLogger("tarvikrte.filesink")

    def policies(g):
        return {q: getattr(g, q) for q in (
            "_isAutoStopEnabled", "_isAutoStopEnabledByDefault", "_isForcedAutoStopEnabled",
            "_isTerminalModeEnabled", "_isSubSystemMessagingDisabled", "_isSubSystemMultiProcessingDisabled",
            "_isExceptionTrackingOfChildProcessesDisabled", "_isLogRDConsoleSinkDisabled",
            "_isLogRDFileSinkEnabled", "_isLogRDTcpSinkEnabled", "_isLogRDActiveServiceRequired")}

    DEFAULT = {q: False for q in policies(_Gunim._GetInstance())}
    DEFAULT.update(_isAutoStopEnabled=True, _isAutoStopEnabledByDefault=True)
    """
)


run = snippet_runner(PRELUDE, answer="result")


# --- policy identifiers and the interface -----------------------------------------------------

def test_policy_bits_follow_the_front_end(snippet):
    run(snippet, """
        names = ["eEnableAutoStop", "eEnableForcedAutoStop", "eEnableTerminalMode", "eDisableSubSystemMessaging",
                 "eDisableSubSystemMultiProcessing", "eDisableExceptionTrackingOfChildProcesses",
                 "eDisableLogRDConsoleSink", "eEnableLogRDFileSink", "eEnableLogRDTcpSink"]
        bits = ["bfEnableAutoStop", "bfEnableForcedAutoStop", "bfEnableTerminalMode", "bfDisableSubSysXMsg",
                "bfDisableSubSysXMP", "bfDisableSubSysXMPXcpTracking", "bfDisableLogRDConsoleSink",
                "bfEnableLogRDFileSink", "bfEnableLogRDTcpSink"]
        assert [m.name for m in F] == ["bfEnableAutoStopByDefault"] + bits
        assert F.bfEnableAutoStopByDefault == 0x80000000 and len({int(m) for m in F}) == 10
        for fe, bit in zip(names, bits):
            got = F._FromFwRtePolicyID(P[fe])
            assert got is F[bit] and int(got) == 1 << P[fe].value, (fe, got)
        assert F._FromFwRtePolicyID(policyID_=P.eEnableAutoStop) is F.bfEnableAutoStop
        for other in (None, 1, "eEnableAutoStop", F.bfEnableAutoStop, LE.NOLE):
            assert F._FromFwRtePolicyID(other) is None
        assert issubclass(F, sys.modules["tarvikrte._rfw.fwssys.fwcore.types.sidalir"]._ERtePolicyBase)

        i = _IGunim()
        assert all(getattr(i, q) is None for q in policies(_Gunim._GetInstance()) if hasattr(_IGunim, q))
        assert i._isValid is None and i.__str__() is None
        assert isinstance(_Gunim._GetInstance(), _IGunim) and not isinstance(i, _Gunim)
    """)


FRONT_END_VARIANT = """
import os, sys, tempfile
src = open(os.path.join(os.environ["FRONT_END"], "__init__.py")).read()
d = tempfile.mkdtemp()
os.mkdir(os.path.join(d, "tarvik"))
with open(os.path.join(d, "tarvik", "__init__.py"), "w") as f:
    f.write(src.replace("    eEnableLogRDTcpSink = 8\\n", {extra!r}))
sys.path.insert(0, d)
"""


@pytest.mark.parametrize("extra, outcome", [
    ("    eEnableLogRDTcpSink = 8\n    eEnableSomethingNew = 9\n", "UE_00213"),
    ("    eEnableLogRDTcpSink = 31\n", "ImportError"),
    ("    eEnableLogRDTcpSinks = 8\n", "ImportError"),
])
def test_front_end_policies(snippet, extra, outcome):
    import tarvik

    res = snippet(FRONT_END_VARIANT.format(extra=extra) + textwrap.dedent("""
        try:
            import tarvikrte
        except ImportError as e:
            print("ImportError", e, e.__cause__)
            raise SystemExit(0)
        from tarvik import ERtePolicyID as P
        from tarvikrte._rfwa.gunim import _Gunim, _EFwRtePolicyID as F
        assert int(F._FromFwRtePolicyID(P.eEnableSomethingNew)) == 1 << 9
        _Gunim._ConfigureRtePolicy([P.eDisableSubSystemMessaging, P.eEnableSomethingNew])
        g = _Gunim._GetInstance()
        assert not g._isValid and not g._isSubSystemMessagingDisabled
    """), env={"FRONT_END": str(__import__("pathlib").Path(tarvik.__file__).parent)}, check=True)
    if outcome == "ImportError":
        assert "ImportError" in res.stdout and "eEnableLogRDTcpSink" in res.stdout, res.stdout
    else:
        assert "XERR:-20213]" in res.stdout and "eEnableSomethingNew" in res.stdout, res.stdout


# --- configuration requests -------------------------------------------------------------------

# (id, request arguments, expected refusal code or None, expected policy answers that differ from
# a new configuration). `FILE` stands for a file path in a fresh directory, `PORT` for a free port.
REQUESTS = [
    ("none", "(None,)", None, {}),
    ("empty list", "([],)", None, {}),
    ("auto-stop", "(P.eEnableAutoStop,)", None, {"_isAutoStopEnabledByDefault": False}),
    ("forced", "([P.eEnableForcedAutoStop],)", None,
     {"_isAutoStopEnabled": False, "_isAutoStopEnabledByDefault": False, "_isForcedAutoStopEnabled": True}),
    ("terminal", "(P.eEnableTerminalMode,)", None,
     {"_isAutoStopEnabled": False, "_isAutoStopEnabledByDefault": False, "_isTerminalModeEnabled": True}),
    ("no multiprocessing", "(P.eDisableSubSystemMultiProcessing,)", None,
     {"_isSubSystemMultiProcessingDisabled": True, "_isExceptionTrackingOfChildProcessesDisabled": True}),
    ("no tracking", "(P.eDisableExceptionTrackingOfChildProcesses,)", None,
     {"_isExceptionTrackingOfChildProcessesDisabled": True}),
    ("messaging and console", "([P.eDisableSubSystemMessaging, P.eDisableLogRDConsoleSink],)", None,
     {"_isSubSystemMessagingDisabled": True, "_isLogRDConsoleSinkDisabled": True}),
    ("file sink", "(P.eEnableLogRDFileSink, FILE)", None,
     {"_isLogRDFileSinkEnabled": True, "_isLogRDActiveServiceRequired": True}),
    ("tcp sink", "(P.eEnableLogRDTcpSink,), dict(fwrdTcpSinkPort_=PORT)", None,
     {"_isLogRDTcpSinkEnabled": True, "_isLogRDActiveServiceRequired": True}),
    ("both sinks", "([P.eEnableLogRDTcpSink, P.eEnableLogRDFileSink, P.eEnableAutoStop], FILE), "
     "dict(fwrdTcpSinkPort_=PORT, fwrdTcpSinkLineEnding_=LE.CRLF)", None,
     {"_isLogRDFileSinkEnabled": True, "_isLogRDTcpSinkEnabled": True, "_isLogRDActiveServiceRequired": True,
      "_isAutoStopEnabledByDefault": False}),
    ("text", "('eEnableAutoStop',)", "UE_00212", {}),
    ("tuple", "((P.eEnableAutoStop,),)", "UE_00212", {}),
    ("later entry refused", "([P.eDisableSubSystemMessaging, 'x'],)", "UE_00212", {}),
    ("auto-stop and forced", "([P.eEnableAutoStop, P.eEnableForcedAutoStop],)", "UE_00214", {}),
    ("terminal and auto-stop", "([P.eEnableTerminalMode, P.eEnableAutoStop],)", "UE_00211", {}),
    ("file sink in refused request", "([P.eEnableLogRDFileSink, P.eEnableAutoStop, P.eEnableForcedAutoStop], FILE)",
     "UE_00214", {}),
    ("tcp sink in refused request",
     "([P.eEnableLogRDTcpSink, P.eEnableTerminalMode, P.eEnableForcedAutoStop],), dict(fwrdTcpSinkPort_=PORT)",
     "UE_00211", {}),
    ("two file sinks", "([P.eEnableLogRDFileSink, P.eEnableLogRDFileSink], FILE)", "UE_00262", {}),
    ("two tcp sinks", "([P.eEnableLogRDTcpSink] * 2,), dict(fwrdTcpSinkPort_=PORT)", "UE_00263", {}),
    ("missing directory", "(P.eEnableLogRDFileSink, os.path.join(TMP, 'no', 'such', 'x.log'))", "UE_00264", {}),
    ("unknown encoding", "(P.eEnableLogRDFileSink, FILE, 'no-such-codec')", "UE_00264", {}),
    ("path of no path type", "(P.eEnableLogRDFileSink, 12)", "UE_00264", {}),
    ("line ending as text", "(P.eEnableLogRDTcpSink,), dict(fwrdTcpSinkPort_=PORT, fwrdTcpSinkLineEnding_='LF')",
     "UE_00266", {}),
    ("port 0", "(P.eEnableLogRDTcpSink,), dict(fwrdTcpSinkPort_=0)", "UE_00265", {}),
    ("port 65536", "(P.eEnableLogRDTcpSink,), dict(fwrdTcpSinkPort_=65536)", "UE_00265", {}),
    ("port as text", "(P.eEnableLogRDTcpSink,), dict(fwrdTcpSinkPort_='8080')", "UE_00265", {}),
    ("no IPv4 address", "(P.eEnableLogRDTcpSink,), dict(fwrdTcpSinkIpAddr_='::1', fwrdTcpSinkPort_=PORT)",
     "UE_00265", {}),
    ("port in use", "(P.eEnableLogRDTcpSink,), dict(fwrdTcpSinkPort_=BUSY)", "UE_00265", {}),
]


def test_requests(snippet):
    run(snippet, f"""
        busy = socket.socket(); busy.bind(("127.0.0.1", 0)); busy.listen(1)
        BUSY = busy.getsockname()[1]
        for n, (cid, args, refusal, changed) in enumerate({REQUESTS!r}):
            g = fresh()
            FILE = os.path.join(TMP, "case%d.log" % n)
            with open(FILE, "w") as f:
                f.write("kept\\n")
            PORT = free_port()
            handlers = list(sink_logger().handlers)
            a = eval(args)
            pos, kw = (a if isinstance(a[-1], dict) and len(a) == 2 and isinstance(a[0], tuple) else (a, {{}}))
            out = request(*pos, **kw)
            expected = dict(DEFAULT, **changed)
            assert policies(g) == expected, (cid, policies(g), out)
            if refusal is None:
                assert g._isValid and out == "", (cid, out)
            else:
                # Refused as a whole: logged with its code, invalid, and nothing stays configured:
                # no sink settings, no handler on the sink's logger, the file as it was.
                assert not g._isValid and code(refusal) in out and out.count("XERR") == 1, (cid, out)
                assert g._rdFileSinkConfig is None and g._rdTcpSinkConfig is None, cid
                assert sink_logger().handlers == handlers, cid
                assert open(FILE).read() == "kept\\n", cid
                assert sorted(os.listdir(TMP)) == sorted("case%d.log" % i for i in range(n + 1)), (cid, os.listdir(TMP))
        busy.close()
    """)


def test_refusal_messages(snippet):
    run(snippet, """
        def refused(*a, **kw):
            fresh()
            out = request(*a, **kw)
            assert not _Gunim._GetInstance()._isValid
            return out
        assert "Invalid runtime policy: text" in refused(["text"])
        assert "Invalid runtime policy: (<ERtePolicyID.eEnableAutoStop: 0>,)" in refused((P.eEnableAutoStop,))
        out = refused(P.eEnableLogRDFileSink, os.path.join(TMP, "no", "x.log"))
        assert "Failed to set up the log file sink: FileNotFoundError: " in out, out
        assert "Failed to set up the log file sink: LookupError: unknown encoding: nope" in refused(
            P.eEnableLogRDFileSink, TMP, "nope")
        assert "Failed to set up the log file sink: TypeError: " in refused(P.eEnableLogRDFileSink, 12.5)
        out = refused(P.eEnableLogRDTcpSink, fwrdTcpSinkPort_="8080", fwrdTcpSinkLineEnding_="LF")
        assert "Invalid line ending LF for the log TCP sink (address None, port 8080)." in out, out
        out = refused(P.eEnableLogRDTcpSink, fwrdTcpSinkPort_=65536)
        assert ("Invalid log TCP sink parameters: ValueError (address None, port 65536): Invalid port number 65536,"
                " expecting positive integer number <= 65535.") in out, out
        # The recorded refusal is the message, rendered by the configuration.
        assert str(_Gunim._GetInstance()).endswith("rejected configuration request: " + out.split("] ", 1)[1].split("\\x1b")[0])
    """)


def test_each_request_is_judged_on_its_own(snippet):
    run(snippet, """
        g = fresh()
        assert code("UE_00212") in request("x")
        # A corrected request is applied, and clears the refusal.
        assert request(P.eEnableAutoStop) == "" and g._isValid and not g._isAutoStopEnabledByDefault
        # Policies of earlier requests count: forced auto-stop after auto-stop is refused, and the
        # stored policies stay as they were.
        assert code("UE_00214") in request(P.eEnableForcedAutoStop)
        assert not g._isValid and g._isAutoStopEnabled and not g._isForcedAutoStopEnabled
        assert code("UE_00211") in request([P.eEnableTerminalMode])
        assert request(None) == "" and g._isValid and g._isAutoStopEnabled and not g._isTerminalModeEnabled

        # A sink named by a refused request was never configured: a corrected request configures it.
        path = os.path.join(TMP, "later.log")
        assert code("UE_00214") in request([P.eEnableLogRDFileSink, P.eEnableForcedAutoStop], path)
        assert not os.path.exists(path) and g._rdFileSinkConfig is None
        assert request([P.eEnableLogRDFileSink], path) == "" and g._isValid and g._isLogRDFileSinkEnabled
        assert g._rdFileSinkConfig.filePath == path and os.path.exists(path)
        # Configured once: a second file sink is refused, the first stays in force.
        assert code("UE_00262") in request(P.eEnableLogRDFileSink, os.path.join(TMP, "other.log"))
        assert g._rdFileSinkConfig.filePath == path and not os.path.exists(os.path.join(TMP, "other.log"))
    """)


@pytest.mark.parametrize("file", [True, False], ids=["file", "tcp"])
def test_sink_request_of_its_own_keeps_a_refusal_recorded_earlier(snippet, file):
    run(snippet, f"""
        g = fresh()
        path = os.path.join(TMP, "own.log")
        sink = P.eEnableLogRDFileSink if {file} else P.eEnableLogRDTcpSink
        kw = dict(fwrdFileSinkPath_=path) if {file} else dict(fwrdTcpSinkPort_=free_port())
        def sink_request(*a, **k):
            res, out = captured(_Gunim._ConfigureRDSink, *a, **k)
            assert res is g
            return out
        def nothing_configured():
            assert g._rdFileSinkConfig is None and g._rdTcpSinkConfig is None
            assert not os.path.exists(path) and sink_logger().handlers == []
            assert policies(g) == DEFAULT

        out = request("x")
        assert code("UE_00212") in out and not g._isValid
        msg, text = out.split("] ", 1)[1].split("\x1b")[0], str(g)
        # The refusal ends the request: reported once more, without a code, and it stays recorded.
        out = sink_request(sink, **kw)
        assert out.count("XERR") == 1 and "XERR]" in out and msg in out, out
        assert not g._isValid and str(g) == text
        nothing_configured()
        # A refusal of the request itself comes first, with its code and message.
        out = sink_request(P.eEnableAutoStop)
        assert out.count("XERR") == 1 and code("UE_00261") in out and not g._isValid
        nothing_configured()
        # Once a policy request has cleared the refusal the settings are stored, the policy bit
        # is left to a policy request.
        assert request(None) == "" and g._isValid
        assert sink_request(sink, **kw) == "" and g._isValid and policies(g) == DEFAULT
        assert (g._rdFileSinkConfig if {file} else g._rdTcpSinkConfig) is not None
    """)


def test_freezing(snippet):
    run(snippet, """
        g = _Gunim._GetInstance()
        assert not g._isFrozen and not g._isRteCfgFrozen
        assert _Gunim._GetInstance(True) is g and g._isFrozen and g._isRteCfgFrozen and g._isValid
        for req, warned in [(P.eEnableTerminalMode, True), ([P.eEnableAutoStop], True), (None, False), ([], False),
                            ("x", False)]:
            out = request(req)
            assert ("XWNG" in out and "frozen" in out) == warned and "XERR" not in out, (req, out)
        assert policies(g) == DEFAULT and g._isValid and g._isFrozen

        # Frozen while a refusal is recorded: not frozen, invalid (the start refuses it) until a
        # request is accepted.
        g = fresh()
        request("x")
        _Gunim._GetInstance(bFreeze_=True)
        assert not g._isFrozen and not g._isValid
        assert request(None) == "" and g._isFrozen and g._isValid
    """)


def test_policy_test_and_clean_up(snippet):
    run(snippet, """
        g = fresh()
        path = os.path.join(TMP, "x.log")
        request([P.eEnableLogRDFileSink, P.eDisableSubSystemMultiProcessing], path)
        T = g._Gunim__IsRtePolicySet
        assert T(F.bfEnableAutoStopByDefault) and T(P.eDisableSubSystemMultiProcessing)
        assert T(F.bfDisableSubSysXMP | F.bfDisableSubSysXMPXcpTracking) and T(P.eEnableLogRDFileSink)
        assert not T(F.bfEnableAutoStop) and not T(P.eEnableTerminalMode)
        for other in (None, 1, "x", LE.LF, 1 << 4):
            assert T(other) is False
        assert g._Gunim__IsValid() and _Gunim._Gunim__sgltn is g

        handler = g._rdFileSinkConfig.pyLogger.handlers[-1]
        assert isinstance(handler, _RDFileHandler) and not handler.stream.closed
        g.CleanUp()
        # Every query answers false, the sinks none; the handler left its logger and is closed.
        assert all(v is False for v in policies(g).values()) and not g._isValid and not g._isFrozen
        assert g._rdFileSinkConfig is None and g._rdTcpSinkConfig is None and g._ToString() is None
        assert handler not in sink_logger().handlers and handler.stream is None
        assert not T(F.bfEnableAutoStopByDefault) and not g._Gunim__IsValid()
        assert _Gunim._Gunim__sgltn is None
        h = _Gunim._GetInstance()
        assert h is not g and h._isValid and policies(h) == DEFAULT
        # A configuration made directly is the singleton only while there is none.
        assert _Gunim() is not h and _Gunim._GetInstance() is h
    """)


def test_the_subsystem_switches_follow_every_change_of_the_singletons_policies(snippet):
    # The switches answer the singleton's policies from their last reading while nothing changed:
    # every request and clean-up after such a reading shows at the next question, here and
    # in another thread, and a new singleton answers its own policies.
    run(snippet, """
        from tarvikrte._rfw.fwssys.assys.pufum import _SSC
        from kitbase import in_another_thread
        def switches():
            return _SSC._IsSubsysXMsgEnabled(), _SSC._IsSubsysXmpEnabled()
        def in_thread():
            return in_another_thread(switches)
        g = fresh()
        assert switches() == switches() == (True, True)
        request([P.eDisableSubSystemMessaging])
        assert switches() == in_thread() == (False, True)
        request([P.eDisableSubSystemMultiProcessing])    # added to the policies in force
        assert switches() == in_thread() == (False, False)
        g.CleanUp()
        assert switches() == (True, True) and _Gunim._Gunim__sgltn is not g   # a new singleton, made on asking
        h = _Gunim._GetInstance()
        request([P.eDisableSubSystemMessaging])
        assert switches() == (False, True) and _Gunim._GetInstance() is h
        h.CleanUp()
        mine = _Gunim()                                   # made from Python: the singleton while there is none
        assert _Gunim._Gunim__sgltn is mine and switches() == (True, True)
        request([P.eDisableSubSystemMultiProcessing])
        assert switches() == in_thread() == (True, False)
        mine.CleanUp()
    """)


def test_concurrent_first_calls_answer_one_object(snippet):
    run(snippet, """
        _Gunim._GetInstance().CleanUp()
        got, start = [], threading.Barrier(8)
        def first():
            start.wait()
            got.append(_Gunim._GetInstance())
        ts = [threading.Thread(target=first) for _ in range(8)]
        for t in ts: t.start()
        for t in ts: t.join(30)
        assert len(got) == 8 and all(x is got[0] for x in got)
    """)


def test_rendering(snippet):
    run(snippet, """
        g = fresh()
        lines = str(g).split("\\n")
        assert lines[0] == "Runtime configuration:" and len(lines) == 10
        assert lines[1].split(" : ") == ["  " + "auto-stop enabled".ljust(46), "True (by default)"], lines[1]
        assert [l.rsplit(" : ", 1)[1] for l in lines[2:]] == ["False"] * 8
        request([P.eEnableForcedAutoStop, P.eDisableLogRDConsoleSink])
        request("bad")
        lines = str(g).split("\\n")
        assert lines[1].endswith(": False") and lines[2].endswith(": True") and lines[7].endswith(": True")
        assert lines[-1] == "  rejected configuration request: Invalid runtime policy: bad"
        assert g.ToString() == str(g) == g._ToString()
    """)


# --- the sinks --------------------------------------------------------------------------------

@pytest.mark.parametrize("append, mode, kept", [(False, "w", False), (0, "w", False), ("", "w", False),
                                                ("yes", "a", True), (True, "a", True)])
def test_file_sink_mode(snippet, append, mode, kept):
    run(snippet, f"""
        path = os.path.join(TMP, "sink.log")
        with open(path, "w") as f:
            f.write("before\\n")
        request(P.eEnableLogRDFileSink, path, fwrdFileSinkAppend_={append!r})
        fc = _Gunim._GetInstance()._rdFileSinkConfig
        assert fc.isFileSinkConfig and not fc.isTcpSinkConfig and fc.fileMode == {mode!r} and fc.filePath == path
        assert fc.ip is None and fc.port is None and fc.lineEnding is None
        assert fc.pyLogger is sink_logger() and fc.pyLogger.level == logging.INFO
        # The file is opened at configuration: truncated in mode "w".
        assert (open(path).read() == "before\\n") is {kept!r}
        fc.pyLogger.info("one\\n")
        fc.pyLogger.info("two\\n\\n")
        fc.pyLogger.info("three")
        assert open(path).read() == ("before\\n" if {kept!r} else "") + "one\\ntwo\\n\\nthree\\n"
    """)


def test_file_sink_names_its_file(snippet):
    run(snippet, """
        os.chdir(TMP)
        request(P.eEnableLogRDFileSink)
        p = _Gunim._GetInstance()._rdFileSinkConfig.filePath
        assert os.path.dirname(p) == TMP and os.path.basename(p).startswith("tarvik_log__") and p.endswith(".txt")
        assert os.path.exists(p)
        d = os.path.join(TMP, "dir"); os.mkdir(d)
        fresh()
        request(P.eEnableLogRDFileSink, d, "latin-1")
        h = _Gunim._GetInstance()._rdFileSinkConfig.pyLogger.handlers[-1]
        assert os.path.dirname(h.baseFilename) == d and h.encoding == "latin-1"
    """)


@pytest.mark.parametrize("le, term", [(None, ""), ("LE.NOLE", ""), ("LE.LF", "\\n"), ("LE.CR", "\\r"),
                                      ("LE.CRLF", "\\r\\n")])
def test_tcp_sink_settings(snippet, le, term):
    run(snippet, f"""
        port = free_port()
        kw = dict(fwrdTcpSinkPort_=port)
        if {le!r} is not None:
            kw["fwrdTcpSinkLineEnding_"] = {le or 'None'}
        request([P.eEnableLogRDTcpSink], **kw)
        tc = _Gunim._GetInstance()._rdTcpSinkConfig
        assert tc.isTcpSinkConfig and tc.ip is None and tc.port == port and tc.lineEnding == "{term}"
        assert tc.filePath is None and tc.fileMode is None and tc.pyLogger is None
        # The trial listener was closed again: the port is free.
        s = socket.socket(); s.bind(("127.0.0.1", port)); s.close()
    """)


def test_log_reader_writes_to_the_configured_sinks(snippet):
    # The file sink writes a real file and the TCP sink serves a real socket, both set up by the
    # log reader from the configuration: the TCP listener on the loopback address unless one is
    # configured.
    run(snippet, """
        from tarvikrte._rfw.fwssys.fwcore.logrd.zusumol import _Zusumol
        from tarvikrte_testing import fakes
        port, path = free_port(), os.path.join(TMP, "rd.log")
        assert request([P.eEnableLogRDFileSink, P.eEnableLogRDTcpSink, P.eDisableLogRDConsoleSink], path,
                       fwrdTcpSinkPort_=port, fwrdTcpSinkLineEnding_=LE.CRLF) == ""
        A = _Zusumol._GetInstance()
        A._AActivate()
        A._PutLR("first line")
        svc = fakes.ConfiguredService()
        assert not svc.hasConsole and svc.hasFile and svc.hasTcp and svc.terminator == "\\r\\n"
        assert svc.listenerAddress == ("127.0.0.1", port)
        peer = socket.create_connection(("127.0.0.1", port), timeout=30)
        _, out = captured(A._ADeactivate, True, False, svc)
        _, more = captured(A._PutLR, "second line")
        assert out == more == ""  # the console sink is disabled by the configuration
        got = b""
        while got.count(b"\\r\\n") < 2:
            chunk = peer.recv(4096)
            assert chunk, got
            got += chunk
        assert got == b"first line\\r\\nsecond line\\r\\n", got
        assert open(path).read() == "first line\\nsecond line\\n"
        peer.close()
    """)


def test_tcp_sink_on_a_configured_address(snippet):
    run(snippet, """
        from tarvikrte_testing import fakes
        port = free_port()
        request(P.eEnableLogRDTcpSink, fwrdTcpSinkIpAddr_="127.0.0.2", fwrdTcpSinkPort_=port)
        svc = fakes.ConfiguredService()
        assert svc.listenerAddress == ("127.0.0.2", port) and svc.hasConsole and not svc.hasFile
    """)


def test_refusals_do_not_deadlock_with_logging(snippet):
    # A refusal is logged while other threads log through the log reader, which asks the
    # configuration's validity under its own lock while it collects. The refused request opens its
    # trial file (the host releases the GIL there) before it is refused.
    run(snippet, """
        from tarvikrte._rfw.fwssys.fwcore.logrd.zusumol import _Zusumol
        A = _Zusumol._GetInstance()
        sys.stdout = io.StringIO()
        path = os.path.join(TMP, "x.log")
        def refuse():
            for _ in range(300):
                _Gunim._ConfigureRtePolicy([P.eEnableLogRDFileSink, P.eEnableAutoStop, P.eEnableForcedAutoStop], path)
                _Gunim._ConfigureRtePolicy(None)
        def log():
            for _ in range(300):
                A._AActivate()
                A._PutLR("line")
        ts = [threading.Thread(target=refuse, daemon=True), threading.Thread(target=log, daemon=True)]
        for t in ts: t.start()
        for t in ts: t.join(20)
        alive = any(t.is_alive() for t in ts)
        sys.stdout = sys.__stdout__
        assert not alive, "deadlock"
    """)


HELD = """
    inside, never = threading.Event(), threading.Event()
    class Slow:
        # Its truth value is asked while the request holds the configuration's lock.
        def __bool__(self):
            inside.set()
            never.wait()
            return False
    def hold():
        _Gunim._ConfigureRtePolicy(P.eEnableLogRDFileSink, TMP, fwrdFileSinkAppend_=Slow())
    threading.Thread(target=hold, daemon=True).start()
    assert inside.wait(30)
"""


@pytest.mark.lock_takeover  # the child takes the lock over from the request that holds it
def test_lock_held_by_another_thread_at_fork(snippet):
    # The child has only the forking thread: the lock another thread held is free there.
    run(snippet, textwrap.dedent(HELD) + textwrap.dedent("""
        from kitbase import in_forked_child
        def child():
            g = _Gunim._GetInstance()
            ok = g._isValid and not g._isFrozen and _Gunim._ConfigureRtePolicy(P.eEnableAutoStop)._isValid
            return ok and not g._isAutoStopEnabledByDefault
        assert in_forked_child(child) == 0
    """))


def test_exit_with_threads_inside_and_waiting(snippet):
    # One daemon thread is inside a request, another waits for the configuration's lock: the
    # interpreter still exits cleanly.
    res = run(snippet, textwrap.dedent(HELD) + textwrap.dedent("""
        waiting = threading.Event()
        def query():
            waiting.set()
            _Gunim._GetInstance()._isFrozen
        threading.Thread(target=query, daemon=True).start()
        assert waiting.wait(30)
        print("exiting")
    """))
    assert res.stdout.endswith("exiting\n") and res.stderr == ""


def test_collector_sees_nothing_through_the_faces_of_the_configuration(snippet):
    # The configuration and its sink settings live in C++ (the log reader and the sinks share
    # them): their Python faces are views that report nothing the collector could count or clear,
    # so a face on a garbage cycle never empties the settings in force.
    run(snippet, """
        import gc

        g = fresh()
        path = os.path.join(TMP, "held.log")
        assert request([P.eEnableLogRDFileSink], path) == "" and g._isValid
        settings = g._rdFileSinkConfig
        for face in (g, settings):
            assert [r for r in gc.get_referents(face) if not isinstance(r, type)] == [], face
        sink_logger().face = settings
        del settings
        gc.collect()
        settings = g._rdFileSinkConfig
        assert settings.isFileSinkConfig and settings.filePath == path and settings.pyLogger is sink_logger()
    """)
