#pragma once
// Cycle collection for bound classes whose C++ objects hold Python objects.
//
// A runtime object that holds Python objects (a callback, a user object, another runtime object)
// can sit on a reference cycle; the host's cycle collector frees the cycle only when every object
// on it reports what it holds (tp_traverse) and can let go of it (tp_clear). A class gives two
// members, a traversal that Py_VISITs each held object and a clear that lets go of them, and is
// bound with
//     nb::class_<T>(m, "T", nb::type_slots(native::GcSlots<T, &T::_GcTraverse, &T::_GcClear>()));
//
// The slots reach the C++ object only while the Python object owns it (made by the class's
// constructor): an object made in C++ and only shown to Python may still be used by C++ code that
// the collector cannot see, so its references are neither reported nor dropped. The instance
// dictionary of a class bound with nb::dynamic_attr is reported and dropped here too (these slots
// replace nanobind's own). A bound class derived from T with fields of its own binds its own slots.
//
// A traversal reports only what its object owns alone: a Python object held in a field, or the
// fields of a C++ part nobody else can reach. A C++ object that more than one holder can reach (a
// std::shared_ptr that is handed out) reports nothing through any of them: it is held as its own
// Python object instead (_PyHeld, _NewInstance), which reports its fields once. Reporting it twice,
// or through a holder the collector finds unreachable while another holder still uses it, makes
// the collector clear or free live objects.
//
// A class whose fields must stay in place until the object goes (they are read without checks)
// binds a traversal only: GcSlots<T, &T::Traverse>().
#include <cstddef>
#include <functional>
#include <type_traits>

#include <nanobind/nanobind.h>
#include "tarvikrte/_native/export.hpp"

namespace tarvikrte::native {

// Whether the Python object `self_` constructed (and will destroy) its C++ object.
inline bool OwnsCppObject(PyObject* self_) {
    auto [ready, destruct] = nb::inst_state(self_);
    return ready && destruct;
}

// Lets go of a held object as Py_CLEAR does (the field is None before the object may be freed).
inline void GcDrop(nb::object& field_) {
    nb::object old = std::move(field_);
    field_ = nb::none();
}

namespace gcslots_detail {
// The nanobind instance dictionary (a positive offset; a Python subclass of a class without one
// keeps its own dictionary elsewhere, which the host's slots handle).
inline PyObject** InstanceDict(PyObject* self_) {
    Py_ssize_t off = Py_TYPE(self_)->tp_dictoffset;
    return off > 0 ? reinterpret_cast<PyObject**>(reinterpret_cast<char*>(self_) + off) : nullptr;
}

// Hidden: each table is read only by the binding of its class, in the shared object that binds it,
// so the loader need not look its name up (a unique symbol each) at every import.
template <typename T, auto TraverseFn, auto ClearFn>
struct TARVIK_LOCAL Slots {
    static constexpr bool kClears = !std::is_same_v<decltype(ClearFn), std::nullptr_t>;
    static int Traverse(PyObject* self, visitproc visit, void* arg) {
        Py_VISIT(Py_TYPE(self));
        if (PyObject** dict = InstanceDict(self)) Py_VISIT(*dict);
        if (!OwnsCppObject(self)) return 0;
        return std::invoke(TraverseFn, *nb::inst_ptr<T>(self), visit, arg);
    }
    static int Clear(PyObject* self) {
        if (PyObject** dict = InstanceDict(self)) Py_CLEAR(*dict);
        if constexpr (kClears)
            if (OwnsCppObject(self)) std::invoke(ClearFn, *nb::inst_ptr<T>(self));
        return 0;
    }
    static inline PyType_Slot slots[] = {{Py_tp_traverse, reinterpret_cast<void*>(&Traverse)},
                                         {Py_tp_clear, reinterpret_cast<void*>(&Clear)},
                                         {0, nullptr}};
};
}  // namespace gcslots_detail

template <typename T, auto TraverseFn, auto ClearFn = nullptr>
PyType_Slot* GcSlots() {
    return gcslots_detail::Slots<T, TraverseFn, ClearFn>::slots;
}

}  // namespace tarvikrte::native
