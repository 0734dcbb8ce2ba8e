#pragma once
// The implementation side of the task manager's public face (_ITMgrImpl): create, look up, start,
// stop, join and self-check tasks and user tasks. The public face forwards each of its operations
// to the member of the same name with a leading underscore; the task manager implements them.
//
// Every operation gives the interface's neutral answer (none, read as false, nullptr or nothing
// by C++ callers); in Python the interface is an abstract class whose plain operations answer
// none, and the task manager registers itself as its virtual subclass.
//
// Threads and the GIL: every operation needs the GIL.
#include <nanobind/nanobind.h>
#include <memory>
#include <optional>
#include <string>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/interface.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/taskargs.hpp"

namespace tarvikrte {

// Python name of this module.
inline constexpr const char* PIFOLI_MODULE = "tarvikrte._rfw.fwssys.assys.ifs.pifoli";

class _AbsFwProfile;
class _IKozofu;
class _IUTaskConn;
class _Nevlan;
class _Nisipi;
class _ZatekPreCheck;
enum class _ETaskSelfCheckResultID : int;  // marufe.hpp

// The profile a creation is asked to use: none given (the task makes its own), or given, as the
// profile it is (nullptr for a value that is no profile, which the creation refuses).
struct TARVIK_API _TaskProfileArg {
    bool given = false;
    std::shared_ptr<_AbsFwProfile> prf;

    static _TaskProfileArg Of(std::shared_ptr<_AbsFwProfile> prf_) { return {true, std::move(prf_)}; }
    // The value a caller passed from Python (an invalid handle or None: none given).
    static _TaskProfileArg FromPython(nb::handle v_);
    bool isNone() const { return !given; }
};

// The arguments of a task or thread creation, as the caller passed them (null handles: none; the
// start request counts by its value's truth, none leaves it to the task; the pre-check is its
// interface, nullptr for none or any other value).
struct TARVIK_API _TaskCreationArgs {
    _TaskProfileArg profile_;  // fwtPrf_ / fwthrdPrf_
    nb::handle rblOrConn_;    // rbl_ / utConn_
    nb::handle taskName_;
    nb::handle enclHThrd_;
    nb::handle rmask_;        // tasks only
    nb::handle delayedStartMS_;  // tasks only
    nb::handle thrdTgtCIF_;   // threads only
    nb::handle args_;
    nb::handle kwargs_;
    nb::handle tpAttrs_;
    native::OptTruthy bStart_;
    std::shared_ptr<_ZatekPreCheck> tskOpPCheck_;
};

class TARVIK_API _ITMgrImpl : public native::Interface {
public:
    using PreCheck = std::shared_ptr<_ZatekPreCheck>;
    // A user task's connection as the requests take it: the caller keeps it alive for the call
    // (the connection itself, the caller's Python object of it), waits included.
    using UTaskConn = _IUTaskConn*;

    virtual bool _isTMgrAvailable() { return false; }
    virtual bool _IsCurTask(const _TaskIDArg& taskID_) { return false; }
    // The new task's identifier, or nothing.
    virtual std::optional<long long> _CreateTask(const _TaskCreationArgs& a_) { return std::nullopt; }
    virtual std::optional<long long> _CreateThread(const _TaskCreationArgs& a_) { return std::nullopt; }
    virtual std::shared_ptr<_Nisipi> _GetCurNisipi() { return nullptr; }
    virtual std::shared_ptr<_IKozofu> _GetTask(const _TaskIDArg& taskID_, bool bDoWarn_ = true) { return nullptr; }
    // The identifier of the task of that name; nothing for none (or for a name that is no text).
    virtual std::optional<long long> _GetTaskID(const std::optional<std::string>& taskName_) { return std::nullopt; }
    virtual std::shared_ptr<_Nisipi> _GetNisipi(const _TaskIDArg& taskID_, bool bDoWarn_ = true) { return nullptr; }
    virtual std::shared_ptr<_Nevlan> _GetTaskError(const _TaskIDArg& taskID_ = {}) { return nullptr; }
    virtual bool _StartTask(const _TaskIDArg& taskID_, const PreCheck& tskOpPCheck_ = nullptr) { return false; }
    virtual bool _StopTask(const _TaskIDArg& taskID_, bool bCancel_ = false, bool bRemoveTask_ = true,
                           const PreCheck& tskOpPCheck_ = nullptr) {
        return false;
    }
    virtual bool _JoinTask(const _TaskIDArg& taskID_, const _TimeoutArg& timeout_ = {},
                           const PreCheck& tskOpPCheck_ = nullptr) {
        return false;
    }
    virtual std::optional<_ETaskSelfCheckResultID> _SelfCheckTask(const _TaskIDArg& taskID_) { return std::nullopt; }
    // `utConn_`: the user task's connection (nullptr for a value that is none).
    virtual bool _StartUTask(UTaskConn utConn_, const PreCheck& tskOpPCheck_ = nullptr) { return false; }
    virtual bool _StopUTask(UTaskConn utConn_, bool bCancel_ = false, bool bCleanupDriver_ = true,
                            const PreCheck& tskOpPCheck_ = nullptr) {
        return false;
    }
    virtual bool _JoinUTask(UTaskConn utConn_, const _TimeoutArg& timeout_ = {},
                            const PreCheck& tskOpPCheck_ = nullptr) {
        return false;
    }
};

}  // namespace tarvikrte
