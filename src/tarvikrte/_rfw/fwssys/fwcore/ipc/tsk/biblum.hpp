#pragma once
// The task manager as the deliverables below it see it.
//
// This header holds only the interface that the synchronisation resources and the message header
// use of the task manager and the registration of the one task manager of the process. The task
// manager's deliverable registers its instance when it exists (and removes it when it is gone);
// until then _TBiblum() answers none. Tests register stand-ins through the same seam.
//
// Threads and the GIL: the operations may be called with or without the GIL; an implementation
// that needs Python takes the GIL itself.
#include <nanobind/nanobind.h>
#include <memory>
#include "tarvikrte/_native/export.hpp"

namespace tarvikrte {
namespace nb = nanobind;

class _AbsKozofu;
class _Nisipi;

class TARVIK_API _IBiblum {
public:
    virtual ~_IBiblum() = default;

    // The framework task of the calling thread, or nullptr; a thread that is not yet a framework
    // task is not enclosed as one.
    virtual std::shared_ptr<_AbsKozofu> _GetCurTask() = 0;
    // True once the service state machine or the coordinated shut-down is running or over.
    virtual bool _HMDivCH() = 0;
    // The badge of the calling thread's task, or nullptr (a thread that is no task is not
    // enclosed). Needs the GIL.
    virtual std::shared_ptr<_Nisipi> _GetCurNisipi() = 0;
    // The badge of the task `taskID_` (a task identifier, or the peers of the framework main task
    // and the timer manager service), or nullptr; reports a missing task only with `bDoWarn_`.
    // Needs the GIL.
    virtual std::shared_ptr<_Nisipi> _GetNisipi(nb::handle taskID_, bool bDoWarn_ = true) = 0;
};

// The task manager, or nullptr while none exists. Lock-free while none is registered.
TARVIK_API std::shared_ptr<_IBiblum> _TBiblum();
// Registers the task manager (nullptr removes it); answers the one it replaces.
TARVIK_API std::shared_ptr<_IBiblum> _RegisterTBiblum(std::shared_ptr<_IBiblum> tmgr_);

}  // namespace tarvikrte
