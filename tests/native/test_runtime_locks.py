"""Runtime locks as users break them: a fork while the forking thread holds them, Ctrl-C while
the main thread waits in one, and time-outs the host's locks refuse."""

import threading
from pathlib import Path

import pytest

import tarvikrte  # noqa: F401  (loads the deliverables)
from tarvikrte._rfw.fwssys.fwcore.types.fiblif import _AtomicInteger

LOGMGR_PRELUDE = Path(__file__).resolve().parent.parent / "logmgr" / "fakes_prelude.py"


def test_fork_keeps_the_forking_threads_holds_and_frees_the_others(snippet):
    res = snippet(
        """
        import os, threading
        import tarvikrte
        from tarvikrte_testing import probe
        from tarvikrte._rfw.fwssys.fwcore.types.fiblif import _AtomicInteger

        from kitbase import in_forked_child as child

        a = _AtomicInteger(1)
        # Held twice by the forking thread: the child holds it twice too, releases it and retakes it;
        # a thread of the child waits for it like any other.
        def held_twice():
            ok = a._lock._is_owned()
            a._lock.release()
            ok = ok and a._lock._is_owned()
            a._lock.release()
            ok = ok and not a._lock._is_owned()
            other = []
            with a._lock:
                t = threading.Thread(target=lambda: other.append(a._lock.acquire(timeout=0.1)))
                t.start(); t.join()
            return ok and other == [False] and a._lock.acquire(timeout=5) and a.Increment() == 2
        with a._lock:
            with a._lock:
                print("held", child(held_twice))
            assert a._lock._is_owned()
        assert not a._lock._is_owned()

        # Forked from a callback that runs under a C++ lock guard: the guard releases in the child.
        res = probe.call_under_lock(lambda: child(lambda: True))
        print("guard", res, probe.try_lock(1.0))
        def in_child_after_guard():
            return probe.try_lock(1.0) and a._lock.acquire(timeout=1.0)
        pid = probe.call_under_lock(os.fork)
        if pid == 0:
            os._exit(0 if in_child_after_guard() else 4)
        print("guard child", os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]))

        # Held by another thread: free in the child.
        from kitbase import held_by_another_thread
        with held_by_another_thread(a._lock):
            print("other", child(lambda: a._lock.acquire(timeout=5) and a._lock._is_owned()))
        """
    )
    assert res.returncode == 0, res.stdout + res.stderr
    assert res.stdout.split("\n")[:-1] == ["held 0", "guard 0 True", "guard child 0", "other 0"], res.stdout


def test_a_fork_while_a_thread_waits_for_an_event_leaves_the_childs_waits_on_its_queue_woken(snippet):
    # A thread of the parent sleeps on a queue until an event when the process forks; in the
    # child that thread does not exist, and a wait of the child's own on the same queue for the
    # event must still end at the event's signal, not at its time-out.
    res = snippet(
        """
        import threading
        from tarvikrte_testing import probe
        from kitbase import in_forked_child as child, wait_for

        def asleep(thread):
            with open(f"/proc/self/task/{thread.native_id}/stat") as f:
                return f.read().rsplit(")", 1)[1].split()[0] == "S"

        def waiter(begun):
            # Begun, asleep in its wait, then signalled (not the main thread, whose waits wake in
            # slices for the signal handlers); unwoken, it outlasts the child's time-out.
            ended = []
            t = threading.Thread(target=lambda: ended.append(probe.wait_for_event(60)))
            t.start()
            wait_for(lambda: probe.event_waits_begun() == begun and asleep(t), "the thread does not wait")
            return t, ended

        t, ended = waiter(1)

        def woken():
            w, got = waiter(2)
            probe.signal_event()
            w.join()
            return got == [True]
        print("child", child(woken))
        probe.signal_event()
        t.join(30)
        print("parent", ended)
        """
    )
    assert res.returncode == 0, res.stdout + res.stderr
    assert res.stdout.split("\n")[:-1] == ["child 0", "parent [True]"], res.stdout + res.stderr


