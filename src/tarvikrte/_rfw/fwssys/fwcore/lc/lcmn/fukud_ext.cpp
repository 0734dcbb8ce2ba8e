// Python face of the shut-down coordinator _LcSDCoordinator.
#include <nanobind/stl/shared_ptr.h>
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/lcmn/fukud.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {

using C = _LcSDCoordinator;

nb::object FaceOfList(const _LcMonitorImpl::CeaseList& l_) {
    if (!l_) return nb::none();
    nb::list res;
    for (const auto& c : *l_) res.append(_PyFaceOf(c));
    return res;
}

_ELcCeaseGateFlag GateOf(nb::handle v_) {
    std::optional<_ELcCeaseGateFlag> g = native::MemberOf<_ELcCeaseGateFlag>(v_);
    if (!g) throw nb::type_error("eCeaseFlag_ must be an _ELcCeaseGateFlag member");
    return *g;
}

}  // namespace

TARVIK_MODULE(fukud, m) {
    nb::module_::import_(SUKIGIN_MODULE);  // the monitor it works with

    nb::class_<C> cls(m, "_LcSDCoordinator");
    cls.def(
        "__init__",
        [](C* self, nb::handle lcMon_) {
            new (self) C(_NeedInterfaceOf<_LcMonitorImpl>(lcMon_, "lcMon_"));
        },
        native::Arg("lcMon_"));
    cls.def("_ExecuteCoordinatedCeasingGate", &C::_ExecuteCoordinatedCeasingGate);
    cls.def("_ExecuteCoordinatedPreShutdownGate", &C::_ExecuteCoordinatedPreShutdownGate);
    cls.def("_ExecuteCoordinatedShutdownGate", &C::_ExecuteCoordinatedShutdownGate);
    cls.def("_LcSDCoordinator__CoordinateCeasingGateXT", [](C& c, nb::handle f) { c.__CoordinateCeasingGateXT(GateOf(f)); },
            native::Arg("eCeaseFlag_"));
    cls.def("_LcSDCoordinator__CoordinateCeasingGateFW", [](C& c, nb::handle f) { c.__CoordinateCeasingGateFW(GateOf(f)); },
            native::Arg("eCeaseFlag_"));
    // The fields, for tests.
    cls.def_prop_ro("_LcSDCoordinator__m", [](C& c) { return _PyFaceOf(c._monitor()); });
    cls.def_prop_ro("_LcSDCoordinator__bM", &C::_managedByMR);
    cls.def_prop_ro("_LcSDCoordinator__act", [](C& c) { return FaceOfList(c._fwBlocks()); });
    cls.def_prop_ro("_LcSDCoordinator__axt", [](C& c) { return FaceOfList(c._xtBlocks()); });
}
