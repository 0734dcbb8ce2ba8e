"""Execution phases and key-performance marks, the execution-state history, the set-up failure and
the application's failure object."""

import enum
import sys
import threading

import pytest

import tarvik
from tarvikrte._rfw.fwssys.fwcore.lc import mesovok
from tarvikrte._rfw.fwssys.fwcore.types import sidalir
from tarvikrte._rfw.fwssys.fwcore.types.fiblif import _EBitMask
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as EC
from tarvikrte._rfw.fwtdb.runuti import _EGilado, _Runuti

from testkit import fault_reports  # noqa: F401  (the reports fixture)

E = mesovok._EMesovok
H = mesovok._MesovokHistory
SF = mesovok._LcSetupFailure
ANON = -sys.maxsize - 1  # the anonymous error code


class Driver(mesovok._MesovokDriver):
    pass


def T(name):
    return _Runuti.GetText(getattr(_EGilado, name))


# --- phases and marks -------------------------------------------------------------------------

def test_phase_members_and_bits():
    assert issubclass(E, sidalir._FwIntFlag)
    bits = {name: m.value for name, m in E.__members__.items()}
    assert bits == {
        "eIdle": 0, "ePreConfigPhase": 1, "eConfigPhase": 2, "eSemiBoostPhase": 4, "eFullBoostPhase": 8,
        "eCustomSetupPhase": 16, "eRuntimePhase": 32, "eMxtAutoStartPhase": 64, "eMxtPostStartPhase": 128,
        "eJoinPhase": 256, "eStopPhase": 512, "eShutdownPhase": 1024, "eSetupPassed": 1 << 16,
        "eMxtStartPassed": 1 << 17, "eShutdownPassed": 1 << 18, "eStopPassed": 1 << 19, "eJoinPassed": 1 << 20,
        "eLcSetupFailure": 1 << 28, "eLcRuntimeFailure": 1 << 29}
    assert type(E.eConfigPhase | E.eStopPhase) is E and E.eShutdownPhase.leftMostBitPosition == 10


def test_key_performance_marks():
    K = mesovok._ELcKpiID
    assert issubclass(K, sidalir._FwEnum) and not issubclass(K, int)
    assert [m.value for m in K] == list(range(2411, 2433))
    assert list(K)[0] is K.eFwStartRequest and list(K)[-1] is K.eAutoStopEnabledEnd
    assert K.eGofezeDestroy.value == 2428 and K.eGofezeDestroy.compactName == "GofezeDestroy"


SP_RT = E.eSetupPassed | E.eRuntimePhase
BOTH_FAILURES = E.eLcSetupFailure | E.eLcRuntimeFailure


@pytest.mark.parametrize("value, failure_free, transitional, failure_state", [
    (E.ePreConfigPhase, True, False, False),
    (E.eMxtAutoStartPhase, True, True, False),
    (E.eMxtPostStartPhase, True, True, False),
    (E.eMxtAutoStartPhase | E.eMxtPostStartPhase, True, False, False),
    (E.eMxtPostStartPhase | E.eRuntimePhase, True, False, False),
    (E.eLcRuntimeFailure, False, False, True),
    (E.eLcSetupFailure, False, False, True),
    (BOTH_FAILURES, False, False, False),
    (E.eLcSetupFailure | E.eConfigPhase, False, False, False),
])
def test_compound_properties(value, failure_free, transitional, failure_state):
    assert (value.isFailureFree, value.isTransitionalMxtStartPhase, value.isFailureState) == \
        (failure_free, transitional, failure_state)


