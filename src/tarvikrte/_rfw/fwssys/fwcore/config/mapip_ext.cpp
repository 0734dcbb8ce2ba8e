// Python face of the start-up configuration.
#include <nanobind/stl/optional.h>
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/config/mapip.hpp"
#include "tarvikrte/_native/gcclass.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif_init.hpp"

namespace {
}  // namespace

TARVIK_MODULE(mapip, m) {
    nb::module_::import_(FIBLIF_MODULE);  // the owner-protected base

    using M = _Mapip;
    auto cls = native::GcClass<M, _ProtAbsSlotsObject, _AOTrampoline<M>>(m, "_Mapip");
    native::DefForwardInit<M>(cls, Arg("ppass_"), Arg("satuvop_"), Arg("fwSOpt_"))
        .def_prop_ro("_isValid", [](M& c) { return c._isValid(); })
        .def_prop_ro("_isReleaseModeEnabled", [](M& c) { return c._isReleaseModeEnabled().value_or(false); })
        .def_prop_ro("_isSilentFwLogLevel", [](M& c) { return c._isSilentFwLogLevel(); })
        .def_prop_ro("_isLogTimestampEnabled", [](M& c) { return c._isLogTimestampEnabled(); })
        .def_prop_ro("_isLogHighlightingEnabled", [](M& c) { return c._isLogHighlightingEnabled(); })
        .def_prop_ro("_isLogCallstackEnabled", [](M& c) { return c._isLogCallstackEnabled(); })
        .def_prop_ro("_isUserSuppressFwWarningsEnabled", &M::_isUserSuppressFwWarningsEnabled)
        .def_prop_ro("_userLogLevel", [](M& c) { return c._userLogLevel(); })
        .def_prop_ro("_fwLogLevel", [](M& c) { return c._fwLogLevel(); })
        .def_prop_ro("_Mapip__sup", &M::_sup)
        .def_prop_ro("_Mapip__sopt", &M::_sopt)
        .def_prop_ro("_Mapip__isInvalid", [](M& c) { return !c._isValid(); })
        .def("_ToString", [](M& c, nb::args a, nb::kwargs k) { return c.M::_ToString(a, k); })
        .def("_CleanUpByOwnerRequest", [](M& c) { c.M::_CleanUpByOwnerRequest(); });
}
