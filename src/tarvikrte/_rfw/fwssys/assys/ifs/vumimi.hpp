#pragma once
// The dispatch agent (_IDispAgent): a receiver of dispatched messages, as far as the deliverables
// built so far use it. The runnable engine implements it; the dispatch registry's targets and
// registration cards read an agent's state through it.
//
// Agents are protocol objects; a caller handed one as a Python object reaches this interface
// through _InterfaceOf<_IDispAgent> (fiblif.hpp). Every operation needs the GIL.
#include <nanobind/nanobind.h>
#include "tarvikrte/_native/export.hpp"

namespace tarvikrte {
namespace nb = nanobind;

class TARVIK_API _IDispAgent {
public:
    virtual ~_IDispAgent() = default;

    // True unless the agent is invalid, in life-cycle cease mode, terminated or terminating.
    virtual bool _isOperating() = 0;
    // A valid agent of a framework task / of an executable (user) task.
    virtual bool _isFwAgent() = 0;
    virtual bool _isXTaskAgent() = 0;
    // The identifier of the agent's task, and the agent's name (None when there is none).
    virtual nb::object _agentTaskID() = 0;
    virtual nb::object _agentName() = 0;
};

}  // namespace tarvikrte
