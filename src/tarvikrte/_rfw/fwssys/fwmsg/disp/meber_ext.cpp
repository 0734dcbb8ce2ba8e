// Python face of the dispatch filter: _EDFCtorErrID and _DispatchFilter.
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/disp/meber.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/msg/fatana.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {

using F = _DispatchFilter;
using Err = _EDFCtorErrID;

void BindErrors(nb::module_& m) {
    native::BindEnumWhenNeeded<Err>(m, [](nb::handle cls) {
        native::AddMemberProperty<Err>(cls, "isError", [](Err e) { return e != Err::eNone; });
        native::AddMemberTests<Err>(cls, {{"isBadMsgType", Err::eBadMsgType},
                                         {"isBadMsgChannel", Err::eBadMsgChannel},
                                         {"isInvalidParams", Err::eInvalidParams},
                                         {"isBadInternalMsgFilter", Err::eBadInternalMsgFilter},
                                         {"isBadDefaultDispatchFilter", Err::eBadDefaultDispatchFilter},
                                         {"isCodingMismatchBroadcastDispatchFilter", Err::eCodingMismatchBroadcastDispatchFilter}});
    });
}

template <typename Fn>
auto Factory(Fn fn) {
    return [fn](const _MsgID& t, const _MsgID& ch, const _MsgID& c, const _MsgID& l, const _MsgID& s, const _MsgID& r) {
        return fn(t, ch, c, l, s, r).object();
    };
}

void BindFilter(nb::module_& m) {
    nb::class_<F, _AbsSlotsObject, _AOTrampoline<F>> cls(
        m, "_DispatchFilter", nb::type_slots(native::GcSlots<F, &F::Traverse, &F::Clear>()));
    cls.def(
        "__init__",
        [](nb::handle self, const _MsgID& t, const _MsgID& ch, const _MsgID& c, const _MsgID& l, const _MsgID& s,
           const _MsgID& r, nb::handle d) {
            if (_AOInitInstance<F>(self)) nb::cast<F*>(self)->_Construct(t, ch, c, l, s, r, d);
        },
        Arg("typeID_"), Arg("channelID_"), Arg("clusterID_"), Arg("labelID_"), Arg("senderID_"), Arg("receiverID_"),
        Arg("bDefaultFilter_") = false);
    cls.def_static("CreateDispatchFilter", Factory(&F::CreateDispatchFilter), Arg("typeID_") = nb::none(),
                   Arg("channelID_") = nb::none(), Arg("clusterID_") = nb::none(), Arg("labelID_") = nb::none(),
                   Arg("senderID_") = nb::none(), Arg("receiverID_") = nb::none());
    cls.def_static("_CreateDefaultDispatchFilter", Factory(&F::_CreateDefaultDispatchFilter),
                   Arg("typeID_") = nb::none(), Arg("channelID_") = nb::none(), Arg("clusterID_") = nb::none(),
                   Arg("labelID_") = nb::none(), Arg("senderID_") = nb::none(), Arg("receiverID_") = nb::none());

    cls.def_prop_ro("isValid", &F::isValid);
    cls.def_prop_ro("isDefaultDispatchFilter", [](const F& f) -> nb::object {
        return f.isValid() ? f._defaultFlag() : nb::object(nb::bool_(false));
    });
    cls.def_prop_ro("isDontCareType", &F::isDontCareType);
    cls.def_prop_ro("isDontCareChanel", &F::isDontCareChanel);
    cls.def_prop_ro("isDontCareCluster", &F::isDontCareCluster);
    cls.def_prop_ro("isDontCareLabel", &F::isDontCareLabel);
    cls.def_prop_ro("isDontCareSender", &F::isDontCareSender);
    cls.def_prop_ro("isDontCareReceiver", &F::isDontCareReceiver);
    cls.def_prop_ro("isInternalMessageFilter", &F::isInternalMessageFilter);
    cls.def_prop_ro("isExternalMessageFilter", &F::isExternalMessageFilter);
    cls.def_prop_ro("isCustomMessageFilter", &F::isCustomMessageFilter);
    cls.def_prop_ro("isBroadcastFilter", &F::isBroadcastFilter);
    cls.def_prop_ro("isGlobalBroadcastFilter", &F::isGlobalBroadcastFilter);
    cls.def_prop_ro("isFwBroadcastFilter", &F::isFwBroadcastFilter);
    cls.def_prop_ro("isXTaskBroadcastFilter", &F::isXTaskBroadcastFilter);
    cls.def_prop_ro("typeID", [](const F& f) { return f.typeID(); });
    cls.def_prop_ro("channelID", [](const F& f) { return f.channelID(); });
    cls.def_prop_ro("clusterID", [](const F& f) { return f.clusterID(); });
    cls.def_prop_ro("labelID", [](const F& f) { return f.labelID(); });
    cls.def_prop_ro("senderID", [](const F& f) { return f.senderID(); });
    cls.def_prop_ro("receiverID", [](const F& f) { return f.receiverID(); });

    cls.def("__eq__", [](const F& f, nb::handle o) {
        const F* other = F::FromPython(o);
        return other != nullptr && f.Equals(*other);
    }, Arg("other_"));
    cls.def("__ne__", [](const F& f, nb::handle o) {
        const F* other = F::FromPython(o);
        return other == nullptr || !f.Equals(*other);
    }, Arg("other_"));
    cls.def("__hash__", [](const F& f) {
        std::optional<Py_hash_t> h = f.Hash();
        if (!h) throw nb::type_error("unhashable: an invalid _DispatchFilter has no hash");
        return *h;
    });
    cls.def("Clone", [](const F& f) { return f.Clone().object(); });
    cls.def("_ToString", [](const F& f, Truthy v) { return f._ToStringText(v); }, Arg("bValuesOnly_") = false);
    cls.def("_CleanUp", [](F& f) { f.F::_CleanUp(); });
}

}  // namespace

TARVIK_MODULE(meber, m) {
    nb::module_::import_(FIBLIF_MODULE);  // the object bases
    nb::module_::import_(FATANA_MODULE);  // the identifier enumerations
    BindErrors(m);
    BindFilter(m);
}
