"""The life-sign update reads what changed: a task that changes what the update reads of it marks
itself, a cycle without changes looks at no block, and the answers stay those of a walk over every
block (the counts, the removals, the alarm status of a block nothing marked, its stop watch)."""

import threading
import time

import pytest

from tarvikrte_testing import fakes

from lm_helpers import PASS, S, monitor, register, sukigin  # noqa: F401  (monitor: a fixture)


def counts(s):
    return s.numTasks, s.numXTasks, s.numRunningTasks, s.numRunningXTasks


def status(block):
    a = block._LcTLB__as
    return a._lsAlarmCounter, a._TlbAlarmStatus__d, a._isLSAlarmChanged, a._lsAlarmToggleCounter


def test_a_cycle_without_changes_looks_at_no_block(monitor):
    m = monitor()
    blocks = [register(m, 1200 + i)[1] for i in range(50)]
    s = sukigin._TlbSummary()
    m._Update(s)
    assert fakes.MonitorLooks(m) == 50 and counts(s) == (50, 0, 50, 0)
    for _ in range(3):
        m._Update(s)
        assert fakes.MonitorLooks(m) == 0
    assert counts(s) == (50, 0, 50, 0) and s.unchangedCounter == 3
    # A new run number or phase is no change the update reads.
    blocks[7].lcDynamicTLB._UpdateDynTLB(euRNumber_=99)
    m._Update(s)
    assert fakes.MonitorLooks(m) == 0
    blocks[7].lcDynamicTLB._UpdateDynTLB(tskState_=S.eDone)
    m._Update(s)
    assert fakes.MonitorLooks(m) == 1 and counts(s) == (49, 0, 49, 0)


def _done(t, b):
    b.lcDynamicTLB._UpdateDynTLB(tskState_=S.eDone)


def _started(t, b):
    b.lcDynamicTLB._UpdateDynTLB(tskState_=S.eRunning)


def _dyn_cleaned(t, b):
    b.lcDynamicTLB._UpdateDynTLB(bCleanedUp_=True)


def _dyn_clean_up(t, b):
    b.lcDynamicTLB.CleanUp()


def _block_clean_up(t, b):
    b.CleanUp()


def _task_clean_up(t, b):
    t.CleanUp()  # the task's own clean-up marks its block cleaned up


@pytest.mark.parametrize("state, change, after, gone", [
    (S.eRunning, _done, (1, 1, 1, 1), False),          # ended: no longer counted, its task deferred
    (S.eInitialized, _started, (2, 2, 2, 2), False),   # now running
    (S.eRunning, _dyn_cleaned, (1, 1, 1, 1), True),
    (S.eRunning, _dyn_clean_up, (1, 1, 1, 1), True),
    (S.eRunning, _block_clean_up, (1, 1, 1, 1), True),
    (S.eRunning, _task_clean_up, (1, 1, 1, 1), True),
])
def test_a_change_is_seen_by_the_next_cycle(monitor, state, change, after, gone):
    m = monitor()
    register(m, 1200, xtask=True, state=S.eRunning)
    t, b = register(m, 1201, xtask=True, state=state)
    s = sukigin._TlbSummary()
    m._Update(s)
    change(t, b)
    m._Update(s)
    assert counts(s) == after
    assert (1201 not in m._LcMonitorImpl__tt) is gone
    if not gone:
        assert fakes.MonitorLooks(m) == 1


def test_a_change_made_by_other_threads_is_seen(monitor):
    m = monitor()
    pairs = [register(m, 1200 + i, xtask=True) for i in range(40)]
    s = sukigin._TlbSummary()
    m._Update(s)
    go = threading.Barrier(5)

    def end(mine):
        go.wait(30)
        for t, b in mine:
            b.lcDynamicTLB._UpdateDynTLB(tskState_=S.eDone)

    threads = [threading.Thread(target=end, args=(pairs[i::8],)) for i in range(4)]
    for th in threads:
        th.start()
    go.wait(30)
    while any(th.is_alive() for th in threads):
        m._Update(s)  # the monitor's cycles run on meanwhile
    for th in threads:
        th.join(30)
    m._Update(s)
    assert counts(s) == (20, 20, 20, 20)


def test_a_change_of_the_blocks_monitor_link_reaches_every_block(monitor):
    first = monitor()
    register(first, 1200)
    first._Update()
    second = monitor()  # now the linked one; its clean-up unlinks the block classes
    second.CleanUpByOwnerRequest(PASS)
    s = sukigin._TlbSummary()
    first._Update(s)
    assert 1200 not in first._LcMonitorImpl__tt and counts(s) == (0, 0, 0, 0)


def test_a_block_nothing_marks_gets_its_alarm_when_the_span_exceeds_its_limit(monitor):
    m = monitor()
    _, short = register(m, 1200, period=1)   # a limit of 56 ms per cycle
    _, long_ = register(m, 1201, period=1000)  # 2100 ms
    m._Update()
    time.sleep(0.2)
    m._Update()  # nothing marked: the short block is looked at for its alarm alone
    assert fakes.MonitorLooks(m) == 1
    ctr, excess, changed, _ = status(short)
    assert ctr == 1 and excess > 2 and not changed
    assert status(long_) == (0, 0, False, 2)


@pytest.fixture
def long_block(monitor):
    """A monitor and a block whose limit no span between two of the test's cycles exceeds."""
    m = monitor()
    return m, register(m, 1201, period=1000)[1]


def test_every_cycle_without_an_alarm_counts_for_a_block_nothing_marks(long_block):
    m, block = long_block
    for n in range(1, 6):
        m._Update()
        assert fakes.MonitorLooks(m) == (1 if n == 1 else 0)
        assert status(block) == (0, 0, False, n)
    # After an alarm, the first cycle without one is a change, the next ones count on.
    fakes.UpdateTLBWithInterval(block, 5000)
    assert status(block)[:3] == (1, 5000 - 2100, False)
    for _ in range(3):
        m._Update()
    assert status(block) == (0, 0, False, 2)


def test_the_stop_watch_of_a_block_nothing_marks_reads_from_the_last_cycle(long_block):
    m, block = long_block
    m._Update()
    time.sleep(0.3)
    before = time.monotonic()
    m._Update()
    span = block.stopWatch.StopRelative().totalMS
    assert span <= (time.monotonic() - before) * 1000 + 1
    # The next cycle reads from the reader's reading: it looks at the block again.
    m._Update()
    assert fakes.MonitorLooks(m) == 1 and status(block) == (0, 0, False, 3)
