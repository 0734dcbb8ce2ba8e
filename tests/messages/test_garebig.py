"""The framework queue: kinds and capacities, order, the three wait modes, the polling pop, clean-up,
and use from several threads."""

import gc
import threading
import time
import weakref

import pytest

from testkit import E, reports  # noqa: F401  (fixture)
from tarvikrte._rfw.fwssys.fwcore.base.ladin import _Timeout
from tarvikrte._rfw.fwssys.fwcore.types.fiblif import _AbsObject, _AbsSlotsObject
from tarvikrte._rfw.fwssys.fwmsg.disp.garebig import _Garebig as Q

O = Q.EQOption
S = Q.EQState


# --- construction -----------------------------------------------------------------------------------

@pytest.mark.parametrize("factory, size, capacity, code", [
    (Q.CreateInstance, None, 0, None),
    (Q.CreateInstance, 0, 0, None),
    (Q.CreateInstance, 200, 200, None),
    (Q.CreateInstanceBlockingOnSize, None, 2, None),
    (Q.CreateInstanceExceptionOnSize, None, 2, None),
    (Q.CreateInstanceBlockingOnSize, 0, None, E.FE_00455),
    (Q.CreateInstanceExceptionOnSize, 0, None, E.FE_00455),
    (Q.CreateInstance, 1, None, E.FE_00454),
    (Q.CreateInstanceBlockingOnSize, 1, None, E.FE_00454),
    (Q.CreateInstance, True, None, E.FE_00454),
    (Q.CreateInstance, -1, None, E.FE_00111),
    (Q.CreateInstanceExceptionOnSize, -1, None, E.FE_00111),
    (Q.CreateInstance, 2.5, None, E.FE_00103),
    (Q.CreateInstance, "3", None, E.FE_00103),
])
def test_factories(reports, factory, size, capacity, code):
    q = factory(size)
    assert reports() == ([] if code is None else [code])
    if capacity is None:
        assert q is None
        return
    assert q.capacity == capacity and q.isFIFO is True
    assert q.hasInfiniteSize is (capacity == 0) and q.hasFiniteSize is (capacity != 0)
    assert q.isBlockingOnQueueSize is (factory is Q.CreateInstanceBlockingOnSize)
    assert q.isRaisingExceptionOnQueueSize is (factory is Q.CreateInstanceExceptionOnSize)
    q.CleanUp()


def test_constructor_options(reports):
    both = Q(O.eBlockOnQueueSize | O.eExceptionOnQueueSize)
    assert both.isBlockingOnQueueSize and not both.isRaisingExceptionOnQueueSize and both.capacity == 2
    plain = Q(O.eNone)
    assert plain.hasInfiniteSize and not plain.isBlockingOnQueueSize
    refused = Q(S.eFull, 5)
    assert reports() == [E.FE_00425]
    assert refused.capacity is None and refused.isFIFO is None and not refused.hasFiniteSize
    refused.CleanUp()
    assert Q(None, 4, 0).isFIFO == 0  # kept as passed


def test_static_values_and_text():
    assert Q.GetFiniteQueueMinSize() == 2 and Q.GetFiniteQueueDefaultSize() == 200
    assert Q._Garebig__BLOCKING_QUEUE_DEFAULT_WAIT_TIMEOUT_MS == 50
    assert Q.CreateInstance(3).ToString() == ""
    assert isinstance(Q._Garebig__theInvalidQEntry, Q._Garebig__InvalidQueueEntry)


def test_flag_operations():
    assert O.IsQOptionFlagSet(None, O.eBlockOnQueueSize) is False
    assert O.IsQOptionFlagSet(O.eBlockOnQueueSize, O.eBlockOnQueueSize) is True
    assert O.AddQOptionFlag(O.eNone, O.eExceptionOnQueueSize) == O.eExceptionOnQueueSize
    assert O.RemoveQOptionFlag(O.eBlockOnQueueSize | O.eExceptionOnQueueSize, O.eExceptionOnQueueSize) == 2
    assert S.IsBlockingState(S.eIdle) is True and S.IsBlockingState(S.eDtor) is False
    assert S.IsBlockingState(None) is False and S.IsBlockingDtorState(None) is False
    assert S.IsBlockingDtorState(S.eDtor) is True and S.IsBlockingEmptyState(S.eEmpty) is True
    assert S.IsBlockingFullState(S.eIdle) is False
    assert S.AddQState(S.eIdle, S.eDtor) == S.eDtor and S.RemoveQState(S.eDtor, S.eDtor) == S.eIdle


