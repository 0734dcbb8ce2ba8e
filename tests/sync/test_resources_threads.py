"""Synchronisation resources across threads: ownership, hand-offs, time-outs, no lost count under
contention, a clean-up that wakes every waiter, Ctrl-C leaving a wait, interpreter exit with daemon
threads waiting, and fork while held."""

import threading
import time

import pytest

from sync_fixtures import reports, tmgr  # noqa: F401  (fixtures)

from tarvikrte._rfw.fwssys.fwcore.base.ladin import _Timeout
from tarvikrte._rfw.fwssys.fwcore.ipc.ipcp import duram
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as E
from kitbase import SNIPPET_PREAMBLE

PRELUDE = SNIPPET_PREAMBLE + """
import signal
import tarvikrte
from tarvikrte._rfw.fwssys.fwcore.base.ladin import _Timeout
from tarvikrte._rfw.fwssys.fwcore.ipc.ipcp import duram

def checked_in_child(check):
    # Runs `check` in a forked child, which exits 1 when it raised; prints the child's exit code.
    pid = os.fork()
    if pid == 0:
        code = 0
        try:
            check()
        except BaseException as x:
            print("CHILD", repr(x), flush=True)
            code = 1
        os._exit(code)
    _, status = os.waitpid(pid, 0)
    print("CHILD-RC", os.waitstatus_to_exitcode(status))
"""


def start(fn, *args):
    th = threading.Thread(target=fn, args=args, daemon=True)
    th.start()
    return th


def join_all(threads, bound=30):
    for th in threads:
        th.join(bound)
        assert not th.is_alive()


# ---------------------------------------------------------------------------------------------
# Ownership and hand-offs
# ---------------------------------------------------------------------------------------------
def test_only_the_owner_gives_a_mutex(tmgr, reports):
    m = duram._Mutex()
    assert m.Take() and m.Take()
    out = []
    join_all([start(lambda: out.append(m.Give()))])
    assert out == [False] and reports() == [E.FE_00199]
    assert m.counter == 2 and m._Mutex__h == threading.get_native_id()
    # With the gate closed (shut-down under way) the same refusal is silent.
    tmgr.set_shutting_down(True)
    join_all([start(lambda: out.append(m.Give()))])
    assert out == [False, False] and reports() == []
    assert m.Give() and m.Give() and m.counter == 0


def test_a_blocking_take_of_a_mutex_waits_for_its_owner():
    m = duram._Mutex()
    assert m.Take()
    got = threading.Event()
    th = start(lambda: (m.Take(), got.set(), m.Give()))
    assert not got.wait(0.1)
    m.Give()
    assert got.wait(10)
    join_all([th])
    assert m.counter == 0


def test_infinite_time_out_waits_until_another_thread_gives():
    b = duram._BinarySemaphore()
    out = []
    th = start(lambda: out.append(b.TakeWait(_Timeout.CreateInfiniteTimeout())))
    time.sleep(0.05)
    assert out == []
    assert b.Give()
    join_all([th])
    assert out == [True] and b.counter == 0


def test_timed_take_of_a_held_mutex_runs_out_and_changes_nothing():
    m = duram._Mutex()
    assert m.Take()
    out = []
    t0 = time.monotonic()
    join_all([start(lambda: out.append(m.TakeWait(_Timeout.CreateTimeoutMS(60))))])
    assert out == [False] and time.monotonic() - t0 >= 0.05
    assert m.counter == 1 and m._Mutex__h == threading.get_native_id()
    m.Give()


def test_ping_pong_through_two_binary_semaphores():
    ping, pong = duram._BinarySemaphore(), duram._BinarySemaphore()
    rounds = 2000
    seen = []

    def player():
        for i in range(rounds):
            assert ping.Take()
            seen.append(i)
            assert pong.Give()

    th = start(player)
    for _ in range(rounds):
        assert ping.Give()
        assert pong.Take()
    join_all([th])
    assert seen == list(range(rounds)) and (ping.counter, pong.counter) == (0, 0)


# ---------------------------------------------------------------------------------------------
# Contention
# ---------------------------------------------------------------------------------------------
def test_a_mutex_loses_no_update_under_contention():
    m = duram._Mutex()
    box = [0]
    n_threads, n_rounds = 8, 300

    def work():
        for _ in range(n_rounds):
            with m:
                v = box[0]
                time.sleep(0)  # another thread runs here unless the mutex keeps it out
                box[0] = v + 1

    join_all([start(work) for _ in range(n_threads)])
    assert box[0] == n_threads * n_rounds and m.counter == 0


