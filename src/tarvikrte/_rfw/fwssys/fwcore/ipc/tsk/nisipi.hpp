#pragma once
// Task records, as far as the deliverables built so far use them: the task badge (_Nisipi), the
// identity and rights of a task.
//
// Threads and the GIL: every operation needs the GIL and may raise (nb::python_error).
#include "tarvikrte/_native/export.hpp"

namespace tarvikrte {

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
};

}  // namespace tarvikrte
