// Python face of the life-cycle manager and its nested records.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/shared_ptr.h>
#include "tarvikrte/_native/fwenum.hpp"
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/iface.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/config/satuvop.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/fws/noluteb.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/zubesa.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_native/gcclass.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {

using M = _LcManager;
using H = _LcSDHelper;
using RR = _FwApiReturnRecord;

// A scope argument from Python: the member, else a TypeError.
_ELcScope ScopeArg(nb::handle v_, const char* what_) {
    std::optional<_ELcScope> s = native::MemberOf<_ELcScope>(v_);
    if (!s) {
        PyErr_Format(PyExc_TypeError, "%s: not a life-cycle scope", what_);
        throw nb::python_error();
    }
    return *s;
}

nb::class_<H, _AbsSlotsObject, _AOTrampoline<H>> BindSDHelper(nb::handle scope_) {
    nb::class_<H, _AbsSlotsObject, _AOTrampoline<H>> cls(scope_, "_LcSDHelper");
    cls.def("__init__", [](nb::handle self) { _AOInitInstance<H>(self); })
        .def_prop_ro("_LcSDHelper__isValid", &H::__isValid)
        .def_prop_ro("_isStopRequestSubmitted", &H::_isStopRequestSubmitted)
        .def_prop_ro("_isInternalStopRequestSubmitted", &H::_isInternalStopRequestSubmitted)
        .def_prop_ro("_isJoinRequestSubmitted", &H::_isJoinRequestSubmitted)
        .def("_SetStopRequest", [](H& h, Truthy b) { h._SetStopRequest(b); }, Arg("bInternal_", false))
        .def("_SetJoinRequest", [](H& h, Truthy b) { h._SetJoinRequest(b); }, Arg("bInternal_", false))
        .def_prop_ro("_LcSDHelper__bAS", [](H& h) -> nb::object { return h.__isValid() ? nb::object(nb::bool_(true)) : nb::none(); })
        .def_prop_ro("_LcSDHelper__iSR", &H::_iSR)
        .def_prop_ro("_LcSDHelper__iJR", &H::_iJR)
        .def("_CleanUp", [](H& h) { h.H::_CleanUp(); });
    return cls;
}

void BindReturnRecord(nb::handle scope_) {
    native::GcClass<RR>(scope_, "_FwApiReturnRecord")
        .def(
            "__init__",
            [](RR* r, nb::handle m, nb::handle s) {
                new (r) RR(_HeldXTask::FromPython(m), HostSemaphore(s));
            },
            Arg("mainXT_"), Arg("syncSem_"))
        .def_prop_ro("mainXTask", [](RR& r) { return r.mainXTask().face(); })
        .def_prop_ro("syncSem", [](RR& r) { return r.syncSem().py(); })
        .def_prop_ro("_FwApiReturnRecord__m", [](RR& r) { return r.mainXTask().face(); })
        .def_prop_ro("_FwApiReturnRecord__s", [](RR& r) { return r.syncSem().py(); });
}

void BindOperations(nb::class_<M, _FwApiConnector, _AOTrampoline<M>>& cls) {
    cls.def("_IsLcErrorFree", [](M& m) { return m._IsLcErrorFree(); })
        .def("_IsXTaskRunning", [](M& m, nb::handle uid) { return m._IsXTaskRunning(_FwApiConnectorAP::TaskUIDArg(uid)); }, Arg("xtUID_"))
        .def("_GetLcFailure", [](M& m) { return m._GetLcFailure(); })
        .def("_GetXTask", [](M& m, nb::handle uid) { return m._GetXTask(_FwApiConnectorAP::TaskUIDArg(uid)); }, Arg("xtUID_", 0))
        .def("_GetCurXTask", [](M& m, Truthy b) { return m._GetCurXTask(b); }, Arg("bRcTask_", false))
        .def("_GetCurRcTask", [](M& m) { return m._GetCurRcTask(); })
        .def("_StopFW", [](M& m) { return m._StopFW(); })
        .def("_JoinFW", [](M& m) { return m._JoinFW(); })
        .def("_JoinTasks", [](M& m, nb::handle t, nb::handle to) { return m._JoinTasks(t, to); },
             Arg("tasks_", nb::none()), Arg("timeout_", nb::none()))
        .def("_JoinProcesses", [](M& m, nb::handle p, nb::handle to) { return m._JoinProcesses(p, to); },
             Arg("procs_", nb::none()), Arg("timeout_", nb::none()))
        .def("_TerminateProcesses", [](M& m, nb::handle p) { return m._TerminateProcesses(p); }, Arg("procs_", nb::none()))
        .def("_HMBS", [](M& m, nb::handle p, nb::handle a, nb::handle x) { return m._HMBS(p, a, x); }, Arg("ppass_"),
             Arg("startOptions_"), Arg("mainXT_", nb::none()))
        .def(
            "_TIFOnLcFailure",
            [](M& m, nb::handle c, nb::handle e, nb::handle t, Truthy r) { m._TIFOnLcFailure(c, e, t, r); },
            Arg("failedCompID_"), Arg("frcError_"), Arg("atask_"), Arg("bPrvRequestReply_"))
        .def(
            "_TIFOnLcShutdownRequest",
            [](M& m, nb::handle r) { return m._TIFOnLcShutdownRequest(native::MemberOf<_ELcSDRequest>(r)); },
            Arg("sdRequest_"))
        .def("_TIFFinalizeStopFW", [](M& m, nb::handle) { return m.__FinalizeStopFW(); }, Arg("bCleanUpZubesa_"))
        // A start-up policy is the runtime's: anything else is none, which the start refuses.
        .def_static(
            "_CreateZubesa", [](nb::handle p, nb::handle o) { return M::_CreateZubesa(_InterfaceOf<_Satuvop>(p), o); },
            Arg("startupPolicy_"), Arg("startOptions_"))
        .def_static("_CreateStartupPolicy", [](nb::handle p) { return _PyFaceOf(M::_CreateStartupPolicy(p)); }, Arg("ppass_"))
        .def("_ToString", [](M& m, nb::args a, nb::kwargs k) { return m.M::_ToString(a, k); })
        .def("_CleanUpByOwnerRequest", [](M& m) { m.M::_CleanUpByOwnerRequest(); });
}

void BindPrivate(nb::class_<M, _FwApiConnector, _AOTrampoline<M>>& cls) {
    cls.def_prop_ro("_LcManager__hpDivBD", &M::__hpDivBD)
        .def_prop_ro("_LcManager__hpDivBC", &M::__hpDivBC)
        .def_prop_ro("_LcManager__hpDivBE", &M::__hpDivBE)
        .def_prop_ro("_LcManager__tekuse", [](M& m) { return tasnan_detail::FaceOf(m.__tekuse()); })
        .def_prop_ro("_LcManager__curLcScope", &M::__curLcScope)
        .def_static("_LcManager__HMDivDD", &M::__HMDivDD)
        .def_static("_LcManager__GetMainXTask", [] { return M::__GetMainXTask().face(); })
        .def_static("_LcManager__GetLogRDService", [](Truthy b) { return _PyFaceOf(M::__GetLogRDService(b)); },
                    Arg("bEnablePM_", false))
        .def(
            "_LcManager__SetLcOpState",
            [](M& m, nb::handle cid, nb::handle flag, nb::handle t) {
                std::shared_ptr<_IKozofu> task = tasnan_detail::TaskArg(t);
                return m.__SetLcOpState(tasnan_detail::CompIDArg(cid), _LcFlagArg(flag), task, !IsNone(t) && !task);
            },
            Arg("lcCID_"), Arg("bStartStopFlag_"), Arg("atask_", nb::none()))
        .def(
            "_LcManager__SetUp",
            [](M& m, nb::handle p, nb::handle a, nb::handle x) { return m.__SetUp(p, a, _HeldXTask::FromPython(x)); },
            Arg("ppass_"),
            Arg("startOptions_"), Arg("mainXT_", nb::none()))
        .def("_LcManager__StopFW", [](M& m, Truthy b) { return m.__StopFW(b); }, Arg("bInternalRequest_", false))
        .def("_LcManager__JoinFW", [](M& m, Truthy b) { return m.__JoinFW(b); }, Arg("bInternalRequest_", false))
        .def(
            "_LcManager__UpdateScope",
            [](M& m, nb::handle src, nb::handle dst, Truthy r, Truthy f) {
                return m.__UpdateScope(ScopeArg(src, "srcScope_"), ScopeArg(dst, "dstScope_"), r, f);
            },
            Arg("srcScope_"), Arg("dstScope_"), Arg("bForceReinject_", false), Arg("bFinalize_", false))
        .def(
            "_LcManager__JoinXUnits",
            [](M& m, Truthy b, nb::handle u, nb::handle t) { return m.__JoinXUnits(b, u, t); }, Arg("bTasks_"),
            Arg("xunits_", nb::none()), Arg("timeout_", nb::none()))
        .def(
            "_LcManager__HMDivDA",
            [](M& m, nb::handle r, nb::handle c, nb::handle t) {
                (void)c;  // accepted and not used
                m.__HMDivDA(native::MemberOf<_ELcSDRequest>(r), tasnan_detail::TaskArg(t));
            },
            Arg("sdRequest_", nb::none()),
            Arg("failedCompID_", nb::none()), Arg("atask_", nb::none()))
        .def_prop_ro_static("_LcManager__sgltn", [](nb::handle) { return _PyFaceOf(M::_sgltn()); })
        .def_prop_ro_static("_LcManager__MSG_PREFIX", [](nb::handle) { return HostTextOf(M::__MSG_PREFIX()); });
    for (const char* f : {"__m", "__s", "__dm", "__gi", "__mi", "__pi", "__sup", "__ts", "__xh", "__rs", "__kpi", "__sdh"}) {
        std::string name = std::string("_LcManager") + f;
        std::string field(f);
        cls.def_prop_ro(name.c_str(), [field](M& m) { return m._Field(field.c_str()); });
    }
    // The locks in their Python face (the API lock's), none once the manager let go of them.
    auto lockFace = [](const std::shared_ptr<native::RecursiveLock>& l_) { return l_ ? nb::cast(_ApiLock{l_}) : nb::none(); };
    cls.def_prop_ro("_LcManager__la", [lockFace](M& m) { return lockFace(m._la()); })
        .def_prop_ro("_LcManager__ld", [lockFace](M& m) { return lockFace(m._ld()); });
}

}  // namespace