def test_a_bounded_semaphore_loses_no_count_and_keeps_its_bound():
    s = duram._BoundedSemaphore(3)
    inside = [0]
    peak = [0]
    guard = threading.Lock()
    n_threads, n_rounds = 8, 400

    def work():
        for _ in range(n_rounds):
            assert s.Take()
            with guard:
                inside[0] += 1
                peak[0] = max(peak[0], inside[0])
            time.sleep(0)
            with guard:
                inside[0] -= 1
            assert s.Give()

    join_all([start(work) for _ in range(n_threads)])
    assert s.counter == 3 and peak[0] <= 3
    assert [s.TakeNowait() for _ in range(4)] == [True, True, True, False]


def test_a_counting_semaphore_hands_every_give_to_a_take():
    s = duram._Semaphore(0)
    per_thread = 500
    takers = [start(lambda: [s.Take() for _ in range(per_thread)]) for _ in range(4)]
    givers = [start(lambda: [s.Give() for _ in range(per_thread)]) for _ in range(4)]
    join_all(takers + givers)
    assert s.counter == 0 and s.TakeNowait() is False


# A clean-up wakes every thread waiting in a take, whatever the resource owes, and each take answers
# false as on an invalid resource. Cases: the resource, who holds it when it is cleaned up, the take.
# A waiter left behind blocks for ever, so each case runs in a fresh interpreter.
CLEAN_UP_WAITER_CASES = {
    "semaphore without count": ("duram._Semaphore(0)", None, "r.Take()"),
    "bounded semaphore drained, more waiters than it owes": ("drained(duram._BoundedSemaphore(2))", None, "r.Take()"),
    "binary semaphore, timed takes": ("duram._BinarySemaphore()", None, "r.TakeWait(_Timeout.CreateTimeoutSec(60))"),
    "mutex held by another thread": ("duram._Mutex()", "other", "r.Take()"),
    "mutex held by the cleaning thread": ("duram._Mutex()", "cleaner", "r.Take()"),
}


@pytest.mark.parametrize("case", list(CLEAN_UP_WAITER_CASES))
def test_clean_up_wakes_every_thread_waiting_in_a_take(snippet, case):
    resource, holder, take = CLEAN_UP_WAITER_CASES[case]
    res = snippet(
        PRELUDE
        + f"""
def drained(s):
    assert s.Take() and s.Take()
    return s

r = {resource}
holder = {holder!r}
cleaned, held, gave = threading.Event(), threading.Event(), []
if holder == "other":
    def hold():
        r.Take(); held.set(); cleaned.wait(60); gave.append(r.Give())
    holding = threading.Thread(target=hold, daemon=True)
    holding.start()
    assert held.wait(30)
elif holder == "cleaner":
    assert r.Take() and r.Take()
answers, entering = [], []
def wait():
    entering.append(1)
    answers.append({take})
waiters = [threading.Thread(target=wait, daemon=True) for _ in range(3)]
for t in waiters:
    t.start()
end = time.monotonic() + 30
while len(entering) < 3 and time.monotonic() < end:
    time.sleep(0.01)
time.sleep(0.2)   # into their waits; a take that came later finds the resource invalid alike
assert not answers, answers
r.CleanUp()
cleaned.set()
end = time.monotonic() + 20
for t in waiters + ([holding] if holder == "other" else []):
    t.join(max(0.0, end - time.monotonic()))
print(sum(t.is_alive() for t in waiters), sorted(answers), r._isValid, gave)
""",
        timeout=90,
    )
    assert res.returncode == 0, res.stdout + res.stderr
    gave = "[False]" if holder == "other" else "[]"
    assert res.stdout.split() == ["0", "[False,", "False,", "False]", "False", gave], res.stdout


