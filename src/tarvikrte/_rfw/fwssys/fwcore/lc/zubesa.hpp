#pragma once
// The life-cycle manager (_LcManager): the one object per process that starts, sets up, stops,
// joins and shuts down the framework. It is the framework's API connector (the public API's
// framework-level calls arrive at it once it is published) and the manager interface through which
// the life-cycle guard calls back (component failures, shut-down requests, the stop finalisation).
//
// A start is two calls: _CreateStartupPolicy (the start-up policy, the start-up KPI book, the text
// database) and _CreateZubesa (the manager, the guard thread running the set-up while the starting
// thread waits on the start semaphore). A Ctrl-C never leaves a start half made: one that lands
// before the guard thread runs ends the start (what it made is released, nothing runs), one that
// lands later is counted and the start goes on to its end; either way the start then raises the
// first interrupt to its caller, with the framework running or not started.
//
// A join ends the run: it waits for the executable tasks as
// the runtime policies require, raises the pre-shut-down request, joins the guard thread, releases
// the manager and prints the life-cycle result. It answers whether the run ended without a failure
// and with every thread of the run ended: a task that the stop finalisation left behind (stuck in
// a call of its own), or a run that the join gave up at the second Ctrl-C of its end (wherever
// that landed), makes the answer false. Such threads are given up for the interpreter's exit, and
// a give-up ends the child processes still running, so that nothing of the run keeps the process
// waiting. No Ctrl-C ever leaves the join half done: each is booked where it lands.
//
// Nested records: _FwApiReturnRecord (the start's answer), _LcSDHelper (the first stop and join
// request, each 0 none, -1 internal, 1 external) and the set-up runner of the guard thread (the
// outside package's _ZubesaSetupRunner).
//
// Locks: the API lock `__la` (re-entrant, also the API connector's lock) and the stop/join lock
// `__ld` (re-entrant, separate): lock_order.hpp, rows S2 and S3. Neither is held during a wait:
// the waits for the tasks, for the guard thread and for units to end run without a lock of the
// manager, and so does every query the application's task object answers itself. The set-up, the
// scope steps, the guard's callbacks, the shut-down action and the stop finalisation take neither
// lock. Both locks release the GIL while a thread waits for them.
//
// Threads and the GIL: every operation needs the GIL; every wait releases it and wakes often
// enough for Ctrl-C on the main thread (booked with _BookKBI).
#include <nanobind/nanobind.h>
#include <atomic>
#include <memory>
#include <optional>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/hold.hpp"
#include "tarvikrte/_native/seam.hpp"
#include "tarvikrte/_rfw/fwssys/fwctrl/givog.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/femeta.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/konuko.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/mesovok.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/tasnan.hpp"
#include "tarvikrte/_rfwpia/fiplud.hpp"
#include "tarvikrte/_rfwpia/lifmez.hpp"

namespace tarvikrte {

// Python name of this module.
inline constexpr const char* ZUBESA_MODULE = "tarvikrte._rfw.fwssys.fwcore.lc.zubesa";

class _AbsFwService;
class _AbsKozofu;
class _LcDepManager;
class _LcMonitorImpl;
class _Satuvop;
class _Sizerim;
namespace zubesa_detail {
class StartInterrupts;
}
class _HCLZ;
class _Konuko;

// The stop/join request record: the first request of each kind wins.
class TARVIK_API _LcSDHelper : public _AbsSlotsObject {
public:
    _LcSDHelper() = default;

    bool __isValid() const { return valid_.load(); }
    bool _isStopRequestSubmitted() const { return __isValid() && sr_.load() != 0; }
    bool _isInternalStopRequestSubmitted() const { return __isValid() && sr_.load() == -1; }
    bool _isJoinRequestSubmitted() const { return __isValid() && jr_.load() != 0; }
    void _SetStopRequest(bool bInternal_ = false) { Set(sr_, bInternal_); }
    void _SetJoinRequest(bool bInternal_ = false) { Set(jr_, bInternal_); }
    // The fields (nothing once cleaned up).
    std::optional<int> _iSR() const { return __isValid() ? std::optional<int>(sr_.load()) : std::nullopt; }
    std::optional<int> _iJR() const { return __isValid() ? std::optional<int>(jr_.load()) : std::nullopt; }

