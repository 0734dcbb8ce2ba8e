#pragma once
// Python faces of the runtime's abstract interfaces.
//
// An interface is an abstract C++ class whose virtual operations give the neutral answers of the
// interface (implementations override them), and, for Python, a class built here: an abstract
// base class (metaclass abc.ABCMeta) with an empty field set whose operations give the same
// neutral answers. Python sees one chain of bound bases per concrete class; a C++ class that
// implements an interface besides its bound chain is registered as a virtual subclass of the
// interface's Python class (Implements), so that isinstance holds from Python as well.
//
//   native::InterfaceClass(m, "_IXUnit")
//       .Init()
//       .Op("__str__", native::Neutral::ToString)
//       .Prop("_isRunning", native::Neutral::None)
//       .Op("_Stop", native::Neutral::None, {"bCancel_=", "bCleanupDriver_="})
//       .Finish();
//
// Parameters are declared by name; a trailing "=" gives the parameter a default (None), "*" takes
// any further positional arguments and "**" any keywords. Calls are checked like a Python def of
// that signature, so a missing required argument or an unknown keyword is the host's TypeError.
#include <nanobind/nanobind.h>
#include <initializer_list>
#include <string>
#include <vector>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/pyclass.hpp"

namespace tarvikrte::native {

// The neutral answer of an interface operation.
enum class Neutral {
    None,      // None
    False,     // False
    True,      // True
    MinusOne,  // -1
    Self,      // the object itself
    ToString,  // what the object's _ToString answers, called without arguments
};

class TARVIK_API InterfaceClass {
public:
    // `base`: the Python base class (an interface, or a front-end class); none derives from object.
    InterfaceClass(nb::handle module, const char* name, nb::handle base = nb::handle());

    // The constructor: takes no argument and runs the base's constructor.
    InterfaceClass& Init();
    // An operation with the declared parameters, answering `answer`.
    InterfaceClass& Op(const char* name, Neutral answer, std::initializer_list<const char*> params = {});
    // A read-only property.
    InterfaceClass& Prop(const char* name, Neutral answer);
    // A settable property: the setter takes the new value (`vv_`) and ignores it.
    InterfaceClass& PropRW(const char* name, Neutral answer);
    // A static operation answering `answer`.
    InterfaceClass& Static(const char* name, Neutral answer, std::initializer_list<const char*> params = {});
    InterfaceClass& Attr(const char* name, nb::handle value);

    // Creates the class, sets it on the module and answers it.
    nb::object Finish();

private:
    PyClass cls_;
    nb::object base_;
};

// Registers `concrete` as a virtual subclass of the interface class `iface`.
TARVIK_API void Implements(nb::handle iface, nb::handle concrete);

// The same for an interface that is itself a bound class on an object base (a class Python code
// derives from to implement the interface for C++ callers), which has no `register`: from then on
// isinstance and issubclass answer true for `concrete`, its subclasses and their instances, against
// `iface` and its bases, as for a registered virtual subclass. Nothing else changes: `concrete`
// keeps its bound base and its look-up order, and C++ callers find the interface by dynamic_cast
// as before. Needs the GIL.
TARVIK_API void ImplementsBound(nb::handle iface, nb::handle concrete);

}  // namespace tarvikrte::native
