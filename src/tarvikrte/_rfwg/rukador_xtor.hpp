#pragma once
// The API executor holder (_HCAAFH of the API glue), as far as the deliverables built so far use it:
// the class-level injection hook by which the first framework start prepares the implementation
// registry and installs the API executor. The IPC subsystem deputy drives it at the finalize
// re-entry of the scope walk.
//
// The glue registers its hook with the seam when its module loads; until then there is no executor
// to install. Tests override it with stand-ins.
//
// Threads and the GIL: the hook needs the GIL and may raise (nb::python_error).
#include <memory>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/seam.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"

namespace tarvikrte::rukador {

class TARVIK_API _IHCAAFHClsHook {
public:
    virtual ~_IHCAAFHClsHook() = default;

    // False unless the command is finalize; on finalize prepares the implementation registry,
    // installs the API executor and answers true.
    virtual bool _DepInjection(_EDepInjCmd dinjCmd_) = 0;
};

// Its value may hold Python objects: asked and dropped with the GIL held.
TARVIK_API native::Seam<std::shared_ptr<_IHCAAFHClsHook>>& _HCAAFHClsHookSeam();

}  // namespace tarvikrte::rukador
