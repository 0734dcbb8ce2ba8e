#pragma once
// Abstract framework task (_AbsKozofu): the base of the framework thread and the framework task.
// One object stands for one task. It holds the task's records (badge, state record with its state
// mutex, error record), its host thread, its user-task connection, its two life-cycle blocks and
// its run-time marks (execution phase, API context with one step of history, API bookmark, run
// number, last self-check result), answers every query about the task from them, and carries the
// start, stop, join and self-check protocol of the concrete classes.
//
// Bases: the task error handler (_Votof, itself a life-cycle proxy client _Pitsom) and the
// framework-task interface (_IKozofu, assys/ifs/rimluf.hpp). The concrete classes derive in C++
// and answer the interface members that depend on what the task drives (_isInvalid, _xcard,
// _dxUnit, _tdMtx, _GetLcCompID, _PropagateSizerim, _StartTask/_StopTask/_JoinTask, _PcSelfCheck,
// ...); they attach the records through the accessors below in their constructors and call
// _DetachRecords first in their destructors. A task is valid while its class answers _isInvalid
// false, which it must not do while badge, state record or error record are missing.
//
// Ownership: the state record, error record, badge and state mutex belong to the task (cleaned up
// by its clean-up); the host thread, the user-task connection and the blocks are only referenced.
//
// Threads and the GIL: every operation needs the GIL. The queries take no lock of their own; the
// state queries are answered by the state record under the state mutex, the execution phase is
// read under the task data mutex, the API context is one atomic word read without a lock, and
// _CheckSetFetuvu changes the state under the state mutex for the whole change.
//
// The task protocol of the concrete classes lives here once: the construction (ConstructTask,
// whose steps ask the concrete kind where what it drives decides), the start's acceptance and the start
// of an own host thread, the thread body with its one exit, the stop request, the join with its
// join and poll loops, and the hook that asks running tasks to stop at the host's thread shut-down.
// A concrete class hands its kind (its reports and texts, taskprotocol.hpp) to each of them and
// answers the few hooks where what it drives decides (_RunOwnThread, _DriverSetsEndState,
// _StopsAtExit, _resourceTimer). The construction attaches each part as it makes it and leaves a
// refused construction through FailConstruction, which undoes what was attached.
#include <nanobind/nanobind.h>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/hold.hpp"
#include "tarvikrte/_native/locks.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/kubnip.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/rimluf.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/fetuvu.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/marufe.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/nisipi.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/lcmn/bobnip.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/votof.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"

namespace tarvikrte {

namespace native {
class ArenaMaker;  // arena.hpp
}

// Python name of this module.
inline constexpr const char* GOMURE_MODULE = "tarvikrte._rfw.fwssys.fwcore.ipc.tsk.gomure";

enum class _EGilado : int;       // gilado.hpp
enum class _EFwErrorCode : int;  // satobi.hpp

class _AbsTaskProfile;
class _Kedriz;
class _Nevlan;
class _Nisipi;
class _Sotuf;
class _ZatekPreCheck;

// The row of the task table that holds a task (the task manager's, kamades.hpp): told when the
// task's validity ends, so that the table purges that row without looking at every other one.
class TARVIK_API _ITaskRow {
public:
    virtual ~_ITaskRow() = default;
    // The task's validity ended for good (its clean-up let go of its mutexes). Needs the GIL.
    virtual void _OnTaskEnded() = 0;
};

class TARVIK_API _AbsKozofu : public _Votof, public _IKozofu {
public:
    _AbsKozofu();
    ~_AbsKozofu() override;

    // The task of a Python object, or nullptr.
    static _AbsKozofu* FromPython(nb::handle obj_);
    // This task as a shared pointer (its Python object is made when it has none yet).
    std::shared_ptr<_AbsKozofu> _SharedSelf();

    // ---- queries --------------------------------------------------------------------------------
    bool isAlive() { return _isAlive(); }
    // The state record's group queries (isAborting answers the interface's member too).
#define TVK_ABSKOZOFU_STATE_QUERY_(name) bool name();
    TVK_ESTATE_GROUPS(TVK_ABSKOZOFU_STATE_QUERY_)
#undef TVK_ABSKOZOFU_STATE_QUERY_
    bool _isTaskRunning() override { return isRunning(); }
    virtual bool isValid() { return !_isInvalid(); }
    bool isBeprak();
    bool isCurrentTask();
    bool isErrorFree();
    bool isEnclosingPyThread();
    bool isEnclosingStartupThread();
    bool isAutoStartEnclHThrdEnabled();
    bool isAutoEnclosed();
    bool isInLcCeaseMode() { return !_isNone(ceaseTLBState()); }
    bool isCBedone();
    bool isErrorHandlingAvailable();
    std::optional<long long> dtaskUID() override;
    std::shared_ptr<_AbsFwProfile> daprofile();
    _HostThreadID threadUID();
    _HostThreadID threadNID();
    // The badge and host thread as held (unguarded); stand-ins of tests answer their own.
    virtual std::shared_ptr<_Nisipi> nisipi();
    virtual HostThread dHThrd() { return dht_; }
    std::shared_ptr<_IXUnit> dxUnit() { return _dxUnit(); }
    // The execution unit put into `keep_`, for a caller that goes on using it once the task's
    // clean-up let go of it (the task manager's release): as _dxUnit answers it, held as its Python
    // object where that owns it. A class that holds its unit as its Python object hands that
    // object over, without a shared owner made for the hold and dropped by it. Requires the GIL.
    virtual void _KeepDxUnit(_PyHeld<_IXUnit>& keep_) { keep_.Set(_dxUnit()); }
    std::shared_ptr<_Kedriz> xCard() { return _xcard(); }
    // The execution card as _xcard answers it, pinned for the caller's scope: a class that holds
    // the card through its runnable hands out that hold's pin, without the shared owner _xcard
    // makes (the making of the task's life-cycle block only reads it). Requires the GIL.
    virtual _PyHeld<_Kedriz>::Pin _XCardPin();
    std::optional<long long> xrNumber() { return _xrNumber(); }
    std::optional<_ETaskXPhaseID> taskXPhase() { return _GetTaskXPhase(); }
    std::optional<_ETaskApiContextID> taskApiContext() { return _GetTaskApiContext(); }
    std::optional<_EFwApiBookmarkID> fwApiBookmarkID() const { return abm_; }
    _ELcCeaseTLBState ceaseTLBState();
    std::shared_ptr<_LcDynamicTLB> lcDynamicTLB() const;
    std::shared_ptr<_LcCeaseTLB> lcCeaseTLB() const;

