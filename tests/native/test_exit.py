"""The interpreter exits cleanly while daemon threads are inside the runtime: waiting in a runtime
lock, logging, fetching texts, or writing to a TCP peer that never reads. Each run is a fresh
interpreter; the runs go in parallel to keep the wall time low."""

import os
import subprocess
import sys
import textwrap
import time

from conftest import ROOT

RUNS = 10
BOUND = 30  # seconds for one run; an exit that waits on a peer or a lock would take for ever

DAEMONS = textwrap.dedent(
    """
    import os, socket, sys, threading, time
    import tarvikrte
    from tarvikrte._rfw.fwssys.fwcore.types.fiblif import _AtomicInteger
    from tarvikrte._rfw.fwssys.fwcore.logging import fanibil, gofeze
    from tarvikrte._rfw.fwtdb.runuti import _Runuti
    from tarvikrte._rfw.fwtdb.gilado import _EGilado
    from tarvikrte._rfw.fwssys.fwcore.ipc.ipcp.vivlop import _TCPListenerSocket
    from tarvikrte._rfw.fwssys.fwcore.logrd.bopafe import _Bopafe, _EColorCode, _ELRType
    from tarvikrte._rfw.fwssys.fwcore.logrd.mofodo import _TCPSink

    fanibil._LogConfig(bRelMode_=False, eLogLevel_=fanibil._ELogLevel.eInfo)
    lk, never = _AtomicInteger(0)._lock, _AtomicInteger(0)._lock
    never.acquire()  # held by the main thread up to the end

    def hold():
        while True:
            with lk:
                time.sleep(0.02)

    def poll():
        while True:
            if lk.acquire(timeout=0.01):
                lk.release()

    def block():
        with never:  # waits without limit
            pass

    def log():
        while True:
            gofeze._LogInfo("x")

    ids = list(_EGilado)[:50]
    def texts():
        while True:
            for i in ids:
                _Runuti.GetText(i)

    # A peer that connects and never reads: the writer fills the connection, then waits on it.
    listener = _TCPListenerSocket("127.0.0.1", 0, 0.05)
    assert listener._Listen() is None
    peer = socket.create_connection(("127.0.0.1", listener._port), timeout=10)
    conn = None
    while conn is None:
        conn = listener._Listen()
    sink = _TCPSink("\\r\\n")
    sink._SetSocket(conn)
    line = "y" * 65536
    def write():
        while True:
            sink.AddLR(_Bopafe(line, _EColorCode.NONE, _ELRType.LR_INF))
            sink.Flush()

    # Torn down with the modules at finalisation: it waits for the lock that a daemon thread held
    # when the host ended it.
    class TakesTheLockAtTeardown:
        def __init__(self):
            self.lk, self.write = lk, os.write
        def __del__(self):
            with self.lk:
                self.write(2, b"teardown took the lock\\n")
    import types
    sys.modules["teardown_keeper"] = types.ModuleType("teardown_keeper")
    sys.modules["teardown_keeper"].keeper = TakesTheLockAtTeardown()

    workers = [hold, poll, poll, block, log, log, texts, texts, write]
    for fn in workers:
        threading.Thread(target=fn, daemon=True).start()
    time.sleep(0.3)
    print("exiting", file=sys.stderr)
    """
)


def test_exit_with_daemon_threads_inside_the_runtime():
    env = dict(os.environ)
    started = time.monotonic()
    procs = [
        subprocess.Popen([sys.executable, "-c", DAEMONS], cwd=str(ROOT), env=env,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        for _ in range(RUNS)
    ]
    results = []
    for p in procs:
        try:
            _, err = p.communicate(timeout=max(1.0, BOUND - (time.monotonic() - started)))
        except subprocess.TimeoutExpired:
            p.kill()
            _, err = p.communicate()
            results.append(("hang", err))
            continue
        results.append((p.returncode, err))
    bad = [(rc, err[-2000:]) for rc, err in results
           if rc != 0 or "exiting" not in err or "teardown took the lock" not in err]
    assert not bad, f"{len(bad)} of {RUNS} runs did not exit cleanly: {bad[0]}"


def test_exit_with_a_parked_daemon_thread_prints_nothing(snippet):
    # The daemon thread holds runtime objects in its frame while it waits in a runtime lock at
    # exit: those objects are never freed, which is the design of daemon threads, not a leak.
    r = snippet("""
        import threading
        import tarvikrte
        from tarvikrte._rfw.fwssys.fwcore.types.fiblif import _AtomicInteger

        lk = _AtomicInteger(0)._lock
        lk.acquire()
        holding = threading.Event()

        def block():
            mine = _AtomicInteger(5)
            holding.set()
            with lk:
                print(mine)

        threading.Thread(target=block, daemon=True).start()
        assert holding.wait(30)
        print("exiting")
    """)
    assert r.returncode == 0, r.stderr
    assert r.stdout == "exiting\n"
    assert r.stderr == ""