    bool _HasHook(_EAOHook hook_) const override { return hook_ == _EAOHook::eCleanUp; }
    void _CleanUp() override { valid_.store(false); }

private:
    void Set(std::atomic<int>& field_, bool bInternal_);

    std::atomic<bool> valid_{true};  // `__bAS`
    std::atomic<int> sr_{0};         // `__iSR`
    std::atomic<int> jr_{0};         // `__iJR`
};

// A Python object the manager holds, of the kind `Kind` names. Copies hold the same object; an empty
// one (also a moved-from one) holds none. Needs the GIL but for the emptiness test.
template <class Kind>
class TARVIK_API _LcHeldObject {
public:
    _LcHeldObject() = default;
    // The object as given (None holds nothing).
    static Kind FromPython(nb::handle o_) {
        Kind k;
        if (o_.is_valid() && !o_.is_none()) k.o_ = nb::borrow(o_);
        return k;
    }
    ~_LcHeldObject() { _ReleasePyRefs({&o_}); }
    _LcHeldObject(const _LcHeldObject&) = default;
    _LcHeldObject(_LcHeldObject&&) noexcept = default;
    _LcHeldObject& operator=(const _LcHeldObject&) = default;
    _LcHeldObject& operator=(_LcHeldObject&&) noexcept = default;

    explicit operator bool() const { return o_.is_valid(); }
    // The object for Python (None when empty).
    nb::object face() const { return o_.is_valid() ? o_ : nb::none(); }

    int Traverse(visitproc visit, void* arg) const {
        Py_VISIT(o_.ptr());
        return 0;
    }
    void Clear() { native::GcDrop(o_); }

protected:
    nb::object o_;
};

// An application's task object that the manager holds: the main task the set-up was handed or the
// one the framework registered, the remote-controlled task of a task's configuration. Asked through
// AppTask and by the names its class answers.
class TARVIK_API _HeldXTask : public _LcHeldObject<_HeldXTask> {
public:
    // The main task the framework registered (empty while none is).
    static _HeldXTask RegisteredMain();
    // Its identifier as the task answers it (none for an empty one).
    _TaskIDArg taskUID() const;
    // Whether it runs, as the task answers it (false for an empty one).
    bool isRunning() const;
    // Detaches it from the framework as its class does it.
    void DetachFromFW() const;
};

// The answer of a successful start: the main task handed back and the semaphore the caller takes.
class TARVIK_API _FwApiReturnRecord {
public:
    _FwApiReturnRecord(_HeldXTask mainXT_, HostSemaphore syncSem_) : m_(std::move(mainXT_)), s_(std::move(syncSem_)) {}
    const _HeldXTask& mainXTask() const { return m_; }
    const HostSemaphore& syncSem() const { return s_; }

    int _GcTraverse(visitproc visit_, void* arg_) const;
    void _GcClear();

private:
    _HeldXTask m_;       // `__m`
    HostSemaphore s_;    // `__s`
};

class TARVIK_API _LcManager : public _FwApiConnector, public _TILcManager {
public:
    // Pauses and steps of the waits (milliseconds).
    static constexpr long long _STOP_PAUSE_MS = 5;
    static constexpr long long _TASKS_WAIT_MS = 100;
    static constexpr long long _JOIN_PAUSE_MS = 200;
    static constexpr long long _MXT_WAIT_STEP_MS = 20;
    static constexpr long long _XUNITS_POLL_MS = 100;
    // The budget of the stop finalisation's joins and main-thread wait, in all. It is the
    // finalisation's own: the waits of the run's end before it (the task manager's for the stopped
    // tasks to take their stop, the monitor's for their cease parts) keep their own bounds, and
    // none of them shortens it. Only a second Ctrl-C of the run's end gives the run up sooner.
    static constexpr long long _FINALIZE_BUDGET_MS = 10000;

