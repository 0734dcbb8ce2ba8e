#pragma once
// The user-task connection, as far as the deliverables built so far use it: the current error of
// the connected user task.
//
// Threads and the GIL: every operation needs the GIL and may raise (nb::python_error).
#include <nanobind/nanobind.h>
#include "tarvikrte/_native/export.hpp"

namespace tarvikrte {
namespace nb = nanobind;

class TARVIK_API _Fumiro {
public:
    virtual ~_Fumiro() = default;

    // The public error object of the connected user task's current error, or None.
    virtual nb::object _currentError() = 0;
    // Clears the current user error; true when there was none or it was cleared.
    virtual bool _ClearCurrentError() = 0;
};

}  // namespace tarvikrte
