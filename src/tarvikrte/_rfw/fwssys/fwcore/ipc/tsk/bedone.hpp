#pragma once
// Framework thread (_Bedone): the framework task backed by one host thread, a new one
// (threading.Thread, not daemon unless its creator is, with the thread body as its target) or an
// adopted running one. It runs a plain target callable, or drives a user task (one without message
// queues) through set-up, cyclic run phase and tear-down, each callback through its user-task API
// executor (_XTaskApiExecutor), follows life-cycle mode changes, walks cease mode in a coordinated
// shut-down and sends the user task's messages to the message dispatcher.
//
// Creation is two steps like every protocol object made for Python: the Python object with its C++
// object, then _Construct with the inputs; the factory _CreateThread does both and answers None
// for a failed construction. Construction, start, stop, join and the thread body follow the task
// protocol of the abstract framework task (gomure.hpp), with the hooks below where what the
// thread drives decides; a failed construction leaves through one exit, which undoes what was
// attached.
//
// Start handshake: the starter hands a taken _BinarySemaphore to _StartTask, which parks it under
// the task-state mutex (state ePendingRun) and starts the host thread; the thread body sets
// eRunning, takes it over and gives it; the starter's take then returns. Every exit of the body
// goes through one place, which gives a semaphore it took over and did not give yet, sets the end
// state (eFailed when the target raised) and releases the synchronisation resources the task
// holds. A start whose host thread cannot be started answers false and leaves no semaphore parked.
//
// Threads and the GIL: every operation needs the GIL. The body runs the target and the user task's
// callbacks with the GIL held; every wait (mutexes, the start semaphore, sleeps, join slices)
// releases it. Locks of one thread: its API mutex before its task-state mutex. At the
// host's thread shut-down (before it joins the non-daemon threads) every running thread that
// drives a user task is asked to stop, so that an application that forgot to stop one still exits
// after its current cycle.
#include <nanobind/nanobind.h>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/seam.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/fws/sudemip.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/pifoli.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/gomure.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/kabonek.hpp"

namespace tarvikrte {

class _Bedone;
class _BinarySemaphore;
class _Kedriz;
class _Mutex;
class _UTaskApiGuide;
class _Zarlez;
using _BedonePtr = std::shared_ptr<_Bedone>;

// =============================================================================================
// User-task API executor
// =============================================================================================
// Executes one user-task callback (run, set-up or tear-down) of the thread its guide belongs to,
// checks and converts the answer into an execution command, records it in the guide, turns an abort
// into a task failure and hands an exception of the callback to the exception handler.
class TARVIK_API _XTaskApiExecutor : public _AOHooks<_AbsSlotsObject> {
public:
    // The exception handler: called with the (classified) exception, answers the command to follow.
    using XcpHandler = std::function<_EExecutionCmdID(nb::handle xcp_)>;

    _XTaskApiExecutor() = default;
    ~_XTaskApiExecutor() override;
    // The construction checks (VFE_00236 to VFE_00244); a failed one leaves an invalid executor.
    // `fid_`: the callback's tag (none for a value that is none).
    void _Construct(const std::shared_ptr<_UTaskApiGuide>& apiGuide_, std::optional<_EUTaskApiFuncTag> fid_,
                    XcpHandler xcpHdlr_);
    // The application's form: the handler is its callable (none: no handler), its answer taken for
    // the command it stands for.
    void _Construct(const std::shared_ptr<_UTaskApiGuide>& apiGuide_, std::optional<_EUTaskApiFuncTag> fid_,
                    AppCallable xcpHdlr_);

    bool _isInvalid() const { return !ag_ || !fid_; }
    _EExecutionCmdID _Execute();
    std::optional<std::string> _logPrefix() const;

    void _CleanUp() override;
    nb::object _ToString(nb::args args_, nb::kwargs kwargs_) override;

