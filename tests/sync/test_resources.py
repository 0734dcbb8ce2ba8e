"""Synchronisation resources on one thread: construction checks, kinds, counters, bounds, release
on behalf, clean-up, text forms and the framework mutex's recursion and scoped use."""

import threading

import pytest

from sync_fixtures import reports, tmgr  # noqa: F401  (fixtures)

from tarvikrte._rfw.fwssys.fwcore.base.ladin import _Timeout
from tarvikrte._rfw.fwssys.fwcore.ipc.ipcp import duram, pimebav
from tarvikrte._rfw.fwssys.fwcore.types.sidalir import _EDepInjCmd
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as E

Base = pimebav._SyncResourceBase
T = Base._EDuramType
INVALID_TID = -(2**63)


def other_thread(fn):
    """Runs `fn` on a new thread and answers its result."""
    out = []
    th = threading.Thread(target=lambda: out.append(fn()))
    th.start()
    th.join(10)
    assert not th.is_alive()
    return out[0]


# ---------------------------------------------------------------------------------------------
# Construction and kinds
# ---------------------------------------------------------------------------------------------
@pytest.mark.parametrize(
    "make, codes",
    [
        (lambda: Base(T.eMutex, 2), [E.FE_00109]),
        (lambda: Base(T.eBoundedSemaphore, 0), [E.FE_00111]),
        (lambda: Base(T.eSemaphore, 1.5), [E.FE_00103]),
        (lambda: Base(0, 1), [E.FE_00103]),
        (lambda: duram._BoundedSemaphore(0), [E.FE_00111]),
        (lambda: duram._Semaphore("3"), [E.FE_00103]),
    ],
    ids=["mutex-2", "bounded-0", "float-count", "plain-int-kind", "bounded-class-0", "text-count"],
)
def test_refused_construction_leaves_an_invalid_resource(reports, make, codes):
    r = make()
    assert reports() == codes
    assert not r._isValid
    assert [r.Take(), r.TakeWait(_Timeout.CreateTimeoutMS(1)), r.TakeNowait(), r.Give()] == [False] * 4
    assert (r.counter, r.initialCount) == (None, None)
    assert not any([r.isMutex, r.isSemaphore, r.isBoundedSemaphore, r.isBinarySemaphore])
    assert r._apiLock is None and r._resLock is None
    r.CleanUp()
    assert reports() == []


def test_negative_count_of_a_counting_semaphore_leaves_the_constructor_as_the_host_does():
    with pytest.raises(ValueError, match="must be >= 0"):
        duram._Semaphore(-1)


@pytest.mark.parametrize(
    "make, kinds, initial, counter",
    [
        (lambda: duram._BoundedSemaphore(1), (False, False, True, True), 1, 1),
        (lambda: duram._BoundedSemaphore(2), (False, False, True, False), 2, 2),
        (lambda: duram._Semaphore(1), (False, True, False, False), 1, 1),
        (lambda: duram._Semaphore(0), (False, True, False, False), 0, 0),
        (lambda: duram._BinarySemaphore(), (False, False, True, True), 1, 0),
        (lambda: Base(T.eMutex, 1), (True, False, False, False), 0, 1),
        (lambda: Base(T.eSemaphore, True), (False, True, False, False), 0, 1),
    ],
    ids=["bounded-1", "bounded-2", "counting-1", "counting-0", "binary", "base-mutex-1", "bool-count"],
)
def test_kind_queries_initial_count_and_counter(make, kinds, initial, counter):
    r = make()
    assert (r.isMutex, r.isSemaphore, r.isBoundedSemaphore, r.isBinarySemaphore) == kinds
    assert (r.initialCount, r.counter) == (initial, counter)


def test_a_resource_equals_itself_only_and_hashes():
    a, b = duram._Semaphore(2), duram._Semaphore(2)
    assert a == a and a != b and a != 2
    assert len({a, b, a}) == 2


def test_the_base_has_no_concrete_operations_of_its_own(reports):
    r = Base(T.eSemaphore, 1)
    with pytest.raises(NotImplementedError):
        r.Take()
    assert r._TryRelease(3) == 0 and r._ToString() is None
    # Its rendering hook answers none: the empty text, and nothing is reported.
    reports()
    assert r.ToString() == "" and str(r) == ""
    assert reports() == []


