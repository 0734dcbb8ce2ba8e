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
// What changed: the monitor's life-sign update does not walk every block at every cycle. A block in
// a monitor's table marks its task in the monitor's change log (_LcChangeLog) whenever something
// the update reads of it changes (the recorded state, the cleaned-up flag, the block's clean-up),
// and the update looks only at the marked blocks. The one thing that changes without a mark is the
// life-sign reading of a block that takes one at every cycle: its interval is the span since the
// previous cycle, the same for every such block, so the update looks only at the blocks whose
// limit that span exceeds by more than the alarm threshold (an alarm), and every other cycle counts
// for the block as a reading without an alarm, taken into account when the block or its alarm
// status is next looked at or asked (the cycles owed, see _LcTLB's readings).
//
// Times: each update records the local wall-clock time (updateTime, built as a date-time value
// only when asked) and the runtime's monotonic clock, from which the elapsed time since the last
// update is measured in whole milliseconds.
//
// Threads and the GIL: every operation needs the GIL, which also serialises the parts' own
// fields (the cycles a block owes included: the monitor's update settles them under its table
// mutex, a query of the block under the GIL alone); the cease part additionally takes the task's
// data mutex (a framework mutex, which releases the GIL while it waits) around its state, as the
// shut-down coordinator does to open a gate. No part takes a lock of its own; the change log has
// one, a leaf.
#include <nanobind/nanobind.h>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/hold.hpp"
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
namespace native {
class SharedArena;  // arena.hpp
}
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
    // Whole milliseconds elapsed since the stamp, on the monotonic clock.
    std::int64_t ElapsedMS() const;
};

// =============================================================================================
// Change log of a monitor
// =============================================================================================
// The tasks whose blocks the next cycle of a monitor has to look at again, and the cycles the
// monitor completed. One per monitor, shared with the blocks of its table (each keeps it while it
// is in the table); it outlives the monitor while a block still holds it, and then takes marks no
// cycle will read.
class TARVIK_API _LcChangeLog {
public:
    // A completed cycle of the monitor: its number (1 for the first) and the end of its life-sign
    // readings, in microsecond ticks of the runtime clock. Number 0: no cycle yet.
    struct Cycle {
        long long n = 0;
        std::int64_t endUS = 0;
    };

    // Marks the task `tskID_` for the next cycle.
    void Mark(long long tskID_);
    // The same, unless `seen_` names the current take: the task is marked since the last take
    // already (the cycle that takes that mark looks at the block as it is by then). `seen_` names
    // the current take afterwards. Needs the GIL (see the comment inside).
    void MarkOnce(long long tskID_, std::uint64_t& seen_);
    // MarkOnce would mark the task: `seen_` names no take, or an earlier one. Takes no lock.
    bool Owes(std::uint64_t seen_) const { return seen_ != takes_.load(std::memory_order_acquire); }
    // The tasks marked since the last take, a task as often as it was marked, into `into_`
    // (emptied first), whose room the log keeps for the next marks: once both have grown, neither
    // a mark nor a take allocates.
    void Take(std::vector<long long>& into_);
    Cycle lastCycle() const;
    // Written by the monitor's cycle, once it has looked at every block it had to.
    void Completed(Cycle cycle_);
    // The lock of the log, for a test that holds it while a mark waits for it.
    native::RecursiveLock& _lockOfTests() const { return l_; }

private:
    // Guards both fields. A leaf (lock_order.hpp): nothing is taken under it. GIL: a taker may
    // hold it; the wait releases it.
    mutable native::RecursiveLock l_{native::LockRow::eMonitorChangeLog};
    std::vector<long long> marks_ TVK_GUARDED_BY(l_);
    Cycle last_ TVK_GUARDED_BY(l_);
    // The takes so far: written under l_ with each take, read without it by MarkOnce.
    std::atomic<std::uint64_t> takes_{0};
};

