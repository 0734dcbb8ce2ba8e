#pragma once
// The user task connection (_Fumiro): the link between a user task (_Tobsug, which creates it)
// and the framework task or framework thread that drives the user task once it is started (its
// driver, created by the task manager).
//
// The driver binds itself at its construction and after every change of its task state
// (_UpdateUTD); the connection keeps what it learns in its driving-task record (_UTConnData, the
// class-private `__UTConnData`), derives the user task's extended execution state from the
// driver's state, answers the user task's state queries from that snapshot and passes every new
// state on to the user-task mirror, from which it detaches once the driver is done, canceled or
// failed, or when the user task or the driver lets go. The connection carries the user task's
// start, stop and join requests to the task manager, and its error, message and queue-trigger
// requests to the driver's error record and send operator.
//
// Bases: the life-cycle proxy client (_Pitsom) in the chain of bound bases, the user task
// connection interface (_IUTaskConn) in C++. A connection without a proxy binds to the proxy of
// its class-level provider (`__prfc`, installed by the IPC subsystem deputy) at its first request.
//
// Ownership: the connection owns its execution card, its two mutexes and its record (which owns
// the driver's profile); the mirror and the configuration belong to the user task. The driver's
// side cleans the connection up, once; the user task never does.
//
// Lock order: lock_order.hpp, rows 1, 8 and 9. The detach gives `__md`
// back around its stop request and its read of the driver's error record.
// Both are held through scoped holds that keep the mutex alive: a clean-up from another thread
// while a request holds one never destroys it under the request (the request then finds the
// connection invalid).
//
// Threads and the GIL: every operation needs the GIL; waits for the mutexes release it.
#include <nanobind/nanobind.h>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/kubnip.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/duram.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/pitsom.hpp"

namespace tarvikrte {

// Python name of this module.
inline constexpr const char* FUMIRO_MODULE = "tarvikrte._rfw.fwssys.fwmt.utask.fumiro";

enum class _EFwErrorCode : int;  // satobi.hpp
enum class _EGilado : int;       // gilado.hpp
enum class _EState : int;        // fetuvu.hpp
enum class _EUTaskXState : int;  // kazavu.hpp
enum class _EZatekID : int;      // zatek.hpp

class _AbsFwProfile;
class _Fetuvu;
class _Kedriz;
class _Mekotu;
class _Nevlan;
class _Nisipi;
class _UTaskMirror;
class _Zarlez;
class _ZatekPreCheck;

class TARVIK_API _Fumiro : public _Pitsom, public _IUTaskConn {
public:
    // ---- the driving-task record (`__UTConnData`) ---------------------------------------------
    class TARVIK_API _UTConnData : public _AOHooks<_AbsSlotsObject> {
    public:
        // `ma_`: the connection's data mutex; anything else leaves an invalid record (VFE_00007).
        explicit _UTConnData(nb::handle ma_);
        explicit _UTConnData(std::shared_ptr<_Mutex> ma_);
        ~_UTConnData() override;

        static _UTConnData* FromPython(nb::handle obj_);

        bool isMsgXTask() const { return bM_.value_or(false); }
        std::optional<long long> dtaskUID() const { return tid_; }
        std::optional<std::string> dtaskName() const { return tn_; }
        std::optional<_EUTaskXState> utaskXState() const { return xst_; }
        // Read under the record's lock; none / nullptr while the record is invalid.
        nb::object dtaskPyThread();
        std::shared_ptr<_Fetuvu> _dtaskState();
        // The same under the connection's hold of `held_` (see _SetDataHeld).
        std::shared_ptr<_Fetuvu> _dtaskStateHeld(const _MutexPtr& held_) TVK_REQUIRES(held_);
        // The driver's state holder and host thread, read in one hold of the record's lock; none /
        // nullptr while the record is invalid.
        void DriverNow(std::shared_ptr<_Fetuvu>& st_, nb::object& thrd_);
        nb::object _dtaskStateFace();
        nb::object _msgOperator() const { return isInvalid() ? nb::none() : op_.face(); }
        // The send operator kept alive for a send; empty while invalid.
        _PyHeld<_AOObject>::Pin _msgOperatorPin() const { return op_.pin(); }
        // The send operator as the messages go through it, valid while the pinned operator lives;
        // nullptr for an operator that sends nothing.
        _IXMsgSender* _msgSender() const { return snd_; }
        bool isInvalid() const { return !ma_; }

