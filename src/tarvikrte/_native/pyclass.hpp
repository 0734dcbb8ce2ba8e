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
// State: a C++ object bound with nanobind can be held per instance with SetState/GetState; the
// instance keeps it alive and it is released with the instance, with the GIL held.
#include <nanobind/nanobind.h>
#include <utility>
#include "tarvikrte/_native/export.hpp"

namespace tarvikrte::native {
namespace nb = nanobind;

class TARVIK_API PyClass {
public:
    PyClass(nb::handle module, const char* name, nb::handle base);
    PyClass(nb::handle module, const char* name, nb::tuple bases);

    // An instance operation; `f` takes the instance (nb::handle) first.
    template <typename F, typename... Extra>
    PyClass& Method(const char* name, F&& f, const Extra&... extra) {
        return Attr(name, nb::cpp_function(std::forward<F>(f), nb::name(name), nb::is_method(), extra...));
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
        return Wrapped(name, "property", nb::cpp_function(std::forward<G>(getter), nb::is_method()));
    }
    // A read/write property.
    template <typename G, typename S>
    PyClass& Property(const char* name, G&& getter, S&& setter) {
        nb::object prop = Builtin("property")(nb::cpp_function(std::forward<G>(getter), nb::is_method()),
                                              nb::cpp_function(std::forward<S>(setter), nb::is_method()));
        return Attr(name, prop);
    }
    PyClass& Attr(const char* name, nb::handle value);

    // Creates the class, sets it on the module and answers it.
    nb::object Finish();

    static nb::object Builtin(const char* name);

private:
    PyClass& Wrapped(const char* name, const char* wrapper, nb::object f);

    nb::handle module_;
    const char* name_;
    nb::tuple bases_;
    nb::dict namespace_;
};

// Classes built at import that C++ code of other units needs again (to create or to test
// instances), registered by a name unique in the process; they live for the whole process.
TARVIK_API void RegisterClass(const char* name, nb::handle cls);
TARVIK_API nb::handle FindClass(const char* name);  // a null handle when none is registered

// Per-instance C++ state of a PyClass instance.
TARVIK_API void SetState(nb::handle self, nb::handle state);
TARVIK_API nb::object GetState(nb::handle self);  // None when none was set

template <typename T>
T* StateOf(nb::handle self) {
    nb::object s = GetState(self);
    T* out = nullptr;
    if (!s.is_none() && nb::try_cast<T*>(s, out)) return out;
    return nullptr;
}

}  // namespace tarvikrte::native
