"""The binding helpers every deliverable builds on: enumerations, host-based classes, locks."""

import abc
import enum
import pickle
import threading

import pytest

import importlib

import tarvikrte  # noqa: F401  (loads the deliverables)
from tarvikrte._native import loader
from tarvikrte_testing import probe

for _rel in sorted(loader.LAZY):  # and those made when first imported
    importlib.import_module("tarvikrte." + _rel)
from tarvikrte._rfw.fwssys.fwcore.types import sidalir


@pytest.mark.parametrize(
    "cls, base",
    [(probe._EProbeCmd, sidalir._FwIntEnum), (probe._EProbeFlag, sidalir._FwIntFlag), (probe._EProbePlain, enum.Enum)],
)
def test_enum_is_a_real_enumeration_on_its_base(cls, base):
    assert issubclass(cls, base)
    assert isinstance(cls, enum.EnumMeta)
    assert cls.__module__ == "tarvikrte_testing.probe"


def test_enum_on_a_base_of_its_own():
    assert issubclass(probe._EProbePolicy, probe._EProbePolicyBase)
    assert probe.policy_value(probe._EProbePolicy.eTerminal) == 11
    with pytest.raises(TypeError):
        probe.policy_value(11)


def test_enum_members_keep_order_values_and_extras():
    assert [(m.name, m.value) for m in probe._EProbeCmd] == [("eAbort", -1), ("eCancel", 0), ("eStop", 1), ("eGo", 2)]
    assert probe._EProbeCmd.eGo == 2 and probe._EProbeCmd.eGo.compactName == "Go"
    assert probe._EProbeCmd.eGo.isGo and not probe._EProbeCmd.eStop.isGo
    assert probe._EProbeCmd.Go() is probe._EProbeCmd.eGo


def _package_enumerations():
    import sys

    found = []
    for name, mod in sorted(sys.modules.items()):
        if name.startswith("tarvikrte"):
            # dir() names the classes built when first needed too; reading one builds it.
            items = [(k, getattr(mod, k)) for k in sorted(dir(mod)) if k in vars(mod) or k.startswith("_E")]
            found += [v for k, v in items if isinstance(v, enum.EnumMeta) and v.__module__ == name
                      and len(v.__members__) and k == v.__qualname__]
    return found


def _own_attributes(cls):
    # What the metaclass put on the class itself (operations, member types, flag masks and boundary,
    # iteration order), the members and their maps aside.
    skip = {"__module__", "__qualname__", "__doc__", "_member_map_", "_member_names_", "_value2member_map_"}
    own = {}
    for k, v in vars(cls).items():
        if k in skip or k in cls.__members__ or isinstance(v, (property, staticmethod)):
            continue
        own[k] = (type(v), v.__func__ if isinstance(v, classmethod) else getattr(v, "__name__", v))
    return own


def _shape(cls):
    members = [(n, m.value, type(m.value), m._sort_order_, repr(m).replace(cls.__qualname__, "C"), str(m), format(m))
               for n, m in cls.__members__.items()]
    # Flag classes cache the combinations asked of them beside the members: only members count.
    values = {m.value for m in cls.__members__.values()}
    return (members, list(cls._member_names_), [m.name for m in cls],
            {v: m.name for v, m in cls._value2member_map_.items() if v in values})


@pytest.mark.parametrize("cls", _package_enumerations(), ids=lambda c: c.__qualname__)
def test_enum_classes_are_built_as_the_host_builds_them(cls):
    # Every enumeration class of the package (the probe's aliases and flags among them) is member
    # for member the class the host's functional API makes from the same declaration.
    ref = cls.__mro__[1](cls.__qualname__, [(n, m.value) for n, m in cls.__members__.items()],
                         module=cls.__module__, qualname=cls.__qualname__)
    assert _shape(cls) == _shape(ref)
    own, host = _own_attributes(cls), _own_attributes(ref)
    assert {k: own.get(k) for k in host} == host
    for name, member in cls.__members__.items():
        assert cls[name] is member and cls(member.value) is cls._value2member_map_[member.value]
        assert member.__objclass__ is cls and isinstance(member, cls)
        assert pickle.loads(pickle.dumps(member)) is cls(member.value)
    if issubclass(cls, enum.Flag):
        every = 0
        for member in cls.__members__.values():
            every |= member.value
        assert (cls(every).value, [m.name for m in cls(every)]) == (ref(every).value, [m.name for m in ref(every)])
        assert (~cls(every)).value == (~ref(every)).value
    # A value that is no member: the class's own answer (_missing_, the flag boundary) is the host's.
    assert _outcome(cls, -12345) == _outcome(ref, -12345)


def _outcome(cls, value):
    try:
        return cls(value).value
    except Exception as e:  # noqa: BLE001  (the kind of refusal is what is compared)
        return type(e)


