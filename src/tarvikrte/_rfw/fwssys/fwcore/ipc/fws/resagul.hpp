#pragma once
// Execution unit base and runnable engine.
//
// _AbsFwXUnit is the public face of an execution unit: every member forwards unchanged to the
// protected member of the execution-unit interface (_IXUnit) that the unit implements.
//
// _AbsRunnable is the engine every task runs on its own thread. A subclass supplies its behaviour
// as callbacks under fixed method names (`_RunExecutable` ... `_ProcFwcErrorHandlerCallback`,
// found once at construction by the API guide); the engine drives the task through a pre-run step,
// an optional set-up, the run phase (a single cycle or cyclic with a fixed period, with internal
// and external queue processing) and an optional tear-down, turns every step's answer into an
// execution command (__EvalXR), follows life-cycle mode changes into its ceasing sequence, and is
// the task's dispatch agent. Its message side (queues, intake, sending, dispatch filters and the
// delivery of queued messages) is a unit of its own that the runnable holds (resagul_msg.hpp).
//
// Each execution callback is called through its _RunnableApiExecutor, kept in the runnable's
// executor table (_RunnableExecutorTable) beside its execution plan (_RunnableExecutionPlan). The
// table is made at its first use, from the callbacks the guide had when the runnable was made.
//
// Construction is two steps: the C++ object (every field none), then _Construct with the
// arguments once the Python object exists (the callbacks are looked up on it). A refused
// construction reports its code and leaves a cleaned-up, invalid runnable.
//
// Ownership: the runnable owns its API guide, plan, executor table, execution card, callback
// registry and data mutex; the framework task, task profile, queues and user-task connection are
// only held. Every member that holds Python objects is held as its own Python object (the guide,
// the table and its executors, the card, the registry are made as Python objects): the members
// are handed out (to the framework task, the services, tests), so each reports what it holds to
// the cycle collector itself, once, and a collected runnable never empties a member that someone
// else still uses.
//
// Threads and the GIL: every operation needs the GIL. The engine holds it while it works and
// releases it in every wait (period sleeps, blocking pops, the cease waits, mutex takes); a
// callback runs Python with it. An operation that releases the GIL keeps what it uses alive: the
// runnable may be cleaned up by another thread meanwhile, which the engine notices afterwards.
#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/kubnip.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/vumimi.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/fws/resagul_msg.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/pimebav.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/marufe.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/votof.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"

namespace tarvikrte {

// Python name of this module.
inline constexpr const char* RESAGUL_MODULE = "tarvikrte._rfw.fwssys.fwcore.ipc.fws.resagul";

enum class _ERblType : int;               // marufe.hpp
enum class _ERblApiFuncTag : long long;   // marufe.hpp
enum class _ETaskXPhaseID : int;          // marufe.hpp
enum class _ETaskApiContextID : int;      // marufe.hpp
enum class _ERunProgressID : int;         // marufe.hpp
enum class _ERblExecStepID : int;         // marufe.hpp
enum class _EProcessingFeasibilityID : int;  // marufe.hpp
enum class _ETaskSelfCheckResultID : int; // marufe.hpp
enum class _ELcCeaseTLBState : int;       // bobnip.hpp
enum class _EState : int;                 // fetuvu.hpp
enum class _ELcOperationModeID : int;     // tasnan.hpp

class _AbsFwProfile;
class _AbsKozofu;
class _ARblApiGuide;
class _BinarySemaphore;
class _Kedriz;
class _LcCeaseTLB;
class _LcDynamicTLB;
class _Mutex;
class _Nevlan;
class _Nisipi;
class _AbsRunnable;
class _TimeAlert;
class _IUTaskConn;
class _Zitom;

// The arguments of a runnable's set-up. The card and the alert are only looked at during the
// set-up (the caller keeps them alive for it): the runnable keeps a copy of the card, and of the
// alert nothing.
struct _RblSetUpArgs {
    _GivenArg<_ERblType> rblType;  // not given: a user runnable
    _GivenArg<std::shared_ptr<_IUTaskConn>> utaskConn;
    _GivenArg<_ERblApiFuncTag> rblXM;  // the callbacks not looked up
    _GivenArg<const _TimeAlert*> runLogAlert;
    _GivenArg<_Kedriz*> txCard;
};

// =============================================================================================
// Execution unit face
// =============================================================================================
// No state of its own: each public member answers the unit's protected member of the same name.
class TARVIK_API _AbsFwXUnit : public _IXUnit {
public:
    bool isAttachedToFW() { return _isAttachedToFW(); }
    bool isDetachedFromFW() { return !_isAttachedToFW(); }
    bool isStarted() { return _isStarted(); }
    bool isPendingRun() { return _isPendingRun(); }
    bool isRunning() { return _isRunning(); }
    bool isDone() { return _isDone(); }
    bool isCanceled() { return _isCanceled(); }
    bool isFailed() { return _isFailed(); }
    bool isStopping() { return _isStopping(); }
    bool isCanceling() { return _isCanceling(); }
    bool isAborting() { return _isAborting(); }
    bool isTerminated() { return _isTerminated(); }
    // Stopping or aborting (the face never asks _isTerminating).
    bool isTerminating() { return _isStopping() || _isAborting(); }
    std::optional<std::int64_t> taskUID() { return _taskUID(); }
    std::optional<std::string> taskName() { return _taskName(); }
    std::shared_ptr<_ITaskConfig> taskConfig() { return _taskConfig(); }
};

// =============================================================================================
// Runnable API executor
// =============================================================================================
// Calls one execution callback of a runnable in the call form of its tag, turns its answer into an
// execution command and hands its exceptions to the exception handler.
class TARVIK_API _RunnableApiExecutor : public _AOHooks<_AbsSlotsObject> {
public:
    _RunnableApiExecutor() = default;
    ~_RunnableApiExecutor() override;

