#pragma once
// Proxy information, as far as the deliverables built so far use it: the record that the
// life-cycle proxy hands out for the calling thread (_ProxyInfo) and its views of tasks
// (_TaskInfo).
//
// Both are protocol objects; their interfaces are read by the log manager and the error-report
// processor. A _ProxyInfo belongs to whoever asked for it, who releases it with CleanUp. A task
// view answers the values of its task at the moment of the query.
//
// Threads and the GIL: every operation needs the GIL and may raise (nb::python_error).
#include <nanobind/nanobind.h>
#include <memory>
#include <optional>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/marufe.hpp"

namespace tarvikrte {
namespace nb = nanobind;

class _TaskInfo;
class _AbsKozofu;
class _Nisipi;
class _Nevlan;
class _Fumiro;
class _Mutex;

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
    virtual std::shared_ptr<_AbsKozofu> _taskInst() = 0;
    virtual std::shared_ptr<_Nisipi> nisipi() = 0;       // the task badge
    virtual std::shared_ptr<_Nevlan> taskError() = 0;    // the task's error record, or nullptr
    virtual std::shared_ptr<_Fumiro> utConn() = 0;       // the user-task connection, or nullptr
    virtual bool isAutoEnclosed() = 0;
    virtual bool isInLcCeaseMode() = 0;
    virtual bool isDrivingXTask() = 0;
    // The mutex that serialises changes of error impacts (the framework main task's view only).
    virtual std::shared_ptr<_Mutex> _errorImpactSyncMutex() = 0;
};

}  // namespace tarvikrte
