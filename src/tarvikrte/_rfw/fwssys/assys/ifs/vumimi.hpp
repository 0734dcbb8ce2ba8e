#pragma once
// The dispatch agent (_IDispAgent): a receiver of dispatched messages. The runnable engine
// implements it; the dispatch registry's targets and registration cards read an agent's state
// through it, and the message dispatcher pushes messages to it.
//
// The C++ interface gives the neutral answers (false, none, no execution command); an
// implementation derives from it beside its object base. In Python the interface is a class on the
// object base whose instances are such an object (_IDispAgentObject): a Python subclass overrides
// the members it implements, and C++ callers reach them through _InterfaceOf<_IDispAgent>.
//
// Threads and the GIL: every operation needs the GIL.
#include <nanobind/nanobind.h>
#include <optional>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/interface.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"

namespace tarvikrte {

// Python name of this module.
inline constexpr const char* VUMIMI_MODULE = "tarvikrte._rfw.fwssys.assys.ifs.vumimi";

class TARVIK_API _IDispAgent : public native::Interface {
public:
    // True unless the agent is invalid, in life-cycle cease mode, terminated or terminating.
    virtual bool _isOperating() { return false; }
    // A valid agent of a framework task / of an executable (user) task.
    virtual bool _isFwAgent() { return false; }
    virtual bool _isXTaskAgent() { return false; }
    // The identifier of the agent's task, and the agent's name (None when there is none).
    virtual nb::object _agentTaskID() { return nb::none(); }
    virtual nb::object _agentName() { return nb::none(); }
    // Queues one message: abort when the agent takes no messages, stop when the push was refused,
    // continue when it was queued; nothing from the interface itself. `msg_` is the framework
    // message, `msgDump_` its serialised form, the others as the dispatcher passes them.
    virtual std::optional<_EExecutionCmdID> _PushMessage(nb::handle msg_, nb::handle msgDump_, nb::handle pldDump_,
                                                         nb::handle bCustomPL_, nb::handle customDesCB_,
                                                         nb::handle callback_) {
        return std::nullopt;
    }
};

// The interface as an object: what a Python instance of _IDispAgent is.
class TARVIK_API _IDispAgentObject : public _AbsSlotsObject, public _IDispAgent {};

}  // namespace tarvikrte
