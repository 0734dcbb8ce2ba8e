"""A thousand start and stop cycles of user tasks in one run of the framework, with a child process
now and then: afterwards no thread, descriptor or named block is left, and memory stays flat."""

import json
import textwrap

import pytest

import rel_helpers  # noqa: F401  (the child-process helpers on the path)
from xp_helpers import no_block_left_behind  # noqa: F401

BODY = """
import json, os, sys, threading, time
from rel_helpers import *
import xp_helpers

threads_before = thread_names()
tm, proxy, disp = framework()

class Spin(_XTask):
    def __init__(self, queue):
        self.cycles = 0
        super().__init__(config(runPhaseFrequencyMS=1, isExternalQueueEnabled=queue))
    def RunXTask(self):
        self.cycles += 1
        return True

def cycle(i):
    t = Spin(i % 2 == 1)
    assert t.Start(), ("start", i, t.ToString())
    assert wait_for(lambda: t.cycles > 0), ("first cycle", i, t.ToString())
    assert (t.Cancel() if i % 3 == 0 else t.Stop()) and t.Join(), i
    assert t.isDetachedFromFW and (t.isCanceled if i % 3 == 0 else t.isDone), (i, t.ToString())
    if i % 100 == 50:
        ag = xp_helpers.Agent(xp_helpers.returns)
        assert ag._Start(i) and ag._Join(60000) and ag._xprocessSuppliedData == i, i

readings = []
for i in range(1000):
    cycle(i)
    if i in (199, 999):
        # the registrations of ended tasks are gone once the dispatcher has cycled
        assert wait_for(lambda: disp.DropInvalidTargets() == 0), i
        readings.append((descriptors(), resident_bytes(), tracked_objects(), len(xp_helpers.own_blocks())))
stop_framework(tm, proxy)
assert wait_for(lambda: thread_names() == threads_before, timeout=30), (thread_names(), threads_before)
print("@@" + json.dumps(readings), flush=True)
"""


@pytest.mark.timeout(600)
def test_a_thousand_start_and_stop_cycles_leave_nothing_behind(snippet):
    res = snippet(textwrap.dedent(BODY), timeout=540)
    out = res.stdout + res.stderr
    assert res.returncode == 0, out[-5000:]

    (fds0, rss0, objs0, blocks0), (fds1, rss1, objs1, blocks1) = json.loads(
        next(ln for ln in res.stdout.splitlines() if ln.startswith("@@"))[2:])
    assert blocks0 == blocks1 == 0
    assert fds1 == fds0, (fds0, fds1)
    # 800 cycles between the readings: a few bytes per task may come and go with the allocator's
    # pools, a task's objects kept (its runnable, its registration) would show here
    assert objs1 - objs0 < 400, (objs0, objs1)
    assert rss1 - rss0 < 8 * 2 ** 20, (rss0, rss1)
