"""Record types and colours of the log records."""

import enum

import pytest

from tarvikrte._rfw.fwssys.fwcore.logrd.bopafe import _EColorCode, _ELRType

ESC = "\x1b"


def test_record_types_are_unique_int_enums_in_order():
    assert [(m.name, m.value) for m in _ELRType] == [
        ("LR_FREE", 0), ("LR_TRC", 10), ("LR_DBG", 20), ("LR_INF", 30),
        ("LR_KPI", 40), ("LR_WNG", 50), ("LR_ERR", 60), ("LR_FTL", 70)]
    assert issubclass(_ELRType, enum.IntEnum)
    assert _ELRType(60) is _ELRType.LR_ERR and _ELRType.LR_TRC == 10


@pytest.mark.parametrize("member, free, info, warning, error, fatal", [
    (_ELRType.LR_FREE, True, False, False, False, False),
    (_ELRType.LR_TRC, False, False, False, False, False),
    (_ELRType.LR_KPI, False, False, False, False, False),
    (_ELRType.LR_INF, False, True, False, False, False),
    (_ELRType.LR_WNG, False, False, True, False, False),
    (_ELRType.LR_ERR, False, False, False, True, False),
    (_ELRType.LR_FTL, False, False, False, True, True),
])
def test_record_type_predicates(member, free, info, warning, error, fatal):
    assert (member.isFree, member.isInfo, member.isWarning, member.isError, member.isFatal) == \
        (free, info, warning, error, fatal)


@pytest.mark.parametrize("member, value, code", [
    (_EColorCode.NONE, -1, None),
    (_EColorCode.END, 0, ESC + "[0m"),
    (_EColorCode.GREEN, 1, ESC + "[32m"),
    (_EColorCode.BLUE, 2, ESC + "[34m"),
    (_EColorCode.RED, 3, ESC + "[31m"),
    (_EColorCode.YELLOW, 4, ESC + "[33m"),
])
def test_colour_values_and_escape_codes(member, value, code):
    assert member.value == value
    assert member.code == code


def test_colour_order_and_predicates():
    assert [m.name for m in _EColorCode] == ["NONE", "END", "GREEN", "BLUE", "RED", "YELLOW"]
    assert [m.isColor for m in _EColorCode] == [False, False, True, True, True, True]
    assert _EColorCode.END.isEnd and not _EColorCode.NONE.isEnd
    assert [(m.isGreen, m.isBlue, m.isRed, m.isYellow) for m in _EColorCode][2:] == [
        (True, False, False, False), (False, True, False, False),
        (False, False, True, False), (False, False, False, True)]