        // Takes over the driver's data once (VFE_00947, VFE_00007 ... VFE_00010, VFE_00946). The
        // Python form converts its arguments (what is no badge, profile or send operator is
        // refused as such).
        void _SetData(const std::shared_ptr<_Nisipi>& tskBadge_, const std::shared_ptr<_AbsFwProfile>& fwtPrf_,
                      nb::handle dhThrd_, const std::shared_ptr<_AOObject>& sndOperator_);
        void _SetData(nb::handle tskBadge_, nb::handle fwtPrf_, nb::handle dhThrd_, nb::handle sndOperator_);
        // The same for the connection, which holds `held_`, its data mutex and so this record's,
        // already: nothing is taken again.
        void _SetDataHeld(const _MutexPtr& held_, const std::shared_ptr<_Nisipi>& tskBadge_,
                          const std::shared_ptr<_AbsFwProfile>& fwtPrf_, nb::handle dhThrd_,
                          const std::shared_ptr<_AOObject>& sndOperator_) TVK_REQUIRES(held_);
        // Stores the driver's state holder and derives the extended state (VFE_00012, VFE_00013).
        bool _UpdateXState(const std::shared_ptr<_Fetuvu>& tskState_);
        bool _UpdateXState(nb::handle tskState_);
        // The same under the connection's hold of `held_` (see _SetDataHeld), for a caller that
        // read the holder's state `tskStateID_` already (none for a holder without a state): the
        // extended state is derived from that reading, not from a second one. The holder comes
        // as a hold of it (the driver's own, or one the caller kept for its reading), which the
        // record takes as it holds it: no shared owner is made for a holder the record has already.
        bool _UpdateXStateHeld(const _MutexPtr& held_, const _PyHeld<_Fetuvu>& tskState_,
                               std::optional<_EState> tskStateID_) TVK_REQUIRES(held_);
        // Whether the record, bound to its driver, holds `holder_` as the driver's state holder.
        // Read without the mutex (outside the analysis) for a driver's update, which alone stores
        // the holder: every store of the hold writes it with the GIL held, in one step.
        bool HoldsNow(const _Fetuvu* holder_) const TVK_NO_THREAD_SAFETY_ANALYSIS {
            return !isInvalid() && tid_ && st_.raw() == holder_;
        }
        // `__TS2UTS`: the extended state of the stored holder's current state; none when invalid.
        std::optional<_EUTaskXState> TS2UTS() TVK_REQUIRES(ma_);
        // The extended state of a driver's state as read (none: the holder has none).
        static _EUTaskXState XStateOf(std::optional<_EState> s_);
        // The same for the Python face, which holds no mutex: taken here; none once invalid.
        std::optional<_EUTaskXState> TS2UTSHeld();

        // Invalidates the record under its mutex. Outside the analysis: a record whose connection
        // cleaned the mutex up first is invalidated all the same.
        void _CleanUp() override TVK_NO_THREAD_SAFETY_ANALYSIS;
        nb::object _ToString(nb::args, nb::kwargs) override { return nb::none(); }

        // Outside the analysis: the collector may not wait for the mutex; it runs with the GIL,
        // which every store into the record holds too.
        int _GcTraverse(visitproc visit_, void* arg_) const TVK_NO_THREAD_SAFETY_ANALYSIS;
        void _GcClear() TVK_NO_THREAD_SAFETY_ANALYSIS;

    private:
        // What a hold of `held_` means for this record: the connection makes its record with its
        // own data mutex (nothing else can hand it one), so a hold of that mutex is a hold of this
        // record's, or the record is cleaned up and its mutex link empty (then every step below
        // ends at isInvalid() before it reads a field).
        void HeldAs(const _MutexPtr& held_) const TVK_REQUIRES(held_) TVK_ASSERT_CAPABILITY(ma_);
        // The checks of _SetData that come before its mutex (each refusal reported).
        bool AcceptsData(const std::shared_ptr<_Nisipi>& tskBadge_, const std::shared_ptr<_AbsFwProfile>& fwtPrf_,
                         nb::handle dhThrd_, const std::shared_ptr<_AOObject>& sndOperator_) const;
        void StoreData(const std::shared_ptr<_Nisipi>& tskBadge_, const std::shared_ptr<_AbsFwProfile>& fwtPrf_,
                       nb::handle dhThrd_, const std::shared_ptr<_AOObject>& sndOperator_) TVK_REQUIRES(ma_);
        // The checks of _UpdateXState that come before its mutex (each refusal reported).
        bool AcceptsXState(const _Fetuvu* tskState_) const;
        // Keeps the holder (one already held stays as it is held) and the extended state.
        void StoreXState(const std::shared_ptr<_Fetuvu>& tskState_) TVK_REQUIRES(ma_);
        void KeepHolder(const std::shared_ptr<_Fetuvu>& tskState_) TVK_REQUIRES(ma_);
        void KeepHolder(const _PyHeld<_Fetuvu>& tskState_) TVK_REQUIRES(ma_);

