#pragma once
// Binding a runtime class whose C++ objects hold Python objects (see gcslots.hpp for why they take
// part in garbage collection).
//
// Every such class is bound with the same slots built from its own traversal and clear; this gives
// that class declaration once:
//     auto cls = native::GcClass<T, Base, Trampoline>(m, "T");
// which stands for
//     nb::class_<T, Base, Trampoline> cls(m, "T", nb::type_slots(native::GcSlots<T, &T::_GcTraverse, &T::_GcClear>()));
// A class whose members are named otherwise, or that binds a traversal only, spells GcSlots out.
#include <nanobind/nanobind.h>

#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/gcslots.hpp"

namespace tarvikrte::native {

template <class T, class... Bases, class... Extra>
nb::class_<T, Bases...> GcClass(nb::handle scope_, const char* name_, const Extra&... extra_) {
    return nb::class_<T, Bases...>(scope_, name_, nb::type_slots(GcSlots<T, &T::_GcTraverse, &T::_GcClear>()),
                                   extra_...);
}

}  // namespace tarvikrte::native
