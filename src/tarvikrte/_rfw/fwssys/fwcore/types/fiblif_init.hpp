#pragma once
// __init__ of a bound class of the object protocol whose construction goes on in a member once the
// C++ object exists (the runtime classes whose construction can be refused build in two steps: the
// object, then its checked set-up, so that a refused set-up still leaves an object to clean up).
// The class and its trampoline are those the binding `cls` was made with, so that a face names
// the trampoline once, where it binds the class:
//
//     nb::class_<_Foo, _Base, _FooTrampoline<_Foo>> cls(m, "_Foo");
//     native::DefConstructInit(cls, &_Foo::_ConstructFoo, Arg("a_"));
// stands for
//     cls.def("__init__", [](nb::handle self, nb::handle a) {
//         if (_AOInitInstance<_Foo, _FooTrampoline<_Foo>>(self)) nb::inst_ptr<_Foo>(self)->_ConstructFoo(a);
//     }, Arg("a_"));
// An instance constructed already is left as it is (its set-up does not run twice).
#include <nanobind/nanobind.h>

#include <cstdint>
#include <type_traits>
#include <utility>

#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif.hpp"

namespace tarvikrte::native {

// Whether an extra of a binding describes one argument (nb::arg in any of its forms).
template <class E>
inline constexpr bool IsArgDescription = false;
template <std::uint32_t F, bool L>
inline constexpr bool IsArgDescription<nb::arg_t<F, L>> = true;
template <std::uint32_t F, bool L>
inline constexpr bool IsArgDescription<nb::arg_v_t<F, L>> = true;

namespace init_detail {
template <std::size_t>
using Handle = nb::handle;

template <class T, class Tramp, std::size_t... I, class Cls, class... Extra>
Cls& DefForwardInit(Cls& cls_, std::index_sequence<I...>, const Extra&... extra_) {
    return cls_.def(
        "__init__", [](nb::handle self_, Handle<I>... args_) { _AOInitInstance<T, Tramp>(self_, args_...); },
        extra_...);
}
}  // namespace init_detail

// The trampoline the binding `Cls` was made with; for a class bound without one, the object
// protocol's own, as _AOInitInstance takes it by default.
template <class Cls>
using TrampolineOf = std::conditional_t<std::is_same_v<typename Cls::Alias, typename Cls::Type>,
                                        _AOTrampoline<typename Cls::Type>, typename Cls::Alias>;

template <class Cls, class C, class R, class... A, class... Extra>
void DefConstructInit(Cls& cls_, R (C::*construct_)(A...), const Extra&... extra_) {
    using T = typename Cls::Type;
    using Tramp = TrampolineOf<Cls>;
    static_assert(std::is_base_of_v<C, T>, "the set-up must be a member of the class");
    cls_.def(
        "__init__",
        [construct_](nb::handle self_, A... args_) {
            if (_AOInitInstance<T, Tramp>(self_)) (nb::inst_ptr<T>(self_)->*construct_)(args_...);
        },
        extra_...);
}

// __init__ of a bound class whose constructor takes the Python arguments as they come, one per
// argument description (docstrings and other extras may follow):
//
//     native::DefForwardInit<_Foo>(cls, Arg("a_"), Arg("b_") = nb::none());
// stands for
//     cls.def("__init__", [](nb::handle self, nb::handle a, nb::handle b) { _AOInitInstance<_Foo>(self, a, b); },
//             Arg("a_"), Arg("b_") = nb::none());
template <class T, class Tramp = _AOTrampoline<T>, class Cls, class... Extra>
Cls& DefForwardInit(Cls& cls_, const Extra&... extra_) {
    constexpr std::size_t N = (std::size_t{0} + ... + (IsArgDescription<Extra> ? 1 : 0));
    return init_detail::DefForwardInit<T, Tramp>(cls_, std::make_index_sequence<N>{}, extra_...);
}

// The state of a bound class that the host's serialiser carries (`_GetState`, `_SetState`): an
// unpickled instance is constructed as __init__ would construct it (the binding's trampoline for
// a Python subclass), then takes the state.
template <class Cls>
void DefPickleState(Cls& cls_) {
    using T = typename Cls::Type;
    using Tramp = TrampolineOf<Cls>;
    cls_.def("__getstate__", [](T& t_) { return t_._GetState(); });
    cls_.def("__setstate__", [](nb::handle self_, nb::handle state_) {
        _AOInitInstance<T, Tramp>(self_);
        nb::cast<T*>(self_)->_SetState(state_);
    });
}

}  // namespace tarvikrte::native
