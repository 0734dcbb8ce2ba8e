"""The object protocol: one-time clean-up through the class's own hook, rendering, finalisation
count, _DepInjection, and Python subclasses of the bases (hooks dispatched to Python overrides)."""

import gc

import pytest

from tarvikrte._rfw.fwssys.fwcore.types.fiblif import (
    _AbsObject,
    _AbsSlotsObject,
    _AOCommon,
    _SerDes,
)
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as E

from testkit import earlier_garbage_collected, reports  # noqa: F401  (fixtures)

BASES = [_AbsObject, _AbsSlotsObject]


def missing_cleanups():
    return _AOCommon._AOCommon__totalNumMissingManagedCleanup


def make_class(base, **hooks):
    """A Python subclass of `base` that records its hook calls in `calls`."""

    def __init__(self):
        base.__init__(self)

    ns = {"__init__": __init__}
    for name, body in hooks.items():
        ns[name] = body
    return type("Sub" + base.__name__, (base,), ns)


class Recorder:
    def __init__(self):
        self.calls = []

    def hook(self, name, answer=None):
        def f(obj, *args, **kwargs):
            self.calls.append((name, args, kwargs))
            return answer

        return f


@pytest.fixture
def rec():
    return Recorder()


def test_names_come_from_the_text_database():
    assert _AbsObject._AO_INIT_MEMBEER_VAR == "_bCleanedUp"
    assert _AOCommon._CLEANUP_METHOD_STD == "_CleanUp"
    assert _AOCommon._CLEANUP_METHOD_PROTECTED == "_CleanUpByOwnerRequest"
    assert _AOCommon._AOCommon__TOSTRING_METHOD_STD == "_ToString"


@pytest.mark.parametrize("base", BASES)
def test_cleanup_runs_the_python_hook_once_and_marks_first(base, rec, reports):
    seen = []

    def _CleanUp(self):
        seen.append(self._bCleanedUp)
        self.CleanUp()  # from inside the hook: does nothing

    obj = make_class(base, _CleanUp=_CleanUp)()
    assert obj._bCleanedUp is False
    assert obj.CleanUp() is None
    obj.CleanUp()
    assert seen == [True]
    assert obj._bCleanedUp is True
    assert reports() == []


@pytest.mark.parametrize("base", BASES)
def test_reset_flag_lets_the_hook_run_again(base, rec):
    obj = make_class(base, _CleanUp=rec.hook("c"))()
    obj.CleanUp()
    obj.ResetCleanupFlag()
    assert obj._bCleanedUp is False
    obj.CleanUp()
    assert [c[0] for c in rec.calls] == ["c", "c"]


@pytest.mark.parametrize("base", BASES)
def test_cleanup_without_hook_marks_and_reports_nothing(base, reports):
    obj = base()
    obj.CleanUp()
    obj.CleanUp()
    assert obj._bCleanedUp is True
    assert reports() == []


def test_a_failing_hook_passes_its_exception_and_leaves_the_flag_set():
    def _CleanUp(self):
        raise ValueError("boom")

    obj = make_class(_AbsObject, _CleanUp=_CleanUp)()
    with pytest.raises(ValueError, match="boom"):
        obj.CleanUp()
    assert obj._bCleanedUp is True
    obj.CleanUp()  # no second run


def test_a_hook_set_to_none_counts_as_absent(reports):
    obj = make_class(_AbsObject, _CleanUp=None, _ToString=None)()
    obj.CleanUp()
    assert obj._bCleanedUp is True
    assert obj.ToString() == ""
    assert reports() == [E.VFE_00471]


@pytest.mark.parametrize("form, runs", [
    ("instance attribute None over the class's hook", False),
    ("property answering None", False),
    ("property answering a hook", True),
    ("the class's hook", True),
])
def test_a_hook_is_read_as_the_instance_answers_it(form, runs, rec, reports):
    hook = rec.hook("c")
    if form.startswith("property"):
        answer = None if form.endswith("None") else (lambda: hook(None))
        cls = make_class(_AbsObject, _CleanUp=property(lambda self: answer))
    else:
        cls = make_class(_AbsObject, _CleanUp=hook)
    obj = cls()
    if form.startswith("instance"):
        obj._CleanUp = None
    obj.CleanUp()
    assert obj._bCleanedUp is True
    assert [c[0] for c in rec.calls] == (["c"] if runs else [])
    assert reports() == []


