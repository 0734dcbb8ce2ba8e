// Python face of the message identifiers: the five identifier enumerations with their predicates,
// _SubsysMsgUtil and _MessageCluster.
#include <initializer_list>
#include <string>
#include <utility>
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/msg/fatana.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif_init.hpp"

namespace {

// Binds E with a member test for each member, `is` and the member's name without its leading
// "e" ("eTIncoming" gives "isTIncoming"), unless `renamed_` names the test of that member.
template <class E>
nb::object BindWithTests(nb::module_& m, std::initializer_list<std::pair<E, const char*>> renamed_ = {}) {
    nb::object cls = native::BindEnum<E>(m);
    for (const native::EnumMember& member : native::InfoOf<E>().Members()) {
        const E which = static_cast<E>(member.value);
        std::string name = std::string("is") + (member.name + 1);
        for (const auto& [e, test] : renamed_)
            if (e == which) name = test;
        native::AddMemberTest(cls, name.c_str(), which);
    }
    return cls;
}

void BindIdentifiers(nb::module_& m) {
    BindWithTests<_EMessageType>(m);
    BindWithTests<_EMessageChannel>(m);
    BindWithTests<_EMessageCluster>(m);
    BindWithTests<_EMessageLabel>(m);
    using P = _EMessagePeer;
    nb::object peer = BindWithTests<P>(m, {{P::ePTmrMgr, "isPTimerManager"}});
    native::AddMemberProperty<P>(peer, "isPBroadcast", [](P p) { return _MsgIDPredicates::isPBroadcast(p); });
}

void BindUtil(nb::module_& m) {
    using U = _SubsysMsgUtil;
    nb::class_<U>(m, "_SubsysMsgUtil")
        .def(nb::init<>())
        .def_static("IsValidClusterID", [](const _MsgID& id, Truthy list) { return U::IsValidClusterID(id, list); },
                    Arg("anID_"), Arg("bAllowAsList_") = false)
        .def_static(
            "IsValidLabelID",
            [](const _MsgID& id, Truthy list, const _MsgID& grp) { return U::IsValidLabelID(id, list, grp); },
            Arg("anID_"), Arg("bAllowAsList_") = false, Arg("grpIDCalledFor_") = nb::none())
        .def_static(
            "IsValidPeerID", [](const _MsgID& id, Truthy list, Truthy sender) { return U::IsValidPeerID(id, list, sender); },
            Arg("anID_"), Arg("bAllowAsList_") = false, Arg("bSender_") = false)
        .def_static(
            "IsValidTaskID",
            [](const _MsgID& id, Truthy sender, Truthy typeCheck) { return U::IsValidTaskID(id, sender, typeCheck); },
            Arg("anID_"), Arg("bSender_") = false, Arg("bDoTypeCheck_") = true)
        .def_static("StringizeID", &U::StringizeID, Arg("someID_"));
}

void BindCluster(nb::module_& m) {
    using C = _MessageCluster;
    nb::class_<C, _AbsSlotsObject, _AOTrampoline<C>> cls(
        m, "_MessageCluster", nb::type_slots(native::GcSlots<C, &C::Traverse, &C::Clear>()));
    cls.def(
        "__init__",
        [](nb::handle self, nb::handle clr, nb::handle lbl) { _AOInitInstance<C>(self, _MsgID(clr), _MsgID(lbl)); },
        Arg("clrID_"), Arg("lblID_") = nb::none());
    cls.def_prop_ro("isValid", &C::isValid);
    cls.def_prop_ro("clusterID", [](C& c) { return c.clusterID(); });
    cls.def_prop_ro("clusterName", &C::clusterName);
    cls.def_prop_ro("labels", [](C& c) { return c.labels(); });
    cls.def("IsMember", &C::IsMember, Arg("lblID_"));
    cls.def("UpdateCluster", &C::UpdateCluster, Arg("lblID_"));
    cls.def("_ToString", [](C& c) { return c.C::_ToStringText(); });
    cls.def("_CleanUp", [](C& c) { c.C::_CleanUp(); });
}

}  // namespace

TARVIK_MODULE(fatana, m) {
    nb::module_::import_(SIDALIR_MODULE);  // the enumeration bases
    nb::module_::import_(FIBLIF_MODULE);   // the object bases
    BindIdentifiers(m);
    BindUtil(m);
    BindCluster(m);
}
