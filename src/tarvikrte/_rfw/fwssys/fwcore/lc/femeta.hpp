#pragma once
// Life-cycle proxy definitions: the vocabulary the proxy shares with the rest of the system.
//   - _ELcSDRequest: the shut-down requests that reach the proxy (also the phases of a coordinated
//     shut-down); a plain enumeration whose members equal only themselves.
//   - _ELcOpModeBitFlag: the proxy's operation mode as a bit mask, one bit per operation mode, with
//     the operations the proxy tests and changes masks with (_LcOpModeBits for C++ callers).
//   - _TaskInfo: a read-only view of one framework task (identity and kind from its badge, its
//     error record, connection, run number, execution phase, cease mode, whether its host thread is
//     alive). The framework main task's view also carries the error-impact synchronisation mutex,
//     which marks it as that view.
//   - _ProxyInfo: the pair of views the proxy hands out for the calling task: the calling task's
//     view and the framework main task's; complete and alive, or empty.
// And what the log manager asks of a viewed task's badge (_ITaskBadge) and error record
// (_ITaskErrorRecord), which the task badge and the task error implement: the log manager lies
// below the task layer and reaches a task only through these views.
//
// A view neither owns its task nor its mutex (it only holds them, for the cycle collector to see);
// a _ProxyInfo owns the view of the calling task it made and never the framework main task's,
// which belongs to the proxy. Whoever asked for a _ProxyInfo releases it with CleanUp.
//
// Both views are built for every log entry: construction takes no lock, builds no Python object
// and makes at most one _TaskInfo. Stand-ins of tests derive from them and answer the virtual
// queries themselves.
//
// Threads and the GIL: every operation needs the GIL and may raise (nb::python_error).
#include <nanobind/nanobind.h>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <string>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/fwenum.hpp"
#include "tarvikrte/_native/interface.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/marufe_enums.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/tasnan.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif.hpp"

namespace tarvikrte {

// Python name of this module.
inline constexpr const char* FEMETA_MODULE = "tarvikrte._rfw.fwssys.fwcore.lc.femeta";

// The shut-down requests, ordered by their values.
#define TVK_ELCSDREQUEST_MEMBERS(X) X(eRLcFailure, 40) X(eRPreShutdown, 51) X(eRShutdown, 52)
TARVIK_DECLARE_ENUM(_ELcSDRequest, int, FwEnum, true, TVK_ELCSDREQUEST_MEMBERS)

// One bit per operation mode: 1 shifted by the mode's value (cease mode and idle have none).
#define TVK_ELCOPMODEBITFLAG_MEMBERS(X)                                                    \
    X(ebfIdle, 0) X(ebfLcNormal, 1 << static_cast<int>(_ELcOperationModeID::eLcNormal))   \
    X(ebfLcPreShutdown, 1 << static_cast<int>(_ELcOperationModeID::eLcPreShutdown))        \
    X(ebfLcShutdown, 1 << static_cast<int>(_ELcOperationModeID::eLcShutdown))
TARVIK_DECLARE_ENUM(_ELcOpModeBitFlag, int, FwIntFlag, true, TVK_ELCOPMODEBITFLAG_MEMBERS)

// The mask operations on plain values, for the proxy's own bookkeeping (its mask is an integer).
struct TARVIK_API _LcOpModeBits {
    static constexpr int kNormal = static_cast<int>(_ELcOpModeBitFlag::ebfLcNormal);
    static constexpr int kPreShutdown = static_cast<int>(_ELcOpModeBitFlag::ebfLcPreShutdown);
    static constexpr int kShutdown = static_cast<int>(_ELcOpModeBitFlag::ebfLcShutdown);
    // A flag counts as set when it shares a bit with the mask (the idle flag never does).
    static constexpr bool IsBitFlagSet(int mask_, int flag_) { return (mask_ & flag_) != 0; }
    static constexpr bool IsNormal(int mask_) { return IsBitFlagSet(mask_, kNormal); }
    static constexpr bool IsPreShutdown(int mask_) { return IsBitFlagSet(mask_, kPreShutdown); }
    static constexpr bool IsShutdown(int mask_) { return IsBitFlagSet(mask_, kShutdown); }
    // The whole value compared with each single bit: any other value is idle.
    static constexpr _ELcOperationModeID ToLcOperationModeID(int value_) {
        if (value_ == kNormal) return _ELcOperationModeID::eLcNormal;
        if (value_ == kPreShutdown) return _ELcOperationModeID::eLcPreShutdown;
        if (value_ == kShutdown) return _ELcOperationModeID::eLcShutdown;
        return _ELcOperationModeID::eIdle;
    }
    // Only the two shut-down bits map to a request.
    static constexpr std::optional<_ELcSDRequest> ToLcShutdownRequest(int value_) {
        if (value_ == kPreShutdown) return _ELcSDRequest::eRPreShutdown;
        if (value_ == kShutdown) return _ELcSDRequest::eRShutdown;
        return std::nullopt;
    }
};

// The compact name of a member of a flag enumeration whose member names share a prefix of `cut_`
// characters: its name `name_` without them (the face answers None for a value without a name).
TARVIK_API std::string _CompactNameAfter(std::string_view name_, std::size_t cut_);

class _AbsKozofu;
class _IKozofu;
class _IUTaskConn;
class _Mutex;
class _Zarlez;

// The rights and kind of a task that decide the impact of its errors (the task badge, _Nisipi).
class TARVIK_API _ITaskBadge : public native::Interface {
public:
    virtual bool isAutoEnclosed() { return false; }
    virtual bool hasErrorObserverTaskRight() { return false; }
    virtual bool hasDieXcpTargetTaskRight() { return false; }
    virtual bool hasDieExceptionDelegateTargetTaskRight() { return false; }
};

// The current error of a task and its notification (the task error, _Nevlan).
class TARVIK_API _ITaskErrorRecord : public native::Interface {
public:
    virtual bool isFatalError() { return false; }
    // The unique identifier of the current error, or None.
    virtual nb::object currentErrorUniqueID() { return nb::none(); }
    // The current entry itself (shared), or nullptr.
    virtual std::shared_ptr<_Zarlez> _currentErrorEntry() { return nullptr; }
    // True when nothing is left current.
    virtual bool ClearError() { return false; }
    // An error the log manager settled for the task: what the task's error callback answered.
    virtual nb::object _OnErrorNotification(const std::shared_ptr<_Zarlez>& errLog_) { return nb::bool_(false); }
};

// =============================================================================================
// Task view
// =============================================================================================
class TARVIK_API _TaskInfo : public _AOHooks<_AbsSlotsObject> {
public:
    // The view of `taskInst_` (not checked), with the framework main task's error-impact mutex
    // `mm_` (nullptr for every other task).
    _TaskInfo(std::shared_ptr<_AbsKozofu> taskInst_, std::shared_ptr<_Mutex> mm_);
    ~_TaskInfo() override;