    // The checks of the construction (VFE_00135 ... VFE_00147, VFE_00140; a refusal cleans the
    // executor up). `xcpHdlr_`: a callable of one exception; `rbl_` instead: the runnable whose own
    // _HandleXcp handles (the runnable's construction passes itself).
    // `apiGuide_` none: no guide given (or no guide); `fid_` none: no callback tag.
    void _Construct(bool bUtRbl_, std::shared_ptr<_ARblApiGuide> apiGuide_, std::optional<_ERblApiFuncTag> fid_,
                    nb::handle xcpHdlr_, _AbsRunnable* rblHandler_ = nullptr);
    // The same with the guide given as its Python object (None: no guide), as the runnable that
    // makes its executors holds it: no shared owner is made for it.
    void _ConstructWithGuideFace(bool bUtRbl_, nb::handle apiGuide_, std::optional<_ERblApiFuncTag> fid_,
                                 nb::handle xcpHdlr_, _AbsRunnable* rblHandler_);
    // The same for an executor of the runnable `rbl_` itself, with the guide it holds: held as that
    // runnable holds it, and the runnable handles the executor's exceptions.
    void ConstructOwn(bool bUtRbl_, const _PyHeld<_ARblApiGuide>::Pin& apiGuide_, _ERblApiFuncTag fid_,
                      _AbsRunnable& rbl_);

    bool isValid() const { return fid_.has_value(); }
    void _SetExecutorParams(nb::handle param1_ = nb::handle(), nb::handle param2_ = nb::handle(),
                            nb::handle args_ = nb::handle(), nb::handle kwargs_ = nb::handle());
    // Executes the callback once; nothing for a cleaned-up executor.
    std::optional<_EExecutionCmdID> _Execute();
    std::optional<_ERblApiFuncTag> _fid() const { return fid_; }
    std::optional<_EExecutionCmdID> _lastResult() const { return er_; }
    nb::object _param2() const { return native::OrNone(p2_); }
    nb::object _param1() const { return native::OrNone(p1_); }
    bool _bTD() const { return bTD_.value_or(false); }
    // Nothing for a cleaned-up executor (the text form) or a text the database cannot serve; the
    // texts hold the runnable's name, in the bytes of TextBytesOf.
    std::optional<std::string> _ToStringText();
    std::optional<std::string> _logPrefix();

    void _CleanUp() override;
    nb::object _ToString(nb::args, nb::kwargs) override { return HostTextOf(_ToStringText()); }

    int _GcTraverse(visitproc visit_, void* arg_) const;
    void _GcClear();

private:
    bool Refuse(_EFwErrorCode code_);
    // The checks of the construction once the guide is held.
    void ConstructRest(bool bUtRbl_, std::optional<_ERblApiFuncTag> fid_, nb::handle xcpHdlr_, _AbsRunnable* rblHandler_);
    // Finds the callback of the tag: a callable of the guide, or the runnable's C++ class's own
    // (`nat_`); false (reported) when the runnable provides none.
    bool Resolve();
    nb::object CallCallback(_AbsRunnable& rbl_, bool& called_);
    nb::object HandleXcp(nb::handle xcp_);
    void ProcXRAbort(_AbsRunnable& rbl_);

