#pragma once
// Abstract interfaces of the task table and of user tasks, as far as the deliverables built so far
// use them: the task manager's table face (_ITTMgr); the user-task agent (_IUTAgent) and the
// connection between a user task and the framework task or thread that drives it (_IUTaskConn).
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
};

}  // namespace tarvikrte