    // ---- the task table's row ----------------------------------------------------------------------
    // Whether the task's validity is its task mutexes' alone: then it ends once, when the clean-up
    // lets go of them (ReleaseTaskMutexes), which tells the row that holds the task. A class whose
    // validity is answered otherwise (a Python subclass, a stand-in) answers false: the table then
    // looks at that task's row at every add.
    virtual bool _validityIsOwn() const { return false; }
    // The row that holds this task, set by the table that enters it; read and written with the GIL.
    void _SetTableRow(std::weak_ptr<_ITaskRow> row_) { tableRow_ = std::move(row_); }

    // ---- operations ---------------------------------------------------------------------------
    std::shared_ptr<_LcDynamicTLB> CreateLcTLB();
    std::shared_ptr<_LcCeaseTLB> CreateLcCeaseTLB(const std::shared_ptr<_Mutex>& md_, bool bEnding_);
    virtual std::optional<_ELcCompID> GetLcCompID() { return _GetLcCompID(); }
    bool StartTask(const std::shared_ptr<_BinarySemaphore>& semStart_ = nullptr,
                   const std::shared_ptr<_ZatekPreCheck>& tskOpPCheck_ = nullptr,
                   _IKozofu* curTask_ = nullptr);
    bool StopTask(bool bCancel_ = false, const std::shared_ptr<_BinarySemaphore>& semStop_ = nullptr,
                  const std::shared_ptr<_ZatekPreCheck>& tskOpPCheck_ = nullptr,
                  _IKozofu* curTask_ = nullptr);
    bool JoinTask(const std::shared_ptr<_Timeout>& timeout_ = nullptr,
                  const std::shared_ptr<_ZatekPreCheck>& tskOpPCheck_ = nullptr,
                  _IKozofu* curTask_ = nullptr);
    // The self-check result; nothing for an invalid task.
    std::optional<_ETaskSelfCheckResultID> SelfCheckTask();
    void _SetTaskXPhase(_ETaskXPhaseID xphaseID_);
    void _SetTaskApiContext(_ETaskApiContextID eApiCtxID_);
    void _SetFwApiBookmark(_EFwApiBookmarkID eFwApiBookmarkID_);
    // Sets or unsets the proxy, and hands a set proxy on to what the task drives.
    void _PcSetSizerim(nb::handle lcPxy_, bool bForceUnset_ = false) override;

    // ---- interface members answered here -----------------------------------------------------------
    std::optional<std::string> dtaskName() override;
    std::optional<_EState> dfetuvuID() override;
    std::shared_ptr<_Nevlan> taskError() override;
    std::shared_ptr<_AOObject> sendOperator() override;
    bool _isBedone() override;
    bool _isAlive() override;
    std::shared_ptr<_Mutex> _tstMtx() override;
    std::optional<long long> _xrNumber() override { return xrn_; }
    std::shared_ptr<_IUTaskConn> _utConn() override;
    std::optional<_ETaskXPhaseID> _GetTaskXPhase() override;
    std::optional<_ETaskApiContextID> _GetTaskApiContext() override;
    std::optional<long long> _IncEuRNumber() override;
    std::optional<_ETaskSelfCheckResultID> _SelfCheckTask() override;
    // The state change; a task asked to end (or ending) also ends its waits and those of the unit
    // it drives (its sleep between two cycles, a blocking pop), so that its thread reads the new
    // state at once.
    std::optional<_EState> _SetGetFetuvu(_EState newSt_) override;
    std::optional<_EState> _CheckSetFetuvu(_EState newState_, bool bSetOnly_ = false) override;
    bool _CheckNotifyLcFailure() override;
    // The owner members of the task's error handler.
    std::shared_ptr<_Nisipi> _EhNisipi() override { return nisipi(); }
    std::shared_ptr<_Nevlan> _EhTaskError() override { return taskError(); }
    // The record held is looked at in place: handing it out would make a new shared owner of a
    // record that its Python object owns, only to test it.
    bool _EhHasTaskError() override { return te_ || taskError() != nullptr; }
    std::optional<long long> _EhXRNumber() override { return _xrNumber(); }
    bool _EhIsAborting() override { return isAborting(); }
    _EExecutionCmdID _EhMapExecState() override;
    std::optional<_EExecutionCmdID> _HandleXcp(nb::handle xcp_, bool bCaughtByApiXtor_ = true) override;