        // `__ma`: the connection's data mutex (not owned), which guards this record's fields; the
        // same contract as the connection's `__md`. The connection reads the fields it is handed
        // (identifier, name, extended state, send operator) under its `__md`, this mutex under
        // another name; the fields only the record reads are marked. GIL: a taker may hold it;
        // the wait releases it.
        _MutexPtr ma_;
        _PyHeld<_Fetuvu> st_ TVK_GUARDED_BY(ma_);  // `__st`: the driver's state holder
        std::optional<_EUTaskXState> xst_;    // `__xst`
        _PyHeld<_AbsFwProfile> tp_;           // `__tp`: the driver's profile (cleaned up with the record)
        std::optional<long long> tid_;        // `__tid`: the driver's task identifier
        std::optional<std::string> tn_;       // `__tn`: the driver's task name
        std::optional<bool> bM_;              // `__bM`
        _PyHeld<_AOObject> op_;               // `__sndOp`: the driver's runnable, or the driving thread
        _IXMsgSender* snd_ = nullptr;         // the same as what it sends through; set and reset with it
        nb::object dht_ TVK_GUARDED_BY(ma_);  // `__dht`
    };

    // Every field none: an invalid connection until _Init runs.
    _Fumiro();
    ~_Fumiro() override;
    // The construction with the mirror and the extended configuration (VFE_00014, VFE_00017).
    void _Init(nb::handle utm_, nb::handle xtCfg_);
    // A new connection as a Python object.
    static nb::object Create(nb::handle utm_, nb::handle xtCfg_);
    static _Fumiro* FromPython(nb::handle obj_);

    // ---- interface members ------------------------------------------------------------------------
    bool _isUTConnected() override { return IsUtConnected(); }
    std::optional<std::int64_t> _taskUID() override;
    std::shared_ptr<_ITaskConfig> _taskConfig() override;
    _UsePin<_ITaskConfig> _taskConfigPin() override;
    std::shared_ptr<_Kedriz> _xCard() override;
    std::shared_ptr<_IUTAgent> _utAgent() override;
    _UsePin<_IUTAgent> _utAgentPin() override;
    nb::object _utTaskObject() override;
    bool _isUTAgentAttachedToFW() override;
    _UsePin<_ITaskConfig> _utAgentTaskConfigPin() override;
    void _IncEuRNumber() override;
    bool _UpdateUTD(_IKozofu& atask_) override { return _UpdateUTD(&atask_); }
    bool _UpdateUTDTo(_IKozofu& atask_, _EState state_) override { return _UpdateUTD(&atask_, state_); }
    // The same for any argument: nullptr stands for one that is no framework task or thread.
    // `known_`: the driver's state as its change under its task-state mutex stored it (none: read
    // here from its state record). A known state that changes nothing the connection keeps is
    // taken without the data mutex (KeepsAlready).
    bool _UpdateUTD(_IKozofu* atask_, std::optional<_EState> known_ = std::nullopt);
    void _PcSetSizerim(nb::handle lcPxy_, bool bForceUnset_ = false) override { _Pitsom::_PcSetSizerim(lcPxy_, bForceUnset_); }
    void _DisconnectUTask(bool bDetachApiRequest_ = false) override;

