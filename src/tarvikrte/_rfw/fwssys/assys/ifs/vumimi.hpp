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
#include <functional>
#include <optional>
#include <string>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/interface.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"

namespace tarvikrte {

// Python name of this module.
inline constexpr const char* VUMIMI_MODULE = "tarvikrte._rfw.fwssys.assys.ifs.vumimi";

// A message that the dispatcher's back-log held for an agent, handed over in the form the agent's
// intake takes (see _IDispAgent::_PushMessage): the message's kind (a public message or not), its
// unique number, its dumps, whether its payload is rebuilt by its own deserialiser, and the
// delivery callback of the registration it came through; or, for a message that travels itself
// (_IDispAgent::_PushXMsg), that message in `xmsg` and nothing else. The dumps, the deserialiser
// and the callback are the sender's and the receiver's objects.
struct TARVIK_API _BackLoggedMsg {
    std::optional<bool> bXMsg;
    std::optional<long long> msgUID;
    nb::object msgDump, pldDump;
    std::optional<bool> bCustomPL;
    nb::object customDesCB, callback;
    nb::object xmsg;
};

class TARVIK_API _IDispAgent : public native::Interface {
public:
    // The agent a Python object implements (its own C++ object's or its state's), or nullptr.
    static _IDispAgent* FromPython(nb::handle obj_) { return _InterfaceNow<_IDispAgent>(obj_); }

    // True unless the agent is invalid, in life-cycle cease mode, terminated or terminating.
    virtual bool _isOperating() { return false; }
    // Whether every change of what _isOperating and _isAwaitingBackLog answer moves the dispatch
    // agents' epoch (epoch.hpp): then a registry need not ask again while it stays.
    virtual bool _announcesChanges() { return false; }
    // What its changes name to that epoch (the task whose state it answers from), while it
    // announces them; none when they name nothing of its own.
    virtual const void* _changeKey() { return nullptr; }
    // A valid agent of a framework task / of an executable (user) task.
    virtual bool _isFwAgent() { return false; }
    virtual bool _isXTaskAgent() { return false; }
    // The identifier of the agent's task, and the agent's name (nothing when there is none).
    virtual std::optional<long long> _agentTaskID() { return std::nullopt; }
    virtual std::optional<std::string> _agentName() { return std::nullopt; }
    // Queues one message: abort when the agent takes no messages, stop when the push was refused,
    // continue when it was queued; nothing from the interface itself. `msg_` is the framework
    // message, `msgDump_` its serialised form, `bCustomPL_` whether the payload's dump is its own
    // class's (nothing: not said), the others as the dispatcher passes them.
    virtual std::optional<_EExecutionCmdID> _PushMessage(nb::handle msg_, nb::handle msgDump_, nb::handle pldDump_,
                                                         std::optional<bool> bCustomPL_, nb::handle customDesCB_,
                                                         nb::handle callback_) {
        return std::nullopt;
    }
    // Whether the agent takes a public message itself (_PushXMsg): a message of the message API
    // that goes to this agent alone, through a registration without callback, then travels as it
    // is instead of in its transport form.
    virtual bool _takesXMsgs() { return false; }
    // Queues the public message `xmsg_` itself (see _Fofufu, "In transit"), answering as
    // _PushMessage does. Only an accepted push takes the message over: a refused one leaves it
    // the caller's, as it was.
    virtual std::optional<_EExecutionCmdID> _PushXMsg(nb::handle xmsg_) {
        (void)xmsg_;
        return std::nullopt;
    }
    // Whether a push would be refused now for want of room (its queue full), with the warning that
    // such a refusal puts out (`msg_` makes the message it names, only when it is put out); false
    // whenever the push would decide anything else.
    virtual bool _RefusesForRoom(const std::function<nb::object()>& msg_) {
        (void)msg_;
        return false;
    }
    // The agent no longer operates, but its task ends gracefully and still takes what the
    // dispatcher's back-log holds for it (its registration stays until then): such targets wait
    // instead of being dropped.
    virtual bool _isAwaitingBackLog() { return false; }
    // Takes one such message over (the dispatcher holds its data mutex): false once the agent took
    // its back-log already, and the caller then reports the message as dropped.
    virtual bool _AdoptBackLogged(_BackLoggedMsg&& msg_) {
        (void)msg_;
        return false;
    }
};

// The interface as an object: what a Python instance of _IDispAgent is.
class TARVIK_API _IDispAgentObject : public _AbsSlotsObject, public _IDispAgent {};

}  // namespace tarvikrte