def test_instance_attribute_hooks_of_dynamic_objects_are_members(rec):
    obj = _AbsObject()
    obj._CleanUp = lambda: rec.calls.append("inst")
    obj._ToString = lambda *a, **k: "inst:%r:%r" % (a, k)
    obj.CleanUp()
    assert rec.calls == ["inst"]
    assert obj.ToString(1, k=2) == "inst:(1,):{'k': 2}"


def test_slots_objects_take_no_further_members():
    class Fixed(_AbsSlotsObject):
        __slots__ = ("a",)

        def __init__(self):
            super().__init__()
            self.a = 1

    obj = Fixed()
    with pytest.raises(AttributeError):
        obj.b = 2
    with pytest.raises(AttributeError):
        _AbsSlotsObject().b = 2
    dyn = _AbsObject()
    dyn.b = 2
    assert dyn.b == 2


@pytest.mark.parametrize(
    "answer, expected",
    [("text", "text"), (5, ""), (None, ""), (b"bytes", "")],
)
@pytest.mark.parametrize("base", BASES)
def test_to_string_answers_texts_only(base, answer, expected, rec, reports):
    obj = make_class(base, _ToString=rec.hook("t", answer))()
    assert obj.ToString("a", 2, key=3) == expected
    assert str(obj) == expected
    assert rec.calls == [("t", ("a", 2), {"key": 3}), ("t", (), {})]
    assert reports() == []


@pytest.mark.parametrize("base", BASES)
def test_to_string_without_hook_reports_and_answers_empty(base, reports):
    obj = base()
    assert obj.ToString() == ""
    assert str(obj) == ""
    assert reports() == [E.VFE_00471, E.VFE_00471]


def test_str_uses_an_overriding_to_string():
    class Own(_AbsObject):
        def ToString(self, *args):
            return "own"

    assert str(Own()) == "own"
    assert "{}".format(Own()) == "own"


def test_to_string_ignores_the_flag():
    obj = make_class(_AbsSlotsObject, _ToString=lambda self: "still")()
    obj.CleanUp()
    assert obj.ToString() == "still"


@pytest.mark.parametrize("base", BASES)
def test_unconstructed_objects(base, rec, reports):
    class Unbuilt(base):
        def __init__(self):
            pass  # never runs the base constructor

        _CleanUp = rec.hook("c")
        _ToString = rec.hook("t", "rendered")

    obj = Unbuilt()
    assert not hasattr(obj, "_bCleanedUp")
    obj.CleanUp()
    assert reports() == [E.VFE_00472]
    obj.ResetCleanupFlag()
    assert not hasattr(obj, "_bCleanedUp")
    assert obj.ToString() == "rendered"  # the hook renders all the same
    assert [c[0] for c in rec.calls] == ["t"]
    before = missing_cleanups()
    del obj
    gc.collect()
    assert reports() == [E.VFE_00470]
    assert missing_cleanups() == before


@pytest.mark.parametrize("base", BASES)
def test_second_construction_keeps_the_flag(base, rec):
    obj = make_class(base, _CleanUp=rec.hook("c"))()
    obj.CleanUp()
    base.__init__(obj)
    assert obj._bCleanedUp is True
    obj.CleanUp()
    assert len(rec.calls) == 1


@pytest.mark.parametrize("base", BASES)
@pytest.mark.parametrize("python_subclass", [False, True])
def test_finalisation_counts_objects_destroyed_without_cleanup(base, python_subclass, reports):
    cls = make_class(base) if python_subclass else base
    before = missing_cleanups()
    obj = cls()
    del obj
    gc.collect()
    assert missing_cleanups() == before + 1
    done = cls()
    done.CleanUp()
    del done
    gc.collect()
    assert missing_cleanups() == before + 1
    assert reports() == []


@pytest.mark.parametrize("base", BASES)
def test_every_finalisation_runs_the_del_its_class_answers(base, rec, reports):
    class Unbuilt(base):
        def __init__(self):
            pass  # never runs the base constructor: its finalisation reports it

    class OwnDel(base):
        def __del__(self):
            rec.calls.append("own")
            base.__del__(self)

    for _ in range(3):  # the first finalisation of each class sets its class's finalizer
        obj = Unbuilt()
        del obj
        own = OwnDel()
        del own
    gc.collect()
    assert reports() == [E.VFE_00470] * 3
    assert rec.calls == ["own"] * 3


