"""The synchronisation resource guard: singleton creation and removal, the booking of semaphore takes
and gives per framework task, the release of an ended task's holds, and a semaphore clean-up racing
a release."""

import threading
import time

import pytest

from sync_fixtures import reports, tmgr  # noqa: F401  (fixtures)

from tarvikrte_testing import fakes
from tarvikrte._rfw.fwssys.fwcore.ipc.ipcp import duram, lineba, pimebav
from tarvikrte._rfw.fwssys.fwcore.types.sidalir import _EDepInjCmd as CMD
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as E

G = lineba._DuramGuard


@pytest.fixture
def guard(tmgr):
    """The guard singleton, with the calling thread enclosed as framework task 7001."""
    global TM
    TM = tmgr
    assert G._DepInjection(CMD.eInject) is True
    g = G._GetInstance()
    yield g
    G._DepInjection(CMD.eDeInject)
    assert G._GetInstance() is None


TM = None  # the task manager of the running test


def as_task(uid, fn):
    """Runs `fn` on a new thread enclosed as framework task `uid`."""
    out = []

    def body():
        TM.enclose(uid)
        try:
            out.append(fn())
        finally:
            TM.release()

    th = threading.Thread(target=body)
    th.start()
    th.join(30)
    assert not th.is_alive()
    return out[0] if out else None


def book(g):
    """The guard's book: [(resource, numLocks, [(task, numLocks), ...]), ...] in booking order."""
    return [(e.sres, e.numLocks, [(t.dtaskUID, t.numLocks) for t in e.tasks]) for e in g._DuramGuard__ar]


# ---------------------------------------------------------------------------------------------
# Singleton
# ---------------------------------------------------------------------------------------------
def test_singleton_creation_refusal_and_removal(tmgr, reports):
    assert G._GetInstance() is None
    assert G._DepInjection(CMD.eDeInject) is True  # none to remove
    assert G._DepInjection(CMD.eReInject) is True
    first = G._GetInstance()
    assert first is not None and first.numResources == 0
    surplus = G()
    assert reports() == [E.VFE_00175]
    assert G._GetInstance() is first and G._CreateInstance() is first
    s = duram._Semaphore(1)
    surplus.GuardSyncResource(s, 1)
    assert surplus.numResources == 0
    assert G._DepInjection(CMD.eDeInject) is True and G._GetInstance() is None
    assert G._ClsDepInjection(CMD.eInject) is True and G._GetInstance() is not first
    G._DepInjection(CMD.eDeInject)


# ---------------------------------------------------------------------------------------------
# Bookings through the resources
# ---------------------------------------------------------------------------------------------
def test_takes_and_gives_of_one_task(guard):
    s = duram._Semaphore(2)
    assert s.Take() and s.Take() and s.Give()
    assert book(guard) == [(s, 1, [(7001, 1)])]
    assert s.Give()
    assert book(guard) == [] and guard.numResources == 0


def test_a_give_by_a_task_that_never_took_is_booked_against_the_holder(guard):
    s = duram._Semaphore(1)
    assert s.Take()
    assert as_task(8002, s.Give) is True
    assert book(guard) == []


def test_what_is_not_booked(guard, tmgr):
    s, m = duram._Semaphore(1), duram._Mutex()
    assert s.Give()  # a give without a booked take
    assert m.Take() and m.Give()  # a mutex is never booked
    assert s.Take()
    tmgr.release()  # a thread that is no framework task
    try:
        assert s.Take()
    finally:
        tmgr.enclose(7001)
    pimebav._SyncResourceBase._DepInjection(CMD.eInject, False)  # the switch off
    try:
        assert s.Give()
    finally:
        pimebav._SyncResourceBase._DepInjection(CMD.eInject, True)
    assert book(guard) == [(s, 1, [(7001, 1)])]
    guard.GuardSyncResource(None, 7001)
    guard.DisregardSyncResource(None, 7001)
    assert guard.numResources == 1


def test_takes_of_two_tasks_and_a_peer(guard):
    a, b, c = duram._Semaphore(5), duram._Semaphore(5), duram._Semaphore(5)
    assert as_task(8001, a.Take) and a.Take() and as_task(8001, a.Take)
    assert b.Take()
    assert as_task(8003, lambda: c.Take(b))  # the peer b has an entry: 8003 gains a hold on it
    assert as_task(8003, lambda: a.Take(duram._Semaphore(1)))  # a peer without entry gets nothing
    assert book(guard) == [
        (a, 4, [(8001, 2), (7001, 1), (8003, 1)]),
        (b, 2, [(7001, 1), (8003, 1)]),
        (c, 1, [(8003, 1)]),
    ]


