"""The enumerations of the task layer: members, values, bases and predicates."""

import enum

import pytest

from tarvikrte._rfw.fwssys.fwcore.ipc.tsk import marufe as mf
from tarvikrte._rfw.fwssys.fwcore.types.sidalir import _FwEnum, _FwIntEnum, _FwIntFlag

TT = mf._ETaskType
PH = mf._ETaskXPhaseID
CTX = mf._ETaskApiContextID
PF = mf._EProcessingFeasibilityID
BM = mf._EFwApiBookmarkID
SCR = mf._ETaskSelfCheckResultID
RP = mf._ERunProgressID
XS = mf._ERblExecStepID
FWS = mf._EFwsID
RT = mf._ERblType


@pytest.mark.parametrize(
    "cls, base, members",
    [
        (TT, _FwIntEnum, [("eCBedone", 111), ("eBedone", 211), ("eBeprakThread", 212), ("eXTaskThread", 213),
                          ("eMainXTaskThread", 214), ("eKozofu", 311), ("eBeprakTask", 312), ("eXTaskTask", 313),
                          ("eMainXTaskTask", 314)]),
        (mf._ETaskResFlag, enum.IntFlag, [("eNone", 0), ("eTimer", 1)]),
        (mf._ETaskRightFlag, enum.IntFlag, [("eNone", 0), ("eKozofu", 0x8000), ("eTobsug", 0x4000),
                                            ("eXTaskTask", 1), ("eUTTask", 2), ("eErrorObserver", 4),
                                            ("eDieXcpTarget", 8), ("eDieXcpDelegateTarget", 16)]),
        (PH, _FwIntEnum, [("eNA", 0), ("eDummyRunningAutoEnclThread", 11), ("eRunningNonDrivingXTaskSyncThread", 12),
                          ("eRunningNonDrivingXTaskASyncThread", 13), ("eFwHandling", 21), ("eRblSetup", 31),
                          ("eRblTeardown", 32), ("eRblRun", 33), ("eRblProcIntMsg", 34), ("eRblProcIntQueue", 35),
                          ("eRblProcExtMsg", 36), ("eRblProcExtQueue", 37), ("eRblMisc", 38), ("eXTaskSetup", 41),
                          ("eXTaskTeardown", 42), ("eXTaskRun", 43), ("eXTaskProcIntMsg", 44),
                          ("eXTaskProcExtMsg", 45)]),
        (CTX, _FwIntEnum, [("eDontCare", 0), ("eSetup", 41), ("eTeardown", 42), ("eRun", 43), ("eProcIntQueue", 44),
                           ("eProcExtQueue", 45)]),
        (PF, _FwIntEnum, [("eFeasible", 440), ("eUnfeasible", 441), ("eAborting", 442), ("eInCeaseMode", 443),
                          ("eLcCoreInoperable", 444), ("eSizerimUnavailable", 445), ("eOwnLcCompFailureSet", 446)]),
        (BM, _FwIntEnum, [("eNA", 0), ("eXTaskApiRequestStart", 31), ("eXTaskApiRequestRestart", 32),
                          ("eXTaskApiRequestStop", 33), ("eXTaskApiRequestJoin", 34),
                          ("eXTaskApiBeginActionStart", 74), ("eXTaskApiBeginActionRestart", 75),
                          ("eXTaskApiBeginActionStop", 76), ("eXTaskApiBeginActionJoin", 77)]),
        (SCR, _FwIntEnum, [("eScrNA", 0), ("eScrOK", 1), ("eScrStop", 2), ("eScrAbort", 3)]),
        (RP, _FwIntEnum, [("eReadyToRun", 220), ("eExecuteSetupDone", 221), ("eExecuteRunDone", 222),
                          ("eExecuteTeardownDone", 223), ("eRunDone", 224)]),
        (XS, _FwIntEnum, [("eSetUpExecutable", 3821), ("eTeardownExecutable", 3822), ("eRunExecutable", 3823),
                          ("eCustomManagedExternalQueue", 3824), ("eAutoManagedExternalQueue", 3825),
                          ("eAutoManagedExternalQueue_By_RunExecutable", 3826),
                          ("eCustomManagedInternalQueue_By_RunExecutable", 3827),
                          ("eCustomManagedInternalQueue_By_AutoManagedExternalQueue", 3828),
                          ("eAutoManagedInternalQueue_By_RunExecutable", 3829),
                          ("eAutoManagedInternalQueue_By_AutoManagedExternalQueue", 3830)]),
        (FWS, _FwIntEnum, [("eLanum", 3750), ("ePabar", 3751), ("eSudemip", 3752), ("eBomizap", 3753),
                           ("eFwsTmrMgr", 3754)]),
        (RT, _FwIntEnum, [("eUserRbl", 2750), ("eUTRbl", 2751), ("eXTaskRbl", 2752), ("eMainXTaskRbl", 2753),
                          ("eFwRbl", 2754), ("eBeprakRbl", 3750), ("eFwDsprRbl", 3752), ("eFwProcMgrRbl", 3753),
                          ("eFwLogRDRbl", 3751), ("eFwTmrMgrRbl", 3754)]),
        (mf._EUTaskApiID, _FwIntEnum, [("eRunXTask", 0), ("eSetUpXTask", 1), ("eTearDownXTask", 2),
                                       ("eProcessInternalMessage", 3), ("eProcessExternalMessage", 4)]),
        (mf._EUTaskApiFuncTag, _FwIntFlag, [("eNone", 0), ("eXFTRunXTask", 1), ("eXFTSetUpXTask", 2),
                                            ("eXFTTearDownXTask", 4)]),
        (mf._ERblApiID, _FwEnum, [(n, v) for v, n in enumerate(
            ["eRunExecutable", "eSetUpExecutable", "eTearDownExecutable", "eProcessInternalMsg", "eProcessExternalMsg",
             "eProcessInternalQueue", "eProcessExternalQueue", "eOnTimeoutExpired", "eOnRunProgressNotification",
             "ePrepareCeasing", "eRunCeaseIteration", "eProcFwcErrorHandlerCallback"])]),
        (mf._ERblApiFuncTag, _FwIntFlag, [("eNone", 0)] + [(n, 1 << v) for v, n in enumerate(
            ["eRFTRunExecutable", "eRFTSetUpExecutable", "eRFTTearDownExecutable", "eRFTProcessInternalMsg",
             "eRFTProcessExternalMsg", "eRFTProcessInternalQueue", "eRFTProcessExternalQueue", "eRFTOnTimeoutExpired",
             "eRFTOnRunProgressNotification", "eRFTPrepareCeasing", "eRFTRunCeaseIteration",
             "eRFTProcFwcErrorHandlerCallback"])]),
    ],
    ids=lambda x: getattr(x, "__name__", None),
)
def test_members_in_definition_order(cls, base, members):
    assert issubclass(cls, base)
    assert [(m.name, m.value) for m in cls.__members__.values()] == members
    # Flag iteration skips the zero member, as the host's does.
    assert [m.name for m in cls] == [n for n, v in members if v or not issubclass(cls, enum.Flag)]


