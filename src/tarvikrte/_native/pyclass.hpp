#pragma once
// Real Python classes on host or front-end bases, with their operations in C++.
//
// nanobind binds C++ classes, but a class that must derive from a Python class (an exception,
// inspect.Signature, argparse.ArgumentParser, logging.FileHandler, an interface of the front end)
// cannot be an nb::class_. PyClass builds such a class at import: it collects operations made
// with nb::cpp_function, then calls the base's metaclass like a class statement would.
//
//   native::PyClass(m, "_Kenuva", PyExc_Exception)
//       .Method("__init__", [](nb::handle self, nb::args a) { ... })
//       .Property("errorCode", [](nb::handle self) { ... })
//       .Static("IsFwException", [](nb::handle x) { ... })
//       .Finish();
//
// The operations live in the class namespace as plain functions, so Python hands them whatever it
// is given as `self` (`_Kenuva.errorCode.fget(42)`). Every instance operation and property made
// here first checks that `self` is an instance of the class (a TypeError otherwise, like the
// host's own descriptors), so an operation's body only ever sees instances.
//
// State: a C++ object bound with nanobind can be held per instance with SetState and read back
// with StateOf / FindState; the instance keeps it alive and it is released with the instance (and
// by the cycle collector through the instance dictionary), with the GIL held. A reference read
// back keeps the state alive for as long as the caller holds it, so code that calls back into
// Python meanwhile (which may replace or delete the state) never uses a freed object.
#include <nanobind/nanobind.h>
#include <memory>
#include <type_traits>
#include <utility>
#include "tarvikrte/_native/export.hpp"

namespace tarvikrte::native {
namespace nb = nanobind;

// The class whose instances an operation accepts as `self`; set when the class is created.
struct TARVIK_API SelfClass {
    const char* className = nullptr;
    PyObject* cls = nullptr;  // kept for the life of the process
    // Raises TypeError unless `self_` is an instance of the class (of a subclass included, or of a
    // class registered as its virtual subclass).
    void Check(nb::handle self_, const char* operation_) const;
};

namespace pyclass_detail {
template <typename T>
struct Signature : Signature<decltype(&T::operator())> {};
template <typename C, typename R, typename... A>
struct Signature<R (C::*)(A...) const> {
    using Fn = R (*)(A...);
};
template <typename C, typename R, typename... A>
struct Signature<R (C::*)(A...)> {
    using Fn = R (*)(A...);
};
template <typename R, typename... A>
struct Signature<R (*)(A...)> {
    using Fn = R (*)(A...);
};

// `f` with the same parameters, preceded by the check of its first one (`self`).
template <typename F, typename R, typename Self, typename... A>
auto WithSelfCheck(std::shared_ptr<const SelfClass> check_, const char* name_, F f_, R (*)(Self, A...)) {
    static_assert(std::is_convertible_v<nb::handle, Self>, "an operation takes `self` as nanobind::handle");
    return [check_ = std::move(check_), name_, f_ = std::move(f_)](nb::handle self, A... args) -> R {
        check_->Check(self, name_);
        return f_(self, std::forward<A>(args)...);
    };
}
}  // namespace pyclass_detail

class TARVIK_API PyClass {
public:
    PyClass(nb::handle module, const char* name, nb::handle base);
    PyClass(nb::handle module, const char* name, nb::tuple bases);

