#pragma once
// The API connector access point (_FwApiConnectorAP), as far as the deliverables built so far use
// it: the class-level injection hook that withdraws the published API connector and its access
// lock, which the IPC subsystem deputy drives at the step to pre-IPC.
//
// The access point registers its hook with the seam when its module loads; until then no connector
// is published and the hook has nothing to withdraw. Tests override it with stand-ins.
//
// Threads and the GIL: the hook needs the GIL and may raise (nb::python_error).
#include <memory>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/seam.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"

namespace tarvikrte {

class TARVIK_API _IFwApiConnectorAPClsHook {
public:
    virtual ~_IFwApiConnectorAPClsHook() = default;

    // Whatever the command, withdraws the published API connector and its access lock.
    virtual void _DepInjection(_EDepInjCmd dinjCmd_) = 0;
};

// Its value may hold Python objects: asked and dropped with the GIL held.
TARVIK_API native::Seam<std::shared_ptr<_IFwApiConnectorAPClsHook>>& _FwApiConnectorAPClsHookSeam();

}  // namespace tarvikrte
