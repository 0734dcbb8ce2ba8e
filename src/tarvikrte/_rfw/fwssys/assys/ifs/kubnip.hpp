#pragma once
// Abstract interfaces of tasks and user tasks: the task configuration (_ITaskConfig), the
// execution unit (_IXUnit) and the user task (_ITobsug), the task manager's table face (_ITTMgr),
// the executable task (_IXTask), the user-task agent (_IUTAgent) and the connection between a user
// task and the framework task or thread that drives it (_IUTaskConn), and the way a message of a
// user task goes from the message manager to the dispatcher (_XMsgEnvelope, _IXMsgSender).
//
// Each is a C++ class whose operations give the interface's neutral answers (none, read as false,
// nullptr or an empty optional by C++ callers); the implementing classes derive from it beside
// their object base and override what they implement. In Python each is an abstract class whose
// plain operations give the same neutral answers (kubnip_ext.cpp); an implementing class bound on
// its own chain of bases registers itself as a virtual subclass of the interfaces it implements.
//
// A task configuration passes as its C++ interface; its Python object is the one the
// implementation stands for (_PyFaceOf), which is the application's own where it gave one. Objects
// whose classes belong to later subsystems (execution cards, semaphores, time-outs, the
// life-cycle monitor) pass as their Python objects.
//
// Threads and the GIL: every operation needs the GIL and may raise (nb::python_error).
#include <nanobind/nanobind.h>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/interface.hpp"
#include "tarvikrte/_native/keptref.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/taskargs.hpp"

