#pragma once
// The logging subsystem deputy: installs, on each injection command of the life-cycle scope steps,
// the class-level state of the logging classes from the logging subsystem configuration (the
// process-wide log configuration, the exception release mode, the highlighting flag and header
// formats of log entries, the early console logger's state, the unique-identifier counter) and, on
// de-injection, only cleans up the log manager.
//
// It is a subsystem deputy (rigaveg.hpp) for _ESubSysID.eLogging with highest scope ePreIPC,
// created and released by its owner with the owner's pass token.
//
// The class hooks are called through their C++ headers; the configuration is read through its
// interface (gurase.hpp). A hook or a configuration query that raises ends the walk; earlier
// entities stay installed. Needs the GIL; runs in the thread that carries out the scope step.
#include <nanobind/nanobind.h>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/rigaveg.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/tasnan.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"

namespace tarvikrte {

class TARVIK_API _SSDeputyLogging : public _Rigaveg {
public:
    explicit _SSDeputyLogging(nb::handle ppass_);
    ~_SSDeputyLogging() override;

    void _CleanUpByOwnerRequest() override;

    // One injection command; True when done (also when nothing had to be done).
    nb::object _ProcDeputyCmd(std::optional<_ELcScope> tgtScope_, std::optional<_EDepInjCmd> dinjCmd_,
                              nb::handle subsysCfg_) override;
};

}  // namespace tarvikrte