    int _GcTraverse(visitproc visit_, void* arg_) const;
    void _GcClear();

private:
    // What one execution works on: its own holds of the executor's fields.
    struct Run {
        _PyHeld<_UTaskApiGuide>::Pin ag;
        AppCallable af;
        XcpHandler xh;
        std::shared_ptr<_Bedone> thr;  // the thread, held for the execution
        _Bedone* ht;
        _EUTaskApiFuncTag fid;
        _ETaskXPhaseID xph;
    };
    // The thread, while the guide still holds it (the answer holds it too); nullptr once the guide
    // let it go: `ht_` alone is never used, the thread may be gone.
    std::shared_ptr<_Bedone> HeldThread() const;
    AppCallable LookUpCallback();
    _ExecAnswer CallCallback(const Run& r_, bool& bDone_);
    void ProcXRAbort(_Bedone& ht_);

    _PyHeld<_UTaskApiGuide> ag_;             // `__ag` (held as its Python object)
    std::optional<bool> bTD_;                // `__bTD`: tear-down executed
    AppCallable af_;                         // `__af`: the callback
    std::optional<_EUTaskApiFuncTag> fid_;   // `__fid`
    _Bedone* ht_ = nullptr;                  // `__ht`: the thread (its identity; see HeldThread)
    std::optional<_ETaskXPhaseID> xph_;      // `__xph`
    XcpHandler xh_;                          // `__xh`
    AppCallable xhPy_;                       // a handler the application gave
public:
    // The fields as stored (for the Python face).
    std::optional<bool> _bTD() const { return bTD_; }
    std::optional<_EUTaskApiFuncTag> _fid() const { return fid_; }
    std::optional<_ETaskXPhaseID> _xph() const { return xph_; }
    const AppCallable& _af() const { return af_; }
    const _PyHeld<_UTaskApiGuide>& _ag() const { return ag_; }
    std::shared_ptr<_Bedone> _ht() const { return HeldThread(); }
};

// =============================================================================================
// Framework thread
// =============================================================================================
class TARVIK_API _Bedone : public _AbsKozofu, public _IXMsgSender {
public:
    // User-task references: the agent of the connection (not owned).
    class TARVIK_API _UTRefs : public _AOHooks<_AbsSlotsObject> {
    public:
        explicit _UTRefs(const std::shared_ptr<_IUTaskConn>& utConn_);
        ~_UTRefs() override;
        std::shared_ptr<_IUTAgent> _utAgent() const { return a_.get(); }
        void _CleanUp() override { a_.reset(); }
        nb::object _ToString(nb::args, nb::kwargs) override { return nb::str(""); }
        // An agent that Python made is held as its Python object: the collector sees this hold.
        int _GcTraverse(visitproc visit_, void* arg_) const;
        void _GcClear();

    private:
        _PyHeld<_IUTAgent> a_;  // `__a`
    };

    // The executors of the user-task callbacks by tag, each held as its Python object.
    class TARVIK_API _XTaskExecutorTable : public _AOHooks<_AbsSlotsObject> {
    public:
        using Table = std::map<long long, _PyHeld<_XTaskApiExecutor>>;
        // An executor lent for a call: kept alive while the reference lives.
        using Ref = _PyHeld<_XTaskApiExecutor>::Pin;
        explicit _XTaskExecutorTable(Table dictExecutors_);
        ~_XTaskExecutorTable() override;
        // None for a tag without executor and once cleaned up.
        Ref _GetApiExecutor(_EUTaskApiFuncTag fid_) const;
        void _CleanUp() override;
        nb::object _ToString(nb::args, nb::kwargs) override { return nb::str(""); }
        int _GcTraverse(visitproc visit_, void* arg_) const;
        void _GcClear();

    private:
        std::optional<Table> dx_;  // `__dx`
    };

    // The constructor's inputs: the profile, whether the thread is enclosed automatically, else
    // the values of a profile of the thread's own as Python values (an invalid handle counts as
    // None).
    struct Args {
        _TaskProfileArg fwthrdPrf_;
        bool bAEnclHThrd_ = false;
        nb::handle utaskConn_, taskName_, enclHThrd_, bASEnclHThrd_, thrdTgtCIF_;
        bool bBeprak_ = false;
        nb::handle args_, kwargs_, tpAttrs_, txCard_;
    };

    _Bedone() = default;
    ~_Bedone() override;

