#pragma once
// The message dispatcher service (_FwsDispatcher), as far as the runnable engine uses it. The
// service's runnable is a runnable of the dispatcher type that also implements this interface; the
// engine finds it through the class-wide seam with which the construction of such a runnable
// registers it (_AbsRunnable::_FwDispRbl). Tests register stand-ins the same way: a runnable of
// the dispatcher type whose class implements the interface.
//
// Threads and the GIL: every operation needs the GIL and may raise (nb::python_error).
#include <nanobind/nanobind.h>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/kubnip.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/vumimi.hpp"

namespace tarvikrte {

class _AbsRunnable;    // resagul.hpp
class _DispatchTarget;  // pinon.hpp
class _DispatchFilter;  // meber.hpp
template <class T>
class _PyOwned;        // sipuba.hpp

// A message's unique number as a delivery keeps it beside the message's dumps: nothing for a
// message without one (and for a value that is no integer a C++ integer holds).
using _MsgUID = std::optional<long long>;
inline _MsgUID _MsgUIDOf(nb::handle uid_) { return native::IntOf<long long>(uid_); }
// A flag a delivery keeps as its sender gave it (nothing: not given).
inline std::optional<bool> _FlagOf(nb::handle flag_) {
    if (!flag_.is_valid() || flag_.is_none()) return std::nullopt;
    return native::Truth(flag_);
}

// A delivered message in its transport form, as a receiver keeps it until it rebuilds the message:
// its kind (a public message or not) and unique number, the message's dump, the payload's part
// (its dump, or the payload itself where it travels by reference; none without a payload), whether
// a custom deserialiser rebuilds the payload from its dump, and that deserialiser. The dumps and
// the deserialiser are the sender's objects (none where not given).
struct TARVIK_API _MsgTransport {
    std::optional<bool> bXMsg;
    _MsgUID uid;
    nb::object msgDump = nb::none();
    nb::object pldDump = nb::none();
    std::optional<bool> bCustomPL;
    nb::object desCB = nb::none();

    // The form as a sender's layer hands it on (an invalid handle is none).
    static _MsgTransport Of(std::optional<bool> bXMsg_, _MsgUID uid_, nb::handle msgDump_, nb::handle pldDump_,
                            std::optional<bool> bCustomPL_, nb::handle desCB_) {
        return {bXMsg_, uid_, native::OrNone(msgDump_), native::OrNone(pldDump_), bCustomPL_, native::OrNone(desCB_)};
    }
    bool hasMsgDump() const { return !native::IsNone(msgDump); }
    bool hasPldDump() const { return !native::IsNone(pldDump); }
    // The payload is rebuilt from its dump by the deserialiser.
    bool isCustom() const { return hasPldDump() && bCustomPL.value_or(false); }
    // Forgets everything (the objects are let go after the fields are none).
    void Reset() {
        _MsgTransport old = std::move(*this);
        *this = _MsgTransport();
    }
    int Traverse(visitproc visit, void* arg) const {
        Py_VISIT(msgDump.ptr());
        Py_VISIT(pldDump.ptr());
        Py_VISIT(desCB.ptr());
        return 0;
    }
    void Clear() { Reset(); }
};

class TARVIK_API _IFwsDispatcher {
public:
    virtual ~_IFwsDispatcher() = default;

