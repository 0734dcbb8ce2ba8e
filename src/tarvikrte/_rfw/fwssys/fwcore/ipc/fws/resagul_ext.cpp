// Python face of the execution unit base and the runnable engine: _AbsFwXUnit, _RunnableApiExecutor
// and _AbsRunnable with its nested classes _RunnableExecutionPlan, _RunnableExecutorTable and
// _ARBackZitom.
//
// _AbsRunnable is bound on the error-handler base; the execution-unit face is a class of its own
// (an abstract base class of which the runnable is registered a virtual subclass) and its members
// are bound again on the runnable. The private steps that tests reach are bound under their
// class-private names.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/shared_ptr.h>
#include "tarvikrte/_native/enumsetter.hpp"
#include "tarvikrte/_native/gcclass.hpp"
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/iface.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyclass.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/kubnip.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/geziner.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/vumimi.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/fws/resagul.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/fws/resagul_bind.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/duram.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/fetuvu.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/gomure.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/kedriz.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/marufe.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/nevlan.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/nisipi.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/lcmn/bobnip.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/tasnan.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/gofeze.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/zitom.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/disp/garebig.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/disp/pinon.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

using native::NeedMember;

namespace {

using R = _AbsRunnable;
using Tramp = _AbsRunnableTrampoline<R>;
using Cmd = _EExecutionCmdID;
using T = _ERblApiFuncTag;
using Step = _ERblExecStepID;

// ---------------------------------------------------------------------------------------------
// _AbsFwXUnit: the face of any execution unit, reading its protected members.
// ---------------------------------------------------------------------------------------------
nb::object BindXUnitFace(nb::module_& m) {
    // On the execution-unit interface (kubnip), whose protected members give the neutral answers.
    nb::module_::import_(KUBNIP_MODULE);
    nb::handle base = native::FindClass("kubnip._IXUnit");
    native::PyClass cls(m, "_AbsFwXUnit", base);
    cls.Attr("__slots__", nb::tuple());
    static const char* kForwarded[][2] = {
        {"isAttachedToFW", "_isAttachedToFW"}, {"isStarted", "_isStarted"},     {"isPendingRun", "_isPendingRun"},
        {"isRunning", "_isRunning"},           {"isDone", "_isDone"},           {"isCanceled", "_isCanceled"},
        {"isFailed", "_isFailed"},             {"isStopping", "_isStopping"},   {"isCanceling", "_isCanceling"},
        {"isAborting", "_isAborting"},         {"isTerminated", "_isTerminated"}, {"taskUID", "_taskUID"},
        {"taskName", "_taskName"},             {"taskConfig", "_taskConfig"},
    };
    for (auto& f : kForwarded) {
        const char* inner = f[1];
        cls.Property(f[0], [inner](nb::handle self) { return nb::getattr(self, inner, nb::none()); });
    }
    cls.Property("isDetachedFromFW",
                 [](nb::handle self) { return nb::bool_(!Truth(nb::getattr(self, "_isAttachedToFW", nb::none()))); });
    cls.Property("isTerminating", [](nb::handle self) {
        nb::object stopping = nb::getattr(self, "_isStopping", nb::none());
        return Truth(stopping) ? stopping : nb::getattr(self, "_isAborting", nb::none());
    });
    cls.Method("Start", [](nb::handle self, nb::args a, nb::kwargs k) { return self.attr("_Start")(*a, **k); });
    cls.Method("Stop", [](nb::handle self) {
        return self.attr("_Stop")(nb::arg("bCancel_") = false, nb::arg("bCleanupDriver_") = true);
    });
    cls.Method("Cancel", [](nb::handle self) {
        return self.attr("_Stop")(nb::arg("bCancel_") = true, nb::arg("bCleanupDriver_") = true);
    });
    cls.Method(
        "Join", [](nb::handle self, nb::handle timeout) { return self.attr("_Join")(nb::arg("timeout_") = timeout); },
        nb::arg("timeout_").none() = nb::none());
    cls.Method("SelfCheck", [](nb::handle self) { return self.attr("_SelfCheck")(); });
    return cls.Finish();
}

// ---------------------------------------------------------------------------------------------
// _RunnableApiExecutor
// ---------------------------------------------------------------------------------------------
void BindExecutor(nb::module_& m) {
    using E = _RunnableApiExecutor;
    auto cls = native::GcClass<E, _AbsSlotsObject, _AOTrampoline<E>>(m, "_RunnableApiExecutor");
    cls.def(
        "__init__",
        [](nb::handle self, Truthy bUt, nb::handle guide, nb::handle fid, nb::handle hdlr) {
            if (!_AOInitInstance<E>(self)) return;
            nb::inst_ptr<E>(self)->_Construct(bUt, _InterfaceOf<_ARblApiGuide>(guide),
                                              native::MemberOf<_ERblApiFuncTag>(fid), hdlr);
        },
        Arg("bUtRbl_"), Arg("apiGuide_"), Arg("fid_"), Arg("xcpHdlr_"));
    cls.def(
        "_SetExecutorParams",
        [](E& e, nb::handle p1, nb::handle p2, nb::handle a, nb::handle k) { e._SetExecutorParams(p1, p2, a, k); },
        Arg("param1_") = nb::none(), Arg("param2_") = nb::none(), Arg("args_") = nb::none(),
        Arg("kwargs_") = nb::none());
    cls.def("_Execute", [](E& e) { return e._Execute(); });
    cls.def("_ToString", [](E& e) { return HostTextOf(e._ToStringText()); });
    cls.def_prop_ro("_RunnableApiExecutor__logPrefix", [](E& e) { return HostTextOf(e._logPrefix()); });
    cls.def_prop_ro("_RunnableApiExecutor__fid", [](E& e) { return e._fid(); });
    cls.def_prop_ro("_RunnableApiExecutor__er", [](E& e) { return e._lastResult(); });
    cls.def_prop_ro("_RunnableApiExecutor__p1", [](E& e) { return e._param1(); });
    cls.def_prop_ro("_RunnableApiExecutor__p2", [](E& e) { return e._param2(); });
    cls.def_prop_ro("_RunnableApiExecutor__bTD", [](E& e) { return e._bTD(); });
    cls.def("_CleanUp", [](E& e) { e.E::_CleanUp(); });
}

// ---------------------------------------------------------------------------------------------
// Nested classes of the runnable
// ---------------------------------------------------------------------------------------------
// The plan and the table keep the dictionary they are handed; anything else is refused before an
// object is made.
void RequireDictOrNone(nb::handle d_, const char* name_) {
    if (!IsNone(d_) && !PyDict_Check(d_.ptr())) throw nb::type_error((std::string(name_) + " must be a dict or None").c_str());
}

// __init__ of such a class: the dictionary `name_` (checked), handed to the C++ construction.
template <class X, class Cls>
void DefDictInit(Cls& cls_, const char* name_) {
    cls_.def(
        "__init__",
        [name_](nb::handle self, nb::handle d) {
            RequireDictOrNone(d, name_);
            _AOInitInstance<X>(self, d);
        },
        Arg(name_));
}

nb::object BindPlan(nb::module_& m) {
    using P = _RunnableExecutionPlan;
    auto cls = native::GcClass<P, _AbsSlotsObject, _AOTrampoline<P>>(m, "_RunnableExecutionPlan");
    DefDictInit<P>(cls, "dictSteps_");
    static const std::pair<const char*, Step> kProps[] = {
        {"_isIncludingSetUpExecutable", Step::eSetUpExecutable},
        {"_isIncludingTeardownExecutable", Step::eTeardownExecutable},
        {"_isIncludingRunExecutable", Step::eRunExecutable},
        {"_isIncludingCustomManagedExternalQueue", Step::eCustomManagedExternalQueue},
        {"_isIncludingAutoManagedExternalQueue", Step::eAutoManagedExternalQueue},
        {"_isIncludingAutoManagedExternalQueue_By_RunExecutable", Step::eAutoManagedExternalQueue_By_RunExecutable},
        {"_isIncludingCustomManagedInternalQueue_By_RunExecutable", Step::eCustomManagedInternalQueue_By_RunExecutable},
        {"_isIncludingCustomManagedInternalQueue_By_AutoManagedExternalQueue",
         Step::eCustomManagedInternalQueue_By_AutoManagedExternalQueue},
        {"_isIncludingAutoManagedInternalQueue_By_RunExecutable", Step::eAutoManagedInternalQueue_By_RunExecutable},
        {"_isIncludingAutoManagedInternalQueue_By_AutoManagedExternalQueue",
         Step::eAutoManagedInternalQueue_By_AutoManagedExternalQueue},
    };
    for (auto& [name, step] : kProps) {
        Step s = step;
        cls.def_prop_ro(name, [s](P& p) { return p._IsIncludingExecStep(s); });
    }
    cls.def(
        "_RunnableExecutionPlan__IsIncludingExecStep",
        [](P& p, nb::handle s) {
            std::optional<Step> step = native::MemberOf<Step>(s);
            return step && p._IsIncludingExecStep(*step);
        },
            Arg("eExecStepID_"));
    cls.def("_ToString", [](P& p) { return p._ToStringText(); });
    cls.def("_CleanUp", [](P& p) { p.P::_CleanUp(); });
    return cls;
}

nb::object BindTable(nb::module_& m) {
    using Tb = _RunnableExecutorTable;
    auto cls = native::GcClass<Tb, _AbsSlotsObject, _AOTrampoline<Tb>>(m, "_RunnableExecutorTable");
    DefDictInit<Tb>(cls, "dictExecutors_");
    cls.def(
        "_GetApiExecutor",
        [](Tb& t, nb::handle fid) -> nb::object {
            std::optional<_ERblApiFuncTag> tag = native::MemberOf<_ERblApiFuncTag>(fid);
            _RunnableApiExecutorRef ex = tag ? t._GetApiExecutor(*tag) : _RunnableApiExecutorRef();
            return ex ? _PyFaceOf(ex.get()) : nb::none();
        },
        Arg("fid_"));
    cls.def("_CleanUp", [](Tb& t) { t.Tb::_CleanUp(); });
    return cls;
}

nb::object BindBackLogEntry(nb::module_& m) {
    using Z = _ARBackZitom;
    auto cls = native::GcClass<Z, _AbsSlotsObject, _AOTrampoline<Z>>(m, "_ARBackZitom");
    cls.def(
        "__init__",
        [](nb::handle self, nb::handle bX, nb::handle uid, nb::handle dm, nb::handle dp, nb::handle bC, nb::handle cdcb,
           nb::handle cb) {
            _AOInitInstance<Z>(self, _MsgTransport::Of(_FlagOf(bX), _MsgUIDOf(uid), dm, dp, _FlagOf(bC), cdcb), cb);
        },
        Arg("bXMsg_"), Arg("msgUID_"), Arg("msgDump_"), Arg("pldDump_") = nb::none(), Arg("bCustomPL_") = nb::none(),
        Arg("customDesCB_") = nb::none(), Arg("callback_") = nb::none());
    cls.def_prop_ro("_message", [](Z& z) { return z._message(); });
    cls.def_prop_ro("_msgUID", [](Z& z) { return z._msgUID(); });
    cls.def_prop_ro("_sortKey", [](Z& z) -> nb::object {
        std::optional<unsigned long long> k = z._sortKey();
        return k ? nb::object(nb::int_(*k)) : nb::none();
    });
    cls.def_prop_ro("_callback", [](Z& z) { return z._callback(); });
    cls.def_prop_ro_static("_FwDispInst", [](nb::handle) { return _PyFaceOf(_ARBackZitom::_FwDispInst()); });
    cls.def("_ToString", [](Z&) { return nb::none(); });
    cls.def("_CleanUp", [](Z& z) { z.Z::_CleanUp(); });
    return cls;
}

// ---------------------------------------------------------------------------------------------
// _AbsRunnable
// ---------------------------------------------------------------------------------------------
using Cls = nb::class_<R, _Votof, Tramp>;

void BindFace(Cls& cls) {
#define TVK_RBL_FACE_(name, inner) cls.def_prop_ro(#name, [](R& r) { return r.inner(); });
    TVK_RBL_FACE_(isAttachedToFW, _isAttachedToFW)
    TVK_RBL_FACE_(isStarted, _isStarted)
    TVK_RBL_FACE_(isPendingRun, _isPendingRun)
    TVK_RBL_FACE_(isRunning, _isRunning)
    TVK_RBL_FACE_(isDone, _isDone)
    TVK_RBL_FACE_(isCanceled, _isCanceled)
    TVK_RBL_FACE_(isFailed, _isFailed)
    TVK_RBL_FACE_(isStopping, _isStopping)
    TVK_RBL_FACE_(isCanceling, _isCanceling)
    TVK_RBL_FACE_(isAborting, _isAborting)
    TVK_RBL_FACE_(isTerminated, _isTerminated)
    TVK_RBL_FACE_(taskUID, _taskUID)
    cls.def_prop_ro("taskName", [](R& r) { return HostTextOf(r._taskName()); });
    cls.def_prop_ro("taskConfig", [](R& r) { return _PyFaceOf(r._taskConfig()); });
    // The protected members themselves.
    TVK_RBL_FACE_(_isAttachedToFW, _isAttachedToFW)
    TVK_RBL_FACE_(_isStarted, _isStarted)
    TVK_RBL_FACE_(_isPendingRun, _isPendingRun)
    TVK_RBL_FACE_(_isRunning, _isRunning)
    TVK_RBL_FACE_(_isDone, _isDone)
    TVK_RBL_FACE_(_isCanceled, _isCanceled)
    TVK_RBL_FACE_(_isFailed, _isFailed)
    TVK_RBL_FACE_(_isStopping, _isStopping)
    TVK_RBL_FACE_(_isCanceling, _isCanceling)
    TVK_RBL_FACE_(_isAborting, _isAborting)
    TVK_RBL_FACE_(_isTerminated, _isTerminated)
    TVK_RBL_FACE_(_isTerminating, _isTerminating)
    TVK_RBL_FACE_(_taskUID, _taskUID)
    cls.def_prop_ro("_taskName", [](R& r) { return HostTextOf(r._taskName()); });
    cls.def_prop_ro("_taskConfig", [](R& r) { return _PyFaceOf(r._taskConfig()); });
#undef TVK_RBL_FACE_
    cls.def_prop_ro("isDetachedFromFW", [](R& r) { return r.isDetachedFromFW(); });
    cls.def_prop_ro("isTerminating", [](R& r) { return r.isTerminating(); });
    cls.def("Start", [](R& r, nb::args, nb::kwargs) { return r._StartImpl(); });
    cls.def("Stop", [](R& r) { r._Stop(false, true); });
    cls.def("Cancel", [](R& r) { r._Stop(true, true); });
    cls.def("Join", [](R& r, nb::handle t) { r._Join(t); }, Arg("timeout_") = nb::none());
    cls.def("SelfCheck", [](R& r) { return r._SelfCheck(); });
    cls.def("_Start", [](R& r, nb::args, nb::kwargs) { return r._StartImpl(); });
    cls.def(
        "_Stop", [](R& r, Truthy c, Truthy d) { r._Stop(c, d); }, Arg("bCancel_") = false,
        Arg("bCleanupDriver_") = true);
    cls.def("_Join", [](R& r, nb::handle t) { r._Join(t); }, Arg("timeout_") = nb::none());
    cls.def("_SelfCheck", [](R& r) { return r._SelfCheck(); });
    cls.def("_ToString", [](R& r, Truthy c) { return HostTextOf(r._ToStringText(c)); }, Arg("bCompact_") = true);
    cls.def("__eq__", [](R& r, nb::handle o) { return r._IsSame(R::FromPython(o)); }, Arg("other_"));
    cls.def("__ne__", [](R& r, nb::handle o) { return !r._IsSame(R::FromPython(o)); }, Arg("other_"));
    cls.def("__hash__", [](nb::handle self) { return nb::hash(nb::int_(reinterpret_cast<std::uintptr_t>(self.ptr()))); });
}

void BindQueries(Cls& cls) {
    cls.def_prop_ro("_isInvalid", [](R& r) { return r._isInvalid(); });
    cls.def_prop_ro("_isStartable", [](R& r) { return r._isStartable(); });
    cls.def_prop_ro("_isAlive", [](R& r) { return r._isAlive(); });
    cls.def_prop_ro("_isPendingStopRequest", [](R& r) { return r._isPendingStopRequest(); });
    cls.def_prop_ro("_isPendingCancelRequest", [](R& r) { return r._isPendingCancelRequest(); });
    cls.def_prop_ro("_isInLcCeaseMode", [](R& r) { return r._isInLcCeaseMode(); });
    cls.def_prop_ro("_isSelfManagingInternalQueue", [](R& r) { return r.R::_isSelfManagingInternalQueue(); });
    cls.def_prop_ro("_isSelfManagingExternalQueue", [](R& r) { return r.R::_isSelfManagingExternalQueue(); });
    cls.def_prop_ro("_hpKA", [](R& r) { return r._hpKA(); });
    cls.def_prop_ro("_rblType", [](R& r) { return r._rblType(); });
    cls.def_prop_ro("_dTask", [](R& r) { return r._dTaskHeld().face(); });
    // The names and the texts that hold them come back as the host texts they were (HostTextOf).
    cls.def_prop_ro("_runnableName", [](R& r) { return HostTextOf(r._runnableName()); });
    cls.def_prop_ro("_dtaskName", [](R& r) { return HostTextOf(r._dtaskName()); });
    cls.def_prop_ro("_logPrefixCtr", [](R& r) { return HostTextOf(r._logPrefixCtr()); });
    cls.def_prop_ro("_utConn", [](R& r) { return r._utConnHeld().face(); });
    cls.def_prop_ro("_utAgent", [](R& r) { return _PyFaceOf(r._utAgent()); });
    cls.def_prop_ro("_xcard", [](R& r) { return r._xcardHeld().face(); });
    cls.def_prop_ro("_iqueue", [](R& r) { return r._iqueue().face(); });
    cls.def_prop_ro("_xqueue", [](R& r) { return r._xqueue().face(); });
    cls.def_prop_ro("_xrNumber", [](R& r) { return r._xrNumber(); });
    cls.def_prop_ro("_lcDynamicTLB", [](R& r) { return _PyFaceOf(r._lcDynamicTLB()); });
    cls.def_prop_ro("_lcCeaseTLB", [](R& r) { return _PyFaceOf(r._lcCeaseTLB()); });
    // The fields that tests look at.
    cls.def_prop_ro("_AbsRunnable__ag", [](R& r) { return r._apiGuideHeld().face(); });
    cls.def_prop_ro("_AbsRunnable__xp", [](R& r) { return _PyFaceOf(r._xplan()); });
    cls.def_prop_ro("_AbsRunnable__xtors", [](R& r) { return r._xtableFace(); });
    cls.def_prop_ro("_AbsRunnable__cbr", [](R& r) { return r._cbRegistryFace(); });
    cls.def_prop_ro("_AbsRunnable__md", [](R& r) { return _PyFaceOf(r._GetDataMutex()); });
#define TVK_RBL_PROVIDING_(name) cls.def_prop_ro(#name, [](R& r) { return r.name(); });
    TVK_RBL_PROVIDING_(_isProvidingRunExecutable)
    TVK_RBL_PROVIDING_(_isProvidingSetUpRunnable)
    TVK_RBL_PROVIDING_(_isProvidingTearDownRunnable)
    TVK_RBL_PROVIDING_(_isProvidingOnRunProgressNotification)
    TVK_RBL_PROVIDING_(_isProvidingProcFwcErrorHandlerCallback)
    TVK_RBL_PROVIDING_(_isProvidingRunCeaseIteration)
    TVK_RBL_PROVIDING_(_isProvidingPrepareCeasing)
    TVK_RBL_PROVIDING_(_isProvidingInternalQueue)
    TVK_RBL_PROVIDING_(_isProvidingCustomManagedInternalQueue)
    TVK_RBL_PROVIDING_(_isProvidingAutoManagedInternalQueue)
    TVK_RBL_PROVIDING_(_isProvidingExternalQueue)
    TVK_RBL_PROVIDING_(_isProvidingCustomManagedExternalQueue)
    TVK_RBL_PROVIDING_(_isProvidingAutoManagedExternalQueue)
#undef TVK_RBL_PROVIDING_
    cls.def_prop_ro("_isProvidingOnTimeoutExpired", [](R& r) { return r._isProviding(T::eRFTOnTimeoutExpired); });
    cls.def_prop_ro("_isProvidingProcessInternalQueue", [](R& r) { return r._isProvidingCustomManagedInternalQueue(); });
    cls.def_prop_ro("_isProvidingProcessInternalMsg", [](R& r) { return r._isProvidingAutoManagedInternalQueue(); });
    cls.def_prop_ro("_isProvidingProcessExternalQueue", [](R& r) { return r._isProvidingCustomManagedExternalQueue(); });
    cls.def_prop_ro("_isProvidingProcessExternalMsg", [](R& r) { return r._isProvidingAutoManagedExternalQueue(); });
}

void BindBinding(Cls& cls) {
    cls.def(
        "_RblSetTaskProfile",
        [](R& r, nb::handle p) { IsNone(p) ? r._RblUnsetTaskProfile() : r.R::_RblSetTaskProfile(_InterfaceOf<_AbsFwProfile>(p)); },
        Arg("fwtPrf_"));
    cls.def(
        "_RblSetTask", [](R& r, nb::handle t) { IsNone(t) ? r._RblUnsetTask() : r._RblSetTask(_InterfaceOf<_AbsKozofu>(t)); },
        Arg("kozofu_"));
    cls.def("_RblSetStopSyncSem", [](R& r, nb::handle s) { r._RblSetStopSyncSem(_InterfaceOf<_BinarySemaphore>(s)); }, Arg("semStop_"));
    native::DefMemberSetter(cls, "_RblSetTaskXPhase", &R::_RblSetTaskXPhase, "xphaseID_");
    native::DefMemberSetter(cls, "_RblSetTaskAContext", &R::_RblSetTaskAContext, "eACtxID_");
    cls.def("_GetTaskXPhase", [](R& r) { return native::ToPy(r._GetTaskXPhase()); });
    cls.def("_GetTaskApiContext", [](R& r) { return native::ToPy(r._GetTaskApiContext()); });
    cls.def("_IncEuRNumber", [](R& r) { r._IncEuRNumber(); });
    cls.def("_GetDataMutex", [](R& r) { return _PyFaceOf(r._GetDataMutex()); });
    cls.def_prop_ro("xrNumber", [](R& r) { return r._xrNumber(); });
    cls.def_prop_ro("nisipi", [](R& r) { return _PyFaceOf(r.nisipi()); });
    cls.def_prop_ro("taskError", [](R& r) { return _PyFaceOf(r.taskError()); });
    cls.def(
        "OnTimeoutExpired", [](R& r, nb::handle timer, nb::args a) { return r.R::OnTimeoutExpired(timer, a); },
        Arg("timer_"), nb::arg("args"));
}

void BindEngine(Cls& cls) {
    cls.def(
        "_Run",
        [](R& r, nb::handle sem) {
            // The caller's argument keeps the semaphore alive for the run; the pointer handed on
            // owns nothing, so that no frame of the run releases a Python object on its way out.
            _BinarySemaphore* raw = nullptr;
            if (!IsNone(sem) && (!nb::try_cast<_BinarySemaphore*>(sem, raw) || raw == nullptr))
                throw nb::type_error("_Run(): semStart_ must be a _BinarySemaphore or None");
            r._Run(std::shared_ptr<_BinarySemaphore>(std::shared_ptr<void>(), raw));
        },
        Arg("semStart_"));
    cls.def(
        "_SetFetuvu",
        [](R& r, nb::handle s) -> nb::object {
            using S = _EState;
            if (!_Geziner::_IsInstance(s, native::FindEnumClass(native::InfoOf<S>().name), true)) return nb::none();
            std::optional<S> st = native::MemberOf<S>(s);
            std::optional<S> res = st ? r._SetFetuvu(*st) : std::nullopt;
            return res ? native::ToPy(*res) : nb::none();
        },
        Arg("newState_"));
    cls.def("_ExecuteTeardown", [](R& r) { return r._ExecuteTeardown(); });
    cls.def("_GetProcessingFeasibility", [](R& r, nb::handle e) {
                return r._GetProcessingFeasibility(IsNone(e) ? nullptr : _InterfaceOf<_Zitom>(e));
            },
            Arg("errLog_") = nb::none());
    cls.def(
        "_ProcErrorHandlerCallback",
        [](R& r, nb::handle id, nb::handle fe, nb::handle lst) { return r.R::_ProcErrorHandlerCallback(id, fe, lst); },
        Arg("cbID_"), Arg("curFE_") = nb::none(), Arg("lstFFE_") = nb::none());
    cls.def("_OnTENotification", [](R& r, nb::handle e) { return r._OnTENotification(e); }, Arg("errLog_"));
    cls.def(
        "_HandleXcp", [](R& r, nb::handle x, Truthy b) { return r._HandleXcp(x, b); }, Arg("xcp_"),
        Arg("bCaughtByApiXtor_") = true);
    cls.def("_CheckNotifyLcFailure", [](R& r) { return r._CheckNotifyLcFailure(); });
    cls.def("_TriggerQueueProc", [](R& r, Truthy b) { return r._messaging()._TriggerQueueProc(b); },
            Arg("bExtQueue_"));
    cls.def_prop_ro("_isOperating", [](R& r) { return r._isOperating(); });
    cls.def_prop_ro("_isFwAgent", [](R& r) { return r._isFwAgent(); });
    cls.def_prop_ro("_isXTaskAgent", [](R& r) { return r._isXTaskAgent(); });
    cls.def_prop_ro("_agentTaskID", [](R& r) { return r._agentTaskID(); });
    cls.def_prop_ro("_agentName", [](R& r) { return HostTextOf(r._agentName()); });
    cls.def(
        "_PushMessage",
        [](R& r, nb::handle msg, nb::handle dm, nb::handle dp, nb::handle bC, nb::handle cdcb, nb::handle cb) {
            return r._PushMessage(msg, dm, dp, _FlagOf(bC), cdcb, cb);
        },
        Arg("msg_"), Arg("msgDump_"), Arg("pldDump_") = nb::none(), Arg("bCustomPL_") = nb::none(),
        Arg("customDesCB_") = nb::none(), Arg("callback_") = nb::none());
    cls.def("_SendMessage", [](R& r, nb::handle m) { return r._messaging()._SendMessage(m); }, Arg("msg_"));
    cls.def(
        "_CreateCeaseTLB", [](R& r, Truthy b) { return _PyFaceOf(r._CreateCeaseTLB(b)); },
        Arg("bEnding_") = false);
    cls.def("_UpdateCeaseTLB", [](R& r, Truthy b) { r._UpdateCeaseTLB(b); }, Arg("bEnding_"));
    // The life-cycle client face.
    cls.def("_PcIsMonitoringLcModeChange", [](R& r) { return r.R::_PcIsMonitoringLcModeChange(); });
    cls.def("_PcClientName", [](R& r) { return r.R::_PcClientName(); });
    cls.def("_PcSelfCheck", [](R& r) { return r.R::_PcSelfCheck(); });
    cls.def(
        "_PcSetSizerim", [](R& r, nb::handle p, Truthy f) { r.R::_PcSetSizerim(p, f); }, Arg("lcPxy_"),
        Arg("bForceUnset_") = false);
    cls.def(
        "_HMPKME", [](R& r, nb::handle nm) { return r.R::_HMPKME(native::MemberOf<_ELcOperationModeID>(nm)); },
        Arg("nm_"));
    cls.def("_CleanUp", [](R& r) { r.R::_CleanUp(); });
}

void BindPrivateSteps(Cls& cls) {
    cls.def(
        "_AbsRunnable__EvalXR",
        [](R& r, nb::handle ex, nb::handle xres, OptTruthy before, nb::handle abortState, Truthy skip) -> Cmd {
            _RunnableApiExecutor* executor = nullptr;
            if (!IsNone(ex)) {
                if (!nb::try_cast<_RunnableApiExecutor*>(ex, executor) || executor == nullptr) {
                    if (auto g = r._apiGuide()) g->_SetGetReturnedExecCmd(nb::none(), false);
                    gofeze::_LogOEC(true, _EFwErrorCode::VFE_00972);
                    return _ExecCmd::Abort();
                }
            }
            if (!IsNone(xres) && !PyBool_Check(xres.ptr()) && !native::MemberOf<Cmd>(xres)) {
                if (auto g = r._apiGuide()) g->_SetGetReturnedExecCmd(nb::none(), false);
                gofeze::_LogOEC(true, _EFwErrorCode::VFE_00973);
                return _ExecCmd::Abort();
            }
            std::optional<bool> bBefore = before;
            return r._EvalXR(executor, _ExecCmd::ConvertFrom(xres), bBefore, NeedMember<_EState>(abortState, "abortState_"),
                             skip);
        },
        Arg("executor_") = nb::none(), Arg("xres_") = nb::none(), Arg("bCheckBefore_") = nb::none(),
        Arg("abortState_") = nb::none(), Arg("bSkipErrProc_") = false);
    cls.def("_AbsRunnable__ClearCurUserError", [](R& r) { return r._ClearCurUserError(); });
    cls.def(
        "_AbsRunnable__NotifyRunProgress",
        [](R& r, nb::handle p) {
            std::optional<_ERunProgressID> id = NeedMember<_ERunProgressID>(p, "eRunProgressID_");
            return id ? r._NotifyRunProgress(*id) : _ExecCmd::Abort();
        },
        Arg("eRunProgressID_"));
    cls.def("_AbsRunnable__ExecuteTeardown", [](R& r) { return r._ExecuteTeardownStep(); });
    cls.def(
        "_AbsRunnable__ForwardDispatchFilterRequest",
        [](R& r, nb::handle f, nb::handle cb, Truthy add) {
            return r._messaging()._ForwardDispatchFilterRequest(f, cb, add);
        },
        Arg("meber_"), Arg("callback_") = nb::none(), Arg("bAdd_") = true);
    cls.def_prop_ro("_AbsRunnable__taskID", [](R& r) { return r._taskID(); });
    cls.def_prop_ro("_AbsRunnable__dtaskProfile", [](R& r) { return _PyFaceOf(r._dtaskProfile()); });
    cls.def_prop_ro("_AbsRunnable__logPrefix", [](R& r) { return HostTextOf(r._logPrefix()); });
    cls.def_prop_ro("_AbsRunnable__lcCeaseState", [](R& r) { return native::ToPy(r._lcCeaseState()); });
    cls.def("_AbsRunnable__UpdateRunnableName", [](R& r) { return HostTextOf(r._UpdateRunnableName()); });
    cls.def("_AbsRunnable__ExecuteCustomManagedIntQueue", [](R& r) { return r._messaging()._ExecuteCustomManagedIntQueue(); });
    cls.def("_AbsRunnable__ExecuteAutoManagedIntQueue", [](R& r) { return r._messaging()._ExecuteAutoManagedIntQueue(); });
    cls.def(
        "_AbsRunnable__ExecuteAutoManagedExtQueue",
        [](R& r, Truthy b) { return r._messaging()._ExecuteAutoManagedExtQueue(b); },
        Arg("bCombinedManaged_") = false);
}

}  // namespace

