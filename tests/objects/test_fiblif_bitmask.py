"""Bit-mask operations of _EBitMask: tests, add and remove keep the mask's own type."""

import enum

import pytest

from tarvikrte._rfw.fwssys.fwcore.types.fiblif import _EBitMask as BM
from tarvikrte._rfw.fwssys.fwcore.types.sidalir import _FwIntFlag
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as E

from testkit import reports  # noqa: F401  (fixture)


class F(_FwIntFlag):
    eZero = 0
    eA = 1
    eB = 2
    eC = 4


class G(enum.IntFlag):
    eA = 1
    eB = 2


def test_the_class_itself():
    assert issubclass(BM, enum.IntFlag) and not issubclass(BM, _FwIntFlag)
    assert [(n, m.value) for n, m in BM.__members__.items()] == [("eNone", 0)]


@pytest.mark.parametrize(
    "mask, expected",
    [(0, []), (11, [1, 2, 8]), (F.eB | F.eC, [2, 4]), (True, [1]), (-1, [1]), (2**70 + 1, [1, 2**70])],
)
def test_integer_bit_flags_list(mask, expected):
    res = BM.GetIntegerBitFlagsList(mask)
    assert res == expected and all(type(b) is int for b in res)


def test_integer_bit_flags_list_refuses_texts(reports):
    assert BM.GetIntegerBitFlagsList("3") is None
    assert reports() == [E.FE_00103]


@pytest.mark.parametrize(
    "mask, flags, any_, expected",
    [(F.eA, [], False, True), (F.eA, [], True, False),
     (F.eA, F.eZero, False, False), (F(0), F.eZero, False, False),
     (F(0), [F.eA], False, False), (F(0), [F.eA], True, False),
     (F.eA, F.eA | F.eB, False, True),
     (F.eA, [F.eA, F.eB], False, False), (F.eA, [F.eA, F.eB], True, True)],
)
def test_enum_flag_tests(mask, flags, any_, expected, reports):
    assert BM.IsEnumBitFlagSet(mask, flags, bAny_=any_) is expected
    if any_:
        assert BM.IsAnyEnumBitFlagSet(mask, flags) is expected
    assert reports() == []


@pytest.mark.parametrize(
    "mask, flags, expected",
    [(5, [], True), (5, 0, False), (0, 0, False), (0, [1], False), (5, [1, 4], True), (5, [1, 2], False),
     (F.eA, 1, True), (True, 1, True)],
)
def test_integer_flag_tests(mask, flags, expected, reports):
    assert BM.IsIntegerBitFlagSet(mask, flags) is expected
    assert reports() == []


def test_add_and_remove_keep_the_mask_type_and_leave_the_argument():
    mask = F.eA
    added = BM.AddEnumBitFlag(mask, [F.eB, F.eC])
    assert added == F.eA | F.eB | F.eC and type(added) is F and mask == F.eA
    removed = BM.RemoveEnumBitFlag(added, F.eA | F.eB)
    assert removed == F.eC and type(removed) is F
    assert BM.RemoveEnumBitFlag(F.eA, F.eA | F.eB) == F(0)
    assert BM.AddEnumBitFlag(mask, []) is mask
    assert BM.AddIntegerBitFlag(3, [4, 8]) == 15 and type(BM.AddIntegerBitFlag(3, 4)) is int
    assert BM.RemoveIntegerBitFlag(15, [1, 2]) == 12
    as_int_mask = BM.AddIntegerBitFlag(F.eA, 4)
    assert type(as_int_mask) is F and as_int_mask == F.eA | F.eC


def test_a_flag_of_another_enumeration(reports):
    assert BM.IsEnumBitFlagSet(F.eA, G.eA) is False
    assert BM.AddEnumBitFlag(F.eA, G.eB) is None
    assert BM.RemoveEnumBitFlag(F.eA, G.eA) is None
    assert reports() == [E.FE_00424, E.FE_00425, E.FE_00426]
    assert BM.IsEnumBitFlagSet(F.eA, G.eA, bCheckTypeMatch_=False) is True
    added = BM.AddEnumBitFlag(F.eA, G.eB, False)
    assert type(added) is F and added == F.eA | F.eB
    assert type(BM.RemoveEnumBitFlag(F.eA | F.eB, G.eB, False)) is F
    assert reports() == []


@pytest.mark.parametrize(
    "call, answer, codes",
    [(lambda: BM.IsEnumBitFlagSet(F.eA, (F.eA, F.eB)), False, [E.FE_00424]),
     (lambda: BM.IsEnumBitFlagSet(F.eA, 1), False, [E.FE_00424]),
     (lambda: BM.AddEnumBitFlag(F.eA, (F.eA,)), None, [E.FE_00103]),
     (lambda: BM.AddEnumBitFlag(F.eA, 1), None, [E.FE_00103]),
     (lambda: BM.RemoveEnumBitFlag(F.eA, [F.eA, 2]), None, [E.FE_00103]),
     (lambda: BM.IsIntegerBitFlagSet(5, (1,)), False, [E.FE_00103]),
     (lambda: BM.AddIntegerBitFlag("5", 1), None, [E.FE_00103]),
     (lambda: BM.IsEnumBitFlagSet(5, F.eA), False, [E.FE_00103])],
)
def test_refusals(call, answer, codes, reports):
    assert call() is answer
    assert reports() == codes


def test_argument_count_is_checked_by_the_host():
    with pytest.raises(TypeError):
        BM.IsIntegerBitFlagSet(1)
    with pytest.raises(TypeError):
        BM.AddIntegerBitFlag(1, 2, 3)
