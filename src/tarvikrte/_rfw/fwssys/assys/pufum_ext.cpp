// Python face of the shared subsystem state: _Pufum, the feature flags _SSC with their nested
// _ESSCF, and the module functions.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/shared_ptr.h>
#include "tarvikrte/_native/gil.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/assys/pufum.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {

// The flag tests of _ESSCF: the mask against one built-in flag.
void BindFlagEnum(nb::module_& m, nb::handle ssc) {
    // Built on the module, then moved into the class that nests it.
    nb::object cls = native::NestEnum(m, ssc, native::BindEnum<_ESSCF>(m));
    native::AddProperty(cls, "_compactName", nb::cpp_function(&_GetCompactName));
    const std::pair<const char*, _ESSCF> tests[] = {
        {"_IsIntQueueSupportSet", _ESSCF::eIntQueueSupport},
        {"_IsSelfExtMessaging", _ESSCF::eSelfExtMessaging},
        {"_IsSubsysTmrMgrSet", _ESSCF::eSubsysTmrMgr},
        {"_IsAutoCreateClusterSet", _ESSCF::eAutoCreateCluster},
        {"_IsAnonymousAddressingSet", _ESSCF::eAnonymousAddressing},
        {"_IsNegativeDispatchFiltersSet", _ESSCF::eNegativeDispatchFilters},
        {"_IsMandatorySenderExtQueueSet", _ESSCF::eMandatorySenderExtQueue},
        {"_IsCustomPayloadSerDesSet", _ESSCF::eCustomPayloadSerDes},
    };
    for (const auto& [name, flag] : tests)
        native::AddStatic(cls, name, nb::cpp_function(
                                         [flag = flag](nb::handle mask) {
                                             return _SSC::_IsSubsysFlagSet(mask, native::ToPy(flag));
                                         },
                                         Arg("eSubsysMask_")));
    native::AddStatic(cls, "_ESSCF__IsSubsysFlagSet",
                      nb::cpp_function([](nb::handle mask, nb::handle flags) { return _SSC::_IsSubsysFlagSet(mask, flags); },
                                       Arg("eSubsysMask_"), Arg("eBitFlags_")));
}

void BindSSC(nb::module_& m) {
    nb::class_<_SSC> cls(m, "_SSC");
    BindFlagEnum(m, cls);
    cls.attr("_SSC__SUBSYSTEM_CONFIG_BM") = native::ToPy(static_cast<_ESSCF>(_SSC::_SUBSYSTEM_CONFIG_BM));
    // The runtime configuration the queries read: the current one, at every query.
    cls.def_prop_ro_static("_SSC__RTE_CFG", [](nb::handle) { return _Gunim::_GetInstance(); });
    cls.def_static("_IsSubsysXMsgEnabled", &_SSC::_IsSubsysXMsgEnabled)
        .def_static("_IsSubsysXmpEnabled", &_SSC::_IsSubsysXmpEnabled)
        .def_static("_IsSubsysXmpXcpTrackingDisabled", &_SSC::_IsSubsysXmpXcpTrackingDisabled)
        .def_static("_IsSubsysTmrConfigured", &_SSC::_IsSubsysTmrConfigured)
        .def_static("_IsInternalQueueSupportEnabled", &_SSC::_IsInternalQueueSupportEnabled)
        .def_static("_IsSelfExternalMessagingEnabled", &_SSC::_IsSelfExternalMessagingEnabled)
        .def_static("_IsAnonymousAddressingEnabled", &_SSC::_IsAnonymousAddressingEnabled)
        .def_static("_IsAutoCreateClusterEnabled", &_SSC::_IsAutoCreateClusterEnabled)
        .def_static("_IsNegativeDispatchFiltersEnabled", &_SSC::_IsNegativeDispatchFiltersEnabled)
        .def_static("_IsCustomPayloadSerDesEnabled", &_SSC::_IsCustomPayloadSerDesEnabled)
        .def_static("_IsSenderExternalQueueSupportMandatory", &_SSC::_IsSenderExternalQueueSupportMandatory);
}

