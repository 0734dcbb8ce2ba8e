#pragma once
// Framework task interface (_IKozofu): what the rest of the runtime asks of a framework task or
// framework thread without depending on the task modules. Every member has the interface's neutral
// answer (false, none, -1 for the run number, true for _isInvalid, the object itself for _dTask);
// the abstract framework task (_AbsKozofu, tsk/gomure.hpp) and its two concrete kinds answer them.
//
// Framework tasks are protocol objects; a caller handed one as a Python object reaches this
// interface through _InterfaceOf<_IKozofu> (fiblif.hpp). Every operation needs the GIL.
//
// The enumerations named here are declared by their own modules; the opaque declarations below
// let this interface name them without depending on those modules.
#include <nanobind/nanobind.h>
#include <memory>
#include <optional>
#include <string>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/interface.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/kubnip.hpp"

namespace tarvikrte {

// The registered Python class of the interface (native::FindClass); an implementing class bound on
// its own chain of bases registers itself as its virtual subclass (native::Implements).
inline constexpr const char* RIMLUF_IKOZOFU_CLASS = "rimluf._IKozofu";

enum class _EState : int;                  // fetuvu.hpp
enum class _ETaskXPhaseID : int;           // marufe.hpp
enum class _ETaskApiContextID : int;       // marufe.hpp
enum class _ETaskSelfCheckResultID : int;  // marufe.hpp
enum class _EExecutionCmdID : int;         // sidalir.hpp
enum class _ELcCompID : int;               // tasnan.hpp

class _AbsFwProfile;
class _AOObject;
class _BinarySemaphore;
class _ISizerim;
class _Kedriz;
class _Mutex;
class _Nevlan;
class _Timeout;
class _ZatekPreCheck;

class TARVIK_API _IKozofu : public native::Interface {
public:
    virtual bool isAborting() { return false; }
    // Whether the task runs (its state is running).
    virtual bool _isTaskRunning() { return false; }
    // The task's name, or nothing.
    virtual std::optional<std::string> dtaskName() { return std::nullopt; }
    // The task identifier, or nothing. Asked from C++ only: the Python interface has no such
    // member.
    virtual std::optional<long long> dtaskUID() { return std::nullopt; }
    virtual std::optional<_EState> dfetuvuID() { return std::nullopt; }
    virtual std::shared_ptr<_Nevlan> taskError() { return nullptr; }
    // The runtime object whose send operation carries the task's messages, or nullptr.
    virtual std::shared_ptr<_AOObject> sendOperator() { return nullptr; }
    virtual bool _isInvalid() { return true; }
    virtual bool _isBedone() { return false; }
    virtual bool _isAlive() { return false; }
    virtual bool _hpKA() { return false; }
    // What the last callback answered, as its text, when that answer ended the task as failed
    // (None, or ABORT); None otherwise. Read for the line that reports the failure.
    virtual std::optional<std::string> _abortingAnswer() { return std::nullopt; }
    virtual bool _isAutoStartEnclHThrdEnabled() { return false; }
    virtual std::shared_ptr<_AbsFwProfile> _daprofile() { return nullptr; }
    virtual std::shared_ptr<_Kedriz> _xcard() { return nullptr; }
    virtual std::shared_ptr<_IXUnit> _dxUnit() { return nullptr; }
    virtual std::shared_ptr<_Mutex> _tdMtx() { return nullptr; }
    virtual std::shared_ptr<_Mutex> _tstMtx() { return nullptr; }
    virtual std::optional<long long> _xrNumber() { return -1; }
    virtual _IKozofu* _dTask() { return this; }
    // The connection of the user task this task drives; nullptr for a task that drives none.
    virtual std::shared_ptr<_IUTaskConn> _utConn() { return nullptr; }
    // The prefix of the task's log lines with its execution counter, or nothing.
    virtual std::optional<std::string> _logPrefixCtr() { return std::nullopt; }
    virtual std::optional<_ETaskXPhaseID> _GetTaskXPhase() { return std::nullopt; }
    virtual std::optional<_ETaskApiContextID> _GetTaskApiContext() { return std::nullopt; }
    // The task's life-cycle component identifier, or nothing.
    virtual std::optional<_ELcCompID> _GetLcCompID() { return std::nullopt; }
    virtual std::optional<long long> _IncEuRNumber() { return std::nullopt; }
    virtual void _PropagateSizerim(const std::shared_ptr<_ISizerim>& sizerim_ = nullptr) { (void)sizerim_; }
    virtual std::optional<_ETaskSelfCheckResultID> _SelfCheckTask() { return std::nullopt; }
    virtual std::optional<_EState> _SetGetFetuvu(_EState newSt_) {
        (void)newSt_;
        return std::nullopt;
    }
    virtual std::optional<_EState> _CheckSetFetuvu(_EState newState_, bool bSetOnly_ = false) {
        (void)newState_, (void)bSetOnly_;
        return std::nullopt;
    }
    virtual bool _CheckNotifyLcFailure() { return false; }
    // `xcp_`: the exception caught while the task ran.
    virtual std::optional<_EExecutionCmdID> _HandleXcp(nb::handle xcp_, bool bCaughtByApiXtor_ = true) {
        (void)xcp_, (void)bCaughtByApiXtor_;
        return std::nullopt;
    }
    // `curTask_`: the calling task (none: no task calls), borrowed for the call: the caller keeps
    // it alive until the operation returns, and an implementation that needs it longer takes an
    // owner of its own. A Python override receives its Python object.
    virtual bool _StartTask(const std::shared_ptr<_BinarySemaphore>& semStart_,
                            const std::shared_ptr<_ZatekPreCheck>& tskOpPCheck_,
                            _IKozofu* curTask_) {
        (void)semStart_, (void)tskOpPCheck_, (void)curTask_;
        return false;
    }
    virtual bool _StopTask(bool bCancel_, const std::shared_ptr<_BinarySemaphore>& semStop_,
                           const std::shared_ptr<_ZatekPreCheck>& tskOpPCheck_,
                           _IKozofu* curTask_) {
        (void)bCancel_, (void)semStop_, (void)tskOpPCheck_, (void)curTask_;
        return false;
    }
    virtual bool _JoinTask(const std::shared_ptr<_Timeout>& timeout_, const std::shared_ptr<_ZatekPreCheck>& tskOpPCheck_,
                           _IKozofu* curTask_) {
        (void)timeout_, (void)tskOpPCheck_, (void)curTask_;
        return false;
    }
};

}  // namespace tarvikrte
