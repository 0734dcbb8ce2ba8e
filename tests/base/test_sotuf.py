"""The callback wrapper: classification of callback specs, refusals, call, equality, hash, clone."""

import collections  # noqa: F401  (a loaded module with a class in it)
import gc
import posixpath
import sys
import weakref

import pytest

import tarvikrte  # noqa: F401  (loads the deliverables)
from tarvikrte._rfw.fwssys.fwcore.base.sotuf import _ECIFSpecType as K
from tarvikrte._rfw.fwssys.fwcore.base.sotuf import _Sotuf
from tarvikrte._rfw.fwssys.fwcore.types.sidalir import _FwIntEnum
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as E
from tarvikrte._rfw.fwtdb.runuti import _EGilado, _Runuti
from testkit import framework_warnings_shown  # noqa: F401  (fixture)

# The codes the wrapper reports; a report is recognised by the code's signed value in its line.
WRAPPER_CODES = [E.FE_00070, E.FE_00071, E.FE_00072, E.FE_00073, E.FE_00074, E.FE_00075, E.FE_00076,
                 E.FE_00077, E.FE_00562, E.FE_00931]


def plain(a, b=2):
    return ("plain", a, b)


class Target:
    def method(self, x):
        return ("method", self, x)

    @staticmethod
    def static(x):
        return ("static", x)

    @classmethod
    def klass(cls, x):
        return ("klass", cls, x)

    def __call__(self, *args, **kwargs):
        return ("call", args, kwargs)


class Derived(Target):
    pass


class NotCallable:
    pass


TARGET = Target()


@pytest.fixture
def reports(capsys):
    """Answers the wrapper's error codes reported since the last call, in catalogue order."""
    def read():
        out, err = capsys.readouterr()
        text = out + err
        return [c for c in WRAPPER_CODES if str(c.toSInt) in text], text
    read()
    return read


def text(name):
    return _Runuti.GetText(getattr(_EGilado, name))


def fields(w):
    return (w.ifSpecType, w.ifsoruce, w._callbackFunction, w.callbackName)


# ------------------------------------------------------------------------------------------------
# The kind enumeration
# ------------------------------------------------------------------------------------------------

def test_spec_type_members_and_properties():
    assert [(m.name, int(m)) for m in K] == [
        ("eInvalid", 0), ("eByFunction", 1), ("eByModuleFunction", 2), ("eByStaticMethod", 3),
        ("eByInstanceMethod", 4), ("eByCallableIF", 5), ("eByCallableInstance", 6), ("eByCallableClass", 7)]
    assert issubclass(K, _FwIntEnum) and K.eByFunction == 1 and K.eByCallableClass.compactName == "ByCallableClass"
    props = ["isSpecifiedByStaticMethod", "isSpecifiedByInstanceMethod", "isSpecifiedByFunction",
             "isSpecifiedByModuleFunction", "isSpecifiedByCallableIF", "isSpecifiedByCallableInstance",
             "isSpecifiedByCallableClass"]
    owners = [K.eByStaticMethod, K.eByInstanceMethod, K.eByFunction, K.eByModuleFunction, K.eByCallableIF,
              K.eByCallableInstance, K.eByCallableClass]
    for m in K:
        assert m.isValidSpec is (m is not K.eInvalid)
        assert [getattr(m, p) for p in props] == [m is o for o in owners]


# ------------------------------------------------------------------------------------------------
# Classification
# ------------------------------------------------------------------------------------------------

@pytest.mark.parametrize("args, kind, source, func, name", [
    ((plain,), K.eByFunction, plain, plain, "plain"),
    ((TARGET.method,), K.eByInstanceMethod, TARGET, TARGET.method, "method"),
    (("posixpath", "join"), K.eByModuleFunction, posixpath, posixpath.join, "join"),
    ((posixpath, "join"), K.eByModuleFunction, posixpath, posixpath.join, "join"),
    ((Target, "method"), K.eByStaticMethod, Target, Target.method, "method"),
    ((Target, "static"), K.eByStaticMethod, Target, Target.static, "static"),
    ((Target, "klass"), K.eByStaticMethod, Target, Target.klass, "klass"),
    ((TARGET, "method"), K.eByInstanceMethod, TARGET, TARGET.method, "method"),
    ((TARGET, "klass"), K.eByInstanceMethod, TARGET, TARGET.klass, "klass"),
    ((Target,), K.eByCallableClass, Target, Target, "Target"),
    ((TARGET,), K.eByCallableInstance, TARGET, TARGET, "__call__"),
    ((len,), K.eByCallableInstance, len, len, "__call__"),  # a host built-in is neither kind of function
], ids=["function", "bound-method", "module-name", "module", "class-method-name", "class-static",
        "class-classmethod", "object-method", "object-classmethod", "class-alone", "callable-object", "builtin"])
