"""The interpreter exits, ten times of ten with status 0, while daemon threads are inside the
runtime: blocked in a send to a full queue and sending in a loop, logging, joining user tasks and
framework tasks that still run, and joining children that still run; user tasks meanwhile send
each other messages. Nothing may hang, crash or end the process by a fatal error."""

import textwrap

import pytest

import rel_helpers  # noqa: F401  (the child-process helpers on the path)
from xp_helpers import no_block_left_behind  # noqa: F401

BODY = """
import os, sys, threading, time
import multiprocessing.process
from rel_helpers import *
import xp_helpers
from tarvikrte._rfw.fwssys.fwcore.logging import gofeze
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as EC
from tarvikrte._rfw.fwssys.fwmsg.disp.garebig import _Garebig

tm, proxy, disp = framework()

class Peer(_XTask):
    # sends to its peer in every cycle and counts what it gets
    def __init__(self):
        self.peer, self.got, self.sent = None, 0, 0
        super().__init__(config(runPhaseFrequencyMS=1, isExternalQueueEnabled=True))
    def RunXTask(self):
        if self.peer is not None and self.SendMessage(self.peer, 5) > 0:
            self.sent += 1
        return True
    def ProcessExternalMessage(self, xmsg_, *args_):
        self.got += 1
        return True

a, b = Peer(), Peer()
assert a.Start() and b.Start()
a.peer, b.peer = b.taskUID, a.taskUID
assert wait_for(lambda: a.got > 5 and b.got > 5)

inside = []
def daemon(fn, *args):
    ev = threading.Event()
    def run():
        ev.set()
        fn(*args)
    threading.Thread(target=run, daemon=True).start()
    inside.append(ev)

def forever(fn):
    def loop():
        while True:
            fn()
            time.sleep(0.001)
    return loop

full = _Garebig.CreateInstanceBlockingOnSize(2)
full.Push(0)
full.Push(0)
daemon(full.Push, 1)                                  # blocked: the queue stays full
busy = _Garebig.CreateInstanceBlockingOnSize(4)
daemon(forever(lambda: (busy.Push(1), busy.Pop())))
daemon(forever(lambda: gofeze._LogWarning("a daemon thread logging at exit")))
daemon(forever(lambda: gofeze._LogErrorEC(EC.UE_00247, "and reporting errors at exit")))
daemon(a.Join)                                        # the task runs until the exit stops it
daemon(tm.JoinTask, b.taskUID)
late = xp_helpers.Agent(xp_helpers.sleeps)            # the host's exit handler waits for it
assert late._Start(1.0, "late")
daemon(late._Join)
gone = xp_helpers.Agent(xp_helpers.sleeps)            # nobody waits for it: the join is inside at exit
assert gone._Start(3.0, "gone")
multiprocessing.process._children.discard(gone._XProcessAgent__xpc._Latupin__h)
daemon(gone._Join)
assert all(ev.wait(30) for ev in inside)
time.sleep(0.2)
print("exiting", flush=True)
"""


@pytest.mark.timeout(600)
def test_exit_with_daemon_threads_inside_the_runtime_ten_of_ten(snippet):
    for run in range(10):
        res = snippet(textwrap.dedent(BODY), timeout=120)
        out = res.stdout + res.stderr
        assert res.returncode == 0, (run, out[-5000:])
        assert "exiting" in res.stdout, (run, out[-5000:])
        for bad in ("Fatal Python error", "terminate called", "Traceback", "leaked shared_memory", "Segmentation"):
            assert bad not in out, (run, bad, out[-5000:])
