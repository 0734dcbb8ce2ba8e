// Python face of the subsystem configurations: _FwSSysConfigBase, _LogHeaderFormat,
// _SSConfigLogging with its nested _ELoggingConfigEntityID, _SSConfigIPC with its nested
// _EIpcConfigEntityID, and _SSConfigSupervisor.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/shared_ptr.h>
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/config/gurase.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"
#include "tarvikrte/_native/gcclass.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif_init.hpp"

namespace {

void BindConfigBase(nb::module_& m) {
    using B = _FwSSysConfigBase;
    auto cls = native::GcClass<B, _ProtAbsSlotsObject, _AOTrampoline<B>>(m, "_FwSSysConfigBase");
    native::DefForwardInit<B>(cls, Arg("ppass_"), Arg("eSSysID_"), Arg("suPolicy_"), Arg("startupCfg_"))
        .def_prop_ro("isValid", &B::isValid)
        .def_prop_ro("subsystemID", &B::subsystemID)
        .def_prop_ro("satuvop", &B::_satuvopObj)
        .def_prop_ro("mapip", &B::_mapipObj)
        .def("_ToString", [](B& b, nb::args a, nb::kwargs k) { return b.B::_ToString(a, k); })
        .def("_CleanUpByOwnerRequest", [](B& b) { b.B::_CleanUpByOwnerRequest(); });
}

void BindHeaderFormat(nb::module_& m) {
    using F = _LogHeaderFormat;
    using S = F::_ESwitch;
    auto cls = native::GcClass<F, _ProtAbsSlotsObject, _AOTrampoline<F>>(m, "_LogHeaderFormat");
    cls.def(
        "__init__",
        [](nb::handle self, nb::handle ppass_, Truthy bFW_, Truthy bRelMode_) {
            _AOInitInstance<F>(self, ppass_, bFW_, bRelMode_);
        },
        Arg("ppass_"), Arg("bFW_"), Arg("bRelMode_"));
    cls.def_static(
        "CreateLogHeaderFormat",
        [](nb::handle ppass_, Truthy bFW_, Truthy bRelMode_) {
            return F::CreateLogHeaderFormat(ppass_, bFW_, bRelMode_);
        },
        Arg("ppass_"), Arg("bFW_"), Arg("bRelMode_"));
    const std::pair<const char*, S> switches[] = {
        {"isUniqueIDEnabled", S::uid},    {"isTimestampEnabled", S::ts},   {"isTaskNameEnabled", S::tn},
        {"isTaskIDEnabled", S::tid},      {"isFuncNameEnabled", S::fcn},   {"isFileNameEnabled", S::fn},
        {"isLineNoEnabled", S::no},       {"isCallstackEnabled", S::cs},   {"isRaisedByInfoEnabled", S::ri},
        {"isExecUnitNumEnabled", S::xrn}, {"isErrorImpactEnabled", S::ei}, {"isTaskExecutionPhaseEnabled", S::xph},
    };
    for (const auto& [name, sw] : switches) {
        S which = sw;
        cls.def_prop_ro(name, [which](F& f) { return f.Switch(which); });
    }
    cls.def_prop_ro("_isValid", &F::_isValid);
    cls.def(
        "_Update",
        [](F& f, nb::handle uniqueID_, nb::handle timestamp_, nb::handle taskName_, nb::handle taskID_,
           nb::handle funcName_, nb::handle fileName_, nb::handle lineNo_, nb::handle callstack_, nb::handle rbyinfo_,
           nb::handle xrn_, nb::handle errImp_, nb::handle xphaseID_) {
            f._Update({uniqueID_, timestamp_, taskName_, taskID_, funcName_, fileName_, lineNo_, callstack_, rbyinfo_,
                       xrn_, errImp_, xphaseID_});
        },
        nb::kw_only(), Arg("uniqueID_") = nb::none(), Arg("timestamp_") = nb::none(), Arg("taskName_") = nb::none(),
        Arg("taskID_") = nb::none(), Arg("funcName_") = nb::none(), Arg("fileName_") = nb::none(),
        Arg("lineNo_") = nb::none(), Arg("callstack_") = nb::none(), Arg("rbyinfo_") = nb::none(),
        Arg("xrn_") = nb::none(), Arg("errImp_") = nb::none(), Arg("xphaseID_") = nb::none());
    cls.def("_ToString", [](F& f, nb::args a, nb::kwargs k) { return f.F::_ToString(a, k); });
    cls.def("_CleanUpByOwnerRequest", [](F& f) { f.F::_CleanUpByOwnerRequest(); });
}

void BindLoggingConfig(nb::module_& m) {
    using L = _SSConfigLogging;
    auto cls = native::GcClass<L, _FwSSysConfigBase, _AOTrampoline<L>>(m, "_SSConfigLogging");
    native::DefForwardInit<L>(cls, Arg("ppass_"), Arg("suPolicy_"), Arg("startupCfg_"));
    cls.def_prop_ro("isKenuvaReleaseModeEnabled", &L::_isKenuvaReleaseModeEnabled)
        .def_prop_ro("isLogHighlightingEnabled", &L::_isLogHighlightingEnabled)
        .def_prop_ro("fwLogLevel", [](L& l) { return l.fwLogLevel(); })
        .def_prop_ro("userLogLevel", [](L& l) { return l.userLogLevel(); })
        .def_prop_ro("fwLogHeaderFormat", &L::_fwFormat)
        .def_prop_ro("userLogHeaderFormat", &L::_userFormat)
        .def("_ToString", [](L& l, nb::args a, nb::kwargs k) { return l.L::_ToString(a, k); })
        .def("_CleanUpByOwnerRequest", [](L& l) { l.L::_CleanUpByOwnerRequest(); });

    // The entity enumeration is nested in the configuration class.
    native::NestEnum(m, cls, native::BindEnum<_ELoggingConfigEntityID>(m));
}

void BindIPCConfig(nb::module_& m) {
    using I = _SSConfigIPC;
    auto cls = native::GcClass<I, _FwSSysConfigBase, _AOTrampoline<I>>(m, "_SSConfigIPC");
    native::DefForwardInit<I>(cls, Arg("ppass_"), Arg("suPolicy_"), Arg("startupCfg_"));
    cls.def_prop_ro("isSilentFwLogLevel", &I::isSilentFwLogLevel)
        .def_prop_ro("isSyncResourceGuardEnabled", &I::isSyncResourceGuardEnabled)
        .def_prop_ro("lcMonCyclicRunPauseTimespanMS", &I::lcMonCyclicRunPauseTimespanMS)
        .def_prop_ro("konukoRunCycleLoopTimespanMS", &I::konukoRunCycleLoopTimespanMS)
        .def_prop_ro("fwApiConnectorOnDisconnectTimespanMS", &I::fwApiConnectorOnDisconnectTimespanMS)
        .def("_ToString", [](I& c, nb::args a, nb::kwargs k) { return c.I::_ToString(a, k); })
        .def("_CleanUpByOwnerRequest", [](I& c) { c.I::_CleanUpByOwnerRequest(); });

    native::NestEnum(m, cls, native::BindEnum<_EIpcConfigEntityID>(m));
}

void BindSupervisor(nb::module_& m) {
    using S = _SSConfigSupervisor;
    auto config = [](_ESubSysID id) { return [id](S& s) { return s.GetSubSystemConfig(native::ToPy(id)); }; };
    auto cls = native::GcClass<S, _FwSSysConfigBase, _AOTrampoline<S>>(m, "_SSConfigSupervisor");
    native::DefForwardInit<S>(cls, Arg("ppass_"), Arg("suPolicy_"), Arg("startupCfg_"))
        .def_prop_ro("numSubsystems", &S::numSubsystems)
        .def_prop_ro("subsystemConfigLogging", config(_ESubSysID::eLogging))
        .def_prop_ro("subsystemConfigIPC", config(_ESubSysID::eIPC))
        .def_prop_ro("subsystemConfigSupervisor", config(_ESubSysID::eSupervisor))
        .def("GetSubSystemConfig", &S::GetSubSystemConfig, Arg("eSSysID_"))
        .def("_ToString", [](S& s, nb::args a, nb::kwargs k) { return s.S::_ToString(a, k); })
        .def("_CleanUpByOwnerRequest", [](S& s) { s.S::_CleanUpByOwnerRequest(); })
        .def_prop_ro_static("_SSConfigSupervisor__sgltn", [](nb::handle) -> nb::object {
            S* s = S::_SgltnSeam().Get();
            return s != nullptr ? s->_PySelf() : nb::none();
        });
}

}  // namespace

TARVIK_MODULE(gurase, m) {
    nb::module_::import_(SIDALIR_MODULE);  // the enumeration bases
    nb::module_::import_(FIBLIF_MODULE);   // the owner-protected base

    BindConfigBase(m);
    BindHeaderFormat(m);
    BindLoggingConfig(m);
    BindIPCConfig(m);
    BindSupervisor(m);
}
