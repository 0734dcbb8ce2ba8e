#pragma once
// The framework service base (_AbsFwService), as far as the deliverables built so far use it: the
// class-level injection hook of its service table, which the IPC subsystem deputy drives at the
// scope steps.
//
// The service base registers its hook with the seam when its module loads; until then no service
// table exists (a fetch finds no service, a definition or clean-up does nothing). Tests override it
// with stand-ins.
//
// Threads and the GIL: the hook needs the GIL and may raise (nb::python_error).
#include <nanobind/nanobind.h>
#include <memory>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/seam.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"

namespace tarvikrte {
namespace nb = nanobind;

class TARVIK_API _IAbsFwServiceClsHook {
public:
    virtual ~_IAbsFwServiceClsHook() = default;

    // On de-inject cleans the service table up; otherwise, with `fwSID_` (an _EFwsID member)
    // given, answers the running service of that identifier (or None); otherwise, with
    // `lstFwcIDs_` (a list of _EFwsID members) given, defines the table with exactly those
    // services. Answers None where nothing is fetched.
    virtual nb::object _ClsDepInjection(_EDepInjCmd dinjCmd_, nb::handle fwSID_, nb::handle lstFwcIDs_) = 0;
};

// Its value may hold Python objects: asked and dropped with the GIL held.
TARVIK_API native::Seam<std::shared_ptr<_IAbsFwServiceClsHook>>& _AbsFwServiceClsHookSeam();

}  // namespace tarvikrte