    explicit _LcManager(nb::handle ppass_);
    ~_LcManager() override;
    // The construction, once the Python object exists (refusals book their code and leave a
    // cleaned-up object).
    void _Construct(const std::shared_ptr<_Satuvop>& suPolicy_, nb::handle startOptions_);

    // ---- API operations -------------------------------------------------------------------------------
    bool _IsLcErrorFree() override;
    bool _IsXTaskRunning(const _TaskIDArg& xtUID_) override;
    nb::object _GetLcFailure() override;
    nb::object _GetXTask(const _TaskIDArg& xtUID_) override;
    nb::object _GetCurXTask(bool bRcTask_ = false) override;
    // The same task with its driving task, connection and identifier, found in the one look-up.
    _APXTaskRef _GetCurXTaskRef() override;
    _APXTaskRef _GetXTaskRef(const _TaskIDArg& xtUID_) override;
    nb::object _GetCurRcTask() override;
    bool _StopFW() override;
    bool _JoinFW() override;
    nb::object _JoinTasks(nb::handle tasks_, nb::handle timeout_) override;
    nb::object _JoinProcesses(nb::handle procs_, nb::handle timeout_) override;
    std::optional<long long> _TerminateProcesses(nb::handle procs_) override;

    // ---- the guard's callbacks --------------------------------------------------------------------------
    bool _HMBS(nb::handle ppass_, nb::handle startOptions_, nb::handle mainXT_) override;
    void _TIFOnLcFailure(nb::handle failedCompID_, nb::handle frcError_, nb::handle atask_,
                         bool bPrvRequestReply_) override;
    bool _TIFOnLcShutdownRequest(std::optional<_ELcSDRequest> sdRequest_) override;
    void _TIFFinalizeStopFW(bool bCleanUpZubesa_) override { (void)__FinalizeStopFW(); }
    // The finalisation's answer: false when the manager is no longer the singleton.
    bool __FinalizeStopFW();

    // ---- the interpreter's exit ---------------------------------------------------------------------------
    // Before the host joins its threads at exit: a framework the application left running is stopped
    // and joined as StopTarvik and JoinTarvik would, or, while another thread joins it, stopped and
    // waited for (bounded by _EXIT_JOIN_WAIT_MS), so that the guard never counts the end of the
    // application's main thread as a failure and nothing of the run outlives the interpreter.
    static void _StopAndJoinAtExit();
    static constexpr long long _EXIT_JOIN_WAIT_MS = 60000;

    // ---- the start ---------------------------------------------------------------------------------------
    // The start's record once the set-up passed, else null.
    static std::shared_ptr<_FwApiReturnRecord> _CreateZubesa(const std::shared_ptr<_Satuvop>& startupPolicy_,
                                                             nb::handle startOptions_);
    // The start-up policy made with the owner pass, or null (the failure is booked and printed).
    static std::shared_ptr<_Satuvop> _CreateStartupPolicy(nb::handle ppass_);

    // ---- text form and release ---------------------------------------------------------------------------
    bool _HasHook(_EAOHook hook_) const override { return hook_ != _EAOHook::eCleanUp; }
    nb::object _ToString(nb::args args_, nb::kwargs kwargs_) override;
    void _CleanUpByOwnerRequest() override;

    // ---- internal accessors ------------------------------------------------------------------------------
    bool __hpDivBD() const { return !__HMDivDD(); }
    bool __hpDivBC();
    bool __hpDivBE() const { return Has(mi_); }
    std::shared_ptr<_ITekuse> __tekuse();
    _ELcScope __curLcScope() const;
    static bool __HMDivDD();
    static _HeldXTask __GetMainXTask() { return _HeldXTask::RegisteredMain(); }
    // The log reader service while one is required and defined (its power management enabled with
    // `bEnablePM_`), else null.
    static std::shared_ptr<_AbsFwService> __GetLogRDService(bool bEnablePM_ = false);
    bool __SetLcOpState(_ELcCompID lcCID_, bool bStartStopFlag_, const std::shared_ptr<_IKozofu>& atask_ = nullptr);
    // The same with the arguments as Python gave them (a task that is no framework task:
    // `bForeignTask_`): the guard checks them.
    bool __SetLcOpState(_LcCompIDArg lcCID_, _LcFlagArg bStartStopFlag_, const std::shared_ptr<_IKozofu>& atask_,
                        bool bForeignTask_);

