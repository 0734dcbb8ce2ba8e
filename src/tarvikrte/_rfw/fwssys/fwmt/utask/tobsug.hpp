#pragma once
// The user task (_Tobsug): the framework side of one application task instance, created by its
// agent (_Nodetit) with the agent and the task configuration.
//
// Creation checks the agent and the framework's state, prepares the configuration extension
// (_Mekotu) and books the task's identifier pair, checks the application's task class against what
// the configuration enables (callbacks, alias name, run-phase timing, main task), takes over or
// creates the user-task mirror, creates the connection (_Fumiro) and records it in the mirror. A
// refused task has no mirror (invalid); two inconsistencies are fatal errors whose log exception
// leaves the constructor.
//
// Afterwards the object answers every task query and request in one of three modes, re-derived
// from the mirror at each call: invalid (no mirror), attached (the mirror reports a connection:
// the connection answers) and detached (the mirror answers with the task's last known state).
// Clearing the current error, setting a task error and triggering queue processing are accepted
// only from the task's own thread.
//
// The main-task mark is class-level: one main task per run of the framework, tested and set under
// one lock, cleared when the framework stops (the IPC subsystem deputy's de-inject).
//
// Threads and the GIL: every operation needs the GIL; the object has no lock of its own.
#include <nanobind/nanobind.h>
#include <optional>
#include <utility>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/kubnip.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif.hpp"

namespace tarvikrte {

// Python name of this module.
inline constexpr const char* TOBSUG_MODULE = "tarvikrte._rfw.fwssys.fwmt.utask.tobsug";

class _Fumiro;
class _Mekotu;
class _UTaskMirror;

class TARVIK_API _Tobsug : public _AbsSlotsObject, public _ITobsug {
public:
    _Tobsug() = default;
    ~_Tobsug() override;
    // The creation with the agent and the configuration; may raise the log exception of a fatal
    // report (FE_00921, FE_00922). `agent_`: the agent interface of `uta_` where the caller has it
    // and keeps it alive through the call (else it is looked up on `uta_`).
    void _Init(nb::handle uta_, nb::handle xtCfg_, _IUTAgent* agent_ = nullptr);
    static nb::object Create(nb::handle uta_, nb::handle xtCfg_, _IUTAgent* agent_ = nullptr);
    static _Tobsug* FromPython(nb::handle obj_);

    // ---- execution-unit and user-task queries -------------------------------------------------
    bool _isAttachedToFW() override { return IsConnected(); }
    bool _isStarted() override;
    bool _isPendingRun() override;
    bool _isRunning() override;
    bool _isDone() override;
    bool _isCanceled() override;
    bool _isFailed() override;
    bool _isStopping() override;
    bool _isCanceling() override;
    bool _isAborting() override;
    bool _isTerminated() override { return _isDone() || _isFailed() || _isCanceled(); }
    bool _isTerminating() override { return _isStopping() || _isCanceling() || _isAborting(); }
    bool _isReceiving() override;
    std::optional<std::int64_t> _taskUID() override;
    std::optional<std::string> _taskName() override;
    std::shared_ptr<_ITaskConfig> _taskConfig() override;
    // The same configuration pinned through the Python object that holds it (the profile's, or the
    // connection's configuration): no shared owner is made for a caller's one use.
    _UsePin<_ITaskConfig> _taskConfigPin();
    bool _isSyncTask() override;
    bool _isErrorFree() override;
    bool _isFatalErrorFree() override;
    std::optional<std::string> _taskAliasName() override;
    nb::object _currentError() override;
    std::optional<long long> _curRunPhaseIterationNo() override;
    nb::object _taskCompUID() override;

    // ---- operations ------------------------------------------------------------------------------
    bool _Start(nb::args args_, nb::kwargs kwargs_) override;
    bool _Stop(bool bCancel_ = false, bool bCleanupDriver_ = true) override;
    bool _Join(nb::handle timeout_) override;
    bool _SelfCheck() override;
    nb::object _ToString(nb::args args_, nb::kwargs kwargs_) override;
    nb::object _ToStringText(bool bCompact_ = true);
    void _DetachFromFW() override;
    nb::object _GetTaskOwnedData(bool bDeser_ = true) override;
    void _SetTaskOwnedData(nb::handle tskData_, bool bSer_ = false) override;
    bool _ClearCurrentError() override;
    void _SetTaskError(bool bFatal_, const gofeze::MsgArg& errMsg_, const gofeze::ErrCodeArg& errCode_) override;
    std::optional<long long> _TriggerQueueProcessing(bool bExtQueue_) override;
    // The message manager's hand-over of a message built for the sending task `tx_` (its public
    // task object): True when sent, False or None when not (see the source).
    static nb::object _SendXMsg(nb::handle tx_, nb::handle xmsg_);

    // ---- class-private members, reachable from the module face ------------------------------------
    bool IsValid() const { return utm_.is_valid() && !utm_.is_none(); }
    bool IsConnected();
    std::shared_ptr<_Fumiro> UtConn();
    // The same connection kept alive by `hold_`, which is given its Python object (the owner of the
    // connection), with no shared hold made for the use; nullptr when detached. The mirror is read
    // once: `hold_` is left invalid exactly when the task is not connected.
    _Fumiro* UtConnNow(nb::object& hold_);
    // The same for a caller that has just read the mirror `mr_` (nothing run since).
    static _Fumiro* UtConnOf(_UTaskMirror& mr_, nb::object& hold_);
    // The driver failed, or is aborting (what only a failure starts).
    bool IsRunFailing();
    nb::object _mirrorFace() const { return utm_.is_valid() ? utm_ : nb::none(); }
    nb::object _xtInst() const { return xf_.is_valid() ? xf_ : nb::none(); }
    // `__IsDefaultCallback`: the callback is defined by one of the two default classes.
    static bool IsDefaultCallback(nb::handle callback_);
    // `__lstBCN`: the names of the classes whose callbacks count as defaults.
    static nb::object lstBCN();
    static void _LoadDefaultClassNames();
    // `__sgltnID`: the identity of the main task's instance, or None.
    static nb::object sgltnID();
    // Clears the main-task mark (the framework stopped).
    static void _ClearMainTaskMark();

    bool _HasHook(_EAOHook hook_) const override { return hook_ == _EAOHook::eToString; }

    int _GcTraverse(visitproc visit_, void* arg_) const;
    void _GcClear();

private:
    struct Creation;
    std::shared_ptr<_UTaskMirror> Mirror() const;
    // The mirror for a read of its flags under the GIL (kept alive by `__utm` meanwhile).
    _UTaskMirror* MirrorNow() const;
    // Sets the mirror `utm_`, whose interface the caller has just reached as `mr_` (nullptr for
    // none).
    void SetMirror(nb::object utm_, _UTaskMirror* mr_);
    // The own-thread test: nothing (no current task known: refuse quietly), or whether the calling
    // thread runs this task together with the calling task's UID.
    std::optional<std::pair<bool, nb::object>> OwnThread();

    nb::object utm_;  // `__utm`: the mirror
    // The mirror's C++ object, reached when `utm_` is set to a bound instance (nullptr otherwise):
    // valid while `utm_` holds that instance. The sends ask the mirror several times a message.
    _UTaskMirror* utmNow_ = nullptr;
    nb::object xf_;   // `__xf`: the application's task instance
};

}  // namespace tarvikrte