// Where a block of a monitor's table marks its task.
// A task's state changes a few times between two cycles of the monitor: once marked, it is not
// marked again before the next take.
struct TARVIK_API _LcWatch {
    static constexpr std::uint64_t kNoTake = ~std::uint64_t{0};
    std::shared_ptr<_LcChangeLog> log;
    long long tskID = 0;
    // The log's take at this watch's last mark (kNoTake: none yet).
    mutable std::uint64_t seen = kNoTake;
    void Mark() const {
        if (log) log->MarkOnce(tskID, seen);
    }
    // Mark would mark the task (and so may wait for the log's lock). Takes no lock.
    bool Owed() const { return log && log->Owes(seen); }
};

// =============================================================================================
// Static part
// =============================================================================================
class TARVIK_API _LcStaticTLB : public _AOHooks<_AbsSlotsObject> {
public:
    // Takes copies of the card, then of the badge (made in `arena_` when one is given: the block's
    // arena, see _LcTLB); without both the part reports VFE_00420 and stays invalid (already
    // cleaned up). The card is only read: its caller keeps it alive for the call.
    _LcStaticTLB(const std::shared_ptr<_Nisipi>& tskBadg_, _Kedriz* xcard_, bool bUTask_,
                 native::SharedArena* arena_ = nullptr);
    ~_LcStaticTLB() override;

    bool isValid() const { return tb_ != nullptr; }
    std::optional<bool> isXTaskTLB() const { return bU_; }
    std::shared_ptr<_Nisipi> nisipi() const { return tb_; }
    std::shared_ptr<_Kedriz> xCard() const { return xc_; }
    // The badge copy's task name and UID (nothing when invalid).
    std::optional<std::string> dtaskName() const;
    std::optional<long long> dtaskUID() const;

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
    // The same with a static part made in C++ (its block's), held without a search for a Python
    // object that owns it.
    explicit _LcDynamicTLB(_CppMade<_LcStaticTLB> lcStatTLB_);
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
    // The time of the last update (the face hands it out as a local date-time value).
    std::optional<_LcUpdateStamp> updateStamp() const { return ut_; }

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
    // _UpdateDynTLB of this class in two steps, for its task, which updates the part its monitor
    // made at every change of its state and phase (a derived part answers its own _UpdateDynTLB):
    // the record answers whether the task is owed a mark, which _MarkRecorded then makes. The
    // record needs the GIL and releases it nowhere, so a caller
    // that holds the GIL may call it through its hold's raw pointer (nothing can let go of the
    // part meanwhile); the mark may wait for the change log's lock, which releases the GIL, so its
    // caller keeps the part alive for it (a pin).
    bool _RecordDynUpdate(std::optional<_EState> tskState_, std::optional<long long> euRNumber_,
                          std::optional<_ETaskXPhaseID> xphaseID_, std::optional<bool> bCleanedUp_);
    void _MarkRecorded() const { w_.Mark(); }
    // The cease part the linked monitor makes for this part's task (nullptr when cleaned up or
    // without a monitor).
    virtual std::shared_ptr<_LcCeaseTLB> _CreateCeaseTLB(const std::shared_ptr<_Mutex>& md_, bool bEnding_);
    // From now on a change of the recorded state or of the cleaned-up flag, and the clean-up, mark
    // the task in `watch_` (the block sets it when its monitor's table takes it).
    void _Watch(_LcWatch watch_) { w_ = std::move(watch_); }