    nb::object ak_, aa_, p2_, p1_;  // `__ak`, `__aa`, `__p2`, `__p1`
    nb::object xh_;                 // `__xh`: a callable, or none when the runnable handles
    _AbsRunnable* xhRbl_ = nullptr;
    std::optional<_ETaskXPhaseID> xph_;  // `__xph`
    std::optional<bool> bTD_;            // `__bTD`
    std::optional<_ERblApiFuncTag> fid_; // `__fid`
    nb::object af_;                      // `__af`: the callable, none for a C++ class's own callback
    bool nat_ = false;                   // the callback is the C++ class's own
    _PyHeld<_ARblApiGuide> ag_;          // `__ag`
    std::optional<_EExecutionCmdID> er_; // `__er`
    _PyHeld<_AbsRunnable> r_;            // `__r`
};
using _RunnableApiExecutorPtr = std::shared_ptr<_RunnableApiExecutor>;
// An executor taken from a table for one use: kept alive while the reference lives.
using _RunnableApiExecutorRef = _PyHeld<_RunnableApiExecutor>::Pin;

// =============================================================================================
// Execution plan and executor table
// =============================================================================================
// A plan or table is built either by the engine (flags and executors kept in C++: nothing else
// ever sees the builder's dictionary) or from Python with a dictionary, which it keeps as it was
// handed over (no copy): every query reads it, and the clean-up empties it. None gives an empty
// object. Queries of a plan or table built from Python need the GIL.
class TARVIK_API _RunnableExecutionPlan : public _AOHooks<_AbsSlotsObject> {
public:
    static constexpr int kSteps = 10;
    // The flags of the ten steps in member order (3821 ...).
    explicit _RunnableExecutionPlan(const bool (&steps_)[kSteps]);
    // `dictSteps_`: a dictionary from step to flag, or None (TypeError for anything else).
    explicit _RunnableExecutionPlan(nb::handle dictSteps_);
    ~_RunnableExecutionPlan() override;

    bool isValid() const { return valid_; }
    bool _IsIncludingExecStep(_ERblExecStepID step_) const;
    // The included steps' names (nothing for an invalid plan; empty in release mode).
    std::optional<std::string> _ToStringText();

    void _CleanUp() override;
    nb::object _ToString(nb::args, nb::kwargs) override { return nb::cast(_ToStringText()); }

    int _GcTraverse(visitproc visit_, void* arg_) const;
    void _GcClear();

private:
    bool valid_ = true;
    bool s_[kSteps] = {};
    nb::object ds_;  // `__ds` as handed over from Python (invalid for the engine's own plan)
};
using _RunnableExecutionPlanPtr = std::shared_ptr<_RunnableExecutionPlan>;

class TARVIK_API _RunnableExecutorTable : public _AbsSlotsObject {
public:
    // One executor, held as its Python object (the table owns it alone).
    struct Entry {
        _ERblApiFuncTag tag;
        std::unique_ptr<_PyHeld<_RunnableApiExecutor>> executor;
    };
    explicit _RunnableExecutorTable(std::vector<Entry> executors_);
    // `dictExecutors_`: a dictionary from callback tag to executor, or None (TypeError for anything
    // else). A value that is no executor is never answered as one.
    explicit _RunnableExecutorTable(nb::handle dictExecutors_);
    ~_RunnableExecutorTable() override;

    bool isValid() const { return valid_; }
    // The executor of a tag, kept alive for the caller's use; empty when there is none.
    _RunnableApiExecutorRef _GetApiExecutor(_ERblApiFuncTag fid_) const;
    const std::vector<Entry>& entries() const { return dx_; }

    bool _HasHook(_EAOHook hook_) const override { return hook_ == _EAOHook::eCleanUp; }
    void _CleanUp() override;

