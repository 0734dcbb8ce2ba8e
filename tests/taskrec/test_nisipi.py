"""The task badge: keyword-only construction with its ordered checks, the copy form, the queries,
the update of the thread identifiers, the text forms and the clean-up."""

import threading

import pytest

from tarvikrte._rfw.fwssys.fwcore.ipc.tsk import marufe, nisipi

from records_helpers import E, reports  # noqa: F401  (fixture)

N = nisipi._Nisipi
TT, RF, FWS = marufe._ETaskType, marufe._ETaskRightFlag, marufe._EFwsID
MI = nisipi._EMiscInfo
BASE = dict(taskName_="Tsk", taskID_=1005, threadUID_=77, taskType_=TT.eKozofu)

QUERIES = ["isCBedone", "isBedone", "isKozofu", "isBeprak", "isBeprakThread", "isBeprakTask", "isXTaskThread",
           "isMainXTaskThread", "isXTaskTask", "isMainXTaskTask", "isDrivingXTask", "isRcTask", "isEnclosingPyThread",
           "isEnclosingStartupThread", "isAutoEnclosed", "isSupportingExternalQueue", "isSupportingInternalQueue",
           "hasKozofuRight", "hasTobsugRight", "hasXTaskTaskRight", "hasErrorObserverTaskRight",
           "hasDieXcpTargetTaskRight", "hasDieExceptionDelegateTargetTaskRight", "hasForeignErrorListnerTaskRight"]
VALUES = ["fwSID", "dtaskUID", "dtaskName", "threadUID", "threadNID"]


def badge(**kw):
    return N(**{**BASE, **kw})


def assert_invalid(b):
    assert not b.isValid and b._ToString() is None and b.ToString() == ""
    assert not any(getattr(b, q) for q in QUERIES)
    assert all(getattr(b, v) is None for v in VALUES)


def test_only_by_name_and_the_four_are_required():
    with pytest.raises(TypeError):
        N("Tsk", 1005, 77, TT.eKozofu)
    with pytest.raises(TypeError):
        N(taskName_="Tsk", taskID_=1005, threadUID_=77)


def test_a_badge_of_the_four_required_arguments(reports):
    b = badge()
    assert b.isValid and reports() == []
    assert b.hasTobsugRight and not b.hasKozofuRight and b.isKozofu
    assert (b.dtaskName, b.dtaskUID, b.threadUID, b.threadNID, b.fwSID) == ("Tsk", 1005, 77, None, None)
    assert type(b.dtaskUID) is int and type(b.dtaskName) is str
    big = badge(taskID_=2 ** 63 - 1, taskName_="Tsk_" + "x" * 200)
    assert big.isValid and (big.dtaskUID, big.dtaskName) == (2 ** 63 - 1, "Tsk_" + "x" * 200)
    assert not any(getattr(b, q) for q in QUERIES[11:17])
    b2 = badge(trMask_=RF.eKozofu | RF.eDieXcpTarget, fwsID_=FWS.eLanum, taskType_=TT.eBeprakTask)
    assert b2.hasKozofuRight and b2.hasForeignErrorListnerTaskRight and b2.hasDieXcpTargetTaskRight
    assert b2.isBeprak and b2.isBeprakTask and not b2.isBeprakThread and b2.fwSID is FWS.eLanum


# The checks run in this order; the first failing one refuses the badge and reports alone.
@pytest.mark.parametrize("kw, code", [
    (dict(taskID_="1005"), E.FE_00103),
    (dict(taskID_="1005", taskName_="1bad"), E.FE_00103),
    (dict(taskID_=2 ** 63, taskName_="1bad"), E.FE_00103),
    (dict(taskID_=-2 ** 63 - 1), E.FE_00103),
    (dict(taskName_="not an identifier"), E.FE_00089),
    (dict(taskName_=None), E.FE_00089),
    (dict(taskType_=311), E.FE_00103),
    (dict(taskType_=TT.eKozofu, trMask_=0x4000), E.FE_00103),
    (dict(bEnclHThrd_=True), E.VFE_00252),
    (dict(bEnclHThrd_=True, threadNID_="12"), E.FE_00103),
    (dict(bEnclSThrd_=True), E.VFE_00253),
    (dict(bAEnclHThrd_=True, bXQ_=True, taskType_=TT.eBedone), E.VFE_00253),
    (dict(bXQ_=True, taskType_=TT.eBedone), E.VFE_00254),
    (dict(bIQ_=True, taskType_=TT.eXTaskThread), E.VFE_00254),
    (dict(fwsID_=FWS.eLanum.value), E.FE_00103),
    (dict(fwsID_=TT.eKozofu), E.FE_00103),
], ids=lambda v: v.name if isinstance(v, E) else "-".join(v))
def test_refused_arguments(kw, code, reports):
    b = badge(**kw)
    assert reports() == [code]
    assert_invalid(b)
    assert b._bCleanedUp is True


# Every identifier the host accepts names a badge: the plain ones (letters, digits and underscores
# not beginning with a digit, as every generated task name is) and the others, which the host tests.
@pytest.mark.parametrize("name", ["T", "_", "__", "_1", "Tsk_0042", "class", "None", "tâche", "Ωmega", "x\u0301",
                                  "ａｂ"])
def test_accepted_names(name, reports):
    assert name.isidentifier()
    b = badge(taskName_=name)
    assert b.isValid and reports() == [] and b.dtaskName == name


