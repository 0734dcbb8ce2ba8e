#pragma once
// The subsystem deputy base (_Rigaveg), as far as the deliverables built so far use it: the
// injection hook that a scope step of the dependency manager reaches. Each subsystem deputy is a
// protocol object that implements it; the supervisor deputy reaches a deputy through
// _InterfaceOf<_Rigaveg>.
//
// Threads and the GIL: the hook needs the GIL and runs in the thread that carries out the step.
#include <nanobind/nanobind.h>
#include "tarvikrte/_native/export.hpp"

namespace tarvikrte {
namespace nb = nanobind;

class TARVIK_API _Rigaveg {
public:
    virtual ~_Rigaveg() = default;

    // One injection command of a scope step (`tgtScope_` an _ELcScope member, `dinjCmd_` an
    // _EDepInjCmd member, `subsysCfg_` the subsystem's configuration): whether it was carried out.
    // A deputy checks what it is handed and refuses anything else.
    virtual bool _ProcDeputyCmd(nb::handle tgtScope_, nb::handle dinjCmd_, nb::handle subsysCfg_) = 0;
};

}  // namespace tarvikrte
