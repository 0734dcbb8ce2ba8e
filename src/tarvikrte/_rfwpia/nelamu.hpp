#pragma once
// The timer module (outside this system), as far as a framework task uses it: the timer resource
// a task profile may carry is stopped when the task is joined and released when the task is
// cleaned up. The timer module implements the interface when it exists; while the timer subsystem
// is disabled no profile holds a timer and nothing here is called.
//
// Every operation needs the GIL and may raise (nb::python_error).
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/interface.hpp"

namespace tarvikrte {

class TARVIK_API _INelamu : public native::Interface {
public:
    virtual void Stop() = 0;
    virtual void CleanUp() = 0;
};

}  // namespace tarvikrte
