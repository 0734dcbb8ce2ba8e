#include "tarvikrte/_native/iface.hpp"

#include <utility>
#include <vector>

#include <memory>
#include "tarvikrte/_native/pyutil.hpp"

namespace tarvikrte::native {

namespace {

HostRef g_abcMeta{"abc", "ABCMeta"};

struct Param {
    enum Kind { Required, Optional, VarArgs, VarKw };
    std::string name;
    Kind kind;
};

struct Signature {
    std::string func;
    std::vector<Param> params;  // positional ones first, in order
    bool varArgs = false;
    bool varKw = false;
};

std::shared_ptr<Signature> ParseSignature(const char* func_, std::initializer_list<const char*> params_) {
    auto sig = std::make_shared<Signature>();
    sig->func = func_;
    for (std::string p : params_) {
        if (p == "*") {
            sig->varArgs = true;
        } else if (p == "**") {
            sig->varKw = true;
        } else if (!p.empty() && p.back() == '=') {
            p.pop_back();
            sig->params.push_back({p, Param::Optional});
        } else {
            sig->params.push_back({p, Param::Required});
        }
    }
    return sig;
}

[[noreturn]] void RaiseTypeError(const std::string& msg_) {
    PyErr_SetString(PyExc_TypeError, msg_.c_str());
    throw nb::python_error();
}

// Checks a call against the signature as the host checks a call of a def.
void Bind(const Signature& sig_, nb::args args_, nb::kwargs kwargs_, std::size_t selfCount_) {
    const std::size_t n = sig_.params.size();
    const std::size_t given = args_.size();
    if (given > n && !sig_.varArgs)
        RaiseTypeError(sig_.func + "() takes " + std::to_string(n + selfCount_) + " positional argument" +
                       (n + selfCount_ == 1 ? "" : "s") + " but " + std::to_string(given + selfCount_) +
                       (given + selfCount_ == 1 ? " was" : " were") + " given");
    std::vector<bool> bound(n, false);
    for (std::size_t i = 0; i < n && i < given; ++i) bound[i] = true;
    for (auto [key, value] : kwargs_) {
        const std::string k = Utf8Of(key);  // a keyword may hold any character
        bool found = false;
        for (std::size_t i = 0; i < n; ++i) {
            if (sig_.params[i].name != k) continue;
            if (bound[i]) RaiseTypeError(sig_.func + "() got multiple values for argument '" + k + "'");
            bound[i] = found = true;
            break;
        }
        if (!found && !sig_.varKw) RaiseTypeError(sig_.func + "() got an unexpected keyword argument '" + k + "'");
    }
    std::vector<std::string> missing;
    for (std::size_t i = 0; i < n; ++i)
        if (!bound[i] && sig_.params[i].kind == Param::Required) missing.push_back("'" + sig_.params[i].name + "'");
    if (missing.empty()) return;
    std::string names;
    for (std::size_t i = 0; i < missing.size(); ++i)
        names += (i == 0 ? "" : (i + 1 == missing.size() ? " and " : ", ")) + missing[i];
    RaiseTypeError(sig_.func + "() missing " + std::to_string(missing.size()) + " required positional argument" +
                   (missing.size() == 1 ? "" : "s") + ": " + names);
}

nb::object Answer(Neutral answer_, nb::handle self_) {
    switch (answer_) {
        case Neutral::False: return nb::bool_(false);
        case Neutral::True: return nb::bool_(true);
        case Neutral::MinusOne: return nb::int_(-1);
        case Neutral::Self: return nb::borrow(self_);
        case Neutral::ToString: return self_.attr("_ToString")();
        case Neutral::None: break;
    }
    return nb::none();
}

}  // namespace

InterfaceClass::InterfaceClass(nb::handle module, const char* name, nb::handle base)
    : cls_(module, name, IsNone(base) ? nb::handle(reinterpret_cast<PyObject*>(&PyBaseObject_Type)) : base),
      base_(IsNone(base) ? nb::object() : nb::borrow(base)) {
    // An empty field set: instances of the interface itself carry no attributes.
    cls_.Attr("__slots__", nb::tuple());
    // Without a base of its own the interface is an abstract base class; derived interfaces and
    // front-end bases bring theirs.
    if (IsNone(base)) cls_.Meta(g_abcMeta());
}

InterfaceClass& InterfaceClass::Init() {
    nb::object base = base_;
    cls_.Method("__init__", [base](nb::handle self) {
        if (base.is_valid()) base.attr("__init__")(self);
    });
    return *this;
}

InterfaceClass& InterfaceClass::Op(const char* name, Neutral answer, std::initializer_list<const char*> params) {
    std::shared_ptr<Signature> sig = ParseSignature(name, params);
    cls_.Method(name, [sig, answer](nb::handle self, nb::args a, nb::kwargs k) {
        Bind(*sig, a, k, 1);
        return Answer(answer, self);
    });
    return *this;
}

InterfaceClass& InterfaceClass::Static(const char* name, Neutral answer, std::initializer_list<const char*> params) {
    std::shared_ptr<Signature> sig = ParseSignature(name, params);
    cls_.Static(name, [sig, answer](nb::args a, nb::kwargs k) {
        Bind(*sig, a, k, 0);
        return Answer(answer, nb::none());
    });
    return *this;
}

InterfaceClass& InterfaceClass::Prop(const char* name, Neutral answer) {
    cls_.Property(name, [answer](nb::handle self) { return Answer(answer, self); });
    return *this;
}

InterfaceClass& InterfaceClass::PropRW(const char* name, Neutral answer) {
    cls_.Property(
        name, [answer](nb::handle self) { return Answer(answer, self); }, [](nb::handle, nb::handle) {});
    return *this;
}

InterfaceClass& InterfaceClass::Attr(const char* name, nb::handle value) {
    cls_.Attr(name, value);
    return *this;
}

nb::object InterfaceClass::Finish() { return cls_.Finish(); }

void Implements(nb::handle iface, nb::handle concrete) { iface.attr("register")(concrete); }

namespace {
// The pairs (interface, implementation) registered for bound interfaces. Written and read with the
// GIL only; never released (the classes live as long as the interpreter).
std::vector<std::pair<PyObject*, PyObject*>>& VirtualPairs() {
    static auto* pairs = new std::vector<std::pair<PyObject*, PyObject*>>();
    return *pairs;
}

// Whether `derived` is a registered implementation (or a subclass of one) of an interface that is
// `cls` or derives from it.
int VirtualSubclass(PyObject* derived, PyObject* cls) {
    if (!PyType_Check(derived) || !PyType_Check(cls)) return 0;
    for (auto& [iface, impl] : VirtualPairs())
        if (PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(iface), reinterpret_cast<PyTypeObject*>(cls)) &&
            PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(derived), reinterpret_cast<PyTypeObject*>(impl)))
            return 1;
    return 0;
}