    // ---- private operations (reached by tests under their mangled names) ---------------------------------
    bool __StopFW(bool bInternalRequest_ = false);
    // `bQuietIfJoining_`: a join that another thread requested already answers false without the
    // application's error report (the interpreter's exit then waits for that join instead).
    bool __JoinFW(bool bInternalRequest_ = false, bool bQuietIfJoining_ = false);
    bool __SetUp(nb::handle ppass_, nb::handle startOptions_, const _HeldXTask& mainXT_);
    bool __UpdateScope(_ELcScope srcScope_, _ELcScope dstScope_, bool bForceReinject_ = false, bool bFinalize_ = false);
    nb::tuple __JoinXUnits(bool bTasks_, nb::handle xunits_, nb::handle timeout_);
    // A shut-down request (nothing: the pre-shut-down request) on behalf of the task `atask_`
    // (null: none).
    void __HMDivDA(std::optional<_ELcSDRequest> sdRequest_ = std::nullopt,
                   const std::shared_ptr<_IKozofu>& atask_ = nullptr);

    // The manager singleton, or null.
    static std::shared_ptr<_LcManager> _sgltn();
    // The message prefix (UTF-8; empty while the text database serves none).
    static std::string __MSG_PREFIX();

    // The fields, for the Python face and the tests (none where empty).
    nb::object _Field(const char* name_) const;
    // The locks themselves (null once let go of), for the Python face.
    std::shared_ptr<native::RecursiveLock> _la() const { return la_.Share(); }
    std::shared_ptr<native::RecursiveLock> _ld() const { return ld_.Share(); }
    std::shared_ptr<_LcSDHelper> _sdh() const { return sdh_; }

