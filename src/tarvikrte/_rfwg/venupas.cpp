#include "tarvikrte/_rfwg/venupas.hpp"

#include "tarvikrte/_native/pyutil.hpp"

namespace tarvikrte::venupas {
namespace {
// The slot names, made once (interned, kept for the process): every delivered message is detached.
PyObject* Name(const char* name_) { return PyUnicode_InternFromString(name_); }
}  // namespace

void DetachXMessage(nb::handle xmsg_) {
    static PyObject* const kHeader = Name("_XMessage__xhh");
    static PyObject* const kMsg = Name("_XMessage__xmsg");
    static PyObject* const kH = Name("_h");
    // The header view exists only when the callback read the header.
    nb::object hh = nb::steal(PyObject_GetAttr(xmsg_.ptr(), kHeader));
    if (!hh.is_valid()) {
        PyErr_Clear();
        return;  // no public message
    }
    if (!hh.is_none()) {
        if (PyObject_HasAttr(hh.ptr(), kH) && PyObject_SetAttr(hh.ptr(), kH, Py_None) != 0) throw nb::python_error();
        if (PyObject_SetAttr(xmsg_.ptr(), kHeader, Py_None) != 0) throw nb::python_error();
    }
    if (PyObject_SetAttr(xmsg_.ptr(), kMsg, Py_None) != 0) throw nb::python_error();
}

}  // namespace tarvikrte::venupas
