"""Rights masks, resource masks and the callback identifiers and tags of user tasks and runnables."""

import pytest

from tarvikrte._rfw.fwssys.fwcore.ipc.tsk import marufe as mf
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as E

from testkit import reports  # noqa: F401  (fixture)

R = mf._ETaskRightFlag
RES = mf._ETaskResFlag
UID = mf._EUTaskApiID
UT = mf._EUTaskApiFuncTag
RID = mf._ERblApiID
RT = mf._ERblApiFuncTag
PH = mf._ETaskXPhaseID

# ---------------------------------------------------------------------------------------------
# Rights
# ---------------------------------------------------------------------------------------------
RIGHTS = ["hasKozofuRight", "hasTobsugRight", "hasXTaskTaskRight", "hasErrorObserverTaskRight",
          "hasDieXcpTargetTaskRight", "hasDieExceptionDelegateTargetTaskRight", "hasForeignErrorListnerTaskRight"]


@pytest.mark.parametrize(
    "mask, expected",
    [
        (R.eNone, {"hasTobsugRight"}),
        (R.eXTaskTask, {"hasTobsugRight", "hasXTaskTaskRight"}),
        (R.eKozofu | R.eTobsug, {"hasKozofuRight"}),
        (R.eDieXcpDelegateTarget, {"hasTobsugRight", "hasDieExceptionDelegateTargetTaskRight",
                                   "hasForeignErrorListnerTaskRight"}),
        (R.eDieXcpTarget, {"hasTobsugRight", "hasDieXcpTargetTaskRight", "hasForeignErrorListnerTaskRight"}),
        (R.eErrorObserver, {"hasTobsugRight", "hasErrorObserverTaskRight"}),
        (R(0x801C), {"hasKozofuRight", "hasErrorObserverTaskRight", "hasDieXcpTargetTaskRight",
                     "hasDieExceptionDelegateTargetTaskRight", "hasForeignErrorListnerTaskRight"}),
        (R(0x10000 | 0x8001), {"hasKozofuRight", "hasXTaskTaskRight"}),
    ],
)
def test_rights_predicates(mask, expected):
    assert {p for p in RIGHTS if getattr(mask, p) is True} == expected
    assert all(getattr(mask, p) is False for p in RIGHTS if p not in expected)


@pytest.mark.parametrize(
    "mask, valid, kozofu, tobsug",
    [
        (R.eNone, True, False, False),
        (R.eKozofu | R.eTobsug, True, False, False),
        (R(0x0020), False, False, False),
        (R(0x10000), True, False, False),
        (R(0x801C), True, True, False),
        (R.eTobsug | R.eXTaskTask, True, False, True),
        (R(0x4020), False, False, False),
        (R._KozofuRightDefaultMask(), True, True, False),
        (R._TobsugRightDefaultMask(), True, False, True),
    ],
)
def test_rights_validity(mask, valid, kozofu, tobsug, reports):
    assert (R._IsValidTaskRightMask(mask), R._IsValidKozofuRightMask(mask), R._IsValidTobsugRightMask(mask)) == \
        (valid, kozofu, tobsug)
    assert reports() == []


@pytest.mark.parametrize("value", [0x8000, "x", None])
def test_rights_predicates_are_asked_of_rights_values_only(value):
    with pytest.raises(TypeError):
        R.hasKozofuRight.fget(value)


def test_default_masks():
    assert R._KozofuRightDefaultMask() is R.eKozofu and R._TobsugRightDefaultMask() is R.eTobsug
    assert R.eKozofu.hasKozofuRight and R.eTobsug.hasTobsugRight


@pytest.mark.parametrize("mask", [0x8000, mf._ETaskResFlag.eTimer, None])
def test_a_mask_of_another_type_is_a_bad_use(mask, reports):
    assert R._IsValidTaskRightMask(mask) is False
    assert reports() == [E.FE_00103]
    assert R._AddXTaskTaskRight(mask) is None
    assert reports() == [E.FE_00103, E.VFE_00315]


@pytest.mark.parametrize(
    "call, expected, codes",
    [
        (lambda: R._AddKozofuRightFlag(R.eNone, [R.eDieXcpTarget, R.eErrorObserver, R.eDieXcpDelegateTarget]),
         0x801C, []),
        (lambda: R._AddKozofuRightFlag(R.eTobsug, R.eNone), 0xC000, []),
        (lambda: R._AddTobsugRightFlag(R.eTobsug, R.eUTTask), 0x4002, []),
        (lambda: R._AddTobsugRightFlag(R.eKozofu, R.eUTTask), None, [E.VFE_00314]),
        # A user-task mask never gains the framework-task right.
        (lambda: R._AddTobsugRightFlag(R.eTobsug, R.eKozofu), None, [E.VFE_00314]),
        (lambda: R._AddTobsugRightFlag(R.eTobsug, [R.eUTTask, R.eKozofu | R.eXTaskTask]), None, [E.VFE_00314]),
        (lambda: R._AddXTaskTaskRight(R.eTobsug), 0x4001, []),
        (lambda: R._AddXTaskTaskRight(R(0x4020)), None, [E.VFE_00315]),
        (lambda: R._AddUnitTestTaskRight(R.eTobsug), 0x4002, []),
        (lambda: R._AddUnitTestTaskRight(R(0x20)), None, [E.VFE_00316]),
        (lambda: R._ETaskRightFlag__IsTaskRightFlagSet(R(0x801C), R.eErrorObserver), True, []),
        (lambda: R._ETaskRightFlag__IsTaskRightFlagSet(R(0x801C), R.eTobsug), False, []),
    ],
)
def test_rights_additions(call, expected, codes, reports):
    res = call()
    if expected is None or isinstance(expected, bool):
        assert res is expected
    else:
        assert type(res) is R and res == expected
    assert reports() == codes