def test_flag_tests_bitwise_and_exclusive():
    assert (SP_RT.IsSetupPassed(), SP_RT.IsRuntimePhase()) == (True, True)
    assert (SP_RT.IsSetupPassed(True), SP_RT.IsRuntimePhase(bExclusively_=True)) == (False, False)
    assert E.eSetupPassed.IsSetupPassed(True) and SP_RT.hasPassedSetupPhase
    assert E.eIdle.IsIdle() and E.eIdle.IsIdle(True) and E.eIdle.IsIdle(False)
    assert not E.ePreConfigPhase.IsIdle() and not E.ePreConfigPhase.IsIdle(True)
    tests = ["IsMxtAutoStartPhase", "IsRuntimePhase", "IsMxtPostStartPhase", "IsSetupPassed", "IsMxtStartPassed",
             "IsShutdownPassed", "IsStopPassed", "IsJoinPassed", "IsLcSetupFailure", "IsLcRuntimeFailure"]
    flags = [E.eMxtAutoStartPhase, E.eRuntimePhase, E.eMxtPostStartPhase, E.eSetupPassed, E.eMxtStartPassed,
             E.eShutdownPassed, E.eStopPassed, E.eJoinPassed, E.eLcSetupFailure, E.eLcRuntimeFailure]
    everything = E(sum(f.value for f in flags))
    for name, flag in zip(tests, flags):
        assert getattr(flag, name)(True) and getattr(everything, name)() and not getattr(everything, name)(True)
        assert not getattr(E.eConfigPhase, name)()
    props = {"hasPassedSetupPhase": E.eSetupPassed, "hasPassedMxtStartPhase": E.eMxtStartPassed,
             "hasPassedShutdownPhase": E.eShutdownPassed, "hasPassedStopPhase": E.eStopPassed,
             "hasPassedJoinPhase": E.eJoinPassed, "hasLcSetupFailure": E.eLcSetupFailure,
             "hasLcRuntimeFailure": E.eLcRuntimeFailure}
    for name, flag in props.items():
        assert getattr(flag | E.eConfigPhase, name) is True and getattr(E.eConfigPhase, name) is False


def test_class_level_operations(reports):
    mask = E.ePreConfigPhase | E.eConfigPhase
    assert E.IsLcExecutionStateSet(mask, E.eConfigPhase | E.eStopPhase) is True
    assert E.IsLcExecutionStateSet(E.eStopPhase, E.eConfigPhase | E.eStopPhase) is True
    assert E.IsLcExecutionStateSet(mask, E.eIdle) is False
    assert E.AddLcExecutionState(mask, E.eIdle) == mask and E.RemoveLcExecutionState(mask, E.eIdle) == mask
    assert E.AddLcExecutionState(mask, E.eConfigPhase) == mask
    assert E.RemoveLcExecutionState(mask, E.eStopPhase) == mask
    added = E.AddLcExecutionState(mask, E.eStopPhase)
    assert type(added) is E and added == mask | E.eStopPhase and mask == 3
    assert E.RemoveLcExecutionState(added, E.eConfigPhase) == E.ePreConfigPhase | E.eStopPhase
    assert reports() == []


class Other(enum.IntFlag):
    eA = 2


@pytest.mark.parametrize("op, code, refusal", [
    ("IsLcExecutionStateSet", EC.FE_00424, False),
    ("AddLcExecutionState", EC.FE_00425, None),
    ("RemoveLcExecutionState", EC.FE_00426, None),
])
def test_class_level_operations_refuse_other_types(op, code, refusal, reports):
    assert getattr(E, op)(E.eConfigPhase, Other.eA) is refusal
    assert reports() == [code]
    assert getattr(E, op)(E.eConfigPhase, _EBitMask.eNone) is refusal  # a flag of another type
    assert reports() == [code]


# --- the history ------------------------------------------------------------------------------

def test_new_history(reports):
    h = H(1)
    assert h.isValid and h.isFailureFree and h.IsLcExecutionStateSet(E.ePreConfigPhase)
    has = [n for n in dir(H) if n.startswith("has")]
    assert len(has) == 9 and not any(getattr(h, n) for n in has)
    assert str(h) == "" and h.ToString() == "" and h._MesovokHistory__m is E.ePreConfigPhase
    assert reports() == []


@pytest.mark.parametrize("flag, driver, code, after", [
    (E.eConfigPhase, None, EC.VFE_00325, E.ePreConfigPhase),
    (E.eConfigPhase, object(), EC.VFE_00325, E.ePreConfigPhase),
    (E.eConfigPhase, Driver(9), None, E.ePreConfigPhase | E.eConfigPhase),
    (E.eLcSetupFailure, None, None, E.ePreConfigPhase | E.eLcSetupFailure),
    (E.eLcRuntimeFailure, "any", None, E.ePreConfigPhase | E.eLcRuntimeFailure),
    (BOTH_FAILURES, None, EC.VFE_00325, E.ePreConfigPhase),
    (BOTH_FAILURES, Driver(9), None, E.ePreConfigPhase | BOTH_FAILURES),
    (E.ePreConfigPhase, Driver(9), None, E.ePreConfigPhase),  # already set: nothing, silently
    (2, Driver(9), None, E.ePreConfigPhase),  # no phase value: nothing, silently
])
def test_booking(flag, driver, code, after, reports):
    h = H(1)
    h._AddExecutionState(flag, driver)
    assert h._MesovokHistory__m == after and reports() == ([code] if code else [])