    // An instance operation; `f` takes the instance (nb::handle) first.
    template <typename F, typename... Extra>
    PyClass& Method(const char* name, F&& f, const Extra&... extra) {
        return Attr(name,
                    nb::cpp_function(Checked(name, std::forward<F>(f)), nb::name(name), nb::is_method(), extra...));
    }
    // An instance operation handed to `decorator` (e.g. the host's typing.override) before it is set.
    template <typename F, typename... Extra>
    PyClass& DecoratedMethod(const char* name, nb::handle decorator, F&& f, const Extra&... extra) {
        return Attr(name, decorator(nb::cpp_function(Checked(name, std::forward<F>(f)), nb::name(name),
                                                     nb::is_method(), extra...)));
    }
    template <typename F, typename... Extra>
    PyClass& Static(const char* name, F&& f, const Extra&... extra) {
        return Wrapped(name, "staticmethod", nb::cpp_function(std::forward<F>(f), nb::name(name), extra...));
    }
    // A class operation; `f` takes the class (nb::handle) first.
    template <typename F, typename... Extra>
    PyClass& ClassMethod(const char* name, F&& f, const Extra&... extra) {
        return Wrapped(name, "classmethod", nb::cpp_function(std::forward<F>(f), nb::name(name), extra...));
    }
    // A read-only property; `getter` takes the instance.
    template <typename G>
    PyClass& Property(const char* name, G&& getter) {
        return Wrapped(name, "property", Accessor(name, std::forward<G>(getter)));
    }
    // A read/write property.
    template <typename G, typename S>
    PyClass& Property(const char* name, G&& getter, S&& setter) {
        nb::object prop = Builtin("property")(Accessor(name, std::forward<G>(getter)),
                                              Accessor(name, std::forward<S>(setter)));
        return Attr(name, prop);
    }
    // A getter or setter (`f` takes the instance first) for a property put together by hand.
    template <typename F>
    nb::object Accessor(const char* name, F&& f) {
        return nb::cpp_function(Checked(name, std::forward<F>(f)), nb::is_method());
    }
    PyClass& Attr(const char* name, nb::handle value);

    // Creates the class, sets it on the module and answers it.
    nb::object Finish();

    static nb::object Builtin(const char* name);

private:
    PyClass& Wrapped(const char* name, const char* wrapper, nb::object f);

    template <typename F>
    auto Checked(const char* name, F&& f) {
        using Fn = typename pyclass_detail::Signature<std::decay_t<F>>::Fn;
        return pyclass_detail::WithSelfCheck(self_, name, std::decay_t<F>(std::forward<F>(f)),
                                             static_cast<Fn>(nullptr));
    }

    nb::handle module_;
    const char* name_;
    nb::tuple bases_;
    nb::dict namespace_;
    std::shared_ptr<SelfClass> self_;
};

// Classes built at import that C++ code of other units needs again (to create or to test
// instances), registered by a name unique in the process; they live for the whole process.
TARVIK_API void RegisterClass(const char* name, nb::handle cls);
TARVIK_API nb::handle FindClass(const char* name);  // a null handle when none is registered

// Per-instance C++ state of a PyClass instance, kept in the instance's own dictionary (the
// class's attribute lookup is not consulted). SetState raises for an object without one.
TARVIK_API void SetState(nb::handle self, nb::handle state);
TARVIK_API nb::object GetState(nb::handle self);  // None when none was set

// A state object and its C++ object, alive while this is held.
template <typename T>
class TARVIK_API StateRef {
public:
    StateRef() = default;
    StateRef(nb::object owner, T* p) : owner_(std::move(owner)), p_(p) {}
    explicit operator bool() const { return p_ != nullptr; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    T* get() const { return p_; }

private:
    nb::object owner_;
    T* p_ = nullptr;
};

// The state of `self` when it holds one of type T (or derived); empty otherwise.
template <typename T>
StateRef<T> FindState(nb::handle self) {
    nb::object s = GetState(self);
    T* out = nullptr;
    if (!s.is_none() && nb::try_cast<T*>(s, out) && out != nullptr) return {std::move(s), out};
    return {};
}

// Raises TypeError for an instance that holds no state of type T: made with __new__ and never
// initialised, or its state was removed or replaced.
[[noreturn]] TARVIK_API void RaiseNoState(nb::handle self);

// The state of `self`; TypeError when it has none of type T.
template <typename T>
StateRef<T> StateOf(nb::handle self) {
    StateRef<T> st = FindState<T>(self);
    if (!st) RaiseNoState(self);
    return st;
}

}  // namespace tarvikrte::native
