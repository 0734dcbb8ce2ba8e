#pragma once
// User-task definitions of the outside package: the extended execution state of a user task
// (_EUTaskXState) and the user-task mirror (_UTaskMirror).
//
// The extended state follows the state of the framework task or thread that drives the user task:
// the first six members carry the values of the driver's states initialized to failed, and the
// driver's stopping, canceling and aborting groups each map to one member of their own (the value
// of the first state of the group). Every state after initialized counts as started.
//
// The mirror is the part of a user task that outlives its connection to the framework: the
// identity the driver gave it, the configuration, the alias, the compound identifier, the
// task-owned data, the stored self-check result and the last extended state. While connected it
// also answers the connection; a detaching state update ends that for good.
//
// Threads and the GIL: every operation needs the GIL, which is all that serialises the mirror's
// fields (the connection calls _MrUpdateTaskID and _MrUpdateFetuvu holding its own data mutex).
#include <nanobind/nanobind.h>
#include <optional>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_native/fwenum.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/marufe_enums.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif.hpp"

namespace tarvikrte {

// Python name of this module.
inline constexpr const char* KAZAVU_MODULE = "tarvikrte._rfwpia.kazavu";

class _Fumiro;

#define TVK_EUTASKXSTATE_MEMBERS(X)                                                                  \
    X(eUTInitialized, 0) X(eUTPendingRun, 1) X(eUTRunning, 2) X(eUTDone, 3) X(eUTCanceled, 4)        \
    X(eUTFailed, 5) X(eUTStopping, 6) X(eUTCanceling, 7) X(eUTAborting, 10)
TARVIK_DECLARE_ENUM(_EUTaskXState, int, FwIntEnum, true, TVK_EUTASKXSTATE_MEMBERS)

// The queries of the extended state.
struct TARVIK_API _UTaskXStates {
    using X = _EUTaskXState;
    _UTaskXStates() = delete;
    static constexpr bool isUtStarted(X x_) { return x_ != X::eUTInitialized; }
    static constexpr bool isUtPendingRun(X x_) { return x_ == X::eUTPendingRun; }
    static constexpr bool isUtRunning(X x_) { return x_ == X::eUTRunning; }
    static constexpr bool isUtDone(X x_) { return x_ == X::eUTDone; }
    static constexpr bool isUtCanceled(X x_) { return x_ == X::eUTCanceled; }
    static constexpr bool isUtFailed(X x_) { return x_ == X::eUTFailed; }
    static constexpr bool isUtStopping(X x_) { return x_ == X::eUTStopping; }
    static constexpr bool isUtCanceling(X x_) { return x_ == X::eUTCanceling; }
    static constexpr bool isUtAborting(X x_) { return x_ == X::eUTAborting; }
    // The text form: the member's compact name, followed by the detached text when the
    // connection holds no mirror any more (`bDetached_`).
    static nb::object _ToString(X x_, bool bDetached_);
};

class TARVIK_API _UTaskMirror : public _AOHooks<_AbsSlotsObject> {
public:
    // The agent, the task configuration as the application gave it and the alias name (a text,
    // or None), all kept as given.
    _UTaskMirror(nb::handle uta_, nb::handle xtCfg_, nb::handle aliasName_);
    ~_UTaskMirror() override;

    static _UTaskMirror* FromPython(nb::handle obj_);
    // A new mirror as a Python object (so that the collector sees what it holds).
    static nb::object Create(nb::handle uta_, nb::handle xtCfg_, nb::handle aliasName_);

