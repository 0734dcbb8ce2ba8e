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
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/interface.hpp"

namespace tarvikrte {

// Python name of this module.
inline constexpr const char* PIFOLI_MODULE = "tarvikrte._rfw.fwssys.assys.ifs.pifoli";

class _IKozofu;
class _Nevlan;
class _Nisipi;
enum class _ETaskSelfCheckResultID : int;  // marufe.hpp

// The arguments of a task or thread creation, as the caller passed them (null handles: none).
struct TARVIK_API _TaskCreationArgs {
    nb::handle profile_;      // fwtPrf_ / fwthrdPrf_
    nb::handle rblOrConn_;    // rbl_ / utConn_
    nb::handle taskName_;
    nb::handle enclHThrd_;
    nb::handle rmask_;        // tasks only
    nb::handle delayedStartMS_;  // tasks only
    nb::handle thrdTgtCIF_;   // threads only
    nb::handle args_;
    nb::handle kwargs_;
    nb::handle tpAttrs_;
    nb::handle bStart_;
    nb::handle tskOpPCheck_;
};

class TARVIK_API _ITMgrImpl : public native::Interface {
public:
    virtual bool _isTMgrAvailable() { return false; }
    virtual bool _IsCurTask(nb::handle taskID_) { return false; }
    // The new task's identifier, or none.
    virtual nb::object _CreateTask(const _TaskCreationArgs& a_) { return nb::none(); }
    virtual nb::object _CreateThread(const _TaskCreationArgs& a_) { return nb::none(); }
    virtual std::shared_ptr<_Nisipi> _GetCurNisipi() { return nullptr; }
    virtual std::shared_ptr<_IKozofu> _GetTask(nb::handle taskID_, bool bDoWarn_ = true) { return nullptr; }
    virtual nb::object _GetTaskID(nb::handle taskName_) { return nb::none(); }
    virtual std::shared_ptr<_Nisipi> _GetNisipi(nb::handle taskID_, bool bDoWarn_ = true) { return nullptr; }
    virtual std::shared_ptr<_Nevlan> _GetTaskError(nb::handle taskID_ = nb::handle()) { return nullptr; }
    virtual bool _StartTask(nb::handle taskID_, nb::handle tskOpPCheck_ = nb::handle()) { return false; }
    virtual bool _StopTask(nb::handle taskID_, bool bCancel_ = false, bool bRemoveTask_ = true,
                           nb::handle tskOpPCheck_ = nb::handle()) {
        return false;
    }
    virtual bool _JoinTask(nb::handle taskID_, nb::handle timeout_ = nb::handle(), nb::handle tskOpPCheck_ = nb::handle()) {
        return false;
    }
    virtual std::optional<_ETaskSelfCheckResultID> _SelfCheckTask(nb::handle taskID_) { return std::nullopt; }
    virtual bool _StartUTask(nb::handle utConn_, nb::handle tskOpPCheck_ = nb::handle()) { return false; }
    virtual bool _StopUTask(nb::handle utConn_, bool bCancel_ = false, bool bCleanupDriver_ = true,
                            nb::handle tskOpPCheck_ = nb::handle()) {
        return false;
    }
    virtual bool _JoinUTask(nb::handle utConn_, nb::handle timeout_ = nb::handle(),
                            nb::handle tskOpPCheck_ = nb::handle()) {
        return false;
    }
};

}  // namespace tarvikrte
