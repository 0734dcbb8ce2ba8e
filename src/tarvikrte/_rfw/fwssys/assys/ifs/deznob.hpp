#pragma once
// The read side of the process-wide life-cycle run state (_HCSLZ). A plain object answers false
// to every query (none for the phase), which is the default run state; the real run state of the
// life-cycle monitor data overrides every query. In Python the interface is an abstract class
// whose plain instance gives the same answers; a C++ run state registers its class as a virtual
// subclass of it (native::Implements).
//
// Threads and the GIL: the default answers need no GIL; a run state that answers Python objects
// (the phase) needs it.
#include <nanobind/nanobind.h>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/interface.hpp"

namespace tarvikrte {

// The registered Python class of the interface (native::FindClass).
inline constexpr const char* DEZNOB_HCSLZ_CLASS = "deznob._HCSLZ";

class TARVIK_API _HCSLZ : public native::Interface {
public:
    _HCSLZ() = default;

    virtual bool _HMLZAA() { return false; }  // the life cycle operates normally
    virtual bool _HMLZAB() { return false; }  // the life cycle has failed
    virtual bool _HMLZAC() { return false; }  // the shut-down has begun (AD or AG)
    virtual bool _HMLZAD() { return false; }  // the service state machine runs or has expired
    virtual bool _HMLZAE() { return false; }  // the service state machine runs
    virtual bool _HMLZAF() { return false; }  // the service state machine has expired
    virtual bool _HMLZAG() { return false; }  // the coordinated shut-down runs or has stopped
    virtual bool _HMLZAH() { return false; }  // the coordinated shut-down runs
    virtual bool _HMLZAJ() { return false; }  // the coordinated shut-down has stopped
    virtual nb::object _HMLZAK() { return nb::none(); }  // the current shut-down phase, or None

    // The queries above by what they mean, for the subsystems that read the run state (a run
    // state overrides the coded ones).
    bool ShutdownBegun() { return _HMLZAC(); }
    bool ManagerShutdownBegun() { return _HMLZAD(); }
    bool CoordinatedShutdownBegun() { return _HMLZAG(); }
    bool CoordinatedShutdownStopped() { return _HMLZAJ(); }
};

}  // namespace tarvikrte
