#pragma once
// The read side of the process-wide life-cycle run state (_HCSLZ). A plain object answers false
// to every query (none for the phase), which is the default run state; the real run state of the
// life-cycle monitor data overrides every query.
//
// Threads and the GIL: every query needs the GIL (the run state takes its own lock).
#include <nanobind/nanobind.h>
#include "tarvikrte/_native/export.hpp"

namespace tarvikrte {
namespace nb = nanobind;

class TARVIK_API _HCSLZ {
public:
    virtual ~_HCSLZ() = default;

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
};

}  // namespace tarvikrte