@pytest.mark.parametrize("base", BASES)
def test_an_object_finalised_while_an_exception_passes_leaves_it_passing(base):
    cls = make_class(base)
    cls()  # its first finalisation sets its class's finalizer
    for _ in range(3):
        cls.changed = True  # a changed class finds its members anew: past the host's look-up cache
        with pytest.raises(TypeError, match="len"):
            len(cls())  # the argument dies while the call's exception passes


def test_finalisation_never_runs_a_hook(rec):
    obj = make_class(_AbsObject, _CleanUp=rec.hook("c"))()
    del obj
    gc.collect()
    assert rec.calls == []


class TestCleanUpWithMethodName:
    def test_owner_name_runs_the_owner_hook_only(self, rec):
        obj = make_class(_AbsObject, _CleanUp=rec.hook("std"), _CleanUpByOwnerRequest=rec.hook("owner"))()
        _AOCommon.CleanUp(obj, "_CleanUpByOwnerRequest")
        assert [c[0] for c in rec.calls] == ["owner"]
        assert obj._bCleanedUp is True

    def test_another_present_name_is_refused_after_marking(self, rec, reports):
        obj = make_class(_AbsObject, _CleanUp=rec.hook("std"))()
        obj.Other = rec.hook("other")
        _AOCommon.CleanUp(obj, "Other")
        assert rec.calls == []
        assert obj._bCleanedUp is True
        assert reports() == [E.VFE_00473]

    @pytest.mark.parametrize("name", ["Missing", 42])
    def test_a_name_the_object_lacks_only_marks(self, name, rec, reports):
        obj = make_class(_AbsObject, _CleanUp=rec.hook("std"))()
        _AOCommon.CleanUp(obj, name)
        assert rec.calls == []
        assert obj._bCleanedUp is True
        assert reports() == []

    @pytest.mark.parametrize("thing", [None, 5, "text", object()])
    def test_anything_that_is_no_protocol_object_is_not_constructed(self, thing, reports):
        _AOCommon.CleanUp(thing)
        assert reports() == [E.VFE_00472]


def test_dep_injection_hands_arguments_to_the_class_operation():
    class Injected(_AbsSlotsObject):
        @classmethod
        def _ClsDepInjection(cls, *args, **kwargs):
            return cls, args, kwargs

    assert Injected._DepInjection(1, x=2) == (Injected, (1,), {"x": 2})
    with pytest.raises(AttributeError):
        _AbsObject._DepInjection(1)


class TestCppHooksFromPython:
    """A bound class defining hooks in C++ (the serializer), subclassed in Python."""

    def test_super_call_reaches_the_cpp_hook_without_recursion(self, tmp_path, rec):
        class Logged(_SerDes):
            def _CleanUp(self):
                rec.calls.append("py")
                super()._CleanUp()

            def _ToString(self, bPropsOnly_=False):
                return "L<" + super()._ToString(bPropsOnly_=True) + ">"

        obj = Logged(str(tmp_path / "f.bin"))
        assert str(obj) == "L<" + _SerDes(str(tmp_path / "f.bin"))._ToString(True) + ">"
        obj.CleanUp()
        assert rec.calls == ["py"]
        assert obj.filePath is None

    def test_a_subclass_without_overrides_uses_the_cpp_hooks(self, tmp_path):
        class Plain(_SerDes):
            pass

        obj = Plain(str(tmp_path / "f.bin"))
        assert str(obj) == _SerDes(str(tmp_path / "f.bin")).ToString()
        obj.CleanUp()
        assert obj.filePath is None and obj._bCleanedUp is True

    def test_the_constructor_of_another_class_is_refused(self):
        class Wrong(_SerDes):
            def __init__(self):
                _AbsObject.__init__(self)

        with pytest.raises(TypeError):
            Wrong()


def test_the_shared_implementation_serves_any_object(rec, reports):
    obj = make_class(_AbsSlotsObject, _ToString=rec.hook("t", "r"), _CleanUp=rec.hook("c"))()
    assert _AOCommon.ToString(obj, "a", k=1) == "r" and _AOCommon.BuiltinStr(obj) == "r"
    assert rec.calls == [("t", ("a",), {"k": 1}), ("t", (), {})]
    _AOCommon.CleanUp(obj)
    _AOCommon.ResetCleanupFlag(obj)
    assert obj._bCleanedUp is False
    _AOCommon.ResetCleanupFlag(5)  # no object of the protocol: nothing happens
    assert _AOCommon.ToString(5) == ""
    assert reports() == [E.VFE_00471]
    with pytest.raises(TypeError):
        _AOCommon()
