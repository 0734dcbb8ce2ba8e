"""The monitor as users break it: the interpreter exits while a daemon thread waits in the
collection of cease parts, a child is forked while another thread holds the table mutex, and a
monitor dropped in a reference cycle is collected."""

from kitbase import SNIPPET_PREAMBLE

PRELUDE = SNIPPET_PREAMBLE + """
sys.path[:0] = ["tests/lcmon", "tests"]
from lm_helpers import CS, M, PASS, register, card
from tarvikrte._rfw.fwssys.fwcore.lc import mesovok, zukila
m = M(PASS, zukila._HCLZ(), mesovok._MesovokHistory(PASS))
"""


def test_exit_with_a_daemon_thread_inside_the_cease_part_collection(snippet):
    res = snippet(PRELUDE + """
pending, _ = register(m, 1101)  # never creates its cease part: the collection waits
m._EnableCoordinatedShutdown()
inside = threading.Event()
def collect():
    inside.set()
    m._GetCeaseTLBLists(CS.eRFTPrepareCeasing)
threading.Thread(target=collect, daemon=True).start()
assert inside.wait(30)
time.sleep(0.1)
print("exiting")
""", timeout=60)
    assert res.returncode == 0 and res.stdout.strip() == "exiting", res.stdout + res.stderr
    assert "Fatal" not in res.stderr and "Traceback" not in res.stderr, res.stderr


def test_fork_while_another_thread_holds_the_table_mutex(snippet):
    res = snippet(PRELUDE + """
t, block = register(m, 1101)
from kitbase import held_by_another_thread, in_forked_child
md = m._LcMonitorImpl__md
def child():
    # The holder does not exist in the child: the table is usable there.
    ok = m._GetAliveCounter() == (None, None, None) and m._GetCurrentTLB() is block
    t2, b2 = register(m, 1102)
    return ok and b2 is not None
with held_by_another_thread(md.Take, md.Give):
    print("child", in_forked_child(child))
""", timeout=60)
    assert res.returncode == 0 and "child 0" in res.stdout, res.stdout + res.stderr


def test_a_cycle_through_a_monitor_is_collected(snippet):
    """A monitor that a newer one replaced (the block classes no longer hold it) and that sits on a
    cycle through its table, a block and the block's task is freed by the collector."""
    res = snippet(PRELUDE + """
import weakref
class Sub(M):
    pass
m.CleanUpByOwnerRequest(PASS)
old = Sub(PASS, zukila._HCLZ(), mesovok._MesovokHistory(PASS))
t, block = register(old, 1101)
t.monitor = old
newer = M(PASS, zukila._HCLZ(), mesovok._MesovokHistory(PASS))
ref = weakref.ref(old)
del old, t, block
gc.collect()
print("collected", ref() is None)
newer.CleanUpByOwnerRequest(PASS)
""", timeout=60)
    assert res.returncode == 0 and "collected True" in res.stdout, res.stdout + res.stderr
