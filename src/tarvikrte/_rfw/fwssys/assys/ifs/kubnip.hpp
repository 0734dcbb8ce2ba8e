#pragma once
// Abstract interfaces of the task table and of user tasks, as far as the deliverables built so far
// use them: the task manager's table face (_ITTMgr); the execution unit (_IXUnit), the user-task
// agent (_IUTAgent) and the connection between a user task and the framework task or thread that
// drives it (_IUTaskConn).
//
// Threads and the GIL: every operation needs the GIL and may raise (nb::python_error).
#include <nanobind/nanobind.h>
#include <memory>
#include <utility>
#include "tarvikrte/_native/export.hpp"

namespace tarvikrte {
namespace nb = nanobind;

class TARVIK_API _ITTMgr {
public:
    virtual ~_ITTMgr() = default;

    // For the calling thread: its task name and whether it is an executable task, used in place
    // of proxy information in compact log entries.
    virtual std::pair<nb::object, nb::object> _GetProxyInfoReplacementData() = 0;
};

class _IKozofu;

// An execution unit: anything a task runs and that can be started, stopped and asked for its state
// (the runnables and the user task). Only a type tag so far.
class TARVIK_API _IXUnit {
public:
    virtual ~_IXUnit() = default;
};

// The user-task agent: the framework's side of an application's task object.
class TARVIK_API _IUTAgent {
public:
    virtual ~_IUTAgent() = default;
    // The public task object the agent serves (the application's task object).
    virtual nb::object _xtInst() = 0;
};

// The connection between a user task and the framework task or thread that drives it.
class TARVIK_API _IUTaskConn {
public:
    virtual ~_IUTaskConn() = default;
    // The user-task agent; nullptr when the connection is invalid or the user task disconnected.
    virtual std::shared_ptr<_IUTAgent> _utAgent() = 0;
    // Takes over the data of the framework task that drives the user task, after each accepted
    // state change of that task.
    virtual void _UpdateUTD(_IKozofu& atask_) { (void)atask_; }
};

}  // namespace tarvikrte
