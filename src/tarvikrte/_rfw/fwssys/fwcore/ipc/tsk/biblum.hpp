#pragma once
// The task manager's facade (_TaskManager) and the Python object of the one task manager of the
// process.
//
// The task manager exists once per process. Its implementation (_Kamades, kamades.hpp) derives
// from the facade and registers itself at the end of a successful construction (the seam of
// biblum_seam.hpp); its clean-up withdraws it. Other deliverables never name the implementation: C++
// callers ask _TBiblumSeam() for its interface (_IBiblum: the synchronisation resources, the message
// header, the guard), Python callers ask _Biblum() / _TBiblumSeam().Get() of this module and use the facade's
// public operations, each of which forwards unchanged to the implementation's operation of the
// same name with a leading underscore (_ITMgrImpl, assys/ifs/pifoli.hpp). Tests override the seam
// with stand-ins of the interface.
//
// The facade rides on the life-cycle proxy client base, so that the implementation keeps one chain
// of bound bases (the facade has no fields of its own).
//
// Threads and the GIL: _Biblum needs the GIL.
#include <nanobind/nanobind.h>
#include <memory>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/biblum_seam.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/pitsom.hpp"

namespace tarvikrte {

// Python name of this module.
inline constexpr const char* BIBLUM_MODULE = "tarvikrte._rfw.fwssys.fwcore.ipc.tsk.biblum";

// The registered task manager's Python object (the facade's `_theTMgrImpl`), or None. Needs the GIL.
TARVIK_API nb::object _Biblum();

class TARVIK_API _TaskManager : public _Pitsom {
public:
    _TaskManager() = default;
    ~_TaskManager() override = default;
};

}  // namespace tarvikrte