# A take that finds the lock free or held by its own thread, and a give, go without the wait's set-up
# outside the checked mode (which the suite runs in, so the run here switches it off). A thread that
# has never used the runtime has no tag yet: its first take still holds the lock against every other
# thread, and its give of a lock it does not hold is refused, as any other thread's.
@pytest.mark.parametrize("mode", ["0", "1"])
def test_a_threads_first_take_and_give_keep_the_locks_contract(snippet, mode):
    res = snippet(
        """
        import threading
        import tarvikrte
        from tarvikrte._rfw.fwssys.fwcore.types.fiblif import _AtomicInteger

        def in_new_thread(fn):
            out = []
            t = threading.Thread(target=lambda: out.append(fn()))
            t.start(); t.join(60)
            return out

        def refused_give(lock):
            try:
                lock.release()
            except RuntimeError as e:
                return str(e)
            return "given"

        free = _AtomicInteger(1)._lock
        print("give", in_new_thread(lambda: refused_give(free)), free.acquire(blocking=False))
        free.release()

        lock = _AtomicInteger(1)._lock
        held, leave = threading.Event(), threading.Event()
        def first_take():
            ok = lock.acquire() and lock.acquire() and lock._is_owned()
            held.set()
            leave.wait(60)
            lock.release()
            ok = ok and lock._is_owned()
            lock.release()
            return ok and not lock._is_owned()
        out = []
        t = threading.Thread(target=lambda: out.append(first_take()))
        t.start()
        assert held.wait(60)
        print("other", lock.acquire(blocking=False), lock._is_owned(), refused_give(lock))
        leave.set(); t.join(60)
        print("after", out, lock.acquire(blocking=False), lock._is_owned())
        lock.release()
        """,
        env={"TARVIKRTE_LOCK_ORDER": mode},
    )
    assert res.returncode == 0, res.stdout + res.stderr
    assert res.stdout.split("\n")[:-1] == [
        "give ['cannot release un-acquired lock'] True",
        "other False False cannot release un-acquired lock",
        "after [True] True True",
    ], res.stdout + res.stderr


def test_fork_under_the_log_managers_api_lock_keeps_its_nesting(snippet):
    res = snippet(
        open(LOGMGR_PRELUDE).read()
        + """
import os
set_logging(rel=False)
d = mipok._Mipok(_Mapip())
d.LockApi(); d.LockApi()
pid = os.fork()
if pid == 0:
    ok = d._Mipok__nl == 2
    d.UnlockApi(); d.UnlockApi()
    ok = ok and d._Mipok__nl == 0
    got = []
    t = threading.Thread(target=lambda: (d.LockApi(), got.append(d._Mipok__nl), d.UnlockApi()))
    t.start(); t.join(10)
    os._exit(0 if ok and got == [1] else 3)
print("child", os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]), d._Mipok__nl)
"""
    )
    assert res.returncode == 0, res.stdout + res.stderr
    assert "child 0 2" in res.stdout


def test_ctrl_c_reaches_the_main_thread_waiting_in_a_runtime_lock(snippet):
    # Another thread holds each lock for up to 10 s; SIGINT comes every 0.1 s. The main thread's
    # wait must end with KeyboardInterrupt, without the lock, long before the holder lets go.
    res = snippet(
        open(LOGMGR_PRELUDE).read()
        + """
import os, signal, time
from tarvikrte._rfw.fwssys.fwcore.types.fiblif import _AtomicInteger
set_logging(rel=False)
a = _AtomicInteger(0)
d = mipok._Mipok(_Mapip())
takes = {
    "acquire": lambda: a._lock.acquire(),
    "acquire with time-out": lambda: a._lock.acquire(timeout=30),
    "with": lambda: a._lock.__enter__(),
    "log manager API lock": lambda: d.LockApi(),
}
for name, take in takes.items():
    held, over = threading.Event(), threading.Event()
    def holder():
        with a._lock:
            d.LockApi()
            held.set()
            over.wait(10)
            d.UnlockApi()
    h = threading.Thread(target=holder); h.start(); held.wait(10)
    def interrupt():
        while not over.wait(0.1):
            os.kill(os.getpid(), signal.SIGINT)
    threading.Thread(target=interrupt).start()
    started = time.monotonic()
    try:
        take()
        print(name, "taken")
    except KeyboardInterrupt:
        print(name, "interrupted", time.monotonic() - started < 5, a._lock._is_owned(), d._Mipok__nl)
    over.set(); h.join(30)
"""
    )
    assert res.returncode == 0, res.stdout + res.stderr
    lines = res.stdout.splitlines()[-4:]
    assert lines == [
        "acquire interrupted True False 1",
        "acquire with time-out interrupted True False 1",
        "with interrupted True False 1",
        "log manager API lock interrupted True False 1",
    ], res.stdout


