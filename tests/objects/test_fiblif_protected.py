"""Owner-protected objects: the owner pass, the banned plain clean-up and the owner's clean-up."""

import gc

import pytest

from tarvikrte._rfw.fwssys.fwcore.types.fiblif import _AOCommon, _ProtAbsObject, _ProtAbsSlotsObject
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as E

from testkit import earlier_garbage_collected, reports  # noqa: F401  (fixtures)

CLASSES = [(_ProtAbsObject, E.VFE_00485), (_ProtAbsSlotsObject, E.VFE_00486)]


def owned_class(base, log, cleanup=True, owner=True):
    ns = {}
    if cleanup:
        ns["_CleanUp"] = lambda self: log.append("std")
    if owner:
        ns["_CleanUpByOwnerRequest"] = lambda self: log.append("owner")
    return type("Owned" + base.__name__, (base,), ns)


@pytest.fixture(params=CLASSES, ids=lambda p: p[0].__name__)
def kind(request):
    return request.param


def test_banned_object_is_released_by_its_owner_only(kind, reports):
    base, _ = kind
    log = []
    obj = owned_class(base, log)(5)
    assert (obj._myPPass, obj._isCUB, obj._bCleanedUp) == (5, True, False)
    obj.CleanUp()
    obj.CleanUpByOwnerRequest(4)
    obj.CleanUpByOwnerRequest(None)
    assert log == [] and obj._bCleanedUp is False
    obj.CleanUpByOwnerRequest(5)
    assert log == ["owner"]
    assert (obj._myPPass, obj._isCUB, obj._bCleanedUp) == (None, None, True)
    obj.CleanUpByOwnerRequest(5)
    obj.CleanUp()
    assert log == ["owner"]
    assert reports() == []


@pytest.mark.parametrize("ppass", ["5", 5.0, None, [5]])
def test_a_refused_pass_marks_the_object_without_running_a_hook(kind, ppass, reports):
    base, code = kind
    log = []
    obj = owned_class(base, log)(ppass)
    assert reports() == [code]
    assert log == []
    assert (obj._myPPass, obj._isCUB, obj._bCleanedUp) == (None, None, True)
    obj.CleanUp()
    obj.CleanUpByOwnerRequest(ppass)
    assert log == []


@pytest.mark.parametrize("ppass", [True, 2**80, -3])
def test_any_integer_is_a_pass(kind, ppass):
    obj = kind[0](ppass)
    assert obj._myPPass is ppass


def test_without_ban_the_plain_cleanup_runs_and_the_owner_drops_the_pass(kind):
    log = []
    obj = owned_class(kind[0], log)(5, bBanCleanup_=False)
    assert obj._isCUB is False
    obj.CleanUp()
    assert log == ["std"]
    obj.CleanUpByOwnerRequest(5)
    assert log == ["std"]
    assert (obj._myPPass, obj._isCUB) == (None, None)


@pytest.mark.parametrize("ban, banned", [(2, True), ("yes", True), (0, False), ([], False), (None, False)])
def test_the_ban_flag_is_kept_as_given_and_bans_by_its_truth(kind, ban, banned):
    log = []
    obj = owned_class(kind[0], log)(5, ban)
    assert obj._isCUB is ban
    obj.CleanUp()
    assert log == ([] if banned else ["std"])


def test_without_a_cleanup_hook_the_flag_stays_false(kind, reports):
    log = []
    obj = owned_class(kind[0], log, cleanup=False)(5, False)
    obj.CleanUp()
    assert obj._bCleanedUp is False
    before = _AOCommon._AOCommon__totalNumMissingManagedCleanup
    del obj
    gc.collect()
    assert _AOCommon._AOCommon__totalNumMissingManagedCleanup == before + 1
    assert reports() == []


def test_without_an_owner_hook_the_request_only_marks(kind):
    log = []
    obj = owned_class(kind[0], log, owner=False)(5)
    obj.CleanUpByOwnerRequest(5)
    assert log == [] and obj._bCleanedUp is True and obj._myPPass is None


def test_second_construction_keeps_pass_and_ban(kind):
    base = kind[0]
    obj = base(5)
    base.__init__(obj, 9, False)
    assert (obj._myPPass, obj._isCUB) == (5, True)


def test_after_the_owner_a_reset_object_cleans_up_plainly(kind):
    log = []
    obj = owned_class(kind[0], log)(5)
    obj.CleanUpByOwnerRequest(5)
    obj.ResetCleanupFlag()
    obj.CleanUp()
    assert log == ["owner", "std"]


@pytest.mark.parametrize("with_hook", [False, True], ids=["no-hook", "hook"])
def test_unconstructed_object_is_reported_only_when_a_cleanup_would_run(kind, with_hook, reports):
    # Without a ban flag the replaced CleanUp goes on to the hook test: no _CleanUp ends it
    # silently, a _CleanUp reaches the protocol's clean-up, which reports the missing construction.
    log = []
    cls = owned_class(kind[0], log, cleanup=with_hook)
    cls.__init__ = lambda self: None
    obj = cls()
    obj.CleanUp()
    assert reports() == ([E.VFE_00472] if with_hook else [])
    assert log == []


def test_protected_classes_keep_their_base_shapes():
    dyn = _ProtAbsObject(1)
    dyn.extra = 1
    with pytest.raises(AttributeError):
        _ProtAbsSlotsObject(1).extra = 1
