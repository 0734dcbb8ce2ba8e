// Python face of the user task: _Tobsug with its queries and operations, its static send
// hand-over, and the class-private members that tests reach under their mangled names.
//
// The user task interface (_ITobsug) is a C++ base; its Python class registers _Tobsug as a
// virtual subclass.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/iface.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyclass.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwmt/mekotu.hpp"
#include "tarvikrte/_rfw/fwssys/fwmt/utask/fumiro.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/apiimpl/kefedaz.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/gofeze.hpp"
#include "tarvikrte/_rfw/fwssys/fwmt/utask/terube.hpp"
#include "tarvikrte/_rfw/fwssys/fwmt/utask/tobsug.hpp"
#include "tarvikrte/_native/gcclass.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

TARVIK_MODULE(tobsug, m) {
    nb::module_::import_(FUMIRO_MODULE);  // the connection each user task creates
    nb::module_::import_("tarvikrte._rfw.fwssys.fwmt.mekotu");  // the configuration's extension it creates
    nb::module_::import_(TERUBE_MODULE);  // the runnable the task manager builds for one with a queue
    nb::module_::import_(KUBNIP_MODULE);  // the user task interface
    using T = _Tobsug;
    auto cls = native::GcClass<T, _AbsSlotsObject>(m, "_Tobsug", nb::is_final());
    cls.def(
        "__init__",
        [](nb::handle self, nb::handle uta, nb::handle cfg) {
            if (!native::NeedsConstruction<T>(self)) return;
            new (nb::inst_ptr<T>(self)) T();
            nb::inst_mark_ready(self);
            nb::inst_ptr<T>(self)->_Init(uta, cfg);
        },
        Arg("uta_"), Arg("xtCfg_"));
#define TVK_TOBSUG_PROP_(name) cls.def_prop_ro(#name, [](T& t) { return t.name(); });
    TVK_TOBSUG_PROP_(_isAttachedToFW)
    TVK_TOBSUG_PROP_(_isStarted)
    TVK_TOBSUG_PROP_(_isPendingRun)
    TVK_TOBSUG_PROP_(_isRunning)
    TVK_TOBSUG_PROP_(_isDone)
    TVK_TOBSUG_PROP_(_isCanceled)
    TVK_TOBSUG_PROP_(_isFailed)
    TVK_TOBSUG_PROP_(_isStopping)
    TVK_TOBSUG_PROP_(_isCanceling)
    TVK_TOBSUG_PROP_(_isAborting)
    TVK_TOBSUG_PROP_(_isTerminated)
    TVK_TOBSUG_PROP_(_isTerminating)
    TVK_TOBSUG_PROP_(_taskUID)
    TVK_TOBSUG_PROP_(_taskName)
    cls.def_prop_ro("_taskConfig", [](T& t) { return _PyFaceOf(t._taskConfig()); });
    TVK_TOBSUG_PROP_(_isSyncTask)
    TVK_TOBSUG_PROP_(_isErrorFree)
    TVK_TOBSUG_PROP_(_isFatalErrorFree)
    TVK_TOBSUG_PROP_(_taskAliasName)
    TVK_TOBSUG_PROP_(_currentError)
    TVK_TOBSUG_PROP_(_curRunPhaseIterationNo)
    TVK_TOBSUG_PROP_(_taskCompUID)
#undef TVK_TOBSUG_PROP_
    cls.def("_Start", [](T& t, nb::args a, nb::kwargs k) { return t._Start(a, k); });
    cls.def("_Stop", [](T& t, Truthy c, Truthy d) { return t._Stop(c, d); },
            Arg("bCancel_") = false, Arg("bCleanupDriver_") = true);
    cls.def("_Join", [](T& t, nb::handle to) { return t._Join(to); }, Arg("timeout_") = nb::none());
    cls.def("_SelfCheck", [](T& t) { return t._SelfCheck(); });
    cls.def("_ToString", [](T& t, Truthy c) { return t._ToStringText(c); }, Arg("bCompact_") = true);
    cls.def("_DetachFromFW", [](T& t) { t._DetachFromFW(); });
    cls.def("_GetTaskOwnedData", [](T& t, Truthy d) { return t._GetTaskOwnedData(d); }, Arg("bDeser_") = true);
    cls.def("_SetTaskOwnedData", [](T& t, nb::handle v, Truthy s) { t._SetTaskOwnedData(v, s); },
            Arg("tskData_"), Arg("bSer_") = false);
    cls.def("_ClearCurrentError", [](T& t) { return t._ClearCurrentError(); });
    cls.def("_SetTaskError",
            [](T& t, Truthy f, nb::handle msg, nb::handle code) {
                t._SetTaskError(f, gofeze::MsgArg(msg), gofeze::ErrCodeArg(code));
            },
            Arg("bFatal_"), Arg("errMsg_"), Arg("errCode_") = nb::none());
    cls.def("_TriggerQueueProcessing", [](T& t, Truthy b) { return t._TriggerQueueProcessing(b); },
            Arg("bExtQueue_"));
    cls.def_static("_SendXMsg", &T::_SendXMsg, Arg("tx_"), Arg("xmsg_"));
    cls.def_prop_ro("_Tobsug__isValid", &T::IsValid);
    cls.def_prop_ro("_Tobsug__isInvalid", [](T& t) { return !t.IsValid(); });
    cls.def_prop_ro("_Tobsug__isConnected", [](T& t) { return t.IsConnected(); });
    cls.def_prop_ro("_Tobsug__utConn", [](T& t) { return _PyFaceOf(t.UtConn()); });
    cls.def_prop_ro("_Tobsug__utm", &T::_mirrorFace);
    cls.def_prop_ro("_Tobsug__xf", &T::_xtInst);
    cls.def_static("_Tobsug__IsDefaultCallback", &T::IsDefaultCallback, Arg("callback_"));
    cls.def_prop_ro_static("_Tobsug__lstBCN", [](nb::handle) { return T::lstBCN(); });
    cls.def_prop_ro_static("_Tobsug__sgltnID", [](nb::handle) { return T::sgltnID(); });
    native::Implements(native::FindClass("kubnip._ITobsug"), cls);

    // The class-level texts, taken once (decrypted at their first read).
    T::_LoadDefaultClassNames();
}

// The hand-over of the message manager, and the end of the main-task mark with the framework's
// run: both are the runtime's, there whether or not an application has made a user task yet (the
// module is made at its first import).
TARVIK_MODULE_AT_LOAD(tobsug) {
    _TobsugSendXMsgSeam().Register([](nb::handle tx_, nb::handle xmsg_) -> std::optional<bool> {
        nb::object r = _Tobsug::_SendXMsg(tx_, xmsg_);
        if (native::IsNone(r)) return std::nullopt;
        return native::Truth(r);
    });
    _Fumiro::_SetOnDeInject(&_Tobsug::_ClearMainTaskMark);
}
