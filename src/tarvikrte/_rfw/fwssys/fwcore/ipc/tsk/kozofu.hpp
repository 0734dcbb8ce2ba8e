#pragma once
// The abstract framework task, as far as the deliverables built so far use it: a task instance as
// the log manager, the error logs, the synchronisation resources and the life-cycle state see it.
//
// Threads and the GIL: every operation needs the GIL and may raise (nb::python_error).
#include <nanobind/nanobind.h>
#include <memory>
#include "tarvikrte/_native/export.hpp"

namespace tarvikrte {
namespace nb = nanobind;

class _Nisipi;

class TARVIK_API _AbsKozofu {
public:
    virtual ~_AbsKozofu() = default;

    virtual bool isValid() = 0;
    virtual nb::object dtaskName() = 0;  // the task name, or None
    virtual nb::object dtaskUID() = 0;   // the task identifier, or None
    // The life-cycle component identifier of the task (an _ELcCompID member), or None.
    virtual nb::object GetLcCompID() = 0;
    // The task's badge (nullptr: none).
    virtual std::shared_ptr<_Nisipi> nisipi() = 0;
    // The host thread object the task runs on (its `name` is the thread's name), or None.
    virtual nb::object dHThrd() = 0;
};

}  // namespace tarvikrte
