// Python face of the framework thread _Bedone (with its nested _UTRefs and _XTaskExecutorTable)
// and of the user-task API executor _XTaskApiExecutor.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/shared_ptr.h>
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/ladin.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/duram.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/bedone.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/kabonek.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/kedriz.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/marufe.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/lcmn/bobnip.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/tasnan.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/zatek.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/logs/zarlez.hpp"
#include "tarvikrte/_native/gcclass.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

using native::NeedMember;

namespace {

using T = _Bedone;
using Tramp = _AbsKozofuTrampoline<T>;
using XT = _XTaskApiExecutor;

T::Args ArgsOf(_TaskProfileArg prf, nb::handle conn, nb::handle name, nb::handle thrd, bool aEncl, nb::handle asEncl,
               nb::handle target, nb::handle args, nb::handle kwargs, nb::handle attrs) {
    T::Args a;
    a.fwthrdPrf_ = std::move(prf), a.utaskConn_ = conn, a.taskName_ = name, a.enclHThrd_ = thrd, a.bAEnclHThrd_ = aEncl;
    a.bASEnclHThrd_ = asEncl, a.thrdTgtCIF_ = target, a.args_ = args, a.kwargs_ = kwargs, a.tpAttrs_ = attrs;
    return a;
}

void BindNested(nb::class_<T, _AbsKozofu, Tramp>& cls) {
    using R = T::_UTRefs;
    native::GcClass<R, _AbsSlotsObject>(cls, "_UTRefs")
        .def("__init__",
             [](nb::handle self, nb::handle conn) {
                 if (!native::NeedsConstruction<R>(self)) return;
                 new (nb::inst_ptr<R>(self)) R(_NeedInterfaceOf<_IUTaskConn>(conn, "utConn_"));
                 nb::inst_mark_ready(self);
             },
             Arg("utConn_"))
        .def_prop_ro("_utAgent", [](R& r) { return _PyFaceOf(r._utAgent()); })
        .def("_ToString", [](R&) { return nb::str(""); })
        .def("_CleanUp", [](R& r) { r.R::_CleanUp(); });

    using XTab = T::_XTaskExecutorTable;
    native::GcClass<XTab, _AbsSlotsObject>(cls, "_XTaskExecutorTable")
        .def("__init__",
             [](nb::handle self, nb::handle d) {
                 if (!native::NeedsConstruction<XTab>(self)) return;
                 XTab::Table table;
                 if (!IsNone(d)) {
                     for (auto [k, v] : nb::borrow<nb::dict>(d)) {
                         std::optional<_EUTaskApiFuncTag> tag = NeedMember<_EUTaskApiFuncTag>(k, "dictExecutors_");
                         if (tag) table[static_cast<long long>(*tag)].Set(_NeedInterfaceOf<XT>(v, "dictExecutors_"));
                     }
                 }
                 new (nb::inst_ptr<XTab>(self)) XTab(std::move(table));
                 nb::inst_mark_ready(self);
             },
             Arg("dictExecutors_"))
        .def(
            "_GetApiExecutor",
            [](XTab& t, nb::handle fid) {
                // None for a value that is no tag, for a tag without executor and once cleaned up.
                std::optional<_EUTaskApiFuncTag> tag = native::MemberOf<_EUTaskApiFuncTag>(fid);
                XTab::Ref x = tag ? t._GetApiExecutor(*tag) : XTab::Ref();
                return x ? _PyFaceOf(x.get()) : nb::none();
            },
            Arg("fid_"))
        .def("_CleanUp", [](XTab& t) { t.XTab::_CleanUp(); });
}

void BindProperties(nb::class_<T, _AbsKozofu, Tramp>& cls) {
    cls.def_prop_ro("_isInvalid", [](T& t) { return t.T::_isInvalid(); });
    cls.def_prop_ro("_hpKA", [](T& t) { return t.T::_hpKA(); });
    cls.def_prop_ro("_isAutoStartEnclHThrdEnabled", [](T& t) { return t.T::_isAutoStartEnclHThrdEnabled(); });
    cls.def_prop_ro("_dxUnit", [](T& t) { return _PyFaceOf(t.T::_dxUnit()); });
    cls.def_prop_ro("_daprofile", [](T& t) { return _PyFaceOf(t.T::_daprofile()); });
    cls.def_prop_ro("_xcard", [](T& t) { return t._xcardHeld().face(); });
    cls.def_prop_ro("_tdMtx", [](T& t) { return _PyFaceOf(t.T::_tdMtx()); });
    cls.def_prop_ro("_logPrefixCtr", [](T& t) { return t.T::_logPrefixCtr(); });
    cls.def_prop_ro("_isInLcCeaseMode", [](T& t) { return t._isInLcCeaseMode(); });
    cls.def_prop_ro("_Bedone__isCeaseCapable", [](T& t) { return t.__isCeaseCapable(); });
    cls.def_prop_ro("_Bedone__isInLcCeaseMode", [](T& t) { return t.__isInLcCeaseMode(); });
    cls.def_prop_ro("_Bedone__lcCeaseState", [](T& t) { return native::ToPy(t.__lcCeaseState()); });
    cls.def_prop_ro("_Bedone__logPrefix", [](T& t) { return t._logPrefix(); });
    cls.def_prop_ro("_Bedone__startStopSem", [](T& t) { return _PyFaceOf(t._startStopSem()); });
    cls.def_prop_ro("_Bedone__dthreadProfile", [](T& t) { return _PyFaceOf(t._dthreadProfile()); });
    cls.def_prop_ro("_Bedone__ag", [](T& t) { return t._apiGuide().face(); });
    cls.def_prop_ro("_Bedone__xtors", [](T& t) { return t._executors().face(); });
    cls.def_prop_ro("_Bedone__utr", [](T& t) { return t._utRefs().face(); });
    cls.def_prop_ro("_Bedone__bA", [](T& t) { return t._ownsProfile(); });
    cls.def_prop_ro_static("_Bedone__FwDispRbl", [](nb::handle) { return _PyFaceOf(T::_FwDispRbl()); });
}

void BindTaskOperations(nb::class_<T, _AbsKozofu, Tramp>& cls) {
    cls.def(
        "_StartTask",
        [](T& t, nb::handle sem, nb::handle pc, nb::handle cur) {
            // A starter's semaphore of the wrong kind is refused with the thread's own report.
            return t.StartTask_(_InterfaceOf<_BinarySemaphore>(sem), !IsNone(sem), _NeedInterfaceOf<_ZatekPreCheck>(pc, "tskOpPCheck_"),
                                _NeedInterfaceOf<_IKozofu>(cur, "curTask_").get());
        },
        Arg("semStart_") = nb::none(), Arg("tskOpPCheck_") = nb::none(), Arg("curTask_") = nb::none());
    cls.def(
        "_StopTask",
        [](T& t, Truthy bCancel, nb::handle sem, nb::handle pc, nb::handle cur) {
            (void)sem;  // accepted and not used
            return t.T::_StopTask(bCancel, nullptr, _NeedInterfaceOf<_ZatekPreCheck>(pc, "tskOpPCheck_"),
                                  _NeedInterfaceOf<_IKozofu>(cur, "curTask_").get());
        },
        Arg("bCancel_") = false, Arg("semStop_") = nb::none(), Arg("tskOpPCheck_") = nb::none(),
        Arg("curTask_") = nb::none());
    cls.def(
        "_JoinTask",
        [](T& t, nb::handle timeout, nb::handle pc, nb::handle cur) {
            // A time-out of the wrong kind: the time-out check's bad-use report (raised while a log
            // manager runs), else false.
            if (t._isInvalid() || t.dHThrd().isNone()) return false;
            if (!IsNone(timeout) && !_Timeout::IsTimeout(timeout, true)) return false;
            return t.T::_JoinTask(_NeedInterfaceOf<_Timeout>(timeout, "timeout_"), _NeedInterfaceOf<_ZatekPreCheck>(pc, "tskOpPCheck_"),
                                  _NeedInterfaceOf<_IKozofu>(cur, "curTask_").get());
        },
        Arg("timeout_") = nb::none(), Arg("tskOpPCheck_") = nb::none(), Arg("curTask_") = nb::none());
    cls.def("_Bedone__RunHThread", [](T& t) { t._RunHThread(); });
    cls.def_static(
        "_CreateThread",
        [](nb::handle prf, nb::handle conn, nb::handle name, nb::handle thrd, Truthy aEncl, nb::handle asEncl,
           nb::handle target, nb::handle args, nb::handle kwargs, nb::handle attrs) {
            return _PyFaceOf(
                T::_CreateThread(ArgsOf(_TaskProfileArg::FromPython(prf), conn, name, thrd, aEncl, asEncl, target, args, kwargs, attrs)));
        },
        Arg("fwthrdPrf_") = nb::none(), Arg("utaskConn_") = nb::none(), Arg("taskName_") = nb::none(),
        Arg("enclHThrd_") = nb::none(), Arg("bAEnclHThrd_") = nb::none(), Arg("bASEnclHThrd_") = nb::none(),
        Arg("thrdTgtCIF_") = nb::none(), Arg("args_") = nb::none(), Arg("kwargs_") = nb::none(),
        Arg("tpAttrs_") = nb::none());
    cls.def("_SendMessage", &T::_SendMessage, Arg("msg_"));
    cls.def_static("_ClearFwDispRbl", &T::_ClearFwDispRbl);
}

void BindLifeCycle(nb::class_<T, _AbsKozofu, Tramp>& cls) {
    cls.def(
        "_PropagateSizerim", [](T& t, nb::handle p) { t.T::_PropagateSizerim(_NeedInterfaceOf<_ISizerim>(p, "sizerim_")); },
        Arg("sizerim_") = nb::none());
    cls.def("_GetLcCompID", [](T& t) { return tasnan_detail::FaceOf(t.T::_GetLcCompID()); });
    cls.def(
        "_ProcErrorHandlerCallback",
        [](T& t, nb::handle cb, nb::handle fe, nb::handle lst) {
            std::optional<_EVotofCBID> id = NeedMember<_EVotofCBID>(cb, "cbID_");
            if (!id) throw nb::type_error("_ProcErrorHandlerCallback(): cbID_ must be an _EVotofCBID member");
            return native::ToPy(t.ProcErrorHandlerCallback(*id, _NeedInterfaceOf<_Zarlez>(fe, "curFE_")));
        },
        Arg("cbID_"), Arg("curFE_") = nb::none(), Arg("lstFFE_") = nb::none());
    cls.def("_PcIsMonitoringLcModeChange", [](T& t) { return t.T::_PcIsMonitoringLcModeChange(); });
    cls.def("_PcClientName", [](T& t) { return t.T::_PcClientName(); });
    cls.def("_PcSelfCheck", [](T& t) { return native::ToPy(t.T::_PcSelfCheck()); });
    cls.def("_HMPKME", [](T& t, nb::handle nm) { return native::ToPy(t.T::_HMPKME(tasnan_detail::OpModeArg(nm))); }, Arg("nm_"));
    cls.def("_OnTENotification", [](T& t, nb::handle e) { return t._OnTENotification(_NeedInterfaceOf<_Zarlez>(e, "errLog_")); },
            Arg("errLog_"));
    cls.def("_CreateCeaseTLB", [](T& t, Truthy b) { return _PyFaceOf(t._CreateCeaseTLB(b)); },
            Arg("bEnding_") = false);
}

void BindPrivateSteps(nb::class_<T, _AbsKozofu, Tramp>& cls) {
    cls.def(
        "_Bedone__EvalXR",
        [](T& t, nb::handle x, nb::handle xres, OptTruthy before, nb::handle abortState, Truthy skip) {
            std::optional<bool> b = before;
            std::optional<std::shared_ptr<XT>> executor;
            if (!IsNone(x)) executor = _InterfaceOf<XT>(x);
            return native::ToPy(t._EvalXR(std::move(executor), _ExecAnswer::Of(xres), b,
                                          NeedMember<_EState>(abortState, "abortState_"), skip));
        },
        Arg("executor_") = nb::none(), Arg("xres_") = nb::none(), Arg("bCheckBefore_") = nb::none(),
        Arg("abortState_") = nb::none(), Arg("bSkipErrProc_") = false);
    cls.def(
        "_Bedone__GetProcessingFeasibility",
        [](T& t, nb::handle e) { return native::ToPy(t._GetProcessingFeasibility(_NeedInterfaceOf<_Zarlez>(e, "errLog_"))); },
        Arg("errLog_") = nb::none());
    cls.def("_Bedone__ClearCurUserError", [](T& t) { return t._ClearCurUserError(); });
    cls.def("_Bedone__ExecuteTeardownXTask", [](T& t) { return native::ToPy(t._ExecuteTeardownXTask()); });
    cls.def("_CleanUp", [](T& t) { t.T::_CleanUp(); });
}

void BindExecutor(nb::module_& m) {
    native::GcClass<XT, _AbsSlotsObject>(m, "_XTaskApiExecutor")
        .def("__init__",
             [](nb::handle self, nb::handle guide, nb::handle fid, nb::handle handler) {
                 if (!native::NeedsConstruction<XT>(self)) return;
                 new (nb::inst_ptr<XT>(self)) XT();
                 nb::inst_mark_ready(self);
                 nb::inst_ptr<XT>(self)->_Construct(_InterfaceOf<_UTaskApiGuide>(guide),
                                                    native::MemberOf<_EUTaskApiFuncTag>(fid), AppCallable(handler));
             },
             Arg("apiGuide_"), Arg("fid_"), Arg("xcpHdlr_"))
        .def("_Execute", [](XT& x, nb::handle) { return native::ToPy(x._Execute()); }, Arg("abortState_") = nb::none())
        .def("_ToString", [](XT& x) { return x.XT::_ToString(nb::steal<nb::args>(PyTuple_New(0)), nb::steal<nb::kwargs>(PyDict_New())); })
        .def("_CleanUp", [](XT& x) { x.XT::_CleanUp(); })
        .def_prop_ro("_XTaskApiExecutor__isInvalid", [](XT& x) { return x._isInvalid(); })
        .def_prop_ro("_XTaskApiExecutor__logPrefix", [](XT& x) { return x._logPrefix(); })
        .def_prop_ro("_XTaskApiExecutor__bTD", [](XT& x) { return x._bTD(); })
        .def_prop_ro("_XTaskApiExecutor__fid", [](XT& x) { return x._fid(); })
        .def_prop_ro("_XTaskApiExecutor__xph", [](XT& x) { return x._xph(); })
        .def_prop_ro("_XTaskApiExecutor__af", [](XT& x) { return x._af().py(); })
        .def_prop_ro("_XTaskApiExecutor__ag", [](XT& x) { return x._ag().face(); })
        .def_prop_ro("_XTaskApiExecutor__ht", [](XT& x) { return _PyFaceOf(x._ht()); });
}

}  // namespace

