"""The data-exchange exceptions: what they record, how they bound their serialised size, their
serialisation and text form. The class-wide maximum is process-wide state: tests that set it run
in an interpreter of their own; the others run with none in force, as in a process that never
started the framework."""

import gc
import pickle
import textwrap
import threading
import weakref

import pytest

from pxs_helpers import E, PSXcp, TSXcp, Xcp, no_block_left_behind  # noqa: F401
from tarvikrte._rfw.fwtdb.gilado import _EGilado
from tarvikrte._rfw.fwtdb.runuti import _Runuti


def text(tid):
    return _Runuti.GetText(getattr(_EGilado, tid))


DEFAULT_MSG = text("eLogMsg_PxsException_TID_001")
NOT_SERIALISABLE = text("eLogMsg_PxsException_TID_016")


def size(obj):
    return len(pickle.dumps(obj))


def ref_shorten(t, bound, type_name=None):
    """Shortening step by step: cut 32 characters, append three dots, until the serialised text
    fits. A step that changes nothing goes to the dots, and the dots end it."""
    dots = "..."
    try:
        n = size(t)
    except Exception:
        t = f"{type_name} {NOT_SERIALISABLE}"
        n = size(t)
    while n > bound:
        nt = t[: len(t) - 32] + dots
        if nt == t:
            if t == dots:
                break
            nt = dots
        t, n = nt, size(nt)
    return t, n


class Picky(Exception):
    """Serialises, but cannot be restored: its constructor wants two arguments."""

    def __init__(self, a, b):
        super().__init__(a)


class Unprintable(Exception):
    def __str__(self):
        raise RuntimeError("no text")


def test_classes_and_base_arguments():
    assert issubclass(Xcp, Exception) and issubclass(PSXcp, Xcp) and issubclass(TSXcp, Xcp)
    for cls in (Xcp, PSXcp, TSXcp):
        assert cls().args == (cls.__name__,)
    assert Xcp._PxsException__MAX_XPS is None


def test_without_a_maximum_only_the_parent_side_records():
    # a parent-side exception never travels in a token: message and code always stay
    ps = PSXcp("  token gone  ", E.eUnlinkRteToken)
    assert (ps.message, ps.code, ps.reason, ps.reasonType) == ("token gone", E.eUnlinkRteToken, None, None)
    assert PSXcp().message == DEFAULT_MSG and PSXcp().code is None
    for x in (Xcp("m", 47), TSXcp("m", 47)):
        assert (x.message, x.code, x.reason, x.reasonType, x.isCausedByException) == (None,) * 4 + (False,)
        assert str(x).startswith(text("eLogMsg_PxsException_TID_002").format(type(x).__name__[1:], "-", None))


def test_parent_side_with_a_cause_without_a_maximum():
    cause = ValueError("why")
    ps = PSXcp("m", 48, cause)
    assert ps.reason is cause and ps.reasonType is ValueError and ps.isCausedByException


@pytest.mark.parametrize(
    "max_xps, with_cause, records",
    [
        (None, False, False),
        (0, False, False),
        (-5, False, False),
        ("9728", False, False),
        (9728.0, False, False),
        (256, False, False),
        (257, False, True),
        (767, True, False),
        (768, True, True),
        (9728, True, True),
        (9728, False, True),
        (True, False, False),
    ],
)
def test_what_a_maximum_lets_an_exception_record(max_xps, with_cause, records):
    cause = KeyError("k") if with_cause else None
    x = TSXcp("message", E.eOtherXcpByChildProcess, cause, max_xps)
    assert (x.message is not None) == records
    assert (x.code is E.eOtherXcpByChildProcess) == records
    assert x.isCausedByException == (records and with_cause)


@pytest.mark.parametrize(
    "msg, expected",
    [("  hello  ", "hello"), ("\t\n ", DEFAULT_MSG), ("", DEFAULT_MSG), (None, DEFAULT_MSG), (42, DEFAULT_MSG)],
)
def test_message(msg, expected):
    assert TSXcp(msg, 1, None, 9728).message == expected


@pytest.mark.parametrize("code", ["47", 47.0, None, object()])
def test_a_code_that_is_no_integer_is_not_recorded(code):
    assert TSXcp("m", code, None, 9728).code is None


@pytest.mark.parametrize("code", [47, E.eOtherXcpByChildProcess, True, 2**80])
def test_an_integer_code_is_stored_as_it_is(code):
    assert TSXcp("m", code, None, 9728).code is code


def test_code_is_writable_without_checks():
    x = TSXcp("m", 47, None, 9728)
    x.code = "text"
    assert x.code == "text"
    x.code = lambda: 0  # no longer serialisable
    assert x._Serialize() is None