    int _GcTraverse(visitproc visit_, void* arg_) const;
    void _GcClear();

private:
    bool valid_ = true;
    std::vector<Entry> dx_;
    nb::object dxPy_;  // `__dx` as handed over from Python (invalid for the engine's own table)
};
using _RunnableExecutorTablePtr = std::shared_ptr<_RunnableExecutorTable>;

// =============================================================================================
// Runnable
// =============================================================================================
class TARVIK_API _AbsRunnable : public _Votof,
                                public _IDispAgent,
                                public _AbsFwXUnit,
                                public _IRblCallbacks,
                                public _IExecutionState,
                                public _IXMsgSender {
public:
    _AbsRunnable();
    ~_AbsRunnable() override;

    // The runnable of a Python object, or nullptr.
    static _AbsRunnable* FromPython(nb::handle obj_);

    // ---- construction (Part of the constructor after the Python object exists) ---------------
    void _Construct(const _RblSetUpArgs& args_, bool doSkipSetup_ = false);
    // The names of the callbacks a runnable class must provide: none for the engine itself (no
    // list), a list for each class of the runtime that names its own.
    using MCApiNames = std::optional<std::vector<std::string>>;
    using MCApiNamesOfClass = MCApiNames (*)();
    static MCApiNames _GetMCApiMNL() { return std::nullopt; }
    // The list of a runtime class, registered by its face (see BindMCApiMNL): the class hook
    // answers it for the class and for its Python subclasses that keep it.
    static void RegisterMCApiMNL(nb::handle cls_, MCApiNamesOfClass names_);
    // A list as Python sees it: a new list on each call, None for no list.
    static nb::object MCApiNamesToPy(const MCApiNames& names_);
    // The class hook's answer for a class: the list of the nearest class of its chain that defines
    // one, the runtime's list in C++ or what a Python subclass's own `_GetMCApiMNL` answers.
    static nb::object GetMCApiMNL(nb::handle cls_);
    // Whether the class hook's answer for a class is a runtime class's list that names nothing: its
    // answer would be an empty list (the check of the callbacks is then made without one).
    static bool HasNoMCApiNames(nb::handle cls_);

    // ---- run ---------------------------------------------------------------------------------
    // The body of the task's thread (`semStart_`: the starter's semaphore, or none).
    void _Run(const std::shared_ptr<_BinarySemaphore>& semStart_);

    // ---- control (the execution unit's protected members) -----------------------------------
    // True when the task was created and started, or started; false when the task manager refused;
    // None (VUE_00007) when the runnable is not startable.
    std::optional<bool> _StartImpl();
    bool _Start(nb::args args_, nb::kwargs kwargs_) override;
    // Stop and join answer nothing (false in C++): the task manager does the work.
    bool _Stop(bool bCancel_ = false, bool bCleanupDriver_ = true) override;
    bool _Join(nb::handle timeout_ = nb::handle()) override;
    bool _SelfCheck() override;
    // The texts that hold the runnable's name (its text form, its name, its log prefixes) are kept
    // in the bytes of TextBytesOf: a task's name may hold a lone surrogate.
    std::string _ToStringText(bool bCompact_ = true);
    // The same runnable (nullptr: no runnable).
    bool _IsSame(const _AbsRunnable* other_) const;

    // ---- queries of the execution unit ------------------------------------------------------
    bool _isAttachedToFW() override;
    bool _isStarted() override;
    bool _isPendingRun() override;
    bool _isRunning() override;
    bool _isDone() override;
    bool _isCanceled() override;
    bool _isFailed() override;
    bool _isStopping() override;
    bool _isCanceling() override;
    bool _isAborting() override;
    bool _isTerminated() override;
    bool _isTerminating() override;
    std::optional<std::int64_t> _taskUID() override;
    std::optional<std::string> _taskName() override;
    std::shared_ptr<_ITaskConfig> _taskConfig() override;
    bool _isAlive();
    bool _isPendingStopRequest();
    bool _isPendingCancelRequest();

    // ---- further queries ------------------------------------------------------------------------
    bool _isInvalid() const override { return !t_.has_value(); }
    bool _isInLcCeaseMode() const override;
    bool _isStartable();
    virtual bool _isSelfManagingInternalQueue() { return false; }
    virtual bool _isSelfManagingExternalQueue() { return false; }
    bool _hpKA() const;
    // The guide's note of an answer that ended the task as failed (_AbsApiGuide::_abortingAnswer).
    std::optional<std::string> _abortingAnswer() const;
    // The bound task's last self-check result is stop or abort.
    bool _isSelfCheckNOK() const;
    std::optional<_ERblType> _rblType() const { return t_; }
    const _PyHeld<_AbsKozofu>& _dTaskHeld() const { return ft_; }
    std::shared_ptr<_AbsKozofu> _dTaskPtr() const;
    std::string _runnableName();
    std::optional<std::string> _dtaskName();
    std::string _logPrefixCtr();
    std::shared_ptr<_IUTaskConn> _utConn() const;
    const _PyHeld<_IUTaskConn>& _utConnHeld() const { return utc_; }
    std::shared_ptr<_IUTAgent> _utAgent();
    // The task configuration of the user-task agent (empty without one), as the agent answers it,
    // pinned for the caller's use.
    _UsePin<_ITaskConfig> _utAgentTaskConfigPin();
    std::shared_ptr<_Kedriz> _xcard() const;
    const _PyHeld<_Kedriz>& _xcardHeld() const { return xc_; }
    _PyHeld<_Kedriz>::Pin _xcardPin() const;
    const _PyHeld<_Garebig>& _iqueue() const { return messaging_._iqueue(); }
    const _PyHeld<_Garebig>& _xqueue() const { return messaging_._xqueue(); }
    long long _xrNumber();
    std::shared_ptr<_LcDynamicTLB> _lcDynamicTLB();
    std::shared_ptr<_LcCeaseTLB> _lcCeaseTLB();
    std::shared_ptr<_ARblApiGuide> _apiGuide() const;
    _RunnableExecutionPlanPtr _xplan() const { return xp_; }
    // The guide and the executor table as held; the callback registry's Python object (made here
    // when it is due and not made yet: see _RunnableMessaging::OwnRegistry).
    const _PyHeld<_ARblApiGuide>& _apiGuideHeld() const { return ag_; }
    // The executor table's Python object, made here at its first use (None: none).
    nb::object _xtableFace();
    nb::object _cbRegistryFace();

    // The execution state as the command mapping reads it.
    bool _isEndingCease() const override;
    bool isRunning() const override;
    bool isAborting() const override;
    bool isFailed() const override;
    bool isCanceling() const override;

    // ---- provided callbacks ---------------------------------------------------------------------
    bool _isProviding(_ERblApiFuncTag tag_) const;
    // The API guide found the callbacks (it has a mask).
    bool _isProvidingAny() const;
    bool _isProvidingInternalQueue() const;
    bool _isProvidingCustomManagedInternalQueue() const;
    bool _isProvidingAutoManagedInternalQueue() const;
    bool _isProvidingExternalQueue() const;
    bool _isProvidingCustomManagedExternalQueue() const;
    bool _isProvidingAutoManagedExternalQueue() const;
    bool _isProvidingRunExecutable() const;
    bool _isProvidingSetUpRunnable() const;
    bool _isProvidingTearDownRunnable() const;
    bool _isProvidingOnRunProgressNotification() const;
    bool _isProvidingProcFwcErrorHandlerCallback() const;
    bool _isProvidingPrepareCeasing() const;
    bool _isProvidingRunCeaseIteration() const;

    // ---- task binding -----------------------------------------------------------------------------
    // Binds the task profile (nullptr: no profile, refused as an invalid one); the unset forgets it
    // and the queues it handed over.
    virtual void _RblSetTaskProfile(std::shared_ptr<_AbsFwProfile> fwtPrf_);
    void _RblUnsetTaskProfile();
    // Binds the framework task of the bound profile (nullptr: no task, refused as a foreign one);
    // the unset forgets it.
    void _RblSetTask(std::shared_ptr<_AbsKozofu> kozofu_);
    void _RblUnsetTask();
    // Accepted and dropped: the engine keeps no stop semaphore (a stop's caller never waits on one),
    // so the run's end gives none.
    void _RblSetStopSyncSem(const std::shared_ptr<_BinarySemaphore>& semStop_) { (void)semStop_; }
    void _RblSetTaskXPhase(_ETaskXPhaseID xphaseID_);
    void _RblSetTaskAContext(_ETaskApiContextID eACtxID_);
    _ETaskXPhaseID _GetTaskXPhase();
    _ETaskApiContextID _GetTaskApiContext();
    void _IncEuRNumber();
    std::shared_ptr<_Mutex> _GetDataMutex() const { return md_; }
    std::shared_ptr<_Nisipi> nisipi();
    std::shared_ptr<_Nevlan> taskError();
    // The timer service's call: the stop command unless a subclass handles expiries.
    virtual nb::object OnTimeoutExpired(nb::handle timer_, nb::args args_);

    // ---- task state, run progress, tear-down ------------------------------------------------------
    std::optional<_EState> _SetFetuvu(_EState newState_);
    _EExecutionCmdID _ExecuteTeardown();

    // ---- evaluation and feasibility -------------------------------------------------------------
    // `errLog_`: the error entry the processing is asked for (none: no entry).
    _EProcessingFeasibilityID _GetProcessingFeasibility(const std::shared_ptr<_Zitom>& errLog_ = nullptr);
    _EExecutionCmdID _ProcErrorHandlerCallback(nb::handle cbID_, nb::handle curFE_, nb::handle lstFFE_) override;
    bool _OnTENotification(nb::handle errLog_);
    _EExecutionCmdID _HandleXcp(nb::handle xcp_, bool bCaughtByApiXtor_ = true);
    bool _CheckNotifyLcFailure();

    // ---- the message side, and the runnable as its task's dispatch agent ----------------------------
    _RunnableMessaging& _messaging() { return messaging_; }
    // The send operator of the user task this runnable's task drives (kubnip.hpp).
    bool _SendXMessage(nb::handle msg_) override;
    bool _SendXMsgEnvelope(const _XMsgEnvelope& env_) override;
    bool _WouldSendXMsg(const _XMsgEnvelope& env_) override;
    bool _isOperating() override;
    bool _announcesChanges() override { return true; }
    const void* _changeKey() override { return ft_.raw(); }
    // What a change of it names to the dispatch agents' epoch: its task, or itself while it has
    // none (a registration made then names nothing, and every change concerns it).
    const void* ChangeKey() const {
        const void* task = ft_.raw();
        return task != nullptr ? task : this;
    }
    bool _isFwAgent() override;
    bool _isXTaskAgent() override;
    std::optional<long long> _agentTaskID() override;
    std::optional<std::string> _agentName() override;
    std::optional<_EExecutionCmdID> _PushMessage(nb::handle msg_, nb::handle msgDump_, nb::handle pldDump_,
                                                 std::optional<bool> bCustomPL_, nb::handle customDesCB_,
                                                 nb::handle callback_) override;
    bool _takesXMsgs() override { return true; }
    std::optional<_EExecutionCmdID> _PushXMsg(nb::handle xmsg_) override;
    bool _RefusesForRoom(const std::function<nb::object()>& msg_) override;
    // The task ends gracefully (running in cease mode, or stopping without aborting) and its engine
    // delivers its external queue, which it has not finished yet: its run takes over what the
    // dispatcher's back-log holds for it.
    bool _isAwaitingBackLog() override;
    bool _AdoptBackLogged(_BackLoggedMsg&& msg_) override;

    // ---- waits ------------------------------------------------------------------------------------
    // Ends the task's waits at once (the blocking pop of its external queue, the sleep between two
    // cycles): its framework task calls it when the task is asked to end.
    void _InterruptWaits() override;

    // ---- ceasing and the life-cycle client face ----------------------------------------------------
    std::shared_ptr<_LcCeaseTLB> _CreateCeaseTLB(bool bEnding_ = false);
    void _UpdateCeaseTLB(bool bEnding_);
    bool _PcIsMonitoringLcModeChange() override;
    nb::object _PcClientName() override;
    _ETaskSelfCheckResultID _PcSelfCheck() override;
    void _PcSetSizerim(nb::handle lcPxy_, bool bForceUnset_ = false) override;
    _EExecutionCmdID _HMPKME(std::optional<_ELcOperationModeID> nm_) override;

    // ---- owner members of the error handler --------------------------------------------------------
    std::shared_ptr<_Nisipi> _EhNisipi() override { return nisipi(); }
    bool _EhHasNisipi() override;
    std::shared_ptr<_Nevlan> _EhTaskError() override { return taskError(); }
    // The task's record is looked at in place, as the badge is.
    bool _EhHasTaskError() override;
    std::optional<long long> _EhXRNumber() override { return _xrNumber(); }
    bool _EhIsAborting() override { return _isAborting(); }
    _EExecutionCmdID _EhMapExecState() override { return MapState(); }

    // ---- the private steps, reachable for the module face under their class-private names ---------
    // `xres_` is used only without `executor_`; `abortState_` none stands for eProcessingAborted.
    _EExecutionCmdID _EvalXR(_RunnableApiExecutor* executor_, _EExecutionCmdID xres_, std::optional<bool> bCheckBefore_,
                             std::optional<_EState> abortState_, bool bSkipErrProc_);
    bool _ClearCurUserError();
    _EExecutionCmdID _NotifyRunProgress(_ERunProgressID eRunProgressID_);
    _EExecutionCmdID _ExecuteTeardownStep();
    // The bound task's identifier (nothing while there is none, or for one no C++ integer holds).
    std::optional<long long> _taskID();
    // The task profile: the one bound, else the bound task's (nullptr when none).
    std::shared_ptr<_AbsFwProfile> _dtaskProfile();
    std::string _logPrefix();
    _ELcCeaseTLBState _lcCeaseState();
    std::string _UpdateRunnableName();
    // Names the runnable anew (its task's name, else its profile's, else its class's) and answers
    // the name it keeps: valid until the next naming or the clean-up, which nothing between the
    // naming and the card's copy of it runs (the card copies it without running Python).
    const std::optional<std::string>& RenameRunnable();

    // ---- callbacks ----------------------------------------------------------------------------------
    // A C++ runnable defines no callback by name; its Python subclasses do (the trampoline).
    AppCallable _GetCallback(std::string_view name_) override { return AppCallable(); }
    // Calls the callback `id_` that the C++ class provides (_NativeCallbacks) with the engine's
    // arguments: the message and its callback (the two message callbacks), the progress identifier,
    // or the reason, current fatal error and foreign fatal errors (the error-handler callback);
    // none for the others. Answers the callback's answer; none for a callback it does not provide.
    virtual nb::object _CallNative(_ERblApiID id_, nb::handle a1_ = nb::handle(), nb::handle a2_ = nb::handle(),
                                   nb::handle a3_ = nb::handle());
    // A callback without arguments (the ceasing ones) that the runnable provides: the guide's
    // callable when it has one, else the C++ class's own; none when the guide is gone.
    nb::object CallSlot(_ERblApiID id_);

    // ---- object protocol ------------------------------------------------------------------------------
    void _CleanUp() override;
    nb::object _ToString(nb::args args_, nb::kwargs kwargs_) override;

    int _GcTraverse(visitproc visit_, void* arg_) const;
    void _GcClear();

private:
    friend class _RunnableMessaging;
    struct RunScope;
    // Construction steps.
    bool SetUp(const _RblSetUpArgs& args_);
    void FailConstruction(std::optional<_EFwErrorCode> code_);
    std::optional<_EFwErrorCode> CheckCombination() const;
    void BuildPlan();
    // The executor table, made at its first use while it is due (see xtorsDue_); none when the
    // runnable has none (refused, or emptied by the clean-up). Needs the GIL.
    _PyHeld<_RunnableExecutorTable>::Pin ExecutorTable();
    _PyHeld<_RunnableExecutorTable>::Pin BuildExecutorTable();
    // The guide's call before its callbacks change (`rbl_`: its runnable): the table still to be
    // made is made first, from the callbacks the runnable was made with.
    static void BeforeGuideChange(nb::handle rbl_);
    _RunnableApiExecutorRef Executor(_ERblApiFuncTag tag_);
    long long RunPhaseFreqMS() const;
    long long CeasePeriodMS() const;
    // Run driver and run phase.
    void DriveRun(RunScope& run_);
    _EExecutionCmdID PreRunStep(RunScope& run_);
    _EExecutionCmdID SetUpPhase();
    _EExecutionCmdID RunPhase();
    _EExecutionCmdID CustomManagedExtQueuePhase();
    _EExecutionCmdID RunLoop();
    _EExecutionCmdID TakeUpRequestToEnd(_EExecutionCmdID cmd_);
    void SleepPeriod(long long periodMS_);
    bool IsEngineProcessingXQueue() const;
    void FinalSection(RunScope& run_, bool bXcpCaught_);
    _EExecutionCmdID HandleCaught(nb::handle xcp_);
    // Ceasing: the walk of the task's cease block is the one every task's own thread drives.
    struct CeaseWalk;
    void CeaseCheckAtEnd();
    // Whether the task's failure notification may have something to notify at the run's end.
    bool MayNotifyLcFailure() const;
    void CeaseDispatch();
    _EExecutionCmdID ModeReaction(bool bPreShutdown_, bool bShutdown_);
    // Helpers.
    _EExecutionCmdID MapState() const;
    std::optional<_EState> TaskState() const;
    // The task's state, none while the runnable has no task or its task is in the life cycle's
    // cease mode: both read on one pin of the task.
    std::optional<_EState> TaskStateOutsideCease() const;
    template <typename Q>
    bool TaskQuery(Q query_) const;

    _RunnableMessaging messaging_;        // `__xq`, `__iq`, `__cbr` and what works on them
    // `__md`, the runnable's data mutex: the mutex of its error handler and of its life-cycle cease
    // block, so it guards their state (their members name it); the clean-up takes it once more to
    // empty the runnable before it lets the mutex go, and lets go of what the members held only
    // after it (no Python runs under that hold). Never held while a failure is reported to the life
    // cycle (lock_order.hpp, row 6). GIL: a taker may hold it; the wait releases it.
    _MutexPtr md_;
    // The sleep between two cycles: woken when the task is asked to end (_InterruptWaits) and at the
    // life cycle's change of mode. GIL: the sleep releases it.
    _TaskSleep cw_;
    _PyHeld<_ARblApiGuide> ag_;           // `__ag`
    std::optional<_ERblType> t_;          // `__t`
    _PyHeld<_IUTaskConn> utc_;            // `__utc`
    std::optional<std::string> rn_;       // `__rn` (in the bytes of TextBytesOf)
    _PyHeld<_AbsFwProfile> tp_;           // `__tp`
    _RunnableExecutionPlanPtr xp_;        // `__xp`
    _PyHeld<_RunnableExecutorTable> xtors_;  // `__xtors`, once made
    // The executors are made on the table's first use (ExecutorTable): most runnables never call
    // most of their callbacks, and a message-driven task that gets no message calls none. They
    // are made from the guide as the construction left it: the guide has them made before its
    // callbacks change (BeforeGuideChange). `xtorsDue_`: the runnable has a table (made or still
    // to be made); `xtorsCleanedUp_`: the table's clean-up ran while it was still to be made (one
    // made later is made cleaned up); `xtorsUT_`: the executors run a user task's callbacks.
    // Guarded by the GIL, as the hold: the making asks again once its Python objects exist, since
    // making them may run Python (a collection they set off) that uses or empties the runnable.
    bool xtorsDue_ = false;
    bool xtorsCleanedUp_ = false;
    bool xtorsUT_ = false;
    _PyHeld<_Kedriz> xc_;                 // `__xc`
    _PyHeld<_AbsKozofu> ft_;              // `__ft`
};

// Trampoline of the runnable's overridables for Python subclasses (and the bound classes derived
// from it). A subclass supplies its behaviour as callbacks only; of the runnable's own members it
// may answer the expiry callback and the self-managing queries. The error-handler and proxy-client
// hooks of the bases are the runnable's own: the engine reaches them without asking Python on
// every evaluation.
template <class B>
class TARVIK_LOCAL _AbsRunnableTrampoline : public _VotofTrampoline<B> {
public:
    using _VotofTrampoline<B>::_VotofTrampoline;

