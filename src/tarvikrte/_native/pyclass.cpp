#include "tarvikrte/_native/pyclass.hpp"

#include <map>
#include <string>

namespace tarvikrte::native {

namespace {
constexpr const char* kStateAttr = "_fwstate";
}

PyClass::PyClass(nb::handle module, const char* name, nb::handle base)
    : PyClass(module, name, nb::make_tuple(base)) {}

PyClass::PyClass(nb::handle module, const char* name, nb::tuple bases)
    : module_(module), name_(name), bases_(std::move(bases)) {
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

void SetState(nb::handle self, nb::handle state) { nb::setattr(self, kStateAttr, state); }

nb::object GetState(nb::handle self) {
    PyObject* v = PyObject_GetAttrString(self.ptr(), kStateAttr);
    if (v == nullptr) {
        PyErr_Clear();
        return nb::none();
    }
    return nb::steal(v);
}

}  // namespace tarvikrte::native
