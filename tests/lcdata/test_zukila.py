"""The process-wide run state: its mask through the updates of a normal and a failing run, the
queries over a mask, the phase and its flag, the singleton, the registration with the shared
subsystem state, consistency under concurrent updates and a fork while its lock is held."""

import threading

import pytest

import tarvikrte  # noqa: F401  (loads the deliverables)
from tarvikrte._rfw.fwssys.assys.ifs.deznob import _HCSLZ
from tarvikrte._rfw.fwssys.fwcore.lc.zukila import _ELcSDRequest as SD, _HCLZ

K = _HCLZ._HCLZK
QUERIES = ["_HMLZAA", "_HMLZAB", "_HMLZAC", "_HMLZAD", "_HMLZAE", "_HMLZAF", "_HMLZAG", "_HMLZAH", "_HMLZAJ",
           "_HMLZBB"]


def answers(rs):
    return {q: getattr(rs, q)() for q in QUERIES}


def test_the_flag_names_and_values():
    assert [(m.name, m.value) for m in K] == [
        ("eRStLcNormal", 1), ("eRStLcFailure", 2), ("eRStFwSSMRunning", 4), ("eRStFwSSMExpired", 8),
        ("eRStCsdsRnunning", 16), ("eRStCsdsStopped", 32)]
    assert K.eRStIdle == 0 and K.__qualname__ == "_HCLZ._HCLZK"


def test_a_fresh_run_state_answers_false_and_has_no_phase():
    rs = _HCLZ()
    assert answers(rs) == dict.fromkeys(QUERIES, False)
    assert rs._HMLZAK() is None and rs._HCLZ__bm == K.eRStIdle and rs._HCLZ__bMR is True and str(rs) == ""
    assert isinstance(rs, _HCSLZ)


# The updates of a run, as the manager and the monitor make them, and the mask after each.
RUN = [
    dict(),                                                     # manager construction
    dict(),                                                     # the factory's marking
    dict(bFwssmEnabled_=True),                                  # the manager's shut-down stage
    dict(bFwssmExpired_=True, bCsdsEnabled_=True, sdPhase_=SD.eRPreShutdown, bSDByMR=True),
    dict(bCsdsStopped_=True),
]


@pytest.mark.parametrize("failing, masks", [(False, [1, 1, 5, 25, 41]), (True, [1, 1, 6, 26, 42])])
def test_masks_of_a_run(failing, masks):
    rs = _HCLZ()
    seen = []
    for i, upd in enumerate(RUN):
        rs._HMLZBC(**upd, **({"bFailure_": True} if failing and i == 2 else {}))
        seen.append(int(rs._HCLZ__bm))
    assert seen == masks
    assert rs._HMLZAK() is SD.eRPreShutdown


@pytest.mark.parametrize("updates, mask, true", [
    (RUN[:4], 25, {"_HMLZAA", "_HMLZAC", "_HMLZAD", "_HMLZAF", "_HMLZAG", "_HMLZAH", "_HMLZBB"}),
    (RUN, 41, {"_HMLZAA", "_HMLZAC", "_HMLZAD", "_HMLZAF", "_HMLZAG", "_HMLZAJ"}),
    ([{}, {"bFailure_": True, "bFwssmEnabled_": True}], 6, {"_HMLZAB", "_HMLZAC", "_HMLZAD", "_HMLZAE", "_HMLZBB"}),
])
def test_queries_over_a_mask(updates, mask, true):
    rs = _HCLZ()
    for u in updates:
        rs._HMLZBC(**u)
    assert int(rs._HCLZ__bm) == mask
    assert {q for q, a in answers(rs).items() if a} == true


# (updates in order) -> mask after them
@pytest.mark.parametrize("updates, mask", [
    ([{}], 1),
    ([{}, {"bFailure_": True}, {}], 2),                        # failure is final
    ([{"bFailure_": True}], 2),
    ([{"bFwssmExpired_": True}], 1),                           # a stage that never ran does not end
    ([{"bFwssmEnabled_": True}, {"bFwssmExpired_": True}, {"bFwssmEnabled_": True}], 9),  # expired is final
    ([{"bCsdsEnabled_": True, "bCsdsStopped_": True}], 33),    # start, then end, in one update
    ([{"bCsdsStopped_": True}, {"bCsdsEnabled_": True}], 17),
    ([{"bFwssmEnabled_": True, "bCsdsEnabled_": True}, {"bFwssmExpired_": True, "bCsdsStopped_": True}], 41),
])
def test_update_rules(updates, mask):
    rs = _HCLZ()
    for u in updates:
        rs._HMLZBC(**u)
    assert int(rs._HCLZ__bm) == mask


def test_both_stages_ended_is_no_running_activity():
    rs = _HCLZ()
    rs._HMLZBC(bFwssmEnabled_=True, bCsdsEnabled_=True)
    assert rs._HMLZBB()
    rs._HMLZBC(bFwssmExpired_=True, bCsdsStopped_=True)
    assert not rs._HMLZBB() and rs._HMLZAC() and rs._HMLZAG()


