#pragma once
// The shut-down coordinator (_LcSDCoordinator): walks the ceasing tasks through the three gates of
// a coordinated shut-down (ceasing, pre-shut-down, shut-down), in this order. Within each gate it
// opens the gate of every ceasing executable task first, then of every ceasing framework task, one
// block after the other with one step of 20 ms after each, and then records in the life-cycle
// monitor that the gate is open. It does not wait for the tasks to pass a gate: each task's own
// thread walks its cease states as its gates open (taskprotocol.hpp).
//
// The cease parts are collected once, by the ceasing gate (the monitor's _GetCeaseTLBLists, which
// may wait up to 11000 ms for late tasks); the other two gates work on the same lists. The
// pre-shut-down and shut-down gates first wait (50 polls of 20 ms) for the monitor's current
// shut-down request to be theirs, and go on when it does not come. Each pass shares the phase
// budget of 10000 ms among its blocks as the time-out of a gate opening (at least 20 ms; for
// framework tasks a share above 1000 ms becomes 200 ms).
//
// One coordinator serves one coordinated shut-down, in the thread of its driver (the framework
// main runnable, or the guard); while the main runnable manages the shut-down, every poll and
// every block counts the main task's ceasing alive counter up, the life sign the guard watches.
// It holds no lock of its own and none between its calls.
//
// Threads and the GIL: every operation needs the GIL; every step and every gate opening releases
// it while it waits.
#include <nanobind/nanobind.h>
#include <memory>
#include <optional>
#include <vector>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/lcmn/bobnip.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/lcmn/sukigin.hpp"

namespace tarvikrte {

// Python name of this module.
inline constexpr const char* FUKUD_MODULE = "tarvikrte._rfw.fwssys.fwcore.lc.lcmn.fukud";

enum class _EGilado : int;  // gilado.hpp

class TARVIK_API _LcSDCoordinator {
public:
    // `lcMon_`: the monitor (never none; a coordinator without one does nothing).
    explicit _LcSDCoordinator(std::shared_ptr<_LcMonitorImpl> lcMon_);
    ~_LcSDCoordinator();

    void _ExecuteCoordinatedCeasingGate();
    void _ExecuteCoordinatedPreShutdownGate();
    void _ExecuteCoordinatedShutdownGate();

    // One pass over the executable / framework tasks' cease parts, opening `eCeaseFlag_` on each.
    void __CoordinateCeasingGateXT(_ELcCeaseGateFlag eCeaseFlag_);
    void __CoordinateCeasingGateFW(_ELcCeaseGateFlag eCeaseFlag_);

    // The fields, for tests.
    const std::shared_ptr<_LcMonitorImpl>& _monitor() const { return m_; }
    bool _managedByMR() const { return bM_; }
    const _LcMonitorImpl::CeaseList& _fwBlocks() const { return act_; }
    const _LcMonitorImpl::CeaseList& _xtBlocks() const { return axt_; }

private:
    bool IsRunning() const;
    // Waits for the request `awaited_` (its predicate) and warns when it did not come.
    void AwaitRequest(_ELcSDRequest awaited_, _EGilado warning_);
    void CountMainCeaseAlive();
    void Pass(const std::vector<std::shared_ptr<_LcCeaseTLB>>& blocks_, long long share_, _ELcCeaseGateFlag gate_);
    void Gate(_ELcSDRequest awaited_, _EGilado warning_, _ELcCeaseGateFlag gate_, _ELcMonStateFlag flag_);

    std::shared_ptr<_LcMonitorImpl> m_;   // `__m`
    bool bM_ = false;                     // `__bM`
    _LcMonitorImpl::CeaseList act_;       // `__act`
    _LcMonitorImpl::CeaseList axt_;       // `__axt`
};

}  // namespace tarvikrte
