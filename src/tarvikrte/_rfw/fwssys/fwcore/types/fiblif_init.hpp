#pragma once
// __init__ of a bound class of the object protocol whose construction goes on in a member once the
// C++ object exists (the runtime classes whose construction can be refused build in two steps: the
// object, then its checked set-up, so that a refused set-up still leaves an object to clean up).
//
//     native::DefConstructInit<_Foo, _FooTrampoline<_Foo>>(cls, &_Foo::_ConstructFoo, Arg("a_"));
// stands for
//     cls.def("__init__", [](nb::handle self, nb::handle a) {
//         if (_AOInitInstance<_Foo, _FooTrampoline<_Foo>>(self)) nb::inst_ptr<_Foo>(self)->_ConstructFoo(a);
//     }, Arg("a_"));
// An instance constructed already is left as it is (its set-up does not run twice).
#include <nanobind/nanobind.h>

#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif.hpp"

namespace tarvikrte::native {
namespace nb = nanobind;

template <class T, class Tramp, class C, class R, class... A, class Cls, class... Extra>
void DefConstructInit(Cls& cls_, R (C::*construct_)(A...), const Extra&... extra_) {
    static_assert(std::is_base_of_v<C, T>, "the set-up must be a member of the class");
    cls_.def(
        "__init__",
        [construct_](nb::handle self_, A... args_) {
            if (_AOInitInstance<T, Tramp>(self_)) (nb::inst_ptr<T>(self_)->*construct_)(args_...);
        },
        extra_...);
}

}  // namespace tarvikrte::native