@pytest.mark.parametrize("name", ["", "1bad", "9", "a-b", "a b", "a.b", "a$", "é-", "\u0301x", "a\x00"])
def test_refused_names(name, reports):
    assert not name.isidentifier()
    b = badge(taskName_=name)
    assert reports() == [E.FE_00089]
    assert_invalid(b)


@pytest.mark.parametrize("kw, bits", [
    (dict(bEnclHThrd_=True, threadNID_=42), MI.ebfEnclPyThrd),
    (dict(bEnclHThrd_=True, threadNID_=42, bEnclSThrd_=True, bAEnclHThrd_=True), MI(1 | 2 | 4)),
    # Enclosing a thread, the queue flags are not tested against the type.
    (dict(bEnclHThrd_=True, threadNID_=42, bXQ_=True, bIQ_=True, taskType_=TT.eBedone), MI(1 | 16 | 32)),
    (dict(bXQ_=True, taskType_=TT.eKozofu), MI.ebfExtQueueSupport),
    # Remote control exists for executable tasks and threads only; dropped silently otherwise.
    (dict(bRcTask_=True, taskType_=TT.eKozofu), MI.ebfNone),
    (dict(bRcTask_=True, taskType_=TT.eXTaskTask), MI.ebfRcTask),
    (dict(bRcTask_=True, taskType_=TT.eMainXTaskThread), MI.ebfRcTask),
    # A native identifier without enclosing is stored untested.
    (dict(threadNID_="anything"), MI.ebfNone),
])
def test_accepted_misc_info(kw, bits, reports):
    b = badge(**kw)
    assert b.isValid and reports() == []
    got = MI(sum(m.value for m, q in [(MI.ebfEnclPyThrd, "isEnclosingPyThread"), (MI.ebfAutoEnclPyThrd, "isAutoEnclosed"),
                                      (MI.ebfEnclStartupThrd, "isEnclosingStartupThread"), (MI.ebfRcTask, "isRcTask"),
                                      (MI.ebfExtQueueSupport, "isSupportingExternalQueue"),
                                      (MI.ebfIntQueueSupport, "isSupportingInternalQueue")] if getattr(b, q)))
    assert got == bits
    assert b.threadNID == kw.get("threadNID_")


def test_the_copy_form(reports):
    src = badge(taskType_=TT.eXTaskTask, bRcTask_=True, trMask_=RF.eTobsug | RF.eXTaskTask, fwsID_=FWS.ePabar)
    src._UpdateRuntimeIDs(threadNID_=4242)
    copy = N(taskName_=None, taskID_=None, threadUID_=None, taskType_=None, cloneBy_=src)
    clone = src._Clone()
    for b in (copy, clone):
        assert b is not src and b.isValid
        assert [getattr(b, q) for q in QUERIES] == [getattr(src, q) for q in QUERIES]
        assert [getattr(b, v) for v in VALUES] == [getattr(src, v) for v in VALUES]
    assert reports() == []
    # Independent: a clean-up or update of one leaves the other.
    clone._UpdateRuntimeIDs(threadUID_=5)
    src.CleanUp()
    assert copy.threadUID == 77 and clone.threadUID == 5 and src._Clone() is None
    not_badge = N(taskName_=None, taskID_=None, threadUID_=None, taskType_=None, cloneBy_=object())
    assert reports() == [E.VFE_00250]
    assert_invalid(not_badge)
    from_invalid = N(taskName_=None, taskID_=None, threadUID_=None, taskType_=None, cloneBy_=src)
    assert reports() == [E.VFE_00251]
    assert_invalid(from_invalid)


def test_update_of_the_thread_identifiers(reports):
    b = badge()
    b._UpdateRuntimeIDs()
    assert (b.threadUID, b.threadNID) == (77, None)
    b._UpdateRuntimeIDs(threadNID_=9)
    assert (b.threadUID, b.threadNID) == (77, 9)
    b._UpdateRuntimeIDs(78, 10)
    assert (b.threadUID, b.threadNID) == (78, 10) and reports() == []
    # A value that fails its check is reported and never replaces a good one.
    b._UpdateRuntimeIDs(threadUID_="x", threadNID_=1.5)
    assert reports() == [E.FE_00103, E.FE_00103] and (b.threadUID, b.threadNID) == (78, 10)
    b.CleanUp()
    b._UpdateRuntimeIDs(1, 2)
    assert b.threadUID is None and b.threadNID is None


def test_text_forms():
    b = badge(trMask_=RF.eTobsug, taskType_=TT.eXTaskTask, bRcTask_=True)
    compact = "Tsk[type:313|misc:0x8|rights:0x4000]"
    assert b._ToString() == b.ToString() == str(b) == compact
    assert b._ToString(bExcludeUID_=False) == compact
    assert b._ToString(False) == compact + "|-"
    b._UpdateRuntimeIDs(threadNID_=31)
    assert b._ToString(False) == compact + "|31"
    assert b._ToString(False, False) == b.ToString(bCompact_=False, bExcludeUID_=False) == compact + "|31|77"


def test_a_cycle_through_a_badge_is_collected():
    # The values handed in are kept as given; a cycle through them is found by the collector.
    import gc
    import weakref

    class Holder:
        pass

    h = Holder()
    b = badge(threadUID_=h)
    assert b.threadUID is h
    h.badge = b
    ref = weakref.ref(h)
    del h, b
    gc.collect()
    assert ref() is None
