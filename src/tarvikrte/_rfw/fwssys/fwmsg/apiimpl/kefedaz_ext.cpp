// Python face of the message manager _Kefedaz: a class without instance fields whose operations
// are static; the defaults of the label and the cluster are the front end's DontCare.
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyclass.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/apiimpl/kefedaz.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/apiimpl/fofufu.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/apiimpl/samolam.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {
}  // namespace

TARVIK_MODULE(kefedaz, m) {
    nb::module_::import_(SAMOLAM_MODULE);  // the header
    nb::module_::import_(FOFUFU_MODULE);   // the message
    nb::object dontCare = nb::borrow(xmsgid::Member(xmsgid::Predef::DontCare));
    if (!dontCare.is_valid() || !xmsgid::Member(xmsgid::Predef::Broadcast).is_valid())
        throw nb::import_error("the front end's EXmsgPredefinedID lacks DontCare or Broadcast");

    native::PyClass cls(m, "_Kefedaz", native::PyClass::Builtin("object"));
    cls.Attr("__slots__", nb::tuple());
    cls.Static(
        "_SendXMsg",
        [](nb::handle rcv, const _MsgID& lbl, const _MsgID& clr, nb::handle pld) {
            return _Kefedaz::_SendXMsg(rcv, lbl, clr, _AppPayload(pld));
        },
        Arg("rcvID_"), Arg("lblID_") = dontCare, Arg("clrID_") = dontCare, Arg("payload_") = nb::none());
    cls.Static(
        "_BroadcastXMsg",
        [](const _MsgID& lbl, const _MsgID& clr, nb::handle pld) {
            return _Kefedaz::_BroadcastXMsg(lbl, clr, _AppPayload(pld));
        },
        Arg("lblID_"), Arg("clrID_") = dontCare, Arg("payload_") = nb::none());
    cls.Static(
        "_Kefedaz__ProcSendRequest",
        [](const _MsgID& lbl, const _MsgID& clr, nb::handle rcv, nb::handle pld, Truthy bc) {
            auto [msg, tx] = _Kefedaz::_ProcSendRequest(lbl, clr, rcv, _AppPayload(pld), bc);
            return nb::make_tuple(msg.object(), tx);
        },
        Arg("lblID_") = dontCare, Arg("clrID_") = dontCare, Arg("rcvID_") = 0, Arg("payload_") = nb::none(),
        Arg("bBroadcast_") = false);
    native::RegisterClass("kefedaz._Kefedaz", cls.Finish());
}