    // ---- protected accessors: read and written without a lock or a validity test -----------------
    // The records, the connection, the blocks and the state mutex are held through _PyHeld (their
    // holders: _Held...), so that a cycle through an object made by Python is collectable.
    std::shared_ptr<_Fetuvu> _tskState() const;
    void _SetTskState(std::shared_ptr<_Fetuvu> vv_);
    std::optional<_ETaskXPhaseID> _tskXPhase() const { return tphid_; }
    void _SetTskXPhase(std::optional<_ETaskXPhaseID> vv_) { tphid_ = vv_; }
    // The effective API context: the current one, or the one before when the current one is
    // eDontCare. Writing shifts the current one into the history. Both are one atomic word (see
    // `ctx_`): a reader on any thread finds the pair as one write left it.
    std::optional<_ETaskApiContextID> _tskApiCtx() const;
    void _SetTskApiCtx(std::optional<_ETaskApiContextID> vv_);
    std::shared_ptr<_Nisipi> _tskBadge() const;
    void _SetTskBadge(std::shared_ptr<_Nisipi> vv_);
    std::shared_ptr<_Nevlan> _tskError() const;
    void _SetTskError(std::shared_ptr<_Nevlan> vv_);
    HostThread _dHThrd() const { return dht_; }
    void _SetDHThrd(const HostThread& vv_) { dht_ = vv_; }
    void _SetUtConn(std::shared_ptr<_IUTaskConn> vv_);
    std::optional<long long> _xrNum() const { return xrn_; }
    void _SetXrNum(std::optional<long long> vv_) { xrn_ = vv_; }
    std::optional<_EFwApiBookmarkID> _fwapiBM() const { return abm_; }
    void _SetFwapiBM(std::optional<_EFwApiBookmarkID> vv_) { abm_ = vv_; }
    std::shared_ptr<_LcDynamicTLB> _lcDynTLB() const;
    void _SetLcDynTLB(std::shared_ptr<_LcDynamicTLB> vv_);
    std::shared_ptr<_LcCeaseTLB> _lcCeaseTLB() const;
    void _SetLcCeaseTLB(std::shared_ptr<_LcCeaseTLB> vv_);
    void _SetTstMtx(std::shared_ptr<_Mutex> mtxTST_);
    _PyHeld<_Fetuvu>& _HeldTskState() { return tst_; }
    _PyHeld<_Nisipi>& _HeldTskBadge() { return tb_; }
    _PyHeld<_Nevlan>& _HeldTskError() { return te_; }
    _PyHeld<_IUTaskConn>& _HeldUtConn() { return uc_; }
    _PyHeld<_LcDynamicTLB>& _HeldLcDynTLB() { return dtlb_; }
    _PyHeld<_LcCeaseTLB>& _HeldLcCeaseTLB() { return ctlb_; }
    _PyHeld<_Mutex>& _HeldTstMtx() { return mst_; }
    _ETaskSelfCheckResultID _selfCheckResult() const { return sr_; }
    void _SetSelfCheckResult(_ETaskSelfCheckResultID scr_) { sr_ = scr_; }
    // The previous API context as held (`__ptcid`).
    std::optional<_ETaskApiContextID> _prevTskApiCtx() const { return CtxOf(ctx_.load() & 0xFFFFFFFFu); }

    // ---- the task protocol of the concrete tasks ---------------------------------------------------
    // What tells the protocol of one kind of task apart: its reports and texts (taskprotocol.hpp).
    struct TaskKind;
    // What a thread body owes on every way out (taskprotocol.hpp).
    struct ThreadBody;
    // What one construction made so far (taskprotocol.hpp).
    struct Build;

    // The parked start semaphore (`__s`), read under the task-state mutex; none while invalid.
    std::shared_ptr<_BinarySemaphore> _startSem();
    // Whether a start is parked (`__s` is set), read without the mutex (see `startParked_`): for a
    // check that only asks whether a start is pending, as a stop request's does.
    bool StartParked() const { return startParked_.load(); }
    // The task-state mutex (`__mst`, shared with the state record), as the analysis names it.
    _MutexPtr StateMutex() const { return mst_.get(); }
    // The same mutex named without an owner (no count goes up and comes down), for a call that
    // only compares it with the mutex it holds: valid only while the caller holds the mutex (its
    // hold keeps an owner). To the analysis it is StateMutex().
    _MutexPtr StateMutexSeen() const TVK_RETURN_CAPABILITY(StateMutex()) {
        return _MutexPtr(std::shared_ptr<_Mutex>(), mst_.raw());
    }
    // _SetGetFetuvu for the state change that holds the task-state mutex already: the state
    // record changes under that hold without taking it again.
    std::optional<_EState> SetGetFetuvuHeld(_EState newSt_) TVK_REQUIRES(StateMutex());
    // The change of _CheckSetFetuvu after its failure check, for a caller in the scope of a hold
    // of the task-state mutex: `bHeld_` is that hold's held() (a hold that failed, the task cleaned
    // up meanwhile, leaves the change to the state record's own mutex). A caller that holds the
    // mutex already changes the state without taking it again. Outside the analysis: it cannot
    // follow the hold's answer handed in as a flag (the held path is the one that needs the mutex).
    std::optional<_EState> ChangeStateUnder(_EState newState_, bool bSetOnly_, bool bHeld_) TVK_NO_THREAD_SAFETY_ANALYSIS;
    // The reactions of _SetGetFetuvu to the state `res_` in force after a change.
    _EState AfterStateChange(_EState res_);
    // Ends the waits of the unit the task drives (_dxUnit) at once, as a request to end (or the
    // end) does. A kind that holds its unit itself reaches it without a shared owner.
    virtual void InterruptUnitWaits();
    std::shared_ptr<_Mutex> _apiMtx() const { return ma_; }
    // The timer resource of the task's profile that a join stops; none for a kind without one.
    virtual nb::object _resourceTimer() { return nb::none(); }
    // The kind's log prefix (its prefix text and the task's name), and the same with the run number.
    std::string LogPrefixOf(_EGilado kind_);
    std::string LogPrefixCtrOf(_EGilado kind_);
    // A generated task name: the text of `prefix_` followed by the identifier.
    static std::string GeneratedNameOf(_EGilado prefix_, std::optional<long long> taskID_);
    // The text of a task-name prefix (eMisc_TNPrefix_*), "" where the database serves none; the
    // prefixes of the task kinds and of runnables are read once for the process.
    static std::string TaskNamePrefix(_EGilado prefix_);

