"""The monitor's collection of cease parts for the shut-down coordinator: framework and executable
tasks apart, youngest block first, waiting in steps for live tasks without a cease part, counting
the framework main task's ceasing alive counter while the main runnable manages the shut-down,
and giving up when coordinated shut-down stops running."""

import threading

import pytest

from lm_helpers import CS, M, S, TT, monitor, register, wait_for  # noqa: F401  (fixture)


def ceasing(m, uid, state=CS.eRFTPrepareCeasing, **kw):
    """A registered task with a cease part in `state`."""
    t, block = register(m, uid, **kw)
    c = m._CreateCeaseTLB(uid, t.md, state is CS.eEndingCease)
    while c.ceaseState is not state:
        c.HopToNextCeaseState()
    return t, block, c


def running(m, managed=False):
    if managed:
        m._ActivateCsdsByMR(20)
    m._EnableCoordinatedShutdown()
    return m


def main_counter(m):
    """The main task, with an ending cease part (finished: never listed), whose ceasing alive
    counter the collection counts up while the main runnable manages the shut-down."""
    t, block = register(m, 1100, ttype=TT.eBeprakTask)
    return m._CreateCeaseTLB(1100, t.md, True)


def ids(parts):
    return None if parts is None else [c.lcStaticTLB.nisipi.dtaskUID for c in parts]


@pytest.mark.parametrize("sorted_, order", [(True, [1103, 1102, 1101]), (False, [1101, 1102, 1103])])
def test_ready_tasks_youngest_first(monitor, sorted_, order):
    m = monitor()
    for uid in (1101, 1102, 1103):
        ceasing(m, uid)
    ceasing(m, 1201, xtask=True)
    ceasing(m, 1202, state=CS.eEnterCeasing)      # another state: not listed, not waited for
    register(m, 1203, state=S.eDone)               # terminated: ignored although it has no cease part
    register(m, 1204)[1].lcDynamicTLB._UpdateDynTLB(bCleanedUp_=True)  # cleaned up: ignored
    cm = main_counter(running(m, managed=True))
    fw, xt = m._GetCeaseTLBLists(CS.eRFTPrepareCeasing, sorted_)
    assert ids(fw) == order and ids(xt) == [1201]
    assert cm.ceaseAliveCounter == 0  # every task was ready at the first scan: no step was waited


def test_nothing_while_coordinated_shut_down_does_not_run(monitor):
    m = monitor()
    ceasing(m, 1101)
    assert m._GetCeaseTLBLists(CS.eRFTPrepareCeasing) == (None, None)
    m._EnableCoordinatedShutdown()
    m._StopCoordinatedShutdown()
    assert m._GetCeaseTLBLists(CS.eRFTPrepareCeasing) == (None, None)


def test_a_late_task_is_waited_for_and_found_ready_later(monitor):
    """The task registered first creates its cease part a few steps late: it is listed after the
    others when the lists keep the order found, and the main task's counter grew per step."""
    m = monitor()
    late, _ = register(m, 1101)
    ceasing(m, 1102)
    ceasing(m, 1103)
    cm = main_counter(running(m, managed=True))

    def create_late():
        wait_for(lambda: cm.ceaseAliveCounter >= 5, "steps waited")
        m._CreateCeaseTLB(1101, late.md, False)

    th = threading.Thread(target=create_late)
    th.start()
    fw, xt = m._GetCeaseTLBLists(CS.eRFTPrepareCeasing, False)
    th.join(30)
    assert ids(fw) == [1102, 1103, 1101] and xt is None and cm.ceaseAliveCounter >= 5


def test_a_stop_while_waiting_drops_what_was_gathered(monitor):
    m = monitor()
    register(m, 1101)  # never ceases
    ceasing(m, 1102)
    cm = main_counter(running(m, managed=True))
    th = threading.Thread(target=lambda: (wait_for(lambda: cm.ceaseAliveCounter >= 3, "steps"),
                                          m._StopCoordinatedShutdown()))
    th.start()
    assert m._GetCeaseTLBLists(CS.eRFTPrepareCeasing) == (None, None)
    th.join(30)


def test_without_management_by_the_main_runnable_nothing_is_counted(monitor):
    m = monitor()
    late, _ = register(m, 1101)
    cm = main_counter(running(m))
    th = threading.Timer(0.2, lambda: m._CreateCeaseTLB(1101, late.md, False))
    th.start()
    fw, xt = m._GetCeaseTLBLists(CS.eRFTPrepareCeasing)
    th.join(30)
    assert ids(fw) == [1101] and cm.ceaseAliveCounter == 0


def test_the_owner_clean_up_while_waiting_wakes_the_collection(monitor):
    """The monitor released by its owner from another thread while the collection waits for a task
    that never ceases: the collection gives up at its next step instead of waiting out its limit."""
    m = monitor()
    register(m, 1101)  # never ceases
    cm = main_counter(running(m, managed=True))
    got, done = [], threading.Event()

    def collect():
        got.append(m._GetCeaseTLBLists(CS.eRFTPrepareCeasing))
        done.set()

    th = threading.Thread(target=collect, daemon=True)
    th.start()
    wait_for(lambda: cm.ceaseAliveCounter >= 3, "steps")
    m.CleanUpByOwnerRequest(4711)
    # Far below the collection's own limit of 11000 ms.
    assert done.wait(8), "the collection still waits"
    assert got == [(None, None)] and not m.isValid
