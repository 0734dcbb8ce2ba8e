"""The life-cycle state's definitions: the state flags and their operations, the transition requests
with their conversion from component identifiers, and the pre-check record."""

import pytest

from lcstate_fixtures import C, F, R, reports  # noqa: F401  (fixture)

from tarvikrte._rfw.fwssys.fwcore.lc import tekuse
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as E
from tarvikrte._rfw.fwssys.fwcore.types.sidalir import _FwIntEnum, _FwIntFlag

KINDS = ["Lc", "TMgr", "FwComp", "Beprak", "UThread", "XTask", "MainXTask", "MiscComp"]


# ---------------------------------------------------------------------------------------------
# Flags
# ---------------------------------------------------------------------------------------------
def test_flag_layout():
    assert issubclass(F, _FwIntFlag) and len(F.__members__) == 25
    assert list(F.__members__)[:2] == ["ebfIdle", "ebfLcStarted"] and F.ebfIdle == 0
    for k, kind in enumerate(KINDS):
        assert F[f"ebf{kind}Started"] == 1 << k
        assert F[f"ebf{kind}Stopped"] == 1 << (15 - k)
        assert F[f"ebf{kind}Failed"] == 1 << (16 + k)
    assert F.ebfLcStopped == 32768 and F.ebfMiscCompStopped == 256
    assert F.ebfLcStarted | F.ebfTMgrStarted == 3 and isinstance(F.ebfLcStarted | F.ebfTMgrStarted, F)


def test_default_mask_idle_exclusive_and_failure_test():
    m = F.LcDefaultMask()
    assert m is F.ebfIdle and F.IsLcIdle(m) and F.IsLcIdle(0) and not F.IsLcIdle(F.ebfLcStarted)
    assert F.IsLcBitMaskExclusive(m) and not F.IsAnyFailedBitFlagSet(m)
    assert all(F.IsLcBitMaskExclusive(f) for f in F.__members__.values())
    assert not F.IsLcBitMaskExclusive(F.ebfLcStarted | F.ebfTMgrStarted)
    all_started_stopped = F(65535)
    assert not F.IsAnyFailedBitFlagSet(all_started_stopped) and not F.IsAnyFailedBitFlagSet(65535)
    for f in [f for f in F if f.name.endswith("Failed")]:
        assert F.IsAnyFailedBitFlagSet(all_started_stopped | f)


PREDICATES = {
    "IsLcStarted": F.ebfLcStarted, "IsTMgrStarted": F.ebfTMgrStarted, "IsBeprakStarted": F.ebfBeprakStarted,
    "IsMainXTaskStarted": F.ebfMainXTaskStarted, "IsLcStopped": F.ebfLcStopped, "IsTMgrStopped": F.ebfTMgrStopped,
    "IsBeprakStopped": F.ebfBeprakStopped, "IsMainXTaskStopped": F.ebfMainXTaskStopped,
    "IsLcFailed": F.ebfLcFailed, "IsTMgrFailed": F.ebfTMgrFailed, "IsFwCompFailed": F.ebfFwCompFailed,
    "IsBeprakFailed": F.ebfBeprakFailed, "IsUThreadFailed": F.ebfUThreadFailed, "IsXTaskFailed": F.ebfXTaskFailed,
    "IsMainXTaskFailed": F.ebfMainXTaskFailed, "IsMiscCompFailed": F.ebfMiscCompFailed,
}


@pytest.mark.parametrize("name, flag", list(PREDICATES.items()))
def test_each_predicate_tests_its_own_flag(name, flag):
    pred = getattr(F, name)
    assert pred(flag) and pred(F(0xFFFFFF)) and not pred(F(0xFFFFFF) & ~flag) and not pred(F.ebfIdle)