# ---------------------------------------------------------------------------------------------
# Process-wide: signals, exit, fork
# ---------------------------------------------------------------------------------------------
@pytest.mark.parametrize(
    "resource, take",
    [
        ("duram._BinarySemaphore()", "r.Take()"),
        ("duram._BinarySemaphore()", "r.TakeWait(_Timeout.CreateTimeoutSec(60))"),
        ("held_by_other(duram._Mutex())", "r.Take()"),
    ],
    ids=["semaphore", "semaphore-timed", "mutex"],
)
def test_ctrl_c_leaves_a_take_like_a_host_acquire(snippet, resource, take):
    res = snippet(
        PRELUDE
        + f"""
def held_by_other(m):
    ok = threading.Event()
    threading.Thread(target=lambda: (m.Take(), ok.set(), time.sleep(60)), daemon=True).start()
    ok.wait()
    return m

r = {resource}
threading.Timer(0.3, lambda: os.kill(os.getpid(), signal.SIGINT)).start()
t0 = time.monotonic()
try:
    {take}
    print("TAKEN")
except KeyboardInterrupt:
    print("INTERRUPTED", round(time.monotonic() - t0, 1) < 5, r.counter)
""",
        timeout=30,
    )
    assert res.returncode == 0, res.stderr
    expected_counter = 1 if "Mutex" in resource else 0
    assert res.stdout.split() == ["INTERRUPTED", "True", str(expected_counter)]


def test_interpreter_exit_with_daemon_threads_waiting(snippet):
    # Daemon threads poll a mutex and a semaphore that another daemon holds, and wait in blocking
    # takes; each timed wait ends during the interpreter's exit and must not take the GIL back.
    code = (
        PRELUDE
        + """
m, b, s = duram._Mutex(), duram._BinarySemaphore(), duram._Semaphore(0)
held = threading.Event()
threading.Thread(target=lambda: (m.Take(), held.set(), time.sleep(3600)), daemon=True).start()
held.wait()
def poll(r):
    while True:
        r.TakeWait(_Timeout.CreateTimeoutMS(1))
for r in (m, b, m, b):
    threading.Thread(target=poll, args=(r,), daemon=True).start()
threading.Thread(target=lambda: s.Take(), daemon=True).start()
threading.Thread(target=lambda: (time.sleep(0.2), [s.Give() for _ in range(1000)]), daemon=True).start()
time.sleep(0.2)
print("EXIT")
"""
    )
    for _ in range(3):
        res = snippet(code)
        assert (res.returncode, res.stdout.strip()) == (0, "EXIT"), res.stderr


def test_fork_keeps_what_the_forking_thread_holds_and_frees_the_rest(snippet):
    res = snippet(
        PRELUDE
        + """
mine, theirs, sem = duram._Mutex(), duram._Mutex(), duram._BinarySemaphore()
assert mine.Take() and mine.Take()
ok = threading.Event()
threading.Thread(target=lambda: (theirs.Take(), ok.set(), time.sleep(3600)), daemon=True).start()
ok.wait()
def child():
    assert mine.counter == 2 and mine._Mutex__h == threading.get_native_id() == os.getpid()
    assert mine.Give() and mine.Give() and mine.counter == 0
    assert theirs.counter == 0 and theirs.TakeNowait() and theirs.Give()
    assert sem.TakeNowait() is False and sem.Give() and sem.TakeNowait()
checked_in_child(child)
assert mine.counter == 2 and mine.Give() and mine.Give()
print("PARENT-OK")
"""
    )
    assert res.returncode == 0, res.stdout + res.stderr
    assert res.stdout.split() == ["CHILD-RC", "0", "PARENT-OK"]


def test_mutexes_made_and_dropped_on_threads_at_once_are_all_found_at_a_fork(snippet):
    # Mutexes made and dropped by several threads at once, without the GIL, each listed for fork
    # and taken off that list at its end: the list stays whole, so a fork afterwards still puts
    # right every mutex alive (one the forking thread holds stays held there, one held by another
    # thread is free there).
    res = snippet(
        PRELUDE
        + """
from tarvikrte_testing import fakes
mine, theirs = duram._Mutex(), duram._Mutex()
assert mine.Take()
print("made", fakes.MakeAndDropMutexes(4, 20000))
ok = threading.Event()
threading.Thread(target=lambda: (theirs.Take(), ok.set(), time.sleep(3600)), daemon=True).start()
assert ok.wait(60)
print("again", fakes.MakeAndDropMutexes(4, 5000))
def child():
    assert mine.counter == 1 and mine._Mutex__h == os.getpid() and mine.Give() and mine.counter == 0
    assert theirs.counter == 0 and theirs.TakeNowait() and theirs.Give()
checked_in_child(child)
assert mine.Give() and mine.counter == 0
print("PARENT-OK")
""",
        timeout=120,
    )
    assert res.returncode == 0, res.stdout + res.stderr
    assert res.stdout.split() == ["made", "80000", "again", "20000", "CHILD-RC", "0", "PARENT-OK"]