TARVIK_MODULE(zubesa, m) {
    nb::module_::import_(FIBLIF_MODULE);                                // the object base
    nb::module_::import_(GIVOG_MODULE);                                 // the API connector base
    nb::module_ lifmez = nb::module_::import_(LIFMEZ_MODULE);           // the set-up runner

    auto cls = native::GcClass<M, _FwApiConnector, _AOTrampoline<M>>(m, "_LcManager");
    cls.def(
        "__init__",
        [](nb::handle self, nb::handle ppass_, nb::handle suPolicy_, nb::handle startOptions_, nb::handle) {
            // A start-up policy is the runtime's; anything else is kept as none.
            if (_AOInitInstance<M>(self, ppass_))
                nb::cast<M*>(self)->_Construct(_InterfaceOf<_Satuvop>(suPolicy_), startOptions_);
        },
        Arg("ppass_"), Arg("suPolicy_"), Arg("startOptions_"), Arg("mainXT_", nb::none()));
    BindOperations(cls);
    BindPrivate(cls);
    BindSDHelper(cls);
    BindReturnRecord(cls);
    cls.attr("_ZubesaSetupRunner") = lifmez.attr("_ZubesaSetupRunner");
    // The manager interface is the second base in C++; the guard's callers test it from Python.
    native::ImplementsBound(lifmez.attr("_TILcManager"), cls);
    // Every wait and pause of the manager, in milliseconds.
    cls.attr("_STOP_PAUSE_MS") = M::_STOP_PAUSE_MS;
    cls.attr("_TASKS_WAIT_MS") = M::_TASKS_WAIT_MS;
    cls.attr("_JOIN_PAUSE_MS") = M::_JOIN_PAUSE_MS;
    cls.attr("_MXT_WAIT_STEP_MS") = M::_MXT_WAIT_STEP_MS;
    cls.attr("_XUNITS_POLL_MS") = M::_XUNITS_POLL_MS;
    cls.attr("_FINALIZE_BUDGET_MS") = M::_FINALIZE_BUDGET_MS;
    cls.attr("_EXIT_JOIN_WAIT_MS") = M::_EXIT_JOIN_WAIT_MS;
    // The host runs its thread-exit hooks before it joins its threads, in the reverse order of
    // their registration: this module loads after the task manager's, so a framework still running
    // is stopped and joined before the task manager stops the tasks that are left.
    nb::module_::import_("threading").attr("_register_atexit")(nb::cpp_function([] { M::_StopAndJoinAtExit(); }));
}