# --- push and pop -----------------------------------------------------------------------------------

@pytest.mark.parametrize("factory", [Q.CreateInstance, Q.CreateInstanceBlockingOnSize])
def test_full_and_empty_answer_at_once(factory):
    q = factory(2)
    assert q.PushNowait("x") and q.Push("y")
    assert q.isFull and q.qsize == 2 and not q.isEmpty
    assert q.PushNowait("z") is False and q.Push("z") is False
    assert [q.PopNowait(), q.Pop(), q.PopNowait()] == ["x", "y", None]
    assert q.isEmpty


def test_raising_queue_stays_usable():
    q = Q.CreateInstanceExceptionOnSize(2)
    q.Push(1)
    q.Push(2)
    with pytest.raises(ValueError, match="full"):
        q.PushNowait(3)
    assert [q.Pop(), q.PopNowait()] == [1, 2]
    with pytest.raises(ValueError, match="empty"):
        q.Pop()
    assert q.PushNowait(4) and q.PopNowait() == 4


def test_lifo_order_and_unbounded():
    q = Q.CreateInstance(bFIFO_=False)
    for x in "xyz":
        assert q.Push(x)
    assert q.isFull is False
    assert [q.Pop(), q.Pop(), q.Pop()] == ["z", "y", "x"]


def test_time_outs(reports):
    q = Q.CreateInstance(2)
    infinite = _Timeout.CreateInfiniteTimeout()
    assert q.PushWait(1, infinite) is False and q.PopWait(infinite) is None
    assert q.qsize == 0 and reports() == []
    finite = _Timeout.CreateTimeoutMS(5000)
    assert q.PushWait(1, finite) and q.PushWait(2, finite)
    t0 = time.monotonic()
    assert q.PushWait(3, finite) is False  # full: at once, not after the time-out
    assert time.monotonic() - t0 < 1
    assert q.PopWait(finite) == 1
    # The workers report a time-out that is not finite themselves.
    assert q._Garebig__Push(5, True, infinite) is False
    assert q._Garebig__Pop(True, infinite) is None
    assert reports() == [E.UE_00132, E.UE_00133]
    assert q.PushWait(1, "soon") is False
    assert reports() == [E.FE_00083]


def test_none_entries_are_entries():
    q = Q.CreateInstance(3)
    assert q.PushNowait(None) and q.qsize == 1
    assert q.PopNowait() is None and q.qsize == 0


def test_native_callers_tell_a_taken_none_from_an_empty_queue():
    from tarvikrte_testing import fakes

    q = Q.CreateInstanceBlockingOnSize(2)
    assert [fakes.NativePush(q, None), fakes.NativePush(q, 1), fakes.NativePush(q, 2)] == ["done", "done", "full"]
    assert fakes.NativePop(q) == ("done", None)
    assert fakes.NativePop(q, 10) == ("done", 1)
    assert fakes.NativePop(q) == ("empty", None)
    t0 = time.monotonic()
    assert fakes.NativePop(q, 30) == ("empty", None) and time.monotonic() - t0 >= 0.025
    q.CleanUp()
    assert fakes.NativePush(q, 1) == "refused" and fakes.NativePop(q) == ("refused", None)


# --- the polling pop ----------------------------------------------------------------------------------

@pytest.mark.parametrize("sleep, at_least", [(None, 0.045), (0, 0.045), (-5, 0.045), (120, 0.115)])
def test_polling_pop_sleeps_one_slice(sleep, at_least):
    q = Q.CreateInstanceBlockingOnSize(4)
    t0 = time.monotonic()
    assert q.PopBlockingQueue(sleep) is None
    assert at_least <= time.monotonic() - t0 < 5


