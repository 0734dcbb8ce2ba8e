"""The atomic integer: values kept as given, wrapped objects, comparisons, its re-entrant lock, and
concurrent increments."""

import enum
import threading
import time

import pytest

from tarvikrte._rfw.fwssys.fwcore.types.fiblif import _AtomicInteger
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as E

from testkit import reports  # noqa: F401  (fixture)


class Color(enum.IntEnum):
    RED = 3
    SEVEN = 7


class Plain(enum.Enum):
    FIVE = 5


class NamelessValue:
    value = 8


@pytest.mark.parametrize(
    "start, steps",
    [(None, [("Increment", 1), ("Decrement", 0), ("Decrement", -1)]),
     (1001, [("Increment", 1002)]),
     (True, [("Increment", 2)])],
)
def test_increment_and_decrement(start, steps):
    a = _AtomicInteger() if start is None else _AtomicInteger(start)
    for op, expected in steps:
        assert getattr(a, op)() == expected
        assert a.value == expected


def test_values_keep_their_identity_until_arithmetic():
    assert _AtomicInteger(value_=None).value == 0
    assert _AtomicInteger(True).value is True
    a = _AtomicInteger(Color.RED)
    assert a.value is Color.RED
    assert a.name == str(Color.RED)
    assert a.Increment() == 4 and type(a.value) is int
    assert a.SetValue(Color.SEVEN) is Color.SEVEN and a.value is Color.SEVEN
    assert a.SetValue(9) == 9 and a.value == 9


def test_wrapped_objects_answer_their_value_and_refuse_steps(reports):
    a = _AtomicInteger(Plain.FIVE)
    assert a.value == 5 and a.name == "FIVE"
    assert str(a) == a.ToString()
    assert "FIVE" in str(a) and "5" in str(a)
    assert a.Increment() is None and a.Decrement() is None
    assert a.value == 5
    assert reports() == [E.FE_00421, E.FE_00422]
    inner = _AtomicInteger(4)
    outer = _AtomicInteger(inner)
    assert outer.value == 4 and outer.Increment() is None
    inner.Increment()
    assert outer.value == 5


def test_wrapped_object_without_name_renders_the_object_itself():
    obj = NamelessValue()
    a = _AtomicInteger(obj)
    assert a.name == str(obj)
    assert "8" in str(a)


class LockProbe:
    """A wrapped object that asks, on every read of its value or name, whether another thread could
    take its atomic integer's lock at that moment: reads of a wrapped object run Python, and so may a
    collection they set off, which must not meet the atomic integer's lock held."""

    def __init__(self):
        self.owner = None
        self.seen = []

    def _probe(self):
        if self.owner is not None:
            lock = self.owner._lock
            got = []
            t = threading.Thread(target=lambda: got.append(lock.acquire(blocking=False) and (lock.release() or True)))
            t.start()
            t.join(30)
            self.seen.append(got == [True])

    @property
    def value(self):
        self._probe()
        return 8

    @property
    def name(self):
        self._probe()
        return "EIGHT"


@pytest.mark.parametrize("read", [str, lambda a: a.ToString(), lambda a: a.value, lambda a: a.name],
                         ids=["str", "ToString", "value", "name"])
def test_a_wrapped_object_is_read_with_the_lock_given_back(read):
    probe = LockProbe()
    a = _AtomicInteger(probe)
    probe.owner = a
    read(a)
    assert probe.seen and all(probe.seen)


@pytest.mark.parametrize("bad", [2.5, "7", [1]])
def test_unusable_values_are_refused_and_held_as_none(bad, reports):
    a = _AtomicInteger(bad)
    assert reports() == [E.FE_00420]
    assert a.value is None and a.name == "None"
    with pytest.raises(TypeError):
        a.Increment()
    assert a.SetValue(3) == 3 and a.Increment() == 4


def test_wrapped_value_that_is_no_integer_is_reported_by_the_instance_check(reports):
    class TextValue:
        value = "x"

    a = _AtomicInteger(TextValue())
    assert reports() == [E.FE_00103]
    assert a.value == "x"


@pytest.mark.parametrize(
    "other, expected",
    [(5, dict(eq=1, ne=0, lt=0, le=1, gt=0, ge=1)),
     (7, dict(eq=0, ne=1, lt=1, le=1, gt=0, ge=0)),
     (Color.SEVEN, dict(eq=0, ne=1, lt=1, le=1, gt=0, ge=0)),
     (3, dict(eq=0, ne=1, lt=0, le=0, gt=1, ge=1))],
)
def test_comparisons(other, expected):
    a = _AtomicInteger(5)
    ops = dict(eq=a.__eq__, ne=a.__ne__, lt=a.__lt__, le=a.__le__, gt=a.__gt__, ge=a.__ge__)
    assert {k: int(f(other)) for k, f in ops.items()} == expected
    assert (a < _AtomicInteger(other)) is bool(expected["lt"])


def test_reflected_comparisons_and_no_hash():
    a = _AtomicInteger(5)
    assert 3 < a and 5 == a and 7 > a and not (5 != a)
    with pytest.raises(TypeError):
        hash(a)


@pytest.mark.parametrize("other, codes", [(None, [E.FE_00423]), (2.5, [E.FE_00103])])
def test_an_unusable_other_side_is_unequal_and_unordered(other, codes, reports):
    a = _AtomicInteger(5)
    results = [a == other, a != other, a < other, a <= other, a > other, a >= other]
    assert results == [False, True, False, False, False, False]
    assert reports() == codes * 6


