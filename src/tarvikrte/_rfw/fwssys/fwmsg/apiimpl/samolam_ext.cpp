// Python face of the public message header _XMsgHeaderImpl.
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/apiimpl/samolam.hpp"

using namespace tarvikrte;
namespace native = tarvikrte::native;

namespace {

using native::Arg;
using native::Truth;
using X = _XMsgHeaderImpl;
using T = _IDezezadHeaderTrampoline<X>;

// ---- the host's serialisation --------------------------------------------------------------------
// A valid header of this class travels in its compact form, rebuilt by one native call (the
// module's _Rebuild, which the dump names); any other (cleaned up, or of a Python subclass) through
// its state.
PyObject* g_rebuild = nullptr;  // the module's _Rebuild; kept for the life of the process

nb::object Reduce(nb::handle self_) {
    nb::object values = nb::steal(PyTuple_New(_DezezadHeader::kCompactSize));
    if (!values.is_valid()) throw nb::python_error();
    if (nb::inst_ready(self_) && nb::inst_ptr<X>(self_)->_PutCompact(values.ptr(), 0))
        return nb::make_tuple(nb::handle(g_rebuild), values);
    return _ReduceAsObject(self_, nb::int_(2));
}

template <class Cls>
void BindSerialisation(nb::module_& m, Cls& cls) {
    static PyMethodDef reduce{"_Reduce", &_ReduceCall<&Reduce>, METH_O, nullptr};
    g_rebuild = _AddRebuild(m, &_RebuildNew<&X::_FromCompact, _DezezadHeader::kCompactSize>, kExtCodeXHeader).ptr();
    _RegisterReduce(m, cls, &reduce);
}

}  // namespace

TARVIK_MODULE(samolam, m) {
    nb::module_::import_(SIPUBA_MODULE);  // the base class
    nb::module_::import_(NUTUDI_MODULE);  // the wrapped header

    nb::class_<X, _IDezezadHeader, T> cls(m, "_XMsgHeaderImpl",
                                          nb::type_slots(native::GcSlots<X, &X::Traverse, &X::Clear>()));
    cls.def(
        "__init__",
        [](nb::handle self, nb::handle c, nb::handle l, nb::handle r, nb::handle s, nb::handle internal,
           nb::handle cloneBy) {
            if (_AOInitInstance<X, T>(self)) nb::cast<X*>(self)->_Construct(c, l, r, s, Truth(internal), cloneBy);
        },
        Arg("clusterID_") = nb::none(), Arg("labelID_") = nb::none(), Arg("receiverID_") = nb::none(),
        Arg("senderID_") = nb::none(), Arg("bInternal_") = false, Arg("cloneBy_") = nb::none());
    cls.def("__eq__", [](X& h, nb::handle o) { return h.Equals(o); }, Arg("other_"));
    cls.def("__ne__", [](X& h, nb::handle o) { return !h.Equals(o); }, Arg("other_"));
    cls.def("__hash__", [](nb::handle self) { return nb::cast<X*>(self)->Hash(self); });
    cls.def_prop_ro("isValid", [](X& h) { return h.X::isValid().value_or(false); });
    cls.def_prop_ro("isZunMsgHeader", [](X& h) { return h.X::isZunMsgHeader().value_or(true); });
    cls.def_prop_ro("isFwMsgHeader", [](X& h) { return h.X::isFwMsgHeader().value_or(false); });
    cls.def_prop_ro("isInternalMsg", [](X& h) { return h.X::isInternalMsg().value_or(false); });
    cls.def_prop_ro("isBroadcastMsg", [](X& h) { return h.X::isBroadcastMsg().value_or(false); });
    cls.def_prop_ro("isGlobalBroadcastMsg", [](X& h) { return h.X::isGlobalBroadcastMsg().value_or(false); });
    cls.def_prop_ro("isFwBroadcastMsg", [](X& h) { return h.X::isFwBroadcastMsg().value_or(false); });
    cls.def_prop_ro("isXTaskBroadcastMsg", [](X& h) { return h.X::isXTaskBroadcastMsg().value_or(false); });
    cls.def_prop_ro("typeID", [](X& h) { return h.X::typeID(); });
    cls.def_prop_ro("channelID", [](X& h) { return h.X::channelID(); });
    cls.def_prop_ro("clusterID", [](X& h) { return h.X::clusterID(); });
    cls.def_prop_ro("labelID", [](X& h) { return h.X::labelID(); });
    cls.def_prop_ro("senderID", [](X& h) { return h.X::senderID(); });
    cls.def_prop_ro("receiverID", [](X& h) { return h.X::receiverID(); });
    cls.def_prop_ro("_XMsgHeaderImpl__isInvalid", [](X& h) { return h._isInvalid(); });
    cls.def("Clone", [](X& h) { return h.X::Clone(); });
    cls.def("_ToString", [](X& h, nb::handle v) { return h.X::_ToStringText(Truth(v)); }, Arg("bValuesOnly_") = false);
    cls.def("_CleanUp", [](X& h) { h.X::_CleanUp(); });
    cls.def("__getstate__", [](X& h) { return h._GetState(); });
    cls.def("__setstate__", [](nb::handle self, nb::handle state) {
        _AOInitInstance<X, T>(self);
        nb::cast<X*>(self)->_SetState(state);
    });
    BindSerialisation(m, cls);
}
