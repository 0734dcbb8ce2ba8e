#include "tarvikrte/_native/pyclass.hpp"

#include <map>
#include <string>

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

nb::object PyClass::Builtin(const char* name) { return nb::module_::import_("builtins").attr(name); }

PyClass& PyClass::Attr(const char* name, nb::handle value) {
    namespace_[name] = value;
    return *this;
}

PyClass& PyClass::Wrapped(const char* name, const char* wrapper, nb::object f) {
    return Attr(name, Builtin(wrapper)(f));
}

nb::object PyClass::Finish() {
    // The metaclass of the first base decides, as for a class statement with these bases.
    nb::object meta = nb::borrow(reinterpret_cast<PyObject*>(Py_TYPE(bases_[0].ptr())));
    nb::object cls = meta(name_, bases_, namespace_);
    self_->cls = cls.inc_ref().ptr();
    nb::setattr(module_, name_, cls);
    return cls;
}

namespace {
std::map<std::string, PyObject*>& ClassRegistry() {
    static auto* classes = new std::map<std::string, PyObject*>();  // never released
    return *classes;
}
}  // namespace

void RegisterClass(const char* name, nb::handle cls) {
    PyObject*& slot = ClassRegistry()[name];
    Py_XDECREF(slot);
    slot = cls.inc_ref().ptr();
}

nb::handle FindClass(const char* name) {
    auto it = ClassRegistry().find(name);
    return it == ClassRegistry().end() ? nb::handle() : nb::handle(it->second);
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

void RaiseNoState(nb::handle self) {
    PyErr_Format(PyExc_TypeError, "'%s' object is not initialised: its constructor has not run",
                 self.is_valid() ? TypeName(self) : "NULL");
    throw nb::python_error();
}

}  // namespace tarvikrte::native