def test_a_python_subclass_of_the_base_supplies_the_operations():
    class Probe(Base):
        def __init__(self):
            super().__init__(T.eSemaphore, 1)
            self.calls = []

        def _Take(self):
            self.calls.append("take")
            return None

        def _Give(self):
            self.calls.append("give")
            return None

    p = Probe()
    # A none from the concrete take is answered as it is; a none from the give becomes false.
    assert p.Take() is None and p.Give() is False
    assert p.calls == ["take", "give"]


# ---------------------------------------------------------------------------------------------
# Semaphores
# ---------------------------------------------------------------------------------------------
def test_binary_semaphore_starts_taken_and_refuses_a_give_above_its_bound(tmgr, reports):
    b = duram._BinarySemaphore()
    assert b.TakeNowait() is False
    assert b.Give() is True and reports() == []
    assert b.Give() is False and reports() == [E.FE_00200]
    assert b.counter == 1 and b.maxCount == 1
    assert b.TakeNowait() is True and b.TakeNowait() is False


def test_a_refused_give_is_silent_while_the_error_gate_is_closed(reports):
    b = duram._BinarySemaphore(take_=False)
    assert Base._HelperA() is False
    assert b.Give() is False and reports() == []


def test_binary_semaphore_created_free():
    b = duram._BinarySemaphore(take_=False)
    assert [b.TakeNowait(), b.TakeNowait()] == [True, False]


def test_counting_semaphore_accepts_every_give_and_its_clean_up_gives_nothing_back():
    s = duram._Semaphore()
    assert [s.Give(), s.Give(), s.Give()] == [True] * 3
    assert s.counter == 4 and s._resLock is not None
    s.CleanUp()
    assert s.counter is None and s._ToString() is None


@pytest.mark.parametrize(
    "make, takes, tries, answers, counter",
    [
        (lambda: duram._BoundedSemaphore(3), 2, [5, 5], [2, 0], 3),
        (lambda: duram._Semaphore(0), 0, [4], [4], 4),
        (lambda: duram._Semaphore(2), 2, [1, 1], [1, 1], 2),
        (lambda: duram._BinarySemaphore(), 0, [1, 1], [1, 0], 1),
    ],
    ids=["bounded-3", "counting-0", "counting-one-at-a-time", "binary"],
)
def test_release_on_behalf_counts_up_to_the_bound(make, takes, tries, answers, counter):
    s = make()
    for _ in range(takes):
        assert s.TakeNowait()
    assert [s._TryRelease(n) for n in tries] == answers
    assert s.counter == counter
    # The counted releases really freed the native semaphore.
    assert sum(s.TakeNowait() for _ in range(counter + 1)) == counter


@pytest.mark.parametrize("n", [0, -1])
def test_release_on_behalf_of_nothing_is_refused(tmgr, reports, n):
    s = duram._Semaphore(0)
    assert s._TryRelease(n) == 0 and s.counter == 0
    assert reports() == [E.FE_00634]


def test_timed_take_with_no_time_out_object_is_refused(reports):
    s = duram._Semaphore(1)
    assert s.TakeWait(0.1) is False
    assert reports() == [E.FE_00083]
    assert s.counter == 1


def test_timed_take_of_a_taken_semaphore_runs_out():
    b = duram._BinarySemaphore()
    t = _Timeout.CreateTimeoutMS(30)
    assert b.TakeWait(t) is False and b.counter == 0
    assert b.TakeWait(_Timeout.CreateTimeoutMS(30)) is False


def test_clean_up_of_a_bounded_semaphore_gives_back_outstanding_takes():
    s = duram._BoundedSemaphore(2)
    assert s.TakeNowait() and s.TakeNowait()
    res_lock = s._resLock
    s.CleanUp()
    assert s.maxCount is None and s._ToString() is None and s.ToString() == ""
    assert not s._isValid and s.Take() is False
    # Both counts were given back to the native semaphore before the base clean-up.
    assert [res_lock.acquire(False), res_lock.acquire(False), res_lock.acquire(False)] == [True, True, False]
    s.CleanUp()


@pytest.mark.parametrize(
    "make, text",
    [
        (lambda: duram._BinarySemaphore(), "_BinarySemaphore(kind=bounded, initialCount=1, counter=0)"),
        (lambda: duram._BoundedSemaphore(3), "_BoundedSemaphore(kind=bounded, initialCount=3, counter=3)"),
        (lambda: duram._Semaphore(), "_Semaphore(kind=counting, initialCount=1, counter=1)"),
        (lambda: duram._Mutex(), f"_Mutex(owner={INVALID_TID}, takeCount=0)"),
    ],
)
def test_text_forms(make, text):
    r = make()
    assert r._ToString() == text and r.ToString() == text and str(r) == text


