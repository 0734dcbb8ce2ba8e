#pragma once
// The task manager as the layers below it reach it (_IBiblum), and the seam of the one task manager
// of the process. The task manager (biblum.hpp, kamades.hpp) implements the interface and
// registers itself; the synchronisation resources ask the seam for it, so that they reach the task
// manager without depending on the task layer. Tests override it with stand-ins.
//
// Threads and the GIL: the seam takes no GIL; the interface's operations may be called with or
// without the GIL (an implementation that needs Python takes it itself).
#include <nanobind/nanobind.h>
#include <memory>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/interface.hpp"
#include "tarvikrte/_native/seam.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/taskargs.hpp"

namespace tarvikrte {

class _IKozofu;
class _Nisipi;

class TARVIK_API _IBiblum : public native::Interface {
public:
    // The framework task of the calling thread, or nullptr; a thread that is not yet a framework
    // task is not enclosed as one.
    virtual std::shared_ptr<_IKozofu> _GetCurTask() = 0;
    // True once the service state machine or the coordinated shut-down is running or over.
    virtual bool _HMDivCH() = 0;
    // The badge of the calling thread's task, or nullptr (a thread that is no task is not
    // enclosed). Needs the GIL.
    virtual std::shared_ptr<_Nisipi> _GetCurNisipi() = 0;
    // The badge of the task `taskID_` (a task identifier, or the peers of the framework main task
    // and the timer manager service), or nullptr; reports a missing task only with `bDoWarn_`.
    // Needs the GIL.
    virtual std::shared_ptr<_Nisipi> _GetNisipi(const _TaskIDArg& taskID_, bool bDoWarn_ = true) = 0;
    // The look-up of _GetNisipi without a warning, for native callers that hold the identifier as
    // a number: the task `taskID_`, or, with `bPeer_`, the task the message peer of that value
    // stands for. A task manager answers it without taking the GIL where it can; the default asks
    // _GetNisipi with the GIL.
    virtual std::shared_ptr<_Nisipi> _FindNisipi(long long taskID_, bool bPeer_);
};

// The task manager (empty while none exists); lock-free while none is registered.
TARVIK_API native::Seam<std::shared_ptr<_IBiblum>>& _TBiblumSeam();

}  // namespace tarvikrte