def test_accepted_specifications(reports, args, kind, source, func, name):
    w = _Sotuf(*args)
    assert w.isValid and w.ifSpecType is kind
    assert w.ifsoruce is source and w._callbackFunction == func and w.callbackName == name
    assert type(w.callbackName) is str
    assert _Sotuf.IsValidCallableSpec(*args) is True and _Sotuf.GetCallableSpecType(*args) is kind
    assert _Sotuf._Sotuf__EvaluateSpec(*args) == (kind, source, func, name)
    for prop in ["isSpecifiedByStaticMethod", "isSpecifiedByInstanceMethod", "isSpecifiedByCallableInstance",
                 "isSpecifiedByCallableClass", "isSpecifiedByFunction", "isSpecifiedByModuleFunction"]:
        assert getattr(w, prop) is getattr(kind, prop)
    assert reports()[0] == []


def test_method_name_given_as_text_subclass_is_stored_as_plain_text():
    class Name(str):
        pass
    w = _Sotuf(Target, Name("static"))
    assert w.callbackName == "static" and type(w.callbackName) is str


# (args, code, reported even when quiet)
REFUSED = [
    ((None,), E.FE_00072, False),
    ((None, 5), E.FE_00072, False),  # the none source is found before the bad name
    ((plain, 5), E.FE_00073, True),
    ((Target, 5), E.FE_00073, True),
    ((TARGET, 2.5), E.FE_00073, True),
    (("tarvik_no_such_module_xyz", "f"), E.FE_00074, False),
    ((Target, "missing"), E.FE_00075, False),
    ((Target, ""), E.FE_00075, False),
    ((posixpath, "sep"), E.FE_00075, False),  # a text attribute
    (("collections", "OrderedDict"), E.FE_00075, False),  # a class in a module
    (("posixpath", "genericpath"), E.FE_00075, False),  # a module in a module
    ((sys, "getrefcount"), E.FE_00075, False),  # a host built-in
    ((TARGET, "static"), E.FE_00076, True),  # read through an object it is a plain function
    (("text",), E.FE_00077, False),
    ((NotCallable(),), E.FE_00077, False),
    ((42,), E.FE_00077, False),
]


@pytest.mark.parametrize("args, code, always", REFUSED,
                         ids=[f"{c.name}-{i}" for i, (_, c, _) in enumerate(REFUSED)])
def test_refused_specifications_are_reported_by_their_rule(reports, args, code, always):
    w = _Sotuf(*args)  # reports by default
    assert not w.isValid and fields(w) == (None, None, None, None)
    assert reports()[0] == [code]

    assert _Sotuf.IsValidCallableSpec(*args) is False  # quiet by default
    assert _Sotuf.GetCallableSpecType(*args) is K.eInvalid
    assert _Sotuf(*args, bThrowx_=False).isValid is False
    assert reports()[0] == ([code] if always else [])

    assert _Sotuf.CreateInstance(*args) is None
    assert reports()[0] == ([code] if always else [])
    assert _Sotuf._Sotuf__EvaluateSpec(*args, bThrowx_=False) == (K.eInvalid, None, None, None)


def test_module_name_is_looked_up_never_imported(reports):
    name = "tarvik_never_imported_module"
    assert _Sotuf(name, "f").isValid is False
    assert name not in sys.modules


