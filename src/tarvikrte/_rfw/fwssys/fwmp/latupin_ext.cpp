// Python face of the child's entry and the parent-side process connection.
#include <nanobind/stl/optional.h>
#include "tarvikrte/_native/gcclass.hpp"
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/iface.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyclass.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwmp/latupin.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {

// The run with its arguments as the entry takes them (further arguments are accepted and ignored:
// the callable gets the record's start arguments); it answers the exit status. Made once.
PyObject* g_run = nullptr;

// The entry's call. The exit status leaves as the host's exit request, set here rather than thrown
// from the run: a child that ends this way runs no C++ unwinding, whose first use in a process
// pages in the unwinder and the unwind tables of the whole library, once for every child.
PyObject* CallTarget(PyObject* self, PyObject* args, PyObject* kwargs) {
    const Py_ssize_t n = PyTuple_GET_SIZE(args);
    PyObject* full = PyTuple_New(n + 1);
    if (full == nullptr) return nullptr;
    Py_INCREF(self);
    PyTuple_SET_ITEM(full, 0, self);
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* a = PyTuple_GET_ITEM(args, i);
        Py_INCREF(a);
        PyTuple_SET_ITEM(full, i + 1, a);
    }
    PyObject* status = PyObject_Call(g_run, full, kwargs);
    Py_DECREF(full);
    if (status == nullptr) return nullptr;
    PyErr_SetObject(PyExc_SystemExit, status);
    Py_DECREF(status);
    return nullptr;
}

PyType_Slot* TargetSlots() {
    using T = _XProcessTarget;
    static PyType_Slot* gc = native::GcSlots<T, &T::Traverse, &T::Clear>();
    static PyType_Slot slots[] = {gc[0], gc[1], {Py_tp_call, reinterpret_cast<void*>(&CallTarget)}, {0, nullptr}};
    return slots;
}

void BindTarget(nb::module_& m) {
    using T = _XProcessTarget;
    nb::class_<T> cls(m, "_XProcessTarget", nb::type_slots(TargetSlots()));
    cls.def("__init__", [](T* t, nb::handle hpTarget_) { new (t) T(hpTarget_); }, Arg("hpTarget_"));
    cls.def_prop_ro("isValid", &T::isValid);
    cls.def_prop_ro("_XProcessTarget__t", &T::target);
    if (g_run == nullptr) {
        g_run = nb::cpp_function(
                    [](nb::handle self, nb::handle rteDX_, nb::args, nb::kwargs) {
                        return nb::cast<T&>(self).Run(self, rteDX_);
                    },
                    nb::name("__call__"), nb::arg("self"), Arg("rteDX_"), nb::arg("args"), nb::arg("kwargs"))
                    .release()
                    .ptr();
    }
    // A child that starts fresh gets its entry serialised.
    cls.def("__getstate__", [](const T& t) { return t._GetState(); });
    cls.def("__setstate__", [](T& t, nb::handle state) {
        T restored;
        restored._SetState(state);
        new (&t) T(restored.target());
    });
}

// A connection made without its constructor (a bare __new__) is no connection: its operations
// refuse with a TypeError.
_Latupin& Conn(nb::handle self_) {
    _Latupin* c = _Latupin::FromPython(self_);
    if (c == nullptr) throw nb::type_error("_Latupin: the object is not initialised");
    return *c;
}

std::optional<_EDepInjCmd> Command(nb::handle cmd_) {
    std::optional<_EDepInjCmd> c = native::NeedMember<_EDepInjCmd>(cmd_, "dinjCmd_");
    if (!c) throw nb::type_error("dinjCmd_: an _EDepInjCmd member is expected, not None");
    return c;
}