    _EExecutionCmdID _ProcErrors(bool bCheckForFEOnly_) override { return B::_ProcErrors(bCheckForFEOnly_); }
    bool _ProcUnhandledXcp(nb::handle xcp_) override { return B::_ProcUnhandledXcp(xcp_); }
    _EExecutionCmdID _ProcErrorHandlerCallback(nb::handle cbID_, nb::handle curFE_, nb::handle lstFFE_) override {
        return B::_ProcErrorHandlerCallback(cbID_, curFE_, lstFFE_);
    }
    bool _PcIsMonitoringLcModeChange() override { return B::_PcIsMonitoringLcModeChange(); }
    nb::object _PcClientName() override { return B::_PcClientName(); }
    _ETaskSelfCheckResultID _PcSelfCheck() override { return B::_PcSelfCheck(); }
    _EExecutionCmdID _HMPKME(std::optional<_ELcOperationModeID> nm_) override { return B::_HMPKME(nm_); }
    void _PcSetSizerim(nb::handle lcPxy_, bool bForceUnset_) override { B::_PcSetSizerim(lcPxy_, bForceUnset_); }

    nb::object OnTimeoutExpired(nb::handle timer_, nb::args args_) override {
        if (nb::object f = this->Override("OnTimeoutExpired"); f.is_valid()) return f(timer_, *args_);
        return B::OnTimeoutExpired(timer_, args_);
    }
    bool _isSelfManagingInternalQueue() override {
        if (nb::object v = this->Override("_isSelfManagingInternalQueue"); v.is_valid()) return native::Truth(v);
        return B::_isSelfManagingInternalQueue();
    }
    bool _isSelfManagingExternalQueue() override {
        if (nb::object v = this->Override("_isSelfManagingExternalQueue"); v.is_valid()) return native::Truth(v);
        return B::_isSelfManagingExternalQueue();
    }
    // The callbacks a runnable written in Python defines: the one look-up by name of the engine,
    // made once, when the runnable's guide is built (a method of the subclass stands in for the
    // C++ class's own).
    AppCallable _GetCallback(std::string_view name_) override {
        const std::string name(name_);
        return AppCallable(this->Override(name.c_str()));
    }
};

}  // namespace tarvikrte