    int _GcTraverse(visitproc visit_, void* arg_) const;
    void _GcClear();

private:
    template <class I>
    static bool Has(const _PyHeld<I>& h_) { return static_cast<bool>(h_); }
    // The history's state driver: the manager drives the phases it books.
    const _MesovokDriver* Driver() const { return drv_.get(); }
    void AddPhase(_EMesovok phase_);
    // The set-up's steps.
    bool SetUpDriver(nb::handle ppass_, nb::handle startOptions_, const _HeldXTask& mainXT_);
    bool BoostStep();
    bool SemiIPCStep();
    bool FullIPCStep();
    void CreateMonitorAndProxy();
    void KpiReport(bool bForce_ = false);
    // The start entry's steps. The interrupts of the start (`intr_`) are kept there once the
    // guard thread runs (see zubesa_start.cpp); before that, one ends the start.
    static std::shared_ptr<_FwApiReturnRecord> CreateAndSetUp(const std::shared_ptr<_Satuvop>& startupPolicy_,
                                                              nb::handle startOptions_,
                                                              zubesa_detail::StartInterrupts& intr_);
    bool GuardStartAndHandOver(const std::shared_ptr<_ZubesaSetupRunner>& runner_, zubesa_detail::StartInterrupts& intr_);
    void ReleaseAfterFailedStart(zubesa_detail::StartInterrupts& intr_);
    // What a start that an interrupt ended before the guard thread ran had made (the manager with
    // its guard): released, so that a later start of the process makes its own.
    static void ReleaseUnstarted(nb::handle ppass_, zubesa_detail::StartInterrupts& intr_);
    void LogReaderHandOver(bool bSetupOK_);
    bool PublishConnector();
    std::shared_ptr<_FwApiReturnRecord> EvaluateResult(bool bAsyncStartupOK_);
    void RollBackHistory();
    // The join's steps.
    void WaitForXTasks();
    void DetachMainXTask();
    // Whether the join released a run that left a thread running but did not fail.
    bool IsReleasedWithoutFailure() const;
    void JoinPhase();
    // The end of the run begins with its first stop request or its join (pufum::_MarkRunEnd): from
    // its second keyboard interrupt on, wherever that landed, the join gives the run up.
    void MarkRunEnd();
    // Gives the run up at once: nothing of it keeps the process waiting any more (threads, children).
    void GiveUpRun(const std::shared_ptr<_Konuko>& g_);
    // The stop finalisation's steps.
    void JoinStoppedTasks(const _TaskIDArg& uidMainXT_);
    void ReleaseJoinedTask(const std::shared_ptr<_AbsKozofu>& task_);
    static void AwaitThreadEnd(_AbsKozofu& task_, long long budgetMS_);
    void WaitMainThreadTask(const std::shared_ptr<_AbsKozofu>& task_, const _TaskIDArg& uidMainXT_, long long& budgetMS_);
    // The look-ups' readiness.
    bool LookupReady(bool bTBiblum_);
    // The calling thread's executable task (with `bRcTask_`, only a remote-controlled one) and the
    // remote-controlled task object of its configuration (`rc_`).
    // `rc_` is looked for only with `bWantRc_`.
    _APXTaskRef CurXTaskRef(bool bRcTask_, _HeldXTask& rc_, bool bWantRc_ = true);
    // The executable task with the identifier `xtUID_` (not 0), as _GetXTask finds and reports it.
    _APXTaskRef XTaskRef(const _TaskIDArg& xtUID_);
    // False when another request had started the shut-down first.
    bool StartShutdown(const std::shared_ptr<_IKozofu>& atask_);
    // The line that tells the shut-down began; never raises (a line that cannot go out is dropped
    // as unraisable, a keyboard interrupt booked).
    void ReportShutdownStart(bool bFailure_);
    _HCLZ* RunState() const;

    _HeldXTask m_;                 // `__m`, the main task handed back
    HostSemaphore s_;              // `__s`, the start's semaphore
    _PyHeld<_LcDepManager> dm_;    // `__dm`
    _PyHeld<_Konuko> gi_;          // `__gi`, the guard
    _PyHeld<_LcMonitorImpl> mi_;   // `__mi`, the monitor
    _PyHeld<_Sizerim> pi_;         // `__pi`, the proxy
    _PyHeld<_Satuvop> sup_;        // `__sup`, the start-up policy
    std::optional<_ELcScope> ts_;                 // `__ts`
    // `__la`, the API lock (also the connector lock of the API connector and the access point's
    // access lock: one lock that the three share), and `__ld`, the stop/join lock, taken inside
    // `__la` where both are held (lock_order.hpp, rows S2 and S3). Made at the construction, let go of at the
    // release and kept by every operation that took them until it has left; the fields are not
    // guarded by them (the release empties them). Neither is held during a wait. GIL: a taker may
    // hold them; the wait releases it.
    native::SharedLock la_;
    native::SharedLock ld_ TVK_ACQUIRED_AFTER(la_);
    std::shared_ptr<_MesovokHistory> xh_;         // `__xh`
    std::shared_ptr<_KpiLogBook> kpi_;            // `__kpi`
    std::shared_ptr<_LcSDHelper> sdh_;            // `__sdh`
    std::shared_ptr<_HCLZ> rs_;                   // `__rs`
    std::shared_ptr<_MesovokDriver> drv_;
    long long pid_ = 0;  // the process that constructed the manager (a forked child has none of its threads)
    // Set once the end of the run gave up on a thread that still runs: a task that the stop
    // finalisation left behind, or the guard thread that a join stopped waiting for. That run has
    // not ended cleanly, and its join answers false. Written by the guard thread or the joining
    // one, read by the joining one; never reset (the release leaves it).
    std::atomic<bool> bLeftRunning_{false};
};

}  // namespace tarvikrte