    // ---- read ------------------------------------------------------------------------------------
    // As the driver last gave them (the task manager reads a UID as the sign of a driver); the name
    // is the alias until then.
    nb::object mrUTaskUID() const { return native::OrNone(uid_); }
    nb::object mrUTaskName() const { return native::OrNone(name_); }
    nb::object mrUTAgent() const { return native::OrNone(ag_); }
    nb::object mrUTaskProfile() const { return native::OrNone(prf_); }
    bool mrIsConnected() const { return bConn_; }
    // The connection while connected, else None.
    nb::object mrUTConn() const { return bConn_ ? native::OrNone(conn_) : nb::none(); }
    // The C++ object of that connection where the task's creation recorded it with the connection,
    // else nullptr (the caller looks it up on mrUTConn()). For a read under the GIL: valid while
    // the mirror holds the connection, whose Python object owns it.
    _Fumiro* mrUTConnNow() const { return bConn_ ? connNow_ : nullptr; }
    bool mrIsSyncTask() const { return bSyncTask_; }
    std::optional<_EUTaskXState> _mrUTaskXState() const { return xst_; }
    nb::object _mrUTaskXStateAsStr() const;
#define TVK_MIRROR_FLAG_(name, query) \
    bool name() const { return xst_ && _UTaskXStates::query(*xst_); }
    TVK_MIRROR_FLAG_(mrIsStarted, isUtStarted)
    TVK_MIRROR_FLAG_(mrIsDone, isUtDone)
    TVK_MIRROR_FLAG_(mrIsCanceled, isUtCanceled)
    TVK_MIRROR_FLAG_(mrIsFailed, isUtFailed)
    TVK_MIRROR_FLAG_(mrIsStopping, isUtStopping)
    TVK_MIRROR_FLAG_(mrIsCanceling, isUtCanceling)
    TVK_MIRROR_FLAG_(mrIsAborting, isUtAborting)
#undef TVK_MIRROR_FLAG_

    // ---- read and written ----------------------------------------------------------------------
    nb::object mrAliasName() const { return native::OrNone(alias_); }
    void set_mrAliasName(nb::handle v_) { alias_ = native::OrNone(v_); }
    nb::object _mrTaskCompUID() const { return native::OrNone(cuid_); }
    void set_mrTaskCompUID(nb::handle v_) { cuid_ = native::OrNone(v_); }
    _ETaskSelfCheckResultID _mrSelfCheckResult() const { return scr_; }
    void set_mrSelfCheckResult(_ETaskSelfCheckResultID v_) { scr_ = v_; }

    // The error of a failed run, kept when the connection detaches (fatal flag and error code of
    // the driver's last error), so that a failed task never reports itself error-free.
    std::optional<bool> _mrLastErrorFatal() const { return bLastFatal_; }
    nb::object _mrLastErrorCode() const { return native::OrNone(lastCode_); }
    void _MrSetLastError(bool bFatal_, nb::handle errCode_);

    // ---- operations ------------------------------------------------------------------------------
    // `connNow_`: the C++ object of `utConn_`, a bound instance of the connection's class, where
    // the caller has it (nullptr: none recorded).
    void _MrUpdateConn(nb::handle utConn_, nb::handle uta_, bool bSync_, _Fumiro* connNow_ = nullptr);
    void _MrUpdateTaskID(nb::handle taskUID_, nb::handle taskName_);
    // Stores the state; with `bDetach_` the connected phase ends and the flags keep that state.
    void _MrUpdateFetuvu(_EUTaskXState x_, bool bDetach_ = false);
    // The task-owned data: deserialized when stored serialized and `bDeser_` asks for it.
    nb::object _MrGetUData(bool bDeser_ = true);
    // Stores the data, serialized first with `bSer_` (a refused serialization stores nothing).
    void _MrSetUData(nb::handle tskData_, bool bSer_ = false);

    void _CleanUp() override;
    nb::object _ToString(nb::args args_, nb::kwargs kwargs_) override;

    int _GcTraverse(visitproc visit_, void* arg_) const;
    void _GcClear();

private:

    nb::object ag_, prf_, alias_, name_, uid_, conn_, cuid_, ud_, lastCode_;
    // The C++ object of `conn_` as the creation gave it, or nullptr: set with `conn_` and emptied
    // before `conn_` changes or is released, so that it never outlives the object that owns it.
    // Every connection request of the public task reads the connection, which would otherwise be
    // looked up on its Python object each time.
    _Fumiro* connNow_ = nullptr;
    bool bConn_ = false;
    bool bSyncTask_ = false;
    bool bUDSer_ = false;
    std::optional<bool> bLastFatal_;
    std::optional<_EUTaskXState> xst_ = _EUTaskXState::eUTInitialized;
    _ETaskSelfCheckResultID scr_ = _ETaskSelfCheckResultID::eScrNA;
};

}  // namespace tarvikrte

TARVIK_ENUM_CASTER(tarvikrte::_EUTaskXState)
