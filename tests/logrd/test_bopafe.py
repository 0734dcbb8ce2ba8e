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


# --- the record provider interface and the log record -------------------------------------------

from tarvikrte._rfw.fwssys.fwcore.logrd.bopafe import _Bopafe, _IRDLogRP  # noqa: E402


class Provider(_IRDLogRP):
    """A provider whose text may change between reads; counts its clean-ups."""

    def __init__(self, text="p"):
        self.text, self.cleaned = text, 0

    @property
    def _recStr(self):
        return self.text

    def _CleanUpLE(self):
        self.cleaned += 1


def test_provider_interface_is_empty():
    rp = _IRDLogRP()
    assert rp._recStr is None and rp._bopafe is None and rp._CleanUpLE() is None
    with pytest.raises(AttributeError):
        rp.anything = 1  # no fields


def test_registered_class_counts_as_provider():
    class Foreign:
        _recStr = "foreign"

        def __init__(self):
            self.cleaned = 0

        def _CleanUpLE(self):
            self.cleaned += 1

    _IRDLogRP.register(Foreign)
    f = Foreign()
    rec = _Bopafe(f, _EColorCode.NONE, _ELRType.LR_INF)
    assert rec._recToStr == "foreign"
    rec._CleanUp()
    assert f.cleaned == 1


def test_record_from_text_defaults():
    rec = _Bopafe("abc")
    assert rec._recColor is _EColorCode.NONE and rec._recType is _ELRType.LR_FREE
    assert rec._recToStr == "abc" and rec._recItem == "abc"
    with pytest.raises(AttributeError):
        rec.extra = 1  # a fixed field set


def test_record_on_provider_renders_at_each_read():
    p = Provider("one")
    rec = _Bopafe(p, _EColorCode.GREEN, _ELRType.LR_INF)
    assert rec._recItem is p and rec._recToStr == "one"
    p.text = "two"
    assert rec._recToStr == "two"


@pytest.mark.parametrize("rtype, provider_cleanups", [
    (_ELRType.LR_FREE, 1), (_ELRType.LR_INF, 1), (_ELRType.LR_WNG, 1),
    (_ELRType.LR_ERR, 0), (_ELRType.LR_FTL, 0),
])
def test_cleanup_releases_provider_below_error_only(rtype, provider_cleanups):
    p = Provider()
    rec = _Bopafe(p, _EColorCode.RED, rtype)
    rec._CleanUp()
    assert p.cleaned == provider_cleanups
    assert (rec._recColor, rec._recItem, rec._recType) == (None, None, None)
    rec._CleanUp()  # a second clean-up calls nothing
    assert p.cleaned == provider_cleanups


def test_text_after_cleanup_fails_never_stale():
    rec = _Bopafe("gone", _EColorCode.RED, _ELRType.LR_INF)
    rec._CleanUp()
    with pytest.raises(RuntimeError):
        rec._recToStr


def test_record_built_on_none_keeps_colour_and_type_at_cleanup():
    rec = _Bopafe(None, _EColorCode.BLUE, _ELRType.LR_KPI)
    rec._CleanUp()
    assert rec._recColor is _EColorCode.BLUE and rec._recType is _ELRType.LR_KPI
    with pytest.raises(RuntimeError):
        rec._recToStr


def test_failing_provider_cleanup_leaves_record_untouched():
    class Bad(Provider):
        def _CleanUpLE(self):
            raise ValueError("no")

    p = Bad()
    rec = _Bopafe(p, _EColorCode.YELLOW, _ELRType.LR_WNG)
    with pytest.raises(ValueError):
        rec._CleanUp()
    assert rec._recItem is p and rec._recColor is _EColorCode.YELLOW


def test_failing_provider_text_reaches_reader():
    class Bad(Provider):
        @property
        def _recStr(self):
            raise KeyError("text")

    with pytest.raises(KeyError):
        _Bopafe(Bad())._recToStr


def test_provider_holding_its_record_is_collected():
    import gc
    import weakref

    class Holder(_IRDLogRP):
        __slots__ = ("rec", "__weakref__")

        @property
        def _recStr(self):
            return "held"

    p = Holder()
    p.rec = _Bopafe(p, _EColorCode.NONE, _ELRType.LR_ERR)
    alive = weakref.ref(p)
    del p
    gc.collect()
    assert alive() is None
