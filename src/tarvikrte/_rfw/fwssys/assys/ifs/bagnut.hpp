#pragma once
// The framework main task as the life-cycle proxy sees it (_IBeprak): start it, stop it, wait for
// its custom set-up, hand it shut-down actions.
//
// The C++ interface gives the neutral answers (false); the framework main task derives from it
// beside its framework-task base. In Python the interface is a class on the object base whose
// instances are such an object (_IBeprakObject); a Python subclass's overrides answer C++ callers.
//
// The main task's deliverable registers how the main task is made (_BeprakFactorySeam); the proxy
// makes it through that factory during its set-up. Tests register stand-ins through the same seam.
//
// Threads and the GIL: every operation needs the GIL; an implementation that waits releases it.
#include <nanobind/nanobind.h>
#include <functional>
#include <memory>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/interface.hpp"
#include "tarvikrte/_native/seam.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif.hpp"

namespace tarvikrte {

class _BinarySemaphore;  // duram.hpp

class TARVIK_API _IBeprak : public native::Interface {
public:
    // `semStart_`: a binary semaphore to wait on until the main runnable gives it, or none
    // (nullptr); `semStop_` the same for the end of the main task.
    virtual bool _StartBeprak(const std::shared_ptr<_BinarySemaphore>& semStart_) { return false; }
    virtual bool _StopBeprak(const std::shared_ptr<_BinarySemaphore>& semStop_ = nullptr) { return false; }
    virtual bool _FinalizeCustomSetup() { return false; }
    // `sdAction_`: the shut-down request; the failed component, its fatal error log and the task
    // concerned, each or none.
    virtual bool _ProcShutdownAction(nb::handle sdAction_, nb::handle failedCompID_ = nb::handle(),
                                     nb::handle frcError_ = nb::handle(), nb::handle atask_ = nb::handle()) {
        return false;
    }
};

// The interface as an object: what a Python instance of _IBeprak is.
class TARVIK_API _IBeprakObject : public _AbsSlotsObject, public _IBeprak {};

// Makes the framework main task for the life-cycle monitor `lcMon_` (its Python object): answers the
// task's Python object (a framework task that implements _IBeprak), or None when it was refused.
// Called with the GIL held.
using _BeprakFactory = std::function<nb::object(nb::handle lcMon_)>;
TARVIK_API native::Seam<_BeprakFactory>& _BeprakFactorySeam();

}  // namespace tarvikrte
