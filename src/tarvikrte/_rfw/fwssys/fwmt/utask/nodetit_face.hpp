#pragma once
// The forwarding faces that the user task agent (_Nodetit) and the public task (_XTask) share: both
// answer the task's state queries and its operations from the user task behind them, with the same
// answers while there is none (false, none, nothing done). Each face says how it finds the user
// task of an instance; the rest is written once here.
//
// Threads and the GIL: everything needs the GIL.
#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <memory>
#include <optional>
#include <utility>
#include <vector>
#include "tarvikrte/_native/frontend.hpp"
#include "tarvikrte/_native/pyclass.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/gofeze.hpp"
#include "tarvikrte/_rfw/fwssys/fwmt/utask/tobsug.hpp"

namespace tarvikrte::nodetit_face {

// The user task behind an instance for one call, kept alive by a reference to its Python object
// (which owns it) for the call's whole length, the waits that give the GIL away included; empty
// for none. No shared hold is made for the call.
class TARVIK_LOCAL UTaskUse {
public:
    UTaskUse() = default;
    explicit UTaskUse(nb::object face_) : keep_(std::move(face_)), p_(_InterfaceNow<_Tobsug>(keep_)) {}
    // The same with the user task's C++ object as its holder found it for `face_` (the agent keeps
    // both together): not looked up again.
    UTaskUse(nb::object face_, _Tobsug* known_) : keep_(std::move(face_)), p_(known_) {}
    _Tobsug* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    nb::object keep_;
    _Tobsug* p_ = nullptr;
};

// The user task behind an instance, or an empty use.
using UTaskOf = UTaskUse (*)(nb::handle self_);

// The initialisers of an interface class and its bases (down to the host's object) as the classes'
// method look-up found them when the face's module loaded. Each interface class initialises by
// calling its base's initialiser by name and does nothing else, down to the host's object, which
// takes no argument: while every class still finds the same one, the chain would do nothing, and a
// face's construction does not run it. One per interface a face derives from, kept for the process
// (it holds Python objects; taken and asked with the GIL held).
class TARVIK_LOCAL InterfaceInits {
public:
    void Take(nb::handle base_) {
        name_ = PyUnicode_InternFromString("__init__");
        if (name_ == nullptr) throw nb::python_error();
        PyObject* mro = reinterpret_cast<PyTypeObject*>(base_.ptr())->tp_mro;
        for (Py_ssize_t i = 0; mro != nullptr && i < PyTuple_GET_SIZE(mro); ++i) {
            auto* t = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i));
            PyObject* f = _PyType_Lookup(t, name_);
            if (f == nullptr) continue;
            Py_INCREF(t);
            Py_INCREF(f);
            found_.emplace_back(t, f);
        }
    }
    // Whether each class still finds the initialiser it found then (none found then: changed).
    bool Unchanged() const {
        if (found_.empty()) return false;
        for (const auto& [t, f] : found_)
            if (_PyType_Lookup(t, name_) != f) return false;
        return true;
    }

private:
    std::vector<std::pair<PyTypeObject*, PyObject*>> found_;
    PyObject* name_ = nullptr;
};

// An operation of the public task interface: marked with `override` when the marker is there.
// The host's marker hands the operation back; the fall-back wraps it in a callable that hides its
// parameters and text from help(), so the class an application reads (`bAppFace`) keeps the
// operation unwrapped then.
template <bool bAppFace = false, typename F, typename... Extra>
void Op(native::PyClass& cls_, const char* name_, F&& f_, const Extra&... extra_) {
    nb::object fn = cls_.Function(name_, std::forward<F>(f_), extra_...);
    nb::handle marker = _OverrideDecorator();
    nb::object marked = marker.is_valid() ? marker(fn) : fn;
    cls_.Attr(name_, (bAppFace && !marked.is(fn)) ? fn : marked);
}

// A count that may be missing: the integer, or none.
inline nb::object Opt(std::optional<long long> v_) { return v_ ? nb::object(nb::int_(*v_)) : nb::none(); }

