#include "tarvikrte/_native/module.hpp"

#include <string>
#include <vector>
#include "tarvikrte/_native/gil.hpp"
#include "tarvikrte/_native/pyutil.hpp"

namespace tarvikrte::native {
namespace nb = nanobind;

namespace {
// The registered host references. Constant-initialised, so it is ready before the static
// initialisation of any library or module that registers one.
constinit HostRef* g_hostRefs = nullptr;
}  // namespace

void HostRef::Register(HostRef* ref_) {
    ref_->next_ = g_hostRefs;
    g_hostRefs = ref_;
}

void HostRef::LookUpRegistered() {
    for (const HostRef* r = g_hostRefs; r != nullptr; r = r->next_) (void)(*r)();
}

void AdoptNanobind(nanobind::detail::nb_internals* ctx) {
    nanobind::detail::init_singletons();
    nanobind::detail::internals = ctx;
    static bool guarded = false;  // module initialisation runs under the GIL
    if (!guarded) {
        guarded = true;
        InstallExitGuards();
    }
    // The host modules the runtime calls are imported here, while the package loads: see HostRef.
    HostRef::LookUpRegistered();
}

void LazyAttributes(nb::module_& module, std::initializer_list<const char*> names, void (*build)(nb::handle)) {
    std::vector<std::string> lazy(names.begin(), names.end());
    nb::handle mod = module;  // modules of the runtime live as long as the process
    module.attr("__getattr__") = nb::cpp_function(
        [mod, lazy = std::move(lazy), build](nb::str name) -> nb::object {
            const char* n = PyUnicode_AsUTF8(name.ptr());
            if (n == nullptr) throw nb::python_error();  // a name with characters UTF-8 cannot hold
            for (const std::string& l : lazy) {
                if (l != n) continue;
                build(mod);
                if (PyObject* v = PyDict_GetItemWithError(PyModule_GetDict(mod.ptr()), name.ptr()))
                    return nb::borrow(v);
                if (PyErr_Occurred()) throw nb::python_error();
                break;
            }
            nb::object modName = mod.attr("__name__");
            PyErr_Format(PyExc_AttributeError, "module '%U' has no attribute '%U'", modName.ptr(), name.ptr());
            throw nb::python_error();
        },
        nb::name("__getattr__"), nb::arg("name"));
}

}  // namespace tarvikrte::native
