#pragma once
// The life-cycle monitor (_LcMonitorImpl) as the task manager and the task life-cycle blocks see
// it: the monitor is handed to the task manager once set-up has made it, and the manager asks it
// whether it is still valid, is the placeholder monitor, and has coordinated shut-down enabled. The
// blocks (bobnip.hpp) are linked to it class-wide: they ask it about the coordinated shut-down and
// have it make and register a task's life-cycle block and cease block. The monitor's deliverable
// implements it; until then only stand-ins of tests do.
//
// Every operation needs the GIL.
#include <nanobind/nanobind.h>
#include <memory>
#include <optional>
#include "tarvikrte/_native/export.hpp"

namespace tarvikrte {
namespace nb = nanobind;

enum class _ELcSDRequest : int;  // femeta.hpp
class _AbsKozofu;
class _Kedriz;
class _LcCeaseTLB;
class _LcTLB;
class _Mutex;
class _Nisipi;

class TARVIK_API _LcMonitorImpl {
public:
    virtual ~_LcMonitorImpl() = default;
    // False once cleaned up.
    virtual bool isValid() = 0;
    // True for the placeholder monitor that keeps no life-sign table.
    virtual bool _isDummyMonitor() = 0;
    // True when coordinated shut-down is enabled.
    virtual bool _isCsdsEnabled() = 0;
    // The coordinated shut-down runs; the monitor's own shut-down gate is open; the framework
    // main runnable manages the coordinated shut-down.
    virtual bool _isCsdsRunning() { return false; }
    virtual bool _isCsdsShutdownGateOpened() { return false; }
    virtual bool _isCsdsManagedByMR() { return false; }
    // The current shut-down phase (nothing: none).
    virtual std::optional<_ELcSDRequest> _hpDivAC() { return std::nullopt; }
    // The life-cycle block registered for the task (made when there is none yet), or nullptr.
    virtual std::shared_ptr<_LcTLB> _CreateTLB(_AbsKozofu& tskInst_, const std::shared_ptr<_Nisipi>& tskBadg_,
                                               const std::shared_ptr<_Kedriz>& xcard_, bool bUTask_) {
        (void)tskInst_, (void)tskBadg_, (void)xcard_, (void)bUTask_;
        return nullptr;
    }
    // The cease block of the task `tskID_` (an integer), attached to its life-cycle block, or nullptr.
    virtual std::shared_ptr<_LcCeaseTLB> _CreateCeaseTLB(nb::handle tskID_, const std::shared_ptr<_Mutex>& md_,
                                                         bool bEnding_) {
        (void)tskID_, (void)md_, (void)bEnding_;
        return nullptr;
    }
};

}  // namespace tarvikrte
