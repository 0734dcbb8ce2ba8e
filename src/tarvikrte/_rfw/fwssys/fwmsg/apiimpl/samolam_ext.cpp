// Python face of the public message header _XMsgHeaderImpl.
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/apiimpl/samolam.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/msg/sipuba_bind.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif_init.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {

using X = _XMsgHeaderImpl;
using T = _IDezezadHeaderTrampoline<X>;

}  // namespace

TARVIK_MODULE(samolam, m) {
    nb::module_::import_(SIPUBA_MODULE);  // the base class
    nb::module_::import_(NUTUDI_MODULE);  // the wrapped header

    nb::class_<X, _IDezezadHeader, T> cls(m, "_XMsgHeaderImpl",
                                          nb::type_slots(native::GcSlots<X, &X::Traverse, &X::Clear>()));
    cls.def(
        "__init__",
        [](nb::handle self, const _MsgID& c, const _MsgID& l, const _MsgID& r, const _MsgID& s, Truthy internal,
           nb::handle cloneBy) {
            if (!_AOInitInstance<X, T>(self)) return;
            X* x = nb::cast<X*>(self);
            if (native::IsNone(cloneBy)) return x->_Construct(c, l, r, s, internal);
            // A copy of an object that is no such header copies nothing.
            X* src = X::FromPython(cloneBy);
            if (src == nullptr) return x->CleanUp();
            x->_Construct(c, l, r, s, internal, src);
        },
        Arg("clusterID_") = nb::none(), Arg("labelID_") = nb::none(), Arg("receiverID_") = nb::none(),
        Arg("senderID_") = nb::none(), Arg("bInternal_") = false, Arg("cloneBy_") = nb::none());
    cls.def("__eq__", [](X& h, nb::handle o) { return h.Equals(X::FromPython(o)); }, Arg("other_"));
    cls.def("__ne__", [](X& h, nb::handle o) { return !h.Equals(X::FromPython(o)); }, Arg("other_"));
    cls.def("__hash__", [](nb::handle self) { return nb::cast<X*>(self)->Hash(self); });
    BindHeaderFlags<X>(cls, true);
    BindHeaderIDs<X>(cls);
    cls.def_prop_ro("_XMsgHeaderImpl__isInvalid", [](X& h) { return h._isInvalid(); });
    cls.def("Clone", [](X& h) { return h.X::Clone().object(); });
    cls.def("_ToString", [](X& h, Truthy v) { return h.X::_ToStringText(v); }, Arg("bValuesOnly_") = false);
    cls.def("_CleanUp", [](X& h) { h.X::_CleanUp(); });
    native::DefPickleState(cls);
    _HeaderTravel<X>::Bind(m, cls);
}