def test_removal(reports):
    h = H(1)
    h._AddExecutionState(E.eLcRuntimeFailure)
    h._AddExecutionState(E.eConfigPhase | E.eSemiBoostPhase, Driver(2))
    h._RemoveExecutionState(E.eConfigPhase)
    assert reports() == [EC.VFE_00326]
    h._RemoveExecutionState(E.eJoinPassed, Driver(2))  # not set: nothing
    h._RemoveExecutionState(E.eLcRuntimeFailure)  # a failure flag needs no driver
    assert h.isFailureFree and not h.hasLcRuntimeFailure
    h._RemoveExecutionState(E.eConfigPhase | E.eJoinPassed, Driver(2))  # any bit set: every bit cleared
    assert h._MesovokHistory__m == E.ePreConfigPhase | E.eSemiBoostPhase and reports() == []


def test_failure_flags():
    h = H(1)
    h._AddExecutionState(E.eLcSetupFailure)
    assert (h.isFailureFree, h.hasLcSetupFailure, h.hasLcRuntimeFailure) == (False, True, False)
    h._AddExecutionState(E.eLcRuntimeFailure)
    assert (h.hasLcSetupFailure, h.hasLcRuntimeFailure) == (True, True)


def book(h, *flags):
    for f in flags:
        h._AddExecutionState(f, Driver(3))


def test_transitional_phases(reports):
    h = H(1)
    book(h, E.eConfigPhase, E.eSemiBoostPhase)
    assert not h.hasPassedConfigPhase
    book(h, E.eFullBoostPhase)
    assert h.hasPassedConfigPhase
    book(h, E.eCustomSetupPhase, E.eRuntimePhase)
    assert (h.hasPassedBoostPhase, h.hasPassedCustomSetupPhase, h.hasReachedRuntimePhase) == (False, False, True)
    book(h, E.eSetupPassed)
    assert (h.hasPassedBoostPhase, h.hasPassedCustomSetupPhase) == (True, True)
    assert reports() == []


@pytest.mark.parametrize("query, book_first, expected, code", [
    (E.ePreConfigPhase, [], False, EC.VFE_00327),
    (E.eJoinPhase, [E.eSetupPassed], False, EC.VFE_00327),
    (E.eSetupPassed, [E.eSetupPassed], False, EC.VFE_00327),
    (E.eRuntimePhase, [], False, None),
    (E.eRuntimePhase, [E.eRuntimePhase], True, None),
    (E.eMxtPostStartPhase, [E.eSetupPassed], False, None),
    (E.eMxtPostStartPhase, [E.eMxtStartPassed], True, None),
    # combinations pass the range; the highest start-up bit's position is compared with the value
    (E.eConfigPhase | E.eSemiBoostPhase, [E.eFullBoostPhase], False, None),
    (E.eConfigPhase | E.eSemiBoostPhase, [E.eMxtPostStartPhase], True, None),
    ("eConfigPhase", [], False, None),
])
def test_transitional_rule(query, book_first, expected, code, reports):
    h = H(1)
    book(h, *book_first)
    reports()
    assert h._HasPassedTransitionalExecutionState(query) is expected
    assert reports() == ([code] if code else [])


def test_teardown_needs_all_four_passed_marks():
    marks = [E.eSetupPassed, E.eStopPassed, E.eShutdownPassed, E.eJoinPassed]
    for missing in marks:
        h = H(1)
        book(h, E.eRuntimePhase, *[m for m in marks if m is not missing])
        assert not h.hasPassedTeardownPhase
    h = H(1)
    book(h, E.eStopPhase, *marks)
    assert h.hasPassedTeardownPhase


