#include "tarvikrte/_rfw/fwssys/fwcore/logging/lomrud.hpp"

#include <atomic>
#include "tarvikrte/_native/locks.hpp"

namespace tarvikrte {

namespace {

// The slot `_sgltn`: a strong reference to the log manager's Python object, and its C++ face.
// Written with the GIL held; read without a lock (a single pointer each).
std::atomic<PyObject*> g_sgltn{nullptr};
std::atomic<_AbsFumut*> g_sgltnPtr{nullptr};

}  // namespace

nb::object _AbsFumut::GetInstance() {
    PyObject* lm = g_sgltn.load();
    return lm == nullptr ? nb::none() : nb::borrow(lm);
}

_AbsFumut* _AbsFumut::GetInstancePtr() { return g_sgltnPtr.load(); }

_AbsFumut* _AbsFumut::GetInstance(nb::object& keep_) {
    // Both slots are written together with the GIL held, which the caller holds too.
    PyObject* lm = g_sgltn.load();
    if (lm == nullptr) return nullptr;
    keep_ = nb::borrow(lm);
    return g_sgltnPtr.load();
}

void _AbsFumut::_SetInstance(nb::handle lm_) {
    // The log manager belongs to the run: a child forked while the run exists forgets it, kept
    // for good (locks.hpp), and logs as before any run until its own run installs one.
    native::AtForkChildOfRun([] {
        g_sgltnPtr.store(nullptr);
        g_sgltn.store(nullptr);
    });
    _AbsFumut* ptr = nullptr;
    PyObject* obj = nullptr;
    if (lm_.is_valid() && !lm_.is_none()) {
        if (!nb::try_cast<_AbsFumut*>(lm_, ptr) || ptr == nullptr)
            throw nb::type_error("the log manager slot takes an _AbsFumut instance or None");
        obj = lm_.inc_ref().ptr();
    }
    g_sgltnPtr.store(ptr);
    PyObject* old = g_sgltn.exchange(obj);
    Py_XDECREF(old);  // the GIL is held: the previous manager may be released here
}

nb::object _AbsFumut::ToString() { return nb::none(); }
void _AbsFumut::CleanUp() {}
nb::object _AbsFumut::_AddLog(nb::handle, nb::handle, nb::handle, nb::handle, nb::handle, nb::handle, nb::handle) {
    return nb::none();
}
nb::object _AbsFumut::_GetCurrentXTaskError() { return nb::none(); }
nb::object _AbsFumut::_GetCurrentXTaskErrorEntry(nb::handle) { return nb::none(); }
nb::object _AbsFumut::_ClearCurrentXTaskError() { return nb::none(); }

nb::object _AbsFumut::_AddLogRequest(const _LogRequest& req_) {
    auto none = [](nb::handle h_) { return h_.is_valid() ? h_ : nb::handle(Py_None); };
    nb::object opt = req_.gofezeOpOption_ ? native::ToPy(*req_.gofezeOpOption_) : nb::none();
    return _AddLog(native::ToPy(req_.logType), none(req_.msg_), none(req_.errCode_), none(req_.sysOpXcp_),
                   none(req_.xcpTraceback_), none(req_.unhZunBaseXcp_), opt);
}

}  // namespace tarvikrte
