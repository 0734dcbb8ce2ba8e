// Python face of the child-process states and the state holder.
#include <nanobind/stl/optional.h>
#include "tarvikrte/_native/gcclass.hpp"
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/duram.hpp"
#include "tarvikrte/_rfw/fwssys/fwmp/kizov.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {

void BindStates(nb::module_& m) {
    native::BindEnumWhenNeeded<_EPState>(m, [](nb::handle cls) {
        native::AddMemberProperty<_EPState>(cls, "isPStarted", &_PStates::isPStarted);
        native::AddMemberProperty<_EPState>(cls, "isPRunning", &_PStates::isPRunning);
        native::AddMemberProperty<_EPState>(cls, "isPDone", &_PStates::isPDone);
        native::AddMemberProperty<_EPState>(cls, "isPFailed", &_PStates::isPFailed);
        native::AddMemberProperty<_EPState>(cls, "isPTerminated", &_PStates::isPTerminated);
        native::AddMemberProperty<_EPState>(cls, "isPTerminatedByCmd", &_PStates::isPTerminatedByCmd);
    });
}

void BindHolder(nb::module_& m) {
    using K = _Kizov;
    auto arg = [](const char* name) { return nb::arg(name).none() = nb::none(); };
    auto cls = native::GcClass<K, _AbsSlotsObject, _AOTrampoline<K>>(m, "_Kizov");
    cls.def(
        "__init__",
        [](nb::handle self, nb::handle xpState_, nb::handle hostProc_, nb::handle mtx_) {
            if (_AOInitInstance<K>(self)) nb::cast<K*>(self)->_Construct(xpState_, hostProc_, mtx_);
        },
        arg("xpState_"), arg("hostProc_"), arg("mtx_"));
    cls.def_prop_ro("isValid", &K::isValid);
    cls.def_prop_ro("_Kizov__isInvalid", [](const K& k) { return !k.isValid(); });
    cls.def("GetPStateID", [](K& k) { return k.GetPStateID(); });
    cls.def(
        "SetGetPStateID", [](K& k, nb::handle s) { return k.SetGetPStateID(s); },
        nb::arg("newState_").none());
    cls.def("_UnsetHostProcess", &K::_UnsetHostProcess);
    // The class-private parts, for the tests of the holder.
    // Under the holder's mutex, as its own callers make them; none once the holder is invalid.
    cls.def("_Kizov__GetPStateID", [](K& k) -> nb::object {
        _MutexHold hold(k._ma());
        if (!hold.held()) return nb::none();
        auto [state, alive] = k._GetPStateIDAlive();
        return nb::make_tuple(native::ToPy(state), alive);
    });
    cls.def(
        "_Kizov__CheckAM",
        [](K& k, bool alive, nb::handle cur) {
            std::optional<_EPState> s = native::NeedMember<_EPState>(cur, "eCurState_");
            _MutexHold hold(k._ma());
            if (s && hold.held()) k._CheckAM(alive, *s);
        },
        nb::arg("alive_"), nb::arg("eCurState_").none());
    cls.def_prop_ro("_Kizov__bM", [](const K& k) -> nb::object {
        std::optional<bool> b = k._mismatch();
        return b ? nb::object(nb::bool_(*b)) : nb::none();
    });
    cls.def_prop_ro("_Kizov__h", &K::_hostProcess);
    cls.def("_CleanUp", [](K& k) { k.K::_CleanUp(); });
}

}  // namespace

TARVIK_MODULE(kizov, m) {
    nb::module_::import_(FIBLIF_MODULE);  // the base class
    nb::module_::import_(DURAM_MODULE);   // the mutex a holder may share
    BindStates(m);
    BindHolder(m);
}