def test_a_python_subclass_shows_its_own_class_name():
    class MySem(duram._Semaphore):
        pass

    assert MySem(2).ToString() == "MySem(kind=counting, initialCount=2, counter=2)"


def test_a_take_with_a_peer_that_is_no_resource_is_reported_and_stands(reports):
    s = duram._Semaphore(1)
    assert s.Take(5) is True and s.counter == 0
    assert reports() == [E.VFE_00173]
    # A mutex never reports to the guard, a bad peer included.
    m = duram._Mutex()
    assert m.Take(5) is True and reports() == []
    m.Give()


def test_guard_switch():
    assert Base._IsDuramGuardEnabled() is True
    try:
        Base._DepInjection(_EDepInjCmd.eInject, False)
        assert Base._IsDuramGuardEnabled() is False
    finally:
        Base._DepInjection(_EDepInjCmd.eDontCare, True)
    assert Base._IsDuramGuardEnabled() is True


def test_lock_faces_keep_the_host_lock_rules():
    m = duram._Mutex()
    with pytest.raises(RuntimeError, match="un-acquired"):
        m._resLock.release()
    b = duram._BoundedSemaphore(1)
    with pytest.raises(ValueError, match="too many times"):
        b._resLock.release()
    with pytest.raises(ValueError):
        b._resLock.acquire(False, 1)
    with pytest.raises(ValueError):
        b._resLock.acquire(True, float("nan"))
    with m._apiLock:
        assert m._apiLock.acquire(False) and m._apiLock.release() is None


# ---------------------------------------------------------------------------------------------
# Mutex
# ---------------------------------------------------------------------------------------------
def test_mutex_recursion_and_owner():
    m = duram._Mutex()
    me = threading.get_native_id()
    assert m._Mutex__h == INVALID_TID == duram._Mutex._Mutex__INVALID_TID
    assert m.Take() and m.counter == 1 and m._Mutex__h == me
    assert m.TakeNowait() and m.counter == 2
    assert m.TakeWait(_Timeout.CreateTimeoutMS(50)) and m.counter == 3
    assert other_thread(m.TakeNowait) is False
    assert m.ToString() == f"_Mutex(owner={me}, takeCount=3)"
    assert [m.Give(), m.counter, m._Mutex__h] == [True, 2, me]
    assert [m.Give(), m.counter, m._Mutex__h] == [True, 1, me]
    assert other_thread(m.TakeNowait) is False
    assert [m.Give(), m.counter, m._Mutex__h] == [True, 0, INVALID_TID]
    assert other_thread(lambda: m.TakeNowait() and m.Give()) is True


def test_give_of_a_free_mutex_is_refused_silently(tmgr, reports):
    m = duram._Mutex()
    assert m.Give() is False and reports() == []


def test_mutex_created_taken_is_held_by_its_creator():
    m = duram._Mutex(take_=True)
    assert m.counter == 1 and m._Mutex__h == threading.get_native_id()
    assert other_thread(m.TakeNowait) is False
    assert m.Give() is True and m._Mutex__h == INVALID_TID
    assert other_thread(lambda: m.TakeNowait() and m.Give()) is True
    assert m.Give() is False


def test_scoped_use_gives_on_exit_and_lets_the_exception_pass():
    m = duram._Mutex()
    with m as held:
        assert held is m and m.counter == 1
    assert m.counter == 0
    with pytest.raises(KeyError):
        with m:
            raise KeyError("x")
    assert m.counter == 0 and other_thread(lambda: m.TakeNowait() and m.Give())


def test_scoped_use_of_a_cleaned_up_mutex_runs_the_block():
    m = duram._Mutex()
    m.CleanUp()
    ran = []
    with m as held:
        ran.append(held)
    assert ran == [m]


def test_clean_up_by_the_holder_gives_every_level():
    m = duram._Mutex()
    res_lock = m._resLock
    assert m.Take() and m.Take()
    m.CleanUp()
    assert not m._isValid and m._Mutex__h is None and m.ToString() == ""
    assert [m.Take(), m.TakeNowait(), m.Give()] == [False] * 3
    assert other_thread(lambda: res_lock.acquire(False)) is True


def test_clean_up_by_another_thread_gives_nothing_back():
    m = duram._Mutex()
    res_lock = m._resLock
    assert m.Take()
    other_thread(m.CleanUp)
    assert not m._isValid
    assert other_thread(lambda: res_lock.acquire(False)) is False
    res_lock.release()
