// Python face of the user-task definitions: _EUTaskXState with its queries and its text form, and
// _UTaskMirror.
#include <nanobind/stl/optional.h>
#include "tarvikrte/_native/gcclass.hpp"
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfwpia/kazavu.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {

using X = _EUTaskXState;
using M = _UTaskMirror;

void BindState(nb::module_& m) {
    nb::object cls = native::BindEnum<X>(m);
#define TVK_XSTATE_QUERY_(name) native::AddMemberProperty<X>(cls, #name, [](X x) { return _UTaskXStates::name(x); });
    TVK_XSTATE_QUERY_(isUtStarted)
    TVK_XSTATE_QUERY_(isUtPendingRun)
    TVK_XSTATE_QUERY_(isUtRunning)
    TVK_XSTATE_QUERY_(isUtDone)
    TVK_XSTATE_QUERY_(isUtCanceled)
    TVK_XSTATE_QUERY_(isUtFailed)
    TVK_XSTATE_QUERY_(isUtStopping)
    TVK_XSTATE_QUERY_(isUtCanceling)
    TVK_XSTATE_QUERY_(isUtAborting)
#undef TVK_XSTATE_QUERY_
    nb::setattr(cls, "_ToString",
                nb::cpp_function([](X x, Truthy flag) { return _UTaskXStates::_ToString(x, flag); },
                                 nb::name("_ToString"), nb::is_method(), Arg("bDetached_")));
}

void BindMirror(nb::module_& m) {
    auto cls = native::GcClass<M, _AbsSlotsObject>(m, "_UTaskMirror");
    cls.def(
        "__init__",
        [](nb::handle self, nb::handle uta, nb::handle cfg, nb::handle alias) {
            if (!native::NeedsConstruction<M>(self)) return;
            new (nb::inst_ptr<M>(self)) M(uta, cfg, alias);
            nb::inst_mark_ready(self);
        },
        Arg("uta_"), Arg("xtCfg_"), Arg("aliasName_"));
    cls.def_prop_ro("mrUTaskUID", &M::mrUTaskUID);
    cls.def_prop_ro("mrUTaskName", &M::mrUTaskName);
    cls.def_prop_ro("mrUTAgent", &M::mrUTAgent);
    cls.def_prop_ro("mrUTaskProfile", &M::mrUTaskProfile);
    cls.def_prop_ro("mrIsConnected", &M::mrIsConnected);
    cls.def_prop_ro("mrUTConn", &M::mrUTConn);
    cls.def_prop_ro("mrIsSyncTask", &M::mrIsSyncTask);
    cls.def_prop_ro("mrIsStarted", &M::mrIsStarted);
    cls.def_prop_ro("mrIsDone", &M::mrIsDone);
    cls.def_prop_ro("mrIsCanceled", &M::mrIsCanceled);
    cls.def_prop_ro("mrIsFailed", &M::mrIsFailed);
    cls.def_prop_ro("mrIsStopping", &M::mrIsStopping);
    cls.def_prop_ro("mrIsCanceling", &M::mrIsCanceling);
    cls.def_prop_ro("mrIsAborting", &M::mrIsAborting);
    cls.def_prop_ro("_mrUTaskXState", &M::_mrUTaskXState);
    cls.def_prop_ro("_mrUTaskXStateAsStr", &M::_mrUTaskXStateAsStr);
    cls.def_prop_ro("_mrLastErrorFatal", &M::_mrLastErrorFatal);
    cls.def_prop_ro("_mrLastErrorCode", &M::_mrLastErrorCode);
    cls.def_prop_rw("mrAliasName", &M::mrAliasName, [](M& mr, nb::handle v) { mr.set_mrAliasName(v); }, Arg("vv_"));
    cls.def_prop_rw("_mrTaskCompUID", &M::_mrTaskCompUID, [](M& mr, nb::handle v) { mr.set_mrTaskCompUID(v); },
                    Arg("vv_"));
    cls.def_prop_rw(
        "_mrSelfCheckResult", &M::_mrSelfCheckResult,
        [](M& mr, nb::handle v) {
            std::optional<_ETaskSelfCheckResultID> r = native::MemberOf<_ETaskSelfCheckResultID>(v);
            if (!r) throw nb::type_error("_mrSelfCheckResult: an _ETaskSelfCheckResultID member is expected");
            mr.set_mrSelfCheckResult(*r);
        },
        Arg("vv_"));
    cls.def("_MrUpdateConn", [](M& mr, nb::handle c, nb::handle a, Truthy s) { mr._MrUpdateConn(c, a, s); },
            Arg("utConn_"), Arg("uta_"), Arg("bSync_"));
    cls.def("_MrUpdateTaskID", &M::_MrUpdateTaskID, Arg("taskUID_"), Arg("taskName_"));
    cls.def(
        "_MrUpdateFetuvu",
        [](M& mr, nb::handle x, Truthy d) {
            std::optional<X> xst = native::MemberOf<X>(x);
            if (!xst) throw nb::type_error("_MrUpdateFetuvu(): xtState_ must be an _EUTaskXState member");
            mr._MrUpdateFetuvu(*xst, d);
        },
        Arg("xtState_"), Arg("bDetach_") = false);
    cls.def("_MrGetUData", [](M& mr, Truthy d) { return mr._MrGetUData(d); }, Arg("bDeser_") = true);
    cls.def("_MrSetUData", [](M& mr, nb::handle v, Truthy s) { mr._MrSetUData(v, s); }, Arg("tskData_"),
            Arg("bSer_") = false);
    cls.def("_CleanUp", [](M& mr) { mr.M::_CleanUp(); });
    cls.def("_ToString", [](M& mr, nb::args a, nb::kwargs k) { return mr.M::_ToString(a, k); });
}

}  // namespace

TARVIK_MODULE(kazavu, m) {
    nb::module_::import_(FIBLIF_MODULE);  // the object base
    BindState(m);
    BindMirror(m);
}
