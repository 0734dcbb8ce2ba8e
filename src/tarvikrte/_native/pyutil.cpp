#include "tarvikrte/_native/pyutil.hpp"

#include "tarvikrte/_native/hostlocks.hpp"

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

namespace {
// Runs `write_` with `text_`, and again with the text escaped when the stream found a character it
// cannot encode: escaped for the encoding the stream names, then for ASCII.
template <class Write>
void WriteEscapingOnFailure(nb::handle stream_, nb::handle text_, Write&& write_) {
    try {
        write_(text_);
        return;
    } catch (nb::python_error& e) {
        if (!e.matches(PyExc_UnicodeEncodeError)) throw;
    }
    nb::object escaped = EscapedText(text_, StreamEncoding(stream_));
    try {
        write_(escaped);
        return;
    } catch (nb::python_error& e) {
        if (!e.matches(PyExc_UnicodeEncodeError)) throw;
    }
    write_(EscapedText(text_, nb::str("ascii")));
}
}  // namespace

void PrintLine(nb::handle obj_) {
    nb::object line = nb::str(obj_) + nb::str("\n");
    HostOutputCall call;  // a fork waits until the stream's lock is free again
    // Held for the whole write and handed to print(): a write gives the GIL up, and another thread
    // may replace sys.stdout meanwhile and so free the stream that print() would still write to.
    // print() itself reports a missing one.
    PyObject* found = PySys_GetObject("stdout");  // borrowed
    if (found == nullptr) {
        WriteEscapingOnFailure(nb::none(), line, [](nb::handle text_) { g_print()(text_, nb::arg("end") = ""); });
        return;
    }
    nb::object out = nb::borrow(found);
    WriteEscapingOnFailure(out, line, [&out](nb::handle text_) { g_print()(text_, nb::arg("end") = "", nb::arg("file") = out); });
}

nb::object EscapedText(nb::handle text_, nb::handle encoding_) {
    if (!IsStr(text_) || PyUnicode_IS_ASCII(text_.ptr())) return nb::borrow(text_);
    const char* named = IsStr(encoding_) ? PyUnicode_AsUTF8(encoding_.ptr()) : nullptr;
    if (named == nullptr && PyErr_Occurred()) PyErr_Clear();  // a codec name that is no valid text
    for (const char* encoding : {named != nullptr ? named : "utf-8", "ascii"}) {
        PyObject* raw = PyUnicode_AsEncodedString(text_.ptr(), encoding, "backslashreplace");
        if (raw != nullptr) {
            PyObject* escaped = PyUnicode_FromEncodedObject(raw, encoding, "strict");
            Py_DECREF(raw);
            if (escaped != nullptr) return nb::steal(escaped);
        }
        // An unknown codec or one that cannot escape: ASCII always can. An interrupt passes.
        if (!PyErr_ExceptionMatches(PyExc_Exception)) throw nb::python_error();
        PyErr_Clear();
    }
    return nb::borrow(text_);  // not reached: ASCII escapes every text
}

std::string Utf8Of(nb::handle text_) {
    nb::object text = IsStr(text_) ? nb::borrow(text_) : nb::object(nb::str(text_));
    Py_ssize_t size = 0;
    if (const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size))
        return std::string(data, static_cast<std::size_t>(size));
    PyErr_Clear();  // a character that UTF-8 cannot carry: escaped below
    PyObject* raw = PyUnicode_AsEncodedString(text.ptr(), "utf-8", "backslashreplace");
    if (raw == nullptr) throw nb::python_error();
    nb::object bytes = nb::steal(raw);
    return std::string(PyBytes_AS_STRING(raw), static_cast<std::size_t>(PyBytes_GET_SIZE(raw)));
}

nb::object StreamEncoding(nb::handle stream_) {
    if (IsNone(stream_)) return nb::none();
    PyObject* enc = PyObject_GetAttrString(stream_.ptr(), "encoding");
    if (enc == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_Exception)) throw nb::python_error();
        PyErr_Clear();
        return nb::none();
    }
    nb::object res = nb::steal(enc);
    return IsStr(res) ? res : nb::none();
}

void WriteText(nb::handle stream_, nb::handle text_) {
    HostOutputCall call;  // a fork waits until the stream's lock is free again
    PyObject* const stream = stream_.ptr();  // a plain pointer in the closure (see CallParkingOnHostEnd)
    WriteEscapingOnFailure(stream_, text_, [stream](nb::handle text) { nb::handle(stream).attr("write")(text); });
}

}  // namespace tarvikrte::native
