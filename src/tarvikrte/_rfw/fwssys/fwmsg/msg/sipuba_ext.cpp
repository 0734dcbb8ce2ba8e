// Python face of the message interfaces _IDezezadHeader and _IDezezad.
//
// The abstract members are bound with qualified calls (the interface's own answer, none), so a
// Python subclass's super() never dispatches back into Python; the concrete checks ask the
// members through their virtual calls, which reach a Python subclass's overrides.
#include <nanobind/stl/optional.h>
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/msg/sipuba.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/msg/sipuba_bind.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {

using H = _IDezezadHeader;
using M = _IDezezad;

void BindHeader(nb::module_& m) {
    using T = _IDezezadHeaderTrampoline<H>;
    nb::class_<H, _AbsSlotsObject, T> cls(m, "_IDezezadHeader");
    cls.def("__init__", [](nb::handle self) { _AOInitInstance<H, T>(self); });
    cls.def_prop_ro("isValid", [](H& h) { return h.H::isValid(); });
    cls.def_prop_ro("isZunMsgHeader", [](H& h) { return h.H::isZunMsgHeader(); });
    cls.def_prop_ro("isFwMsgHeader", [](H& h) { return h.H::isFwMsgHeader(); });
    cls.def_prop_ro("isInternalMsg", [](H& h) { return h.H::isInternalMsg(); });
    cls.def_prop_ro("isBroadcastMsg", [](H& h) { return h.H::isBroadcastMsg(); });
    cls.def_prop_ro("isGlobalBroadcastMsg", [](H& h) { return h.H::isGlobalBroadcastMsg(); });
    cls.def_prop_ro("isFwBroadcastMsg", [](H& h) { return h.H::isFwBroadcastMsg(); });
    cls.def_prop_ro("isXTaskBroadcastMsg", [](H& h) { return h.H::isXTaskBroadcastMsg(); });
    cls.def_prop_ro("isDontCareCluster", [](H& h) { return h.isDontCareCluster(); });
    cls.def_prop_ro("isDontCareLabel", [](H& h) { return h.isDontCareLabel(); });
    cls.def_prop_ro("isDontCareReceiver", [](H& h) { return h.isDontCareReceiver(); });
    BindHeaderIDs<H>(cls);
    cls.def("Clone", [](H& h) { return h.H::Clone().object(); });
    cls.def("_ToString", [](H&, nb::args, nb::kwargs) { return nb::none(); });
    cls.def("_CleanUp", [](H& h) { h.H::_CleanUp(); });
}

void BindMessage(nb::module_& m) {
    using T = _IDezezadTrampoline<M>;
    nb::class_<M, _AbsSlotsObject, T> cls(m, "_IDezezad");
    cls.def("__init__", [](nb::handle self) { _AOInitInstance<M, T>(self); });
    cls.def_prop_ro("isValid", [](M& x) { return x.M::isValid(); });
    cls.def_prop_ro("isZunMsg", [](M& x) { return x.isZunMsg(); });
    cls.def_prop_ro("isFwMsg", [](M& x) { return x.isFwMsg(); });
    cls.def_prop_ro("isInternalMsg", [](M& x) { return x.isInternalMsg(); });
    cls.def_prop_ro("isBroadcastMsg", [](M& x) { return x.isBroadcastMsg(); });
    cls.def_prop_ro("uniqueID", [](M& x) { return x.M::uniqueID(); });
    cls.def_prop_ro("header", [](M& x) { return x.M::header(); });
    cls.def_prop_ro("payload", [](M& x) { return x.M::payload(); });
    cls.def("AttachPayload", [](M& x, nb::handle p) { return x.M::AttachPayload(p); }, nb::arg("payld_").none());
    cls.def("Clone", [](M& x) { return x.M::Clone().object(); });
    cls.def("_ToString", [](M&, nb::args, nb::kwargs) { return nb::none(); });
    cls.def("_CleanUp", [](M& x) { x.M::_CleanUp(); });
}

}  // namespace

TARVIK_MODULE(sipuba, m) {
    nb::module_::import_(FIBLIF_MODULE);  // the object bases
    BindHeader(m);
    BindMessage(m);
}