def test_bit_operations():
    m = F.AddLcBitFlag(F.ebfLcStarted, F.ebfTMgrStarted)
    assert m == 3 and F.AddLcBitFlag(m, F.ebfLcStarted) == m
    assert F.RemoveLcBitFlag(m, F.ebfLcStarted) == F.ebfTMgrStarted and F.RemoveLcBitFlag(m, F.ebfLcFailed) == m
    assert F.IsLcBitFlagSet(m, F.ebfLcStarted | F.ebfBeprakStarted)  # one shared bit is enough
    assert not F.IsLcBitFlagSet(m, F.ebfIdle)
    assert not F.IsBeprakStarted(F.ebfFwCompStarted)


def test_a_flag_of_another_enumeration_is_refused(reports):
    other = tekuse._EFrcRecTaskType.eByThrd
    assert F.IsLcBitFlagSet(F.ebfLcStarted, other) is False
    assert F.AddLcBitFlag(F.ebfLcStarted, other) is None
    assert F.RemoveLcBitFlag(F.ebfLcStarted, other) is None
    assert reports() == [E.FE_00424, E.FE_00425, E.FE_00426]


# ---------------------------------------------------------------------------------------------
# Transition requests
# ---------------------------------------------------------------------------------------------
def test_requests_follow_the_group_heads():
    assert issubclass(R, _FwIntEnum) and len(R) == 15
    for head, kind in [(C.eZubesa, "Lc"), (C.eTMgr, "TMgr"), (C.eFwSrv, "FwSrv"), (C.eXTask, "XTask"),
                       (C.eMiscComp, "MiscComp")]:
        assert R[f"e{kind}Failed"] == head.value
        assert R[f"e{kind}Started"] == -head.value
        assert R[f"e{kind}Stopped"] == -head.value - 1
        assert R[f"e{kind}Failed"].compactName == f"{kind}Failed"
    assert len({r.value for r in R}) == 15 and R.eLcStopped == 7310


def test_each_request_is_exactly_one_kind():
    for r in R:
        kinds = (r.isStartTransitionRequest, r.isStopTransitionRequest, r.isFailureTransitionRequest)
        expected = {"Started": (True, False, False), "Stopped": (False, True, False), "Failed": (False, False, True)}
        assert kinds == expected[r.name[-7:] if r.name.endswith("Started") or r.name.endswith("Stopped") else "Failed"]


@pytest.mark.parametrize(
    "cid, flag, req",
    [
        (C.eBeprak, True, R.eFwSrvStarted), (C.eUThrd, False, R.eXTaskStopped), (C.eLcPxy, None, R.eLcFailed),
        (C.eFwThrd, True, R.eMiscCompStarted), (C.eZubesa, True, R.eLcStarted), (C.eTMgr, None, R.eTMgrFailed),
        (C.eMainXTask, False, R.eXTaskStopped), (C.eUserRbl, None, R.eMiscCompFailed),
        (C.eTmrMgr, 1, R.eFwSrvStarted), (C.eTmrMgr, 0, R.eFwSrvStopped),  # other flags by truth value
        (-7311, True, None), (-7311, None, None), ("eZubesa", False, None),
    ],
)
def test_conversion_from_component_identifiers(cid, flag, req):
    assert R._ConvertFromLcCompID(cid, flag) is req


def test_pre_check_record_stores_its_arguments_in_their_fields():
    p = tekuse._TransReqPreCheckResult(*range(1, 14))
    assert (p.absTask, p.fatalError, p.lcTrans, p.lcCompID, p.paramsStr, p.paramsCurStateStr, p.ebfRequest,
            p.ebfCpFailed, p.ebfCpStopped, p.ebfRequestInv, p.bStopSeeded, p.bFailSeeded,
            p.bRequestSeeded) == tuple(range(1, 14))
    with pytest.raises(TypeError):
        tekuse._TransReqPreCheckResult(1, 2)


def test_reporter_kinds():
    K = tekuse._EFrcRecTaskType
    assert issubclass(K, _FwIntFlag)
    assert [(k.name, k.value) for k in K.__members__.values()] == [("eByHThrd", 0), ("eByThrd", 1), ("eByTsk", 2)]