@pytest.mark.parametrize("timeout", [float("nan"), -2, -0.5, 1e12, float("inf")])
def test_time_outs_the_host_refuses_are_refused(timeout):
    lk = _AtomicInteger(0)._lock
    with pytest.raises((ValueError, OverflowError)) as host:
        threading.RLock().acquire(True, timeout)
    with pytest.raises(host.type) as ours:
        lk.acquire(True, timeout)
    if host.type is ValueError:
        assert str(ours.value) == str(host.value)
    assert not lk._is_owned()
    assert lk.acquire(True, -1) and lk.acquire(True, 0.0)
    lk.release(), lk.release()


# The spin of the runtime's shared slots, taken at once when free: a thread that has never used the
# runtime (no tag yet) holds it against the others from its first take.
def test_a_threads_first_take_of_the_spin_holds_it_against_the_others(snippet):
    res = snippet(
        """
        import threading
        from tarvikrte_testing import probe
        from kitbase import wait_for

        # Its first use of the runtime; it leaves when told (or after a bound far beyond the test's).
        holder = threading.Thread(target=probe.hold_spin_until_left, args=(300,))
        holder.start()
        wait_for(probe.spin_held)
        seen = []
        taker = threading.Thread(target=lambda: seen.append(probe.take_spin_seeing_holder()))
        taker.start()
        wait_for(lambda: probe.spin_takers() == 1)
        probe.leave_spin()
        holder.join(60); taker.join(60)
        print("seen", seen)
        """
    )
    assert res.returncode == 0, res.stdout + res.stderr
    assert res.stdout.split("\n")[:-1] == ["seen [False]"], res.stdout + res.stderr


# The spin of the runtime's shared slots (a shared pointer read and replaced at once) as a fork finds
# it: another thread inside a read leaves it taken, and the child, which has only the forking
# thread, takes it over. Then the slot itself under reads of other threads without the GIL, forked
# again and again: each child reads it at once. (The standard atomic shared pointer, which the slots
# replaced, leaves its own lock taken in such a child: probe.load_in_loop("atomic", ...) shows it.)
def test_a_shared_slot_read_in_progress_at_fork_leaves_the_child_free_to_read(snippet):
    res = snippet(
        """
        import threading
        from tarvikrte_testing import probe
        from kitbase import in_forked_child, wait_for

        threading.Thread(target=probe.hold_spin_for, args=(60,), daemon=True).start()
        wait_for(probe.spin_held)
        print("spin", in_forked_child(probe.take_spin))
        readers = [threading.Thread(target=probe.load_in_loop, args=("slot", 3.0), daemon=True) for _ in range(4)]
        for t in readers:
            t.start()
        codes = {in_forked_child(lambda: probe.load_once("slot") == 7) for _ in range(40)}
        for t in readers:
            t.join()
        print("slot", sorted(codes))
        """
    )
    assert res.returncode == 0, res.stdout + res.stderr
    assert res.stdout.split("\n")[:-1] == ["spin 0", "slot [0]"], res.stdout + res.stderr
