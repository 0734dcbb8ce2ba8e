#pragma once
// Task records, as far as the deliverables built so far use them: the task error record
// (_Nevlan), which holds a task's current error.
//
// Threads and the GIL: every operation needs the GIL and may raise (nb::python_error); the record
// serialises its changes under its own mutex.
#include <nanobind/nanobind.h>
#include <memory>
#include "tarvikrte/_native/export.hpp"

namespace tarvikrte {
namespace nb = nanobind;

class _Zarlez;

class TARVIK_API _Nevlan {
public:
    virtual ~_Nevlan() = default;

    // The current error entry, or nullptr.
    virtual std::shared_ptr<_Zarlez> _currentErrorEntry() = 0;
    // The unique identifier of the current error entry, None when error-free.
    virtual nb::object currentErrorUniqueID() = 0;
    virtual bool isFatalError() = 0;
    virtual void ClearError() = 0;
    // An error of the task itself (or, for an observer, of another task): answers whether the
    // record took it on.
    virtual bool _OnErrorNotification(const std::shared_ptr<_Zarlez>& errLog_) = 0;
};

}  // namespace tarvikrte
