#pragma once
// Life-cycle monitor data: the task life-cycle block (_LcTLB) that the life-cycle monitor keeps for
// every task, made of
//   - the static part (_LcStaticTLB): its own copies of the task's badge and execution card, and
//     whether the task drives an executable task;
//   - the dynamic part (_LcDynamicTLB): what the task last reported (state, run number, execution
//     phase, cleaned up) and when; a shared dummy part (_LcDummyDynamicTLB) stands in for tasks
//     outside life-cycle monitoring;
//   - the cease part (_LcCeaseTLB), added when the task begins to cease: its cease state
//     (_ELcCeaseTLBState), the shut-down gates opened for it (_ELcCeaseGateFlag) and its ceasing
//     alive counter, under the task's data mutex;
//   - a stop watch and the life-sign alarm status (_TlbAlarmStatus).
//
// The monitor links itself class-wide to the dynamic and to the cease parts (_SetLcMonitorImpl)
// and removes the links at its clean-up: every part asks the link at each query, so clearing it
// turns every part invalid at once. Through the link the dynamic part's class makes a task's block
// (_CreateTLB) and cease part (_CreateCeaseTLB). Tests may stand in for the block making with a
// monitor link of their own (_LcMonitorLinkSeam's override).
//
// Times: each update records the local wall-clock time (updateTime, built as a date-time value
// only when asked) and the runtime's monotonic clock, from which the elapsed time since the last
// update is measured in whole milliseconds.
//
// Threads and the GIL: every operation needs the GIL, which also serialises the parts' own
// fields; the cease part additionally takes the task's data mutex (a framework mutex, which
// releases the GIL while it waits) around its state, as the shut-down coordinator does to open a
// gate. No part takes a lock of its own.
#include <nanobind/nanobind.h>
#include <cstdint>
#include <memory>
#include <optional>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/fwenum.hpp"
#include "tarvikrte/_native/interface.hpp"
#include "tarvikrte/_native/seam.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/duram.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/lcmn/sukigin.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif.hpp"

namespace tarvikrte {

// Python name of this module.
inline constexpr const char* BOBNIP_MODULE = "tarvikrte._rfw.fwssys.fwcore.lc.lcmn.bobnip";

enum class _EState : int;         // fetuvu.hpp
enum class _ETaskXPhaseID : int;  // marufe_enums.hpp

#define TVK_ELCCEASETLBSTATE_MEMBERS(X)                                                              \
    X(eNone, 0) X(eEndingCease, 85490) X(eRFTPrepareCeasing, 85491) X(eEnterCeasing, 85492)         \
    X(ePreShutdownPhase, 85493) X(eShutdownPhase, 85494) X(eDeceased, 85495)
TARVIK_DECLARE_ENUM(_ELcCeaseTLBState, int, FwIntEnum, true, TVK_ELCCEASETLBSTATE_MEMBERS)

#define TVK_ELCCEASEGATEFLAG_MEMBERS(X) \
    X(ebfNone, 0) X(ebfCeasingGate, 1) X(ebfPreShutdownGate, 2) X(ebfShutdownGate, 4)
TARVIK_DECLARE_ENUM(_ELcCeaseGateFlag, int, FwIntFlag, true, TVK_ELCCEASEGATEFLAG_MEMBERS)

inline constexpr bool _isNone(_ELcCeaseTLBState s_) { return s_ == _ELcCeaseTLBState::eNone; }

// The queries of a cease state.
struct TARVIK_API _LcCeaseStates {
    using S = _ELcCeaseTLBState;
    static constexpr bool _isPrepareCeasing(S s_) { return s_ == S::eRFTPrepareCeasing; }
    static constexpr bool _isEnterCeasing(S s_) { return s_ == S::eEnterCeasing; }
    // Pre-shut-down or shut-down phase.
    static constexpr bool _isCeasing(S s_) {
        return static_cast<int>(s_) > static_cast<int>(S::eEnterCeasing) &&
               static_cast<int>(s_) < static_cast<int>(S::eDeceased);
    }
    static constexpr bool _isDeceased(S s_) { return s_ == S::eDeceased; }
    static constexpr bool _isEndingCease(S s_) { return s_ == S::eEndingCease; }
    // The state a hop leads to: deceased from ending (or deceased), else the next higher one.
    static constexpr S Next(S s_) {
        if (s_ == S::eEndingCease || s_ == S::eDeceased) return S::eDeceased;
        return static_cast<S>(static_cast<int>(s_) + 1);
    }
};

class _Kedriz;
class _Nisipi;
class _StopWatch;
class _Timeout;
class _LcCeaseTLB;
class _LcDynamicTLB;

// One time stamp of an update: the local wall-clock time in microseconds since the epoch, and the
// runtime's monotonic clock.
struct TARVIK_API _LcUpdateStamp {
    std::int64_t wallUS = 0;
    std::int64_t monoNS = 0;

