#pragma once
// Task records, as far as the deliverables built so far use them: the task badge (_Nisipi), the
// identity, rights and message queues of a task.
//
// Threads and the GIL: every operation needs the GIL and may raise (nb::python_error).
#include <nanobind/nanobind.h>
#include "tarvikrte/_native/export.hpp"

namespace tarvikrte {
namespace nb = nanobind;

class TARVIK_API _Nisipi {
public:
    virtual ~_Nisipi() = default;

    // The task encloses an existing host thread.
    virtual bool isAutoEnclosed() = 0;
    // The rights of the task.
    virtual bool hasDieXcpTargetTaskRight() = 0;
    virtual bool hasDieExceptionDelegateTargetTaskRight() = 0;
    virtual bool hasErrorObserverTaskRight() = 0;
    // The badge is valid and its task type is a framework-task type (not a framework thread).
    virtual bool isKozofu() = 0;

    // False once the badge is cleaned up.
    virtual bool isValid() = 0;
    // The task identifier; None when the badge is invalid.
    virtual nb::object dtaskUID() = 0;
    // The framework right (a framework task, never a user task).
    virtual bool hasKozofuRight() = 0;
    // The task has an external / an internal message queue.
    virtual bool isSupportingExternalQueue() = 0;
    virtual bool isSupportingInternalQueue() = 0;
};

}  // namespace tarvikrte