    // The start's acceptance under the API mutex: the semaphore check for the kind of host thread,
    // the pre-check and, for an own thread, the semaphore parked with ePendingRun. Answers the
    // start's answer where it ends here (an ignorable start gives a passed semaphore), else nothing.
    std::optional<bool> AcceptStart(const TaskKind& k_, const std::shared_ptr<_BinarySemaphore>& semStart_,
                                    bool bSemGiven_, const std::shared_ptr<_ZatekPreCheck>& tskOpPCheck_);
    // Starts the own host thread of an accepted start and fills the badge's thread identifiers. A
    // host thread that cannot start undoes the start (nothing parked, eInitialized) and answers false.
    bool LaunchOwnThread(const TaskKind& k_, _IKozofu* curTask_);
    // The thread body of an own host thread: takes the parked start over, sets eRunning and runs
    // what the task drives (_RunOwnThread); every way out gives the starter's semaphore where the
    // run did not take it, sets the end state and releases the synchronisation resources the task
    // still holds.
    void RunHThreadBody(const TaskKind& k_);
    // A stop or cancel request: recorded as the pending request; never waits for the task.
    bool RequestStop(const TaskKind& k_, bool bCancel_, const std::shared_ptr<_ZatekPreCheck>& tskOpPCheck_,
                     _IKozofu* curTask_);
    // Waits for the task's end: joins an own host thread, polls an adopted one.
    bool JoinHThread(const TaskKind& k_, const std::shared_ptr<_Timeout>& timeout_,
                     const std::shared_ptr<_ZatekPreCheck>& tskOpPCheck_, _IKozofu* curTask_);
    // The end state of a run that ended (eFailed when it raised or the task aborts, eCanceled when
    // it cancels, else eDone); nothing for a task not started or terminated already.
    void SetEndState(bool bRaised_);
    // The parked start semaphore, taken out of the task (none while invalid).
    std::shared_ptr<_BinarySemaphore> TakeParkedStart();
    // Cleans the API mutex and then the data mutex up and drops them, and tells the task's table
    // row (a task whose validity is its own is invalid from then on).
    void ReleaseTaskMutexes();
    // Fills the badge's thread identifiers from the host thread where the badge has none yet.
    void UpdateThreadIDs();
    // Whether the coordinated shut-down that this task takes part in is running.
    bool IsCsdsRunning();

    // What a run keeps for its own thread beside the task, for the run's duration: made on the
    // thread that carries the run by a user of the mark (the message manager keeps there what a
    // send of the task took as read), dropped with the mark, with the GIL held.
    class RunSlot {
    public:
        virtual ~RunSlot() = default;
    };
    // Marks the calling thread, for its scope, as the one that runs `t_`: the body of the task's
    // own host thread, or the synchronous run on an adopted thread. Marks nest (a mark restores
    // the one before it); each has a slot of its own. While a mark stands, the task's run is
    // carried (IsRunCarried).
    class RunsHere {
    public:
        explicit RunsHere(_AbsKozofu& t_);
        ~RunsHere();
        RunsHere(const RunsHere&) = delete;
        RunsHere& operator=(const RunsHere&) = delete;
        // Ends the mark before its scope does (the run is over; the innermost mark only).
        void Leave();
        // The host ends the thread at exit: the slot is left as it is (nothing of Python may be
        // touched any more).
        void Abandon();

