// Python face of the start options: _EFwStartOptionID, _FwStartOptionSpec and _Kugorun.
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/config/kugorun.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"
#include "tarvikrte/_native/gcclass.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif_init.hpp"

namespace {

void BindSpec(nb::module_& m) {
    using S = _FwStartOptionSpec;
    native::GcClass<S>(m, "_FwStartOptionSpec")
        .def(nb::init<nb::handle, nb::handle, nb::handle, nb::handle>(), Arg("name_"), Arg("default_"), Arg("help_"),
             Arg("bSupported_") = true)
        .def_prop_ro("optionName", &S::optionName)
        .def_prop_ro("optionHelp", &S::optionHelp)
        .def_prop_ro("optionDefault", &S::optionDefault)
        .def_prop_rw("isSupported", &S::isSupported, [](S& s, nb::handle v) { s.setIsSupported(v); },
                     nb::for_setter(Arg("bSupported_")))
        .def_prop_rw("optionChoices", &S::optionChoices, [](S& s, nb::handle v) { s.setOptionChoices(v); },
                     nb::for_setter(Arg("choices_")));
}

void BindKugorun(nb::module_& m) {
    using K = _Kugorun;
    auto cls = native::GcClass<K, _ProtAbsSlotsObject, _AOTrampoline<K>>(m, "_Kugorun");
    native::DefForwardInit<K>(cls, Arg("ppass_"), Arg("startupPolicy_"), Arg("startOptions_"));
    cls.def_prop_ro("_isValid", &K::_isValid)
        .def_prop_ro("_Kugorun__isInvalid", [](K& k) { return !k._isValid(); })
        .def_prop_ro("_Kugorun__pns", &K::_pns)
        .def_prop_ro("_userLogLevel", &K::_userLogLevel)
        .def_prop_ro("_fwLogLevel", &K::_fwLogLevel)
        .def_prop_ro("_isLogTimestampDisabled", &K::_isLogTimestampDisabled)
        .def_prop_ro("_isLogHighlightingDisabled", &K::_isLogHighlightingDisabled)
        .def_prop_ro("_isLogCallstackDisabled", &K::_isLogCallstackDisabled)
        .def_prop_ro("_isSuppressStartPreambleEnabled", &K::_isSuppressStartPreambleEnabled)
        .def_prop_ro("_isUserSuppressFwWarningsEnabled", &K::_isUserSuppressFwWarningsEnabled)
        .def_prop_ro("_isReleaseModeEnabled", &K::_isReleaseModeEnabled)
        .def_prop_ro("_fwStartOptionsList", &K::_fwStartOptionsList)
        .def("_IsSilentFwLogLevel", &K::_IsSilentFwLogLevel)
        .def("_IsFwLogLevelEnabled", [](K& k, nb::handle l_) { return k._IsFwLogLevelEnabled(l_); }, Arg("loglevl_"))
        .def_static("_GetUsage", &K::_GetUsage)
        .def_static("_GetUnsupportedOptionsNameList", &K::_GetUnsupportedOptionsNameList)
        .def_static(
            "_Kugorun__GetOptionsSpecTable", [](nb::handle p_) { return K::__GetOptionsSpecTable(p_); },
            Arg("startupPolicy_") = nb::none())
        .def_static("_Kugorun__GetOptionSpec", [](nb::handle id_) { return K::__GetOptionSpec(id_); }, Arg("optID_"))
        .def_prop_ro_static("_Kugorun__USAGE", [](nb::handle) { return K::_GetUsage(); })
        .def_prop_ro_static("_Kugorun__PARSER", [](nb::handle) { return K::_PARSER(); })
        .def_prop_ro_static("_Kugorun__ALL_OPT_UNSUPPORTED",
                            [](nb::handle) { return K::_GetUnsupportedOptionsNameList(); })
        .def_prop_ro_static("_Kugorun__ALL_OPT_SPEC_TABLE", [](nb::handle) { return K::_ALL_OPT_SPEC_TABLE(); })
        .def_prop_ro_static("_Kugorun__ALL_OPT_NAME_TABLE", [](nb::handle) { return K::_ALL_OPT_NAME_TABLE(); })
        .def("_ToString", [](K& k, nb::args a, nb::kwargs kw) { return k.K::_ToString(a, kw); })
        .def("_CleanUpByOwnerRequest", [](K& k) { k.K::_CleanUpByOwnerRequest(); });
}

}  // namespace

TARVIK_MODULE(kugorun, m) {
    nb::module_::import_(SIDALIR_MODULE);  // the enumeration bases
    nb::module_::import_(FIBLIF_MODULE);   // the owner-protected base

    native::BindEnumWhenNeeded<_EFwStartOptionID>(m, nullptr);
    BindSpec(m);
    BindKugorun(m);

    // The tables and the parser hold option definitions and host objects: let go of them while the
    // interpreter still runs.
    nb::module_::import_("atexit").attr("register")(nb::cpp_function([] { _Kugorun::_ReleaseAtExit(); }));
}