def test_polling_pop_answers_a_queued_entry_at_once():
    q = Q.CreateInstanceBlockingOnSize(4)
    q.PushNowait("e")
    t0 = time.monotonic()
    assert q.PopBlockingQueue(2000) == "e"
    assert time.monotonic() - t0 < 1


def test_polling_pop_ends_its_slice_when_an_entry_arrives():
    q = Q.CreateInstanceBlockingOnSize(4)
    got = []
    t = threading.Thread(target=lambda: got.append((q.PopBlockingQueue(20_000), time.monotonic())))
    t.start()
    time.sleep(0.05)
    pushed = time.monotonic()
    assert q.PushNowait("late")
    t.join(15)
    assert not t.is_alive()
    assert got[0][0] == "late" and got[0][1] - pushed < 10


def test_polling_pop_refused_by_other_queues(reports):
    q = Q.CreateInstance()
    q.PushNowait(1)
    t0 = time.monotonic()
    assert q.PopBlockingQueue(2000) is None
    assert time.monotonic() - t0 < 1 and q.qsize == 1
    assert reports() == [E.VFE_00529]


# --- clean-up -------------------------------------------------------------------------------------------

class Framework(_AbsSlotsObject):
    def __init__(self, log):
        super().__init__()
        self.log = log

    def _CleanUp(self):
        self.log.append(self)


class FrameworkDyn(_AbsObject):
    def __init__(self, log):
        super().__init__()
        self.log = log

    def _CleanUp(self):
        self.log.append(self)


def test_cleanup_releases_framework_entries():
    log = []
    a, b = Framework(log), FrameworkDyn(log)
    q = Q.CreateInstance(5)
    for e in (a, "text", b):
        q.PushNowait(e)
    q.CleanUp()
    assert log == [b, a]  # taken from the back
    assert q.capacity is None and q.isFIFO is None
    assert not (q.hasInfiniteSize or q.hasFiniteSize or q.isBlockingOnQueueSize or q.isRaisingExceptionOnQueueSize)
    assert q.qsize == 0 and q.isEmpty and not q.isFull
    assert q.PushNowait(1) is False and q.Push(1) is False and q.PopNowait() is None
    q.CleanUp()
    assert log == [b, a]


def test_cleanup_reaches_runtime_entries_and_replaced_cleanups():
    # A runtime object among the entries is cleaned up as its class does it; an application's
    # subclass that replaces CleanUp itself gets its own CleanUp called.
    class OwnCleanUp(_AbsSlotsObject):
        def __init__(self, log):
            super().__init__()
            self.log = log

        def CleanUp(self):
            self.log.append("own")

    log = []
    inner = Q.CreateInstance(3)
    q = Q.CreateInstance(5)
    for e in (inner, OwnCleanUp(log)):
        q.PushNowait(e)
    q.CleanUp()
    assert log == ["own"] and inner.capacity is None and inner.PushNowait(1) is False


def test_cleanup_after_a_failing_entry_cleanup_completes():
    class Bad(_AbsSlotsObject):
        def _CleanUp(self):
            raise RuntimeError("no")

    log = []
    q = Q.CreateInstance()
    q.PushNowait(Framework(log))
    q.PushNowait(Bad())
    with pytest.raises(RuntimeError):
        q.CleanUp()
    assert len(log) == 1 and q.capacity is None and q.PushNowait(1) is False


def test_cleanup_ends_a_polling_pop():
    q = Q.CreateInstanceBlockingOnSize(4)
    done = []
    t = threading.Thread(target=lambda: done.append(q.PopBlockingQueue(30_000)))
    t.start()
    time.sleep(0.05)
    q.CleanUp()
    t.join(15)
    assert not t.is_alive() and done == [None]


def test_a_cycle_through_a_queue_is_collected():
    class Holder:
        pass

    h = Holder()
    h.q = Q.CreateInstance()
    h.q.PushNowait(h)
    ref = weakref.ref(h)
    del h
    gc.collect()
    assert ref() is None