    // The construction once the Python object exists (the task protocol's ConstructTask with
    // this thread's profile, identity, card and API guide); a refused one leaves it invalid.
    void _Construct(const Args& args_);
    // The factory: a new thread, or nullptr when its construction failed.
    static std::shared_ptr<_Bedone> _CreateThread(const Args& args_);
    static _Bedone* FromPython(nb::handle obj_);

    // ---- interface members ---------------------------------------------------------------------
    bool _isInvalid() override { return md_ == nullptr; }
    bool _validityIsOwn() const override { return true; }  // the data mutex, let go of once
    bool _hpKA() override;
    std::optional<std::string> _abortingAnswer() override;
    bool _isAutoStartEnclHThrdEnabled() override;
    std::shared_ptr<_IXUnit> _dxUnit() override;
    std::shared_ptr<_AbsFwProfile> _daprofile() override;
    std::shared_ptr<_Kedriz> _xcard() override;
    // The card for a use in place (no shared pointer made), and its hold (for its Python object).
    _PyHeld<_Kedriz>::Pin _xcardPin() const { return xc_.pin(); }
    const _PyHeld<_Kedriz>& _xcardHeld() const { return xc_; }
    std::shared_ptr<_Mutex> _tdMtx() override { return md_; }
    std::optional<std::string> _logPrefixCtr() override;
    std::optional<_ELcCompID> _GetLcCompID() override { return LcCompID(); }
    void _PropagateSizerim(const std::shared_ptr<_ISizerim>& sizerim_ = nullptr) override;
    bool _StartTask(const std::shared_ptr<_BinarySemaphore>& semStart_, const std::shared_ptr<_ZatekPreCheck>& tskOpPCheck_,
                    _IKozofu* curTask_) override;
    // The start with `bSemGiven_` telling whether the starter passed anything as its semaphore
    // (something that is no binary semaphore arrives as nullptr and is refused like a missing one,
    // or like any semaphore for an adopted thread).
    bool StartTask_(const std::shared_ptr<_BinarySemaphore>& semStart_, bool bSemGiven_,
                    const std::shared_ptr<_ZatekPreCheck>& tskOpPCheck_, _IKozofu* curTask_);
    bool _StopTask(bool bCancel_, const std::shared_ptr<_BinarySemaphore>& semStop_,
                   const std::shared_ptr<_ZatekPreCheck>& tskOpPCheck_, _IKozofu* curTask_) override;
    bool _JoinTask(const std::shared_ptr<_Timeout>& timeout_, const std::shared_ptr<_ZatekPreCheck>& tskOpPCheck_,
                   _IKozofu* curTask_) override;

    // ---- life-cycle client ----------------------------------------------------------------------
    _ELcCompID LcCompID();
    // The error handler's callback: `cbID_` an _EVotofCBID member, `curFE_` the pending error (an
    // error log or None); anything else answers abort (VFE_00487).
    _EExecutionCmdID _ProcErrorHandlerCallback(nb::handle cbID_, nb::handle curFE_ = nb::handle(),
                                               nb::handle lstFFE_ = nb::handle()) override;
    _EExecutionCmdID ProcErrorHandlerCallback(_EVotofCBID cbID_, const std::shared_ptr<_Zarlez>& curFE_);
    bool _PcIsMonitoringLcModeChange() override;
    nb::object _PcClientName() override { return nb::cast(dtaskName()); }
    _ETaskSelfCheckResultID _PcSelfCheck() override;
    _EExecutionCmdID _HMPKME(std::optional<_ELcOperationModeID> nm_) override;
    bool _isInLcCeaseMode() { return __isInLcCeaseMode(); }
    bool _OnTENotification(const std::shared_ptr<_Zarlez>& errLog_);
    std::shared_ptr<_LcCeaseTLB> _CreateCeaseTLB(bool bEnding_ = false);

    // ---- error handler's hooks ------------------------------------------------------------------
    // The command the thread's execution state calls for.
    _EExecutionCmdID _MapExecStateCmd();
    _EExecutionCmdID _EhMapExecState() override { return _MapExecStateCmd(); }

