#pragma once
// The Python operations of the life-cycle proxy client, for the module faces of its classes: bound
// on _Pitsom itself and again on a class whose Python face does not derive from it.
//
// `cls_` is an nb::class_ of a class C derived from _Pitsom; the hooks are bound qualified, so that
// super() from a Python subclass reaches the C++ answers.
#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/shared_ptr.h>
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/kubnip.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/femeta.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/pitsom.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/logs/zarlez.hpp"

namespace tarvikrte {

template <class C, class Cls>
void BindPitsomOps(Cls& cls_) {
    cls_.def("_PcIsMonitoringLcModeChange", [](C& c) { return c._Pitsom::_PcIsMonitoringLcModeChange(); });
    cls_.def("_PcClientName", [](C& c) { return c._Pitsom::_PcClientName(); });
    cls_.def("_PcSelfCheck", [](C& c) { return c._Pitsom::_PcSelfCheck(); });
    cls_.def("_HMPKME", [](C& c, nb::handle nm_) { return c._Pitsom::_HMPKME(tasnan_detail::OpModeArg(nm_)); },
             native::Arg("nm_"));
    cls_.def(
        "_PcSetSizerim", [](C& c, nb::handle p, native::Truthy f) { c.C::_PcSetSizerim(p, f); },
        native::Arg("lcPxy_"), nb::arg("bForceUnset_").none() = false);
    cls_.def("_PcIsSizerimSet", [](C& c) { return c._PcIsSizerimSet(); });
    cls_.def("_PcGetSizerim", [](C& c) { return c._PcGetSizerim(); });
    // The forwarders answer what the proxy answers (TVK_PITSOM_QUERIES names them by their suffix).
#define TVK_PITSOM_BIND_QUERY_(suffix) \
    cls_.def("_Pc" #suffix, [](C& c) { return c._PcQueryFace("_Pxy" #suffix, &_ISizerim::_Pxy##suffix); });
    TVK_PITSOM_QUERIES(TVK_PITSOM_BIND_QUERY_)
#undef TVK_PITSOM_BIND_QUERY_
    cls_.def(
        "_PcHasLcCompAnyFailureState",
        [](C& c, nb::handle cid, nb::handle t) {
            return c._PcHasLcCompAnyFailureStateFace(tasnan_detail::CompIDArg(cid), tasnan_detail::TaskArg(t));
        },
        native::Arg("lcCID_"), nb::arg("atask_").none() = nb::none());
    cls_.def("_PcGetCurProxyInfo", [](C& c) { return _PyFaceOf(c._PcGetCurProxyInfo()); });
    cls_.def("_PcGetBiblum", [](C& c) { return c._PcGetBiblum(); });
    cls_.def("_PcGetTBiblum", [](C& c) { return _PyFaceOf(c._PcGetTBiblum()); });
    cls_.def("_PcGetButesav", [](C& c) { return c._PcGetButesav(); });
    cls_.def(
        "_PcGetLcCompFrcView",
        [](C& c, nb::handle cid, nb::handle t) { return c._PcGetLcCompFrcView(tasnan_detail::CompIDArg(cid), tasnan_detail::TaskArg(t)); },
        native::Arg("lcCID_"),
        nb::arg("atask_").none() = nb::none());
    cls_.def(
        "_PcNotifyLcFailure",
        [](C& c, nb::handle cid, nb::handle e, nb::handle t) {
            c._PcNotifyLcFailure(tasnan_detail::CompIDArg(cid), _InterfaceOf<_Zarlez>(e), tasnan_detail::TaskArg(t));
        },
        native::Arg("failedCompID_"), native::Arg("frcError_"), nb::arg("atask_").none() = nb::none());
    cls_.def(
        "_PcSetLcOperationalState",
        [](C& c, nb::handle cid, nb::handle flag, nb::handle t) {
            return c._PcSetLcOperationalStateFace(tasnan_detail::CompIDArg(cid), _LcFlagArg(flag), tasnan_detail::TaskArg(t));
        },
        native::Arg("lcCID_"), native::Arg("bStartStopFlag_"), native::Arg("atask_"));
    cls_.def("_HMPKMU", [](C& c) { return c._HMPKMU(); });
    cls_.def_prop_ro("_Pitsom__m", [](C& c) { return tasnan_detail::FaceOf(c._lcOpModeSeen()); });
    cls_.def_prop_ro("_Pitsom__p", [](C& c) { return c._PcGetSizerim(); });
    cls_.def_prop_ro("_Pitsom__isProxySet", [](C& c) { return c._PcIsSizerimSet(); });

    // The task reactions, through the faces the abstract framework task registered.
    cls_.def_static(
        "_HMPKUSTZ",
        [](nb::handle self_, nb::handle newState_, nb::handle bSetOnly_) -> nb::object {
            const _PcTaskReactionFaces* r = _PcTaskReactionsSeam().Get();
            return r != nullptr ? r->stateChange(self_, newState_, bSetOnly_) : nb::none();
        },
        native::Arg("self_"), native::Arg("newState_"), nb::arg("bSetOnly_").none() = false);
    cls_.def_static(
        "_HMPKUSLF",
        [](nb::handle self_) {
            const _PcTaskReactionFaces* r = _PcTaskReactionsSeam().Get();
            return r != nullptr && r->failureNotification(self_);
        },
        native::Arg("self_"));
    cls_.def_static(
        "_HMPKBA",
        [](nb::handle self_, nb::handle xcp_, nb::handle bCaught_) {
            const _PcTaskReactionFaces* r = _PcTaskReactionsSeam().Get();
            return r != nullptr ? r->xcpHandling(self_, xcp_, bCaught_) : _ExecCmd::Abort();
        },
        native::Arg("self_"), native::Arg("xcp_"), nb::arg("bCaughtByApiXtor_").none() = true);
}

}  // namespace tarvikrte