# A clean-up that comes back into the same queue, through its own entries: the nested clean-up must
# leave the outer one to finish, and what the release of an entry does to the queue is refused.
# A clean-up that never ends spins with the GIL held, so each case runs in a fresh interpreter.
REENTRY_CASES = {
    "the queue holds itself": "q.PushNowait(q); q._CleanUp()",
    "the queue holds itself, public clean-up": "q.PushNowait(q); q.CleanUp()",
    "two queues hold each other": "q.PushNowait(other); other.PushNowait(q); q._CleanUp()",
    "an entry's release cleans the queue up": "q.PushNowait(Entry(lambda: q._CleanUp())); q.CleanUp()",
    "an entry's release uses the queue": (
        "q.PushNowait(Entry(lambda: seen.extend([q.PushNowait(1), q.PopNowait()]))); q.CleanUp()"),
}


@pytest.mark.parametrize("case", list(REENTRY_CASES))
def test_cleanup_that_comes_back_into_the_queue_ends(snippet, case):
    res = snippet(f"""
        import faulthandler
        import tarvikrte
        from tarvikrte._rfw.fwssys.fwmsg.disp.garebig import _Garebig as Q
        faulthandler.dump_traceback_later(20, exit=True)

        class Entry:
            def __init__(self, on_release):
                self.on_release = on_release
            def __del__(self):
                self.on_release()

        q, other, seen = Q.CreateInstance(), Q.CreateInstance(), []
        {REENTRY_CASES[case]}
        assert q.capacity is None and q.qsize == 0 and q.PushNowait(1) is False, (q.capacity, q.qsize)
        assert seen in ([], [False, None]), seen   # refused while the queue is being cleaned up
        if other.capacity is None:   # cleaned up as an entry of the first queue
            assert other.qsize == 0 and other.PushNowait(1) is False
        print("ended")
    """, timeout=60)
    assert res.returncode == 0 and res.stdout.strip() == "ended", res.stdout + res.stderr


# --- threads -----------------------------------------------------------------------------------------------

def test_producers_and_consumers_lose_and_duplicate_nothing():
    q = Q.CreateInstance(64)
    producers, per_producer = 4, 5000
    received = [[] for _ in range(3)]
    stop = threading.Event()
    errors = []

    def produce(p):
        try:
            for i in range(per_producer):
                item = (p, i)
                deadline = time.monotonic() + 60
                while not q.PushNowait(item):
                    assert time.monotonic() < deadline
                    time.sleep(0)
        except BaseException as e:
            errors.append(e)

    def consume(c):
        while True:
            item = q.PopNowait()
            if item is not None:
                received[c].append(item)
            elif stop.is_set() and q.isEmpty:
                return
            else:
                time.sleep(0)

    consumers = [threading.Thread(target=consume, args=(c,)) for c in range(3)]
    prods = [threading.Thread(target=produce, args=(p,)) for p in range(producers)]
    for t in consumers + prods:
        t.start()
    for t in prods:
        t.join(90)
    stop.set()
    for t in consumers:
        t.join(90)
    assert not errors
    everything = [x for r in received for x in r]
    assert len(everything) == producers * per_producer
    assert set(everything) == {(p, i) for p in range(producers) for i in range(per_producer)}
    for r in received:  # each producer's entries leave in the order they came
        for p in range(producers):
            mine = [i for (pp, i) in r if pp == p]
            assert mine == sorted(mine)


