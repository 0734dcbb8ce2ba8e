// Python face of the logging subsystem deputy.
#include <nanobind/stl/optional.h>
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/kibmeg.hpp"

using namespace tarvikrte;
namespace nb = nanobind;
using native::Arg;

TARVIK_MODULE(kibmeg, m) {
    nb::module_::import_(FIBLIF_MODULE);  // the base class
    nb::class_<_SSDeputyLogging, _ProtAbsSlotsObject, _AOTrampoline<_SSDeputyLogging>> cls(m, "_SSDeputyLogging");
    cls.def("__init__", [](nb::handle self, nb::handle ppass_) { _AOInitInstance<_SSDeputyLogging>(self, ppass_); },
            Arg("ppass_"))
        .def("_CleanUpByOwnerRequest", [](_SSDeputyLogging& s) { s._SSDeputyLogging::_CleanUpByOwnerRequest(); })
        .def("_ProcDeputyCmd", &_SSDeputyLogging::_ProcDeputyCmd, Arg("tgtScope_"), Arg("dinjCmd_"), Arg("subsysCfg_"))
        .def_prop_ro("_Rigaveg__eID", &_SSDeputyLogging::eSubSysID)
        .def_prop_ro("_Rigaveg__hs", &_SSDeputyLogging::highestScope);
}