TARVIK_MODULE(bedone, m) {
    nb::module_::import_(GOMURE_MODULE);   // the base class
    nb::module_::import_(KABONEK_MODULE);  // the profile the thread is made from
    nb::module_::import_(DURAM_MODULE);    // the start semaphore and the mutexes
    nb::module_::import_(KEDRIZ_MODULE);   // the card and the guide the thread makes as Python objects
    nb::module_::import_(MARUFE_MODULE);

    auto cls = native::GcClass<T, _AbsKozofu, Tramp>(m, "_Bedone");
    cls.def(
        "__init__",
        [](nb::handle self, nb::handle prf, nb::handle conn, nb::handle name, nb::handle thrd, Truthy aEncl,
           nb::handle asEncl, nb::handle target, Truthy beprak, nb::handle args, nb::handle kwargs, nb::handle attrs,
           nb::handle card) {
            if (!_AOInitInstance<T, Tramp>(self)) return;
            T::Args a = ArgsOf(_TaskProfileArg::FromPython(prf), conn, name, thrd, aEncl, asEncl, target, args, kwargs, attrs);
            a.bBeprak_ = beprak;
            a.txCard_ = card;
            nb::cast<T*>(self)->_Construct(a);
        },
        Arg("fwthrdPrf_") = nb::none(), Arg("utaskConn_") = nb::none(), Arg("taskName_") = nb::none(),
        Arg("enclHThrd_") = nb::none(), Arg("bAEnclHThrd_") = nb::none(), Arg("bASEnclHThrd_") = nb::none(),
        Arg("thrdTgtCIF_") = nb::none(), Arg("bBeprak_") = false, Arg("args_") = nb::none(), Arg("kwargs_") = nb::none(),
        Arg("tpAttrs_") = nb::none(), Arg("txCard_") = nb::none());
    BindNested(cls);
    BindProperties(cls);
    BindTaskOperations(cls);
    BindLifeCycle(cls);
    BindPrivateSteps(cls);
    BindExecutor(m);
    T::_InstallExitHook();
    // The task manager builds its framework threads through this factory from now on.
    _BedoneFactorySeam().Register([](const _BedoneCreateArgs& c_) -> std::shared_ptr<_AbsKozofu> {
        nb::handle asEncl = c_.bASEnclHThrd_ ? Py_True : Py_False;
        return std::shared_ptr<_AbsKozofu>(T::_CreateThread(ArgsOf(c_.fwthrdPrf_, c_.utaskConn_, c_.taskName_,
                                                                  c_.enclHThrd_.py(), c_.bAEnclHThrd_, asEncl,
                                                                  c_.thrdTgtCIF_, c_.args_, c_.kwargs_, c_.tpAttrs_)));
    });
}
