"""How users break the guard: a clean-up from another thread while a state query waits for the
guard lock, interpreter exit with a daemon thread waiting in _GJoin, a fork while another thread
holds the guard lock, and a reference cycle through the guard collected."""

import pytest

from kg_helpers import run

# A console stream that blocks its writer until released: a state write whose refusal line
# (VUE_00030) is printed while the guard lock is held, after the state's own lock was given back,
# then keeps the guard lock for as long as the test wants.
BLOCKING_STDOUT = """
class Gate:
    def __init__(self, real):
        self.real, self.entered, self.go = real, threading.Event(), threading.Event()
        self.blocking = None
    def write(self, s):
        if self.blocking is threading.current_thread() and str(EC.VUE_00030.toSInt) in s:
            self.entered.set()
            assert self.go.wait(WAIT)
        return self.real.write(s)
    def flush(self):
        self.real.flush()

def hold_guard_lock(g):
    # Leaves a thread inside the guard lock (its refusal line is being printed) and answers it.
    gate = Gate(sys.stdout)
    sys.stdout = gate
    g._GSetLcFailure(C.eTMgr, fatal(), bSkipReply_=True)
    writer = threading.Thread(target=lambda: g._GSetLcOperationalState(C.eTMgr, True))
    gate.blocking = writer
    writer.start()
    assert gate.entered.wait(WAIT)
    return gate, writer
"""


# The guard lock is held by a thread blocked in the line the guard prints under it (the early
# console logger writes at once, under its caller's locks).
@pytest.mark.lock_python
def test_cleanup_while_a_query_waits_for_the_guard_lock(snippet):
    run(snippet, BLOCKING_STDOUT + """
reset()
g, mgr = new_guard()
gate, writer = hold_guard_lock(g)
got = []
reader = threading.Thread(target=lambda: got.append((g.isTaskManagerFailed, g.butesav, g._ToString())))
reader.start()
time.sleep(0.2)
assert not got  # waiting for the lock
g.CleanUpByOwnerRequest(PASS)
assert g._Konuko__isInvalid
gate.go.set()
writer.join(WAIT); reader.join(WAIT)
sys.stdout = gate.real
assert got == [(False, None, None)], got
assert not g.isTaskManagerFailed and g._GGetTekuse() is None
""")


def test_exit_with_a_daemon_thread_waiting_in_join(snippet):
    out = run(snippet, """
reset()
g, mgr = new_guard()
started = []
starter = threading.Thread(target=lambda: started.append(start(g)), daemon=True)
starter.start(); starter.join(WAIT)
assert started[0][0] and g._Konuko__h.daemon
inside_at_exit(lambda: (g._GJoin(), print("join returned", flush=True)), settle=0.1)
""")
    assert "join returned" not in out


@pytest.mark.lock_python  # held as above
@pytest.mark.lock_takeover  # the child takes the guard lock over from the blocked thread
def test_fork_while_another_thread_holds_the_guard_lock(snippet):
    run(snippet, BLOCKING_STDOUT + """
reset()
g, mgr = new_guard()
gate, writer = hold_guard_lock(g)
def child():
    # The holder does not exist here: the lock is free for the child's queries and writes.
    sys.stdout = gate.real
    return g.isTaskManagerFailed and g._GSetLcOperationalState(C.eBeprak, True) and g.isBeprakStarted
code = in_forked_child(child)
gate.go.set()
writer.join(WAIT)
sys.stdout = gate.real
assert code == 0, code
""")


def test_a_cycle_through_the_guard_is_collected(snippet):
    run(snippet, """
import weakref
reset()
first, _ = new_guard()  # registered: the refused ones below are not
refs = []
for _ in range(3):
    mgr = Manager()
    g = K(PASS, mgr)   # refused (a guard is registered): not registered, holds its manager
    mgr.guard = g      # the manager holds the guard: a cycle
    refs.append(weakref.ref(mgr))
del g, mgr
gc.collect()
assert all(r() is None for r in refs)
""")
