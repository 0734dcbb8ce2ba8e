#pragma once
// The life-cycle guard (_Konuko), one per run of the framework: the only writer of the life-cycle
// state (_Tekuse), the way every other component reads it, and the owner of the guard thread.
//
// The life-cycle manager constructs it with its pass token and its call-back interface
// (_TILcManager), starts it with a start semaphore and its set-up runner, and stops, joins and
// releases it at the end. The guard thread runs the manager's whole set-up, gives the start
// semaphore once in every outcome, and then cycles: it watches the framework main task's alive
// counter while the main runnable manages the coordinated shut-down, and once the coordinated
// shut-down is enabled it either passes the three gates itself (through a shut-down coordinator) or
// waits until the main runnable has passed them; then it lets the manager finalise the stop.
//
// A gate wait also ends when the alive alarm is on and the main task no longer runs, or when the
// main task's cease walk is past the step that opens the gates: a main task that died or aborted
// while it managed the shut-down never holds the guard thread up.
//
// Lock order: the guard lock `__l` before the state's lock, in _native/lock_order.hpp (row 13); the
// contract is at its declaration.
// The guard's other fields are written with plain stores by the guard thread or the manager.
//
// Threads and the GIL: every operation needs the GIL; every wait (lock, sleep, join) releases it.
#include <nanobind/nanobind.h>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/fwenum.hpp"
#include "tarvikrte/_native/hold.hpp"
#include "tarvikrte/_native/locks.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/marufe.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/femeta.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/tasnan.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/tekuse.hpp"
#include "tarvikrte/_rfwpia/fiplud.hpp"
#include "tarvikrte/_rfwpia/lifmez.hpp"

namespace tarvikrte {

// Python name of this module.
inline constexpr const char* KONUKO_MODULE = "tarvikrte._rfw.fwssys.fwcore.lc.konuko";

class _Tekuse;
class _LcMonitorImpl;

// The host semaphore of a framework start and of the guard's start and stop handshake: the
// threading.Semaphore the life-cycle manager made (or the object a caller handed as one), which the
// guard thread gives once and the starting thread takes. A wrapper made from None or from nothing
// is none. Copies hold the same object. Needs the GIL for everything but the default construction,
// the test of none and the destruction.
class TARVIK_API HostSemaphore {
public:
    HostSemaphore() = default;  // none
    // The object as given (None is none).
    explicit HostSemaphore(nb::handle sem_);
    // A new host semaphore with the count 0, so that the guard thread's give is its one unit.
    static HostSemaphore New();
    ~HostSemaphore() { Release(); }
    HostSemaphore(const HostSemaphore&) = default;
    HostSemaphore(HostSemaphore&&) noexcept = default;
    HostSemaphore& operator=(const HostSemaphore&) = default;
    HostSemaphore& operator=(HostSemaphore&&) noexcept = default;

    bool isNone() const { return !o_.is_valid() || o_.is_none(); }
    explicit operator bool() const { return !isNone(); }
    // An instance of the host's semaphore class.
    bool isSemaphore() const;
    // Gives it once (its release()) and lets go of it: none afterwards. What the host raises
    // passes to the caller.
    void Give();
    // Takes its unit without waiting, as the host takes it (nothing for none).
    void TryTake() const;
    // The object (None for none), as Python sees it.
    nb::object py() const { return isNone() ? nb::none() : o_; }

    // Lets go of the object as an owner's destructor must (without the GIL where Python is gone).
    void Release() noexcept;
    // The object for the owner's garbage-collector traversal, and the collector's clear.
    int Visit(visitproc visit_, void* arg_) const;
    void Drop();

private:
    nb::object o_;
};

#define TVK_EKONUKOSTATE_MEMBERS(X) \
    X(eFailed, -1) X(eInitialized, 0) X(ePendingRun, 1) X(eRunning, 2) X(ePendingStop, 3) X(eDone, 4)
TARVIK_DECLARE_ENUM(_EKonukoState, int, FwIntEnum, true, TVK_EKONUKOSTATE_MEMBERS)

// What the guard thread remembers from one alive check to the next: the monitor's reading of
// the coordinated shut-down flag, the shut-down phase and the main task's alive counter, and the
// count of checks that raised the alarm. Only the guard thread writes it; nothing stands for a
// value not recorded (None in Python).
class TARVIK_API _LcMonData : public _AOHooks<_AbsSlotsObject> {
public:
    // `lcMonAACThreshold_`: the alarm count above which the alarm is on (nothing: never on).
    explicit _LcMonData(std::optional<long long> lcMonAACThreshold_);
    ~_LcMonData() override;