    private:
        friend class _AbsKozofu;
        _AbsKozofu& t_;
        _AbsKozofu* prev_;
        RunsHere* prevMark_;
        std::unique_ptr<RunSlot> slot_;
        bool left_ = false;
    };
    // The task whose run the calling thread carries, and the slot of that run (see RunsHere);
    // nullptr on a thread that carries none. Read and written by that thread only.
    static _AbsKozofu* RunningHere();
    static std::unique_ptr<RunSlot>* RunSlotHere();
    // True when the calling thread runs a task that has to end now: it takes part in a coordinated
    // shut-down that is running (which waits for that very task to cease), or it has been asked to
    // stop or cancel and has not taken the request up yet (its thread takes it up only once the
    // callback that waits here has returned; a failure's shut-down waits for that too). A join made
    // there answers at once, from the joined task's state, instead of waiting through it: a join
    // ended so is not joined, and no failed join either. Every other caller (an application
    // thread, an auto-enclosed one, the guard), and a task in its tear-down, waits for the joined
    // task's end.
    static bool IsCallerCeasing();
    // What a join on a task's thread waits on: the state record of the task it joins, or another
    // event that counts its changes in `changes` and wakes its waiters in `waiters` (a child's end).
    struct JoinTarget {
        _Fetuvu* rec = nullptr;
        native::WaitQueue* waiters = nullptr;
        std::atomic<std::uint32_t>* changes = nullptr;
    };
    // For its scope, a stop or cancel request of the task that the calling thread runs wakes the
    // waiters of `rec_`, the state record that a join on this thread waits on (or counts a change
    // of the other event and wakes its waiters), so that the join looks at IsCallerCeasing again
    // at once. Nothing on a thread that runs no task. What it names must outlive the scope (the
    // join keeps it pinned).
    class TARVIK_API JoinWake {
    public:
        explicit JoinWake(_Fetuvu* rec_) : JoinWake(JoinTarget{rec_, nullptr, nullptr}) {}
        JoinWake(native::WaitQueue& waiters_, std::atomic<std::uint32_t>& changes_)
            : JoinWake(JoinTarget{nullptr, &waiters_, &changes_}) {}
        ~JoinWake();
        JoinWake(const JoinWake&) = delete;
        JoinWake& operator=(const JoinWake&) = delete;

    private:
        explicit JoinWake(const JoinTarget& on_);
        _AbsKozofu* t_;
        JoinTarget prev_;
    };

    // Registers the host's thread shut-down hook that asks every running task with a thread body
    // of its own to stop (module initialisation of the concrete kinds; registered once).
    static void _InstallExitHook();
    // Gives up, for the interpreter's exit, the host thread of every task whose thread body still
    // runs (_Marufe::_GiveUpHThreadAtExit): for an end of the framework that stopped waiting for
    // them. Needs the GIL.
    static void _GiveUpRunningAtExit();
    // While one lives on a thread, that thread's joins also end (unjoined, as a join ended by a
    // shut-down) once the run is given up: the end of the run joins its stopped tasks so, and the
    // give-up wakes every join waiting (`_LcModeChange`). A join of the application keeps waiting.
    class GiveUpEndsJoins {
    public:
        GiveUpEndsJoins() : prev_(std::exchange(tlOn_, true)) {}
        ~GiveUpEndsJoins() { tlOn_ = prev_; }
        GiveUpEndsJoins(const GiveUpEndsJoins&) = delete;
        GiveUpEndsJoins& operator=(const GiveUpEndsJoins&) = delete;
        static bool On() { return tlOn_; }

    private:
        static thread_local bool tlOn_;
        bool prev_;
    };
    // Whether a thread still carries the task's run (its own thread body, or a synchronous run),
    // the calling thread included: its state may say it ended already (a failing task marks itself
    // failed while it reports its failure, and goes on to its tear-down), and the run goes on
    // using the task until it ends.
    bool IsRunCarried() const { return runsCarried_.load(std::memory_order_acquire) > 0; }
    // The drivers' detach of the ended task from the task manager's table, with its clean-up. Asked
    // on the thread that carries the task's run (RunsHere: the driver's end), the detach waits for
    // the run's end (DetachAsked): the run still reports the task's failure, sets its end state
    // and releases what it holds under the task's badge. Elsewhere it comes at once.
    void DetachFromTMgr();
    // The detach that the run asked for, at the run's end (its thread body's exit, the end of a
    // synchronous run); nothing when none was asked.
    void DetachAsked();

    // ---- object protocol ---------------------------------------------------------------------------
    // The concrete classes override it again and call this one.
    void _CleanUp() override;
    nb::object _ToString(nb::args args_, nb::kwargs kwargs_) override { return HostTextOf(_ToStringText()); }
    std::optional<std::string> _ToStringText();

    // The records stop referring to this task (the concrete classes call it first in their
    // destructors, while the task is still whole).
    void _DetachRecords();

