#pragma once
// The part of a subsystem deputy's Python face that every deputy shares: its class on the deputy
// base with the base's trampoline, its construction by its owner (the owner's pass first, then the
// deputy's own arguments) and its clean-up by the owner's request. Included by the deputies' faces.
#include <nanobind/nanobind.h>

#include "tarvikrte/_native/gcclass.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/rigaveg.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif_init.hpp"

namespace tarvikrte {

// The class of the deputy D, named `name_`; `initArgs_` describe the constructor's arguments after
// the owner's pass. Loads the base's module first.
template <class D, class... Extra>
auto BindDeputy(nb::module_& m_, const char* name_, const Extra&... initArgs_) {
    nb::module_::import_(RIGAVEG_MODULE);
    auto cls = native::GcClass<D, _Rigaveg, _RigavegTrampoline<D>>(m_, name_);
    native::DefForwardInit<D, _RigavegTrampoline<D>>(cls, native::Arg("ppass_"), initArgs_...);
    cls.def("_CleanUpByOwnerRequest", [](D& d_) { d_.D::_CleanUpByOwnerRequest(); });
    return cls;
}

// The command handler of a deputy that answers the commands itself (its own, not an override's).
template <class D, class Cls>
void DefProcDeputyCmd(Cls& cls_) {
    cls_.def(
        "_ProcDeputyCmd",
        [](D& d_, nb::handle tgt_, nb::handle cmd_, nb::handle cfg_) { return d_.D::_ProcDeputyCmd(tgt_, cmd_, cfg_); },
        native::Arg("tgtScope_"), native::Arg("dinjCmd_"), native::Arg("subsysCfg_"));
}

}  // namespace tarvikrte
