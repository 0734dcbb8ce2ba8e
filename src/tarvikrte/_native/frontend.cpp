#include "tarvikrte/_native/frontend.hpp"

#include <atomic>

namespace tarvikrte::native {

namespace {

// The module the runtime takes the front end's types from.
constexpr const char* kApiModule = "tarvikrte.api";

// The class `name_` of the api package, kept in `slot_` once found (never released: nothing is
// decref'd after finalisation). A missing package or name answers a null handle; other import
// failures pass as nanobind::python_error.
nb::handle Lookup(std::atomic<PyObject*>& slot_, const char* name_) {
    if (PyObject* cls = slot_.load(std::memory_order_acquire)) return cls;
    PyObject* mod = PyImport_ImportModule(kApiModule);
    if (mod == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_ImportError)) throw nb::python_error();
        PyErr_Clear();
        return {};
    }
    PyObject* cls = PyObject_GetAttrString(mod, name_);
    Py_DECREF(mod);
    if (cls == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw nb::python_error();
        PyErr_Clear();
        return {};
    }
    PyObject* expected = nullptr;
    if (!slot_.compare_exchange_strong(expected, cls, std::memory_order_acq_rel)) {
        Py_DECREF(cls);  // another thread found it first
        return expected;
    }
    return cls;
}

std::atomic<PyObject*> g_iTaskException{nullptr};
std::atomic<PyObject*> g_exmsgPredefinedID{nullptr};
std::atomic<PyObject*> g_iPayload{nullptr};
std::atomic<PyObject*> g_iLcFailure{nullptr};
std::atomic<PyObject*> g_eRtePolicyID{nullptr};
std::atomic<PyObject*> g_eLineEnding{nullptr};
std::atomic<PyObject*> g_iTask{nullptr};
std::atomic<PyObject*> g_eExecutionCmdID{nullptr};
std::atomic<PyObject*> g_iXPayload{nullptr};
std::atomic<PyObject*> g_eProcessStartMethodID{nullptr};
std::atomic<PyObject*> g_iRCTask{nullptr};
std::atomic<PyObject*> g_byName[6];
constexpr const char* kByName[] = {"ITaskError", "IPTException", "IPTWrappedException",
                                   "IMessageHeader", "IMessage",   "IRteConfig"};

}  // namespace

nb::handle ITaskExceptionClass() { return Lookup(g_iTaskException, "ITaskException"); }
nb::handle EXmsgPredefinedIDClass() { return Lookup(g_exmsgPredefinedID, "EXmsgPredefinedID"); }
nb::handle IPayloadClass() { return Lookup(g_iPayload, "IPayload"); }
nb::handle IXPayloadClass() { return Lookup(g_iXPayload, "IXPayload"); }
nb::handle ILcFailureClass() { return Lookup(g_iLcFailure, "ILcFailure"); }
nb::handle ERtePolicyIDClass() { return Lookup(g_eRtePolicyID, "ERtePolicyID"); }
nb::handle ELineEndingClass() { return Lookup(g_eLineEnding, "ELineEnding"); }
nb::handle ITaskClass() { return Lookup(g_iTask, "ITask"); }
nb::handle IRCTaskClass() { return Lookup(g_iRCTask, "IRCTask"); }
nb::handle EExecutionCmdIDClass() { return Lookup(g_eExecutionCmdID, "EExecutionCmdID"); }
nb::handle EProcessStartMethodIDClass() { return Lookup(g_eProcessStartMethodID, "EProcessStartMethodID"); }

nb::handle FrontEndClass(FrontEnd which_) {
    auto i = static_cast<std::size_t>(which_);
    return Lookup(g_byName[i], kByName[i]);
}

}  // namespace tarvikrte::native