    std::optional<bool> isShutdownEnabled() const { return bS_; }
    void setShutdownEnabled(std::optional<bool> v_) { bS_ = v_; }
    std::optional<long long> aliveAlarmCounter() const { return aac_; }
    void setAliveAlarmCounter(std::optional<long long> v_) { aac_ = v_; }
    std::optional<long long> aliveCounter() const { return ac_; }
    void setAliveCounter(std::optional<long long> v_) { ac_ = v_; }
    std::optional<_ELcSDRequest> _hpDivAB() const { return csdph_; }
    std::optional<long long> _threshold() const { return trsh_; }
    bool isAliveAlarmOn() const { return aac_ && trsh_ && *aac_ > *trsh_; }
    // Records one reading of the monitor.
    void _Update(std::optional<bool> bSDEnabled_, std::optional<_ELcSDRequest> curSDPh_,
                 std::optional<long long> aliveCtr_);

    // The alarm counter as a number (0 while none), and one more.
    long long AlarmCount() const { return aac_.value_or(0); }
    void CountAlarm() { aac_ = AlarmCount() + 1; }

    void _CleanUp() override;
    nb::object _ToString(nb::args args_, nb::kwargs kwargs_) override { return nb::none(); }

    // It holds no Python object.
    int _GcTraverse(visitproc, void*) const { return 0; }
    void _GcClear() {}

private:
    std::optional<long long> trsh_;       // `__trsh`
    std::optional<bool> bS_;              // `__bS`
    std::optional<long long> aac_, ac_;   // `__aac`, `__ac`
    std::optional<_ELcSDRequest> csdph_;  // `__csdph`
};

class TARVIK_API _Konuko : public _IKonuko {
public:
    using _EKonukoState = tarvikrte::_EKonukoState;

    static constexpr long long __DEFAULT_RUN_CYCLE_LOOP_TIMESPAN_MS = 20;
    static constexpr long long __LC_MON_ALIVE_ALARM_COUNTER_THRESHOLD = 20;
    static constexpr long long __LOG_ALERT_TIMESPAN_MS = 3000;
    static constexpr long long __LOG_ALERT_AA_TIMESPAN_MS = 1000;
    static constexpr long long __MAX_EXEC_TIME_ALERT_TIMESPAN_MS = 0;
    static constexpr bool __bMAX_EXEC_TIME_ENABLED = false;
    static constexpr bool __bSET_LC_FAILURE_UPON_LC_MON_ALIVE_ALARM = true;
    static constexpr bool __bIGNORE_MRBL_STATE_UPON_LC_MON_ALIVE_ALARM = false;
    // The gate wait's poll, fixed (not the cycle time).
    static constexpr long long GATE_POLL_MS = 20;

    // The owner pass, and the registration as the process's guard unless one is registered
    // already; the rest of the construction is _Init's, once the object is owned.
    explicit _Konuko(nb::handle ppass_);
    ~_Konuko() override;
    // `zubesaTIF_`: the manager the guard calls back (null: none, a refusal).
    void _Init(const std::shared_ptr<_TILcManager>& zubesaTIF_);
    // A new guard owned by its Python object (for C++ owners), constructed.
    static _PyOwned<_Konuko> _Create(nb::handle ppass_, const std::shared_ptr<_TILcManager>& zubesaTIF_);