    // ---- message sending ------------------------------------------------------------------------
    bool _SendMessage(nb::handle msg_);
    // The send operator of the user task this thread drives (kubnip.hpp): every message checked here.
    bool _SendXMessage(nb::handle msg_) override { return _SendMessage(msg_); }
    // A message checked at its request (kubnip.hpp): only this thread's own state is checked.
    bool _SendXMsgEnvelope(const _XMsgEnvelope& env_) override;
    bool _WouldSendXMsg(const _XMsgEnvelope& env_) override;
    // The cached dispatcher service (`__FwDispRbl`), none until a send found it.
    static std::shared_ptr<_IFwsDispatcher> _FwDispRbl();
    // Forgets the cached dispatcher (the service's de-injection).
    static void _ClearFwDispRbl();

private:
    // The dispatcher service a send goes through (the cached one, found again when it is gone);
    // nullptr when none operates.
    static std::shared_ptr<_IFwsDispatcher> SendingDispatcher();
    // The dispatcher a checked message goes through (the one its request found, while the epoch
    // stands where it found it), kept alive by `keep_`; nullptr when none operates.
    static _IFwsDispatcher* EnvelopeDispatcher(const _XMsgEnvelope& env_, std::shared_ptr<_IFwsDispatcher>& keep_);
    // This thread's own checks of a message it sends for its user task.
    bool SenderReady();

public:

    // ---- the thread body and the private steps, bound for the host thread and the tests ---------
    void _RunHThread() { RunHThreadBody(kKind); }
    // Processing feasibility (`__GetProcessingFeasibility`).
    _EProcessingFeasibilityID _GetProcessingFeasibility(const std::shared_ptr<_Zarlez>& errLog_ = nullptr);
    // One evaluation step of the driven user task (`__EvalXR`). `executor_`: nothing for none, a
    // null pointer for a value that is no executor (refused); `xres_` none, a flag or a command
    // (any other answer is refused).
    _EExecutionCmdID _EvalXR(std::optional<std::shared_ptr<_XTaskApiExecutor>> executor_, const _ExecAnswer& xres_,
                             std::optional<bool> bCheckBefore_, std::optional<_EState> abortState_,
                             bool bSkipErrProc_ = false);
    bool _ClearCurUserError();
    _EExecutionCmdID _ExecuteTeardownXTask();

    // ---- fields as stored (for the Python face and tests) ---------------------------------------
    std::shared_ptr<_BedoneProfile> _dthreadProfile() const { return tp_.get(); }
    const _PyHeld<_UTaskApiGuide>& _apiGuide() const { return ag_; }
    const _PyHeld<_XTaskExecutorTable>& _executors() const { return xtors_; }
    const _PyHeld<_UTRefs>& _utRefs() const { return utr_; }
    std::optional<bool> _ownsProfile() const { return bA_; }
    std::shared_ptr<_BinarySemaphore> _startStopSem() { return _startSem(); }
    std::string _logPrefix();
    _ELcCeaseTLBState __lcCeaseState();
    bool __isInLcCeaseMode() { return !_isNone(__lcCeaseState()); }
    bool __isCeaseCapable();

    // ---- protocol ---------------------------------------------------------------------------------
    void _CleanUp() override;
    int _GcTraverse(visitproc visit_, void* arg_) const;
    void _GcClear();

    // Registers the host's thread shut-down hook and lets the cached dispatcher go at exit
    // (module initialisation).
    static void _InstallExitHook();

protected:
    // The thread target, or the driver of the user task, on the thread's own host thread.
    void _RunOwnThread(ThreadBody& b_) override;
    // The driver of a user task sets its end state itself.
    bool _DriverSetsEndState() override;
    // Only a thread that drives a user task is asked to stop at exit: a plain target is never
    // interrupted.
    bool _StopsAtExit() override;
    void _DropOwnParts() override;