namespace tarvikrte {

// Python name of this module.
inline constexpr const char* KUBNIP_MODULE = "tarvikrte._rfw.fwssys.assys.ifs.kubnip";

namespace gofeze {
class ErrCodeArg;  // gofeze.hpp
class MsgArg;      // gofeze.hpp
}  // namespace gofeze

enum class _EState : int;  // fetuvu.hpp

class _IFwsDispatcher;
class _IKozofu;
class _ISizerim;
class _Kedriz;
class _LcMonitorImpl;
class _Nevlan;

// =============================================================================================
// Task configuration
// =============================================================================================
class TARVIK_API _ITaskConfig : public native::Interface {
public:
    virtual bool isValid() { return false; }
    virtual bool isFrozen() { return false; }
    virtual bool isMainTask() { return false; }
    // A remote-controlled task.
    virtual bool isRcTask() { return false; }
    // The task identifier booked for the user task when it was configured, or none.
    virtual std::optional<std::int64_t> _bookedTaskID() { return std::nullopt; }
    // The flags' setters take the truth of the value the application set (the faces ask it).
    virtual bool isPrivilegedTask() { return false; }
    virtual void set_isPrivilegedTask(bool vv_) {}
    virtual bool isSyncTask() { return false; }
    virtual void set_isSyncTask(bool vv_) {}
    virtual std::optional<std::string> aliasName() { return std::nullopt; }
    // The value as the application gave it: the configuration refuses what is no valid name.
    virtual void set_aliasName(nb::handle vv_) {}
    virtual bool isRunPhaseEnabled() { return false; }
    virtual bool isSetupPhaseEnabled() { return false; }
    virtual void set_isSetupPhaseEnabled(bool vv_) {}
    virtual bool isTeardownPhaseEnabled() { return false; }
    virtual void set_isTeardownPhaseEnabled(bool vv_) {}
    virtual bool isInternalQueueEnabled() { return false; }
    virtual bool isExternalQueueEnabled() { return false; }
    virtual void set_isExternalQueueEnabled(bool vv_) {}
    virtual bool isExternalQueueBlocking() { return false; }
    virtual void set_isExternalQueueBlocking(bool vv_) {}
    virtual bool isCyclicRunPhase() { return false; }
    virtual bool isSingleCycleRunPhase() { return false; }
    // Milliseconds, or none. A setter takes the value as the application gave it (the host's
    // integer of any size, or a floating-point number of seconds): the configuration refuses a
    // value of another type or out of its range, naming that value.
    virtual std::optional<std::int64_t> runPhaseFrequencyMS() { return std::nullopt; }
    virtual void set_runPhaseFrequencyMS(nb::handle vv_) {}
    virtual std::optional<std::int64_t> runPhaseMaxProcessingTimeMS() { return std::nullopt; }
    virtual void set_runPhaseMaxProcessingTimeMS(nb::handle vv_) {}
    virtual std::optional<std::string> ToString() { return std::nullopt; }
    // A new configuration with the same settings (a Python object), or none.
    virtual nb::object CloneProfile() { return nb::none(); }
    // Takes over the settings of `rhs_` (whatever the caller passes: a configuration of another
    // kind is refused); answers whether it did.
    virtual bool _AssignProfile(nb::handle rhs_) { return false; }
};

// =============================================================================================
// Execution unit and user task
// =============================================================================================

// Anything a task runs and that can be started, stopped and asked for its state.
class TARVIK_API _IXUnit : public native::Interface {
public:
    virtual bool _isAttachedToFW() { return false; }
    virtual bool _isStarted() { return false; }
    virtual bool _isPendingRun() { return false; }
    virtual bool _isRunning() { return false; }
    virtual bool _isDone() { return false; }
    virtual bool _isCanceled() { return false; }
    virtual bool _isFailed() { return false; }
    virtual bool _isStopping() { return false; }
    virtual bool _isCanceling() { return false; }
    virtual bool _isAborting() { return false; }
    virtual bool _isTerminated() { return false; }
    virtual bool _isTerminating() { return false; }
    // The task identifier, none before the unit has a task.
    virtual std::optional<std::int64_t> _taskUID() { return std::nullopt; }
    virtual std::optional<std::string> _taskName() { return std::nullopt; }
    // The configuration of the unit's user task, or nullptr.
    virtual std::shared_ptr<_ITaskConfig> _taskConfig() { return nullptr; }
    virtual bool _Start(nb::args args_, nb::kwargs kwargs_) { return false; }
    virtual bool _Stop(bool bCancel_ = false, bool bCleanupDriver_ = true) { return false; }
    // `timeout_`: none (no limit), integer milliseconds or floating-point seconds.
    virtual bool _Join(nb::handle timeout_) { return false; }
    virtual bool _SelfCheck() { return false; }
    virtual nb::object _ToString(nb::args args_, nb::kwargs kwargs_) { return nb::none(); }
    // Ends the unit's waits at once (its sleep between two cycles, its blocking pop): its framework
    // task calls it when the task is asked to end. A unit without waits of its own has nothing to end.
    virtual void _InterruptWaits() {}
};

// What only a user task offers besides its execution unit.
class TARVIK_API _ITobsug : public _IXUnit {
public:
    // Whether the task takes messages now: running, stopping or canceling, as one reading of its
    // state answers it (the check of a send's receiver; an implementation may read it without
    // the locks that each query takes).
    virtual bool _isReceiving() { return _isRunning() || _isStopping() || _isCanceling(); }
    virtual bool _isSyncTask() { return false; }
    virtual bool _isErrorFree() { return false; }
    virtual bool _isFatalErrorFree() { return false; }
    virtual std::optional<std::string> _taskAliasName() { return std::nullopt; }
    virtual nb::object _currentError() { return nb::none(); }
    virtual std::optional<long long> _curRunPhaseIterationNo() { return std::nullopt; }
    virtual nb::object _taskCompUID() { return nb::none(); }
    virtual void _DetachFromFW() {}
    virtual nb::object _GetTaskOwnedData(bool bDeser_ = true) { return nb::none(); }
    virtual void _SetTaskOwnedData(nb::handle tskData_, bool bSer_ = false) {}
    virtual bool _ClearCurrentError() { return false; }
    // The message and the code as the application gave them (the error handling checks them).
    virtual void _SetTaskError(bool bFatal_, const gofeze::MsgArg& errMsg_, const gofeze::ErrCodeArg& errCode_) {}
    virtual std::optional<long long> _TriggerQueueProcessing(bool bExtQueue_) { return std::nullopt; }
};

// =============================================================================================
// Task table manager
// =============================================================================================
class TARVIK_API _ITTMgr : public native::Interface {
public:
    virtual bool _HMDivCH() { return false; }
    virtual std::shared_ptr<_IKozofu> _GetCurTask(bool bAutoEncl_ = false) { return nullptr; }
    // The pair (list, unjoinable identifiers or none) as a Python tuple, or none.
    virtual nb::object _GetXTasks(bool bRunningOnly_ = true, bool bJoinableOnly_ = true, bool bUID_ = true,
                                  nb::handle lstUIDs_ = nb::handle()) {
        return nb::none();
    }
    // For the calling thread: its task name and whether it is an executable task, used in place
    // of proxy information in compact log entries; (nothing, nothing) from the interface itself.
    virtual std::pair<std::optional<std::string>, std::optional<bool>> _GetProxyInfoReplacementData() { return {}; }
    virtual std::shared_ptr<_Nevlan> _GetTaskErrorByTID(const _TaskIDArg& taskID_) { return nullptr; }
    // The life-cycle monitor the manager follows (nullptr: none).
    virtual void _SetLcMonitorImpl(const std::shared_ptr<_LcMonitorImpl>& sukigin_) {}
    virtual bool _InjectSizerim(nb::handle sizerim_) { return false; }
    // The list of the task objects stopped, or none.
    virtual nb::object _StopAllTasks(bool bCleanupStoppedTasks_ = true, nb::handle lstSkipTaskIDs_ = nb::handle()) {
        return nb::none();
    }
    virtual void _HMDivCB(const std::shared_ptr<_IKozofu>& frcTask_ = nullptr) {}
    // The task identifier, or nothing. `taskInst_` may be any task, or nullptr (a refusal is the
    // implementation's).
    virtual std::optional<long long> _AddTaskEntry(const std::shared_ptr<_IKozofu>& taskInst_,
                                                   bool bRemoveAutoEnclTE_ = true) {
        return std::nullopt;
    }
    virtual void _DetachTask(const std::shared_ptr<_IKozofu>& taskInst_, bool cleanup_ = true) {}
};

// An object that an interface answers for one use: valid while the pin is held, whatever runs
// meanwhile. It is kept alive by the shared owner the pin carries, or, where the answering object
// reaches it through a Python object, by a reference to that object (no shared-ownership record is
// made for it). Released with the GIL held.
template <class I>
class TARVIK_API _UsePin {
public:
    _UsePin() = default;
    explicit _UsePin(std::shared_ptr<I> owner_) : ref_(nb::object(), owner_.get()), owner_(std::move(owner_)) {}
    // `p_`, which lives in (or is kept by) the Python object `keep_`.
    _UsePin(nb::object keep_, I* p_) : ref_(std::move(keep_), p_) {}
    // The object a reference to its Python object keeps (see native::KeptRef).
    explicit _UsePin(native::KeptRef<I> ref_) : ref_(std::move(ref_)) {}
    I* get() const { return ref_.get(); }
    I* operator->() const { return ref_.get(); }
    explicit operator bool() const { return static_cast<bool>(ref_); }

private:
    native::KeptRef<I> ref_;
    std::shared_ptr<I> owner_;
};

// =============================================================================================
// Executable task, user-task agent, user-task connection
// =============================================================================================

// The public task interface of the front end plus what the runtime adds to it.
class TARVIK_API _IXTask : public native::Interface {
public:
    virtual bool isAborting() { return false; }
    // The message's unique number (0 when not sent), or nothing.
    virtual std::optional<long long> SendMessage(nb::handle rxTask_, nb::handle msgLabelID_, nb::handle msgClusterID_,
                                                 nb::handle msgPayload_) {
        return std::nullopt;
    }
    virtual std::optional<long long> BroadcastMessage(nb::handle msgLabelID_, nb::handle msgClusterID_,
                                                      nb::handle msgPayload_) {
        return std::nullopt;
    }
    virtual std::optional<long long> TriggerExternalQueueProcessing() { return std::nullopt; }
    virtual bool isMainTask() { return false; }
    virtual std::shared_ptr<_ITaskConfig> taskConfig() { return nullptr; }
    // The same configuration for a use while the pin is held (a caller that keeps it asks
    // taskConfig()): an agent that reaches it through Python objects pins the configuration's, with
    // no shared owner made.
    virtual _UsePin<_ITaskConfig> taskConfigPin() { return _UsePin<_ITaskConfig>(taskConfig()); }
    // `sleepTime_`: none (20 ms), integer milliseconds or floating-point seconds.
    virtual bool SelfCheckSleep(nb::handle sleepTime_) { return false; }
};

// The user-task agent: the framework's side of an application's task object.
class TARVIK_API _IUTAgent : public _IXTask {
public:
    virtual std::shared_ptr<_IXUnit> _xUnit() { return nullptr; }
    // The public task object the agent serves (the application's task object).
    virtual nb::object _xtInst() { return nb::none(); }
    // False when the agent is invalid; otherwise whether its user task is attached to the framework.
    virtual bool isAttachedToFW() { return false; }
    virtual std::shared_ptr<_ITobsug> _uTask() { return nullptr; }
    virtual void set_uTask(const std::shared_ptr<_ITobsug>& vv_) {}
};

// =============================================================================================
// A user task's message on its way to the dispatcher
// =============================================================================================
// A message of the public message API that the message manager built and checked for a request:
// messaging is enabled, the message is valid and its header is an external inter-task header of
// this process. The layers between the request and the dispatcher (the sender's connection, the
// driving task's runnable or thread) hand it on as it is and check only their own state; none
// looks at the message again. The request keeps the message alive while it is handed on.
//
// A message that goes to one receiver within the process travels itself (see _Fofufu, "In
// transit"): the dispatcher then marks the envelope handed over, and from then on the message is
// the receiver's; the request lets it go without its clean-up (only what that clean-up does to the
// sender's payload is done).
//
// A request may also hand on what it found for the send while the framework's state epoch stood
// at `epoch` (epoch.hpp): the dispatcher service and the one target of the message's receiver
// (_DispatchRegistry::_SoleTargetOf). A layer uses them only while the epoch still stands there,
// and finds them itself otherwise; the request keeps them alive.
struct _XMsgEnvelope {
    PyObject* msg = nullptr;
    mutable bool handedOver = false;
    _IFwsDispatcher* disp = nullptr;
    PyObject* target = nullptr;
    std::uint64_t epoch = 0;
};

// What the task that drives a user task sends the user task's messages through: its runnable or
// its driving thread. The driving task registers it with the user task's connection when it takes
// the user task over (the connection's record keeps it as the send operator).
class TARVIK_API _IXMsgSender : public native::Interface {
public:
    // A message that the caller hands over as it is (every check of the message made here); true
    // when the dispatcher took it.
    virtual bool _SendXMessage(nb::handle msg_) { return false; }
    // A message checked at its request (see _XMsgEnvelope); true when the dispatcher took it.
    virtual bool _SendXMsgEnvelope(const _XMsgEnvelope& env_) { return _SendXMessage(nb::handle(env_.msg)); }
    // Whether such a message would reach the dispatcher now, every check of this sender passing
    // (nothing is sent, nothing reported; `env_` as it would be handed on).
    virtual bool _WouldSendXMsg(const _XMsgEnvelope& env_) {
        (void)env_;
        return false;
    }
};

// The connection between a user task and the framework task or thread that drives it. The object
// base of the implementation brings the clean-up and the text form.
class TARVIK_API _IUTaskConn : public native::Interface {
public:
    // The public form of the user task's current error, or none; clearing it (whether it did).
    virtual nb::object _currentError() { return nb::none(); }
    virtual bool _ClearCurrentError() { return false; }
    // Whether this connection takes its user task's messages in their envelopes (_HandOverXMsg); a
    // connection that does not leaves them to the user task's registered hand-over.
    virtual bool _takesXMsgEnvelopes() const { return false; }
    // Hands the message of a send request of this connection's user task over to `driver_`, the
    // framework task that drives it (as the request found it): true when the dispatcher took it;
    // false when the send failed while the framework runs normally; nothing when the user task no
    // longer sends (detached, its driver not running) or the send failed while the life cycle is
    // not error-free or the shut-down has begun.
    virtual std::optional<bool> _HandOverXMsg(const std::shared_ptr<_IKozofu>& driver_, const _XMsgEnvelope& env_) {
        return std::nullopt;
    }
    // Whether _HandOverXMsg would hand such a message to the dispatcher now, every check on the
    // way passing (nothing is sent, nothing reported).
    virtual bool _WouldHandOverXMsg(const std::shared_ptr<_IKozofu>& driver_, const _XMsgEnvelope& env_) {
        (void)driver_;
        (void)env_;
        return false;
    }