    static _LcUpdateStamp Now();
    // The local date and time (datetime.datetime with microseconds). Needs the GIL.
    nb::object ToDateTime() const;
    // Whole milliseconds elapsed since the stamp, on the monotonic clock.
    std::int64_t ElapsedMS() const;
};

// =============================================================================================
// Static part
// =============================================================================================
class TARVIK_API _LcStaticTLB : public _AOHooks<_AbsSlotsObject> {
public:
    // Takes copies of the card, then of the badge; without both the part reports VFE_00420 and
    // stays invalid (already cleaned up).
    _LcStaticTLB(const std::shared_ptr<_Nisipi>& tskBadg_, const std::shared_ptr<_Kedriz>& xcard_, bool bUTask_);
    ~_LcStaticTLB() override;

    bool isValid() const { return tb_ != nullptr; }
    std::optional<bool> isXTaskTLB() const { return bU_; }
    std::shared_ptr<_Nisipi> nisipi() const { return tb_; }
    std::shared_ptr<_Kedriz> xCard() const { return xc_; }
    // The badge copy's task name and UID (None when invalid).
    nb::object dtaskName() const;
    nb::object dtaskUID() const;

    void _CleanUp() override;
    nb::object _ToString(nb::args args_, nb::kwargs kwargs_) override;

private:
    std::optional<bool> bU_;       // `__bU`
    std::shared_ptr<_Nisipi> tb_;  // `__tb`
    std::shared_ptr<_Kedriz> xc_;  // `__xc`
};

// =============================================================================================
// Dynamic part
// =============================================================================================

// A stand-in of the monitor's block making for tests: when one is installed (the seam's override),
// the dynamic part's class operations _CreateTLB and _GetDummyTLB answer through it.
class TARVIK_API _ILcMonitorLink : public native::Interface {
public:
    virtual std::shared_ptr<_LcDynamicTLB> _CreateTLB(_AbsKozofu& tskInst_, const std::shared_ptr<_Nisipi>& tskBadg_,
                                                      const std::shared_ptr<_Kedriz>& xcard_, bool bUTask_) = 0;
    virtual std::shared_ptr<_LcDynamicTLB> _GetDummyTLB() = 0;
};
TARVIK_API native::Seam<std::shared_ptr<_ILcMonitorLink>>& _LcMonitorLinkSeam();

class TARVIK_API _LcDynamicTLB : public _AOHooks<_AbsSlotsObject> {
public:
    // The static part may be none (the dummy part). Checks nothing.
    explicit _LcDynamicTLB(std::shared_ptr<_LcStaticTLB> lcStatTLB_);
    ~_LcDynamicTLB() override;

    // A monitor is linked and the part has a static part (evaluated at every query).
    virtual bool isValid();
    // True when invalid, else the cleaned-up flag.
    virtual bool isCleanedUp();
    // The recorded state is running / terminated (done, canceled or failed); an invalid part or
    // one without a recorded state is not running and counts as terminated.
    virtual bool isRunning();
    virtual bool isTerminated();
    // The fields as stored (empty after clean-up).
    std::shared_ptr<_LcStaticTLB> lcStaticTLB() const { return tst_.get(); }
    // The static part for the scope of the pin (no owner made for it).
    _PyHeld<_LcStaticTLB>::Pin lcStaticPin() const { return tst_.pin(); }
    std::optional<long long> xrNumber() const { return xrn_; }
    std::optional<_EState> fetuvu() const { return st_; }
    std::optional<_ETaskXPhaseID> taskXPhase() const { return xph_; }
    std::optional<_LcUpdateStamp> updateStamp() const { return ut_; }
    // The update time as a local date-time value, or None.
    nb::object updateTime() const;

    // This very object is the shared dummy part.
    virtual bool _isDummyTLB();
    // False when invalid, else the linked monitor's answer.
    virtual bool _isCsdsEnabled();
    virtual bool _isCsdsRunning();
    // The linked monitor while it reports itself valid, else nullptr.
    std::shared_ptr<_LcMonitorImpl> _lcMonitor();
    virtual bool _hasLcMonitor() { return _lcMonitor() != nullptr; }

