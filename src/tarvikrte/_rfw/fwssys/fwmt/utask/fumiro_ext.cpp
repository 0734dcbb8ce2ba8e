// Python face of the user task connection: _Fumiro, with its driving-task record nested under its
// class-private name (`_Fumiro._Fumiro__UTConnData`), and the class-private members that tests
// reach under their mangled names.
//
// _Fumiro is bound on the life-cycle proxy client; the user task connection interface is its
// second base in C++ only, and its Python class registers _Fumiro as a virtual subclass.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/shared_ptr.h>
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/iface.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyclass.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/rimluf.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/zatek.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/gofeze.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/pitsom.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/pitsom_bind.hpp"
#include "tarvikrte/_rfw/fwssys/fwmt/utask/fumiro.hpp"
#include "tarvikrte/_rfwpia/kazavu.hpp"
#include "tarvikrte/_rfwpia/zupoli.hpp"
#include "tarvikrte/_native/gcclass.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {

using F = _Fumiro;
using D = _Fumiro::_UTConnData;

template <class E>
nb::object Py(std::optional<E> e_) {
    return e_ ? native::ToPy(*e_) : nb::none();
}

nb::object BindRecord(nb::module_& m) {
    auto cls = native::GcClass<D, _AbsSlotsObject>(m, "_Fumiro__UTConnData", nb::is_final());
    cls.def(
        "__init__",
        [](nb::handle self, nb::handle ma) {
            if (!native::NeedsConstruction<D>(self)) return;
            new (nb::inst_ptr<D>(self)) D(ma);
            nb::inst_mark_ready(self);
        },
        Arg("ma_"));
    cls.def_prop_ro("isMsgXTask", &D::isMsgXTask);
    cls.def_prop_ro("dtaskUID", &D::dtaskUID);
    cls.def_prop_ro("dtaskName", &D::dtaskName);
    cls.def_prop_ro("utaskXState", [](D& d) { return Py(d.utaskXState()); });
    cls.def_prop_ro("dtaskPyThread", &D::dtaskPyThread);
    cls.def_prop_ro("_dtaskState", &D::_dtaskStateFace);
    cls.def_prop_ro("_msgOperator", &D::_msgOperator);
    cls.def_prop_ro("_UTConnData__isInvalid", &D::isInvalid);
    cls.def(
        "_SetData",
        [](D& d, nb::handle badge, nb::handle prf, nb::handle thrd, nb::handle op) { d._SetData(badge, prf, thrd, op); },
        Arg("tskBadge_"), Arg("fwtPrf_"), Arg("dhThrd_"), Arg("sndOperator_"));
    cls.def("_UpdateXState", [](D& d, nb::handle st) { return d._UpdateXState(st); }, Arg("tskState_"));
    cls.def("_UTConnData__TS2UTS", [](D& d) { return Py(d.TS2UTSHeld()); });
    cls.def("_CleanUp", [](D& d) { d.D::_CleanUp(); });
    cls.def("_ToString", [](D&, nb::args, nb::kwargs) { return nb::none(); });
    nb::object res = cls;
    nb::delattr(m, "_Fumiro__UTConnData");  // nested in the connection class only
    return res;
}

void BindQueries(nb::class_<F, _Pitsom>& cls) {
    cls.def_prop_ro("_isUTConnected", [](F& f) { return f._isUTConnected(); });
    cls.def_prop_ro("_taskUID", [](F& f) { return f._taskUID(); });
    cls.def_prop_ro("_taskConfig", [](F& f) { return _PyFaceOf(f._taskConfig()); });
    cls.def_prop_ro("_xCard", [](F& f) { return f._xCardFace(); });
    cls.def_prop_ro("_utAgent", [](F& f) { return f._utAgentFace(); });
#define TVK_FUMIRO_STATE_(name) cls.def_prop_ro(#name, [](F& f) { return f.name(); });
    TVK_FUMIRO_STATE_(_isStarted)
    TVK_FUMIRO_STATE_(_isPendingRun)
    TVK_FUMIRO_STATE_(_isRunning)
    TVK_FUMIRO_STATE_(_isDone)
    TVK_FUMIRO_STATE_(_isCanceled)
    TVK_FUMIRO_STATE_(_isFailed)
    TVK_FUMIRO_STATE_(_isStopping)
    TVK_FUMIRO_STATE_(_isCanceling)
    TVK_FUMIRO_STATE_(_isAborting)
#undef TVK_FUMIRO_STATE_
    cls.def_prop_ro("_currentError", [](F& f) { return f._currentError(); });
    cls.def_prop_ro("_xrNumber", [](F& f) { return f._xrNumber(); });
    cls.def_prop_ro("_utXStateToString", [](F& f) { return f._utXStateToString(); });
}