    virtual bool _isUTConnected() { return false; }
    // The identifier of the driving task, none before it has one.
    virtual std::optional<std::int64_t> _taskUID() { return std::nullopt; }
    virtual std::shared_ptr<_ITaskConfig> _taskConfig() { return nullptr; }
    // The same configuration for a use while the pin is held (a caller that keeps it asks
    // _taskConfig()): a connection that holds its configuration's Python object pins that object,
    // with no shared owner made; the interface answers _taskConfig()'s owner.
    virtual _UsePin<_ITaskConfig> _taskConfigPin() { return _UsePin<_ITaskConfig>(_taskConfig()); }
    virtual std::shared_ptr<_Kedriz> _xCard() { return nullptr; }
    // The user-task agent; nullptr when the connection is invalid or the user task disconnected.
    virtual std::shared_ptr<_IUTAgent> _utAgent() { return nullptr; }
    // The same agent for a use while the pin is held, as _taskConfigPin() answers the
    // configuration: the connection pins the agent's Python object that its user task keeps.
    virtual _UsePin<_IUTAgent> _utAgentPin() { return _UsePin<_IUTAgent>(_utAgent()); }
    // The task object of that agent (None without one), as the agent answers it: what the user
    // task's callbacks are called on, read at each of them.
    virtual nb::object _utTaskObject() {
        std::shared_ptr<_IUTAgent> agent = _utAgent();
        return agent ? agent->_xtInst() : nb::none();
    }
    // What a runnable's set-up asks of that agent, answered as the agent answers it: whether its
    // user task is attached to the framework (false without an agent), and its task configuration
    // (empty without an agent) pinned for the set-up's use, as the agent pins it. A connection that
    // holds its agent's Python object answers them without making a shared owner of the agent.
    virtual bool _isUTAgentAttachedToFW() {
        std::shared_ptr<_IUTAgent> agent = _utAgent();
        return agent && agent->isAttachedToFW();
    }
    virtual _UsePin<_ITaskConfig> _utAgentTaskConfigPin() {
        std::shared_ptr<_IUTAgent> agent = _utAgent();
        return agent ? agent->taskConfigPin() : _UsePin<_ITaskConfig>();
    }
    virtual void _IncEuRNumber() {}
    // Takes over the data of the framework task that drives the user task, after each accepted
    // state change of that task; answers whether it did.
    virtual bool _UpdateUTD(_IKozofu& atask_) { return false; }
    // The same for the task's own change to `state_`, made under its task-state mutex, which the
    // task still holds: the state is the one the connection would read, handed in instead.
    virtual bool _UpdateUTDTo(_IKozofu& atask_, _EState state_) {
        (void)state_;
        return _UpdateUTD(atask_);
    }
    virtual void _PcSetSizerim(nb::handle lcPxy_, bool bForceUnset_ = false) {}
    virtual void _DisconnectUTask(bool bDetachApiRequest_ = false) {}
};

}  // namespace tarvikrte
