#pragma once
// The message API as the user task reaches it, and the user task's send as the message API
// reaches it: two seams between the message manager (subsystem 39) and the user task agent and
// user task (subsystem 42), which depend on each other.
//
// The message manager registers its requests with _XMsgApiSeam() when it exists: the agent's
// SendMessage and BroadcastMessage go there, and the user task's send hand-over asks it whether an
// object is one of its public messages. While none is registered a send answers 0 and any valid
// framework message counts as a message of the task API.
//
// The user task module registers its static send hand-over (_Tobsug._SendXMsg) with
// _TobsugSendSeam() when it loads; the message manager hands every message it built to it.
//
// The registered values may hold Python objects: the seams are asked with the GIL held.
#include <nanobind/nanobind.h>
#include <functional>
#include <memory>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/seam.hpp"

namespace tarvikrte {
namespace nb = nanobind;

class TARVIK_API _IXMsgApi {
public:
    virtual ~_IXMsgApi() = default;
    // `_Kefedaz._SendXMsg` / `_BroadcastXMsg` of the calling task: the message's unique number, or
    // 0 when nothing was sent. Need the GIL.
    virtual long long _SendXMsg(nb::handle rcvID_, nb::handle lblID_, nb::handle clrID_, nb::handle payload_) = 0;
    virtual long long _BroadcastXMsg(nb::handle lblID_, nb::handle clrID_, nb::handle payload_) = 0;
    // Whether `xmsg_` is a message of the message API (a `_Fofufu`). Needs the GIL.
    virtual bool _IsXMsg(nb::handle xmsg_) = 0;
};

TARVIK_API native::Seam<std::shared_ptr<_IXMsgApi>>& _XMsgApiSeam();

// `_Tobsug._SendXMsg(tx_, xmsg_)`: True, False or None (see tobsug.hpp).
using _TobsugSendFn = std::function<nb::object(nb::handle tx_, nb::handle xmsg_)>;
TARVIK_API native::Seam<_TobsugSendFn>& _TobsugSendSeam();

}  // namespace tarvikrte
