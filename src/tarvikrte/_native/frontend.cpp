#include "tarvikrte/_native/frontend.hpp"

#include <atomic>
#include <iterator>
#include <string>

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

nb::handle NeedFrontEndClass(nb::handle cls_, const char* name_) {
    if (!cls_.is_valid()) throw nb::import_error((std::string("the front end's ") + name_ + " is not available").c_str());
    return cls_;
}

// ---------------------------------------------------------------------------------------------
// The public task class's own queries
// ---------------------------------------------------------------------------------------------
namespace {

PyTypeObject* g_xtaskClass = nullptr;  // kept for the life of the process

constexpr const char* kXTaskQueries[] = {"isAttachedToFW", "isDetachedFromFW", "isRunning",  "isStopping",
                                         "isCanceling",    "isTerminated",     "taskUID",    "taskConfig",
                                         "currentError"};

// Whether `t_` finds each query where the public task class finds it.
bool KeepsXTaskQueries(PyTypeObject* t_) {
    if (t_ == g_xtaskClass) return true;
    if (!PyType_IsSubtype(t_, g_xtaskClass) || t_->tp_getattro != g_xtaskClass->tp_getattro) return false;
    static PyObject* names[std::size(kXTaskQueries)] = {};  // interned once, never released
    for (std::size_t i = 0; i < std::size(kXTaskQueries); ++i) {
        if (names[i] == nullptr) names[i] = PyUnicode_InternFromString(kXTaskQueries[i]);
        if (names[i] == nullptr) throw nb::python_error();
        if (_PyType_Lookup(t_, names[i]) != _PyType_Lookup(g_xtaskClass, names[i])) return false;
    }
    return true;
}

// The answers per class, by the class's version tag (a changed class gets a new one); a few
// classes are kept, the oldest answer replaced. Read and written with the GIL held.
struct ClassAnswer {
    PyTypeObject* cls = nullptr;
    unsigned int tag = 0;
    bool keeps = false;
};
ClassAnswer g_answers[16];
unsigned g_nextAnswer = 0;

}  // namespace

void SetXTaskClass(nb::handle cls_) {
    if (g_xtaskClass == nullptr && cls_.is_valid() && PyType_Check(cls_.ptr()))
        g_xtaskClass = reinterpret_cast<PyTypeObject*>(cls_.inc_ref().ptr());
}

bool AnswersAsXTask(nb::handle obj_) {
    if (g_xtaskClass == nullptr || !obj_.is_valid()) return false;
    PyTypeObject* t = Py_TYPE(obj_.ptr());
    if (PyType_HasFeature(t, Py_TPFLAGS_VALID_VERSION_TAG))
        for (const ClassAnswer& a : g_answers)
            if (a.cls == t && a.tag == t->tp_version_tag) return a.keeps;
    const bool keeps = KeepsXTaskQueries(t);
    // The look-ups gave the class a version tag, unless it cannot have one: then it is asked again.
    if (PyType_HasFeature(t, Py_TPFLAGS_VALID_VERSION_TAG)) {
        g_answers[g_nextAnswer] = ClassAnswer{t, t->tp_version_tag, keeps};
        g_nextAnswer = (g_nextAnswer + 1) % std::size(g_answers);
    }
    return keeps;
}

}  // namespace tarvikrte::native