def test_comparing_with_itself_does_not_block():
    a = _AtomicInteger(5)
    assert a == a and a <= a and not a < a


def test_the_lock_is_reentrant_and_usable_from_python():
    a = _AtomicInteger(1)
    lock = a._lock
    assert lock is a._lock
    with lock:
        assert lock._is_owned()
        with a._lock:
            assert a.Increment() == 2  # operations re-enter the held lock
    assert not lock._is_owned()
    assert lock.acquire() is True
    lock.release()
    with pytest.raises(RuntimeError):
        lock.release()


def test_a_held_lock_blocks_other_threads_until_released():
    a = _AtomicInteger(0)
    entered, answers = threading.Event(), []
    with a._lock:
        worker = threading.Thread(target=lambda: (entered.set(), answers.append(a.Increment())))
        worker.start()
        assert entered.wait(30)
        assert a._lock.acquire(blocking=False) is True  # re-entrant for the holder
        a._lock.release()
        assert answers == []
    worker.join(30)
    assert answers == [1]


def test_release_by_another_thread_is_refused():
    a = _AtomicInteger(0)
    a._lock.acquire()
    errors = []

    def other():
        try:
            a._lock.release()
        except RuntimeError as e:
            errors.append(e)
        errors.append(a._lock.acquire(blocking=False))

    t = threading.Thread(target=other)
    t.start()
    t.join(30)
    a._lock.release()
    assert isinstance(errors[0], RuntimeError) and errors[1] is False


def test_after_cleanup_operations_fail_and_cleanup_repeats(reports):
    a = _AtomicInteger(3)
    a.CleanUp()
    assert a._lock is None
    for op in (lambda: a.value, a.Increment, lambda: a == 3, lambda: str(a), lambda: a.SetValue(1),
               lambda: a < None, lambda: a >= 2.5, lambda: a._AtomicInteger__Compare(None)):
        with pytest.raises(RuntimeError):
            op()
    assert reports() == []  # the other side is never looked at
    a.CleanUp()


def test_a_cleanup_while_an_operation_waits_for_the_lock_fails_that_operation():
    # The waiter took the lock after the clean-up had let go of it: it changes nothing and says so,
    # and the holder's own face of the lock still gives back what it took.
    a = _AtomicInteger(0)
    lock = a._lock
    entered, answers = threading.Event(), []

    def increment():
        entered.set()
        try:
            answers.append(a.Increment())
        except RuntimeError as e:
            answers.append(e)

    with lock:
        worker = threading.Thread(target=increment)
        worker.start()
        assert entered.wait(30)
        time.sleep(0.2)  # the worker is inside Increment, waiting for the lock
        a.CleanUp()
        assert a._lock is None
    worker.join(30)
    assert len(answers) == 1 and isinstance(answers[0], RuntimeError), answers
    assert lock.acquire(blocking=False) is True
    lock.release()


@pytest.mark.parametrize("other, result, codes", [(4, 1, []), (5, 0, []), (Color.SEVEN, -1, []),
                                                  (None, -2, [E.FE_00423]), ("x", -3, [E.FE_00103])])
def test_class_private_compare_answers_the_ordering_code(other, result, codes, reports):
    assert _AtomicInteger(5)._AtomicInteger__Compare(other) == result
    assert reports() == codes


def test_many_threads_lose_no_increment_and_get_distinct_answers():
    # Half of the threads increment through the Python face of the lock and give the GIL away
    # between reading and writing, so the native increments of the other half really contend for
    # the lock: without it they would land between a read and its write and be lost.
    counter = _AtomicInteger(0)
    threads_n, per_thread = 8, 100
    answers = [[] for _ in range(threads_n)]
    start = threading.Barrier(threads_n)

    def native(mine):
        for _ in range(per_thread):
            mine.append(counter.Increment())

    def by_hand(mine):
        for _ in range(per_thread):
            with counter._lock:
                v = counter.value
                time.sleep(0)
                mine.append(counter.SetValue(v + 1))

    def work(i):
        start.wait(30)
        (native if i % 2 else by_hand)(answers[i])

    threads = [threading.Thread(target=work, args=(i,)) for i in range(threads_n)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(120)
    everything = [x for part in answers for x in part]
    assert counter.value == threads_n * per_thread
    assert sorted(everything) == list(range(1, threads_n * per_thread + 1))


def test_opposite_comparisons_in_two_threads_do_not_deadlock():
    a, b = _AtomicInteger(1), _AtomicInteger(2)
    rounds, results = 3000, []

    def compare(x, y):
        results.append(all((x < y) != (x > y) for _ in range(rounds)))

    t1 = threading.Thread(target=compare, args=(a, b))
    t2 = threading.Thread(target=compare, args=(b, a))
    t1.start(), t2.start()
    t1.join(120), t2.join(120)
    assert not t1.is_alive() and not t2.is_alive()
    assert results == [True, True]


def test_a_lock_held_by_another_thread_at_fork_is_free_in_the_child(snippet):
    res = snippet(
        """
        import os, threading
        import tarvikrte
        from tarvikrte._rfw.fwssys.fwcore.types.fiblif import _AtomicInteger
        from kitbase import held_by_another_thread, in_forked_child
        a = _AtomicInteger(1)
        with held_by_another_thread(a._lock):
            code = in_forked_child(lambda: a._lock.acquire(timeout=10) and a.Increment() == 2)
        print("child", code, "parent", a.Increment())
        """
    )
    assert res.returncode == 0, res.stderr
    assert "child 0 parent 2" in res.stdout