    // ---- class operations ---------------------------------------------------------------------
    // The dynamic part of the block that the linked monitor answers for the task, or nullptr.
    static std::shared_ptr<_LcDynamicTLB> _CreateTLB(_AbsKozofu& tskInst_, const std::shared_ptr<_Nisipi>& tskBadg_,
                                                     const std::shared_ptr<_Kedriz>& xcard_, bool bUTask_);
    // The same made into `hold_` (emptied when there is none): the dynamic part of a block the
    // monitor made is held as the object made in C++ it is. The card is pinned by the caller: the
    // monitor's own block making only copies it, and an owner of it is made only for a stand-in
    // (the seam's link, a derived monitor) that is handed one.
    static void _HoldNewTLB(_PyHeld<_LcDynamicTLB>& hold_, _AbsKozofu& tskInst_, const std::shared_ptr<_Nisipi>& tskBadg_,
                            const _PyHeld<_Kedriz>::Pin& xcard_, bool bUTask_);
    // The shared dummy part, or nullptr.
    static std::shared_ptr<_LcDynamicTLB> _GetDummyTLB();
    // Replaces the monitor link (nullptr removes it); checks nothing.
    static void _SetLcMonitorImpl(std::shared_ptr<_LcMonitorImpl> sukigin_);
    // The linked monitor, valid or not (nullptr: none).
    static std::shared_ptr<_LcMonitorImpl> _LinkedMonitor();
    // Counts every change of the link: a part is valid only while a monitor is linked, so a
    // change reaches every part at once, without a mark of its own.
    static std::uint64_t _LinkEpoch();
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
    // _isCsdsEnabled as the update asks it, at every cycle of every task.
    bool CsdsEnabledNow();

    _LcWatch w_;                        // none until a monitor's table takes the block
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
    // Whether a gate opener may take the mutex at all (a block without one opens nothing, and
    // its time-out is not looked at).
    bool _CanOpenGate() { return !IsInvalid() && md_ != nullptr; }

    // As stored (None after clean-up).
    std::shared_ptr<_LcStaticTLB> lcStaticTLB() const { return tst_.get(); }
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
    // Every answer takes the cycles owed into account first.
    bool _isLSAlarmON();
    bool _isLSAlarmOFF();
    bool _isLSAlarmChanged();
    std::optional<long long> _lsAlarmCounter();
    std::optional<long long> _lsAlarmToggleCounter();
    std::optional<double> _lsAlarmExcess();

    // The status of a block that takes a reading at every cycle of the monitor of `log_` without
    // being looked at: each cycle completed after cycle `seen_` is an update without an alarm (a
    // counter of 0, no excess), applied when the status is next asked or updated. nullptr: the
    // status owes nothing from now on (what it owed so far is applied first).
    void _OweQuietCycles(std::shared_ptr<_LcChangeLog> log_, long long seen_);

    bool _HasHook(_EAOHook hook_) const override { return hook_ == _EAOHook::eCleanUp; }
    void _CleanUp() override;

private:
    // Applies the cycles owed up to the monitor's last completed one.
    void Settle();
    void Update(long long ctrLSA_, double diffLSA_);

    std::optional<long long> c_;    // `__c`
    std::optional<bool> bC_;        // `__bC`
    std::optional<double> d_;       // `__d`
    std::optional<long long> cff_;  // `__cff`
    std::shared_ptr<_LcChangeLog> owedTo_;  // the monitor's log while cycles are owed
    long long seen_ = 0;                    // the last cycle taken into account
};

class TARVIK_API _LcTLB : public _AOHooks<_AbsSlotsObject> {
public:
    // The life-sign alarm threshold in milliseconds.
    static constexpr int _LSAT = 2;  // `__LSAT`