def test_release_gives_back_every_hold_of_an_ended_task(guard):
    a, b = duram._BoundedSemaphore(3), duram._BoundedSemaphore(3)
    assert as_task(8001, lambda: a.Take() and a.Take() and b.Take())
    assert b.Take()
    guard.ReleaseAcquiredSyncResources(4242)  # holds nothing: no change
    assert book(guard) == [(a, 2, [(8001, 2)]), (b, 2, [(8001, 1), (7001, 1)])]
    guard.ReleaseAcquiredSyncResources(8001)
    assert book(guard) == [(b, 1, [(7001, 1)])]
    assert (a.counter, b.counter) == (3, 2)
    assert [a.TakeNowait() for _ in range(4)] == [True, True, True, False]


def test_a_release_among_many_booked_resources_gives_back_only_the_task_s_holds(guard):
    others = [duram._Semaphore(2) for _ in range(50)]
    assert all(s.Take() for s in others)                     # held by 7001
    a, b, c, p = (duram._BoundedSemaphore(3) for _ in range(4))
    assert p.Take()
    # 8001's first hold of a leaves the book again; 7001 books a anew, behind the others
    assert as_task(8001, lambda: a.Take() and b.Take() and a.Give() and c.Take(p))
    assert b.Take() and a.Take()
    guard.ReleaseAcquiredSyncResources(8001)
    assert book(guard) == [(s, 1, [(7001, 1)]) for s in others] + [(p, 1, [(7001, 1)]), (b, 1, [(7001, 1)]),
                                                                    (a, 1, [(7001, 1)])]
    assert (a.counter, b.counter, c.counter, p.counter) == (2, 2, 3, 3)
    assert guard.numResources == len(others) + 3
    # the task's next holds are its own again: a second release gives back only those
    assert as_task(8001, b.Take)
    guard.ReleaseAcquiredSyncResources(8001)
    assert b.counter == 2 and book(guard)[-2:] == [(b, 1, [(7001, 1)]), (a, 1, [(7001, 1)])]
    # a hold given back by a task that never took it is gone from the holder's release too
    d = duram._BoundedSemaphore(3)
    assert as_task(8003, d.Take) and d.Give()
    guard.ReleaseAcquiredSyncResources(8003)
    assert d.counter == 3 and guard.numResources == len(others) + 3


def test_an_invalid_semaphore_is_neither_booked_nor_released(guard):
    s = duram._Semaphore(2)
    assert s.Take()
    res_lock = s._resLock
    pimebav._SyncResourceBase._CleanUp(s)  # the base clean-up alone: invalid, nothing given back
    guard.GuardSyncResource(s, 7001)
    guard.ReleaseAcquiredSyncResources(7001)
    assert guard.numResources == 1 and res_lock.acquire(False) and not res_lock.acquire(False)


def test_a_binary_semaphore_created_taken_is_held_by_no_task(guard):
    # Created taken is a signal not given yet: the end of the task that made it gives nothing back
    # (a handshake or a queue's wake made on it later would find it given).
    s = as_task(8001, duram._BinarySemaphore)
    assert book(guard) == []
    guard.ReleaseAcquiredSyncResources(8001)
    assert s.TakeNowait() is False and s.Give() and s.TakeNowait() is True


def test_removing_the_guard_gives_nothing_back(guard):
    s = duram._BinarySemaphore(take_=False)
    assert s.Take()
    G._DepInjection(CMD.eDeInject)
    assert G._GetInstance() is None and guard.numResources == 0
    assert s.counter == 0 and s.TakeNowait() is False
    guard.ReleaseAcquiredSyncResources(7001)
    assert s.TakeNowait() is False
    assert G._DepInjection(CMD.eInject)


def test_entries_and_their_clean_up():
    s = duram._Semaphore(1)
    e = G._SResEntry(s)
    assert (e.sres, e.numTasks, e.numLocks) == (s, 0, 0)
    assert e.UpdateTask(5, False) is None
    t = e.UpdateTask(5, True)
    assert (t.dtaskUID, t.numLocks, e.numLocks) == (5, 1, 1) and t == G._TaskEntry(5, False)
    e.DecNumLocks(2)  # more than held: ignored
    assert e.numLocks == 1
    e.CleanUp()
    assert (e.sres, e.numTasks, e.numLocks, t.dtaskUID) == (None, 0, None, None)
    assert e.UpdateTask(5, True) is None


def test_a_semaphore_clean_up_never_waits_for_a_release_of_the_same_semaphore(guard, tmgr):
    # A clean-up gives back outstanding takes and tells the guard of each give; the framework
    # releases an ended task's holds on a native thread, holding the guard's lock while it gives the
    # same semaphore back. The release starts while the clean-up's first report is under way:
    # neither may wait for the other.
    s = duram._BoundedSemaphore(4)
    assert as_task(8001, lambda: all(s.Take() for _ in range(4)))
    rel = fakes.NativeRelease(8001)

    def start_release_meanwhile():
        rel.go()
        time.sleep(0.2)

    def clean():
        tmgr.enclose(8001)
        tmgr.hold_up = start_release_meanwhile
        s.CleanUp()

    cleaner = threading.Thread(target=clean, daemon=True)
    cleaner.start()
    cleaner.join(10)
    assert not cleaner.is_alive() and rel.join(10), "clean-up and release wait for each other"
    assert not s._isValid and guard.numResources == 0