def test_additions_leave_the_mask_unchanged():
    mask = R.eTobsug
    assert R._AddXTaskTaskRight(mask) == 0x4001 and mask == 0x4000


# ---------------------------------------------------------------------------------------------
# Resources
# ---------------------------------------------------------------------------------------------
@pytest.mark.parametrize(
    "call, expected",
    [
        (lambda: RES._GetRessourcesMask(), RES.eNone),
        (lambda: RES._GetRessourcesMask(None), RES.eNone),
        (lambda: RES._GetRessourcesMask(True), RES.eTimer),
        (lambda: RES._GetRessourcesMask(1), RES.eTimer),
        (lambda: RES._IsResourceFlagSet(RES.eNone, RES.eTimer), False),
        (lambda: RES._IsResourceFlagSet(RES.eTimer, RES.eTimer), True),
        (lambda: RES._IsResourceFlagSet(RES.eTimer, [RES.eTimer]), True),
        (lambda: RES._AddResourceFlag(RES.eNone, RES.eTimer), RES.eTimer),
        (lambda: RES._AddResourceFlag(RES.eTimer, RES.eTimer), RES.eTimer),
    ],
)
def test_resources(call, expected, reports):
    assert call() is expected
    assert reports() == []


def test_resource_mask_refuses_flags_of_another_enumeration(reports):
    assert RES._IsResourceFlagSet(RES.eTimer, R.eXTaskTask) is False
    assert reports() == [E.FE_00424]
    assert RES._AddResourceFlag(RES.eNone, R.eXTaskTask) is None
    assert reports() == [E.FE_00425]


# ---------------------------------------------------------------------------------------------
# Callback identifiers and tags
# ---------------------------------------------------------------------------------------------
def test_user_task_callback_names_are_the_texts_of_the_task_class():
    names = ["RunXTask", "SetUpXTask", "TearDownXTask", "ProcessInternalMessage", "ProcessExternalMessage"]
    assert [m.functionName for m in UID] == names
    assert [t.functionName for t in UT] == names[:3]
    assert (UT.eXFTSetUpXTask | UT.eXFTTearDownXTask).functionName == "SetUpXTask"


def test_runnable_callback_names():
    assert [m.functionName for m in RID] == ["_" + m.name[1:] for m in RID]
    assert RID.eOnTimeoutExpired.functionName == "_OnTimeoutExpired"
    assert RT.eRFTProcFwcErrorHandlerCallback == 2048
    assert RT.eRFTProcFwcErrorHandlerCallback.functionName == "_ProcFwcErrorHandlerCallback"
    assert (RT.eRFTProcessExternalQueue | RT.eRFTOnTimeoutExpired).functionName == "_ProcessExternalQueue"


@pytest.mark.parametrize("tag", [UT.eNone, RT.eNone, UT(0), RT(0)])
def test_a_tag_without_bits_has_no_name(tag):
    with pytest.raises(ValueError):
        tag.functionName


@pytest.mark.parametrize(
    "tag, expected",
    [(UT.eNone, False), (UT.eXFTRunXTask, True), (UT.eXFTRunXTask | UT.eXFTTearDownXTask, True)]
    + [(RT.eNone, False), (RT.eRFTOnRunProgressNotification, True), (RT(511), True), (RT.eRFTPrepareCeasing, False),
       (RT.eRFTRunCeaseIteration, False), (RT.eRFTProcFwcErrorHandlerCallback, False), (RT(513), False)],
)
def test_execution_callbacks(tag, expected):
    attr = "isXTaskExecutionAPI" if isinstance(tag, UT) else "isRunnableExecutionAPI"
    assert getattr(tag, attr) is expected


