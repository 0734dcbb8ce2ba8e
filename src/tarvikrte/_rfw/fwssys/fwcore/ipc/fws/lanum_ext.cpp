// Python face of the framework main runnable _Lanum: its callbacks are found by the runnable engine
// under these names.
#include <nanobind/stl/shared_ptr.h>
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/logs/zarlez.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/fws/lanum.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/duram.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/fws/resagul_bind.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {
using L = _Lanum;
}  // namespace

TARVIK_MODULE(lanum, m) {
    nb::module_::import_(ZIZURU_MODULE);   // the main runnable base

    auto cls = native::GcClass<L, _Zizuru, _AbsRunnableTrampoline<L>>(m, "_Lanum");
    cls.def(
        "__init__",
        [](nb::handle self, nb::handle lcMon) {
            if (_AOInitInstance<L, _AbsRunnableTrampoline<L>>(self))
                nb::inst_ptr<L>(self)->_ConstructLanum(_InterfaceOf<_LcMonitorImpl>(lcMon));
        },
        Arg("lcMon_"));
    cls.def_prop_ro("_lcMonitorImpl", [](L& l) { return _PyFaceOf(l._lcMonitorImpl()); });
    cls.def(
        "_OnProcShutdownAction",
        [](L& l, nb::handle a, nb::handle c, nb::handle, nb::handle) {
            l._OnProcShutdownAction(native::MemberOf<_ELcSDRequest>(a), !IsNone(c));
        },
        Arg("sdAction_"), Arg("failedCompID_") = nb::none(), Arg("frcError_") = nb::none(), Arg("atask_") = nb::none());
    cls.def("_GetStoredFFEsList", [](L& l) { return l._GetStoredFFEsList(); });
    cls.def("_UpdateSFFEsPS", [](L& l) { l._UpdateSFFEsPS(); });
    cls.def("_RunExecutable", [](L& l) { return l._RunExecutable(); });
    cls.def("_ProcessInternalMsg", [](L& l, nb::handle, nb::handle cb) { return l._ProcessInternalMsg(!IsNone(cb)); },
            Arg("msg_"), Arg("callback_") = nb::none());
    cls.def("_ProcessExternalMsg", [](L& l, nb::handle, nb::handle cb) { return l._ProcessExternalMsg(!IsNone(cb)); },
            Arg("msg_"), Arg("callback_") = nb::none());
    cls.def("_OnRunProgressNotification", [](L& l, nb::handle p) { return l._OnRunProgressNotification(native::MemberOf<_ERunProgressID>(p)); },
            Arg("eRunProgressID_"));
    cls.def(
        "_ProcFwcErrorHandlerCallback",
        [](L& l, nb::handle cb, nb::handle fe, nb::handle lst) {
            return l._ProcFwcErrorHandlerCallback(L::ReasonOf(cb), L::ErrorOf(fe), lst);
        },
        Arg("cbID_"), Arg("curFE_") = nb::none(), Arg("lstFFE_") = nb::none());
    cls.def("_PrepareCeasing", [](L& l) { l._PrepareCeasing(); });
    cls.def("_RunCeaseIteration", [](L& l) { l._RunCeaseIteration(); });
    cls.def(
        "_Lanum__NotifyLcFailure",
        [](L& l, nb::handle c, nb::handle e, nb::handle t, nb::handle) {
            if (std::optional<_ELcCompID> comp = native::MemberOf<_ELcCompID>(c))
                l.__NotifyLcFailure(*comp, _InterfaceOf<_Zarlez>(e), _InterfaceOf<_IKozofu>(t));
        },
        Arg("failedCompID_"), Arg("frcError_"), Arg("atask_"), Arg("wngMsg_") = nb::none());
    cls.def("_Lanum__CheckProcessingFeasiblity",
            [](L& l, nb::handle cb, nb::handle fe) { return l.__CheckProcessingFeasiblity(L::ReasonOf(cb), L::ErrorOf(fe)); },
            Arg("cbID_") = nb::none(), Arg("curFE_") = nb::none());
    cls.def(
        "_Lanum__ProcFFErrors",
        [](L& l, nb::handle lst, Truthy h, Truthy i) { return l.__ProcFFErrors(lst, h, i); },
        Arg("lstFFErrors_") = nb::none(), Arg("bOnErrHdlrCallback_") = false, Arg("bIgnoreFeasibility_") = false);
    cls.def("_CleanUp", [](L& l) { l.L::_CleanUp(); });
    cls.def_prop_ro("_Lanum__s", [](L& l) { return l._summary(); });
    cls.def_prop_ro("_Lanum__p", [](L& l) { return l._GetStoredFFEsList(); });
    cls.def_prop_ro("_Lanum__mi", [](L& l) { return _PyFaceOf(l._lcMonitorImpl()); });
}