def test_values_are_unique_and_lookups_fail_like_the_host():
    for bad, cls in [(14, PH), (447, PF), (4, SCR), (225, RP), (3831, XS), (3755, FWS), (2750, FWS)]:
        with pytest.raises(ValueError):
            cls(bad)
    assert CTX(41) is CTX.eSetup and SCR(2) is SCR.eScrStop and SCR.eScrStop == 2


def test_members_of_related_enumerations_compare_by_value():
    assert CTX.eSetup == PH.eXTaskSetup == 41
    assert CTX.eProcIntQueue == PH.eXTaskProcIntMsg and CTX.eProcIntQueue != PH.eRblProcIntQueue
    assert RT.eBeprakRbl == FWS.eLanum == 3750 and FWS(3750) is FWS.eLanum and RT(3750) is RT.eBeprakRbl
    assert mf._ERblApiID.eRunExecutable != 0 and mf._ERblApiID(0) is mf._ERblApiID.eRunExecutable
    assert mf._EUTaskApiFuncTag.eXFTRunXTask == mf._ERblApiFuncTag.eRFTRunExecutable == 1
    assert TT.eBedone.compactName == "Bedone" and PH.eXTaskRun.compactName == "XTaskRun"


def _truth_table(cls, predicates, true_for):
    """Rows (predicate, member, expected) over every member."""
    return [(p, m, m.name in true_for[p]) for p in predicates for m in cls]


