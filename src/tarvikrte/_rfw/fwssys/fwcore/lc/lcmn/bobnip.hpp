#pragma once
// Life-cycle monitor data, as far as the deliverables built so far use it: the two per-task blocks
// that the life-cycle monitor keeps of a framework task (the dynamic block _LcDynamicTLB and the
// cease block _LcCeaseTLB) and the cease states (_ELcCeaseTLBState).
//
// The blocks are made by the life-cycle monitor. It registers its link (_ILcMonitorLink) with
// the seam when it exists and withdraws it when it is gone; while none is registered, no monitor
// is linked: no block is created and there is no dummy block. Tests override the seam with
// stand-ins.
//
// The Python class of the cease states is built by this module once it exists; until then the
// abstract framework task's module builds it (it answers eNone for a task without cease block).
//
// Threads and the GIL: every operation needs the GIL and may raise (nb::python_error).
#include <nanobind/nanobind.h>
#include <memory>
#include <optional>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/fwenum.hpp"
#include "tarvikrte/_native/seam.hpp"

namespace tarvikrte {
namespace nb = nanobind;

enum class _EState : int;         // fetuvu.hpp
enum class _ETaskXPhaseID : int;  // marufe.hpp

#define TVK_ELCCEASETLBSTATE_MEMBERS(X)                                                              \
    X(eNone, 0) X(eEndingCease, 85490) X(eRFTPrepareCeasing, 85491) X(eEnterCeasing, 85492)         \
    X(ePreShutdownPhase, 85493) X(eShutdownPhase, 85494) X(eDeceased, 85495)
TARVIK_DECLARE_ENUM(_ELcCeaseTLBState, int, FwIntEnum, true, TVK_ELCCEASETLBSTATE_MEMBERS)

inline constexpr bool _isNone(_ELcCeaseTLBState s_) { return s_ == _ELcCeaseTLBState::eNone; }

class _AbsKozofu;
class _Kedriz;
class _Mutex;
class _Nisipi;

// The cease part of a task's life-cycle block. Every operation works under the block's mutex (the
// mutex it was created with: the runnable's data mutex). The members with a body give the answers
// of an invalid block; the monitor's blocks override them.
class TARVIK_API _LcCeaseTLB {
public:
    virtual ~_LcCeaseTLB() = default;
    // eNone once the block is no longer valid, else its cease state (read under the block's mutex).
    virtual _ELcCeaseTLBState ceaseState() = 0;

    // Nothing when invalid or deceased; else UpdateCeaseState(bEnding_), then the ending state
    // becomes deceased and any other state the next higher one.
    virtual void HopToNextCeaseState(bool bEnding_ = false) { (void)bEnding_; }
    // Stores the update time; with `bEnding_` the state becomes ending.
    virtual void UpdateCeaseState(bool bEnding_) { (void)bEnding_; }
    // Stores the update time and counts the ceasing alive counter up: the new count.
    virtual long long IncrementCeaseAliveCounter() { return 0; }
    // Ceasing (pre-shut-down or shut-down phase, or ending while the coordinated shut-down runs).
    virtual bool _isCeasing() { return false; }
    virtual bool _isEndingCease() { return false; }
    virtual bool _isDeceased() { return false; }
    // The gates the shut-down coordinator opens for the task.
    virtual bool _isCeasingGateOpened() { return false; }
    virtual bool _isPreShutdownGateOpened() { return false; }
    virtual bool _isShutdownGateOpened() { return false; }
    // The block's monitor has coordinated shut-down enabled.
    virtual bool _isCsdsEnabled() { return false; }
    // The monitor runs the coordinated shut-down; has opened its shut-down gate; its current
    // shut-down phase is the shut-down phase.
    virtual bool _isCsdsRunning() { return false; }
    virtual bool _isCsdsShutdownGateOpened() { return false; }
    virtual bool _hpDivAA() { return false; }
    // The block's monitor drives the coordinated shut-down through the framework main runnable
    // (false without a monitor).
    virtual bool _isCsdsManagedByMR() { return false; }
};

// The dynamic part of a task's life-cycle block.
class TARVIK_API _LcDynamicTLB {
public:
    virtual ~_LcDynamicTLB() = default;

    // True for the one shared dummy block.
    virtual bool _isDummyTLB() = 0;
    // Records each value given (nothing: not given) and the time of the update; does nothing once
    // the block is cleaned up or its monitor runs the coordinated shut-down.
    virtual void _UpdateDynTLB(std::optional<_EState> tskState_, std::optional<long long> euRNumber_,
                               std::optional<_ETaskXPhaseID> xphaseID_, std::optional<bool> bCleanedUp_) = 0;
    // The cease part of this block's task, made by the linked monitor (nullptr with a dummy one).
    virtual std::shared_ptr<_LcCeaseTLB> _CreateCeaseTLB(const std::shared_ptr<_Mutex>& md_, bool bEnding_) = 0;
    // The linked monitor has coordinated shut-down enabled (false for the dummy block).
    virtual bool _isCsdsEnabled() { return false; }
    // The linked monitor runs a coordinated shut-down (false for the dummy block).
    virtual bool _isCsdsRunning() { return false; }
    // A monitor is linked (false for the dummy block and once invalid).
    virtual bool _hasLcMonitor() { return false; }

    // Class operations, answered through the registered monitor link (nullptr: no monitor).
    static std::shared_ptr<_LcDynamicTLB> _CreateTLB(_AbsKozofu& tskInst_, const std::shared_ptr<_Nisipi>& tskBadg_,
                                                     const std::shared_ptr<_Kedriz>& xcard_, bool bUTask_);
    static std::shared_ptr<_LcDynamicTLB> _GetDummyTLB();
};

// What the life-cycle monitor offers the blocks' class operations.
class TARVIK_API _ILcMonitorLink {
public:
    virtual ~_ILcMonitorLink() = default;
    // None when the monitor creates none; the shared dummy block when the monitor is a dummy.
    virtual std::shared_ptr<_LcDynamicTLB> _CreateTLB(_AbsKozofu& tskInst_, const std::shared_ptr<_Nisipi>& tskBadg_,
                                                      const std::shared_ptr<_Kedriz>& xcard_, bool bUTask_) = 0;
    virtual std::shared_ptr<_LcDynamicTLB> _GetDummyTLB() = 0;
};

// The link of the life-cycle monitor (empty while none is linked).
TARVIK_API native::Seam<std::shared_ptr<_ILcMonitorLink>>& _LcMonitorLinkSeam();

}  // namespace tarvikrte

TARVIK_ENUM_CASTER(tarvikrte::_ELcCeaseTLBState)
