#pragma once
// The message manager _Kefedaz: where a send or broadcast request of an application's task becomes
// a public message. A request is checked in this order: messaging enabled; framework connected,
// life cycle error-free and shut-down not begun; the sending task (the executable task of the
// calling thread); the receiver (don't-care, the main task, a task object, 0 for the sender itself,
// a user task identifier) and self-addressing; label and cluster not below the minimum user-defined
// identifier, with the cluster map's membership (created on the fly while the built-in feature
// allows it); the payload (none, a public payload, a dictionary wrapped by the API glue's payload
// factory, another payload). Then the public message is built, holding its header's validated
// values (no header object is made unless someone asks for it), and handed to the sending user
// task, which queues or dispatches it; the answer is the message's unique number, or 0 when
// nothing was sent. The message object is cleaned up after every request.
//
// A refusal caused by the request is logged as a user error with its code (a calling thread that
// is no task only as a warning); one caused by the framework's condition is silent. Nothing is
// raised for a refused request; an exception of an application's object passes through, after the
// objects built for the request are released.
//
// Collaborators reached through their seams: the API access point (lokop.hpp), which answers the
// sending task once with its connection, and the payload factory of the API glue (rukador.hpp).
// The message goes to the sending task's connection directly (fumiro.hpp), as the user task's
// hand-over would give it there; a sender that the access point answers without a connection goes
// through the registered hand-over (below). Executable tasks and payloads are the application's
// public objects: their queries are read as their classes answer them.
//
// Threads and the GIL: any number of tasks may send at once, each in its own thread, with the GIL.
// The only lock is the class-wide recursive lock, held around the cluster-membership check and the
// cluster update (its wait releases the GIL; it survives fork as the runtime's locks do). A request
// is a runtime scope (gil.hpp): at exit a daemon thread inside one finishes it or parks at its
// next wait, and one that sends afterwards parks at once.
#include <nanobind/nanobind.h>
#include <functional>
#include <optional>
#include <utility>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/locks.hpp"
#include "tarvikrte/_native/seam.hpp"
#include "tarvikrte/_rfw/fwssys/fwctrl/lokop.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/msg/sipuba.hpp"

namespace tarvikrte {

// Python name of this module.
inline constexpr const char* KEFEDAZ_MODULE = "tarvikrte._rfw.fwssys.fwmsg.apiimpl.kefedaz";

// The sending user task's hand-over of a message (`_SendXMsg` of the user task, given the sending
// task object `tx_` and the public message `xmsg_`): true when the task took the message on; false
// when it refused it; nothing when the task is detached or not running, or refused while the life
// cycle is not error-free or shut-down has begun. The user task's deliverable registers it when it
// loads; tests override it. Without one every hand-over answers nothing. Asked and called with the
// GIL; may raise.
using _TobsugSendXMsgFn = std::function<std::optional<bool>(nb::handle tx_, nb::handle xmsg_)>;
TARVIK_API native::Seam<_TobsugSendXMsgFn>& _TobsugSendXMsgSeam();

class _Fofufu;

class TARVIK_API _Kefedaz {
public:
    _Kefedaz() = delete;

    // A send and a broadcast with the identifiers and the payload as a face converted them (an
    // omitted label or cluster is EXmsgPredefinedID.DontCare, an omitted payload none). The
    // receiver is an identifier or an executable task object, as the application gave it. The
    // answer is the message's unique number, or 0.
    static long long _SendXMsg(nb::handle rcvID_, const _MsgID& lblID_, const _MsgID& clrID_,
                               const _AppPayload& payload_);
    static long long _BroadcastXMsg(const _MsgID& lblID_, const _MsgID& clrID_, const _AppPayload& payload_);

    // The request processing: (message, sending task), or (empty, None) when refused.
    static std::pair<_PyOwned<_Fofufu>, nb::object> _ProcSendRequest(const _MsgID& lblID_, const _MsgID& clrID_,
                                                                     nb::handle rcvID_, const _AppPayload& payload_,
                                                                     bool bBroadcast_);
    // The same, answering the message (empty when refused) and the sending task as the request
    // found it (`sender_`: with its connection, to which the send hands the message).
    static _PyOwned<_Fofufu> ProcSendRequest(const _MsgID& lblID_, const _MsgID& clrID_, nb::handle rcvID_,
                                             const _AppPayload& payload_, bool bBroadcast_, _APXTaskRef& sender_);

    // The class-wide lock (`__ma`).
    static native::RecursiveLock& _ma();
};

}  // namespace tarvikrte