void BindPufum(nb::module_& m) {
    nb::class_<_Pufum> cls(m, "_Pufum");
    cls.def("__init__", [](nb::handle) {})
        .def_static("_HMDivCE", &_Pufum::_HMDivCEObject)
        .def_static("_HMDivCG", [](nb::handle rs_) { _Pufum::_HMDivCG(rs_); }, Arg("rs_"))
        .def_static("_GetMainXTask", &_Pufum::_GetMainXTask)
        .def_static("_SetMainXTask", [](nb::handle t) { _Pufum::_SetMainXTask(t); }, Arg("mainXT_"))
        .def_static("_IsSubsysDisabled", [](nb::handle id) { return _Pufum::_IsSubsysDisabled(id); }, Arg("eSSysID_"))
        .def_static(
            "_WarnOnDisabledSubsys",
            [](nb::handle id, Truthy bForce_, nb::handle annexID_) {
                return _Pufum::_WarnOnDisabledSubsys(id, bForce_, annexID_);
            },
            Arg("eSSysID_"), Arg("bForce_") = false, Arg("annexID_") = nb::none())
        .def_static(
            "_BookKBI", [](nb::handle msg, Truthy ignore) { return _Pufum::_BookKBI(msg, ignore); },
            Arg("wngMsg_"), Arg("bIgnoreWng_") = false)
        .def_static(
            "_DepInjection",
            [](nb::handle cmd) {
                if (std::optional<_EDepInjCmd> c = native::MemberOf<_EDepInjCmd>(cmd)) _Pufum::_DepInjection(*c);
            },
            Arg("dinjCmd_"))
        .def_prop_ro_static("_Pufum__lstWng", [](nb::handle) { return _Pufum::_lstWng(); })
        .def_prop_ro_static("_Pufum__numKBI", [](nb::handle) { return _Pufum::_numKBI(); });
}

// The module functions, each forwarding one step.
void BindFunctions(nb::module_& m) {
    auto warn = [](bool (*f)(bool, std::optional<_EGilado>)) {
        return [f](Truthy bForce_, nb::handle annexID_) { return f(bForce_, native::MemberOf<_EGilado>(annexID_)); };
    };
    m.def("_HMDivCF", &pufum::_HMDivCFObject);
    m.def("_IsRteCfgFrozen", &pufum::_IsRteCfgFrozen);
    m.def("_IsLogRDConsoleSinkEnabled", &pufum::_IsLogRDConsoleSinkEnabled);
    m.def("_IsLogRDActiveServiceRequired", &pufum::_IsLogRDActiveServiceRequired);
    m.def("_GetRteConfig", &pufum::_GetRteConfig);
    m.def("_IsSubsysDisabled", [](nb::handle id) { return _Pufum::_IsSubsysDisabled(id); }, Arg("eSSysID_"));
    m.def(
        "_WarnOnDisabledSubsys",
        [](nb::handle id, Truthy bForce_, nb::handle annexID_) {
            return _Pufum::_WarnOnDisabledSubsys(id, bForce_, annexID_);
        },
        Arg("eSSysID_"), Arg("bForce_") = false, Arg("annexID_") = nb::none());
    m.def("_IsSubsysTmrDisabled", &pufum::_IsSubsysTmrDisabled);
    m.def("_WarnOnDisabledSubsysTmr", warn(&pufum::_WarnOnDisabledSubsysTmr), Arg("bForce_") = false,
          Arg("annexID_") = nb::none());
    m.def("_IsSubsysMPDisabled", &pufum::_IsSubsysMPDisabled);
    m.def("_WarnOnDisabledSubsysMP", warn(&pufum::_WarnOnDisabledSubsysMP), Arg("bForce_") = false,
          Arg("annexID_") = nb::none());
    m.def("_IsSubsysMPXcpTrackingDisabled", &pufum::_IsSubsysMPXcpTrackingDisabled);
    m.def("_IsSubsysMsgDisabled", &pufum::_IsSubsysMsgDisabled);
    m.def("_WarnOnDisabledSubsysMsg", warn(&pufum::_WarnOnDisabledSubsysMsg), Arg("bForce_") = false,
          Arg("annexID_") = nb::none());
    m.def(
        "_BookKBI", [](nb::handle msg, Truthy ignore) { return pufum::_BookKBI(msg, ignore); },
        Arg("wngMsg_"), Arg("bIgnoreWng_") = false);
    m.def("_IsInternalQueueSupportEnabled", &pufum::_IsInternalQueueSupportEnabled);
    m.def("_IsSenderExternalQueueSupportMandatory", &pufum::_IsSenderExternalQueueSupportMandatory);
    m.def("_IsCustomPayloadSerDesEnabled", &pufum::_IsCustomPayloadSerDesEnabled);
    m.def("_IsAutoCreateClusterEnabled", &pufum::_IsAutoCreateClusterEnabled);
    m.def("_IsAnonymousAddressingEnabled", &pufum::_IsAnonymousAddressingEnabled);
    m.def("_IsSelfExternalMessagingEnabled", &pufum::_IsSelfExternalMessagingEnabled);
    m.def("_IsNegativeDispatchFiltersEnabled", &pufum::_IsNegativeDispatchFiltersEnabled);
}

}  // namespace

TARVIK_MODULE(pufum, m) {
    BindSSC(m);
    BindPufum(m);
    BindFunctions(m);
    // Loading the module creates the runtime configuration when there is none yet.
    _Gunim::_GetInstance();
    // The run state a run registered goes with the runtime's last exit releases: earlier exit
    // handlers still ask it.
    native::ReleaseLastAtExit([] { _Pufum::_HMDivCG(std::shared_ptr<_HCSLZ>()); });
}