    // ---- further queries ------------------------------------------------------------------------------
    // The agent as the mirror holds it (the public agent object), or None.
    nb::object _utAgentFace();
    nb::object _xCardFace() const;
    bool _isStarted();
    bool _isPendingRun();
    bool _isRunning();
    bool _isDone();
    bool _isCanceled();
    bool _isFailed();
    bool _isStopping();
    bool _isCanceling();
    bool _isAborting();
    long long _xrNumber() const;
    // The extended state as the record holds it, read without the data mutex (the record link
    // and its fields are written with the GIL held, under the mutex, each in one step); none
    // while the driver is disconnected.
    std::optional<_EUTaskXState> _xStateNow() const;
    nb::object _utXStateToString();
    // The public form of the user task's current error, or None.
    nb::object _currentError() override;
    // Whether the user task's current error is fatal, as its public form tells; nothing without one.
    std::optional<bool> _currentErrorIsFatal();
    bool isInvalid() const { return !md_; }
    _ETaskSelfCheckResultID _PcSelfCheck() override;

    // ---- requests ------------------------------------------------------------------------------------
    bool _StartUTask(nb::args args_, nb::kwargs kwargs_);
    bool _StopUTask(bool bCancel_ = false, bool bCleanupDriver_ = true);
    // Waits for the driver's end, whatever way it ends, and answers from that end: true once the
    // user task is detached or its driver ended, also when that happens while the join is under
    // way; false for a refused join and at the end of a time-out. While the framework shuts down
    // (a failed task's shut-down, say) it no longer carries joins, and the connection waits for
    // the driver itself.
    bool _JoinUTask(nb::handle timeout_ = nb::handle());
    bool _ClearCurrentError() override;
    void _SetTaskError(bool bFatal_, const gofeze::MsgArg& errMsg_, const gofeze::ErrCodeArg& errCode_);
    bool _SendXMsg(nb::handle xmsg_);
    // The hand-over of a public message that this connection's user task sends, `driver_` being
    // the framework task that drives it (the sender found both in one look-up): true when the task
    // took the message on; false when the send failed while the framework runs normally; nothing
    // when the driver does not run, or the send failed while the life cycle is not error-free or
    // shut-down has begun. The message of a request of the message manager comes in its envelope
    // (checked there; the user task's attachment is checked here); any other is checked in full.
    bool _takesXMsgEnvelopes() const override { return true; }
    std::optional<bool> _HandOverXMsg(const std::shared_ptr<_IKozofu>& driver_, const _XMsgEnvelope& env_) override;
    std::optional<bool> _HandOverXMsg(const std::shared_ptr<_IKozofu>& driver_, nb::handle xmsg_);
    bool _WouldHandOverXMsg(const std::shared_ptr<_IKozofu>& driver_, const _XMsgEnvelope& env_) override;
    long long _TriggerQueueProcessing(bool bExtQueue_);

    // ---- class level ----------------------------------------------------------------------------------
    // The access key the IPC subsystem deputy presents (derived from the class's name with the
    // process's salt; never handed to Python).
    static long long _AccessKey();
    static void _ClsDepInjection(nb::handle dinjCmd_, nb::handle ak_, nb::handle prfc_);
    // Hands the class hook to the IPC deputy (once, when the module loads).
    static void _RegisterClsHook();
    static void _SetPRFC(nb::handle ak_, nb::handle prfc_);
    // What else the deputy's de-inject ends (registered once, when the user task's module loads).
    static void _SetOnDeInject(void (*hook_)());
    static nb::object _prfc();

    // ---- class-private members, reachable from the module face -----------------------------------------
    // Whether the connection is valid and its mirror attached, or valid and detached: both read
    // the published link (`link_`), without the data mutex. An answer is what the connection was
    // at the reading; no caller takes it as a promise about what it reads afterwards.
    bool IsUtConnected() const { return link_.load(std::memory_order_acquire) == Link::eAttached; }
    bool IsUtDisconnected() const { return link_.load(std::memory_order_acquire) == Link::eDetached; }
    bool IsFwUnavailable();
    bool IsSizerimUnavailable();
    bool IsKozofuDisconnected() const { return !xd_; }
    nb::object UtaskName();
    nb::object UtaskUID();
    nb::object LogPrefix();
    nb::object LogPrefixStateUpdate();
    nb::object GetFormattedUTLabel();
    // A new pre-check of the driver for `taskOpID_` (the caller cleans it up); nullptr without record.
    std::shared_ptr<_ZatekPreCheck> PreCheckTaskOperation(_EZatekID taskOpID_);
    void DisconnectUTMirror(nb::handle xtDetachState_);
    std::shared_ptr<_UTConnData> _record() const;
    nb::object _recordFace() const;
    nb::object _mirrorFace() const;

    void _CleanUp() override;
    nb::object _ToString(nb::args args_, nb::kwargs kwargs_) override;

