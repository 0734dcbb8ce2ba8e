"""The runtime lock's one wait as users meet it: a waiter that holds the GIL against a thread that
takes the lock again at once, every time it gives it back."""

import threading

import tarvikrte  # noqa: F401  (loads the deliverables)
from tarvikrte_testing import probe


def test_a_waiter_with_the_gil_gets_the_lock_from_a_thread_that_retakes_it_at_once():
    # The other thread takes the lock with the GIL and releases the GIL only while it holds the
    # lock, so a waiter that takes only once it has the GIL back finds the lock held every time:
    # after a few such losses it must take the lock while it waits.
    stop = threading.Event()
    holding = threading.Event()

    def retaker():
        while not stop.is_set():
            probe.hold_lock(0.001)
            holding.set()

    t = threading.Thread(target=retaker, daemon=True)
    t.start()
    try:
        assert holding.wait(30)
        assert probe.try_lock(30.0), "the waiter never got the lock"
    finally:
        stop.set()
        t.join(30)
    assert not t.is_alive()
