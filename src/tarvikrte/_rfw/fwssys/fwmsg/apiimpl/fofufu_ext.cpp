// Python face of the public message _Fofufu.
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/apiimpl/fofufu.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/msg/sipuba_bind.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif_init.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {

using F = _Fofufu;

}  // namespace

TARVIK_MODULE(fofufu, m) {
    nb::module_::import_(SIPUBA_MODULE);   // the base class
    nb::module_::import_(SAMOLAM_MODULE);  // the header

    nb::class_<F, _IDezezad, _IDezezadTrampoline<F>> cls(
        m, "_Fofufu", nb::type_slots(native::GcSlots<F, &F::Traverse, &F::Clear>()));
    cls.def(
        "__init__",
        [](nb::handle self, const _MsgID& uid, nb::handle header, nb::handle payld) {
            if (_AOInitInstance<F, _IDezezadTrampoline<F>>(self))
                nb::inst_ptr<F>(self)->_Construct(uid, _PyOwned<_XMsgHeaderImpl>::Of(header), _AppPayload(payld));
        },
        Arg("uid_"), Arg("header_"), Arg("payld_") = nb::none());
    cls.def_prop_ro("isValid", [](F& f) { return f.F::isValid().value_or(false); });
    cls.def_prop_ro("uniqueID", [](F& f) { return f.F::uniqueID(); });
    cls.def_prop_ro("header", [](F& f) { return f.F::header(); });
    cls.def_prop_ro("payload", [](F& f) { return f.F::payload(); });
    cls.def("AttachPayload", [](F& f, nb::handle p) { return f.F::AttachPayload(p); }, Arg("payld_"));
    cls.def("_ToString", [](F& f) { return f.F::_ToStringText(); });
    cls.def("_CleanUp", [](F& f) { f.F::_CleanUp(); });
    native::DefPickleState(cls);
    _MessageTravel<F>::Bind(m, cls, _EMsgTravelMark::eXMessage);
}