    // Records each value given (nothing: not given) and the time of the update; does nothing once
    // the part is cleaned up (or invalid) or its monitor has coordinated shut-down enabled.
    virtual void _UpdateDynTLB(std::optional<_EState> tskState_, std::optional<long long> euRNumber_,
                               std::optional<_ETaskXPhaseID> xphaseID_, std::optional<bool> bCleanedUp_);
    // The cease part the linked monitor makes for this part's task (nullptr when cleaned up or
    // without a monitor).
    virtual std::shared_ptr<_LcCeaseTLB> _CreateCeaseTLB(const std::shared_ptr<_Mutex>& md_, bool bEnding_);

    // ---- class operations ---------------------------------------------------------------------
    // The dynamic part of the block that the linked monitor answers for the task, or nullptr.
    static std::shared_ptr<_LcDynamicTLB> _CreateTLB(_AbsKozofu& tskInst_, const std::shared_ptr<_Nisipi>& tskBadg_,
                                                     const std::shared_ptr<_Kedriz>& xcard_, bool bUTask_);
    // The shared dummy part, or nullptr.
    static std::shared_ptr<_LcDynamicTLB> _GetDummyTLB();
    // Replaces the monitor link (nullptr removes it); checks nothing.
    static void _SetLcMonitorImpl(std::shared_ptr<_LcMonitorImpl> sukigin_);
    // The linked monitor, valid or not (nullptr: none).
    static std::shared_ptr<_LcMonitorImpl> _LinkedMonitor();
    // Lets go of the class-wide links and the dummy part while the interpreter still runs (the
    // module face registers it with the host's atexit): a monitor still linked is a Python object.
    static void _ReleaseLinksAtExit();

    void _CleanUp() override;
    nb::object _ToString(nb::args args_, nb::kwargs kwargs_) override;

    int _GcTraverse(visitproc visit_, void* arg_) const { return tst_.Traverse(visit_, arg_); }
    void _GcClear() { tst_.Clear(); }

protected:
    // A part without static part (stand-ins of tests derive from it).
    _LcDynamicTLB();

private:
    std::optional<_EState> st_;         // `__st`
    std::optional<bool> bC_;            // `__bC`
    std::optional<_LcUpdateStamp> ut_;  // `__ut`
    _PyHeld<_LcStaticTLB> tst_;         // `__tst`: referenced, the block owns it
    std::optional<_ETaskXPhaseID> xph_;  // `__xph`
    std::optional<long long> xrn_;      // `__xrn`
};

class TARVIK_API _LcDummyDynamicTLB : public _LcDynamicTLB {
public:
    _LcDummyDynamicTLB();
    // Makes the shared dummy part when there is none.
    static void _CreateDummyTLB();
    // Cleans the shared dummy part up and drops it.
    static void _CleanUpDummyTLB();
};

// =============================================================================================
// Cease part
// =============================================================================================
class TARVIK_API _LcCeaseTLB : public _AOHooks<_AbsSlotsObject> {
public:
    // Taken as they are: the task's static part, the task's data mutex and whether it ends.
    _LcCeaseTLB(std::shared_ptr<_LcStaticTLB> lcStatTLB_, std::shared_ptr<_Mutex> md_, bool bEnding_);
    ~_LcCeaseTLB() override;

    // The monitor link is set and the block has its static part.
    virtual bool isValid();
    // eNone once the block is invalid, else its cease state (read under the block's mutex).
    virtual _ELcCeaseTLBState ceaseState();
    // The ceasing alive counter; nothing when invalid.
    virtual std::optional<long long> ceaseAliveCounter();
    // The gates opened so far; nothing when invalid.
    std::optional<_ELcCeaseGateFlag> _gateMask();

    // Nothing when invalid or deceased; else UpdateCeaseState(bEnding_), then the ending state
    // becomes deceased and any other state the next higher one.
    virtual void HopToNextCeaseState(bool bEnding_ = false);
    // Stores the update time; with `bEnding_` the state becomes ending (whatever it was).
    virtual void UpdateCeaseState(bool bEnding_);
    // Stores the update time and counts the ceasing alive counter up: the new count (nothing when
    // invalid).
    virtual std::optional<long long> IncrementCeaseAliveCounter();

