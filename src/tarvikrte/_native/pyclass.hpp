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
//
// Hooks: queries and operations that C++ code calls on the instances of a tree of such classes
// and that a Python subclass may serve itself. They are numbered by a HookTable and defined with
// Hook() instead of Property()/Method(); C++ calls them through the table (see HookTable below),
// which runs the C++ implementation directly unless the instance's class overrides it in Python.
#include <nanobind/nanobind.h>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <type_traits>
#include <utility>
#include "tarvikrte/_native/export.hpp"

namespace tarvikrte::native {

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

class HookTable;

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
    // A property that replaces only the getter of the property `name` that `base` (or a class of
    // its order) declares: its setter, deleter and documentation carry over. A fresh read-only
    // property where `base` declares none.
    template <typename G>
    PyClass& GetterOver(const char* name, nb::handle base, G&& getter) {
        nb::object fget = Accessor(name, std::forward<G>(getter));
        PyObject* prop = PyObject_GetAttrString(base.ptr(), name);
        if (prop == nullptr) {
            PyErr_Clear();
            return Wrapped(name, "property", fget);
        }
        nb::object p = nb::steal(prop);
        if (!PyObject_TypeCheck(p.ptr(), &PyProperty_Type)) return Wrapped(name, "property", fget);
        nb::object over = p.attr("getter")(fget);
        nb::setattr(over, "__doc__", p.attr("__doc__"));  // the base's documentation, not the getter's
        return Attr(name, over);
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
    // An operation object with the check of `self` that Method() puts on the class, not set yet.
    template <typename F, typename... Extra>
    nb::object Function(const char* name, F&& f, const Extra&... extra) {
        return nb::cpp_function(Checked(name, std::forward<F>(f)), nb::name(name), nb::is_method(), extra...);
    }

    // Hook `id` of `table` (an enumerator numbering the table's hooks), implemented by `f`: a
    // function without captures that takes the instance (and, for a hook with an argument, the
    // argument) as nb::handle and answers nb::object, bool or nothing.
    template <typename E, typename F>
    PyClass& Hook(HookTable& table, E id, F f);
    // The metaclass to create the class with (by default that of the first base).
    PyClass& Meta(nb::handle metaclass);

    // Creates the class, sets it on the module and answers it.
    nb::object Finish();
    // The class the operations check `self` against (its class object is set by Finish).
    std::shared_ptr<const SelfClass> Self() const { return self_; }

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
    nb::object meta_;
};

// ---------------------------------------------------------------------------------------------
// Hooks
// ---------------------------------------------------------------------------------------------
// A HookTable numbers the hooks of one tree of classes. Every class of the tree that implements a
// hook defines it with PyClass::Hook: the class gets a property or an operation of the hook's
// name (checking `self` like its other operations), and the table records that object as the
// C++ implementation `fn`. Call answers what the host's attribute lookup of the hook on the
// instance would reach: the recorded C++ function of the class that defines the hook, called
// directly, unless the instance's class (or the instance itself, for an operation) has something
// else under that name: a Python override, which is then called like any attribute. What each
// class resolves the hooks to is worked out once and kept for as long as neither the class nor a
// base of it changes (the host's type version tag). A Python override that calls the base's
// implementation (super()) reaches the recorded function through the host, never the table.
// Needs the GIL.
enum class HookKind : unsigned char {
    Property,  // a read-only property
    Method,    // an operation without arguments
    Method1,   // an operation with one argument
};
struct HookSpec {
    const char* name;
    HookKind kind;
    const char* argName;  // the argument of a Method1 hook
};
// A C++ implementation; `arg` is an invalid handle for a property or an operation without
// arguments.
using HookFn = nb::object (*)(nb::handle self, nb::handle arg);

class TARVIK_API HookTable {
public:
    // Hook i is specs[i]; the names must be unique.
    HookTable(std::initializer_list<HookSpec> specs);
    HookTable(const HookTable&) = delete;
    HookTable& operator=(const HookTable&) = delete;

    // Puts hook `id` on `cls`, implemented by `fn`.
    void Define(PyClass& cls, std::size_t id, HookFn fn);
    // The value of property `id`, or the answer of operation `id` (with `arg` for a Method1
    // hook), of `self`; an object without the hook raises the host's AttributeError.
    nb::object Call(nb::handle self, std::size_t id, nb::handle arg = nb::handle()) const;
    // Whether `self` has hook `id` at all: in C++ or in Python.
    bool Has(nb::handle self, std::size_t id) const;
    // Whether hook `id` of `self` is answered by a C++ implementation (not by a Python override, and
    // present at all).
    bool IsNative(nb::handle self, std::size_t id) const;
    const char* Name(std::size_t id) const;

private:
    struct Impl;
    Impl* impl_;  // lives as long as the process
};

namespace pyclass_detail {
inline nb::object HookAnswer(nb::object v) { return v; }
inline nb::object HookAnswer(bool v) { return nb::bool_(v); }
// The HookFn of a function object without captures (constructible anew where it is called).
template <typename F>
HookFn AsHookFn() {
    static_assert(std::is_empty_v<F> && std::is_default_constructible_v<F>, "a hook captures nothing");
    if constexpr (std::is_invocable_v<F, nb::handle>) {
        return [](nb::handle self, nb::handle) -> nb::object {
            if constexpr (std::is_void_v<std::invoke_result_t<F, nb::handle>>) {
                F{}(self);
                return nb::none();
            } else {
                return HookAnswer(F{}(self));
            }
        };
    } else {
        return [](nb::handle self, nb::handle arg) -> nb::object {
            if constexpr (std::is_void_v<std::invoke_result_t<F, nb::handle, nb::handle>>) {
                F{}(self, arg);
                return nb::none();
            } else {
                return HookAnswer(F{}(self, arg));
            }
        };
    }
}
}  // namespace pyclass_detail

template <typename E, typename F>
PyClass& PyClass::Hook(HookTable& table, E id, F) {
    table.Define(*this, static_cast<std::size_t>(id), pyclass_detail::AsHookFn<F>());
    return *this;
}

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

// A new T as the state of `self`, replacing whatever state it held (SetState raises for an
// object without a dictionary of its own).
template <typename T>
StateRef<T> AttachState(nb::handle self) {
    auto* fresh = new T();
    nb::object st = nb::cast(fresh, nb::rv_policy::take_ownership);
    SetState(self, st);
    return {std::move(st), fresh};
}

// The state of `self` when it holds one of type T, else a new one attached (AttachState).
template <typename T>
StateRef<T> FindOrAttachState(nb::handle self) {
    if (StateRef<T> st = FindState<T>(self)) return st;
    return AttachState<T>(self);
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
