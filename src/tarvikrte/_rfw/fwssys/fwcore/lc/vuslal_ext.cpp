// Python face of the dependency manager and the framework configuration.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/config/satuvop.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/vuslal.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_native/gcclass.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {

void BindFwConfig(nb::module_& m) {
    using C = _FwConfig;
    native::GcClass<C, _ProtAbsSlotsObject, _AOTrampoline<C>>(m, "_FwConfig")
        .def(
            "__init__",
            [](nb::handle self, nb::handle ppass_, nb::handle suPolicy_, nb::handle fwSOpt_) {
                _AOInitInstance<C>(self, ppass_, _InterfaceOf<_ISatuvop>(suPolicy_), fwSOpt_);
            },
            Arg("ppass_"), Arg("suPolicy_"), Arg("fwSOpt_"))
        .def_prop_ro("isValid", &C::isValid)
        .def_prop_ro("fwCoreDirPath", [](C& c) { return HostTextOf(c.fwCoreDirPath()); })
        .def_prop_ro("fwStartOptions", [](C& c) { return c.fwStartOptions().face(); })
        .def_prop_ro("mapip", [](C& c) { return c.mapip().face(); })
        .def("_ToString", [](C& c, nb::args a, nb::kwargs k) { return c.C::_ToString(a, k); })
        .def("_CleanUpByOwnerRequest", [](C& c) { c.C::_CleanUpByOwnerRequest(); })
        // The fields and the class constant under their class-private names.
        .def_prop_ro("_FwConfig__so", [](C& c) { return c.fwStartOptions().face(); })
        .def_prop_ro("_FwConfig__cdp", [](C& c) { return HostTextOf(c.fwCoreDirPath()); })
        .def_prop_ro("_FwConfig__suc", [](C& c) { return c.mapip().face(); })
        .def_prop_ro_static("_FwConfig__CFG_DIR_REL_PATH", [](nb::handle) { return C::_CFG_DIR_REL_PATH(); });
}

void BindLcDepManager(nb::module_& m) {
    using D = _LcDepManager;
    native::GcClass<D, _ProtAbsSlotsObject, _AOTrampoline<D>>(m, "_LcDepManager")
        .def(
            "__init__",
            [](nb::handle self, nb::handle ppass_, nb::handle suPolicy_, nb::handle konuko_, nb::handle startOptions_) {
                _AOInitInstance<D>(self, ppass_, _InterfaceOf<_ISatuvop>(suPolicy_), _InterfaceOf<_IKonuko>(konuko_),
                                   startOptions_);
            },
            Arg("ppass_"), Arg("suPolicy_"), Arg("konuko_"), Arg("startOptions_"))
        .def_prop_ro("lcScope", &D::lcScope)
        .def_prop_ro("fwConfig", [](D& d) { return d.fwConfig().face(); })
        .def_prop_ro("subsystemConfigSupervisor", [](D& d) { return d.subsystemConfigSupervisor().face(); })
        .def(
            "UpdateLcScope",
            [](D& d, nb::handle tgt, Truthy bForce, Truthy bFin) {
                return d.UpdateLcScope(native::MemberOf<_ELcScope>(tgt), bForce, bFin);
            },
            Arg("tgtScope_"), Arg("bForceReinject_", false), Arg("bFinalize_", false))
        .def("_ToString", [](D& d, nb::args a, nb::kwargs k) { return d.D::_ToString(a, k); })
        .def("_CleanUpByOwnerRequest", [](D& d) { d.D::_CleanUpByOwnerRequest(); })
        // The fields, the validity check and the class-level registration under their
        // class-private names.
        .def_prop_ro("_LcDepManager__isInvalid", &D::_isInvalid)
        .def_prop_ro("_LcDepManager__h", &D::_passToken)
        .def_prop_ro("_LcDepManager__s", &D::lcScope)
        .def_prop_ro("_LcDepManager__g", [](D& d) { return d._guard().face(); })
        .def_prop_ro("_LcDepManager__c", [](D& d) { return d.fwConfig().face(); })
        .def_prop_ro("_LcDepManager__sd", [](D& d) { return d._deputy().face(); })
        .def_prop_ro("_LcDepManager__sc", [](D& d) { return d.subsystemConfigSupervisor().face(); })
        .def_prop_ro_static("_LcDepManager__sgltn", [](nb::handle) -> nb::object {
            D* d = D::_SgltnSeam().Get();
            return d != nullptr ? d->_PySelf() : nb::none();
        });
}

}  // namespace

TARVIK_MODULE(vuslal, m) {
    nb::module_::import_(FIBLIF_MODULE);  // the owner-protected base
    BindFwConfig(m);
    BindLcDepManager(m);
}
