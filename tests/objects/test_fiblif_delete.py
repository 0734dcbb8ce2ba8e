"""Delete: recursive clean-up of containers, and removal of one key or a range of positions."""

import pytest

from tarvikrte._rfw.fwssys.fwcore.types.fiblif import _AbsObject, _AbsSlotsObject, _AOCommon, _ProtAbsObject
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as E

from testkit import reports  # noqa: F401  (fixture)


class Tracked(_AbsSlotsObject):
    __slots__ = ("tag", "log")

    def __init__(self, tag, log):
        super().__init__()
        self.tag = tag
        self.log = log

    def _CleanUp(self):
        self.log.append(self.tag)


@pytest.fixture
def log():
    return []


def five(log):
    return [Tracked(i, log) for i in range(5)]


@pytest.mark.parametrize("delete", [_AbsObject.Delete, _AbsSlotsObject.Delete, _AOCommon.Delete])
def test_nested_containers_are_emptied_and_their_objects_cleaned(delete, log, reports):
    a, b, c, d = (Tracked(t, log) for t in "abcd")
    inner = [b, c]
    mapping = {"k": d}
    outer = [a, inner, mapping]
    assert delete(outer) is None
    assert sorted(log) == ["a", "b", "c", "d"]
    assert outer == [] and inner == [] and mapping == {}
    assert reports() == []


def test_dictionary_keys_are_deleted_before_values(log):
    class Key(Tracked):
        __slots__ = ()

        def __hash__(self):
            return hash(self.tag)

    mapping = {Key("k1", log): Tracked("v1", log), Key("k2", log): Tracked("v2", log)}
    _AbsObject.Delete(mapping)
    assert log == ["k1", "k2", "v1", "v2"]


@pytest.mark.parametrize("thing", [None, [], {}, 5, "text"])
def test_nothing_to_delete(thing, reports):
    _AbsObject.Delete(thing)
    assert reports() == []


def test_tuples_are_not_walked(log):
    pair = (Tracked(1, log), Tracked(2, log))
    _AbsObject.Delete(pair)
    assert log == []


@pytest.mark.parametrize(
    "start, end, kept",
    [
        ("", None, [0, 1, 2, 3]),
        (-3, None, [0, 1, 2, 3]),
        (-100, None, [0, 1, 2, 3]),
        (1, 3, [0, 3, 4]),
        (3, 1, [0, 3, 4]),
        (1, 5, [0]),
        (0, "", [4]),
        (0, -1, [4]),
        (2, 2, [0, 1, 2, 3, 4]),
        (True, None, [0, 2, 3, 4]),
    ],
)
def test_list_ranges(start, end, kept, log, reports):
    items = five(log)
    _AbsObject.Delete(items, start, end)
    assert [t.tag for t in items] == kept
    assert sorted(log) == sorted(set(range(5)) - set(kept))
    assert reports() == []


@pytest.mark.parametrize(
    "container, start, end, code",
    [
        ("list", 5, None, E.VFE_00481),
        ("list", 2**70, None, E.VFE_00481),
        ("list", 1, 6, E.VFE_00484),
        ("list", 1.5, None, E.VFE_00479),
        ("list", "x", None, E.VFE_00479),
        ("list", 1, 2.0, E.VFE_00482),
        ("empty", 0, None, E.VFE_00476),
        ("tuple", 0, None, E.VFE_00474),
        ("dict", "missing", None, E.VFE_00477),
        ("dict", "k", 1, E.VFE_00478),
    ],
)
def test_refused_removals_change_nothing(container, start, end, code, log, reports):
    objects = {
        "list": five(log),
        "empty": [],
        "tuple": tuple(five(log)),
        "dict": {"k": Tracked("v", log)},
    }[container]
    before = type(objects)(objects)
    _AbsObject.Delete(objects, start, end)
    assert objects == before
    assert log == []
    assert reports() == [code]


def test_dictionary_key_removal_deletes_the_value_only(log):
    class Key(Tracked):
        __slots__ = ()

        def __hash__(self):
            return 1

    key = Key("key", log)
    mapping = {key: Tracked("value", log), "other": Tracked("other", log)}
    _AbsObject.Delete(mapping, key)
    assert log == ["value"]
    assert list(mapping) == ["other"]


def test_banned_objects_leave_the_container_uncleaned(reports):
    class Owned(_ProtAbsObject):
        def _CleanUp(self):
            raise AssertionError("banned clean-up ran")

    owned = Owned(7)
    items = [owned]
    _AbsObject.Delete(items)
    assert items == []
    assert owned._bCleanedUp is False
    assert reports() == []


def test_too_deep_nesting_ends_with_recursion_error():
    deep = []
    for _ in range(100000):
        deep = [deep]
    with pytest.raises(RecursionError):
        _AbsObject.Delete(deep)
