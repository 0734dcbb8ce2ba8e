#pragma once
// The life-cycle monitor (_LcMonitorImpl) as the task manager sees it: the monitor is handed to
// the task manager once set-up has made it, and the manager asks it whether it is still valid, is
// the placeholder monitor, and has coordinated shut-down enabled. The monitor's deliverable
// implements it; until then only stand-ins of tests do.
//
// Every operation needs the GIL.
#include "tarvikrte/_native/export.hpp"

namespace tarvikrte {

class TARVIK_API _LcMonitorImpl {
public:
    virtual ~_LcMonitorImpl() = default;
    // False once cleaned up.
    virtual bool isValid() = 0;
    // True for the placeholder monitor that keeps no life-sign table.
    virtual bool _isDummyMonitor() = 0;
    // True when coordinated shut-down is enabled.
    virtual bool _isCsdsEnabled() = 0;
};

}  // namespace tarvikrte