TASK_TYPE_TRUE = {
    "isCBedone": {"eCBedone"},
    "isBedone": {"eBedone", "eBeprakThread", "eXTaskThread", "eMainXTaskThread"},
    "isKozofu": {"eKozofu", "eBeprakTask", "eXTaskTask", "eMainXTaskTask"},
    "isBeprak": {"eBeprakTask", "eBeprakThread"},
    "isBeprakThread": {"eBeprakThread"},
    "isBeprakTask": {"eBeprakTask"},
    "isXTaskThread": {"eXTaskThread", "eMainXTaskThread"},
    "isMainXTaskThread": {"eMainXTaskThread"},
    "isXTaskTask": {"eXTaskTask", "eMainXTaskTask"},
    "isMainXTaskTask": {"eMainXTaskTask"},
}
PHASE_TRUE = {
    "_isNA": {"eNA"},
    "_isFwHandling": {"eFwHandling"},
    "_isRunnableExecution": {m.name for m in PH if 31 <= m.value <= 38},
    "_isXTaskExecution": {m.name for m in PH if m.value >= 41},
}
CONTEXT_TRUE = {
    "isDontCare": {"eDontCare"}, "isSetup": {"eSetup"}, "isRun": {"eRun"}, "isTeardown": {"eTeardown"},
    "isProcessingQueue": {"eProcIntQueue", "eProcExtQueue"},
}
FEASIBILITY_TRUE = {
    "isFeasible": {"eFeasible"}, "isUnfeasible": {"eUnfeasible"}, "isAborting": {"eAborting"},
    "isInCeaseMode": {"eInCeaseMode"}, "isLcCoreInoperable": {"eLcCoreInoperable"},
    "isSizerimUnavailable": {"eSizerimUnavailable"}, "isOwnLcCompFailureSet": {"eOwnLcCompFailureSet"},
}
BOOKMARK_TRUE = {
    "_isXTaskApiRequest": {m.name for m in BM if 31 <= m.value <= 34},
    "_isXTaskApiBeginAction": {m.name for m in BM if 74 <= m.value <= 77},
}
SELF_CHECK_TRUE = {"_isScrNOK": {"eScrStop", "eScrAbort"}, "_isScrStop": {"eScrStop"}, "_isScrAbort": {"eScrAbort"}}
PROGRESS_TRUE = {
    "isReadyToRun": {"eReadyToRun"}, "isExecuteSetupDone": {"eExecuteSetupDone"},
    "isPostRunPhase": {"eExecuteTeardownDone", "eRunDone"},
}
SERVICE_TRUE = {
    "isLanum": {"eLanum"}, "isPabar": {"ePabar"}, "isSudemip": {"eSudemip"}, "isFwsPMgr": {"eBomizap"},
    "isFwsTmrMgr": {"eFwsTmrMgr"},
}
RUNNABLE_TYPE_TRUE = {
    "isXTaskRunnable": {"eXTaskRbl", "eMainXTaskRbl"},
    "isMainXTaskRunnable": {"eMainXTaskRbl"},
    "isFwRunnable": {"eFwRbl", "eBeprakRbl", "eFwDsprRbl", "eFwProcMgrRbl", "eFwLogRDRbl", "eFwTmrMgrRbl"},
    "isBeprakRunnable": {"eBeprakRbl"},
    "isFwDispatcherRunnable": {"eFwDsprRbl"},
    "isFwProcessMgrRunnable": {"eFwProcMgrRbl"},
    "isFwLogRDRunnable": {"eFwLogRDRbl"},
    "isNelamuMgrRunnable": {"eFwTmrMgrRbl"},
}


@pytest.mark.parametrize(
    "predicate, member, expected",
    _truth_table(TT, TASK_TYPE_TRUE, TASK_TYPE_TRUE)
    + _truth_table(PH, PHASE_TRUE, PHASE_TRUE)
    + _truth_table(CTX, CONTEXT_TRUE, CONTEXT_TRUE)
    + _truth_table(PF, FEASIBILITY_TRUE, FEASIBILITY_TRUE)
    + _truth_table(BM, BOOKMARK_TRUE, BOOKMARK_TRUE)
    + _truth_table(SCR, SELF_CHECK_TRUE, SELF_CHECK_TRUE)
    + _truth_table(RP, PROGRESS_TRUE, PROGRESS_TRUE)
    + _truth_table(FWS, SERVICE_TRUE, SERVICE_TRUE)
    + _truth_table(RT, RUNNABLE_TYPE_TRUE, RUNNABLE_TYPE_TRUE),
)
def test_predicates(predicate, member, expected):
    assert getattr(member, predicate) is expected


LC_COMP = {"eUserRbl": -7711, "eUTRbl": -7711, "eXTaskRbl": -7611, "eMainXTaskRbl": -7613, "eFwRbl": -7511,
           "eBeprakRbl": -7512, "eFwDsprRbl": -7513, "eFwProcMgrRbl": -7514, "eFwLogRDRbl": -7515,
           "eFwTmrMgrRbl": -7516}


@pytest.mark.parametrize("member", list(RT), ids=lambda m: m.name)
def test_runnable_type_conversions(member):
    fwc = member.toFwcID
    if member.value < 3750:
        assert fwc is None
    else:
        assert fwc is FWS(member.value) and RT(fwc.value) is member
    assert member.toLcCompID == LC_COMP[member.name]


def test_service_runnable_iteration_and_conversion_order():
    assert [m.value for m in RT] == [2750, 2751, 2752, 2753, 2754, 3750, 3752, 3753, 3751, 3754]
    assert RT.eFwLogRDRbl.toFwcID is FWS.ePabar
