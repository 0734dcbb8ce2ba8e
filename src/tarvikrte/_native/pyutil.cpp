#include "tarvikrte/_native/pyutil.hpp"

namespace tarvikrte::native {

namespace {
HostRef g_thread{"threading", "Thread"};
HostRef g_currentThread{"threading", "current_thread"};
HostRef g_intFlag{"enum", "IntFlag"};
}  // namespace

nb::handle ThreadClass() { return g_thread(); }

nb::handle IntFlagClass() { return g_intFlag(); }

nb::object CurrentThread() {
    PyObject* thrd = PyObject_CallNoArgs(g_currentThread().ptr());
    if (thrd == nullptr) throw nb::python_error();
    return nb::steal(thrd);
}

nb::object CurrentThreadName() { return CurrentThread().attr("name"); }

}  // namespace tarvikrte::native
