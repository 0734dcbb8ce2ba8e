"""The monitor's table keeps the room of the blocks it removed for the next ones: a block that takes
the room of an ended task's shows nothing of that task (its identifier, its counts, its place in
the life-sign readings), the table lets go of a removed block at once, and cycles that remove
blocks while other threads add new ones leave every block where its task finds it."""

import sys
import threading
import time

from tarvikrte_testing import fakes

from lm_helpers import S, TT, WAIT, Task, bobnip, card, monitor, register, sukigin, wait_for  # noqa: F401  (monitor: a fixture)


def counts(s):
    return s.numTasks, s.numXTasks, s.numRunningTasks, s.numRunningXTasks


def table(m):
    return m._LcMonitorImpl__tt


def end(block):
    block.lcDynamicTLB._UpdateDynTLB(bCleanedUp_=True)  # gone: the next cycle removes it


def test_a_block_in_the_room_of_an_ended_one_shows_nothing_of_it(monitor):
    m = monitor()
    s = sukigin._TlbSummary()
    old = [register(m, 1300 + i, xtask=True, period=1)[1] for i in range(20)]
    m._Update(s)
    assert counts(s) == (20, 20, 20, 20)
    for b in old:
        end(b)
    m._Update(s)
    assert table(m) == {} and counts(s) == (0, 0, 0, 0)
    # New tasks of another kind, in another state, with other identifiers and limits.
    new = [register(m, 1400 + i, state=S.eInitialized, period=1000)[1] for i in range(20)]
    m._Update(s)
    assert fakes.MonitorLooks(m) == 20
    assert counts(s) == (20, 0, 0, 0)
    assert sorted(table(m)) == [1400 + i for i in range(20)]
    for i, b in enumerate(new):
        assert table(m)[1400 + i] is b and b.lcStaticTLB.nisipi.dtaskUID == 1400 + i
    m._Update(s)
    assert fakes.MonitorLooks(m) == 0 and s.unchangedCounter == 1
    # An old identifier finds no block of the new tasks: it gets a block of its own.
    t, again = register(m, 1305, xtask=True)
    assert all(again is not b for b in new) and again.lcStaticTLB.nisipi.dtaskUID == 1305
    assert table(m)[1305] is again
    m._Update(s)
    assert counts(s) == (21, 1, 1, 1)
    # Each new block still marks its own task: ending one is seen by the next cycle.
    end(new[7])
    m._Update(s)
    assert fakes.MonitorLooks(m) == 1 and 1407 not in table(m) and counts(s) == (20, 1, 1, 1)


def test_the_table_lets_go_of_a_removed_block(monitor):
    m = monitor()
    _, b = register(m, 1300)
    m._Update()
    held = sys.getrefcount(b)
    end(b)
    m._Update()
    assert 1300 not in table(m)
    assert sys.getrefcount(b) == held - 1  # the table's hold went with the entry
    register(m, 1301)  # takes the room the removed block left
    assert sys.getrefcount(b) == held - 1


def test_cycles_that_remove_blocks_race_with_threads_that_add_blocks(monitor):
    m = monitor()
    s = sukigin._TlbSummary()
    stop = threading.Event()
    errors = []
    made = {}  # id -> (task, block) of the blocks still registered
    rounds = [0, 0, 0, 0]
    lock = threading.Lock()

    def churn(k):
        try:
            uid = 10000 * (k + 1)
            while not stop.is_set():
                t, b = register(m, uid)
                with lock:
                    made[uid] = (t, b)
                if uid % 2 == 0:  # every other block ends soon after it came
                    end(b)
                    with lock:
                        del made[uid]
                uid += 1
                rounds[k] += 1
                time.sleep(0)  # lets the monitor's cycle in between
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)

    threads = [threading.Thread(target=churn, args=(k,)) for k in range(4)]
    for th in threads:
        th.start()
    cycles = 0
    deadline = time.monotonic() + WAIT
    # The monitor's cycles run on while the threads add and end blocks, until every thread has
    # made its share of blocks with cycles in between (the blocks of ended tasks leave their room).
    while (cycles < 300 or min(rounds) < 300) and time.monotonic() < deadline:
        m._Update(s)
        cycles += 1
        time.sleep(0)
    stop.set()
    for th in threads:
        th.join(WAIT)
    assert not any(th.is_alive() for th in threads) and not errors
    assert cycles >= 300 and min(rounds) >= 300
    assert wait_for(lambda: (m._Update(s), len(table(m)) == len(made))[1])
    tab = table(m)
    assert sorted(tab) == sorted(made)
    for uid, (t, b) in made.items():
        assert tab[uid] is b and b.lcStaticTLB.nisipi.dtaskUID == uid
    assert counts(s) == (len(made), 0, len(made), 0)
    # Each block still marks its own task.
    for uid, (t, b) in list(made.items())[:5]:
        end(b)
    m._Update(s)
    assert fakes.MonitorLooks(m) == 5 and counts(s) == (len(made) - 5, 0, len(made) - 5, 0)


def test_a_task_that_changes_often_between_two_cycles_is_seen_as_it_is_by_each_cycle(monitor):
    m = monitor()
    s = sukigin._TlbSummary()
    _, other = register(m, 1299, xtask=True)
    _, b = register(m, 1300, xtask=True)
    m._Update(s)
    assert counts(s) == (2, 2, 2, 2)
    dyn = b.lcDynamicTLB
    for n in range(6):
        # Many changes between two cycles: the next cycle looks at the block once, as it is.
        for state in (S.eInitialized, S.eRunning) * 3:
            dyn._UpdateDynTLB(tskState_=state)
        final = S.eInitialized if n % 2 == 0 else S.eRunning
        dyn._UpdateDynTLB(tskState_=final)
        m._Update(s)
        assert fakes.MonitorLooks(m) == 1
        assert counts(s) == ((2, 2, 1, 1) if final == S.eInitialized else (2, 2, 2, 2))
        m._Update(s)
        assert fakes.MonitorLooks(m) == 0
    # A change of another task between two cycles is its own mark.
    other.lcDynamicTLB._UpdateDynTLB(tskState_=S.eInitialized)
    dyn._UpdateDynTLB(tskState_=S.eInitialized)
    m._Update(s)
    assert fakes.MonitorLooks(m) == 2 and counts(s) == (2, 2, 0, 0)


def test_the_block_a_task_makes_through_the_class_is_the_one_the_table_holds(monitor):
    m = monitor()
    Dynamic = bobnip._LcDynamicTLB
    t = Task(1300)
    dyn = Dynamic._CreateTLB(t, t.nisipi, card(), False)
    assert dyn is not None and table(m)[1300].lcDynamicTLB is dyn
    assert Dynamic._CreateTLB(t, t.nisipi, card(), False) is dyn  # the known block's part
    main = Task(1301, ttype=TT.eBeprakTask)
    mdyn = Dynamic._CreateTLB(main, main.nisipi, card(), False)
    assert m._mainTLB is table(m)[1301] and m._mainTLB.lcDynamicTLB is mdyn
    # A task the monitor refuses (an invalid card) gets no part, and the table no entry.
    bad = Task(1302)
    bad_card = card()
    bad_card.CleanUp()
    assert Dynamic._CreateTLB(bad, bad.nisipi, bad_card, False) is None and 1302 not in table(m)
    s = sukigin._TlbSummary()
    m._Update(s)
    assert counts(s) == (1, 0, 0, 0)  # the main block is not counted; the other one has no state yet
