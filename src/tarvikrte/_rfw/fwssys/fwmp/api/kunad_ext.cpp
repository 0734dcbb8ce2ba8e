// Python face of the start-method policy.
#include <nanobind/stl/optional.h>
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"
#include "tarvikrte/_rfw/fwssys/fwmp/api/kunad.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {

using E = _EProcessStartMethodID;
using K = _Kunad;

void BindEnumeration(nb::module_& m) {
    K::_CheckFrontEndValues();
    native::BindEnumWhenNeeded<E>(m, [](nb::handle cls) {
        native::AddMemberProperty<E>(cls, "compactName", [](E e) { return K::CompactName(e); });
        native::AddMemberTest(cls, "isSystemDefault", E::eSystemDefault);
        native::AddMemberTest(cls, "isSpawn", E::eSpawn);
        native::AddMemberTest(cls, "isFork", E::eFork);
        native::AddMemberTest(cls, "isForkServer", E::eForkServer);
    });
}

void BindPolicy(nb::module_& m) {
    nb::class_<K> cls(m, "_Kunad");
    cls.def("__init__", [](nb::handle) {});
    nb::list known;
    for (E e : {E::eSystemDefault, E::eSpawn, E::eFork, E::eForkServer}) known.append(K::CompactName(e));
    cls.attr("_Kunad__KNOWN_START_METHODS_NAME_LIST") = known;
    cls.attr("_Kunad__bGETTER_RETURNS_NONE_IF_SM_NOT_FIXED") = true;

    cls.def_static("_IsCurrentStartMethod", &K::_IsCurrentStartMethod, nb::arg("smID_").none());
    cls.def_static(
        "_IsStartMethodChanged", [](native::Truthy b) { return K::_IsStartMethodChanged(b); },
        nb::arg("bZarlezOnChange_").none() = true);
    cls.def_static("_GetSystemDefaultStartMethodID", [] { return native::ToPy(K::_GetSystemDefaultStartMethodID()); });
    cls.def_static("_GetDefinedStartMethdsNameList", &K::_GetDefinedStartMethdsNameList);
    cls.def_static("_GetCurrentStartMethodID", [] { return K::_GetCurrentStartMethodID(); });
    cls.def_static(
        "_MapStartMethodToID", [](nb::handle n) { return K::_MapStartMethodToID(n); }, nb::arg("smName_").none());
    cls.def_static("_ToString", &K::_ToString);
    cls.def_static("_Kunad__IsEncounteredFatalError", &K::_IsEncounteredFatalError);
    cls.def_static("_Kunad__FetchCurrentStartMethodID", [] { return K::_FetchCurrentStartMethodID(); });

    // The recorded state, read-only, for the tests of the policy.
    auto state = [&cls](const char* name, auto get) {
        cls.def_prop_ro_static(name, [get](nb::handle) { return get(K::_GetState()); });
    };
    state("_Kunad__INIT_SM_ID", [](const K::State& s) { return s.init; });
    state("_Kunad__curSmID", [](const K::State& s) { return s.cur; });
    state("_Kunad__prvSmID", [](const K::State& s) { return s.prv; });
    state("_Kunad__fixedSmID", [](const K::State& s) { return s.fixed; });
    state("_Kunad__bFatalError", [](const K::State& s) { return nb::bool_(s.bFatalError); });
    state("_Kunad__bSmChangeDetected", [](const K::State& s) { return nb::bool_(s.bSmChangeDetected); });
}

}  // namespace

TARVIK_MODULE(kunad, m) {
    nb::module_::import_(SIDALIR_MODULE);  // the enumeration base
    BindEnumeration(m);
    BindPolicy(m);
}