    int _GcTraverse(visitproc visit_, void* arg_) const;
    void _GcClear();

protected:
    // The construction after the Python object exists, one step after the other: the data and
    // task-state mutexes; the profile, its check and the state record; the kind's identity
    // (connection, identifier, type, name); freezing the profile; the host thread; the badge; the
    // error callback and error record; the API mutex; the kind's own parts; the connection's
    // update and the error handler's set-up; last the kind's completion (its auto-start). A step
    // that refuses leaves through FailConstruction with its report; once the records are complete,
    // a refusal leaves through the clean-up.
    void ConstructTask(const TaskKind& k_, Build& b_);
    // The construction's hooks, answered by each kind with the Build it handed over (the abstract
    // task itself builds nothing). A hook that answers false refused, with its report (if any) in
    // `b_.refusal`.
    // Makes or takes the profile (`b_.prf`) and holds it.
    virtual void _TakeProfile(Build& b_) {}
    // Whether the valid profile names what the kind drives.
    virtual bool _IsProfileComplete(Build& b_) { return false; }
    // Attaches the connection and sets the identifier, type, remote-control flag and name.
    virtual bool _Identify(Build& b_) { return false; }
    // The kind's check before the host thread is attached.
    virtual bool _CheckHostThread(Build& b_) { return true; }
    // The kind's inputs of the badge (`b_.badgeArgs`).
    virtual void _FillBadge(Build& b_) {}
    // Whether the task has an error callback, and the callback.
    virtual bool _HasErrorCallback(Build& b_) { return true; }
    virtual std::shared_ptr<_Sotuf> _MakeErrorCallback(Build& b_) { return nullptr; }
    // The same callback as the error record will hold it: a callback its Python object owns is
    // held as that object, with no shared owner made only to be dropped by the record. By default
    // what _MakeErrorCallback answers; a kind that makes its callback as a Python object answers
    // it here instead.
    virtual _PyHeld<_Sotuf>::Pin _MakeHeldErrorCallback(Build& b_);
    // The error record of the badge and callback (made in C++; a kind may make it as a Python
    // object), held as the task's hold of it will hold it: a record its Python object owns is held
    // as that object, with no shared owner made only to be dropped.
    virtual _PyHeld<_Nevlan>::Pin _MakeErrorRecord(Build& b_, const _PyHeld<_Sotuf>::Pin& cb_);
    // The parts only the kind has, made after the error record.
    virtual bool _AttachOwnParts(Build& b_) { return true; }
    // The kind's last step of a construction that succeeded (its auto-start).
    virtual void _CompleteConstruction(Build& b_) {}

    // Runs what the task drives on its own host thread, after the body set eRunning; the starter's
    // semaphore is in `b_` until the run gives it or hands it on.
    virtual void _RunOwnThread(ThreadBody& b_) {}
    // Whether the run sets the task's end state itself, so that the body leaves it alone (a run
    // that raised is failed by the body all the same).
    virtual bool _DriverSetsEndState() { return false; }
    // Whether a running task is asked to stop when the host shuts its threads down.
    virtual bool _StopsAtExit() { return true; }

    // The one exit of a refused construction: reports `code_` when given and undoes what the
    // construction attached so far, the error record first (it locks with the data mutex) and the
    // mutexes last, leaving a cleaned-up task without badge.
    void FailConstruction(std::optional<_EFwErrorCode> code_ = std::nullopt);
    // Cleans up and drops the parts of its own kind that a construction attached (a caller's
    // profile is left alone).
    virtual void _DropOwnParts() {}

    // `__ma`, the API mutex of the concrete task: serialises its start, stop and join requests.
    // Held over their checks only (lock_order.hpp, row 4). GIL: a taker may hold it; the wait
    // releases it.
    _MutexPtr ma_;
    // `__md`, the data mutex of the concrete task (shared with its error record, error handler and
    // life-cycle blocks): guards their state and the error callback's run (their members name it).
    // Taken after `__ma`; never held while a failure is reported to the life cycle (lock_order.hpp,
    // row 6). GIL: a taker may hold it; the wait releases it.
    _MutexPtr md_ TVK_ACQUIRED_AFTER(ma_);
    // `__s`: the starter's semaphore, from an accepted start of an own thread until the body takes
    // it over; a handshake, not a lock. Parked and taken under the task-state mutex. GIL: a taker
    // may hold it; the wait releases it.
    std::shared_ptr<_BinarySemaphore> s_ TVK_GUARDED_BY(StateMutex());
    // Whether `s_` holds a semaphore: written with it, under the task-state mutex (ParkStart,
    // UnparkStart), and read without it (StartParked). A reader that needs the semaphore itself
    // takes the mutex.
    std::atomic<bool> startParked_{false};
    // Parks the starter's semaphore, and takes it out of the task again.
    void ParkStart(const std::shared_ptr<_BinarySemaphore>& sem_) TVK_REQUIRES(StateMutex());
    std::shared_ptr<_BinarySemaphore> UnparkStart() TVK_REQUIRES(StateMutex());
    // The sleep of a task that drives its cycles itself (a framework thread) between two of them:
    // woken when the task's state becomes terminating or terminated (it is asked to end, or ends).
    // GIL: the sleep releases it.
    _TaskSleep cycleSleep_;

private:
    // The steps of ConstructTask; each answers false when the construction is to fail.
    // The steps that make the task's own parts make them in `parts_`, the construction's arena.
    bool AttachProfile(const TaskKind& k_, Build& b_, const native::ArenaMaker& parts_);
    std::optional<_EFwErrorCode> CheckProfile(const TaskKind& k_, Build& b_);
    bool FreezeProfile(Build& b_);
    bool AttachHostThread(const TaskKind& k_, Build& b_);
    // The target of an own host thread: the kind's thread body as a method bound to this task's
    // Python object, made here and never looked up by name (no subclass stands in for the body).
    // The method keeps the task alive while the thread runs, and the collector sees through it.
    nb::object BodyTarget(const TaskKind& k_);
    bool AttachBadge(Build& b_, const native::ArenaMaker& parts_);
    bool AttachErrorRecord(Build& b_);
    bool ConnectTask(Build& b_);