@pytest.mark.parametrize(
    "length, bound",
    [
        (10, 9472), (31, 20), (32, 40), (33, 40), (61, 50), (1000, 300), (5000, 9472), (40000, 9472),
        (40000, 512), (100, 1), (100, 17), (100, 18), (100, 19), (29, 40), (30, 20), (65600, 65550),
        (65600, 65546), (70000, 65552), (300, 273),
    ],
)
@pytest.mark.parametrize("alphabet", ["abcdefgh", "é€x", "\U0001F600z", "a\ud800b"])
def test_message_shortening_matches_the_stepwise_rule(length, bound, alphabet):
    msg = (alphabet * (length // len(alphabet) + 1))[:length]
    msg = "M" + msg[1:-1] + "M" if length > 2 else msg  # no blanks to strip at either end
    x = TSXcp(msg, 1, None, bound + 256)
    expected, n = ref_shorten(msg, bound)
    assert x.message == expected
    if n <= bound:
        assert size(x.message) <= bound
    if x.message != msg:
        assert x.message.endswith("...")


def test_message_bound_with_and_without_a_cause():
    msg = "m" * 20000
    alone = TSXcp(msg, 1, None, 9728)
    caused = TSXcp(msg, 1, ValueError("v"), 9728)
    assert alone.message == ref_shorten(msg, 9472)[0] and size(alone.message) <= 9472
    assert caused.message == ref_shorten(msg, 512)[0] and size(caused.message) <= 512
    assert caused.reason is not None


def test_exact_bound_is_kept():
    # a message whose serialised size is exactly the bound stays whole; one more byte is cut
    msg = "a" * 9472
    while size(msg) > 9472:
        msg = msg[:-1]
    assert size(msg) == 9472
    assert TSXcp(msg, 1, None, 9728).message == msg
    assert TSXcp(msg + "b", 1, None, 9728).message.endswith("...")


def test_a_cause_that_fits_stays_the_exception():
    cause = ValueError("small")
    x = TSXcp("m", 55, cause, 9728)
    assert x.reason is cause and x.reasonType is ValueError and x.isCausedByException


@pytest.mark.parametrize("cause_len", [9300, 9500, 20000, 200000])
def test_a_cause_too_large_becomes_its_shortened_text(cause_len):
    cause = ValueError("y" * cause_len)
    x = TSXcp("m", 55, cause, 9728)
    room = 9472 - size("m")
    if size(cause) <= room:
        assert x.reason is cause
    else:
        assert x.reason == ref_shorten(str(cause), room)[0] and x.reason.endswith("...")
    assert x.reasonType is ValueError
    assert len(x._Serialize()) <= 9728


def test_cause_that_cannot_be_serialised():
    cause = ValueError("holds a lock")
    cause.lock = threading.Lock()
    x = TSXcp("m", 55, cause, 9728)  # never raises because of its cause
    assert x.reason == "holds a lock" and x.reasonType is ValueError
    back = pickle.loads(x._Serialize())
    assert (back.message, back.code, back.reason, back.reasonType) == ("m", 55, "holds a lock", ValueError)


def test_cause_of_a_local_class_keeps_a_type_the_reader_resolves():
    class Local(OSError):
        pass

    x = TSXcp("m", 55, Local("local"), 9728)
    assert x.reason == "local" and x.reasonType is OSError
    assert pickle.loads(x._Serialize()).reasonType is OSError


def test_cause_that_serialises_but_cannot_be_restored():
    x = TSXcp("m", 55, Picky("a", "b"), 9728)
    assert x.reason == "a" and x.reasonType is Picky
    assert pickle.loads(x._Serialize()).reason == "a"


def test_cause_without_a_text_and_without_serialisation():
    cause = Unprintable()
    cause.lock = threading.Lock()
    x = TSXcp("m", 55, cause, 9728)
    assert x.reason == f"Unprintable {NOT_SERIALISABLE}" and x.reasonType is Unprintable


@pytest.mark.parametrize("cls", [PSXcp, TSXcp])
def test_serialisation_keeps_class_and_fields(cls):
    args = ("message", E.eWriteRteToken, KeyError("k"))
    x = cls(*args) if cls is PSXcp else cls(*args, 9728)
    back = pickle.loads(x._Serialize())
    assert type(back) is cls and back.args == (cls.__name__,)
    assert (back.message, back.code, back.reasonType) == ("message", E.eWriteRteToken, KeyError)
    assert back.code is E.eWriteRteToken and isinstance(back.reason, KeyError) and back.reason.args == ("k",)


def test_text_form():
    x = TSXcp("msg", E.eDisallowedXcpDataType, ValueError("v"), 9728)
    expected = text("eLogMsg_PxsException_TID_002").format("PxsTSException", E.eDisallowedXcpDataType, "msg")
    expected += text("eLogMsg_PxsException_TID_003").format("ValueError", x.reason)
    assert str(x) == expected
    assert str(PSXcp("m")) == text("eLogMsg_PxsException_TID_002").format("PxsPSException", "-", "m")


def test_raised_and_caught_like_any_exception():
    with pytest.raises(Xcp) as info:
        raise PSXcp("m", 45)
    assert info.value.code == 45


def test_python_subclass_built_and_dropped():
    class Mine(TSXcp):
        pass

    m = Mine("hello", 47, None, 9728)
    assert m.args == ("Mine",) and str(m).startswith(text("eLogMsg_PxsException_TID_002").format("ine", 47, "hello"))
    r = weakref.ref(m)
    del m
    gc.collect()
    assert r() is None


def test_a_cycle_through_the_reason_is_collected():
    class Holder(Exception):
        pass

    cause = Holder("c")
    x = TSXcp("m", 55, cause, 9728)
    cause.back = x  # the reason refers back to the exception
    refs = weakref.ref(x), weakref.ref(cause)
    del x, cause
    gc.collect()
    assert all(r() is None for r in refs)


@pytest.mark.parametrize("self_", [1, None, ValueError("x")])
def test_operations_refuse_other_objects(self_):
    with pytest.raises(TypeError):
        Xcp.message.fget(self_)
    with pytest.raises(TypeError):
        Xcp._Serialize(self_)


# --- the class-wide maximum, and how shortening scales: interpreters of their own --------------

def test_class_wide_maximum(snippet):
    res = snippet(textwrap.dedent("""
        import sys, os
        from pxs_helpers import *
        assert Xcp("m", 1).message is None
        Xcp._DepInjection(9728)
        assert Xcp._PxsException__MAX_XPS == 9728 and TSXcp._PxsException__MAX_XPS == 9728
        assert (Xcp("m", 1).message, TSXcp("m", 2).code) == ("m", 2)
        assert TSXcp("m", 2, None, 0).message is None  # an explicit maximum wins
        Xcp._DepInjection(300)  # unchecked; a parent-side exception still records (with its own bound)
        assert PSXcp("m", 3, ValueError("v")).reason is not None
        Xcp._DepInjection(None)
        assert TSXcp("m", 2).message is None and PSXcp("m", 2).message == "m"
        print("ok")
    """))
    assert res.returncode == 0 and "ok" in res.stdout, res.stdout + res.stderr


def test_class_wide_maximum_set_through_its_attribute(snippet):
    # the base class's attribute is the maximum's face: assigning or deleting it there sets the
    # maximum; a derived class's own attribute of that name is that class's alone
    res = snippet(textwrap.dedent("""
        from pxs_helpers import *
        Xcp._PxsException__MAX_XPS = 9728
        assert (Xcp("m", 1).message, TSXcp("m", 2).code, TSXcp._PxsException__MAX_XPS) == ("m", 2, 9728)
        TSXcp._PxsException__MAX_XPS = None
        assert TSXcp("m", 2).message == "m" and Xcp._PxsException__MAX_XPS == 9728
        del TSXcp._PxsException__MAX_XPS
        del Xcp._PxsException__MAX_XPS
        assert TSXcp("m", 2).message is None and not hasattr(Xcp, "_PxsException__MAX_XPS")
        Xcp._DepInjection("x")  # kept as given, no maximum
        assert Xcp._PxsException__MAX_XPS == "x" and TSXcp("m", 2).message is None
        setattr(Xcp, "_PxsException_" + "_MAX_XPS", 9728)  # a name built at run time
        assert TSXcp("m", 2).message == "m"
        print("ok")
    """))
    assert res.returncode == 0 and "ok" in res.stdout, res.stdout + res.stderr


def test_shortening_jumps_near_the_cut(snippet):
    # the step-by-step rule would serialise a text of a million characters some 34000 times
    res = snippet(textwrap.dedent("""
        import pickle
        real = pickle.dumps
        calls = [0]
        def counting(*a, **k):
            calls[0] += 1
            return real(*a, **k)
        pickle.dumps = counting
        import tarvikrte
        from tarvikrte._rfw.fwssys.fwmp.pxs.tamozog import _PxsTSException
        msg = "m" * 1_000_000
        x = _PxsTSException(msg, 1, ValueError("r" * 1_000_000), 9728)
        assert len(real(x.message)) <= 512 and x.message.endswith("...")
        assert len(real(x)) <= 9728
        print("calls", calls[0])
    """))
    assert res.returncode == 0, res.stdout + res.stderr
    calls = int(res.stdout.split("calls")[1])
    assert calls < 100, calls


@pytest.mark.parametrize("max_xps", [257, 258, 270, 273, 274, 768, 769, 785])
def test_a_bound_too_small_for_the_dots_still_ends(max_xps):
    x = TSXcp("m" * 5000, 1, ValueError("v" * 5000) if max_xps >= 768 else None, max_xps)
    assert x.message.endswith("...")
