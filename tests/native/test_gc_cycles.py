"""A reference cycle through any runtime object that holds objects of the application is collected.

Each case builds a cycle: an object of the application (`Owner`) holds a runtime object, which
holds the owner again (as a callback, a value, an attribute, a logger, ...). Once the last outside
reference is gone, only the host's cycle collector can free the two: it must see what the runtime
object holds (tp_traverse) and make it let go (tp_clear). The collector clears the weak references
of whatever it finds unreachable even when it then cannot free it, so each case also checks that
no owner is left among the collector's objects.
"""

import gc
import socket
import weakref

import pytest

import tarvikrte  # noqa: F401  (loads the deliverables)
from tarvikrte_testing import probe
from tarvikrte._rfw.fwssys.fwcore.base.gevasek import _Gevasek
from tarvikrte._rfw.fwssys.fwcore.base.sotuf import _Sotuf
from tarvikrte._rfw.fwssys.fwcore.ipc.ipcp.vivlop import _Vivlop
from tarvikrte._rfw.fwssys.fwcore.logging.kafura import _VFatalError, _VSystemExit
from tarvikrte._rfw.fwssys.fwcore.logging.mipok import _Mipok
from tarvikrte._rfw.fwssys.fwcore.logrd.bopafe import _Bopafe
from tarvikrte._rfw.fwssys.fwcore.logrd.mofodo import _FileSink, _TCPSink
from tarvikrte._rfw.fwssys.fwcore.types.fiblif import (
    _AbsFwProfile, _AtomicInteger, _ProtAbsObject, _ProtAbsSlotsObject, _SerDes)
from tarvikrte._rfw.fwssys.fwerrh.logs.kenuva import _XTaskXcpImpl
from tarvikrte._rfw.fwssys.fwerrh.somnir import _Somnir
from tarvikrte._rfwpia.fiplud import _KpiLogBook
from tarvikrte._rfwa.gunim import _RDSinkConfig
from tarvikrte._rfw.fwssys.assys.ifs.bagnut import _IBeprak
from tarvikrte._rfw.fwssys.assys.ifs.nufnuz import _IGivog
from tarvikrte._rfw.fwssys.fwctrl.givog import _FwApiConnector
from tarvikrte._rfw.fwssys.assys.ifs.vumimi import _IDispAgent
from tarvikrte._rfw.fwssys.fwcore.config.kugorun import _Kugorun
from tarvikrte._rfw.fwssys.fwcore.config.mapip import _Mapip
from tarvikrte._rfw.fwssys.fwcore.config.satuvop import _Satuvop


class Owner:
    """An object of the application; `back` is the runtime object that holds it."""

    value = 3

    def method(self, *args):
        return args

    def info(self, *args):  # a logger's operation
        pass

    def __hash__(self):
        return id(self)


class PassInt(int):
    """An owner pass is an integer; a subclass can carry a reference."""


class Terminator(str):
    pass


class Path(str):
    pass


def _socket(owner):
    class OwnedSocket(socket.socket):
        pass

    s = OwnedSocket(socket.AF_INET, socket.SOCK_STREAM)
    s.owner = owner
    owner.sock = s
    return _Vivlop(s)


def _pass(owner, cls):
    p = PassInt(5)
    p.owner = owner
    return cls(p)


def _terminator(owner):
    t = Terminator("\n")
    t.owner = owner
    return _TCPSink(t)


def _path(owner):
    p = Path("never-written.bin")
    p.owner = owner
    return _SerDes(p)


CASES = {
    "callback wrapper of the owner's own method": lambda o: _Sotuf(o.method),
    "profile attributes": lambda o: _with(_AbsFwProfile(None, None), "profileAttributes", {"owner": o}),
    "profile attribute handler": lambda o: _AbsFwProfile._ProfileAttributeHandler("a", o.method, None),
    "owner pass (protected object)": lambda o: _pass(o, lambda p: _ProtAbsObject(p, False)),
    "owner pass (protected slots object)": lambda o: _pass(o, lambda p: _ProtAbsSlotsObject(p, False)),
    "atomic integer over an object with a value": lambda o: _AtomicInteger(o),
    "serializer path": _path,
    "file sink logger": lambda o: _FileSink(o),
    "TCP sink terminator": _terminator,
    "socket": _socket,
    "first fatal record": lambda o: _VFatalError(o, "m", None),
    "KPI book marks": lambda o: _with_call(_KpiLogBook(), "AddKPI", o),
    "log record item": lambda o: _Bopafe(o),
    "log manager data": lambda o: _Mipok(o),
    "error-report processor": lambda o: _with_call(_Somnir(), "_PcSetSizerim", o),
    "task exception (host-based class)": lambda o: _XTaskXcpImpl(uid_=o),
    "virtual system exit's error code (host-based class)": lambda o: _VSystemExit(1, "m", o),
    "parser with a recorded error (host-based class)": lambda o: _with(_Gevasek(), "owner", o),
    "host-based class state": lambda o: _with(probe._ProbeError(1), "owner", o),
    "sink settings": lambda o: _RDSinkConfig(True, None, None, o),
    "start-up configuration": lambda o: _start_up_configuration(o),
    "owner pass (API connection interface)": lambda o: _pass(o, _IGivog),
    "owner pass (API connector base)": lambda o: _pass(o, _FwApiConnector),
    "dispatch agent interface": lambda o: _with(type("Agent", (_IDispAgent,), {})(), "owner", o),
    "framework main task interface": lambda o: _with(type("MainTask", (_IBeprak,), {})(), "owner", o),
}