def test_enum_caster_round_trips_members_and_refuses_others():
    assert probe.next_cmd(probe._EProbeCmd.eCancel) is probe._EProbeCmd.eStop
    both = probe._EProbeFlag.eRed | probe._EProbeFlag.eBlue
    assert probe.flag_value(both) == 5
    assert probe.plain_value(probe._EProbePlain.eTwo) == 2
    for wrong in (1, None, "eGo", probe._EProbePlain.eOne):
        with pytest.raises(TypeError):
            probe.next_cmd(wrong)


def test_enum_caster_converts_flag_combinations_aliases_and_scattered_values():
    flag = probe._EProbeFlag
    assert probe.flag_of(1) is flag.eRed and probe.flag_of(0) is flag.eNone
    assert flag.eCrimson is flag.eRed and probe.flag_value(flag.eCrimson) == 1
    both = probe.flag_of(5)  # no single member: the class makes the combination
    assert type(both) is flag and both == flag.eRed | flag.eBlue
    assert probe.flag_value(both) == 5 and probe.flag_value(flag(0)) == 0
    # a combination made before, by the caster or by the class itself, is answered as the very
    # object the class answers for it
    assert probe.flag_of(5) is both is flag(5)
    made = flag(3)
    assert probe.flag_of(3) is made and probe.flag_of(3) is flag.eRed | flag(2)
    code = probe._EProbeCode
    for member in code:
        assert probe.code_of(member.value) is member and probe.code_value(member) == member.value
    for wrong in (4, -70001, 900001):
        with pytest.raises(ValueError):
            probe.code_of(wrong)


def test_unique_enumerations_reject_aliases():
    assert probe._EProbeCmd.__members__.keys() == {"eAbort", "eCancel", "eStop", "eGo"}
    # The same member list with an alias: kept as an alias when not declared unique, refused when it is.
    alias = probe._EProbeAlias
    assert alias.eAlsoFirst is alias.eFirst and list(alias) == [alias.eFirst, alias.eSecond]
    assert "eAlsoFirst" in alias.__members__ and probe.alias_value(alias.eAlsoFirst) == 1
    with pytest.raises(ValueError, match="eAlsoFirst"):
        probe.bind_unique_alias(probe)
    assert not hasattr(probe, "_EProbeAliasUnique")


def test_host_based_class_is_raised_and_caught_with_its_state():
    err = probe._ProbeError.Make(7)
    assert isinstance(err, RuntimeError) and err.code == 7 and err.args == ("probe", 7)
    with pytest.raises(RuntimeError) as info:
        raise probe._ProbeError(3)
    assert info.value.code == 3

    class Derived(probe._ProbeError):
        pass

    assert Derived(4).code == 4


def test_blocking_lock_wait_releases_the_gil():
    started = threading.Event()
    holder = threading.Thread(target=lambda: (started.set(), probe.hold_lock(1.0)))
    holder.start()
    assert started.wait(10)
    # This thread runs Python while the holder sleeps holding the lock, and so sees the lock
    # taken: only possible when the holder released the GIL for its sleep. Holding it, the holder
    # would let this thread run only once the lock is free again.
    seen_taken = False
    while holder.is_alive() and not seen_taken:
        seen_taken = not probe.try_lock(0.0)
    holder.join(10)
    assert seen_taken
    assert probe.try_lock(1.0)


def test_a_waiter_holding_the_gil_takes_the_lock_only_once_it_has_the_gil_back(snippet):
    # The waiter waits (without the GIL) while another thread holds the lock; when the holder
    # gives it back, this thread has the GIL and keeps it (a long switch interval). The lock must
    # be free meanwhile: a waiter that took it while waiting for the GIL would hold it until this
    # thread lets the GIL go, and every thread running with the GIL would queue behind it.
    res = snippet(
        """
        import sys, threading, time
        import tarvikrte
        from tarvikrte_testing import probe
        holder = threading.Thread(target=probe.hold_lock_without_gil, args=(0.3,)); holder.start()
        while probe.try_lock(0.0):
            time.sleep(0.001)
        waiter = threading.Thread(target=probe.try_lock, args=(30.0,)); waiter.start()
        time.sleep(0.05)
        sys.setswitchinterval(5.0)
        end = time.monotonic() + 1.0  # the holder gives the lock back meanwhile, the waiter wakes
        while time.monotonic() < end:
            pass
        free = probe.try_lock(0.0)
        sys.setswitchinterval(0.005)
        holder.join(30); waiter.join(30)
        print("free", free, waiter.is_alive())
        """
    )
    assert res.returncode == 0, res.stderr
    assert "free True False" in res.stdout


def test_lock_is_usable_in_a_forked_child_while_another_thread_holds_it(snippet):
    res = snippet(
        """
        import os, threading, time
        import tarvikrte
        from tarvikrte_testing import probe
        t = threading.Thread(target=probe.hold_lock, args=(2.0,)); t.start()
        while probe.try_lock(0.0):
            time.sleep(0.01)
        pid = os.fork()
        if pid == 0:
            os._exit(0 if probe.try_lock(1.0) else 3)
        _, status = os.waitpid(pid, 0)
        t.join()
        print("child", os.waitstatus_to_exitcode(status))
        """
    )
    assert res.returncode == 0, res.stderr
    assert "child 0" in res.stdout