@pytest.mark.parametrize("args", [(plain, "zz_unused_name"), (TARGET.method, "zz_unused_name")])
def test_ignored_method_name_warns_once_unless_told_not_to(reports, framework_warnings_shown, args):
    w = _Sotuf(*args)
    assert w.isValid and w.callbackName == args[0].__name__
    codes, out = reports()
    assert codes == [] and out.count("zz_unused_name") == 1
    assert text("eLogMsg_CallableIF_TID_004").format("zz_unused_name") in out

    assert _Sotuf(*args, bWarn_=False).isValid
    assert _Sotuf.CreateInstance(*args, bWarn_=False) is not None
    assert _Sotuf.IsValidCallableSpec(*args) is True  # quiet defaults
    assert reports()[1] == ""
    assert _Sotuf.CreateInstance(*args) is not None  # CreateInstance warns by default
    assert reports()[1].count("zz_unused_name") == 1


def test_wrapper_as_source(reports):
    inner = _Sotuf(TARGET, "method")
    w = _Sotuf(inner, 5)  # the method name is not examined
    assert fields(w) == fields(inner) and w.ifSpecType is K.eByInstanceMethod
    assert _Sotuf.GetCallableSpecType(inner) is K.eByCallableIF
    assert _Sotuf._Sotuf__EvaluateSpec(inner) == (K.eByCallableIF, inner, None, None)
    assert _Sotuf.IsValidCallableSpec(inner) is True

    invalid = _Sotuf(None, bThrowx_=False)
    assert _Sotuf(invalid).isValid is False and _Sotuf.IsValidCallableSpec(invalid) is False
    assert reports()[0] == []  # refused silently


def test_clone_by(reports):
    w = _Sotuf(plain)
    assert fields(_Sotuf(None, cloneBy_=w)) == fields(w)
    assert reports()[0] == []
    for bad in [5, _Sotuf(None, bThrowx_=False), plain]:
        c = _Sotuf(plain, cloneBy_=bad)
        assert not c.isValid and fields(c) == (None, None, None, None)
        assert reports()[0] == [E.FE_00070]


def test_host_errors_while_introspecting_pass():
    class Broken:
        def __getattr__(self, name):
            raise RuntimeError("broken lookup")
    with pytest.raises(RuntimeError, match="broken lookup"):
        _Sotuf(Broken(), "anything")


# ------------------------------------------------------------------------------------------------
# Call
# ------------------------------------------------------------------------------------------------

@pytest.mark.parametrize("args, call, expected", [
    ((plain,), ((1,), {"b": 3}), ("plain", 1, 3)),
    ((TARGET.method,), ((7,), {}), ("method", TARGET, 7)),
    ((Target, "static"), ((8,), {}), ("static", 8)),
    ((Target, "klass"), ((9,), {}), ("klass", Target, 9)),
    ((TARGET,), ((1, 2), {"k": 3}), ("call", (1, 2), {"k": 3})),
    ((posixpath, "join"), (("a", "b"), {}), posixpath.join("a", "b")),
])
def test_call_passes_arguments_and_answers_the_result(reports, args, call, expected):
    assert _Sotuf(*args)(*call[0], **call[1]) == expected
    assert reports()[0] == []


def test_callee_exception_reaches_the_caller(reports):
    def boom(x):
        raise ValueError(x)
    with pytest.raises(ValueError, match="bad"):
        _Sotuf(boom)("bad")
    assert reports()[0] == []


def test_callable_class_kind_calls_the_instance_given_first(reports):
    w = _Sotuf(Target)
    d = Derived()
    assert w(d, 1, k=2) == ("call", (1,), {"k": 2})  # the instance's result is passed on
    assert reports()[0] == []
    for args in [(), (5,), (Target,), (None, 1)]:
        assert w(*args) is None
        assert reports()[0] == [E.FE_00931]


def test_call_of_an_invalid_wrapper_is_refused(reports):
    called = []
    w = _Sotuf(lambda: called.append(1))
    w.CleanUp()
    assert w() is None and called == []
    assert reports()[0] == [E.FE_00071]


# ------------------------------------------------------------------------------------------------
# Equality, hash, clone, clean-up, text form
# ------------------------------------------------------------------------------------------------

def test_equality_and_hash():
    a, b = _Sotuf(plain), _Sotuf(plain)
    assert a == b and not (a != b) and hash(a) == hash(b) and a is not b
    assert len({a, b}) == 1
    assert _Sotuf(Target(), "method") != _Sotuf(Target(), "method")  # different sources
    assert _Sotuf(Target, "static") != _Sotuf(Target, "klass")
    assert _Sotuf(TARGET, "method") == _Sotuf(TARGET.method)  # same four fields

    x, y = _Sotuf(None, bThrowx_=False), _Sotuf(plain)
    y.CleanUp()
    assert x == y  # all fields none
    assert x != a and not (x == a)
    with pytest.raises(TypeError):
        hash(x)