    // The minimum growth of the alive counter per guard cycle, fixed once per process (nothing
    // before the first alive check that needs it).
    static std::optional<long long> __MIN_OFFSET_RELATIVE_TO_LC_MON_CYCLE();
    // The offset for a run-phase period (None or anything but an integer counts as none) and a
    // cycle time; stores it when none is stored yet and answers the stored one.
    static long long _FixMinOffset(std::optional<long long> runPhaseFreqMS_, long long cycleMS_);
    // A period or time span as given: its value when it is an integer (not a truth value) within
    // 64 bits, else nothing.
    static std::optional<long long> _MSArg(nb::handle v_);

    // ---- the state and its writes -----------------------------------------------------------------
    std::shared_ptr<_ITekuse> _GGetTekuse(bool bBypassApiLock_ = false) override;
    bool _GSetLcOperationalState(_LcCompIDArg lcCID_, _LcFlagArg bStartStopFlag_,
                                 const std::shared_ptr<_IKozofu>& atask_) override;
    bool _GSetLcFailure(_LcCompIDArg failedCompID_, const std::shared_ptr<_Zarlez>& frcError_,
                        const std::shared_ptr<_IKozofu>& atask_, bool bSkipReply_, bool bInternalCall_) override;
    // The same for a caller that may give an object that is no framework task as the task
    // (`bForeignTask_`, refused here).
    bool _GSetLcOperationalState(_LcCompIDArg lcCID_, _LcFlagArg bStartStopFlag_,
                                 const std::shared_ptr<_IKozofu>& atask_, bool bForeignTask_);
    bool _GSetLcFailure(_LcCompIDArg failedCompID_, const std::shared_ptr<_Zarlez>& frcError_,
                        const std::shared_ptr<_IKozofu>& atask_, bool bForeignTask_, bool bSkipReply_,
                        bool bInternalCall_);

    // ---- the state queries ------------------------------------------------------------------------
#define TVK_KONUKO_QUERY_DECLARE_(name) bool name() override;
    TVK_ITEKUSE_FLAGS(TVK_KONUKO_QUERY_DECLARE_)
#undef TVK_KONUKO_QUERY_DECLARE_
    _PyOwned<_Butesav> butesav() override;
    bool HasLcCompFRC(_LcCompIDArg lcCID_, const std::shared_ptr<_IKozofu>& atask_) override;
    _PyOwned<_Butesav> GetLcCompFrcView(_LcCompIDArg lcCID_, const std::shared_ptr<_IKozofu>& atask_) override;
    // The state's own queries with the arguments as given (not validated).
    bool HasLcCompFRC(const _FrcCompKey& lcCID_, const _FrcTaskArg& atask_);
    _PyOwned<_Butesav> GetLcCompFrcView(const _FrcCompKey& lcCID_, const _FrcTaskArg& atask_);

    // ---- the guard thread --------------------------------------------------------------------------
    // The host's start of the guard thread runs on a helper thread while the calling thread waits
    // for it (see StartAside in konuko.cpp): an exception that a signal handler raises in that wait
    // (Ctrl-C on the main thread) is handed to `keepInterrupt_` and the wait goes on; without one,
    // the first is raised once the thread has been started. What comes before the host's start
    // (the refusals, the host thread's construction) raises as it comes.
    bool _GStart(const HostSemaphore& semStartStop_, const std::shared_ptr<_ZubesaSetupRunner>& zubesaSetupRunner_,
                 const std::function<void(nb::python_error&)>& keepInterrupt_ = nullptr);
    // The starting thread's wait for the end of the set-up: until the guard thread has given the
    // start semaphore, or has ended without giving it. It releases the GIL and wakes at the give;
    // on the main thread a signal handler that raises (Ctrl-C) ends it with its Python error set
    // (eInterrupted), and the caller may wait again.
    native::Take _GAwaitSetupEnd();
    void _GSetLcMonitorImpl(const std::shared_ptr<_LcMonitorImpl>& sukigin_);
    // A span of nothing, or of no more than 0, is refused (VFE_00347).
    void _GUpdateRunCycleLoopTimespanMS(std::optional<long long> rclTSMS_);
    bool _isGRunning() const;