def test_release_by_the_owner_only(reports):
    h = H(42)
    book(h, E.eRuntimePhase)
    h.CleanUp()
    h.CleanUpByOwnerRequest(41)
    assert h.isValid and h.hasReachedRuntimePhase
    h.CleanUpByOwnerRequest(42)
    assert not h.isValid and h._MesovokHistory__isInvalid and h._MesovokHistory__m is None
    assert h.isFailureFree and not h.hasReachedRuntimePhase and not h.IsLcExecutionStateSet(E.eRuntimePhase)
    h._AddExecutionState(E.eLcSetupFailure)
    h._AddExecutionState(E.eConfigPhase)  # silent, even without a driver
    h._RemoveExecutionState(E.eRuntimePhase)
    assert h._HasPassedTransitionalExecutionState(E.eJoinPhase) is False
    h.CleanUpByOwnerRequest(42)
    assert reports() == [] and h.isFailureFree


def test_release_while_other_threads_ask():
    """Queries and bookings that race the owner's release answer as a valid or a released
    history does, never anything else."""
    for _ in range(20):
        h = H(5)
        start = threading.Barrier(4)
        seen = []

        def ask():
            start.wait()
            for _ in range(200):
                seen.append(h.isFailureFree is True and h.hasPassedTeardownPhase is False)
                h._AddExecutionState(E.eLcRuntimeFailure)
                h._RemoveExecutionState(E.eLcRuntimeFailure)

        threads = [threading.Thread(target=ask) for _ in range(3)]
        for t in threads:
            t.start()
        start.wait()
        h.CleanUpByOwnerRequest(5)
        for t in threads:
            t.join(30)
        assert not h.isValid and h._MesovokHistory__m is None
        assert len(seen) == 600


# --- the set-up failure -----------------------------------------------------------------------

@pytest.mark.parametrize("code, msg, stored_code, stored_msg, faults", [
    (EC.FE_LCSF_006, None, EC.FE_LCSF_006.toSInt, "-", []),
    (-4711, "  two words  ", -4711, "  two words  ", []),
    (ANON + 1, "m", ANON + 1, "m", []),
    (0, "m", EC.FE_LCSF_999.toSInt, "m", [EC.FE_LCSF_999]),
    (5, "m", EC.FE_LCSF_999.toSInt, "m", [EC.FE_LCSF_999]),
    ("-5", "m", EC.FE_LCSF_999.toSInt, "m", [EC.FE_LCSF_999]),
    (None, "m", EC.FE_LCSF_999.toSInt, "m", [EC.FE_LCSF_999]),
    (ANON, "m", EC.FE_LCSF_999.toSInt, "m", [EC.FE_LCSF_999]),
    (-3, "", -3, "-", [EC.VFE_00329]),
    (-3, " \t ", -3, "-", [EC.VFE_00329]),
    (-3, 17, -3, "17", [EC.VFE_00328]),
    (0, "   ", EC.FE_LCSF_999.toSInt, "-", [EC.FE_LCSF_999, EC.VFE_00329]),
])
def test_setup_failure_normalises(code, msg, stored_code, stored_msg, faults, reports):
    sf = SF(code, msg)
    assert sf.isValid and sf.errorCode == stored_code and type(sf.errorCode) is int
    assert sf.errorMessage == stored_msg and reports() == faults


def test_setup_failure_text_clear_and_update(reports):
    sf = SF(-12, errMsg_="went wrong")
    expected = T("eMisc_Shared_FmtStr_003").format("LcSetupFailure", -12) + T("eMisc_Shared_FmtStr_016").format(
        "went wrong")
    assert sf.ToString() == expected and str(sf) == expected
    sf._ClearLcFailure()
    assert (sf.isValid, sf.errorCode, sf.errorMessage, sf.ToString()) == (False, None, None, None)
    sf._Update(-13)
    assert (sf.isValid, sf.errorCode, sf.errorMessage) == (True, -13, "-") and reports() == []


# --- the application's failure object ---------------------------------------------------------

@pytest.mark.parametrize("args", [("state", "msg", -5), ("", None, None), (None, 3, "x")])
def test_failure_object_answers_its_arguments(args):
    f = mesovok._LcFailureIFImpl(*args)
    assert isinstance(f, tarvik.ILcFailure) and isinstance(f, tarvikrte_api().ILcFailure)
    assert (f.errorMessage, f.errorCode) == (args[1], args[2]) and str(f) == str(args[0])
    g = mesovok._LcFailureIFImpl(ec_=1, msg_=2, lcf_="k")
    assert (str(g), g.errorMessage, g.errorCode) == ("k", 2, 1)
    with pytest.raises(AttributeError):
        g.other = 1  # a fixed field set


def tarvikrte_api():
    import tarvikrte.api
    return tarvikrte.api