    // In the pre-shut-down or shut-down phase while the monitor runs the coordinated shut-down.
    virtual bool _isCeasing();
    virtual bool _isEndingCease();
    virtual bool _isDeceased();
    // The gates the shut-down coordinator opened (an invalid block answers true: stop waiting).
    virtual bool _isCeasingGateOpened();
    virtual bool _isPreShutdownGateOpened();
    virtual bool _isShutdownGateOpened();
    // The linked monitor's answers (false when invalid).
    virtual bool _isCsdsEnabled();
    virtual bool _isCsdsRunning();
    virtual bool _isCsdsShutdownGateOpened();
    // A task in the ending state may stop waiting for the shut-down gate: no valid monitor, no
    // coordinated shut-down running, or the monitor's phase is the shut-down.
    virtual bool _hpDivAA();
    // The linked monitor drives the coordinated shut-down through the framework main runnable.
    virtual bool _isCsdsManagedByMR();
    // The linked monitor while it reports itself valid, else nullptr.
    std::shared_ptr<_LcMonitorImpl> _lcMonitor();

    // The gate openers: the gate's bit is added under the block's mutex, taken within `timeout_`
    // (nullptr: as long as it takes). A mutex not taken in time leaves the gate closed.
    void _OpenCeasingGate(const _Timeout* timeout_ = nullptr);
    void _OpenPreShutdownGate(const _Timeout* timeout_ = nullptr);
    void _OpenShutdownGate(const _Timeout* timeout_ = nullptr);
    // The same with a time-out handed in from Python (a _Timeout, or None).
    void _OpenGate(_ELcCeaseGateFlag gate_, nb::handle timeout_);

    // As stored (None after clean-up).
    std::shared_ptr<_LcStaticTLB> lcStaticTLB() const { return tst_.get(); }
    nb::object updateTime() const;
    std::optional<_LcUpdateStamp> updateStamp() const { return ut_; }

    // Replaces the monitor link of every cease block (nullptr removes it); checks nothing.
    static void _SetLcMonitorImpl(std::shared_ptr<_LcMonitorImpl> sukigin_);
    static std::shared_ptr<_LcMonitorImpl> _LinkedMonitor();

    // Invalidates the block under its mutex and empties its fields. The mutex is the task's and
    // stays usable: the task and its error handler go on guarding their data with it. Outside the
    // analysis: the wait for the mutex is bounded, and a block is invalidated also when its task
    // kept the mutex longer (every operation holds what it uses, and the GIL keeps the fields
    // whole).
    void _CleanUp() override TVK_NO_THREAD_SAFETY_ANALYSIS;
    nb::object _ToString(nb::args args_, nb::kwargs kwargs_) override;

    int _GcTraverse(visitproc visit_, void* arg_) const { return tst_.Traverse(visit_, arg_); }
    void _GcClear() { tst_.Clear(); }

protected:
    // A block without static part (stand-ins of tests derive from it).
    _LcCeaseTLB();

private:
    bool IsInvalid() { return !isValid(); }
    void UpdateCeaseStateLocked(bool bEnding_) TVK_REQUIRES(md_);
    // Adds the gate's bit under the mutex, taken within `timeout_` (nullptr: as long as it takes).
    void OpenGate(_ELcCeaseGateFlag gate_, const _Timeout* timeout_);

    std::optional<_LcUpdateStamp> ut_;     // `__ut`
    _PyHeld<_LcStaticTLB> tst_;            // `__tst`: not owned
    // `__md`: the task's data mutex (not owned). Guards the cease state and its counters, as the
    // shut-down coordinator takes it to open a gate. GIL: a taker may hold it; the wait releases
    // it.
    _MutexPtr md_;
    std::optional<_ELcCeaseTLBState> cst_ TVK_GUARDED_BY(md_);  // `__cst`
    std::optional<long long> cac_ TVK_GUARDED_BY(md_);         // `__cac`
    std::optional<int> cgf_ TVK_GUARDED_BY(md_);               // `__cgf`
};

// =============================================================================================
// Alarm status and task life-cycle block
// =============================================================================================
class TARVIK_API _TlbAlarmStatus : public _AbsSlotsObject {
public:
    // While set, the alarm coming on (the excess leaving 0) does not count as a change.
    static constexpr bool _bIVFLC = true;  // `__bIVFLC`

    _TlbAlarmStatus();

