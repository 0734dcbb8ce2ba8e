// Python face of the abstract framework task _AbsKozofu (and, until the life-cycle monitor data
// module exists, the class of the cease states _ELcCeaseTLBState).
//
// The members that the concrete classes answer (_isInvalid, _xcard, _StartTask, ...) are bound with
// the interface's answers; a Python subclass answers them by defining them, and the concrete
// classes bind their own.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/shared_ptr.h>
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/iface.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyclass.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/ladin.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/duram.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/gomure.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/kedriz.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/nevlan.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/nisipi.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/zatek.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/pitsom_bind.hpp"
#include "tarvikrte/_native/gcclass.hpp"
#include "tarvikrte/_native/enumsetter.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

using native::NeedMember;

namespace {

using T = _AbsKozofu;
using Tramp = _AbsKozofuTrampoline<T>;

// Holds `v_` (an object of the holder's kind, or None; anything else is a TypeError).
template <class I>
void Hold(_PyHeld<I>& held_, nb::handle v_, const char* what_) {
    if (held_.SetPy(v_)) return;
    PyErr_Format(PyExc_TypeError, "%s: wrong kind of object '%s'", what_, Py_TYPE(v_.ptr())->tp_name);
    throw nb::python_error();
}

// A property over an object the task holds: its face, and a setter taking an object of the
// holder's kind or None.
template <auto Get, auto Held, class Cls>
void DefHeld(Cls& cls_, const char* name_, const char* arg_ = "vv_") {
    cls_.def_prop_rw(
        name_, [](T& t) { return _PyFaceOf((t.*Get)()); },
        [name_](T& t, nb::handle v) { Hold((t.*Held)(), v, name_); }, Arg(arg_));
}

// A property holding one enumeration member or none: the setter takes a member of E or None.
template <auto Get, class E, class Cls>
void DefMemberProp(Cls& cls_, const char* name_, void (T::*set_)(std::optional<E>)) {
    cls_.def_prop_rw(
        name_, [](T& t) { return (t.*Get)(); },
        [name_, set_](T& t, nb::handle v) { (t.*set_)(NeedMember<E>(v, name_)); }, Arg("vv_"));
}

void BindCeaseStates(nb::module_& m) {
    if (native::FindEnumClass(native::InfoOf<_ELcCeaseTLBState>().name).is_valid()) return;
    nb::object cls = native::BindEnum<_ELcCeaseTLBState>(m);
    native::AddMemberTest(cls, "_isNone", _ELcCeaseTLBState::eNone);
}

void BindQueries(nb::class_<T, _Votof, Tramp>& cls) {
    cls.def_prop_ro("isAlive", [](T& t) { return t.isAlive(); });
#define TVK_BIND_STATE_(name) cls.def_prop_ro(#name, [](T& t) { return t.name(); });
    TVK_ESTATE_GROUPS(TVK_BIND_STATE_)
#undef TVK_BIND_STATE_
    cls.def_prop_ro("isValid", [](T& t) { return t.isValid(); });
    cls.def_prop_ro("isBeprak", [](T& t) { return t.isBeprak(); });
    cls.def_prop_ro("isCurrentTask", [](T& t) { return t.isCurrentTask(); });
    cls.def_prop_ro("isErrorFree", [](T& t) { return t.isErrorFree(); });
    cls.def_prop_ro("isEnclosingPyThread", [](T& t) { return t.isEnclosingPyThread(); });
    cls.def_prop_ro("isEnclosingStartupThread", [](T& t) { return t.isEnclosingStartupThread(); });
    cls.def_prop_ro("isAutoStartEnclHThrdEnabled", [](T& t) { return t.isAutoStartEnclHThrdEnabled(); });
    cls.def_prop_ro("isAutoEnclosed", [](T& t) { return t.isAutoEnclosed(); });
    cls.def_prop_ro("isInLcCeaseMode", [](T& t) { return t.isInLcCeaseMode(); });
    cls.def_prop_ro("isCBedone", [](T& t) { return t.isCBedone(); });
    cls.def_prop_ro("isErrorHandlingAvailable", [](T& t) { return t.isErrorHandlingAvailable(); });
    cls.def_prop_ro("dtaskUID", [](T& t) { return t.dtaskUID(); });
    cls.def_prop_ro("daprofile", [](T& t) { return _PyFaceOf(t.daprofile()); });
    cls.def_prop_ro("threadUID", [](T& t) { return nb::borrow(t.threadUID().value()); });
    cls.def_prop_ro("threadNID", [](T& t) { return nb::borrow(t.threadNID().value()); });
    cls.def_prop_ro("nisipi", [](T& t) { return _PyFaceOf(t.nisipi()); });
    cls.def_prop_ro("dHThrd", [](T& t) { return t.dHThrd().py(); });
    cls.def_prop_ro("dxUnit", [](T& t) { return _PyFaceOf(t.dxUnit()); });
    cls.def_prop_ro("xCard", [](T& t) { return _PyFaceOf(t.xCard()); });
    cls.def_prop_ro("xrNumber", [](T& t) { return t.xrNumber(); });
    cls.def_prop_ro("taskXPhase", [](T& t) { return t.taskXPhase(); });
    cls.def_prop_ro("taskApiContext", [](T& t) { return t.taskApiContext(); });
    cls.def_prop_ro("fwApiBookmarkID", [](T& t) { return t.fwApiBookmarkID(); });
    cls.def_prop_ro("ceaseTLBState", [](T& t) { return native::ToPy(t.ceaseTLBState()); });
    cls.def_prop_ro("lcDynamicTLB", [](T& t) { return _PyFaceOf(t.lcDynamicTLB()); });
    cls.def_prop_ro("lcCeaseTLB", [](T& t) { return _PyFaceOf(t.lcCeaseTLB()); });
}

void BindOperations(nb::class_<T, _Votof, Tramp>& cls) {
    cls.def("CreateLcTLB", [](T& t) { return _PyFaceOf(t.CreateLcTLB()); });
    cls.def(
        "CreateLcCeaseTLB",
        [](T& t, nb::handle md, Truthy ending) {
            return _PyFaceOf(t.CreateLcCeaseTLB(_NeedInterfaceOf<_Mutex>(md, "md_"), ending));
        },
        Arg("md_"), Arg("bEnding_"));
    cls.def("GetLcCompID", [](T& t) { return tasnan_detail::FaceOf(t.GetLcCompID()); });
    // The public task operations refuse an invalid task; otherwise they hand their arguments on by
    // name, as received, to the task kind's operation, whose own checks answer an argument of the
    // wrong kind, and answer its outcome as a truth value (as C++ callers get it).
    cls.def(
        "StartTask",
        [](T& t, nb::handle sem, nb::handle pc, nb::handle cur) {
            if (t._isInvalid()) return false;
            return Truth(t._PySelf().attr("_StartTask")(nb::arg("semStart_") = sem, nb::arg("tskOpPCheck_") = pc,
                                                        nb::arg("curTask_") = cur));
        },
        Arg("semStart_") = nb::none(), Arg("tskOpPCheck_") = nb::none(), Arg("curTask_") = nb::none());
    cls.def(
        "StopTask",
        [](T& t, nb::handle bCancel, nb::handle sem, nb::handle pc, nb::handle cur) {
            if (t._isInvalid()) return false;
            return Truth(t._PySelf().attr("_StopTask")(nb::arg("bCancel_") = bCancel, nb::arg("semStop_") = sem,
                                                       nb::arg("tskOpPCheck_") = pc, nb::arg("curTask_") = cur));
        },
        Arg("bCancel_") = false, Arg("semStop_") = nb::none(), Arg("tskOpPCheck_") = nb::none(),
        Arg("curTask_") = nb::none());
    cls.def(
        "JoinTask",
        [](T& t, nb::handle timeout, nb::handle pc, nb::handle cur) {
            if (t._isInvalid()) return false;
            return Truth(t._PySelf().attr("_JoinTask")(nb::arg("timeout_") = timeout, nb::arg("tskOpPCheck_") = pc,
                                                       nb::arg("curTask_") = cur));
        },
        Arg("timeout_") = nb::none(), Arg("tskOpPCheck_") = nb::none(), Arg("curTask_") = nb::none());
    cls.def("SelfCheckTask", [](T& t) -> nb::object {
        std::optional<_ETaskSelfCheckResultID> r = t.SelfCheckTask();
        return r ? native::ToPy(*r) : nb::object(nb::bool_(false));
    });
    native::DefMemberSetter(cls, "_SetTaskXPhase", &T::_SetTaskXPhase, "xphaseID_");
    native::DefMemberSetter(cls, "_SetTaskApiContext", &T::_SetTaskApiContext, "eApiCtxID_");
    native::DefMemberSetter(cls, "_SetFwApiBookmark", &T::_SetFwApiBookmark, "eFwApiBookmarkID_");
}

void BindInterface(nb::class_<T, _Votof, Tramp>& cls) {
    cls.def_prop_ro("isAborting", [](T& t) { return t.isAborting(); });
    cls.def_prop_ro("dtaskName", [](T& t) { return t.dtaskName(); });
    cls.def_prop_ro("dfetuvuID", [](T& t) { return t.dfetuvuID(); });
    cls.def_prop_ro("taskError", [](T& t) { return _PyFaceOf(t.taskError()); });
    cls.def_prop_ro("sendOperator", [](T& t) { return _PyFaceOf(t.T::sendOperator()); });
    // Answered by the concrete classes: the interface's answers here.
    cls.def_prop_ro("_isInvalid", [](T& t) { return t._IKozofu::_isInvalid(); });
    cls.def_prop_ro("_hpKA", [](T& t) { return t._IKozofu::_hpKA(); });
    cls.def_prop_ro("_isAutoStartEnclHThrdEnabled", [](T& t) { return t._IKozofu::_isAutoStartEnclHThrdEnabled(); });
    cls.def_prop_ro("_daprofile", [](T& t) { return _PyFaceOf(t._IKozofu::_daprofile()); });
    cls.def_prop_ro("_xcard", [](T& t) { return _PyFaceOf(t._IKozofu::_xcard()); });
    cls.def_prop_ro("_dxUnit", [](T& t) { return _PyFaceOf(t._IKozofu::_dxUnit()); });
    cls.def_prop_ro("_tdMtx", [](T& t) { return _PyFaceOf(t._IKozofu::_tdMtx()); });
    cls.def_prop_ro("_logPrefixCtr", [](T& t) { return t._IKozofu::_logPrefixCtr(); });
    cls.def("_GetLcCompID", [](T& t) { return tasnan_detail::FaceOf(t._IKozofu::_GetLcCompID()); });
    cls.def("_PropagateSizerim", [](T& t) { t._IKozofu::_PropagateSizerim(); });
    cls.def(
        "_StartTask", [](T& t, nb::handle, nb::handle, nb::handle) { return nb::none(); }, Arg("semStart_") = nb::none(),
        Arg("tskOpPCheck_") = nb::none(), Arg("curTask_") = nb::none());
    cls.def(
        "_StopTask", [](T& t, nb::handle, nb::handle, nb::handle, nb::handle) { return nb::none(); },
        Arg("bCancel_") = false, Arg("semStop_") = nb::none(), Arg("tskOpPCheck_") = nb::none(),
        Arg("curTask_") = nb::none());
    cls.def(
        "_JoinTask", [](T& t, nb::handle, nb::handle, nb::handle) { return nb::none(); }, Arg("timeout_") = nb::none(),
        Arg("tskOpPCheck_") = nb::none(), Arg("curTask_") = nb::none());
    // Answered here.
    cls.def_prop_ro("_isBedone", [](T& t) { return t._isBedone(); });
    cls.def_prop_ro("_isAlive", [](T& t) { return t._isAlive(); });
    cls.def_prop_ro("_xrNumber", [](T& t) { return t.T::_xrNumber(); });
    cls.def_prop_ro("_dTask", [](T& t) { return t._PySelf(); });
    cls.def("_GetTaskXPhase", [](T& t) { return t._GetTaskXPhase(); });
    cls.def("_GetTaskApiContext", [](T& t) { return t._GetTaskApiContext(); });
    cls.def("_IncEuRNumber", [](T& t) { return t.T::_IncEuRNumber(); });
    cls.def("_SelfCheckTask", [](T& t) { return t._SelfCheckTask(); });
    cls.def(
        "_SetGetFetuvu",
        [](T& t, nb::handle s) -> std::optional<_EState> {
            std::optional<_EState> st = NeedMember<_EState>(s, "newSt_");
            if (!st) return std::nullopt;
            return t._SetGetFetuvu(*st);
        },
        Arg("newSt_"));
    cls.def(
        "_CheckSetFetuvu",
        [](T& t, nb::handle s, Truthy only) -> std::optional<_EState> {
            std::optional<_EState> st = NeedMember<_EState>(s, "newState_");
            if (!st) return std::nullopt;
            return t._CheckSetFetuvu(*st, only);
        },
        Arg("newState_"), Arg("bSetOnly_") = false);
    cls.def("_CheckNotifyLcFailure", [](T& t) { return t._CheckNotifyLcFailure(); });
    cls.def(
        "_HandleXcp", [](T& t, nb::handle x, Truthy c) { return t._HandleXcp(x, c); }, Arg("xcp_"),
        Arg("bCaughtByApiXtor_") = true);
    cls.def("_ToString", [](T& t) { return HostTextOf(t._ToStringText()); });
}

void BindAccessors(nb::class_<T, _Votof, Tramp>& cls) {
    DefHeld<&T::_tskState, &T::_HeldTskState>(cls, "_tskState");
    DefMemberProp<&T::_tskXPhase>(cls, "_tskXPhase", &T::_SetTskXPhase);
    DefMemberProp<&T::_tskApiCtx>(cls, "_tskApiCtx", &T::_SetTskApiCtx);
    DefHeld<&T::_tskBadge, &T::_HeldTskBadge>(cls, "_tskBadge");
    DefHeld<&T::_tskError, &T::_HeldTskError>(cls, "_tskError");
    cls.def_prop_rw(
        "_dHThrd", [](T& t) { return t._dHThrd().py(); }, [](T& t, nb::handle v) { t._SetDHThrd(HostThread(v)); }, Arg("vv_"));
    DefHeld<&T::_utConn, &T::_HeldUtConn>(cls, "_utConn");
    cls.def_prop_rw(
        "_xrNum", [](T& t) { return t._xrNum(); },
        [](T& t, nb::handle v) {
            if (IsNone(v)) return t._SetXrNum(std::nullopt);
            if (!native::IsInt(v)) throw nb::type_error("_xrNum: an integer or None is due");
            // A run number beyond 64 bits is no run number: refused, the number stays.
            if (std::optional<long long> n = native::IntOf<long long>(v)) t._SetXrNum(n);
        },
        Arg("vv_"));
    DefMemberProp<&T::_fwapiBM>(cls, "_fwapiBM", &T::_SetFwapiBM);
    DefHeld<&T::_lcDynTLB, &T::_HeldLcDynTLB>(cls, "_lcDynTLB");
    DefHeld<&T::_lcCeaseTLB, &T::_HeldLcCeaseTLB>(cls, "_lcCeaseTLB");
    DefHeld<&T::_tstMtx, &T::_HeldTstMtx>(cls, "_tstMtx", "mtxTST_");
    cls.def_prop_rw(
        "_selfCheckResult", [](T& t) { return native::ToPy(t._selfCheckResult()); },
        [](T& t, nb::handle v) {
            std::optional<_ETaskSelfCheckResultID> r = NeedMember<_ETaskSelfCheckResultID>(v, "_selfCheckResult");
            if (!r) throw nb::type_error("_selfCheckResult: a self-check result is needed");
            t._SetSelfCheckResult(*r);
        },
        Arg("scr_"));
    cls.def_prop_ro("_AbsKozofu__ptcid", [](T& t) { return t._prevTskApiCtx(); });
}

// The faces of the task reactions that the life-cycle proxy client offers. They run the abstract
// task's own reactions (not an override), so that a subclass overriding one reaches them as its
// base's.
const _PcTaskReactionFaces kTaskReactions{
    [](nb::handle t_, nb::handle newState_, nb::handle bSetOnly_) -> nb::object {
        std::shared_ptr<T> t = _InterfaceOf<T>(t_);
        std::optional<_EState> s = native::MemberOf<_EState>(newState_);
        if (!t || !s) return nb::none();
        return nb::cast(t->T::_CheckSetFetuvu(*s, Truth(bSetOnly_)));
    },
    [](nb::handle t_) {
        std::shared_ptr<T> t = _InterfaceOf<T>(t_);
        return t && t->T::_CheckNotifyLcFailure();
    },
    [](nb::handle t_, nb::handle xcp_, nb::handle bCaught_) {
        std::shared_ptr<T> t = _InterfaceOf<T>(t_);
        if (!t) return _ExecCmd::Abort();
        return t->T::_HandleXcp(xcp_, Truth(bCaught_)).value_or(_ExecCmd::Abort());
    },
};

}  // namespace

TARVIK_MODULE(gomure, m) {
    nb::module_::import_(VOTOF_MODULE);   // the base class
    nb::module_::import_(FETUVU_MODULE);  // the records
    nb::module_::import_(NISIPI_MODULE);
    nb::module_::import_(NEVLAN_MODULE);
    nb::module_::import_(KEDRIZ_MODULE);
    nb::module_::import_(ZATEK_MODULE);
    BindCeaseStates(m);

    auto cls = native::GcClass<T, _Votof, Tramp>(m, "_AbsKozofu");
    cls.def("__init__", [](nb::handle self) { _AOInitInstance<T, Tramp>(self); });
    BindQueries(cls);
    BindOperations(cls);
    BindInterface(cls);
    BindAccessors(cls);
    BindPitsomOps<T>(cls);
    _PcTaskReactionsSeam().Register(&kTaskReactions);
    cls.def("_CleanUp", [](T& t) { t.T::_CleanUp(); });
    // A framework task is a framework task from Python too.
    if (nb::handle iface = native::FindClass(RIMLUF_IKOZOFU_CLASS); iface.is_valid()) native::Implements(iface, cls);
}
