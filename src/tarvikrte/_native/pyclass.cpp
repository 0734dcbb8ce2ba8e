#include "tarvikrte/_native/pyclass.hpp"

#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarvikrte::native {

namespace {
// The key of the state in the instance dictionary, interned once for the life of the process.
PyObject* StateKey() {
    static PyObject* key = PyUnicode_InternFromString("_fwstate");
    return key;
}

const char* TypeName(nb::handle o_) { return Py_TYPE(o_.ptr())->tp_name; }
}  // namespace

void SelfClass::Check(nb::handle self_, const char* operation_) const {
    auto* type = reinterpret_cast<PyTypeObject*>(cls);
    if (type != nullptr && self_.is_valid()) {
        if (PyObject_TypeCheck(self_.ptr(), type)) return;
        // A class registered with an abstract base as its virtual subclass is served too.
        int r = PyObject_IsInstance(self_.ptr(), cls);
        if (r < 0) throw nb::python_error();
        if (r == 1) return;
    }
    PyErr_Format(PyExc_TypeError, "'%s' of '%s' objects does not apply to a '%s' object", operation_, className,
                 self_.is_valid() ? TypeName(self_) : "NULL");
    throw nb::python_error();
}

PyClass::PyClass(nb::handle module, const char* name, nb::handle base)
    : PyClass(module, name, nb::make_tuple(base)) {}

PyClass::PyClass(nb::handle module, const char* name, nb::tuple bases)
    : module_(module), name_(name), bases_(std::move(bases)), self_(std::make_shared<SelfClass>()) {
    self_->className = name;
    namespace_["__module__"] = module.attr("__name__");
    namespace_["__qualname__"] = name;
}

nb::object PyClass::Builtin(const char* name) {
    // The host's builtins module lives as long as the interpreter: taken once (with the GIL held, so
    // a second thread at worst takes it too), not imported again for each of the hundreds of
    // wrappers the package's loading makes.
    static PyObject* builtins = nullptr;
    if (builtins == nullptr) builtins = nb::module_::import_("builtins").release().ptr();
    return nb::borrow(builtins).attr(name);
}

PyClass& PyClass::Attr(const char* name, nb::handle value) {
    namespace_[name] = value;
    return *this;
}

PyClass& PyClass::Wrapped(const char* name, const char* wrapper, nb::object f) {
    return Attr(name, Builtin(wrapper)(f));
}

PyClass& PyClass::Meta(nb::handle metaclass) {
    meta_ = nb::borrow(metaclass);
    return *this;
}

nb::object PyClass::Finish() {
    // The metaclass of the first base decides, as for a class statement with these bases, unless
    // one was given.
    nb::object meta = meta_.is_valid() ? meta_ : nb::borrow(reinterpret_cast<PyObject*>(Py_TYPE(bases_[0].ptr())));
    nb::object cls = meta(name_, bases_, namespace_);
    self_->cls = cls.inc_ref().ptr();
    nb::setattr(module_, name_, cls);
    return cls;
}

namespace {
// Ordered with a transparent comparison, so that a look-up by a C text (the only kind there is)
// builds no std::string: most names are too long for the string's inline buffer.
using Classes = std::map<std::string, PyObject*, std::less<>>;
Classes& ClassRegistry() {
    static auto* classes = new Classes();  // never released
    return *classes;
}
}  // namespace

void RegisterClass(const char* name, nb::handle cls) {
    PyObject*& slot = ClassRegistry()[name];
    Py_XDECREF(slot);
    slot = cls.inc_ref().ptr();
}

nb::handle FindClass(const char* name) {
    const Classes& classes = ClassRegistry();
    auto it = classes.find(std::string_view(name));
    return it == classes.end() ? nb::handle() : nb::handle(it->second);
}

void SetState(nb::handle self, nb::handle state) {
    nb::object dict = nb::steal(PyObject_GenericGetDict(self.ptr(), nullptr));
    if (!dict.is_valid() || PyDict_SetItem(dict.ptr(), StateKey(), state.ptr()) != 0) throw nb::python_error();
}

nb::object GetState(nb::handle self) {
    if (!self.is_valid()) return nb::none();
    // An object without an instance dictionary holds no state.
    PyObject** slot = _PyObject_GetDictPtr(self.ptr());
    if (slot == nullptr || *slot == nullptr) return nb::none();
    PyObject* v = PyDict_GetItemWithError(*slot, StateKey());
    if (v == nullptr) {
        PyErr_Clear();
        return nb::none();
    }
    return nb::borrow(v);
}

// ---------------------------------------------------------------------------------------------
// Hooks
// ---------------------------------------------------------------------------------------------

struct HookTable::Impl {
    std::vector<HookSpec> specs;
    std::vector<PyObject*> names;  // interned, never released
    // The objects put on classes by Define (kept for the life of the process, so that no other
    // object ever takes their address), each with the hook it is, its C++ function and the class
    // that defines it.
    struct Native {
        std::size_t id;
        HookFn fn;
        std::shared_ptr<const SelfClass> owner;
    };
    std::unordered_map<PyObject*, Native> natives;
    // What each class resolves the hooks to (nullptr: Python), valid while the class keeps the
    // version tag it had then.
    struct Resolved {
        unsigned int tag;
        std::vector<HookFn> fns;
    };
    std::unordered_map<PyTypeObject*, Resolved> byType;

