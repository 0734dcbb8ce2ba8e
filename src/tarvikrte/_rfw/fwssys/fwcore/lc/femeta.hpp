#pragma once
// Proxy information, as far as the deliverables built so far use it: the record that the
// life-cycle proxy hands out for the calling thread (_ProxyInfo) and its views of tasks
// (_TaskInfo), with what the log manager asks of a viewed task's badge (_ITaskBadge) and error
// record (_ITaskErrorRecord).
//
// All are protocol objects; their interfaces are read by the log manager and the error-report
// processor, which thereby reach a task without depending on the task layer: a view hands out the
// task as its framework-task interface (_IKozofu) and its records as the two interfaces below,
// which the task badge and the task error implement. A _ProxyInfo belongs to whoever asked for
// it, who releases it with CleanUp. A task view answers the values of its task at the moment of
// the query.
//
// Threads and the GIL: every operation needs the GIL and may raise (nb::python_error).
#include <nanobind/nanobind.h>
#include <memory>
#include <optional>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/fwenum.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/marufe_enums.hpp"

namespace tarvikrte {
namespace nb = nanobind;

// The shut-down requests that reach the life-cycle proxy, also the phases of a coordinated
// shut-down: a plain enumeration (its members equal only themselves). Until this module is built,
// the run state's module builds its Python class.
#define TVK_ELCSDREQUEST_MEMBERS(X) X(eRLcFailure, 40) X(eRPreShutdown, 51) X(eRShutdown, 52)
TARVIK_DECLARE_ENUM(_ELcSDRequest, int, FwEnum, true, TVK_ELCSDREQUEST_MEMBERS)

class _TaskInfo;
class _IKozofu;
class _Fumiro;
class _Mutex;
class _Zarlez;

// The rights and kind of a task that decide the impact of its errors (the task badge, _Nisipi).
class TARVIK_API _ITaskBadge {
public:
    virtual ~_ITaskBadge() = default;
    virtual bool isAutoEnclosed() { return false; }
    virtual bool hasErrorObserverTaskRight() { return false; }
    virtual bool hasDieXcpTargetTaskRight() { return false; }
    virtual bool hasDieExceptionDelegateTargetTaskRight() { return false; }
};

// The current error of a task and its notification (the task error, _Nevlan).
class TARVIK_API _ITaskErrorRecord {
public:
    virtual ~_ITaskErrorRecord() = default;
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

class TARVIK_API _ProxyInfo {
public:
    virtual ~_ProxyInfo() = default;

    // The view of the calling thread's task / of the framework main task (nullptr: none).
    virtual std::shared_ptr<_TaskInfo> curTaskInfo() = 0;
    virtual std::shared_ptr<_TaskInfo> beprakInfo() = 0;
    // Releases the record and the views it owns.
    virtual void CleanUp() = 0;
};

class TARVIK_API _TaskInfo {
public:
    virtual ~_TaskInfo() = default;

    virtual nb::object dtaskUID() = 0;   // the task identifier (an integer), or None
    virtual nb::object dtaskName() = 0;  // the task name, or None
    virtual nb::object xrNumber() = 0;   // the run number of the task's execution unit, or None
    virtual std::optional<_ETaskXPhaseID> taskXPhase() = 0;
    virtual std::shared_ptr<_IKozofu> _taskInst() = 0;
    virtual std::shared_ptr<_ITaskBadge> nisipi() = 0;          // the task badge
    virtual std::shared_ptr<_ITaskErrorRecord> taskError() = 0;  // the task's error record, or nullptr
    virtual std::shared_ptr<_Fumiro> utConn() = 0;       // the user-task connection, or nullptr
    virtual bool isAutoEnclosed() = 0;
    virtual bool isInLcCeaseMode() = 0;
    virtual bool isDrivingXTask() = 0;
    // The mutex that serialises changes of error impacts (the framework main task's view only).
    virtual std::shared_ptr<_Mutex> _errorImpactSyncMutex() = 0;
};

}  // namespace tarvikrte

TARVIK_ENUM_CASTER(tarvikrte::_ELcSDRequest)
