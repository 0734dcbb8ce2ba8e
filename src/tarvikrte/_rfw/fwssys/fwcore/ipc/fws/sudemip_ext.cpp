// Python face of the message dispatcher service _FwsDispatcher with its nested delivery retry map
// and back-log entry. The runnable engine finds the run callback under its name; the framework
// main runnable creates the service through the creator registered here.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/vector.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/shared_ptr.h>
#include "tarvikrte/_native/gcclass.hpp"
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/gemora.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/fws/sudemip_svc.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/fws/zizuru.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/duram.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/disp/garebig.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/disp/pinon.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/fws/resagul_bind.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {

using D = _FwsDispatcher;
using M = _DeliveryRetryMap;
using Z = _DispBackZitom;

// An agent task identifier from Python: an integer, or None (nothing); anything else is refused.
// An integer beyond 64 bits identifies no task: it counts as none.
std::optional<long long> Tid(nb::handle v_) {
    if (IsNone(v_)) return std::nullopt;
    if (!native::IsInt(v_)) throw nb::type_error("agentTID_: an integer or None is due");
    return native::IntOf<long long>(v_);
}

// Entries whose identifier or count no 64-bit integer holds belong to no task: they are left out.
std::optional<M::Counts> CountsOf(nb::handle map_) {
    if (IsNone(map_)) return std::nullopt;
    if (!native::IsDict(map_)) throw nb::type_error("a dictionary of task identifiers and counts, or None, is due");
    M::Counts c;
    for (auto [k, v] : nb::borrow<nb::dict>(map_)) {
        if (!native::IsInt(k) || !native::IsInt(v)) throw nb::type_error("task identifiers and counts must be integers");
        std::optional<long long> tid = native::IntOf<long long>(k), n = native::IntOf<long long>(v);
        if (tid && n) c.emplace_back(*tid, *n);
    }
    return c;
}

nb::object CountsToPy(const std::optional<M::Counts>& c_) {
    if (!c_) return nb::none();
    nb::dict d;
    for (const auto& [k, v] : *c_) d[nb::int_(k)] = nb::int_(v);
    return d;
}

nb::object IdsToPy(const std::optional<std::vector<long long>>& v_) {
    if (!v_) return nb::none();
    nb::list l;
    for (long long x : *v_) l.append(nb::int_(x));
    return l;
}

std::optional<Z::Targets> TargetsOf(nb::handle lst_) {
    if (IsNone(lst_)) return std::nullopt;
    Z::Targets t;
    // Only targets are kept: anything else in the list would be passed over at every delivery.
    for (nb::handle x : lst_)
        if (Z::Target h = Z::Target::Of(x)) t.push_back(std::move(h));
    return t;
}

nb::object TargetsToPy(const std::optional<Z::Targets>& t_) {
    if (!t_) return nb::none();
    nb::list l;
    for (const Z::Target& x : *t_) l.append(x.object());
    return l;
}

void BindRetryMap(nb::handle scope_) {
    nb::class_<M, _AbsSlotsObject>(scope_, "_DeliveryRetryMap")
        .def(
            "__init__",
            [](nb::handle self, nb::handle mr, nb::handle map) {
                if (!native::NeedsConstruction<M>(self)) return;
                std::optional<long long> maxRetry;
                if (!IsNone(mr)) {
                    if (!native::IsInt(mr)) throw nb::type_error("maxRetry_: an integer is due");
                    maxRetry = native::IntOf<long long>(mr);  // beyond 64 bits: no maximum, as none
                }
                new (nb::inst_ptr<M>(self)) M(maxRetry, CountsOf(map));
                nb::inst_mark_ready(self);
            },
            Arg("maxRetry_"), Arg("map_") = nb::none())
        .def("_IsThresholdReached", [](M& m, nb::handle t) { return m._IsThresholdReached(Tid(t)); }, Arg("agentTID_"))
        .def("_UpdateMap", [](M& m, nb::handle t, Truthy w) { return m._UpdateMap(Tid(t), w); },
             Arg("agentTID_"), Arg("bWarn_") = true)
        .def(
            "_UpdateMapByList",
            [](M& m, nb::handle lst) {
                std::vector<long long> ids;
                if (!IsNone(lst))
                    for (nb::handle x : lst)
                        if (std::optional<long long> id = native::IntOf<long long>(x)) ids.push_back(*id);
                return IdsToPy(m._UpdateMapByList(ids));
            },
            Arg("lstTasks_"))
        .def("_RemoveTask", [](M& m, nb::handle t) { m._RemoveTask(Tid(t)); }, Arg("agentTID_"))
        .def("_CleanUp", [](M& m) { m.M::_CleanUp(); })
        .def_prop_ro("_DeliveryRetryMap__mr", [](M& m) { return m._maxRetry(); })
        .def_prop_ro("_DeliveryRetryMap__map", [](M& m) { return CountsToPy(m._counts()); });
}

void BindEntry(nb::handle scope_) {
    native::GcClass<Z, _AbsSlotsObject>(scope_, "_DispBackZitom")
        .def(
            "__init__",
            [](nb::handle self, nb::handle bX, nb::handle uid, nb::handle dm, nb::handle tgts, nb::handle rm,
               nb::handle dp, nb::handle bC, nb::handle cb) {
                if (!native::NeedsConstruction<Z>(self)) return;
                std::optional<M::Counts> counts = CountsOf(rm);
                std::optional<Z::Targets> targets = TargetsOf(tgts);
                new (nb::inst_ptr<Z>(self))
                    Z(_MsgTransport::Of(_FlagOf(bX), _MsgUIDOf(uid), dm, dp, _FlagOf(bC), cb), std::move(targets), std::move(counts));
                nb::inst_mark_ready(self);
            },
            Arg("bXMsg_"), Arg("msgUID_"), Arg("msgDump_"), Arg("lstDispTgt_"), Arg("retryMap_"),
            Arg("pldDump_") = nb::none(), Arg("bCustomPL_") = nb::none(), Arg("customDesCB_") = nb::none())
        .def_prop_ro("_message", [](Z& z) { return z._message(); })
        .def_prop_ro("_msgUID", [](Z& z) { return z._msgUID(); })
        .def_prop_ro("_retryMap", [](Z& z) { return z._retryMap(); })
        .def_prop_ro("_dispatchTargets", [](Z& z) { return TargetsToPy(z._dispatchTargets()); })
        .def_prop_ro("_msgDump", [](Z& z) { return z._form().msgDump; })
        .def_prop_ro("_pldDump", [](Z& z) { return z._form().pldDump; })
        .def_prop_ro("_bCustomPayload", [](Z& z) { return z._form().bCustomPL; })
        .def_prop_ro("_customDesCallback", [](Z& z) { return z._form().desCB; })
        .def(
            "_UpdateDispTargetList",
            [](Z& z, nb::handle lst) {
                std::optional<Z::Targets> t = TargetsOf(lst);
                z._UpdateDispTargetList(t.value_or(Z::Targets{}));
            },
            Arg("lstDispTgt_"))
        .def("_CleanUp", [](Z& z) { z.Z::_CleanUp(); })
        .def("_ToString", [](Z&, nb::args, nb::kwargs) { return nb::none(); });
}

}  // namespace

