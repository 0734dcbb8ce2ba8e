#pragma once
// Abstract interfaces of the task table, as far as the deliverables built so far use them: the
// task manager's table face (_ITTMgr).
//
// Threads and the GIL: every operation needs the GIL and may raise (nb::python_error).
#include <nanobind/nanobind.h>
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

}  // namespace tarvikrte