def test_the_phase_and_its_flag():
    rs = _HCLZ()
    rs._HMLZBC(sdPhase_=SD.eRShutdown, bSDByMR=False)
    assert rs._HMLZAK() is SD.eRShutdown and rs._HCLZ__bMR is False
    rs._HMLZBC(bSDByMR=True)  # no phase: phase and flag stay
    assert rs._HMLZAK() is SD.eRShutdown and rs._HCLZ__bMR is False
    rs._HMLZBC(None, False, False, False, False, SD.eRPreShutdown, True)  # by position; the latest wins
    assert rs._HMLZAK() is SD.eRPreShutdown and rs._HCLZ__bMR is True
    assert [m.value for m in SD] == [40, 51, 52] and SD.eRShutdown.isShutdown and not SD.eRPreShutdown.isShutdown
    assert SD.eRLcFailure != 40  # a plain enumeration: its members equal only themselves


def test_queries_see_whole_updates():
    """Threads flip the outcome of run states back and forth through updates while others read:
    no reader ever sees a mask between two rules of one update (normal and failure both clear
    after the first update, or the coordinated shut-down both running and stopped)."""
    states = [_HCLZ() for _ in range(4)]
    for rs in states:
        rs._HMLZBC()
    stop = threading.Event()
    bad = []

    def writer(rs):
        while not stop.is_set():
            rs._HMLZBC(bFailure_=True, bCsdsEnabled_=True, bCsdsStopped_=True)

    def reader(rs):
        while not stop.is_set():
            m = int(rs._HCLZ__bm)
            if not (m & 3) or (m & 3) == 3 or (m & 48) == 48:
                bad.append(m)
            if rs._HMLZAA() and rs._HMLZAB():
                bad.append("both")

    threads = [threading.Thread(target=f, args=(rs,)) for rs in states for f in (writer, reader)]
    for th in threads:
        th.start()
    threading.Event().wait(0.3)
    stop.set()
    for th in threads:
        th.join(30)
    assert bad == []


def test_the_singleton_and_the_registration_of_a_later_run(snippet):
    snippet("""
        import tarvikrte
        from tarvikrte_testing import fakes
        from tarvikrte._rfw.fwssys.assys import pufum
        from tarvikrte._rfw.fwssys.assys.pufum import _Pufum
        from tarvikrte._rfw.fwssys.fwcore.lc.zukila import _HCLZ
        first = _HCLZ._HMLZBA()          # none yet: constructed, and from now on the singleton
        assert isinstance(first, _HCLZ) and _HCLZ._HMLZBA() is first
        second = _HCLZ()                 # an independent, idle run state
        assert _HCLZ._HMLZBA() is first and second._HCLZ__bm == 0
        second._HMLZBC(bFailure_=True)
        assert first._HCLZ__bm == 0
        # The manager of a later run registers its run state: the class accessor answers it, and
        # the C++ readers of the shared state see its answers.
        _Pufum._HMDivCG(second)
        assert pufum._HMDivCF() is second and _HCLZ._HMLZBA() is second
        assert fakes.RunStateAnswers() == (False, True) + (False,) * 7 + (None,)
        second._HMLZBC(bCsdsEnabled_=True)
        assert fakes.RunStateAnswers()[6:8] == (True, True)
    """, check=True)


def test_a_fork_while_another_thread_holds_the_lock(snippet):
    """The child of a fork made while another thread holds the run state's lock finds the lock
    free: its updates and phase reads go through."""
    res = snippet("""
        import os, threading
        import tarvikrte
        from tarvikrte_testing import fakes
        from tarvikrte._rfw.fwssys.fwcore.lc.zukila import _HCLZ, _ELcSDRequest as SD
        from kitbase import held_by_another_thread, in_forked_child
        rs = _HCLZ()
        def child():
            rs._HMLZBC(bFailure_=True, sdPhase_=SD.eRShutdown)
            return rs._HMLZAB() and rs._HMLZAK() is SD.eRShutdown
        with held_by_another_thread(within=lambda wait: fakes.HoldRunStateLockWhile(rs, wait)):
            assert in_forked_child(child, timeout=20) == 0
        print("ok")
    """, timeout=60)
    assert res.returncode == 0 and "ok" in res.stdout, res.stdout + res.stderr


def test_the_early_console_logger_reads_the_registered_run_state(snippet):
    """Its auto-generated fault lines stop once the coordinated shut-down has stopped."""
    res = snippet("""
        import tarvikrte
        from tarvikrte._rfw.fwssys.fwcore.logging import kafura
        from tarvikrte._rfw.fwssys.fwcore.lc.zukila import _HCLZ
        from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as E
        rs = _HCLZ()
        kafura._VLoggingImpl._HMDivCG(rs)
        kafura._LogOEC(True, E.VFE_00487)
        print("--")
        rs._HMLZBC(bCsdsEnabled_=True)
        rs._HMLZBC(bCsdsStopped_=True)
        kafura._LogOEC(True, E.VFE_00487)
        kafura._VLoggingImpl._HMDivCG(None)
    """, check=True)
    before, after = res.stdout.split("--")
    assert str(E_VFE_00487) in before and after.strip() == ""


E_VFE_00487 = __import__("tarvikrte._rfw.fwssys.fwerrh.satobi", fromlist=["_EFwErrorCode"])._EFwErrorCode.VFE_00487.toSInt
