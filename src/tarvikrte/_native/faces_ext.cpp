// The one extension module of the package: it holds every deliverable's module face and creates
// each module at its dotted name when the package's loader asks (tarvikrte/__init__.py), so an
// import of the package maps and relocates one shared object instead of one per deliverable.
#include <cstring>
#include "tarvikrte/_native/module.hpp"

namespace nb = nanobind;
namespace native = tarvikrte::native;

namespace {

// A module made at its dotted name: empty until _Exec runs its face (the import system sets the
// module's attributes from its spec in between).
nb::object Create(nb::handle spec_) {
    nb::object name = spec_.attr("name");
    PyObject* m = PyModule_NewObject(name.ptr());
    if (m == nullptr) throw nb::python_error();
    return nb::steal(m);
}

// Runs the face of the module's last name part on it.
void Exec(nb::handle module_) {
    if (!PyModule_Check(module_.ptr())) throw nb::type_error("a module is expected");
    const char* full = PyModule_GetName(module_.ptr());
    if (full == nullptr) throw nb::python_error();
    const char* dot = std::strrchr(full, '.');
    nb::module_ m = nb::borrow<nb::module_>(module_);
    native::RunFace(dot != nullptr ? dot + 1 : full, m);
}

// Runs the load-time part of the face named by the module name's last part (once; nothing for a
// face without one): the package's loading asks it for each deliverable it leaves to its first
// import.
void AtLoad(const char* name_) {
    const char* dot = std::strrchr(name_, '.');
    native::RunFaceLoadPart(dot != nullptr ? dot + 1 : name_);
}

nb::list Faces() {
    nb::list names;
    for (const char* n : native::RegisteredFaces()) names.append(nb::str(n));
    return names;
}

}  // namespace

NB_MODULE(faces, m) {
    native::AdoptNanobind(nb::detail::internals);
    native::SetFaceHolder(m);
    if (const char* doubled = native::DoubledFace()) {
        PyErr_Format(PyExc_ImportError, "two module faces are named '%s'", doubled);
        throw nb::python_error();
    }
    m.def("_Create", &Create, nb::arg("spec"));
    m.def("_Exec", &Exec, nb::arg("module"));
    m.def("_AtLoad", &AtLoad, nb::arg("name"));
    m.def("_Faces", &Faces);
}
