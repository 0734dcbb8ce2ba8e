// Python face of the task manager's facade: _TaskManager with its forwarding operations and the
// accessors _Biblum and _TBiblum.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/shared_ptr.h>
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/pifoli.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/biblum.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/facekit.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/zatek.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/marufe.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/nevlan.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/nisipi.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/gomure.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {
using T = _TaskManager;

// The implementation behind the facade: the object itself, taken as _ITMgrImpl (`__impl`).
_ITMgrImpl* Impl(T& t_) { return dynamic_cast<_ITMgrImpl*>(&t_); }

using tsk_faces::DefTaskCreation;
using tsk_faces::DefThreadCreation;
using TaskID = const _TaskIDArg&;
using Timeout = const _TimeoutArg&;
std::shared_ptr<_ZatekPreCheck> PreCheck(nb::handle h_) { return _InterfaceOf<_ZatekPreCheck>(h_); }
// The connection a call is handed: the caller's argument keeps it alive for the call.
_IUTaskConn* Conn(nb::handle h_) { return _InterfaceNow<_IUTaskConn>(h_); }
}  // namespace

TARVIK_MODULE(biblum, m) {
    nb::module_::import_(PITSOM_MODULE);  // the base class

    nb::class_<T, _Pitsom, _AOTrampoline<T>> cls(m, "_TaskManager");
    cls.def("__init__", [](nb::handle self) { _AOInitInstance<T>(self); });
    cls.def_prop_ro_static("_theTMgrImpl", [](nb::handle) { return _Biblum(); });
    // `__impl`: the object itself as the implementation (None for a facade without one).
    cls.def_prop_ro("_TaskManager__impl", [](nb::handle self) {
        return Impl(nb::cast<T&>(self)) ? nb::borrow(self) : nb::none();
    });
    cls.def_prop_ro("isTMgrAvailable", [](T& t) { return Impl(t) ? nb::object(nb::bool_(Impl(t)->_isTMgrAvailable())) : nb::none(); });
    cls.def(
        "IsCurTask", [](T& t, TaskID id) { return Impl(t) ? nb::object(nb::bool_(Impl(t)->_IsCurTask(id))) : nb::none(); },
        Arg("taskID_"));
    DefTaskCreation(cls, "CreateTask", [](T& t, const _TaskCreationArgs& a) {
        return Impl(t) ? nb::cast(Impl(t)->_CreateTask(a)) : nb::none();
    });
    DefThreadCreation(cls, "CreateThread", "utaskConn_", [](T& t, const _TaskCreationArgs& a) {
        return Impl(t) ? nb::cast(Impl(t)->_CreateThread(a)) : nb::none();
    });
    cls.def("GetCurNisipi", [](T& t) { return Impl(t) ? _PyFaceOf(Impl(t)->_GetCurNisipi()) : nb::none(); });
    cls.def(
        "GetTask",
        [](T& t, TaskID id, native::Truthy w) {
            return Impl(t) ? _PyFaceOf(Impl(t)->_GetTask(id, w)) : nb::none();
        },
        Arg("taskID_"), Arg("bDoWarn_") = true);
    cls.def(
        "GetTaskID", [](T& t, nb::handle n) { return Impl(t) ? nb::cast(Impl(t)->_GetTaskID(_TextArgOf(n))) : nb::none(); },
        Arg("taskName_"));
    cls.def(
        "GetNisipi",
        [](T& t, TaskID id, native::Truthy w) {
            return Impl(t) ? _PyFaceOf(Impl(t)->_GetNisipi(id, w)) : nb::none();
        },
        Arg("taskID_"), Arg("bDoWarn_") = true);
    cls.def(
        "GetTaskError", [](T& t, TaskID id) { return Impl(t) ? _PyFaceOf(Impl(t)->_GetTaskError(id)) : nb::none(); },
        Arg("taskID_") = nb::none());
    cls.def(
        "StartTask",
        [](T& t, TaskID id, nb::handle pc) {
            return Impl(t) ? nb::object(nb::bool_(Impl(t)->_StartTask(id, PreCheck(pc)))) : nb::none();
        },
        Arg("taskID_"), Arg("tskOpPCheck_") = nb::none());
    cls.def(
        "StopTask",
        [](T& t, TaskID id, native::Truthy c, native::Truthy r, nb::handle pc) {
            return Impl(t) ? nb::object(nb::bool_(Impl(t)->_StopTask(id, c, r, PreCheck(pc)))) : nb::none();
        },
        Arg("taskID_"), Arg("bCancel_") = false, Arg("bRemoveTask_") = true, Arg("tskOpPCheck_") = nb::none());
    cls.def(
        "CancelTask",
        [](T& t, TaskID id, native::Truthy r, nb::handle pc) {
            return Impl(t) ? nb::object(nb::bool_(Impl(t)->_StopTask(id, true, r, PreCheck(pc)))) : nb::none();
        },
        Arg("taskID_"), Arg("bRemoveTask_") = true, Arg("tskOpPCheck_") = nb::none());
    cls.def(
        "JoinTask",
        [](T& t, TaskID id, Timeout to, nb::handle pc) {
            return Impl(t) ? nb::object(nb::bool_(Impl(t)->_JoinTask(id, to, PreCheck(pc)))) : nb::none();
        },
        Arg("taskID_"), Arg("timeout_") = nb::none(), Arg("tskOpPCheck_") = nb::none());
    cls.def(
        "SelfCheckTask",
        [](T& t, TaskID id) -> nb::object {
            if (!Impl(t)) return nb::none();
            return nb::cast(Impl(t)->_SelfCheckTask(id));
        },
        Arg("taskID_"));
    cls.def(
        "StartUTask",
        [](T& t, nb::handle c, nb::handle pc) {
            return Impl(t) ? nb::object(nb::bool_(Impl(t)->_StartUTask(Conn(c), PreCheck(pc)))) : nb::none();
        },
        Arg("utConn_"), Arg("tskOpPCheck_") = nb::none());
    cls.def(
        "StopUTask",
        [](T& t, nb::handle c, native::Truthy cancel, native::Truthy cleanup, nb::handle pc) {
            return Impl(t) ? nb::object(nb::bool_(Impl(t)->_StopUTask(Conn(c), cancel, cleanup, PreCheck(pc))))
                           : nb::none();
        },
        Arg("utConn_"), Arg("bCancel_") = false, Arg("bCleanupDriver_") = true, Arg("tskOpPCheck_") = nb::none());
    cls.def(
        "JoinUTask",
        [](T& t, nb::handle c, Timeout to, nb::handle pc) {
            return Impl(t) ? nb::object(nb::bool_(Impl(t)->_JoinUTask(Conn(c), to, PreCheck(pc)))) : nb::none();
        },
        Arg("utConn_"), Arg("timeout_") = nb::none(), Arg("tskOpPCheck_") = nb::none());

    m.def("_Biblum", [] { return _Biblum(); });
    m.def("_TBiblum", [] { return _Biblum(); });
}
