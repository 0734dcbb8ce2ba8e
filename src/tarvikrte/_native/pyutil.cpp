#include "tarvikrte/_native/pyutil.hpp"

namespace tarvikrte::native {

namespace {
HostRef g_thread{"threading", "Thread"};
HostRef g_currentThread{"threading", "current_thread"};
HostRef g_activeThreads{"threading", "_active"};
HostRef g_intFlag{"enum", "IntFlag"};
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

nb::object CurrentThreadName() { return CurrentThread().attr("name"); }

}  // namespace tarvikrte::native