    // The construction's hooks; `md_` (the data mutex) is the thread's validity.
    void _TakeProfile(Build& b_) override;
    // A profile names the rights of the thread.
    bool _IsProfileComplete(Build& b_) override;
    // The card to copy, the connection, identifier, type and name.
    bool _Identify(Build& b_) override;
    // The auto-start of an adopted thread needs the thread that constructs.
    bool _CheckHostThread(Build& b_) override;
    void _FillBadge(Build& b_) override;
    // A target thread has no error callback; the others' checks that the thread still lives.
    bool _HasErrorCallback(Build& b_) override;
    std::shared_ptr<_Sotuf> _MakeErrorCallback(Build& b_) override;
    // The execution card with the start arguments, and the driven user task's guide and executors.
    bool _AttachOwnParts(Build& b_) override;
    // An automatically enclosed thread runs at once; an adopted one starts when asked to.
    void _CompleteConstruction(Build& b_) override;

private:
    friend class _XTaskApiExecutor;
    // The thread's side of the walk of its cease block.
    struct CeaseWalk;
    // The framework thread's reports and texts in the task protocol.
    static const TaskKind kKind;

    // A construction of a framework thread: its inputs and what only it makes.
    struct ThreadBuild;
    static ThreadBuild& Own(Build& b_);
    // The task identifier drawn or booked, and the type and name that follow from it.
    bool IdentifyTask(ThreadBuild& b_);
    void TypeAndName(ThreadBuild& b_);
    void AttachCard(ThreadBuild& b_);
    bool AttachGuide();
    bool BuildExecutors();
    // Start steps.
    void SyncStart();
    // Mode changes.
    _EExecutionCmdID HandleCeaseMode(bool bShutdown_, bool bPreShutdown_);
    void UpdateCeaseTLB(bool bEnding_);
    // The driver: set-up step, run phase, completion with the cease-block step and the cease walk.
    void ExecuteXTask();
    _EExecutionCmdID SetUpStep();
    _EExecutionCmdID RunPhase();
    void CeaseBlockStep();
    void WalkCease();
    void Completion();
    // The plain thread target, called with the profile's start arguments.
    void RunTarget();
    long long CeasePeriodMS() const;
    nb::object ClassifiedXcp(nb::handle xcp_);
    _EExecutionCmdID EvalXR(_XTaskApiExecutor* executor_, const _ExecAnswer& xres_,
                            std::optional<bool> bCheckBefore_, std::optional<_EState> abortState_, bool bSkipErrProc_ = false);

    _PyHeld<_BedoneProfile> tp_;                    // `__tp` (held as its Python object)
    // The card, guide, references and executor table are made as Python objects of their own and
    // held as such: they are handed out (to Python, to executors, to the life-cycle monitor), so
    // each reports what it holds to the cycle collector itself, and a collected thread never
    // empties one that another holder still uses.
    _PyHeld<_Kedriz> xc_;                           // `__xc`
    _PyHeld<_UTaskApiGuide> ag_;                    // `__ag`
    std::optional<bool> bA_;                        // `__bA`: the profile is the thread's own
    _PyHeld<_UTRefs> utr_;                          // `__utr`
    _PyHeld<_XTaskExecutorTable> xtors_;            // `__xtors`
    std::shared_ptr<bool> alive_;                   // the error callback's check that the thread lives
};

// =============================================================================================
// The factory as the task manager sees it
// =============================================================================================
// The task manager builds framework threads through this seam (the factory _CreateThread, which
// this deliverable registers when it loads); tests override it with stand-ins.
// Without a registered factory no thread is built. The factory needs the GIL; it may raise task or
// framework exceptions (nb::python_error).

// The arguments of _Bedone._CreateThread (null handles: none).
struct TARVIK_API _BedoneCreateArgs {
    _TaskProfileArg fwthrdPrf_;
    nb::handle utaskConn_;
    nb::handle taskName_;
    HostThread enclHThrd_;
    bool bAEnclHThrd_ = false;
    bool bASEnclHThrd_ = false;
    nb::handle thrdTgtCIF_;
    nb::handle args_;
    nb::handle kwargs_;
    nb::handle tpAttrs_;
};

using _BedoneFactory = std::function<std::shared_ptr<_AbsKozofu>(const _BedoneCreateArgs&)>;

TARVIK_API native::Seam<_BedoneFactory>& _BedoneFactorySeam();
// The new framework thread, not yet in any table and not started, or nullptr when it was not built
// (or no factory is registered).
TARVIK_API std::shared_ptr<_AbsKozofu> _CreateBedoneThread(const _BedoneCreateArgs& a_);

}  // namespace tarvikrte