@pytest.mark.parametrize("other", [None, 5, "plain", plain, object()])
def test_comparison_with_a_non_wrapper(other):
    w = _Sotuf(plain)
    assert (w == other) is False and (w != other) is True


def test_unhashable_source_makes_an_unhashable_wrapper():
    class Unhashable:
        __hash__ = None

        def cb(self):
            pass
    with pytest.raises(TypeError):
        hash(_Sotuf(Unhashable().cb))


def test_equality_follows_a_redefined_inequality():
    class Always(_Sotuf):
        def __ne__(self, other_):
            return False
    assert Always(plain) == _Sotuf(Target)


def test_clone():
    w = _Sotuf(TARGET, "method")
    c = w.Clone()
    assert c is not w and c == w and hash(c) == hash(w) and fields(c) == fields(w)
    c.CleanUp()
    assert not c.isValid and w.isValid
    w.CleanUp()
    assert w.Clone() is None

    class Mine(_Sotuf):
        pass
    assert type(Mine(plain).Clone()) is _Sotuf


def test_invalid_wrapper_properties():
    w = _Sotuf(None, bThrowx_=False)
    assert w.isValid is False
    assert [w.isSpecifiedByStaticMethod, w.isSpecifiedByInstanceMethod, w.isSpecifiedByCallableInstance,
            w.isSpecifiedByCallableClass, w.isSpecifiedByFunction, w.isSpecifiedByModuleFunction] == [False] * 6
    assert fields(w) == (None, None, None, None)
    assert not hasattr(w, "isSpecifiedByCallableIF")


def test_clean_up_runs_once_and_empties_the_fields():
    w = _Sotuf(plain)
    w.CleanUp()
    w.CleanUp()
    assert not w.isValid and fields(w) == (None, None, None, None) and w._bCleanedUp is True

    calls = []

    class Mine(_Sotuf):
        def _CleanUp(self):
            calls.append(self.callbackName)
            super()._CleanUp()
    m = Mine(plain)
    m.CleanUp()
    m.CleanUp()
    assert calls == ["plain"] and not m.isValid


def test_hash_is_the_host_hash_of_the_wrapped_sum():
    w = _Sotuf(TARGET, "method")
    total = sum(hash(x) for x in (w._callbackFunction, w.ifsoruce, w.ifSpecType, w.callbackName))
    total = (total + 2**63) % 2**64 - 2**63  # machine-word addition
    assert hash(w) == hash(total)


def test_text_form():
    head = text("eMisc_Shared_FmtStr_005")
    tail = text("eSotuf_ToString_01")
    assert str(_Sotuf(plain)) == head.format("_Sotuf", "ByFunction") + tail.format("plain")
    assert _Sotuf(Target).ToString() == head.format("_Sotuf", "ByCallableClass") + tail.format("Target")

    class Mine(_Sotuf):
        pass
    assert str(Mine(TARGET)) == head.format("Mine", "ByCallableInstance") + tail.format("__call__")
    # An invalid wrapper renders its class and the refused kind.
    assert str(_Sotuf(None, bThrowx_=False)) == head.format("_Sotuf", "Invalid")


def test_fixed_field_set():
    with pytest.raises(AttributeError):
        _Sotuf(plain).extra = 1


def test_wrapper_of_own_bound_method_is_collected():
    class Owner:
        def __init__(self):
            self.cb = _Sotuf(self.on_event)

        def on_event(self):
            pass
    o = Owner()
    ref = weakref.ref(o)
    del o
    gc.collect()
    assert ref() is None


def test_a_wrapper_dropped_without_clean_up_lets_go_of_its_callback_at_once():
    class Callback:
        def __call__(self):
            pass
    cb = Callback()
    ref = weakref.ref(cb)
    w = _Sotuf(cb)
    del cb
    assert ref() is not None
    # No collection: the wrapper goes with its last reference, and its callback with it.
    del w
    assert ref() is None
