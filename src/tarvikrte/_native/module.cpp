#include "tarvikrte/_native/module.hpp"

#include <cstring>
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

namespace {
struct Face {
    const char* name;
    FaceBody body;
};
// The faces, filled at the static initialisation of the shared objects that hold them (the
// dynamic loader runs those one at a time, while the importing thread holds the GIL) and read
// under the GIL after.
std::vector<Face>& Faces() {
    static auto* faces = new std::vector<Face>();  // never destroyed: modules outlive statics
    return *faces;
}
constinit const char* g_doubledFace = nullptr;
constinit int g_faceHolderDepth = 0;  // set under the GIL by the module that initialises
}  // namespace

bool RegisterFace(const char* name, FaceBody body) noexcept {
    if (FindFace(name) != nullptr) {
        g_doubledFace = name;
        return false;
    }
    try {
        Faces().push_back({name, body});
    } catch (...) {
        return false;  // no memory at load time: the loader finds no face and says so
    }
    return true;
}

FaceBody FindFace(const char* name) noexcept {
    for (const Face& f : Faces())
        if (std::strcmp(f.name, name) == 0) return f.body;
    return nullptr;
}

std::vector<const char*> RegisteredFaces() {
    std::vector<const char*> names;
    names.reserve(Faces().size());
    for (const Face& f : Faces()) names.push_back(f.name);
    return names;
}

const char* DoubledFace() noexcept { return g_doubledFace; }

void RunFace(const char* name, nb::module_& module) {
    FaceBody body = FindFace(name);
    if (body == nullptr) {
        PyErr_Format(PyExc_ImportError, "no module face '%s' in the runtime", name);
        throw nb::python_error();
    }
    body(module);
}

void SetFaceHolder(nb::handle module) {
    const char* name = PyModule_GetName(module.ptr());
    if (name == nullptr) throw nb::python_error();
    int depth = 0;
    for (const char* c = name; *c != '\0'; ++c) depth += (*c == '.');
    g_faceHolderDepth = depth;
}

int FaceHolderDepth() noexcept { return g_faceHolderDepth; }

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
            return MissingModuleAttribute(mod, name);
        },
        nb::name("__getattr__"), nb::arg("name"));
}

}  // namespace tarvikrte::native
