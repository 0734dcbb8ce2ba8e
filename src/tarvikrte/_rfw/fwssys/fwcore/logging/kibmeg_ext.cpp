// Python face of the logging subsystem deputy.
#include <nanobind/stl/optional.h>
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/rigaveg.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/kibmeg.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

TARVIK_MODULE(kibmeg, m) {
    auto cls = BindDeputy<_SSDeputyLogging>(m, "_SSDeputyLogging");
    DefProcDeputyCmd<_SSDeputyLogging>(cls);
}