    // Rebuilds a delivered message (a public message, else a framework message) from its transport
    // form (with its payload attached, rebuilt through the deserialiser where it is custom); None
    // after a logged user error.
    virtual nb::object _DeserializeMsg(const _MsgTransport& form_) = 0;
    // Dispatches `msg_` in the caller's thread (pushing it to every receiver); false on failure.
    // Asked of a dispatcher that cannot dispatch (cleaned up, ceasing, not running, its countdown
    // begun), the call is a fault of its caller, reported as an internal one.
    virtual bool _DispatchMessage(nb::handle msg_) = 0;
    // The same for the send of a running task, which checked its own state and found this
    // dispatcher, not its state: the dispatcher ceases and stops on its own thread, at its own
    // moment of a shut-down, so a send may meet it ending however recently the sender looked. Such
    // a send is refused as a receiver's end refuses it: false, nothing reported.
    virtual bool _DispatchSentMessage(nb::handle msg_) { return _DispatchMessage(msg_); }
    // The same for a message of a user task's send request, checked there (kubnip.hpp): the
    // dispatcher checks its own state only, as for any sent message.
    virtual bool _DispatchXMsgEnvelope(const _XMsgEnvelope& env_) { return _DispatchSentMessage(nb::handle(env_.msg)); }
    // Adds / removes a registration of the dispatcher's task registry; false when the service is
    // not operational or the filter is no valid dispatch filter.
    virtual bool _RegisterAgentDispatchFilter(const _PyOwned<_DispatchFilter>& meber_,
                                              const _PyOwned<_IDispAgent>& dispAgent_, nb::handle callback_) = 0;
    virtual bool _DeregisterAgentDispatchFilter(const _PyOwned<_DispatchFilter>& meber_,
                                                const _PyOwned<_IDispAgent>& dispAgent_, nb::handle callback_) = 0;
    // Whether the service takes registrations now: false once it has begun to end (ceasing, not
    // running, its countdown begun), which it does on its own thread at its own moment of a
    // shut-down, so a registration refused then is refused for that end.
    virtual bool _TakesRegistrations() { return true; }
    // Whether the back-log holds messages for any receiver now (read without a lock).
    virtual bool _HasBackLog() { return false; }
    // Whether the dispatcher is a runnable that is still valid (not cleaned up): what a sender
    // that kept the dispatcher asks before it hands it a message. An object that is no runnable
    // answers false.
    virtual bool _isValidRunnable() const;
    // The receiver `agent_` of task `agentTID_`, which made room in its queue, takes what the
    // back-log holds for it into that room at once: its messages in the back-log's order, until
    // its queue is full again (see sudemip_svc.hpp). It waits for no one but the data mutex.
    virtual void _TakeBackLogRoom(_IDispAgent& agent_, long long agentTID_) {
        (void)agent_;
        (void)agentTID_;
    }
    // Whether a message to the one target `target_` would be refused now
    // because its receiver has no room, neither in its queue nor in the back-log: decided, reported
    // and counted as its delivery would (the send then answers 0 with nothing built; `message_`
    // makes the message for a report that is put out). False whenever the delivery would decide
    // anything else: the message is then built and delivered.
    virtual bool _RefusesForRoom(const _DispatchTarget* target_, const std::function<nb::object()>& message_) {
        (void)target_;
        (void)message_;
        return false;
    }
    // The one target of the messages of the message API to the task `receiverTID_` (see
    // _DispatchRegistry::_SoleTargetOf); none when the registrations decide otherwise or the
    // dispatcher has none (the default: empty; made where the held target's type is known).
    virtual _PyOwned<_DispatchTarget> _SoleTargetOf(long long receiverTID_);
    // Hands every message that the back-log holds for the agent of task `agentTID_` over to
    // `agent_` (its _AdoptBackLogged), in the back-log's order, and takes them out of the back-log.
    // The receiving task calls it once, as its intake ends: the back-log holds later messages of
    // each sender than the task's queue, so the task delivers them after its queue. It waits for no
    // one but the dispatcher's data mutex; after the dispatcher's clean-up there is nothing left.
    virtual void _HandOverBackLog(_IDispAgent& agent_, long long agentTID_) {
        (void)agent_;
        (void)agentTID_;
    }
};

// The dispatcher service's runnable as the runnable engine finds it now (its Python object and its
// service interface), or (none, nullptr) while there is none. Needs the GIL.
TARVIK_API std::pair<std::shared_ptr<_AbsRunnable>, _IFwsDispatcher*> _FwsDispatcherNow();

// Whether the dispatcher's back-log holds messages for any receiver now (read without a lock): a
// receiver that made room asks the dispatcher for its messages only then.
TARVIK_API bool _AnyBackLog();

// Why the calling thread's last dispatch answered false, as far as a sender's layers need it: its
// receivers refused the message (none could take it now, and the back-log could not hold it). Such
// a refusal lost nothing and its answer reports it in full, so a layer that hands a send on adds no
// error of its own for it. Each dispatch records it as it answers, in the sending thread; a caller
// that reads it after a hand-over clears it before, since the hand-over may end before any dispatch.
class TARVIK_API _DispatchRefusal {
public:
    static void Clear();
    static bool ByReceivers();
};

}  // namespace tarvikrte
