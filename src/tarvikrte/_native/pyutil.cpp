#include "tarvikrte/_native/pyutil.hpp"

namespace tarvikrte::native {

namespace {
HostRef g_thread{"threading", "Thread"};
HostRef g_currentThread{"threading", "current_thread"};
HostRef g_activeThreads{"threading", "_active"};
HostRef g_intFlag{"enum", "IntFlag"};
HostRef g_print{"builtins", "print"};
}  // namespace

nb::handle ThreadClass() { return g_thread(); }

nb::handle IntFlagClass() { return g_intFlag(); }

nb::object CurrentThread() {
    // What the host's current_thread answers for a thread it knows: its entry in the table of
    // active threads (one dictionary look-up, no Python call); any other thread is asked the
    // host's way (which makes the thread's dummy object).
    nb::handle active = g_activeThreads();
    if (active.is_valid() && PyDict_CheckExact(active.ptr())) {
        nb::object key = nb::steal(PyLong_FromUnsignedLong(PyThread_get_thread_ident()));
        if (!key.is_valid()) throw nb::python_error();
        if (PyObject* found = PyDict_GetItemWithError(active.ptr(), key.ptr())) return nb::borrow(found);
        if (PyErr_Occurred()) throw nb::python_error();
    }
    PyObject* thrd = PyObject_CallNoArgs(g_currentThread().ptr());
    if (thrd == nullptr) throw nb::python_error();
    return nb::steal(thrd);
}

namespace {
// The attribute named `name_` as the class `type_` finds it along its bases (borrowed; none for
// no such attribute). The host keeps these look-ups in its cache of class attributes.
PyObject* ClassAttr(PyTypeObject* type_, const char* name_, PyObject*& key_) {
    if (key_ == nullptr) key_ = PyUnicode_InternFromString(name_);  // kept for the process's life
    if (key_ == nullptr) {
        PyErr_Clear();
        return nullptr;
    }
    return _PyType_Lookup(type_, key_);
}

// The metaclass checks instances the host's own way: the class's own type test decides.
bool HostInstanceCheck(PyTypeObject* meta_) {
    if (meta_ == &PyType_Type) return true;
    static PyObject* key = nullptr;
    PyObject* own = ClassAttr(&PyType_Type, "__instancecheck__", key);
    return own != nullptr && ClassAttr(meta_, "__instancecheck__", key) == own;
}

// An instance of `type_` answers its own type as its `__class__`: the attribute is read the
// generic way, and the class and its bases leave the host's own descriptor in place.
bool ReportsOwnClass(PyTypeObject* type_) {
    if (type_->tp_getattro != PyObject_GenericGetAttr) return false;
    static PyObject* key = nullptr;
    PyObject* own = ClassAttr(&PyBaseObject_Type, "__class__", key);
    return own != nullptr && ClassAttr(type_, "__class__", key) == own;
}
}  // namespace

int IsInstanceRaw(PyObject* obj_, PyObject* cls_) {
    PyTypeObject* type = Py_TYPE(obj_);
    if (reinterpret_cast<PyObject*>(type) == cls_) return 1;
    if (PyType_Check(cls_) && HostInstanceCheck(Py_TYPE(cls_)) && ReportsOwnClass(type))
        return PyType_IsSubtype(type, reinterpret_cast<PyTypeObject*>(cls_));
    return PyObject_IsInstance(obj_, cls_);
}

nb::object CurrentThreadName() { return CurrentThread().attr("name"); }

void PrintLine(nb::handle obj_) {
    nb::object line = nb::str(obj_) + nb::str("\n");
    g_print()(line, nb::arg("end") = "");
}

}  // namespace tarvikrte::native