    // The queries answer the task's values at the moment of the query; an invalid view (no task,
    // no badge or no error record) answers none, false or eNA.
    virtual bool isInLcCeaseMode();
    virtual bool isBeprak();
    virtual bool isAutoEnclosed();
    virtual bool isEnclosingPyThread();
    virtual bool isDrivingXTask();
    virtual std::optional<long long> dtaskUID();
    virtual std::optional<std::string> dtaskName();
    virtual std::shared_ptr<_ITaskErrorRecord> taskError();
    virtual std::shared_ptr<_ITaskBadge> nisipi();
    // The connection of the user task the task drives, or nullptr.
    virtual std::shared_ptr<_IUTaskConn> utConn();
    virtual std::optional<long long> xrNumber();  // the run number
    virtual std::optional<_ETaskXPhaseID> taskXPhase();
    virtual bool _isInvalid();
    virtual std::shared_ptr<_Mutex> _errorImpactSyncMutex();
    // The task and its badge exist and its host thread is alive (the error record is not asked).
    virtual bool _isResponsive();
    // The task as held, without a validity test.
    virtual std::shared_ptr<_IKozofu> _taskInst();

    // The task as its C++ object (nullptr once cleaned up).
    std::shared_ptr<_AbsKozofu> _task() const;

    // Lets go of the mutex, then of the task; cleans up neither.
    void _CleanUp() override;
    // The name of the class.
    nb::object _ToString(nb::args args_, nb::kwargs kwargs_) override;

    int _GcTraverse(visitproc visit_, void* arg_) const;
    void _GcClear();

protected:
    // A view without task (stand-ins of tests derive from it).
    _TaskInfo();

private:
    _PyHeld<_AbsKozofu> t_;  // `__t`
    _PyHeld<_Mutex> m_;      // `__m`
};

// =============================================================================================
// Proxy information
// =============================================================================================
class TARVIK_API _ProxyInfo : public _AOHooks<_AbsSlotsObject> {
public:
    // The record of the calling task `curTaskInst_` beside the framework main task's view
    // `beprakTaskInfo_`. Never fails: a record whose checks did not pass is empty (cleaned up).
    // With `bIgnoreCeaseMode_` false a task in cease mode gets an empty record.
    _ProxyInfo(const std::shared_ptr<_AbsKozofu>& curTaskInst_, const std::shared_ptr<_TaskInfo>& beprakTaskInfo_,
               bool bIgnoreCeaseMode_ = true);
    ~_ProxyInfo() override;

    // The view of the calling thread's task / of the framework main task (nullptr: none; the
    // latter also when the calling task is the framework main task).
    virtual std::shared_ptr<_TaskInfo> curTaskInfo();
    virtual std::shared_ptr<_TaskInfo> beprakInfo();

    // Cleans up the view of the calling task when this record made it; empties both fields.
    void _CleanUp() override;
    // No text: None.
    nb::object _ToString(nb::args args_, nb::kwargs kwargs_) override { return nb::none(); }

    int _GcTraverse(visitproc visit_, void* arg_) const;
    void _GcClear();

protected:
    // An empty record (stand-ins of tests derive from it).
    _ProxyInfo();

private:
    // Whether the new record is usable: the current task's view valid and responsive, the main
    // task's responsive, and (unless `bIgnoreCeaseMode_`) neither task ceasing. False: cleaned up.
    bool Complete(bool bIgnoreCeaseMode_, _AbsKozofu& curTask_, _AbsKozofu& mainTask_);

    _PyHeld<_TaskInfo> ci_;  // `__ci`
    _PyHeld<_TaskInfo> mi_;  // `__mi`
};

}  // namespace tarvikrte

TARVIK_ENUM_CASTER(tarvikrte::_ELcSDRequest)
TARVIK_ENUM_CASTER(tarvikrte::_ELcOpModeBitFlag)