// The metaclass's checks: the host's own answer first, then the registered pairs.
PyObject* InstanceCheck(PyObject* cls, PyObject* inst) {
    int r = _PyObject_RealIsInstance(inst, cls);
    if (r == 0) r = VirtualSubclass(reinterpret_cast<PyObject*>(Py_TYPE(inst)), cls);
    if (r < 0) return nullptr;
    return PyBool_FromLong(r);
}
PyObject* SubclassCheck(PyObject* cls, PyObject* derived) {
    int r = _PyObject_RealIsSubclass(derived, cls);
    if (r == 0) r = VirtualSubclass(derived, cls);
    if (r < 0) return nullptr;
    return PyBool_FromLong(r);
}

PyMethodDef g_instanceCheck{"__instancecheck__", &InstanceCheck, METH_O, nullptr};
PyMethodDef g_subclassCheck{"__subclasscheck__", &SubclassCheck, METH_O, nullptr};

// Puts both checks on the metaclass of bound classes, once. Its type dictionary is written
// directly: the binding layer marks the metaclass immutable, which only guards attribute
// assignment from Python. The host looks both names up on the metaclass at every check that the
// exact type does not answer already.
void InstallChecks(PyTypeObject* meta) {
    static bool installed = false;
    if (installed) return;
    for (PyMethodDef* def : {&g_instanceCheck, &g_subclassCheck}) {
        nb::object descr = nb::steal(PyDescr_NewMethod(meta, def));
        if (!descr.is_valid() || PyDict_SetItemString(meta->tp_dict, def->ml_name, descr.ptr()) != 0)
            throw nb::python_error();
    }
    PyType_Modified(meta);
    installed = true;
}
}  // namespace

void ImplementsBound(nb::handle iface, nb::handle concrete) {
    if (!PyType_Check(iface.ptr()) || !PyType_Check(concrete.ptr()) || Py_TYPE(iface.ptr()) != Py_TYPE(concrete.ptr()))
        throw nb::type_error("ImplementsBound(): two bound classes are needed");
    InstallChecks(Py_TYPE(iface.ptr()));
    if (VirtualSubclass(concrete.ptr(), iface.ptr()) == 0)
        VirtualPairs().emplace_back(nb::borrow(iface).release().ptr(), nb::borrow(concrete).release().ptr());
}

}  // namespace tarvikrte::native
