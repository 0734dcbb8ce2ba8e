#pragma once
// The user-task connection (_Fumiro), as far as the IPC subsystem deputy uses it: the class-level
// injection hook that sets or drops the connections' class-wide task manager reference. Only the
// deputy may set it: the hook refuses a call whose access key is not the class's own
// (_DepInj::_AccessKey("_Fumiro"), which never reaches Python).
//
// The connection class registers its hook with the seam when its module loads; until then there is
// no class to hand the reference to. Tests override it with stand-ins.
//
// Threads and the GIL: the hook needs the GIL and may raise (nb::python_error).
#include <nanobind/nanobind.h>
#include <memory>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/seam.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"

namespace tarvikrte {

class TARVIK_API _IFumiroClsHook {
public:
    virtual ~_IFumiroClsHook() = default;

    // With the right access key `ak_` (else VFE_00035 and false): `prfc_` (the task manager
    // implementation class, or None) becomes the class-wide reference when exactly one of the old
    // and the new reference is None; answers true.
    virtual bool _ClsDepInjection(_EDepInjCmd dinjCmd_, nb::handle ak_, nb::handle prfc_) = 0;
};

// Its value may hold Python objects: asked and dropped with the GIL held.
TARVIK_API native::Seam<std::shared_ptr<_IFumiroClsHook>>& _FumiroClsHookSeam();

}  // namespace tarvikrte
