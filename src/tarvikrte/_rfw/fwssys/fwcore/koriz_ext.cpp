// Python face of the supervisor subsystem deputy with its nested _ESingleScopeTransID.
#include <nanobind/stl/optional.h>
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/koriz.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/rigaveg.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

TARVIK_MODULE(koriz, m) {
    using D = _SSDeputySupervisor;
    auto cls = BindDeputy<D>(m, "_SSDeputySupervisor", Arg("ssysCfgSupv_"));
    cls.def_prop_ro("numSubsystems", &D::numSubsystems)
        .def(
            "SwitchLcScope",
            [](D& d, nb::handle tgt, nb::handle src, Truthy bForce, Truthy bFin) {
                return d.SwitchLcScope(tgt, src, bForce, bFin);
            },
            Arg("tgtScope_"), Arg("srcScope_"), Arg("bForceReinject_", false), Arg("bFinalize_", false))
        .def("_ToString", [](D& d, nb::args a, nb::kwargs k) { return d.D::_ToString(a, k); })
        // The fields and the class-level registration under their class-private names.
        .def_prop_ro("_SSDeputySupervisor__ad",
                     [](D& d) -> nb::object {
                         if (!d._hasDeputyMap()) return nb::none();
                         nb::dict res;
                         for (auto& [k, face] : d._DeputyFaces()) res[nb::int_(k)] = face;
                         return res;
                     })
        .def_prop_ro("_SSDeputySupervisor__s", &D::_configFace)
        .def_prop_ro_static("_SSDeputySupervisor__sgltn", [](nb::handle) -> nb::object {
            D* s = D::_SgltnSeam().Get();
            return s != nullptr ? s->_PySelf() : nb::none();
        });
    cls.attr("_KEY_BASE") = nb::int_(D::_KEY_BASE);

    native::NestEnum(m, cls, native::BindEnum<_ESingleScopeTransID>(m));

    // The transition map as a constant of the class, in its definition order.
    nb::dict map;
    for (const auto& [key, lst] : D::_SINGLE_STEP_TRANS_MAP_TO_SSYS()) {
        nb::list asked;
        for (auto id : lst) asked.append(native::ToPy(id));
        map[nb::int_(key)] = asked;
    }
    cls.attr("_SSDeputySupervisor__SINGLE_STEP_TRANS_MAP_TO_SSYS") = map;

    // A factory of a test's stand-ins holds Python objects: it goes before the interpreter does.
    nb::module_::import_("atexit").attr("register")(nb::cpp_function([] {
        auto registered = D::_DeputyFactorySeam().Register({});
        auto overriding = D::_DeputyFactorySeam().EndOverride();
    }));
}