    // ---- stop, join, clean-up ----------------------------------------------------------------------
    // Hands the guard thread the semaphore it gives once it has stopped (none: nothing to give).
    void _GStop(const HostSemaphore& semStartStop_);
    void _GJoin();
    // The guard's host thread, or none before its start and once cleaned up.
    HostThread _GHostThread() const { return h_; }
    bool __isInvalid() const { return !l_.IsSet(); }
    bool __isGStarted() const;
    bool __isGStopped() const;
    bool __isGFailed() const;
    // The guard state (nothing once cleaned up).
    std::optional<_EKonukoState> _state() const;
    long long _cycleMS() const { return f_.load(std::memory_order_relaxed); }

    bool _HasHook(_EAOHook hook_) const override { return hook_ != _EAOHook::eCleanUp; }
    nb::object _ToString(nb::args args_, nb::kwargs kwargs_) override;
    void _CleanUpByOwnerRequest() override;

    // The fields as stored (None when none), for tests.
    nb::object _Field(const char* name_);
    // The guard thread's body (bound for the host thread's target).
    void __RunHThread();

    int _GcTraverse(visitproc visit_, void* arg_) const;
    void _GcClear();

private:
    static constexpr int NO_STATE = -100;

    _Konuko(nb::handle ppass_, bool bRegister_);
    void SetState(_EKonukoState s_) { mst_.store(static_cast<int>(s_), std::memory_order_release); }
    bool StateIs(_EKonukoState s_) const { return mst_.load(std::memory_order_acquire) == static_cast<int>(s_); }
    // Drops the registration when it is this guard (a refused construction).
    void Unregister();
    template <class F>
    auto Query(F f_, decltype(f_(std::declval<_Tekuse&>())) invalid_) -> decltype(invalid_);
    // True when the state holds no failure flag now, read without the locks (false: ask under them).
    bool NoFailureBooked() const;
    void ReleaseSemaphore();
    // Ends the starting thread's wait for the set-up (once; later calls change nothing).
    void MarkSetupEnded();
    bool SetupStep();
    void Loop();
    void AliveCheck(const std::shared_ptr<_LcMonitorImpl>& mon_, _LcMonData& md_);
    void DriveShutdown(const std::shared_ptr<_LcMonitorImpl>& mon_, _LcMonData& md_);
    void GateWait(const std::shared_ptr<_LcMonitorImpl>& mon_, _LcMonData& md_, bool bPendingShutdownGate_);

    std::shared_ptr<_TimeAlert> a_;          // `__a`
    std::atomic<long long> f_{0};            // `__f` (0: none)
    HostThread h_;                           // `__h`
    // `__l`, the guard lock: serialises the state writes, the state queries and the text form; the
    // state takes its own lock inside (this one first: lock_order.hpp, row 13). Let go of at the
    // clean-up and kept by every operation that took it until it has left; the fields are not
    // guarded by it (the clean-up empties them; every operation pins what it uses). GIL: a taker may
    // hold it; the wait releases it.
    native::SharedLock l_;
    _PyHeld<_LcMonitorImpl> m_;              // `__m`
    HostSemaphore s_;                        // `__s`
    std::shared_ptr<_TimeAlert> aa_;         // `__aa`
    std::shared_ptr<_TimeAlert> am_;         // `__am`
    _PyHeld<_TILcManager> mi_;               // `__mi`
    _PyHeld<_LcMonData> md_;                 // `__md`
    _PyHeld<_Tekuse> st_;                    // `__st`
    _PyHeld<_ZubesaSetupRunner> msr_;        // `__msr`
    std::atomic<int> mst_{NO_STATE};         // `__mst`
    // Set once the set-up has ended (after the start semaphore was given, or when the guard thread
    // left without giving it); the starting thread waits for it on `setupQ_`.
    std::atomic<bool> bSetupEnded_{false};
    native::WaitQueue setupQ_;
    long long silent_ = 0;                   // checks in a row without a life sign (guard thread only)
    bool bRegistered_ = false;
    bool bInit_ = false;
};

}  // namespace tarvikrte

TARVIK_ENUM_CASTER(tarvikrte::_EKonukoState)
