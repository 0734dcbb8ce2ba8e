"""The task states with their thirteen group queries, and the misc-info flags of a badge."""

import pytest

from tarvikrte._rfw.fwssys.fwcore.ipc.tsk import fetuvu, marufe, nisipi
from tarvikrte._rfw.fwssys.fwcore.types.sidalir import _FwIntEnum, _FwIntFlag

from records_helpers import E, reports  # noqa: F401  (fixture)

S = fetuvu._EState
MI = nisipi._EMiscInfo

GROUPS = ["isStarted", "isPendingRun", "isRunning", "isDone", "isCanceled", "isFailed", "isTerminated",
          "isTerminating", "isPendingStopRequest", "isPendingCancelRequest", "isStopping", "isCanceling",
          "isAborting"]

# The queries each state answers true; every other query answers false.
TRUE_FOR = {
    S.eInitialized: set(),
    S.ePendingRun: {"isStarted", "isPendingRun"},
    S.eRunning: {"isStarted", "isRunning"},
    S.eDone: {"isStarted", "isDone", "isTerminated"},
    S.eCanceled: {"isStarted", "isCanceled", "isTerminated"},
    S.eFailed: {"isStarted", "isFailed", "isTerminated"},
    S.ePendingStopRequest: {"isStarted", "isTerminating", "isPendingStopRequest", "isStopping"},
    S.ePendingCancelRequest: {"isStarted", "isTerminating", "isPendingCancelRequest", "isStopping", "isCanceling"},
    S.eProcessingCanceled: {"isStarted", "isTerminating", "isStopping", "isCanceling"},
    S.eProcessingStopped: {"isStarted", "isTerminating", "isStopping"},
    **{s: {"isStarted", "isTerminating", "isAborting"}
       for s in (S.eFailedByXCmdReturn, S.eRunProgressAborted, S.ePreRunAborted, S.eSetupAborted,
                 S.eProcessingAborted, S.eTeardownAborted, S.eTimerProcessingAborted)},
}


def test_state_members_run_from_0_to_16_in_order():
    assert issubclass(S, _FwIntEnum) and fetuvu._Fetuvu._EState is S
    assert [m.value for m in S] == list(range(17))
    assert [m.name for m in S][:6] == ["eInitialized", "ePendingRun", "eRunning", "eDone", "eCanceled", "eFailed"]
    assert S(16) is S.eTimerProcessingAborted and S.eFailedByXCmdReturn.compactName == "FailedByXCmdReturn"


@pytest.mark.parametrize("state", list(S), ids=lambda s: s.name)
def test_group_queries(state):
    assert {g for g in GROUPS if getattr(state, g)} == TRUE_FOR[state]
    # Every state from 3 on is either terminated or terminating, never both.
    if state.value >= 3:
        assert state.isTerminated != state.isTerminating


def test_misc_info_members_and_default_mask():
    assert issubclass(MI, _FwIntFlag) and nisipi._Nisipi._EMiscInfo is MI
    assert [(n, m.value) for n, m in MI.__members__.items()] == [
        ("ebfNone", 0), ("ebfEnclPyThrd", 1), ("ebfAutoEnclPyThrd", 2), ("ebfEnclStartupThrd", 4), ("ebfRcTask", 8),
        ("ebfExtQueueSupport", 16), ("ebfIntQueueSupport", 32)]
    assert MI.DefaultMask() is MI.ebfNone and MI.ebfRcTask.compactName == "bfRcTask"


TESTS = ["IsEnclosingPyThread", "IsAutoEnclosed", "IsEnclosingStartupThread", "IsRcTask", "IsSupportingExtQueue",
         "IsSupportingIntQueue"]


@pytest.mark.parametrize("value, expected", [
    (0, set()),
    (8, {"IsRcTask"}),
    (3, {"IsEnclosingPyThread", "IsAutoEnclosed"}),
    (63, set(TESTS)),
    (16 | 32, {"IsSupportingExtQueue", "IsSupportingIntQueue"}),
])
def test_misc_info_tests(value, expected):
    mask = MI(value)
    assert {t for t in TESTS if getattr(MI, t)(mask)} == expected


def test_adding_a_bit_answers_a_new_mask():
    mask = MI.DefaultMask()
    rc = MI.AddInfoBitFlag(mask, MI.ebfRcTask)
    assert type(rc) is MI and rc == 8 and mask == 0
    assert MI.AddInfoBitFlag(rc, MI.ebfRcTask) == 8
    assert MI.AddInfoBitFlag(rc, [MI.ebfIntQueueSupport, MI.ebfEnclPyThrd]) == 8 | 32 | 1


def test_a_mask_of_another_flag_type_is_refused(reports):
    rights = marufe._ETaskRightFlag.eKozofu | marufe._ETaskRightFlag.eDieXcpTarget
    assert MI.IsRcTask(rights) is False and reports() == [E.FE_00424]
    assert MI.AddInfoBitFlag(rights, MI.ebfRcTask) is None and reports() == [E.FE_00425]
    assert MI.IsRcTask(8) is False and reports() == [E.FE_00103]