    // Waits for the task's end until it terminated, the time-out (none: no bound) passed, or the
    // caller has to cease (`bShutdown_` set, see IsCallerCeasing): woken by the task's end (the
    // changes of its state record that may end the join, _Fetuvu::EndMark), by the life cycle's
    // change of mode and by a stop or cancel request of the calling task (JoinWake), with no slice
    // of its own.
    bool JoinLoop(std::optional<long long> timeoutMS_, bool& bShutdown_);
    // The same for a task whose host thread is not joined (an adopted one): polls every 10 ms.
    bool PollLoop(std::optional<long long> timeoutNS_, bool& bShutdown_);
    // The block update (`__UpdateDynTLB`).
    void UpdateDynTLB(std::optional<long long> euRNumber_ = std::nullopt,
                      std::optional<_ETaskXPhaseID> xphaseID_ = std::nullopt,
                      std::optional<_EState> tskState_ = std::nullopt, std::optional<bool> bCleanedUp_ = std::nullopt);
    // The badge's query, false while invalid.
    template <typename F>
    bool BadgeQuery(F query_);

    // Wakes the join that the task's own thread waits in (see JoinWake), when there is one.
    void WakeJoinWait();

    // The task manager's detach with its clean-up, now.
    void DetachNow();

    // The marks (RunsHere) that stand for the task, on any thread.
    std::atomic<int> runsCarried_{0};
    // A detach asked on the thread that carries the task's run, for the run's end (DetachFromTMgr).
    // Read and written by that thread only, while the run lasts.
    bool bDetachAtRunEnd_ = false;

    // Guards `joinWaitOn_`, which the task's own thread sets and clears around a join's wait
    // (JoinWake) and a thread that asks the task to stop or cancel reads. A leaf (lock_order.hpp):
    // the wake-up under it takes no lock. GIL: either; held for a few instructions.
    native::RecursiveLock joinWakeLock_{native::LockRow::eJoinWake};
    // What a join on the task's own thread waits on now (not owned: the join keeps it alive while
    // it is set); empty while no join waits.
    JoinTarget joinWaitOn_ TVK_GUARDED_BY(joinWakeLock_);

    // `__mst`: the task-state mutex (shared with the state record); never held while a failure is
    // reported to the life cycle (lock_order.hpp, row 8).
    _PyHeld<_Mutex> mst_;
    _PyHeld<_Fetuvu> tst_;                        // `__tst`: state record
    _PyHeld<_Nisipi> tb_;                         // `__tb`: badge
    _PyHeld<_Nevlan> te_;                         // `__te`: error record
    HostThread dht_;                              // `__dht`: host thread
    _PyHeld<_IUTaskConn> uc_;                     // `__uc`: user-task connection
    _ETaskSelfCheckResultID sr_ = _ETaskSelfCheckResultID::eScrNA;  // `__sr`
    std::optional<long long> xrn_ = -1;           // `__xrn`: run number
    std::optional<_EFwApiBookmarkID> abm_ = _EFwApiBookmarkID::eNA;  // `__abm`
    _PyHeld<_LcDynamicTLB> dtlb_;                 // `__dtlb`
    _PyHeld<_LcCeaseTLB> ctlb_;                   // `__ctlb`
    std::optional<_ETaskXPhaseID> tphid_ = _ETaskXPhaseID::eNA;                // `__tphid`
    // `__tcid` (the upper half) and `__ptcid` (the lower half), each a context's value or kNoCtx
    // for none: one word, so that the pair is read whole without a lock. Written with the GIL.
    static constexpr std::uint32_t kNoCtx = 0xFFFFFFFFu;
    static constexpr std::uint64_t CtxWord(std::optional<_ETaskApiContextID> cur_,
                                           std::optional<_ETaskApiContextID> prev_) {
        auto half = [](std::optional<_ETaskApiContextID> c_) -> std::uint64_t {
            return c_ ? static_cast<std::uint32_t>(static_cast<int>(*c_)) : kNoCtx;
        };
        return half(cur_) << 32 | half(prev_);
    }
    static constexpr std::optional<_ETaskApiContextID> CtxOf(std::uint64_t half_) {
        if (half_ == kNoCtx) return std::nullopt;
        return static_cast<_ETaskApiContextID>(static_cast<int>(static_cast<std::uint32_t>(half_)));
    }
    std::atomic<std::uint64_t> ctx_{CtxWord(_ETaskApiContextID::eDontCare, _ETaskApiContextID::eDontCare)};
    std::weak_ptr<_ITaskRow> tableRow_;  // the task table's row that holds the task (GIL)
};

// A subclass's answer that stands for a text: its text (the host's str()), nothing for None.
inline std::optional<std::string> OptText(nb::handle v_) {
    if (native::IsNone(v_)) return std::nullopt;
    return native::Utf8Of(native::TextOf(v_));  // a __str__ that raises: the safe text form
}

// Trampoline for Python subclasses of a bound task class B: the members the concrete classes
// answer are answered by the subclass's methods or properties of the same name where it defines
// them. Conversions of their answers refuse what the interface cannot take (TypeError).
template <class B>
class TARVIK_LOCAL _AbsKozofuTrampoline : public _VotofTrampoline<B> {
public:
    using _VotofTrampoline<B>::_VotofTrampoline;

