// Python face of the run-state interface: a plain instance is the default run state, answering
// false to every query and none for the shut-down phase.
#include "tarvikrte/_native/iface.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyclass.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/deznob.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

using native::Neutral;

TARVIK_MODULE(deznob, m) {
    native::InterfaceClass cls(m, "_HCSLZ");
    cls.Init();
    for (const char* q : {"_HMLZAA", "_HMLZAB", "_HMLZAC", "_HMLZAD", "_HMLZAE", "_HMLZAF", "_HMLZAG", "_HMLZAH",
                          "_HMLZAJ"})
        cls.Op(q, Neutral::False);
    cls.Op("_HMLZAK", Neutral::None);
    native::RegisterClass(tarvikrte::DEZNOB_HCSLZ_CLASS, cls.Finish());
}