void BindOperations(nb::class_<F, _Pitsom>& cls) {
    nb::delattr(cls, "_PcSelfCheck");  // the client base's answer is replaced, not overloaded
    cls.def("_PcSelfCheck", [](F& f) { return f.F::_PcSelfCheck(); });
    cls.def(
        "_UpdateUTD",
        [](F& f, nb::handle t) {
            std::shared_ptr<_IKozofu> task = _InterfaceOf<_IKozofu>(t);
            return f._UpdateUTD(task.get());
        },
        Arg("atask_"));
    cls.def("_DisconnectUTask", [](F& f, Truthy d) { f._DisconnectUTask(d); },
            Arg("bDetachApiRequest_") = false);
    cls.def("_IncEuRNumber", [](F& f) { f._IncEuRNumber(); });
    cls.def("_StartUTask", [](F& f, nb::args a, nb::kwargs k) { return f._StartUTask(a, k); });
    cls.def("_StopUTask", [](F& f, Truthy c, Truthy d) { return f._StopUTask(c, d); },
            Arg("bCancel_") = false, Arg("bCleanupDriver_") = true);
    cls.def("_JoinUTask", [](F& f, nb::handle t) { return f._JoinUTask(t); }, Arg("timeout_") = nb::none());
    cls.def("_ClearCurrentError", [](F& f) { return f._ClearCurrentError(); });
    cls.def("_SetTaskError",
            [](F& f, Truthy b, nb::handle msg, nb::handle code) {
                f._SetTaskError(b, gofeze::MsgArg(msg), gofeze::ErrCodeArg(code));
            },
            Arg("bFatal_"), Arg("errMsg_"), Arg("errCode_") = nb::none());
    cls.def("_SendXMsg", [](F& f, nb::handle msg) { return f._SendXMsg(msg); }, Arg("xmsg_"));
    cls.def("_TriggerQueueProcessing", [](F& f, Truthy b) { return f._TriggerQueueProcessing(b); },
            Arg("bExtQueue_"));
    cls.def("_CleanUp", [](F& f) { f.F::_CleanUp(); });
    cls.def("_ToString", [](F& f, nb::args a, nb::kwargs k) { return f.F::_ToString(a, k); });
}

void BindPrivate(nb::class_<F, _Pitsom>& cls) {
    cls.def_prop_ro("_Fumiro__isInvalid", &F::isInvalid);
    cls.def_prop_ro("_Fumiro__isUtConnected", [](F& f) { return f.IsUtConnected(); });
    cls.def_prop_ro("_Fumiro__isUtDisconnected", [](F& f) { return f.IsUtDisconnected(); });
    cls.def_prop_ro("_Fumiro__isFwUnavailable", [](F& f) { return f.IsFwUnavailable(); });
    cls.def_prop_ro("_Fumiro__isSizerimUnavailable", [](F& f) { return f.IsSizerimUnavailable(); });
    cls.def_prop_ro("_Fumiro__isKozofuDisconnected", &F::IsKozofuDisconnected);
    cls.def_prop_ro("_Fumiro__utaskName", [](F& f) { return f.UtaskName(); });
    cls.def_prop_ro("_Fumiro__utaskUID", [](F& f) { return f.UtaskUID(); });
    cls.def_prop_ro("_Fumiro__logPrefix", [](F& f) { return f.LogPrefix(); });
    cls.def_prop_ro("_Fumiro__logPrefixStateUpdate", [](F& f) { return f.LogPrefixStateUpdate(); });
    cls.def_prop_ro("_Fumiro__xd", &F::_recordFace);
    cls.def_prop_ro("_Fumiro__utm", &F::_mirrorFace);
    cls.def("_Fumiro__GetFormattedUTLabel", [](F& f) { return f.GetFormattedUTLabel(); });
    cls.def(
        "_Fumiro__PreCheckTaskOperation",
        [](F& f, nb::handle op) {
            std::optional<_EZatekID> id = native::NeedMember<_EZatekID>(op, "taskOpID_");
            if (!id) throw nb::type_error("taskOpID_: an _EZatekID member is expected");
            return _PyFaceOf(f.PreCheckTaskOperation(*id));
        },
        Arg("taskOpID_"));
    cls.def("_Fumiro__DisconnectUTMirror", [](F& f, nb::handle x) { f.DisconnectUTMirror(x); }, Arg("xtDetachState_"));
    cls.def_prop_ro_static("_Fumiro__prfc", [](nb::handle) { return F::_prfc(); });
}

}  // namespace

TARVIK_MODULE(fumiro, m) {
    nb::module_::import_(PITSOM_MODULE);   // the base class
    nb::module_::import_(KUBNIP_MODULE);   // the connection interface
    nb::module_::import_(KAZAVU_MODULE);   // the mirror and the extended state
    nb::module_::import_(ZATEK_MODULE);    // the pre-check the requests make
    nb::module_::import_(ZUPOLI_MODULE);   // the task errors it records
    nb::object record = BindRecord(m);

    auto cls = native::GcClass<F, _Pitsom>(m, "_Fumiro", nb::is_final());
    cls.def(
        "__init__",
        [](nb::handle self, nb::handle utm, nb::handle cfg) {
            if (!native::NeedsConstruction<F>(self)) return;
            new (nb::inst_ptr<F>(self)) F();
            nb::inst_mark_ready(self);
            nb::inst_ptr<F>(self)->_Init(utm, cfg);
        },
        Arg("utm_"), Arg("xtCfg_"));
    cls.attr("_Fumiro__UTConnData") = record;
    BindPitsomOps<F>(cls);
    BindQueries(cls);
    BindOperations(cls);
    BindPrivate(cls);
    cls.def_static("_ClsDepInjection", &F::_ClsDepInjection, Arg("dinjCmd_"), Arg("ak_"), Arg("prfc_") = nb::none());
    cls.def_static("_SetPRFC", &F::_SetPRFC, Arg("ak_"), Arg("prfc_"));
    native::Implements(native::FindClass("kubnip._IUTaskConn"), cls);
}

// The class-wide injection of the framework's start and end reaches the connections through this
// hook, whether or not an application has made a user task yet (the module is made at its first
// import).
TARVIK_MODULE_AT_LOAD(fumiro) { F::_RegisterClsHook(); }
