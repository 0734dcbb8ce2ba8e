#include "tarvikrte/_rfw/fwssys/assys/ifs/apptask.hpp"

#include <nanobind/stl/optional.h>
#include "tarvikrte/_native/frontend.hpp"
#include "tarvikrte/_native/pyutil.hpp"

namespace tarvikrte {

native::Seam<_AppTaskUTaskFn>& _AppTaskUTaskSeam() {
    static auto* s = new native::Seam<_AppTaskUTaskFn>();  // never destroyed (see seam.hpp)
    return *s;
}

AppTask::AppTask(nb::handle xt_, Missing missing_) : xt_(xt_), missing_(missing_) {
    if (!native::AnswersAsXTask(xt_)) return;
    if (_AppTaskUTaskFn fn = _AppTaskUTaskSeam().Get()) {
        native_ = true;
        ut_ = fn(xt_);
    }
}

bool AppTask::isAttachedToFW() { return native_ ? ut_ && ut_->_isAttachedToFW() : AskFlag(Q::isAttachedToFW); }
bool AppTask::isDetachedFromFW() { return native_ ? !ut_ || !ut_->_isAttachedToFW() : AskFlag(Q::isDetachedFromFW); }
bool AppTask::isRunning() { return native_ ? ut_ && ut_->_isRunning() : AskFlag(Q::isRunning); }
bool AppTask::isTerminated() { return native_ ? ut_ && ut_->_isTerminated() : AskFlag(Q::isTerminated); }
nb::object AppTask::taskUID() { return native_ ? (ut_ ? nb::cast(ut_->_taskUID()) : nb::none()) : Ask(Q::taskUID); }

// The names of the queries, made once (interned, kept for the process).
PyObject* AppTask::NameOf(Q q_) {
    static PyObject* const names[static_cast<int>(Q::kCount)] = {
        PyUnicode_InternFromString("isAttachedToFW"), PyUnicode_InternFromString("isDetachedFromFW"),
        PyUnicode_InternFromString("isRunning"), PyUnicode_InternFromString("isTerminated"),
        PyUnicode_InternFromString("taskUID")};
    PyObject* name = names[static_cast<int>(q_)];
    if (name == nullptr) throw nb::python_error();
    return name;
}

// The application's class answers the query itself: asked by its name.
nb::object AppTask::Ask(Q q_) const {
    PyObject* v = PyObject_GetAttr(xt_.ptr(), NameOf(q_));
    if (v != nullptr) return nb::steal(v);
    if (missing_ == Missing::eRaise || !PyErr_ExceptionMatches(PyExc_AttributeError)) throw nb::python_error();
    PyErr_Clear();
    return nb::none();
}

bool AppTask::AskFlag(Q q_) const { return native::Truth(Ask(q_)); }

}  // namespace tarvikrte
