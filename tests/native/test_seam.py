"""The seam through which every collaborator is registered and found: what a registration, a
clean-up and a test's stand-in do to each other, and a fork while another thread holds the seam."""

import pytest

import tarvikrte  # noqa: F401  (loads the deliverables)
from tarvikrte_testing import probe


class Obj:
    def __init__(self, name):
        self.name = name

    def __repr__(self):
        return self.name


@pytest.fixture
def seam():
    return probe._Seam()


def test_a_late_clean_up_never_removes_the_successor(seam):
    old, new = Obj("old"), Obj("new")
    assert seam.get() is None and not seam.present
    assert seam.register(old) is None
    assert seam.register(new) is old
    # the old instance withdraws itself at its clean-up: the successor stays
    assert seam.withdraw(old) is None and seam.get() is new
    assert seam.withdraw(new) is new and seam.get() is None and not seam.present


def test_the_first_construction_becomes_the_singleton(seam):
    first, second = Obj("first"), Obj("second")
    assert seam.register_first(first)
    assert not seam.register_first(second) and seam.get() is first
    assert seam.get_or_create(lambda: Obj("made")) is first
    seam.withdraw(first)
    made = seam.get_or_create(lambda: Obj("made"))
    assert made.name == "made" and seam.get() is made


def test_a_value_registered_while_it_is_made_stays(seam):
    inner = Obj("inner")
    # the maker registers a value itself (the seam's lock is re-entrant): that one stays
    assert seam.get_or_create(lambda: seam.register(inner) or Obj("outer")) is inner
    assert seam.get() is inner


@pytest.mark.parametrize("stand_in", [Obj("stand-in"), None], ids=["stand-in", "none"])
def test_a_stand_in_hides_the_registration_until_it_ends(seam, stand_in):
    real = Obj("real")
    seam.register(real)
    seam.override(stand_in)
    assert seam.get() is stand_in and seam.present == (stand_in is not None)
    # what the runtime registers meanwhile stays hidden, and is found once the override ends
    later = Obj("later")
    assert seam.register(later) is real and seam.get() is stand_in
    assert seam.get_or_create(lambda: Obj("made")) is stand_in
    assert seam.end_override() is stand_in
    assert seam.get() is later and seam.present


@pytest.mark.lock_takeover  # the child takes the seam's lock over from the making thread
def test_a_fork_while_another_thread_holds_the_seam(snippet):
    # A thread holds the seam's lock (its value is being made) when the main thread forks: the
    # child registers and finds its own value; the parent's maker then finishes as usual.
    res = snippet(
        """
        import os, threading, time
        import tarvikrte
        from tarvikrte_testing import probe

        seam = probe._Seam()
        inside, release = threading.Event(), threading.Event()
        def make():
            inside.set()
            release.wait(60)
            return "made"
        t = threading.Thread(target=lambda: seam.get_or_create(make))
        t.start()
        assert inside.wait(30)

        pid = os.fork()
        if pid == 0:
            ok = seam.register("child") is None and seam.get() == "child" and seam.withdraw("x") is None
            os._exit(0 if ok else 3)
        deadline = time.monotonic() + 30
        while True:
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                child = os.waitstatus_to_exitcode(status)
                break
            if time.monotonic() > deadline:
                os.kill(pid, 9)
                os.waitpid(pid, 0)
                child = "hung"
                break
            time.sleep(0.05)
        release.set()
        t.join(30)
        print("child", child, "parent", seam.get())
        """,
        timeout=120,
    )
    assert res.returncode == 0, res.stdout + res.stderr
    assert res.stdout.strip() == "child 0 parent made", res.stdout + res.stderr