    // Stores the new alarm counter and excess, and whether the excess changed.
    void _UpdateLSA(long long ctrLSA_, double diffLSA_);
    bool _isLSAlarmON() const { return d_ && *d_ > 0; }
    bool _isLSAlarmOFF() const { return d_ && *d_ < 1; }
    bool _isLSAlarmChanged() const { return bC_.value_or(false); }
    std::optional<long long> _lsAlarmCounter() const { return c_; }
    std::optional<long long> _lsAlarmToggleCounter() const { return cff_; }
    std::optional<double> _lsAlarmExcess() const { return d_; }

    bool _HasHook(_EAOHook hook_) const override { return hook_ == _EAOHook::eCleanUp; }
    void _CleanUp() override;

private:
    std::optional<long long> c_;    // `__c`
    std::optional<bool> bC_;        // `__bC`
    std::optional<double> d_;       // `__d`
    std::optional<long long> cff_;  // `__cff`
};

class TARVIK_API _LcTLB : public _AOHooks<_AbsSlotsObject> {
public:
    // The life-sign alarm threshold in milliseconds.
    static constexpr int _LSAT = 2;  // `__LSAT`

    // Builds the static part; when it holds no badge the block stays invalid (already cleaned up).
    _LcTLB(nb::handle tskInst_, const std::shared_ptr<_Nisipi>& tskBadg_, const std::shared_ptr<_Kedriz>& xcard_,
           bool bUTask_);
    ~_LcTLB() override;

    bool isValid() const { return sw_ != nullptr; }
    bool isCleanedUp();
    bool isRunning();
    bool isTerminated();
    bool isTerminatedAfterStart();
    // What one cycle of the monitor asks of the block, read with one pin of its dynamic part: the
    // monitor walks every block at every cycle, so each look it saves counts for every task.
    struct MonitorLook {
        bool bGone = true;       // invalid or cleaned up (isCleanedUp)
        bool bMain = false;      // the block of the framework's main task
        bool bXTask = false;     // the block of an executable (user) task
        bool bTerminatedAfterStart = false;
        bool bRunning = false;
    };
    MonitorLook LookForMonitor();
    // The run number the dynamic part recorded; nothing when invalid.
    std::optional<long long> aliveCounter();
    // The cease part's counter; nothing without one.
    std::optional<long long> ceaseAliveCounter();
    std::shared_ptr<_LcStaticTLB> lcStaticTLB();
    std::shared_ptr<_LcDynamicTLB> lcDynamicTLB() { return td_.get(); }
    std::shared_ptr<_LcCeaseTLB> lcCeaseTLB() { return tc_.get(); }
    std::shared_ptr<_StopWatch> stopWatch() const { return sw_; }
    std::shared_ptr<_TlbAlarmStatus> _alarmStatus() const { return as_; }
    nb::object _taskInstance() const { return i_; }
    // The cease part's update time once it has one, else the dynamic part's.
    std::optional<_LcUpdateStamp> updateStamp();
    nb::object updateTime();
    // Whole milliseconds since the last update (days and seconds included), on the monotonic clock.
    std::optional<std::int64_t> elapsedTimeSinceLastUpdate();

    // Attaches the cease part (no checks).
    void _SetCeaseTLB(std::shared_ptr<_LcCeaseTLB> lcCeaseTLB_);
    // The per-update alarm check; answers `lsaReportStr_` (None for an invalid block). The interval
    // is the stop watch's relative reading unless a test hands one in (`intervalMS_`).
    nb::object _UpdateTLB(bool bCeaseMode_, nb::handle lsaReportStr_, std::optional<double> intervalMS_ = std::nullopt);

    void _CleanUp() override;
    nb::object _ToString(nb::args args_, nb::kwargs kwargs_) override;

    int _GcTraverse(visitproc visit_, void* arg_) const;
    void _GcClear();

private:
    nb::object i_;                          // `__i`: the task, not owned
    std::shared_ptr<_StopWatch> sw_;        // `__sw`
    bool bMain_ = false, bXTask_ = false;   // of the static part's badge copy, read at construction
    long long limitMS_ = 0;                 // the card copy's processing limit per monitor cycle, likewise
    _PyHeld<_LcDynamicTLB> td_;             // `__td`
    _PyHeld<_LcCeaseTLB> tc_;               // `__tc`
    std::shared_ptr<_TlbAlarmStatus> as_;   // `__as`
};

}  // namespace tarvikrte

TARVIK_ENUM_CASTER(tarvikrte::_ELcCeaseTLBState)
TARVIK_ENUM_CASTER(tarvikrte::_ELcCeaseGateFlag)
