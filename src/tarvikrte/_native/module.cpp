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
    for (const HostRef* r = g_hostRefs; r != nullptr; r = r->next_)
        if (!r->beforeFork_) (void)(*r)();
}

void HostRef::LookUpDeferredBeforeForks() {
    static bool registered = false;  // under the GIL
    if (registered) return;
    // The hook: each deferred reference's import runs on the forking thread before the fork, and
    // waits there for another thread's import of the same module to end. A failed import leaves
    // its reference to its first use, which raises as it would have raised.
    auto lookUpDeferred = [] {
        for (const HostRef* r = g_hostRefs; r != nullptr; r = r->next_) {
            if (!r->beforeFork_) continue;
            try {
                (void)(*r)();
            } catch (nb::python_error&) {
            }
        }
    };
    nb::object registerAtFork = nb::module_::import_("os").attr("register_at_fork");
    registerAtFork(nb::arg("before") = nb::cpp_function(lookUpDeferred));
    registered = true;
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

namespace {
struct FaceLoad {
    const char* name;
    FaceLoadPart part;
    bool ran;  // under the GIL
};
// The faces' load-time parts, filled as Faces() is and run under the GIL.
std::vector<FaceLoad>& LoadParts() {
    static auto* parts = new std::vector<FaceLoad>();  // never destroyed, as Faces()
    return *parts;
}
}  // namespace

bool RegisterFaceLoadPart(const char* name, FaceLoadPart part) noexcept {
    try {
        LoadParts().push_back({name, part, false});
    } catch (...) {
        return false;  // no memory at load time: the part is missing (nobody to tell at static initialisation)
    }
    return true;
}

void RunFaceLoadPart(const char* name) {
    for (FaceLoad& l : LoadParts()) {
        if (std::strcmp(l.name, name) != 0 || l.ran) continue;
        // Marked first: a part that raises is not run again (the package's loading fails with it).
        l.ran = true;
        l.part();
    }
}

namespace {
// The bound functions' types, found by name on the first function seen (nanobind does not show
// them otherwise). Written and read with the GIL held.
PyTypeObject* g_funcTypes[2] = {nullptr, nullptr};

bool IsBoundFunction(PyObject* o_) {
    PyTypeObject* t = Py_TYPE(o_);
    if (t == g_funcTypes[0] || t == g_funcTypes[1]) return true;
    if (g_funcTypes[0] != nullptr && g_funcTypes[1] != nullptr) return false;
    const int slot = std::strcmp(t->tp_name, "nanobind.nb_func") == 0     ? 0
                     : std::strcmp(t->tp_name, "nanobind.nb_method") == 0 ? 1
                                                                          : -1;
    if (slot < 0) return false;
    g_funcTypes[slot] = t;
    return true;
}

// A value that refers to no other object and never will.
bool IsPlainValue(PyObject* o_) {
    return o_ == Py_None || PyBool_Check(o_) || PyLong_CheckExact(o_) || PyFloat_CheckExact(o_) ||
           PyUnicode_CheckExact(o_) || PyBytes_CheckExact(o_);
}

int NotePlain(PyObject* o_, void* plain_) {
    if (!IsPlainValue(o_)) *static_cast<bool*>(plain_) = false;
    return 0;
}

int NoteReferent(PyObject* o_, void* found_) {
    static_cast<std::vector<PyObject*>*>(found_)->push_back(o_);
    return 0;
}

// A bound function holds, for the collector, only its default argument values, and it has no
// attributes of its own: when each value is plain it can lie on no cycle, now or later (its
// defaults never change), so the collector need not look at it at every collection.
void UntrackIfAcyclic(PyObject* f_) {
    if (!IsBoundFunction(f_) || !PyObject_GC_IsTracked(f_)) return;
    bool plain = true;
    Py_TYPE(f_)->tp_traverse(f_, NotePlain, &plain);
    if (plain) PyObject_GC_UnTrack(f_);
}

// A property made on a bound getter without a doc of its own took the getter's signature as its doc,
// a text built anew for each one: a few thousand texts at load, nearly all one of a few dozen
// ("(self) -> bool"). The property keeps the host's interned copy of its text instead, the one that
// every other property with that text keeps: the same text, once in memory.
void ShareGetterDoc(PyObject* prop_) {
    static PyObject* const kDoc = PyUnicode_InternFromString("__doc__");
    if (!Py_IS_TYPE(prop_, &PyProperty_Type) || kDoc == nullptr) return;
    PyObject* doc = PyObject_GetAttr(prop_, kDoc);
    if (doc == nullptr || !PyUnicode_CheckExact(doc)) {
        Py_XDECREF(doc);
        PyErr_Clear();
        return;
    }
    PyObject* shared = doc;
    Py_INCREF(shared);
    PyUnicode_InternInPlace(&shared);
    if (shared != doc && PyObject_SetAttr(prop_, kDoc, shared) != 0) PyErr_Clear();
    Py_DECREF(shared);
    Py_DECREF(doc);
}

// The bound functions of a class made by the module named `module_`: its operations, and those that
// its properties and static and class operations wrap; its nested classes likewise. Its properties'
// docs are shared on the way (ShareGetterDoc).
void UntrackClassFunctions(PyTypeObject* cls_, PyObject* module_, int depth_) {
    static PyObject* const kModule = PyUnicode_InternFromString("__module__");
    PyObject* dict = cls_->tp_dict;
    PyObject* owner = dict != nullptr && kModule != nullptr ? PyDict_GetItemWithError(dict, kModule) : nullptr;
    if (owner != module_ && (owner == nullptr || !PyUnicode_Check(owner) || PyUnicode_Compare(owner, module_) != 0)) {
        PyErr_Clear();
        return;
    }
    Py_ssize_t pos = 0;
    PyObject *key = nullptr, *value = nullptr;
    std::vector<PyObject*> wrapped;
    while (PyDict_Next(dict, &pos, &key, &value)) {
        if (IsBoundFunction(value)) {
            UntrackIfAcyclic(value);
        } else if (PyObject_TypeCheck(value, &PyProperty_Type) || Py_IS_TYPE(value, &PyStaticMethod_Type) ||
                   Py_IS_TYPE(value, &PyClassMethod_Type)) {
            wrapped.clear();
            Py_TYPE(value)->tp_traverse(value, NoteReferent, &wrapped);
            for (PyObject* f : wrapped) UntrackIfAcyclic(f);
            ShareGetterDoc(value);
        } else if (PyType_Check(value) && value != reinterpret_cast<PyObject*>(cls_) && depth_ < 4) {
            UntrackClassFunctions(reinterpret_cast<PyTypeObject*>(value), module_, depth_ + 1);
        }
    }
}

// What a face bound on its module: the collector tracks every bound function, and the few
// thousand the package binds at load, nearly all without a default that refers to anything, were
// looked at by every collection of the process's life.
void UntrackBoundFunctions(nb::handle module_) {
    PyObject* dict = PyModule_GetDict(module_.ptr());
    PyObject* name = PyModule_GetNameObject(module_.ptr());
    if (dict == nullptr || name == nullptr) {
        PyErr_Clear();
        return;
    }
    Py_ssize_t pos = 0;
    PyObject *key = nullptr, *value = nullptr;
    while (PyDict_Next(dict, &pos, &key, &value)) {
        if (IsBoundFunction(value)) UntrackIfAcyclic(value);
        else if (PyType_Check(value)) UntrackClassFunctions(reinterpret_cast<PyTypeObject*>(value), name, 0);
    }
    Py_DECREF(name);
}
}  // namespace

void RunFace(const char* name, nb::module_& module) {
    FaceBody body = FindFace(name);
    if (body == nullptr) {
        PyErr_Format(PyExc_ImportError, "no module face '%s' in the runtime", name);
        throw nb::python_error();
    }
    RunFaceLoadPart(name);
    body(module);
    UntrackBoundFunctions(module);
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
    // The host modules the runtime calls are imported here, while the package loads, or ahead of
    // a fork: see HostRef.
    HostRef::LookUpDeferredBeforeForks();
    HostRef::LookUpRegistered();
}

namespace {
using NamedBuild = void (*)(nb::handle, const char*);

// `build` or `namedBuild` (the one that is not null) binds the names.
void BindLazyAttributes(nb::module_& module, std::initializer_list<const char*> names, void (*build)(nb::handle),
                        NamedBuild namedBuild) {
    std::vector<std::string> lazy(names.begin(), names.end());
    nb::handle mod = module;  // modules of the runtime live as long as the process
    module.attr("__getattr__") = nb::cpp_function(
        [mod, lazy = std::move(lazy), build, namedBuild](nb::str name) -> nb::object {
            const char* n = PyUnicode_AsUTF8(name.ptr());
            if (n == nullptr) throw nb::python_error();  // a name with characters UTF-8 cannot hold
            for (const std::string& l : lazy) {
                if (l != n) continue;
                if (namedBuild != nullptr)
                    namedBuild(mod, l.c_str());
                else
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
}  // namespace

void LazyAttributes(nb::module_& module, std::initializer_list<const char*> names, void (*build)(nb::handle)) {
    BindLazyAttributes(module, names, build, nullptr);
}

void LazyAttributes(nb::module_& module, std::initializer_list<const char*> names, NamedBuild build) {
    BindLazyAttributes(module, names, nullptr, build);
}

}  // namespace tarvikrte::native
