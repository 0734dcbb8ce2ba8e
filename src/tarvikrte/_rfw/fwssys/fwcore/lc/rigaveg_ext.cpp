// Python face of the subsystem deputy base: _Rigaveg with its nested _ERigavegState.
#include <nanobind/stl/optional.h>
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/rigaveg.hpp"
#include "tarvikrte/_native/gcclass.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

TARVIK_MODULE(rigaveg, m) {
    nb::module_::import_(SIDALIR_MODULE);  // the enumeration bases
    nb::module_::import_(FIBLIF_MODULE);   // the owner-protected base

    using R = _Rigaveg;
    using RT = _RigavegTrampoline<R>;
    auto cls = native::GcClass<R, _ProtAbsSlotsObject, RT>(m, "_Rigaveg");
    cls.def(
           "__init__",
           [](nb::handle self, nb::handle ppass_, nb::handle eSSysID_, nb::handle highestScope_) {
               _AOInitInstance<R, RT>(self, ppass_, native::MemberOf<_ESubSysID>(eSSysID_),
                                      native::MemberOf<_ELcScope>(highestScope_));
           },
           Arg("ppass_"), Arg("eSSysID_"), Arg("highestScope_"))
        .def_prop_ro("isDeputyIdle", &R::isDeputyIdle)
        .def_prop_ro("isDeputyFailed", &R::isDeputyFailed)
        .def_prop_ro("deputyID", &R::deputyID)
        .def_prop_ro("highestScope", &R::highestScope)
        .def(
            "ProcLcScopeUpdateRequest",
            [](R& d, nb::handle tgt, nb::handle src, nb::handle cfg, Truthy bForce, Truthy bFin) {
                return d.R::ProcLcScopeUpdateRequest(native::MemberOf<_ELcScope>(tgt), native::MemberOf<_ELcScope>(src),
                                                     cfg, bForce, bFin);
            },
            Arg("tgtScope_"), Arg("srcScope_"), Arg("subsysCfg_"), Arg("bForceReinject_", false),
            Arg("bFinalize_", false))
        .def_prop_ro("_deputyState", &R::_deputyState)
        .def("_ToString", [](R& d, nb::args a, nb::kwargs k) { return d.R::_ToString(a, k); })
        .def("_CleanUpByOwnerRequest", [](R& d) { d.R::_CleanUpByOwnerRequest(); })
        .def(
            "_ProcDeputyCmd",
            [](R& d, nb::handle tgt, nb::handle cmd, nb::handle cfg) {
                return d.R::_ProcDeputyCmd(native::MemberOf<_ELcScope>(tgt), native::MemberOf<_EDepInjCmd>(cmd), cfg);
            },
            Arg("tgtScope_"), Arg("dinjCmd_"), Arg("subsysCfg_"))
        .def("_SetInjected", &R::_SetInjected)
        .def("_SetReInjected", &R::_SetReInjected)
        .def("_SetDeInjected", &R::_SetDeInjected)
        .def("_SetFailed", &R::_SetFailed)
        // The fields under their class-private names.
        .def_prop_ro("_Rigaveg__sid", &R::deputyID)
        .def_prop_ro("_Rigaveg__st", &R::_deputyState)
        .def_prop_ro("_Rigaveg__hs", &R::highestScope);

    // The state enumeration is nested in the base.
    nb::object states = native::BindEnum<_ERigavegState>(m);
    native::AddMemberTest(states, "isIdle", _ERigavegState::eIdle);
    native::AddMemberTest(states, "isSSysDFailed", _ERigavegState::eSSysDFailed);
    native::NestEnum(m, cls, states);
}