    int _GcTraverse(visitproc visit_, void* arg_) const;
    void _GcClear();

private:
    // Steps shared by the operations.
    // The entry of the user task's current error, or nullptr (a connection that cannot read it
    // reports why).
    std::shared_ptr<_Zarlez> CurrentErrorEntry();
    static bool IsFatalToTask(const _Zarlez& entry_);
    // The send through the driver's send operator: `env_` for a message checked at its request,
    // else the message `xmsg_` checked there in full.
    bool SendXMsg(nb::handle xmsg_, const _XMsgEnvelope* env_);
    // The send operator a message of this connection goes through now, kept alive in `op_`;
    // nullptr when a check refuses the send. With `bReport_`, the refusals that SendXMsg reports
    // are reported (a dry run reports nothing).
    _IXMsgSender* SendOperator(nb::handle xmsg_, const _XMsgEnvelope* env_, _PyHeld<_AOObject>::Pin& op_, bool bReport_);
    template <typename Send>
    std::optional<bool> HandOver(const std::shared_ptr<_IKozofu>& driver_, Send send_);
    std::shared_ptr<_UTaskMirror> Mirror() const;
    // The mirror for a read under the GIL (kept alive by `__utm` meanwhile).
    _UTaskMirror* MirrorNow() const;
    std::shared_ptr<_Mekotu> Config() const;
    std::optional<_EUTaskXState> XState();
    template <typename Q>
    bool StateQuery(Q query_);
    // The refusals every request meets, in their order: the framework's API gone (`unavailable_`),
    // the request's own refusal (`own_`, which logs it), the life-cycle manager shut down or not in
    // its normal mode (`notNormal_`), the task manager gone. True (logged) when one refuses.
    template <typename Own>
    bool RefusedNow(_EGilado unavailable_, _EGilado notNormal_, Own own_);
    // The refusal of a stop or join without a driving task (logged with `code_`).
    bool RefusedWithoutDriver(_EFwErrorCode code_, _EGilado text_);
    // A stop or join handed to the task manager under the API mutex once its pre-check lets it
    // through: true when carried out, and for a request the pre-check finds nothing to do for.
    // `ask_` is given the task manager and that pre-check, which the task manager evaluates again
    // for the driver it finds instead of making its own (the connection cleans it up).
    template <typename Ask>
    bool CarryOut(_EZatekID op_, Ask ask_);
    // This connection as the task manager's requests take it (nullptr where its Python object
    // is none or implements no connection, as the request then reports), and in `keep_` that
    // Python object, which the caller holds through the request: a request that gives the GIL
    // away finds the connection whole (then invalid) when another thread cleans it up meanwhile.
    _IUTaskConn* RequestSelf(nb::object& keep_);
    // What a join request came to before the task's end state answers it.
    enum class JoinStep { eRefused, eJoined, eNotJoined };
    JoinStep AskJoin(nb::handle timeout_);
    // Whether the framework carries a join to the task manager: it is there, in its normal mode,
    // and no coordinated shut-down is enabled.
    bool FrameworkCarriesJoins();
    // The join's own wait, without the framework: until the driver ended (its state record says so
    // or is gone, or the user task was detached) or `deadline_` (none: no bound) passed. A keyboard
    // interrupt ends it, booked. True once the driver ended.
    using Clock = std::chrono::steady_clock;
    bool AwaitDriverEnd(std::optional<Clock::time_point> deadline_);
    // The mirror detach with the extended state `x_`; the driver's error record (when known)
    // gives the error a failed run keeps. Answers the hold of the mirror it detached (None when it
    // detached none), for the caller to let go of once it gave the data mutex back: the mirror's
    // last hold lets go of the application's user task agent and what else the mirror holds.
    [[nodiscard]] nb::object DetachMirror(_EUTaskXState x_, const std::shared_ptr<_Nevlan>& errRec_) TVK_REQUIRES(md_);
    // The extended state a detach hands the mirror (the mirror's own while the driver is gone or
    // the proxy is not in normal mode); under the data mutex.
    std::optional<_EUTaskXState> DetachState();
    // The driver's error record as the task manager answers it; never asked under the data mutex.
    std::shared_ptr<_Nevlan> TaskErrorRecord();
    // Tells the task manager that the connection went away, so that its next start releases the
    // driver's row (_Kamades::_NoteUTaskGone); takes a leaf lock only, and may run under the data
    // mutex.
    void TellTaskManagerGone();
    // Whether a driver's change to `s_`, stored under its task-state mutex, which the driver holds
    // through its update, leaves everything the connection keeps as it is: the record bound and
    // holding the driver's state holder `holder_`, with the extended state that `s_` derives; a
    // state that neither fails nor ends the run (those detach); the mirror attached and showing
    // that extended state. Read without the data mutex: each of these is written in one step with
    // the GIL held, the record's state and holder only by the driver's own updates, which come one
    // after the other; a detach from another thread meanwhile hands the mirror that same state.
    bool KeepsAlready(const _Fetuvu* holder_, _EState s_) const;
    // IsSizerimUnavailable's first ask: binds the proxy the class-level provider answers, when it
    // answers one in normal mode.
    void SetProviderSizerim();
    // Publishes the mirror link and the connection's validity as they stand now (see `link_`).
    void PublishLink();
    // The agent of the agent's face `face_` (kept alive by the caller), or nullptr (see AgentSeen).
    _IUTAgent* AgentNow(nb::handle face_);