TARVIK_MODULE(resagul, m) {
    nb::module_::import_(VOTOF_MODULE);    // the base class
    nb::module_::import_(GOMURE_MODULE);   // the framework task the runnable is bound to
    nb::module_::import_(GAREBIG_MODULE);  // its queues
    nb::module_::import_(PINON_MODULE);    // its callback registry
    nb::module_::import_(KEDRIZ_MODULE);   // its execution card

    nb::object face = BindXUnitFace(m);
    BindExecutor(m);
    nb::object plan = BindPlan(m);
    nb::object table = BindTable(m);
    nb::object entry = BindBackLogEntry(m);

    Cls cls(m, "_AbsRunnable", nb::type_slots(native::GcSlots<R, &R::_GcTraverse, &R::_GcClear>()));
    cls.def(
        "__init__",
        [](nb::handle self, nb::handle type, nb::handle conn, nb::handle xm, nb::handle alert, nb::handle card,
           Truthy skip) {
            if (!_AOInitInstance<R, Tramp>(self)) return;
            nb::inst_ptr<R>(self)->_Construct(RblSetUpArgsOf(type, conn, xm, alert, card), skip);
        },
        Arg("rblType_") = nb::none(), Arg("utaskConn_") = nb::none(), Arg("rblXM_") = nb::none(),
        Arg("runLogAlert_") = nb::none(), Arg("txCard_") = nb::none(), Arg("doSkipSetup_") = false);
    BindMCApiMNL(cls, &R::_GetMCApiMNL);
    cls.attr("GetMCApiMNL") = nb::module_::import_("builtins").attr("classmethod")(
        nb::cpp_function([](nb::handle cls_) { return _AbsRunnable::GetMCApiMNL(cls_); }, nb::name("GetMCApiMNL")));
    cls.def_prop_ro_static("_AbsRunnable__FwDispRbl", [](nb::handle) { return _PyFaceOf(_RunnableMessaging::_FwDispRbl()); });
    cls.attr("_RunnableExecutionPlan") = plan;
    cls.attr("_RunnableExecutorTable") = table;
    cls.attr("_ARBackZitom") = entry;
    BindFace(cls);
    BindQueries(cls);
    BindBinding(cls);
    BindEngine(cls);
    BindPrivateSteps(cls);
    native::Implements(face, cls);
    // The runnable is the dispatch agent of its task: an agent from Python's view as well.
    nb::module_::import_(VUMIMI_MODULE);
    native::ImplementsBound(nb::type<_IDispAgentObject>(), cls);

    nb::module_::import_("atexit").attr("register")(nb::cpp_function([] { _ReleaseFwDispRbl(); }));
}