@pytest.mark.parametrize(
    "tag, plain, as_utask",
    [
        (RT.eRFTRunExecutable, PH.eRblRun, PH.eXTaskRun),
        (RT.eRFTSetUpExecutable, PH.eRblSetup, PH.eXTaskSetup),
        (RT.eRFTTearDownExecutable, PH.eRblTeardown, PH.eXTaskTeardown),
        (RT.eRFTOnTimeoutExpired, PH.eRblMisc, PH.eRblMisc),
        (RT.eRFTProcessExternalMsg, PH.eRblProcExtMsg, PH.eXTaskProcExtMsg),
        (RT.eRFTProcessInternalMsg, PH.eRblProcIntMsg, PH.eXTaskProcIntMsg),
        (RT.eRFTProcessExternalQueue, PH.eRblProcExtQueue, PH.eRblProcExtQueue),
        (RT.eRFTProcessInternalQueue, PH.eRblProcIntQueue, PH.eRblProcIntQueue),
        (RT.eRFTOnRunProgressNotification, PH.eRblMisc, PH.eRblMisc),
        (RT.eRFTPrepareCeasing, PH.eNA, PH.eNA),
        (RT.eRFTRunCeaseIteration, PH.eNA, PH.eNA),
        (RT.eRFTProcFwcErrorHandlerCallback, PH.eNA, PH.eNA),
        (RT.eNone, PH.eNA, PH.eNA),
        (RT.eRFTRunExecutable | RT.eRFTSetUpExecutable, PH.eNA, PH.eNA),
        (UT.eXFTRunXTask, PH.eXTaskRun, None),
        (UT.eXFTSetUpXTask, PH.eXTaskSetup, None),
        (UT.eXFTTearDownXTask, PH.eXTaskTeardown, None),
        (UT.eNone, PH.eNA, None),
        (UT.eXFTRunXTask | UT.eXFTSetUpXTask, PH.eNA, None),
    ],
)
def test_phase_of_a_tag(tag, plain, as_utask):
    assert tag.MapToTaskExecutionPhaseID() is plain
    if as_utask is not None:
        assert tag.MapToTaskExecutionPhaseID(True) is as_utask
        assert tag.MapToTaskExecutionPhaseID(bUTask_=True) is as_utask


def test_bUTask_is_asked_only_where_it_decides():
    class Truthless:
        def __bool__(self):
            raise RuntimeError("asked")

    assert RT.eRFTOnTimeoutExpired.MapToTaskExecutionPhaseID(Truthless()) is PH.eRblMisc
    with pytest.raises(RuntimeError):
        RT.eRFTRunExecutable.MapToTaskExecutionPhaseID(Truthless())


RBL_TESTS = ["RunExecutable", "SetUpExecutable", "TearDownExecutable", "OnTimeoutExpired", "ProcessExternalMsg",
             "ProcessInternalMsg", "ProcessExternalQueue", "ProcessInternalQueue", "OnRunProgressNotification",
             "ProcFwcErrorHandlerCallback", "PrepareCeasing", "RunCeaseIteration"]


@pytest.mark.parametrize("name", RBL_TESTS)
def test_each_runnable_mask_test_tests_its_own_tag(name):
    tag = RT["eRFT" + name]
    mask = RT.AddApiFuncTag(RT.DefaultApiMask(), tag)
    assert type(mask) is RT and mask == tag
    assert {n for n in RBL_TESTS if getattr(RT, "IsEnabled" + n)(mask)} == {name}
    assert getattr(RT, "IsEnabled" + name)(eApiMask_=RT(0xFFF))


def test_user_task_mask_tests():
    mask = UT.AddApiFuncTag(UT.DefaultApiMask(), UT.eXFTSetUpXTask)
    assert UT.DefaultApiMask() is UT.eNone
    assert (UT.IsEnabledSetUpXTask(mask), UT.IsEnabledRunXTask(mask), UT.IsEnabledTearDownXTask(mask)) == \
        (True, False, False)
    assert UT.IsEnabledApiFunction(UT(7), [UT.eXFTRunXTask, UT.eXFTTearDownXTask])
    assert not UT.IsEnabledApiFunction(UT(7), UT.eNone)
    assert not RT.IsEnabledApiFunction(RT(0xFFF), RT.eNone)


def test_masks_of_the_other_enumeration_are_refused(reports):
    assert UT.IsEnabledRunXTask(RT.eRFTRunExecutable) is False
    assert reports() == [E.FE_00424]
    assert RT.IsEnabledRunExecutable(UT.eXFTRunXTask) is False
    assert reports() == [E.FE_00424]
    assert RT.AddApiFuncTag(RT.eNone, UT.eXFTRunXTask) is None
    assert reports() == [E.FE_00425]
    assert UT.AddApiFuncTag(3, UT.eXFTRunXTask) is None


@pytest.mark.parametrize("call", [lambda: RT.IsEnabledRunExecutable(), lambda: UT.DefaultApiMask(1),
                                  lambda: RT.AddApiFuncTag(RT.eNone), lambda: UT.IsEnabledApiFunction(1, 2, 3),
                                  lambda: UT.IsEnabledRunXTask(mask_=UT.eNone)])
def test_wrong_arguments_are_the_hosts_argument_error(call):
    with pytest.raises(TypeError):
        call()