    // The agent that the agent's face held in its instance dictionary when it was last looked up
    // there: that dictionary, the version it had then, the state object its entry held (and that
    // object's class) and the agent of that state. Borrowed pointers, compared only: the state is
    // read only while the face's dictionary is still that one at that version, whose entry holds
    // it. Read and written with the GIL held, in one stretch that never gives the GIL away.
    struct AgentSeen {
        PyObject* dict = nullptr;
        std::uint64_t version = 0;
        PyObject* state = nullptr;
        PyTypeObject* stateType = nullptr;
        _IUTAgent* agent = nullptr;
    };
    AgentSeen agentSeen_;

    nb::object utm_;                    // `__utm`: the mirror (None: detached)
    // What IsUtConnected and IsUtDisconnected answer: the mirror link (`utm_`) and the data mutex
    // link (`md_`, empty: invalid) as their last change left them. Published by PublishLink right
    // after every write of either, in the same hold of the GIL: under the data mutex for a detach,
    // and in the construction, the clean-up and the collector's clearing, which write both links
    // as they always did. Nothing else writes it. The queries read it without the data mutex: the
    // task manager asks them under its own data mutex, and a join's wait asks them between its
    // looks at the driver's state (a detach publishes before it wakes that wait).
    enum class Link : unsigned char { eInvalid, eAttached, eDetached };
    std::atomic<Link> link_{Link::eInvalid};
    nb::object xc_;                     // `__xc`: the execution card
    nb::object xd_;                     // `__xd`: the driving-task record
    // `__ma`, the API mutex: serialises the start, stop and join requests. Held while the task
    // manager carries out an asynchronous start or stop, so its mutexes come after this one; given
    // back first for a synchronous one (lock_order.hpp, row 1). GIL: a taker may hold it; the wait
    // releases it.
    _MutexPtr ma_;
    // `__md`, the data mutex (shared with the record): guards the record, the mirror link and the
    // mirror updates. Never held while
    // the connection calls the task manager (which holds its own data mutex while a driver's state
    // change takes this one), makes a report or takes a driver's state mutex. The mirror link and
    // the record link are read without it by the queries (the link queries read `link_`), and a
    // detach gives it back and takes it again around those calls: they stay unmarked
    // (lock_order.hpp, row 9). GIL: a taker may hold it; the wait releases it.
    _MutexPtr md_ TVK_ACQUIRED_AFTER(ma_);
    nb::object xp_;                     // `__xp`: the extended configuration
    // The same configuration as its runtime interface, reached once when `xp_` is set and reset
    // to nullptr whenever `xp_` lets go of it (the clean-up, the collector's clearing): valid while
    // `xp_` (or a pin of it) holds it.
    _ITaskConfig* xpNow_ = nullptr;
    // `__xrn`: the run-phase iteration number (kNoRNumber: none).
    static constexpr long long kNoRNumber = LLONG_MIN;
    std::atomic<long long> xrn_{kNoRNumber};
    // A synchronous start under way (it holds no API mutex while the task runs on its thread):
    // claimed by the one start that goes to the task manager, given back when that start returns,
    // so that another thread's start of the same task meanwhile is a start of a started task.
    std::atomic<bool> syncStartClaimed_{false};
};

}  // namespace tarvikrte
