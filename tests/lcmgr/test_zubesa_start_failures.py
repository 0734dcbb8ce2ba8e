"""Failed starts through the life-cycle manager, each in a fresh interpreter: every row ends with the
answer none, its code booked, the run state marked failed, a red result printed, no manager left
behind and the starting thread back (no guard or task thread left running); a later start of the
same process then runs."""

import pytest

from zb_helpers import codes, run
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as EC

CASES = [
    # id, preparation, start options, booked code, further codes reported
    ("unfrozen configuration", "", "KPI", EC.FE_LCSF_110, []),
    ("start options of the wrong type", "configure()", "('--fw-log-level', 'kpi')", EC.FE_LCSF_093,
     [EC.VFE_00361]),
    ("guard refused: another guard is registered",
     "configure()\nfrom tarvikrte._rfwpia import lifmez\nother = konuko._Konuko(99, lifmez._TILcManager())",
     "KPI", EC.FE_LCSF_039, []),
    ("a deputy's hook answers false",
     "configure()\nfrom tarvikrte_testing import fakes\n"
     "fakes.RegisterClassHook('_Fumiro', lambda cmd, keyok, prfc: False)",
     "KPI", EC.FE_LCSF_090, []),
    ("a start option raises while it is parsed",
     "configure()\nclass Bad(str):\n    def strip(self, *a):\n        raise RuntimeError('bad option')\n",
     "[Bad('--x')]", EC.FE_LCSF_088, []),
]


@pytest.mark.parametrize("prep, opts, code, more", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_failed_start_rows(snippet, prep, opts, code, more):
    # The deputy's hook stays broken for the process: no second start there.
    again = code is not EC.FE_LCSF_090
    body = prep + f"""
pol = M._CreateStartupPolicy(PASS)
res = M._CreateZubesa(pol, {opts})
assert res is None and M._LcManager__sgltn is None, res
assert booked() is EC.{code.name}, booked()
assert zukila._HCLZ._HMLZBA()._HMLZAB() and not zukila._HCLZ._HMLZBA()._HMLZAA()
assert wait_for(lambda: [t.name for t in threading.enumerate()] == ["MainThread"]), threading.enumerate()
mark("failed")
if {again!r}:
    if "other" in globals():
        other.CleanUpByOwnerRequest(99)
    if not _Gunim._GetInstance()._isFrozen:
        configure()
    rec, mgr = start()
    assert rec is not None and booked() is None and mgr._JoinFW()
"""
    out = run(snippet, body, traceback=True)
    failed = out.split("MARK-failed")[0]
    assert "Life-cycle result: FAILED" in failed
    reported = codes(failed)
    assert all(c in reported for c in more), reported


def test_an_invalid_start_up_policy_reports_and_books_nothing(snippet):
    out = run(snippet, """
    configure()
    assert M._CreateZubesa("policy", None) is None and M._LcManager__sgltn is None
    assert booked() is None and zukila._HCLZ._HMLZBA()._HMLZAB()
    """)
    assert codes(out) == [EC.VFE_00365]


def test_a_start_while_a_manager_exists_answers_none_and_changes_nothing(snippet):
    out = run(snippet, """
    configure()
    rec, mgr = start()
    rs = zukila._HCLZ._HMLZBA()
    mark("started")
    assert M._CreateZubesa(M._CreateStartupPolicy(PASS), None) is None
    assert M._LcManager__sgltn is mgr and zukila._HCLZ._HMLZBA() is rs and rs._HMLZAA() and not rs._HMLZAB()
    assert booked() is None and mgr._JoinFW()
    """)
    assert codes(out) == []
