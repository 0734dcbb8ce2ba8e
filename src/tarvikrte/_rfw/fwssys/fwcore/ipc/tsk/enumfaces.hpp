#pragma once
// Binding helpers of the task faces: the properties of an enumeration's members written as one
// table each (internal to the extension modules of this package).
#include <initializer_list>
#include <utility>
#include "tarvikrte/_native/fwenum.hpp"

namespace tarvikrte::tsk_faces {
namespace nb = nanobind;

// Each property answers the predicate beside its name for the member.
template <class E>
void AddPredicates(nb::handle cls_, std::initializer_list<std::pair<const char*, bool (*)(E)>> preds_) {
    for (const auto& [name, pred] : preds_) native::AddMemberProperty<E>(cls_, name, pred);
}

// Each property answers whether the member is the one beside its name.
template <class E>
void AddTests(nb::handle cls_, std::initializer_list<std::pair<const char*, E>> tests_) {
    for (const auto& [name, which] : tests_) native::AddMemberTest(cls_, name, which);
}

}  // namespace tarvikrte::tsk_faces
