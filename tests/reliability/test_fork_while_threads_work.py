"""A hundred children forked while every framework thread of the parent logs and sends: user
tasks send each other messages and broadcasts and log in every cycle, the dispatcher's task logs
in its own, and the children use logging, queues, a mutex and the text database themselves. A
hundred children of a hundred end normally with their result: nothing on a child's path waits for
a lock that another parent thread held at the fork."""

import textwrap

import pytest

import rel_helpers  # noqa: F401  (the child-process helpers on the path)
from xp_helpers import no_block_left_behind  # noqa: F401
from kitbase import marked_json

BODY = """
import io, json, os, sys, threading, time
import multiprocessing as mp
from rel_helpers import *
import rel_helpers, xp_helpers, child_targets
from tarvikrte._rfw.fwssys.fwcore.logging import gofeze

real_stdout = sys.stdout
# The host's own buffered console streams keep a lock of their own across a fork: the lines go
# to memory instead, so that the runtime's locks are what is tried here.
sys.stdout = sys.stderr = io.StringIO()
mp.set_start_method("fork")

class LoggingDispatcher(rel_helpers.Dispatcher):
    def _RunExecutable(self):
        gofeze._LogInfo("the dispatcher's task cycles")
        return super()._RunExecutable()

rel_helpers.Dispatcher = LoggingDispatcher
tm, proxy, disp = framework()

class Peer(_XTask):
    def __init__(self, n):
        self.n, self.peers, self.got, self.sent = n, [], 0, 0
        super().__init__(config(runPhaseFrequencyMS=1, isExternalQueueEnabled=True))
    def RunXTask(self):
        # a burst in every cycle, so that the thread is inside the runtime most of the time
        for _ in range(10):
            gofeze._LogWarning(f"peer {self.n} cycles")
            for p in self.peers:
                if self.SendMessage(p, 5) > 0:
                    self.sent += 1
            self.BroadcastMessage(6)
        return True
    def ProcessExternalMessage(self, xmsg_, *args_):
        self.got += 1
        gofeze._LogInfo(f"peer {self.n} got {xmsg_.header.labelID}")
        return True

peers = [Peer(n) for n in range(4)]
assert all(p.Start() for p in peers)
for p in peers:
    p.peers = [q.taskUID for q in peers if q is not p]
assert wait_for(lambda: all(p.got > 10 for p in peers))

results = []
for i in range(100):
    ag = xp_helpers.Agent(child_targets.works_in_runtime)
    assert ag._Start(i) is True, i
    assert ag._Join(60000) is True, i
    results.append([i, ag._isDone, ag._xprocessExitCode, ag._xprocessSuppliedData])
# the peers kept working all along
counts = [p.got for p in peers]
assert wait_for(lambda: all(p.got > c for p, c in zip(peers, counts)))
assert all(p.Stop() and p.Join() for p in peers)
stop_framework(tm, proxy)
real_stdout.write("@@" + json.dumps(results) + "\\n")
"""


@pytest.mark.timeout(600)
def test_a_hundred_children_forked_while_framework_threads_log_and_send(snippet):
    res = snippet(textwrap.dedent(BODY), timeout=540)
    out = res.stdout + res.stderr
    assert res.returncode == 0, out[-5000:]
    results = marked_json(res.stdout)
    assert results == [[i, True, 0, i] for i in range(100)], [r for r in results if r[1:] != [True, 0, r[0]]]
