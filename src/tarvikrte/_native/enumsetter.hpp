#pragma once
// Binding an operation that sets one enumeration member: the Python argument is a member of E or
// None. None sets nothing; anything else raises TypeError naming the argument (NeedMember).
//
//     native::DefMemberSetter(cls, "_SetTaskXPhase", &T::_SetTaskXPhase, "xphaseID_");
#include <nanobind/nanobind.h>

#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/fwenum.hpp"
#include "tarvikrte/_native/pyutil.hpp"

namespace tarvikrte::native {

template <class Cls, class C, class R, class E>
void DefMemberSetter(Cls& cls_, const char* name_, R (C::*set_)(E), const char* arg_) {
    using T = typename Cls::Type;
    static_assert(std::is_base_of_v<C, T>, "the setter must be a member of the bound class");
    cls_.def(
        name_,
        [set_, arg_](T& t_, nb::handle v_) {
            if (std::optional<E> e = NeedMember<E>(v_, arg_)) (t_.*set_)(*e);
        },
        Arg(arg_));
}

}  // namespace tarvikrte::native
