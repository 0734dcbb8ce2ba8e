"""The log-record dispatch service under a burst: far more lines between two of its writes than a
sink's queue holds. A file or console sink loses none and keeps each thread's order; a TCP sink
without a peer keeps its newest lines and names what it dropped in one line. Each case in a fresh
interpreter started through the front end."""

import pytest

from kitbase import snippet_runner

PRELUDE = r'''
import contextlib, io, os, sys, threading
import tarvik
from kitbase import WAIT
R = tarvik.ERtePolicyID
N = 5000


def burst(name):
    for i in range(N):
        tarvik.LogInfo(f"{name} line {i}")


def burst_from_threads(names):
    """The main thread and a task per other name log N lines each, all at once."""
    go = threading.Barrier(len(names))
    class Logger(tarvik.Task):
        def __init__(self, name):
            super().__init__()
            self.name = name
        def RunXTask(self):
            go.wait(WAIT)
            burst(self.name)
            return tarvik.EExecutionCmdID.STOP
    tasks = [Logger(n) for n in names[1:]]
    assert all(t.Start() for t in tasks)
    go.wait(WAIT)
    burst(names[0])
    assert all(t.Join(60.0) for t in tasks)


def check_every_line(text, names):
    for name in names:
        got = [l.split(f"{name} line ")[1] for l in text.splitlines() if f"{name} line " in l]
        assert got == [str(i) for i in range(N)], (name, len(got), got[:3])
'''

run = snippet_runner(PRELUDE, ok="line", forbid=("Traceback", "Fatal Python error"), timeout=150)


@pytest.mark.parametrize("sink", ["file", "console"])
def test_a_burst_from_several_threads_reaches_the_sink_whole_and_in_order(snippet, tmp_path, sink):
    path = str(tmp_path / "app.log")
    console = "" if sink == "console" else ", R.eDisableLogRDConsoleSink"
    out = run(snippet, f"""
    tarvik.RtePolicyConfigure([R.eDisableSubSystemMultiProcessing, R.eEnableLogRDFileSink{console}], {path!r})
    names = ["main", "task1", "task2", "task3"]
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed):
        assert tarvik.StartTarvik("--suppress-start-preamble")
        burst_from_threads(names)
        assert tarvik.StopTarvik() and tarvik.JoinTarvik()
    check_every_line(open({path!r}).read() if {sink == "file"} else printed.getvalue(), names)
    """)
    assert "dropped" not in out, out


def test_a_tcp_sink_without_a_peer_names_what_it_dropped(snippet):
    out = run(snippet, """
    import socket
    s = socket.socket(); s.bind(("127.0.0.1", 0)); port = s.getsockname()[1]; s.close()
    tarvik.RtePolicyConfigure([R.eDisableSubSystemMultiProcessing, R.eEnableLogRDTcpSink, R.eDisableLogRDConsoleSink],
                              fwrdTcpSinkPort_=port)
    assert tarvik.StartTarvik("--suppress-start-preamble")
    burst("main")
    assert tarvik.StopTarvik() and tarvik.JoinTarvik()
    """)
    lines = [l for l in out.splitlines() if "[_TCPSink]" in l]
    assert len(lines) == 1 and "(the sink keeps at most 1000)" in lines[0], out
    assert int(lines[0].split()[1]) >= 5000, lines