def test_host_based_class_checks_self_and_state(here):
    # Its operations are plain functions in the class namespace: Python passes them anything as
    # `self`. Each is refused with a TypeError, and so is an instance whose constructor never ran
    # or whose state was replaced.
    res = here("""
        import tarvikrte
        from tarvikrte_testing import probe
        E = probe._ProbeError
        def refused(call):
            try:
                call()
            except TypeError as e:
                return str(e)
            return "answered"
        print(refused(lambda: E.code.fget(5)))
        print(refused(lambda: E.__init__([], 1)))
        print(refused(lambda: E.__new__(E).code))
        e = E(2)
        e.__dict__["_fwstate"] = "not a state"
        print(refused(lambda: e.code))
        del e.__dict__["_fwstate"]
        print(refused(lambda: e.code))
        print(E(4).code)
        """, check=True)
    lines = res.stdout.splitlines()
    assert "'code' of '_ProbeError' objects does not apply to a 'int' object" in lines[0]
    assert "'__init__' of '_ProbeError' objects does not apply to a 'list' object" in lines[1]
    assert all("_ProbeError' object is not initialised" in line for line in lines[2:5]), lines
    assert lines[5] == "4"


# ---------------------------------------------------------------------------------------------
# isinstance as the runtime answers it: in place where the host's answer is the subclass test,
# the host's way wherever a class or an object takes part in the answer
# ---------------------------------------------------------------------------------------------
class _AcceptAllMeta(type):
    def __instancecheck__(cls, obj):
        return True


class _AcceptAll(metaclass=_AcceptAllMeta):
    pass


class _Registered(abc.ABC):
    pass


_Registered.register(int)


class _PoseAsThread:
    """Reports another class as its `__class__`, as proxies and mocks do."""

    @property
    def __class__(self):
        return threading.Thread


class _PoseByLookup:
    """Answers `__class__` through its own attribute look-up."""

    def __getattribute__(self, name):
        if name == "__class__":
            return threading.Thread
        return object.__getattribute__(self, name)


class _IntSub(int):
    pass


_CMD = sidalir._EExecutionCmdID


@pytest.mark.parametrize(
    "obj, cls",
    [
        (True, int),
        (True, _CMD),
        (_IntSub(3), int),
        (3, _IntSub),
        (_CMD.Continue(), _CMD),
        (_CMD.Continue(), enum.IntEnum),
        (_CMD.Continue(), str),
        (object(), _AcceptAll),
        (3, _Registered),
        ("x", _Registered),
        (_PoseAsThread(), threading.Thread),
        (_PoseByLookup(), threading.Thread),
        (_PoseAsThread(), _PoseAsThread),
        (3, (str, int)),
        (3, (str, bytes)),
    ],
    ids=lambda v: type(v).__name__ if not isinstance(v, type) else v.__name__,
)
def test_is_instance_answers_as_the_host(obj, cls):
    assert probe.is_instance(obj, cls) is isinstance(obj, cls)


class _PosingMember:
    """Reports the command class as its `__class__` and carries a member's `value`."""

    value = int(_CMD.Continue())

    @property
    def __class__(self):
        return _CMD


class _PosingMemberByLookup:
    def __getattribute__(self, name):
        if name == "__class__":
            return _CMD
        if name == "value":
            return int(_CMD.Continue())
        return object.__getattribute__(self, name)


@pytest.mark.parametrize("cls", [_PosingMember, _PosingMemberByLookup])
def test_command_conversion_reads_an_object_posing_as_a_member(cls):
    posing = cls()
    assert isinstance(posing, _CMD)
    assert _CMD.ConvertFrom(posing) == _CMD.Continue()


class _Counted:
    """A value with a truth of its own that counts how often it is asked."""

    def __init__(self, truth):
        self.truth, self.asked = truth, 0

    def __bool__(self):
        self.asked += 1
        if isinstance(self.truth, BaseException):
            raise self.truth
        return self.truth


@pytest.mark.parametrize("flag, strips", [
    (True, True), (False, False), (None, False), (0, False), ([], False), ("", False),
    (1, True), ([0], True), ("no", True), (_Counted(True), True), (_Counted(False), False),
])
def test_a_setting_takes_its_values_truth_asked_once(flag, strips):
    from tarvikrte._rfw.fwssys.fwcore.base.geziner import _Geziner as G

    assert G._IsNonEmptyString("  ", bStripBefore_=flag) is (not strips)
    if isinstance(flag, _Counted):
        assert flag.asked == 1


def test_a_setting_whose_truth_raises_raises_from_the_call():
    from tarvikrte._rfw.fwssys.fwcore.base.geziner import _Geziner as G

    flag = _Counted(ZeroDivisionError("no truth"))
    with pytest.raises(ZeroDivisionError, match="no truth"):
        G._IsNonEmptyString("  ", bStripBefore_=flag)
    assert flag.asked == 1