def _start_up_configuration(owner):
    # Its start options hold the owner: the configuration holds the options.
    policy = _Satuvop(1)
    opts = type("Options", (_Kugorun,), {})(2, policy, None)
    opts.owner = owner
    return _Mapip(3, policy, opts)


def owners_left():
    return sum(1 for o in gc.get_objects() if isinstance(o, Owner))


def _with(obj, name, value):
    setattr(obj, name, value)
    return obj


def _with_call(obj, name, *args):
    getattr(obj, name)(*args)
    return obj


@pytest.mark.parametrize("build", CASES.values(), ids=CASES.keys())
def test_cycle_through_a_runtime_object_is_collected(build):
    gc.collect()
    before = owners_left()
    owner = Owner()
    owner.back = build(owner)
    alive = weakref.ref(owner)
    del owner
    gc.collect()
    assert alive() is None and owners_left() == before


# A tuple cannot let go of what it holds: a cycle closed through one is broken only when the
# runtime object lets go itself (tp_clear); reporting its references (tp_traverse) is not enough.
TUPLE_CASES = {
    "log manager data": (lambda: _Mipok(None), "subSeqXcp"),
    "profile attributes": (lambda: _AbsFwProfile(None, None), "profileAttributes"),
}


@pytest.mark.parametrize("make, field", TUPLE_CASES.values(), ids=TUPLE_CASES.keys())
def test_cycle_closed_through_a_tuple_is_collected(make, field):
    gc.collect()
    before = owners_left()
    owner = Owner()
    alive = weakref.ref(owner)
    obj = make()
    setattr(obj, field, (obj, owner))
    del obj, owner
    gc.collect()
    assert alive() is None and owners_left() == before


def test_cycle_without_a_finaliser_is_cleared_by_the_runtime_object():
    # An atomic integer has no finaliser that could empty it: only its own clear breaks a cycle
    # closed through its value, here a tuple (which cannot clear) of the atomic integer itself.
    gc.collect()
    before = owners_left()
    owner = Owner()
    alive = weakref.ref(owner)
    counter = _AtomicInteger(0)
    counter.SetValue((counter, owner))
    assert counter.value[0] is counter
    del counter, owner
    gc.collect()
    assert alive() is None and owners_left() == before


def test_cleared_objects_stay_usable_as_cleaned_up():
    # The collector may clear a runtime object that a finaliser of the same cycle still reaches:
    # what it sees then answers like a cleaned-up object, it does not crash.
    seen = []

    class Watcher:
        def __del__(self):
            seen.append((self.wrapper.isValid, repr(self.wrapper.ToString())))

    w = Watcher()
    w.wrapper = _Sotuf(w.__del__)
    del w
    gc.collect()
    assert len(seen) == 1



# Values that refer to nothing: a function whose every default is one of them can lie on no cycle.
_PLAIN = (type(None), bool, int, float, str, bytes)


def _BoundFunctions(modules_):
    """Every bound function on the modules: their own, and those of the classes each module makes
    (directly or as what a property, static or class operation wraps)."""
    kinds = ("nb_func", "nb_method")
    seen, found = set(), []

    def note(obj_):
        if type(obj_).__name__ in kinds and id(obj_) not in seen:
            seen.add(id(obj_))
            found.append(obj_)

    def walk(cls_, module_):
        for value in vars(cls_).values():
            note(value)
            if isinstance(value, (property, staticmethod, classmethod)):
                for f in gc.get_referents(value):
                    note(f)
            elif isinstance(value, type) and value is not cls_ and value.__module__ == module_:
                walk(value, module_)

    for mod in modules_:
        for value in vars(mod).values():
            note(value)
            if isinstance(value, type) and value.__module__ == mod.__name__:
                walk(value, mod.__name__)
    return found


def _Split(funcs_):
    plain = [f for f in funcs_ if all(isinstance(r, _PLAIN) for r in gc.get_referents(f))]
    return plain, [f for f in funcs_ if f not in plain]


def test_a_bound_function_whose_default_refers_to_something_stays_with_the_collector():
    # A bound function holds, for the collector, its default values only. One with a default that
    # refers to something (a member of an enumeration, say) stays tracked, so that a cycle through
    # it is still found; of those with plain defaults only, a face leaves its own out of the
    # collections (what a later face binds on an earlier one's classes stays in them).
    import sys
    from tarvikrte._native import loader

    funcs = _BoundFunctions(sys.modules["tarvikrte." + rel] for rel in loader.DELIVERABLES
                            if rel not in loader.LAZY and "tarvikrte." + rel in sys.modules)
    plain, holding = _Split(funcs)
    assert holding and [f for f in holding if not gc.is_tracked(f)] == []
    assert sum(not gc.is_tracked(f) for f in plain) > 0.9 * len(plain) > 3000, len(plain)


@pytest.mark.parametrize("rel", ["_rfw.fwssys.fwcore.base.geziner", "_rfwpia.tomvar"])
def test_a_face_leaves_the_functions_it_binds_with_plain_defaults_out_of_the_collections(snippet, rel):
    # Made when first imported, the module's face runs alone: right after, each function it bound
    # whose defaults are all plain is untracked, and every other one is tracked.
    res = snippet(f"""
        import gc, importlib, sys
        sys.path.insert(0, {str(__import__("pathlib").Path(__file__).parent)!r})
        import tarvikrte
        from test_gc_cycles import _BoundFunctions, _Split
        plain, holding = _Split(_BoundFunctions([importlib.import_module("tarvikrte.{rel}")]))
        print(len(plain) > 0, [f for f in plain if gc.is_tracked(f)], [f for f in holding if not gc.is_tracked(f)])
    """, check=True)
    assert res.stdout.splitlines() == ["True [] []"], res.stdout
