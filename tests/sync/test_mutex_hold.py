"""The framework mutex's scoped hold (the runtime's own way of holding a mutex): what it gives back
when another thread cleans the mutex up meanwhile, and the mutex's lifetime while it is held."""

from kitbase import SNIPPET_PREAMBLE

PRELUDE = SNIPPET_PREAMBLE + """
import tarvikrte
from tarvikrte_testing import fakes
from tarvikrte._rfw.fwssys.fwcore.ipc.ipcp import duram
"""


def test_a_hold_ends_without_a_level_of_a_mutex_cleaned_up_meanwhile(snippet):
    # Another thread cleans the mutex up while this one holds it: the clean-up does not give back
    # another thread's levels, so the hold's end gives back its own, and the thread holds no level
    # of the cleaned-up mutex's lock from then on. A plain take and give around it count as before.
    res = snippet(
        PRELUDE
        + """
m = duram._Mutex()
def clean_up_elsewhere():
    t = threading.Thread(target=m.CleanUp)
    t.start()
    t.join(60)
    assert not t.is_alive()
    print("valid in the hold", m._isValid)
print("hold", fakes.HoldMutexWhile(m, clean_up_elsewhere))
print("valid after", m._isValid)
n = duram._Mutex()
print("held through", fakes.HoldMutexWhile(n, lambda: print("owner", n._Mutex__h > 0)))
print("free after", n._Mutex__h == duram._Mutex._Mutex__INVALID_TID, n.Take(), n.Give())
""",
        timeout=90,
    )
    assert res.returncode == 0, res.stdout + res.stderr
    assert res.stdout.splitlines() == [
        "valid in the hold False",
        "hold (True, 0)",
        "valid after False",
        "owner True",
        "held through (True, 0)",
        "free after True True True",
    ], res.stdout + res.stderr


def test_a_hold_keeps_the_mutex_whose_owner_lets_go_of_it(snippet):
    # An owner's clean-up empties its member while another scope holds the mutex: the hold keeps
    # the mutex until it has given it back, and then lets go of it too.
    res = snippet(PRELUDE + 'print(fakes.HoldMutexItsOwnerDrops())\n', timeout=90)
    assert res.returncode == 0, res.stdout + res.stderr
    assert res.stdout.strip() == "(True, True, False)", res.stdout + res.stderr


def test_a_hold_is_booked_at_its_own_place_in_the_checked_mode(snippet, tmp_path):
    # In the checked mode a hold books its take under the place of the hold, not under a place in
    # the mutex's own code: a report of Python run under the mutex names the hold's line.
    folder = tmp_path / "reports"
    folder.mkdir()
    res = snippet(
        PRELUDE + 'def ours():\n    return 1\nprint(fakes.CallUnderRowMutex("6", ours))\n',
        env={"TARVIKRTE_LOCK_ORDER": "1", "TARVIKRTE_LOCK_ORDER_REPORTS": str(folder)},
        timeout=90,
    )
    assert res.returncode == 0 and res.stdout == "(True, 1)\n", res.stdout + res.stderr
    reports = [f.read_text() for f in folder.iterdir()]
    assert len(reports) == 1, reports
    text = reports[0]
    assert text.startswith("tarvikrte lock order: Python runs under a runtime lock"), text
    assert "calls    ours (<string>:" in text and "taken at tests/support/fakes.cpp:" in text, text