    // Builds the static part; when it holds no badge the block stays invalid (already cleaned up).
    // The card is only read (copied): its caller keeps it alive for the call.
    _LcTLB(_LcTaskObject tskInst_, const std::shared_ptr<_Nisipi>& tskBadg_, _Kedriz* xcard_, bool bUTask_);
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
    // The monitor's look at the block in its cycle `cycle_`, whose readings end at `cycleUS_`
    // (microsecond ticks): the cycles owed are taken into account, the block is looked at, and a
    // block the update counts gets the alarm check of _UpdateTLB (which adds nothing to the
    // update's report). `bReads`: the check took a life-sign reading, as it will at every cycle
    // until something changes, so that every later cycle without an alarm is owed.
    struct CycleVisit {
        MonitorLook look;
        bool bReads = false;
    };
    CycleVisit _VisitInCycle(long long cycle_, std::int64_t cycleUS_);
    // Joins the table of the monitor whose change log `watch_` names: the block and its dynamic
    // part mark their task there at every change the monitor's update reads, and the block is
    // marked at once.
    void _Watch(_LcWatch watch_);
    // The card copy's processing limit per monitor cycle, read at construction.
    long long limitMS() const { return limitMS_; }
    // Whether the static part's badge copy is the main task's, read at construction.
    bool isMainTLB() const { return bMain_; }
    // The run number the dynamic part recorded; nothing when invalid.
    std::optional<long long> aliveCounter();
    // The cease part's counter; nothing without one.
    std::optional<long long> ceaseAliveCounter();
    std::shared_ptr<_LcStaticTLB> lcStaticTLB();
    std::shared_ptr<_LcDynamicTLB> lcDynamicTLB() { return td_.get(); }
    // The same as the object made in C++ that it is: the block makes its dynamic part itself and
    // holds no other.
    _CppMade<_LcDynamicTLB> lcDynamicMade() const { return _CppMade<_LcDynamicTLB>::Adopt(td_.get()); }
    std::shared_ptr<_LcCeaseTLB> lcCeaseTLB() { return tc_.get(); }
    // The stop watch; a reader that takes relative readings of it asks _ReadableStopWatch.
    std::shared_ptr<_StopWatch> stopWatch() const { return sw_; }
    // The stop watch with the cycles owed taken into account (its last relative reading ends at
    // the monitor's last cycle); the block is marked, so that the next cycle takes a reading of
    // its own instead of counting on the span since the previous one.
    std::shared_ptr<_StopWatch> _ReadableStopWatch();
    std::shared_ptr<_TlbAlarmStatus> _alarmStatus() const { return as_; }
    const _LcTaskObject& _taskInstance() const { return i_; }
    // The cease part's update time once it has one, else the dynamic part's.
    std::optional<_LcUpdateStamp> updateStamp();
    // Whole milliseconds since the last update (days and seconds included), on the monotonic clock.
    std::optional<std::int64_t> elapsedTimeSinceLastUpdate();

    // Attaches the cease part (no checks).
    void _SetCeaseTLB(std::shared_ptr<_LcCeaseTLB> lcCeaseTLB_);
    // The per-update alarm check; false for an invalid block (whose update hands back no report).
    // The interval is the stop watch's relative reading unless a test hands one in (`intervalMS_`).
    bool _UpdateTLB(bool bCeaseMode_, std::optional<double> intervalMS_ = std::nullopt);

    void _CleanUp() override;
    nb::object _ToString(nb::args args_, nb::kwargs kwargs_) override;

    int _GcTraverse(visitproc visit_, void* arg_) const;
    void _GcClear();

private:
    // The alarm check: the reading is `intervalMS_` when given, else the stop watch's relative
    // reading up to `endUS_` (nothing: now). Answers whether it updated the alarm status.
    bool CheckAlarm(std::optional<double> intervalMS_, std::optional<std::int64_t> endUS_);
    // Takes the cycles owed into account: the stop watch's relative readings end at the monitor's
    // last completed cycle, and so does the alarm status.
    void SettleReadings();

    _LcTaskObject i_;                       // `__i`: the task, not owned
    std::shared_ptr<_StopWatch> sw_;        // `__sw`
    bool bMain_ = false, bXTask_ = false;   // of the static part's badge copy, read at construction
    long long limitMS_ = 0;                 // the card copy's processing limit per monitor cycle, likewise
    _PyHeld<_LcDynamicTLB> td_;             // `__td`
    _PyHeld<_LcCeaseTLB> tc_;               // `__tc`
    std::shared_ptr<_TlbAlarmStatus> as_;   // `__as`
    // The table's watch, and the readings owed: while `bReads_`, the block takes a reading at every
    // cycle of its monitor, and its stop watch's last relative reading stands for cycle `readAt_`.
    _LcWatch w_;
    bool bReads_ = false;
    long long readAt_ = 0;
};

}  // namespace tarvikrte

TARVIK_ENUM_CASTER(tarvikrte::_ELcCeaseTLBState)
TARVIK_ENUM_CASTER(tarvikrte::_ELcCeaseGateFlag)
