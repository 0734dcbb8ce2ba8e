// Python face of the framework message _Dezezad, with its nested creator class and token.
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyclass.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/msg/dezezad.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/msg/sipuba_bind.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif_init.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {

using D = _Dezezad;
using T = _IDezezadTrampoline<D>;

// The private nested class __MessageCreator and its one instance, the creator token.
void BindCreator(nb::module_& m, nb::handle msgClass) {
    nb::dict ns;
    ns["__module__"] = m.attr("__name__");
    ns["__qualname__"] = "_Dezezad.__MessageCreator";
    ns["__slots__"] = nb::tuple();
    nb::object cls = native::PyClass::Builtin("type")("__MessageCreator", nb::make_tuple(native::PyClass::Builtin("object")), ns);
    nb::object token = cls();
    D::_SetCreator(token);
    nb::setattr(msgClass, "_Dezezad__MessageCreator", cls);
    nb::setattr(msgClass, "_Dezezad__MSG_CREATOR", D::_MSG_CREATOR());
}

}  // namespace

TARVIK_MODULE(dezezad, m) {
    nb::module_::import_(SIPUBA_MODULE);   // the base class
    nb::module_::import_(NUTUDI_MODULE);   // the header
    nb::module_::import_(KUGIGAT_MODULE);  // the payload

    nb::class_<D, _IDezezad, T> cls(m, "_Dezezad", nb::type_slots(native::GcSlots<D, &D::Traverse, &D::Clear>()));
    BindCreator(m, cls);
    cls.def(
        "__init__",
        [](nb::handle self, nb::handle creator, const _MsgID& s, const _MsgID& r, const _MsgID& l, const _MsgID& c,
           const _MsgID& ch, const _MsgID& t) {
            if (_AOInitInstance<D, T>(self)) nb::cast<D*>(self)->_Construct(creator, s, r, l, c, ch, t);
        },
        Arg("msgCreator_"), Arg("senderID_"), Arg("receiverID_"), Arg("labelID_"), Arg("clusterID_"), Arg("channelID_"),
        Arg("typeID_"));
    cls.def_static(
        "CreateMessage",
        [](const _MsgID& s, const _MsgID& r, const _MsgID& l, const _MsgID& c) { return D::CreateMessage(s, r, l, c).object(); },
        Arg("senderID_"), Arg("receiverID_") = native::ToPy(_EMessagePeer::ePDontCare),
        Arg("labelID_") = native::ToPy(_EMessageLabel::eLDontCare),
        Arg("clusterID_") = native::ToPy(_EMessageCluster::eCDontCare));
    cls.def_static("SerializeFwMsg", &D::SerializeFwMsg, Arg("msgObj_"));
    cls.def_static("DeserializeFwMsg", &D::DeserializeFwMsg, Arg("bytes_"));
    cls.def_static("_GetNextUniqueNr", [](Truthy fw) { return D::_GetNextUniqueNr(fw); },
                   Arg("bFwMsg_") = false);
    cls.def_prop_ro("isValid", [](D& d) { return d.D::isValid().value_or(false); });
    cls.def_prop_ro("uniqueID", [](D& d) { return d.D::uniqueID(); });
    cls.def_prop_ro("header", [](D& d) { return d.D::header(); });
    cls.def_prop_ro("payload", [](D& d) { return d.D::payload(); });
    cls.def("AttachPayload", [](D& d, nb::handle p) { return d.D::AttachPayload(p); }, Arg("payld_"));
    cls.def("_ToString", [](D& d) { return d.D::_ToStringText(); });
    cls.def("_CleanUp", [](D& d) { d.D::_CleanUp(); });
    native::DefPickleState(cls);
    _MessageTravel<D>::Bind(m, cls, _EMsgTravelMark::eFwMessage);
}
