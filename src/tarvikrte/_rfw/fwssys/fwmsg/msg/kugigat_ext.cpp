// Python face of the framework payload: _Kugigat, a real subclass of the front end's IPayload.
//
// The C++ payload is bound as a base class without a name of its own in the module; the class
// _Kugigat is made on that base and IPayload, in this order, so that the payload's members come
// first and every instance is an IPayload.
#include "tarvikrte/_native/frontend.hpp"
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyclass.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/msg/kugigat.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif_init.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {

using K = _Kugigat;

nb::object BindBase(nb::module_& m) {
    nb::class_<K, _AbsSlotsObject, _AOTrampoline<K>> cls(
        m, "_KugigatBase", nb::type_slots(native::GcSlots<K, &K::Traverse, &K::Clear>()));
    cls.def(
        "__init__",
        [](nb::handle self, nb::handle cont, Truthy shallow, Truthy skip) {
            if (!_AOInitInstance<K>(self)) return;
            native::IPayloadClass().attr("__init__")(self);
            nb::cast<K*>(self)->_Construct(cont, shallow, skip);
        },
        Arg("cont_") = nb::none(), Arg("bShallowCopy_") = true, Arg("bSkipSerDes_") = false);
    cls.def_prop_ro("isValidPayload", &K::isValidPayload);
    cls.def_prop_ro("isMarshalingRequired", [](const K& k) -> nb::object {
        std::optional<bool> v = k.isMarshalingRequired();
        return v ? nb::object(nb::bool_(*v)) : nb::none();
    });
    cls.def_prop_ro("isCustomMarshalingRequired", [](const K&) { return false; });
    cls.def_prop_ro("numParameters", &K::numParameters);
    cls.def_prop_ro("container", &K::container);
    cls.def("IsIncludingParameter", &K::IsIncludingParameter, Arg("paramkey_"));
    cls.def("GetParameter", &K::GetParameter, Arg("paramkey_"));
    cls.def("GetParameterRaiseException", &K::GetParameterRaiseException, Arg("paramkey_"));
    cls.def("AddParameter", &K::AddParameter, Arg("paramkey_"), Arg("paramval_"));
    cls.def("AddParameterNoOverwrite", &K::AddParameterNoOverwrite, Arg("paramkey_"), Arg("paramval_"));
    cls.def(
        "UpdateContainer", [](K& k, nb::handle d, Truthy s) { return k.UpdateContainer(d, s); },
        Arg("dictParams_"), Arg("bShallowCopy_") = true);
    cls.def(
        "UpdateContainerNoOverwrite", [](K& k, nb::handle d, Truthy s) { return k.UpdateContainerNoOverwrite(d, s); },
        Arg("dictParams_"), Arg("bShallowCopy_") = true);
    cls.def("DetachContainer", &K::DetachContainer);
    cls.def_static("CustomSerializePayload", [](nb::handle) { return nb::none(); }, Arg("payload_"));
    cls.def_static("CustomDeserializePayload", [](nb::handle) { return nb::none(); }, Arg("dump_"));
    cls.def(
        "_Kugigat__GetParameter", [](K& k, nb::handle key, Truthy r) { return k._GetParameter(key, r); },
        Arg("paramkey_"), Arg("bRaiseExceptionOnKeyNotFound_") = false);
    cls.def(
        "_Kugigat__AddParameter",
        [](K& k, nb::handle key, nb::handle v, Truthy o) { return k._AddParameter(key, v, o); },
        Arg("paramkey_"), Arg("paramval_"), Arg("bOverwrite_") = true);
    cls.def(
        "_Kugigat__UpdateContainer",
        [](K& k, nb::handle d, Truthy s, Truthy o) { return k._UpdateContainer(d, s, o); },
        Arg("dictParams_"), Arg("bShallowCopy_") = true, Arg("bOverwrite_") = true);
    cls.def("_CleanUp", [](K& k) { k.K::_CleanUp(); });
    cls.def("_ToString", [](K&) { return nb::none(); });
    native::DefPickleState(cls);
    return cls;
}

}  // namespace

TARVIK_MODULE(kugigat, m) {
    nb::module_::import_(FIBLIF_MODULE);  // the object bases
    nb::handle iPayload = native::IPayloadClass();
    if (!iPayload.is_valid()) throw nb::import_error("the front end's IPayload is not available");
    nb::object base = BindBase(m);
    nb::object cls = native::PyClass(m, "_Kugigat", nb::make_tuple(base, iPayload)).Finish();
    nb::delattr(m, "_KugigatBase");  // the module defines the payload class alone
    _Kugigat::_SetPyClass(cls);
}
