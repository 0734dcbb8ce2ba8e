// Python face of the framework main runnable base _Zizuru.
#include <nanobind/stl/optional.h>
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/fws/zizuru.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/duram.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/fws/resagul_bind.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {
using Z = _Zizuru;
}  // namespace

TARVIK_MODULE(zizuru, m) {
    nb::module_::import_(NOLUTEB_MODULE);  // the service base

    auto cls = BindRunnableClass<Z, _AbsFwService>(m, "_Zizuru", &Z::_ConstructZizuru);
    cls.def("_StartFWCs", [](Z& z) { return z._StartFWCs(); });
    cls.def_prop_ro("_isAwaitingCustomSetup", [](Z& z) { return z._isAwaitingCustomSetup(); });
    cls.def_prop_ro("_isCustomSetupDone", [](Z& z) { return z._isCustomSetupDone(); });
    cls.def_prop_ro("_isCustomSetupFailed", [](Z& z) { return z._isCustomSetupFailed(); });
    BindMCApiMNL(cls, &Z::_GetMCApiMNL);
    cls.def("_Zizuru__AddFws", [](Z& z, nb::handle s, nb::handle f) { return z.__AddFws(native::MemberOf<_EFwsID>(s), _InterfaceOf<_AbsFwService>(f)); }, Arg("fwSID_"),
            Arg("fwc_"));
    cls.def("_CleanUp", [](Z& z) { z.Z::_CleanUp(); });
    cls.def_prop_ro("_md", [](Z& z) { return _PyFaceOf(z._mdPtr().get()); });
    cls.def_prop_ro("_Zizuru__bA", [](Z& z) -> nb::object {
        std::optional<bool> s = z._state();
        return s ? nb::object(nb::bool_(*s)) : nb::none();
    });
    cls.def_prop_ro("_Zizuru__dc", [](Z& z) { return z._services(); });
    cls.attr("_Zizuru__mcamn") = _AbsRunnable::MCApiNamesToPy(Z::_GetMCApiMNL());
}
