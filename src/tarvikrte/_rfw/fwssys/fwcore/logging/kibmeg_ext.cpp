// Python face of the logging subsystem deputy.
#include <nanobind/stl/optional.h>
#include "tarvikrte/_native/gcclass.hpp"
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/kibmeg.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

using namespace tarvikrte;  // a face binds the runtime's classes
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif_init.hpp"

TARVIK_MODULE(kibmeg, m) {
    nb::module_::import_(RIGAVEG_MODULE);  // the base class
    using D = _SSDeputyLogging;
    using DT = _RigavegTrampoline<D>;
    auto cls = native::GcClass<D, _Rigaveg, DT>(m, "_SSDeputyLogging");
    native::DefForwardInit<D, DT>(cls, Arg("ppass_"))
        .def("_CleanUpByOwnerRequest", [](D& s) { s.D::_CleanUpByOwnerRequest(); })
        .def(
            "_ProcDeputyCmd",
            [](D& s, nb::handle tgt, nb::handle cmd, nb::handle cfg) { return s.D::_ProcDeputyCmd(tgt, cmd, cfg); },
            Arg("tgtScope_"), Arg("dinjCmd_"), Arg("subsysCfg_"));
}