def test_no_wait_pushes_fail_only_on_a_full_queue():
    q = Q.CreateInstance()
    answers = []

    def push():
        answers.extend(q.PushNowait(i) for i in range(3000))

    threads = [threading.Thread(target=push) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    assert answers == [True] * 12000 and q.qsize == 12000


def test_cleanup_from_another_thread_during_use():
    q = Q.CreateInstance(16)
    stop = threading.Event()
    refused = []

    def churn():
        while not stop.is_set():
            if not q.PushNowait(1):
                refused.append(1)
            q.PopNowait()

    t = threading.Thread(target=churn)
    t.start()
    time.sleep(0.05)
    q.CleanUp()
    time.sleep(0.02)
    stop.set()
    t.join(30)
    assert refused and q.PushNowait(1) is False


# --- process-wide state ----------------------------------------------------------------------------------

def test_shutdown_refuses_pushes_and_pops(snippet):
    snippet("""
        import tarvikrte
        from tarvikrte_testing import fakes
        from tarvikrte._rfw.fwssys.fwmsg.disp.garebig import _Garebig as Q

        class RunState(fakes.RunState):
            down = False
            def _HMLZAC(self):
                return RunState.down

        q = Q.CreateInstanceBlockingOnSize(4)
        q.PushNowait(1)
        rs = RunState()
        fakes.RegisterPufumRunState(rs)
        RunState.down = True
        assert q.PopNowait() is None and q.PushNowait(2) is False and q.qsize == 1
        assert q.PopBlockingQueue(10) is None and q.qsize == 1
        RunState.down = False
        assert q.PopNowait() == 1
        fakes.RegisterPufumRunState(None)
    """, check=True)



def test_a_pop_waiting_on_the_main_thread_lets_the_signal_handlers_run(snippet):
    # A pop that waits on the main thread keeps the way of a wait with the GIL there: the host's
    # signal handlers run while it waits (a Ctrl-C ends it), not only once an entry comes. The
    # handler notes whether the entry that ends a pop which never lets it in was pushed already.
    res = snippet("""
        import os
        import signal
        import threading
        import tarvikrte
        from tarvikrte._rfw.fwssys.fwmsg.disp.garebig import _Garebig as Q

        q = Q.CreateInstanceBlockingOnSize(4)
        pushed, handled, popping = [], threading.Event(), threading.Event()

        class Interrupted(Exception):
            pass

        def on_signal(signum_, frame_):
            handled.set()
            raise Interrupted(bool(pushed))

        def interrupt():
            popping.wait(60)
            os.kill(os.getpid(), signal.SIGINT)
            if not handled.wait(30):
                pushed.append(True)
                q.PushNowait("entry")

        signal.signal(signal.SIGINT, on_signal)
        t = threading.Thread(target=interrupt)
        t.start()
        try:
            popping.set()
            print("not interrupted:", q.PopBlockingQueue(120_000))
        except Interrupted as e:
            print("interrupted; the entry pushed before:", e.args[0])
        t.join(60)
    """, timeout=150)
    assert res.returncode == 0 and res.stdout.strip() == "interrupted; the entry pushed before: False", (
        res.stdout + res.stderr)

def test_daemon_thread_polling_at_exit(snippet):
    res = snippet("""
        import threading, time
        import tarvikrte
        from tarvikrte._rfw.fwssys.fwmsg.disp.garebig import _Garebig as Q

        q = Q.CreateInstanceBlockingOnSize(4)
        started = threading.Event()

        def poll():
            started.set()
            while True:
                q.PopBlockingQueue(1000)

        threading.Thread(target=poll, daemon=True).start()
        started.wait(10)
        time.sleep(0.05)
        print("leaving")
    """, timeout=60)
    assert res.returncode == 0, res.stdout + res.stderr
    assert "leaving" in res.stdout


def test_fork_while_another_thread_polls(snippet):
    snippet("""
        import os, threading, time
        import tarvikrte
        from tarvikrte._rfw.fwssys.fwmsg.disp.garebig import _Garebig as Q

        q = Q.CreateInstanceBlockingOnSize(8)
        q.PushNowait("parent")
        stop = threading.Event()
        def poll():
            while not stop.is_set():
                q.PopBlockingQueue(20)
                q.PushNowait("again")
        t = threading.Thread(target=poll)
        t.start()
        time.sleep(0.05)
        pid = os.fork()
        if pid == 0:
            ok = q.PushNowait("child") and q.qsize >= 1
            while q.qsize:
                q.PopNowait()
            ok = ok and q.PopBlockingQueue(10) is None and q.PushNowait(1) and q.PopBlockingQueue(10) == 1
            os._exit(0 if ok else 3)
        _, status = os.waitpid(pid, 0)
        stop.set()
        t.join(30)
        assert os.waitstatus_to_exitcode(status) == 0, status
    """, check=True)