TARVIK_MODULE(sudemip, m) {
    nb::module_::import_(NOLUTEB_MODULE);  // the service base
    nb::module_::import_(DURAM_MODULE);    // the mutexes

    auto cls = BindRunnableClass<D, _AbsFwService>(m, "_FwsDispatcher", &D::_ConstructDispatcher);
    BindRetryMap(cls);
    BindEntry(cls);
    cls.attr("_DispBackZitom").attr("_MAX_RETRY_COUNT") = Z::_MAX_RETRY_COUNT;
    cls.attr("_FwsDispatcher__IRRESP_THRESHOLD") = D::__IRRESP_THRESHOLD;
    cls.def_static("_GetInstance", [](Truthy c) { return _PyFaceOf(D::_GetInstance(c)); }, Arg("bCreate_") = false);
    cls.def_static(
        "_DeserializeMsg",
        [](Truthy bX, nb::handle uid, nb::handle dm, nb::handle dp, nb::handle bC, nb::handle cb) {
            // The payload's flag is asked only for a payload dump.
            const bool bCustom = !IsNone(dp) && native::Truth(bC);
            _MsgTransport form = _MsgTransport::Of(static_cast<bool>(bX), _MsgUIDOf(uid), dm, dp, std::nullopt, cb);
            form.bCustomPL = bCustom;
            return D::DeserializeMsg(form);
        },
        Arg("bXMsg_"), Arg("msgUID_"), Arg("msgDump_"), Arg("pldDump_") = nb::none(), Arg("bCustomPL_") = nb::none(),
        Arg("customDesCB_") = nb::none());
    cls.def_prop_ro("_isSelfManagingInternalQueue", [](D& d) { return d.D::_isSelfManagingInternalQueue(); });
    cls.def_prop_ro("_numRegisterations", [](D& d) { return d._numRegisterations(); });
    cls.def(
        "_RegisterAgentDispatchFilter",
        [](D& d, nb::handle f, nb::handle a, nb::handle c) {
            return d._RegisterAgentDispatchFilter(_PyOwned<_DispatchFilter>::Of(f), _PyOwned<_IDispAgent>::Of(a), c);
        },
        Arg("meber_"), Arg("dispAgent_"), Arg("callback_") = nb::none());
    cls.def(
        "_DeregisterAgentDispatchFilter",
        [](D& d, nb::handle f, nb::handle a, nb::handle c) {
            return d._DeregisterAgentDispatchFilter(_PyOwned<_DispatchFilter>::Of(f), _PyOwned<_IDispAgent>::Of(a), c);
        },
        Arg("meber_"), Arg("dispAgent_"), Arg("callback_") = nb::none());
    cls.def("_DispatchMessage", [](D& d, nb::handle msg) { return d._DispatchMessage(msg); }, Arg("msg_"));
    cls.def("_RunExecutable", [](D& d) { return d._RunExecutable(); });
    cls.def(
        "_ToString", [](D& d, Truthy v, nb::handle) { return d._ToStringDisp(v); },
        Arg("bVerbose_") = false, Arg("annex_") = nb::none());
    cls.def("_CleanUp", [](D& d) { d.D::_CleanUp(); });
    cls.def_prop_ro_static("_FwsDispatcher__sgltn", [](nb::handle) { return _PyFaceOf(D::__sgltn()); });
    cls.def_prop_ro_static("_FwsDispatcher__tskPrf", [](nb::handle) { return _PyFaceOf(D::__tskPrf()); });
    cls.def_prop_ro("_FwsDispatcher__p", [](D& d) { return d._pendingAgents(); });
    cls.def_prop_ro("_FwsDispatcher__iam", [](D& d) { return d._iam(); });
    cls.def_prop_ro("_FwsDispatcher__iq", [](D& d) { return d._iqueue().face(); });
    cls.def_prop_ro("_FwsDispatcher__tr", [](D& d) { return d._registry(); });
    cls.def_prop_ro("_FwsDispatcher__ma", [](D& d) { return d._ma(); });
    cls.def_prop_ro("_FwsDispatcher__md", [](D& d) { return d._md(); });

    // The framework main runnable creates the service through its creating accessor.
    _FwsCreatorSeam(_EFwsID::eSudemip).Register([] { D::_GetInstance(true); });
}