// The task-state queries answered by the user task: `define_(name, getter)` makes each a read-only
// property the way the face needs it.
template <UTaskOf UT, typename Define>
void BindUTaskQueries(Define&& define_) {
#define TVK_UT_FLAG_(name, inner)                       \
    define_(#name, [](nb::handle self) {                \
        UTaskUse ut = UT(self);                         \
        return ut && ut->inner();                       \
    });
    TVK_UT_FLAG_(isAttachedToFW, _isAttachedToFW)
    TVK_UT_FLAG_(isStarted, _isStarted)
    TVK_UT_FLAG_(isPendingRun, _isPendingRun)
    TVK_UT_FLAG_(isRunning, _isRunning)
    TVK_UT_FLAG_(isDone, _isDone)
    TVK_UT_FLAG_(isCanceled, _isCanceled)
    TVK_UT_FLAG_(isFailed, _isFailed)
    TVK_UT_FLAG_(isTerminated, _isTerminated)
    TVK_UT_FLAG_(isTerminating, _isTerminating)
    TVK_UT_FLAG_(isStopping, _isStopping)
    TVK_UT_FLAG_(isCanceling, _isCanceling)
    TVK_UT_FLAG_(isAborting, _isAborting)
    TVK_UT_FLAG_(isSyncTask, _isSyncTask)
    TVK_UT_FLAG_(isErrorFree, _isErrorFree)
    TVK_UT_FLAG_(isFatalErrorFree, _isFatalErrorFree)
#undef TVK_UT_FLAG_
#define TVK_UT_OBJ_(name, inner)                                \
    define_(#name, [](nb::handle self) -> nb::object {          \
        UTaskUse ut = UT(self);                                 \
        return ut ? nb::cast(ut->inner()) : nb::none();         \
    });
    TVK_UT_OBJ_(taskUID, _taskUID)
    TVK_UT_OBJ_(taskName, _taskName)
    TVK_UT_OBJ_(aliasName, _taskAliasName)
    TVK_UT_OBJ_(taskCompoundUID, _taskCompUID)
    TVK_UT_OBJ_(currentError, _currentError)
#undef TVK_UT_OBJ_
    define_("taskConfig", [](nb::handle self) {
        UTaskUse ut = UT(self);
        return ut ? _PyFaceOf(ut->_taskConfig()) : nb::none();
    });
    define_("isDetachedFromFW", [](nb::handle self) {
        UTaskUse ut = UT(self);
        return !ut || !ut->_isAttachedToFW();
    });
}

