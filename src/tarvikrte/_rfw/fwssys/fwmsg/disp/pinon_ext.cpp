// Python face of dispatching: _MsgClusterMap, _DispatchTarget, _DispatchRegCard and
// _DispatchRegistry.
#include <nanobind/stl/optional.h>
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/disp/pinon.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif_init.hpp"

namespace {

using Map = _MsgClusterMap;
using Tgt = _DispatchTarget;
using Card = _DispatchRegCard;
using Reg = _DispatchRegistry;

_PyOwned<_IDispAgent> AgentOf(nb::handle agent_) { return _PyOwned<_IDispAgent>::Of(agent_); }
_PyOwned<_DispatchFilter> FilterOf(nb::handle meber_) { return _PyOwned<_DispatchFilter>::Of(meber_); }

void BindClusterMap(nb::module_& m) {
    nb::class_<Map> cls(m, "_MsgClusterMap");
    cls.def(nb::init<>());
    cls.def_static(
        "IsDefinedCluster", [](const _MsgID& c, Truthy i) { return Map::IsDefinedCluster(c, i); },
        Arg("clrID_"), Arg("bIgnoreUndefined_") = false);
    cls.def_static(
        "IsClusterMember",
        [](const _MsgID& c, const _MsgID& l, Truthy list, Truthy report) {
            return Map::IsClusterMember(c, l, list, report);
        },
        Arg("clrID_"), Arg("lblID_"), Arg("bAllowAsListOfLabels_") = false, Arg("bReportError_") = false);
    cls.def_static("GetCluster", [](const _MsgID& c) { return Map::GetCluster(c).object(); }, Arg("clrID_"));
    cls.def_static(
        "GetAllClusters",
        [](const _MsgID& l, Truthy list) -> nb::object {
            // A list of the clusters, or None.
            std::vector<_PyOwned<_MessageCluster>> found = Map::GetAllClusters(l, list);
            if (found.empty()) return nb::none();
            nb::list res;
            for (const _PyOwned<_MessageCluster>& c : found) res.append(c.object());
            return res;
        },
        Arg("lblID_"), Arg("bAllowAsListOfLabels_") = false);
    cls.def_static(
        "UpdateCluster",
        [](const _MsgID& c, const _MsgID& l, Truthy list, Truthy ignore) {
            return Map::UpdateCluster(c, l, list, ignore).object();
        },
        Arg("clrID_"), Arg("lblID_"), Arg("bAllowAsListOfLabels_") = false, Arg("bIgnoreDontCare_") = false);
    cls.def_static("_DepInjection", &Map::_DepInjection, nb::arg("dinjCmd_"));
    cls.def_prop_ro_static("_MsgClusterMap__dictMsgClusters", [](nb::handle) { return Map::_dictMsgClusters(); });
    nb::module_::import_("atexit").attr("register")(nb::cpp_function([] { Map::_ReleaseAtExit(); }));
}

void BindTarget(nb::module_& m) {
    nb::class_<Tgt, _AbsSlotsObject, _AOTrampoline<Tgt>> cls(
        m, "_DispatchTarget", nb::type_slots(native::GcSlots<Tgt, &Tgt::Traverse, &Tgt::Clear>()));
    cls.def(
        "__init__",
        [](nb::handle self, nb::handle a, nb::handle c, Truthy d) {
            if (!_AOInitInstance<Tgt>(self)) return;
            Tgt* t = nb::cast<Tgt*>(self);
            _PyOwned<_Sotuf> cb = _PyOwned<_Sotuf>::Of(c);
            if (!IsNone(c) && !cb) return t->_Refuse();  // a callback that is no callback wrapper
            t->_Construct(AgentOf(a), cb, d);
        },
        Arg("agent_"), Arg("callback_") = nb::none(), Arg("bAutoDestroy_") = false);
    cls.def_prop_ro("isValid", &Tgt::isValid);
    cls.def_prop_ro("_isCallbackDispatch", &Tgt::_isCallbackDispatch);
    cls.def_prop_ro("_dispatchAgent", [](const Tgt& t) { return t._dispatchAgent().object(); });
    cls.def_prop_ro("_dispatchCallback", [](const Tgt& t) { return t._dispatchCallback(); });
    cls.def(
        "_IsSameAgent",
        [](const Tgt& t, nb::handle o, Truthy skip) {
            const Tgt* other = Tgt::FromPython(o);
            return other != nullptr && t._IsSameAgent(*other, skip);
        },
        Arg("other_"), Arg("bSkipPreCheck_") = false);
    cls.def("__eq__", [](const Tgt& t, nb::handle o) {
        const Tgt* other = Tgt::FromPython(o);
        return other != nullptr && t.Equals(*other);
    }, Arg("other_"));
    cls.def("__ne__", [](const Tgt& t, nb::handle o) {
        const Tgt* other = Tgt::FromPython(o);
        return other == nullptr || !t.Equals(*other);
    }, Arg("other_"));
    cls.def("__hash__", [](const Tgt& t) {
        std::optional<Py_hash_t> h = t.Hash();
        if (!h) throw nb::type_error("unhashable: an invalid _DispatchTarget has no hash");
        return *h;
    });
    cls.def(
        "_DispatchTarget__IsValid",
        [](const Tgt& t, nb::handle a, nb::handle c) {
            if (IsNone(a)) return t._IsValid();  // the stored agent and callback
            _PyOwned<_IDispAgent> agent = AgentOf(a);
            _Sotuf* cb = IsNone(c) ? nullptr : _Sotuf::FromPython(c);
            return agent && (cb != nullptr || IsNone(c)) && Tgt::_IsValid(*agent, cb);
        },
        Arg("agent_") = nb::none(), Arg("callback_") = nb::none());
    cls.def("_ToString", [](Tgt& t) { return t.Tgt::_ToString(nb::args(), nb::kwargs()); });
    cls.def("_CleanUp", [](Tgt& t) { t.Tgt::_CleanUp(); });
}

void BindCard(nb::module_& m) {
    nb::class_<Card, _AbsSlotsObject, _AOTrampoline<Card>> cls(
        m, "_DispatchRegCard", nb::type_slots(native::GcSlots<Card, &Card::Traverse, &Card::Clear>()));
    Card::_LoadSwitches();
    cls.attr("_DispatchRegCard__bANONY_ADDR_ENABLED") = Card::_bANONY_ADDR_ENABLED();
    cls.attr("_DispatchRegCard__bSELF_BROADCASTING_ENABLED") = Card::_bSELF_BROADCASTING_ENABLED();
    cls.def(
        "__init__",
        [](nb::handle self, nb::handle f, nb::handle a, nb::handle c) {
            if (_AOInitInstance<Card>(self)) nb::cast<Card*>(self)->_Construct(FilterOf(f), AgentOf(a), c);
        },
        Arg("meber_"), Arg("agent_"), Arg("callback_") = nb::none());
    cls.def_prop_ro("isValid", &Card::isValid);
    cls.def_prop_ro("dispatchFilter", [](const Card& c) { return c.dispatchFilter().object(); });
    cls.def_prop_ro("dispatchTarget", [](const Card& c) { return c.dispatchTarget().object(); });
    cls.def(
        "IsMatchingMsg",
        [](Card& c, nb::handle h) {
            _IDezezadHeader* hdr = _IDezezadHeader::FromPython(h);
            return hdr != nullptr && c.IsMatchingMsg(*hdr);
        },
        Arg("msgHdr_"));
    cls.def("__eq__", [](const Card& c, nb::handle o) {
        const Card* other = Card::FromPython(o);
        return other != nullptr && c.Equals(*other);
    }, Arg("other_"));
    cls.def("__ne__", [](const Card& c, nb::handle o) {
        const Card* other = Card::FromPython(o);
        return other == nullptr || !c.Equals(*other);
    }, Arg("other_"));
    cls.def("__hash__", [](const Card& c) {
        std::optional<Py_hash_t> h = c.Hash();
        if (!h) throw nb::type_error("unhashable: an invalid _DispatchRegCard has no hash");
        return *h;
    });
    cls.def("_ToString", [](Card& c) { return c.Card::_ToString(nb::args(), nb::kwargs()); });
    cls.def("_CleanUp", [](Card& c) { c.Card::_CleanUp(); });
}

void BindRegistry(nb::module_& m) {
    nb::class_<Reg, _AbsSlotsObject, _AOTrampoline<Reg>> cls(
        m, "_DispatchRegistry", nb::type_slots(native::GcSlots<Reg, &Reg::Traverse, &Reg::Clear>()));
    cls.def(
        "__init__", [](nb::handle self, Truthy task) { _AOInitInstance<Reg>(self, static_cast<bool>(task)); },
        Arg("bTaskRegistry_") = false);
    cls.def_prop_ro("_isTaskRegistry", [](const Reg& r) { return r._isTaskRegistry(); });
    cls.def_prop_ro("_isCallbackRegistry", [](const Reg& r) { return r._isCallbackRegistry(); });
    cls.def_prop_ro("_regSize", &Reg::_regSize);
    cls.def(
        "_InsertDispatchFilter",
        [](Reg& r, nb::handle f, nb::handle a, nb::handle c) { return r._InsertDispatchFilter(FilterOf(f), AgentOf(a), c); },
        Arg("meber_"), Arg("dispAgent_"), Arg("callback_") = nb::none());
    cls.def(
        "_EraseDispatchFilter",
        [](Reg& r, nb::handle f, nb::handle a, nb::handle c) { return r._EraseDispatchFilter(FilterOf(f), AgentOf(a), c); },
        Arg("meber_"), Arg("dispAgent_"), Arg("callback_") = nb::none());
    // The targets as a new list, or None when there is none.
    cls.def(
        "_GetAllDispatchTargets",
        [](Reg& r, nb::handle h) -> nb::object {
            std::vector<_PyOwned<_DispatchTarget>> targets = r.GetAllDispatchTargets(_IDezezadHeader::FromPython(h));
            if (targets.empty()) return nb::none();
            nb::list res;
            for (const _PyOwned<_DispatchTarget>& t : targets) res.append(t.object());
            return res;
        },
        Arg("msgHdr_"));
    cls.def("_DropInvalidTargets", &Reg::_DropInvalidTargets);
    cls.def("_ToString", [](Reg& r) { return r.Reg::_ToString(nb::args(), nb::kwargs()); });
    cls.def("_CleanUp", [](Reg& r) { r.Reg::_CleanUp(); });
}

}  // namespace

TARVIK_MODULE(pinon, m) {
    nb::module_::import_(SIDALIR_MODULE);  // the dependency-injection commands
    nb::module_::import_(FIBLIF_MODULE);   // the object bases
    nb::module_::import_(SOTUF_MODULE);    // the callback wrapper
    nb::module_::import_(SIPUBA_MODULE);   // the header interface
    nb::module_::import_(MEBER_MODULE);    // the filter
    BindClusterMap(m);
    BindTarget(m);
    BindCard(m);
    BindRegistry(m);
}