    std::vector<HookFn> ResolveAll(PyTypeObject* type) const {
        std::vector<HookFn> fns(specs.size(), nullptr);
        // A class with its own attribute lookup (__getattribute__, __getattr__) is asked in Python.
        if (type->tp_getattro != PyObject_GenericGetAttr) return fns;
        for (std::size_t i = 0; i < names.size(); ++i) {
            PyObject* found = _PyType_Lookup(type, names[i]);  // borrowed; assigns the version tag
            auto it = natives.find(found);
            if (it == natives.end() || it->second.id != i) continue;
            // Taken over by a class outside the defining one's tree, the operation checks `self`
            // as it does when Python calls it.
            auto* owner = reinterpret_cast<PyTypeObject*>(it->second.owner->cls);
            if (owner != nullptr && PyType_IsSubtype(type, owner)) fns[i] = it->second.fn;
        }
        return fns;
    }

    HookFn Resolve(PyTypeObject* type, std::size_t id) {
        auto it = byType.find(type);
        if (it != byType.end() && PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG) &&
            it->second.tag == type->tp_version_tag)
            return it->second.fns[id];
        std::vector<HookFn> fns = ResolveAll(type);
        HookFn fn = fns[id];
        // Kept only under a valid tag: a class whose tag could not be assigned is resolved anew.
        if (PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG))
            byType[type] = Resolved{type->tp_version_tag, std::move(fns)};
        return fn;
    }

    // The instance's own attribute of that name (which shadows an operation of its class).
    static nb::object InstanceAttr(nb::handle self, PyObject* name) {
        PyObject** slot = _PyObject_GetDictPtr(self.ptr());
        if (slot == nullptr || *slot == nullptr) return {};
        PyObject* v = PyDict_GetItemWithError(*slot, name);
        if (v == nullptr && PyErr_Occurred()) throw nb::python_error();
        return nb::borrow(v);
    }

    nb::object Invoke(const HookSpec& spec, nb::handle attr, nb::handle arg) const {
        switch (spec.kind) {
            case HookKind::Property: return nb::borrow(attr);
            case HookKind::Method: return attr();
            case HookKind::Method1: return attr(arg.is_valid() ? arg : nb::none());
        }
        return nb::none();
    }
};

HookTable::HookTable(std::initializer_list<HookSpec> specs) : impl_(new Impl()) {
    impl_->specs.assign(specs.begin(), specs.end());
    for (const HookSpec& spec : impl_->specs) {
        PyObject* name = PyUnicode_InternFromString(spec.name);
        if (name == nullptr) throw nb::python_error();
        impl_->names.push_back(name);
    }
}

const char* HookTable::Name(std::size_t id) const { return impl_->specs.at(id).name; }

void HookTable::Define(PyClass& cls, std::size_t id, HookFn fn) {
    const HookSpec& spec = impl_->specs.at(id);
    nb::object op;
    switch (spec.kind) {
        case HookKind::Property:
            op = PyClass::Builtin("property")(cls.Accessor(spec.name, [fn](nb::handle self) { return fn(self, {}); }));
            break;
        case HookKind::Method:
            op = cls.Function(spec.name, [fn](nb::handle self) { return fn(self, {}); });
            break;
        case HookKind::Method1:
            op = cls.Function(
                spec.name, [fn](nb::handle self, nb::handle arg) { return fn(self, arg); },
                nb::arg(spec.argName).none());
            break;
    }
    cls.Attr(spec.name, op);
    impl_->natives[op.inc_ref().ptr()] = Impl::Native{id, fn, cls.Self()};
}

nb::object HookTable::Call(nb::handle self, std::size_t id, nb::handle arg) const {
    const HookSpec& spec = impl_->specs.at(id);
    PyObject* name = impl_->names[id];
    if (spec.kind != HookKind::Property)
        if (nb::object own = Impl::InstanceAttr(self, name); own.is_valid()) return impl_->Invoke(spec, own, arg);
    if (HookFn fn = impl_->Resolve(Py_TYPE(self.ptr()), id)) return fn(self, arg);
    PyObject* attr = PyObject_GetAttr(self.ptr(), name);
    if (attr == nullptr) throw nb::python_error();
    return impl_->Invoke(spec, nb::steal(attr), arg);
}

bool HookTable::IsNative(nb::handle self, std::size_t id) const {
    if (impl_->specs.at(id).kind != HookKind::Property &&
        Impl::InstanceAttr(self, impl_->names[id]).is_valid())
        return false;
    return impl_->Resolve(Py_TYPE(self.ptr()), id) != nullptr;
}

bool HookTable::Has(nb::handle self, std::size_t id) const {
    if (IsNative(self, id)) return true;
    return PyObject_HasAttr(self.ptr(), impl_->names[id]) == 1;
}

void RaiseNoState(nb::handle self) {
    PyErr_Format(PyExc_TypeError, "'%s' object is not initialised: its constructor has not run",
                 self.is_valid() ? TypeName(self) : "NULL");
    throw nb::python_error();
}

}  // namespace tarvikrte::native