// The task operations answered by the user task.
template <UTaskOf UT, bool bAppFace = false>
void BindUTaskOperations(native::PyClass& cls_) {
    using native::Arg;
    Op<bAppFace>(cls_, "Start", [](nb::handle self, nb::args a, nb::kwargs k) {
        UTaskUse ut = UT(self);
        return ut && ut->_Start(a, k);
    }, nb::sig("def Start(self, *args, **kwargs) -> bool"),
       "Starts the task. Whether it started: False for a task that was started before (a framework warning,\n"
       "shown with --fw-log-level warning), a refused task, or while no framework runs.\n"
       "\n"
       "The arguments go to the task's first callback: to SetUpXTask, once, when the set-up phase is enabled\n"
       "(TaskConfig.isSetupPhaseEnabled); otherwise to RunXTask, on every cycle, so a RunXTask(self) without\n"
       "parameters then fails with a TypeError. A task with a blocking external queue and no set-up phase\n"
       "has no such callback: its arguments are not used.");
    Op<bAppFace>(cls_, "Stop", [](nb::handle self) {
        UTaskUse ut = UT(self);
        return ut && ut->_Stop();
    }, nb::sig("def Stop(self) -> bool"), "Asks the task to stop; whether the request was accepted.");
    Op<bAppFace>(cls_, "Cancel", [](nb::handle self) {
        UTaskUse ut = UT(self);
        return ut && ut->_Stop(true);
    }, nb::sig("def Cancel(self) -> bool"), "Asks the task to stop as canceled; whether the request was accepted.");
    Op<bAppFace>(
        cls_, "Join",
        [](nb::handle self, nb::handle t) {
            UTaskUse ut = UT(self);
            return ut && ut->_Join(t);
        },
        Arg("maxWaitTime_") = nb::none(), nb::sig("def Join(self, maxWaitTime_=None) -> bool"),
        "Waits for the task's end (`maxWaitTime_`: int ms, float s, None without limit); whether it ended.\n"
        "\n"
        "A join that ends without its task answers False and logs the framework's short report\n"
        "'Internal user error -80NN (auto-generated report).', whose code says how it ended:\n"
        "\n"
        "    -8022  a join with a time: the time ran out, or Ctrl-C ended the wait first\n"
        "    -8023  a join without a time that Ctrl-C ended\n"
        "    -8018, -8019  the same two for a task with an external queue (isExternalQueueEnabled)\n"
        "\n"
        "A join it refuses answers False with an error line: -20014 for a task never started, -20015\n"
        "for a time of the wrong type, -20016 for a time below 0, not a number or too large. While no\n"
        "framework runs, or once it shuts down, a join of a task that has not ended answers False with\n"
        "no code (at most a warning). The join of a task refused when it was made answers False without\n"
        "a line; a task that joins itself is answered True at once.");
    Op<bAppFace>(cls_, "DetachFromFW", [](nb::handle self) {
        if (UTaskUse ut = UT(self)) ut->_DetachFromFW();
    }, nb::sig("def DetachFromFW(self) -> None"), "Detaches the task from the framework.");
    Op<bAppFace>(
        cls_, "GetTaskOwnedData",
        [](nb::handle self, native::Truthy d) -> nb::object {
            UTaskUse ut = UT(self);
            return ut ? ut->_GetTaskOwnedData(d) : nb::none();
        },
        Arg("bDeserialize_") = true, nb::sig("def GetTaskOwnedData(self, bDeserialize_: bool = True) -> typing.Any"),
        "The task's own data (kept by SetTaskOwnedData), deserialized unless `bDeserialize_` is False; None\n"
        "when it keeps none.");
    Op<bAppFace>(
        cls_, "SetTaskOwnedData",
        [](nb::handle self, nb::handle v, native::Truthy s) {
            if (UTaskUse ut = UT(self)) ut->_SetTaskOwnedData(v, s);
        },
        Arg("taskOwnedData_"), Arg("bSerialize_") = false,
        nb::sig("def SetTaskOwnedData(self, taskOwnedData_: typing.Any, bSerialize_: bool = False) -> None"),
        "Keeps `taskOwnedData_` as the task's own data (serialized when `bSerialize_`).");
    Op<bAppFace>(cls_, "ClearCurrentError", [](nb::handle self) {
        UTaskUse ut = UT(self);
        return ut && ut->_ClearCurrentError();
    }, nb::sig("def ClearCurrentError(self) -> bool"),
       "Clears the task's current error, so that it takes the next one; whether it did. Only the task's\n"
       "own thread (its callbacks) clears it: asked from any other thread, the main thread included, it is\n"
       "refused with an error line and answers False.");
    auto setError = [](nb::handle self, bool bFatal_, nb::handle msg, nb::handle code) {
        UTaskUse ut = UT(self);
        if (ut) ut->_SetTaskError(bFatal_, gofeze::MsgArg(msg), gofeze::ErrCodeArg(code));
    };
    Op<bAppFace>(cls_, "SetError", [setError](nb::handle self, nb::handle msg) { setError(self, false, msg, nb::none()); },
       Arg("errorMsg_"), nb::sig("def SetError(self, errorMsg_: str) -> None"),
       "Sets the task's current error (`errorMsg_`) unless it holds one; the task and the run go on. Only\n"
       "the task's own thread (its callbacks) sets it: asked from any other thread, the main thread\n"
       "included, it is refused with an error line and changes nothing.");
    Op<bAppFace>(cls_, "SetErrorEC", [setError](nb::handle self, nb::handle msg, nb::handle c) { setError(self, false, msg, c); },
       Arg("errorMsg_"), Arg("errorCode_"), nb::sig("def SetErrorEC(self, errorMsg_: str, errorCode_: int) -> None"),
       "Sets the task's current error with a code, as SetError does: from the task's own thread only.");
    Op<bAppFace>(cls_, "SetFatalError", [setError](nb::handle self, nb::handle msg) { setError(self, true, msg, nb::none()); },
       Arg("errorMsg_"), nb::sig("def SetFatalError(self, errorMsg_: str) -> None"),
       "Sets a fatal error: the task ends as failed once its callback returns, and so does the run.\n"
       "\n"
       "Only the task's own thread (its callbacks) sets it: asked from any other thread, the main thread\n"
       "and other tasks included, it is refused with an error line and the task goes on. To fail the run\n"
       "from such a thread, call tarvik.SetCurTaskFatalError(msg_).");
    Op<bAppFace>(cls_, "SetFatalErrorEC", [setError](nb::handle self, nb::handle msg, nb::handle c) { setError(self, true, msg, c); },
       Arg("errorMsg_"), Arg("errorCode_"),
       nb::sig("def SetFatalErrorEC(self, errorMsg_: str, errorCode_: int) -> None"),
       "Sets a fatal error with a code, as SetFatalError does: the task and the run end as failed. From\n"
       "the task's own thread only; asked from any other thread, it is refused with an error line.");
}

}  // namespace tarvikrte::nodetit_face