    bool _isInvalid() override { return Flag("_isInvalid", [this] { return B::_isInvalid(); }); }
    // A Python subclass may answer its validity itself, at any time.
    bool _validityIsOwn() const override { return false; }
    bool _hpKA() override { return Flag("_hpKA", [this] { return B::_hpKA(); }); }
    bool _isAutoStartEnclHThrdEnabled() override {
        return Flag("_isAutoStartEnclHThrdEnabled", [this] { return B::_isAutoStartEnclHThrdEnabled(); });
    }
    std::shared_ptr<_AbsFwProfile> _daprofile() override {
        return Iface<_AbsFwProfile>("_daprofile", [this] { return B::_daprofile(); });
    }
    std::shared_ptr<_Kedriz> _xcard() override { return Iface<_Kedriz>("_xcard", [this] { return B::_xcard(); }); }
    std::shared_ptr<_IXUnit> _dxUnit() override { return Iface<_IXUnit>("_dxUnit", [this] { return B::_dxUnit(); }); }
    // A subclass's _dxUnit answers the unit kept as well.
    void _KeepDxUnit(_PyHeld<_IXUnit>& keep_) override { _AbsKozofu::_KeepDxUnit(keep_); }
    // The card pinned is the one _xcard answers, the subclass's where it answers it.
    _PyHeld<_Kedriz>::Pin _XCardPin() override { return _AbsKozofu::_XCardPin(); }
    // The unit whose waits end is the one _dxUnit answers, the subclass's where it answers it.
    void InterruptUnitWaits() override { _AbsKozofu::InterruptUnitWaits(); }
    std::shared_ptr<_Mutex> _tdMtx() override { return Iface<_Mutex>("_tdMtx", [this] { return B::_tdMtx(); }); }
    // A subclass's answer counts by its text; None is no answer.
    std::optional<std::string> _logPrefixCtr() override {
        if (nb::object v = this->Override("_logPrefixCtr"); v.is_valid()) return OptText(v);
        return B::_logPrefixCtr();
    }
    std::optional<std::string> _abortingAnswer() override {
        if (nb::object v = this->Override("_abortingAnswer"); v.is_valid()) return OptText(v);
        return B::_abortingAnswer();
    }
    std::shared_ptr<_AOObject> sendOperator() override {
        if (nb::object v = this->Override("sendOperator"); v.is_valid()) return _InterfaceOf<_AOObject>(v);
        return B::sendOperator();
    }
    // An answer that is no component identifier counts as none.
    std::optional<_ELcCompID> _GetLcCompID() override {
        if (nb::object f = this->Override("_GetLcCompID"); f.is_valid()) return native::MemberOf<_ELcCompID>(f());
        return B::_GetLcCompID();
    }
    void _PropagateSizerim(const std::shared_ptr<_ISizerim>& sizerim_) override {
        if (nb::object f = this->Override("_PropagateSizerim"); f.is_valid()) {
            f();
            return;
        }
        B::_PropagateSizerim(sizerim_);
    }
    bool _StartTask(const std::shared_ptr<_BinarySemaphore>& semStart_, const std::shared_ptr<_ZatekPreCheck>& tskOpPCheck_,
                    _IKozofu* curTask_) override {
        if (nb::object f = this->Override("_StartTask"); f.is_valid())
            return native::Truth(f(nb::arg("semStart_") = _PyFaceOf(semStart_),
                                   nb::arg("tskOpPCheck_") = _PyFaceOf(tskOpPCheck_),
                                   nb::arg("curTask_") = _PyFaceOf(curTask_)));
        return B::_StartTask(semStart_, tskOpPCheck_, curTask_);
    }
    bool _StopTask(bool bCancel_, const std::shared_ptr<_BinarySemaphore>& semStop_,
                   const std::shared_ptr<_ZatekPreCheck>& tskOpPCheck_, _IKozofu* curTask_) override {
        if (nb::object f = this->Override("_StopTask"); f.is_valid())
            return native::Truth(f(nb::arg("bCancel_") = bCancel_, nb::arg("semStop_") = _PyFaceOf(semStop_),
                                   nb::arg("tskOpPCheck_") = _PyFaceOf(tskOpPCheck_),
                                   nb::arg("curTask_") = _PyFaceOf(curTask_)));
        return B::_StopTask(bCancel_, semStop_, tskOpPCheck_, curTask_);
    }
    bool _JoinTask(const std::shared_ptr<_Timeout>& timeout_, const std::shared_ptr<_ZatekPreCheck>& tskOpPCheck_,
                   _IKozofu* curTask_) override {
        if (nb::object f = this->Override("_JoinTask"); f.is_valid())
            return native::Truth(f(nb::arg("timeout_") = _PyFaceOf(timeout_),
                                   nb::arg("tskOpPCheck_") = _PyFaceOf(tskOpPCheck_),
                                   nb::arg("curTask_") = _PyFaceOf(curTask_)));
        return B::_JoinTask(timeout_, tskOpPCheck_, curTask_);
    }

private:
    template <class Cpp>
    bool Flag(const char* name_, Cpp cpp_) {
        if (nb::object v = this->Override(name_); v.is_valid()) return native::Truth(v);
        return cpp_();
    }
    template <class I, class Cpp>
    std::shared_ptr<I> Iface(const char* name_, Cpp cpp_) {
        nb::object v = this->Override(name_);
        if (!v.is_valid()) return cpp_();
        if (v.is_none()) return nullptr;
        std::shared_ptr<I> p = _InterfaceOf<I>(v);
        if (!p) throw nb::type_error("a task member answered an object of the wrong kind");
        return p;
    }
};

}  // namespace tarvikrte