void BindConnection(nb::module_& m) {
    using L = _Latupin;
    auto cls = native::GcClass<L, _Pitsom, _PitsomTrampoline<L>>(m, "_Latupin");
    cls.def(
        "__init__",
        [](nb::handle self, nb::handle xpa_, nb::handle target_, nb::handle aliasn_, nb::handle pname_,
           nb::handle maxSDSize_) {
            if (_AOInitInstance<L, _PitsomTrampoline<L>>(self))
                nb::cast<L*>(self)->_Construct(self, xpa_, target_, aliasn_, pname_, maxSDSize_);
        },
        Arg("xpa_"), Arg("target_"), Arg("aliasn_") = nb::none(), Arg("pname_") = nb::none(),
        Arg("maxSDSize_") = nb::none());

    // Class-level slot of the process manager.
    cls.def_static(
        "_ClsDepInjection",
        [](nb::handle cmd, nb::handle ak, nb::handle pmi) { return L::_ClsDepInjection(*Command(cmd), ak, pmi); },
        Arg("dinjCmd_"), Arg("ak_"), Arg("pmi_") = nb::none());
    cls.def_static("_IsAvailable", &L::_IsAvailable);
    cls.def_static("_Latupin__IsUnAvailable", &L::_IsUnAvailable);
    cls.def_static("_Latupin__IsPMISet", &L::_IsPMISet);
    cls.def_prop_ro_static("_Latupin__pmiInst", [](nb::handle) { return _PyFaceOf(L::_pmiInst()); });
    cls.def_prop_ro_static("_Latupin__pmi", [](nb::handle) { return L::_pmiSlot(); });

    // Queries.
    cls.def_prop_ro("_xprocessAgent", [](nb::handle self) { return Conn(self)._xprocessAgentObject(); });
    cls.def_prop_ro("isValid", [](nb::handle self) { return Conn(self).isValid(); });
    cls.def_prop_ro("_Latupin__isInvalid", [](nb::handle self) { return !Conn(self).isValid(); });
    cls.def_prop_ro("_processPID", [](nb::handle self) { return Conn(self)._processPID(); });
    cls.def_prop_ro("_processName", [](nb::handle self) { return Conn(self)._processName(); });
    cls.def_prop_ro("_processAliasName", [](nb::handle self) { return Conn(self)._processAliasName(); });
    cls.def_prop_ro("_xprocessUID", [](nb::handle self) { return Conn(self)._xprocessUID(); });
    cls.def("_ConfirmPUID", [](nb::handle self) { Conn(self)._ConfirmPUID(); });
    cls.def_prop_ro("_Latupin__u", [](nb::handle self) { return Conn(self)._fieldU(); });
    cls.def_prop_ro("_Latupin__h", [](nb::handle self) { return Conn(self)._fieldH(); });
    cls.def_prop_ro("_Latupin__t", [](nb::handle self) { return Conn(self)._fieldT(); });
    cls.def_prop_ro("_Latupin__dx", [](nb::handle self) { return Conn(self)._fieldDX(); });
    cls.def_prop_ro("_Latupin__st", [](nb::handle self) { return Conn(self)._fieldST(); });

    // The child.
    cls.def(
        "_StartProcess", [](nb::handle self, nb::args a, nb::kwargs k) { return Conn(self)._StartProcess(a, k); },
        nb::arg("args"), nb::arg("kwargs"));
    cls.def("_GetPState", [](nb::handle self) { return Conn(self)._GetPState(); });
    cls.def(
        "_Latupin__GetPState",
        [](nb::handle self, native::Truthy b) { return Conn(self)._EvaluatePStateHeld(b); },
        Arg("bTermByCmd_") = false);
    cls.def(
        "_JoinProcess", [](nb::handle self, nb::handle t) { return Conn(self)._JoinProcess(t); },
        Arg("timeout_") = nb::none());
    cls.def("_TerminateProcess", [](nb::handle self) { return Conn(self)._TerminateProcess(); });
    cls.def("_SignalTermination", [](nb::handle self) { return Conn(self)._SignalTermination(); });
    cls.def("_DetachFromFW", [](nb::handle self) { return Conn(self)._DetachFromFW(); });
    // What the give-up of a run does with the children of this process (the life-cycle manager
    // calls it in C++; the face is for the tests).
    cls.def_static("_EndAllChildren", &L::_EndAllChildren);

    // Host process object and clean-up.
    cls.def_static("_Latupin__FetchExitCode", &L::_FetchExitCode, Arg("hproc_"));
    cls.def(
        "_Latupin__CloseHostProc", [](nb::handle self, native::Truthy b) { return Conn(self)._CloseHostProc(b); },
        Arg("bWait_") = true);
    cls.def(
        "_CleanUp", [](nb::handle self, native::Truthy b) { Conn(self).L::_CleanUpConn(b); },
        Arg("bSkipMtx_") = false);
    cls.def(
        "_ToString", [](nb::handle self, nb::args a, nb::kwargs k) { return Conn(self).L::_ToString(a, k); },
        nb::arg("args"), nb::arg("kwargs"));

    native::Implements(native::FindClass("takunu._IXProcConn"), cls);
}

}  // namespace

TARVIK_MODULE(latupin, m) {
    nb::module_::import_(PITSOM_MODULE);  // the base class
    nb::module_::import_(TAKUNU_MODULE);  // the interface the connection implements
    BindTarget(m);
    BindConnection(m);
    // The host clears the module's names when it finalises; the process manager slot goes with this.
    // After the host's own exit handler has joined the children (it is registered later, when the
    // host's child-process package is first used, so it runs first).
    nb::module_::import_("atexit").attr("register")(nb::cpp_function([] { _Latupin::_RemoveBlocksAtExit(); }));
    static int releaseTag = 0;
    m.attr("_Latupin__sgltnRelease") =
        nb::capsule(&releaseTag, [](void*) noexcept { _Latupin::_ReleaseSlotAtFinalisation(); });
}
