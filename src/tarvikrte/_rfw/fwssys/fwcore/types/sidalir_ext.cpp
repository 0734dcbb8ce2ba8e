// Python face of the common definitions.
#include <cstring>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {

// Flags of the version and system queries are taken by their truth value, like the host does.
auto FlagArg(const char* name) { return nb::arg(name).none() = false; }

template <typename F>
nb::object Getter(F&& f) {
    return nb::cpp_function(std::forward<F>(f));
}

// An enumeration class without members on a framework base (it stays derivable).
nb::object CreateEmptyEnum(nb::handle module, const char* name, nb::handle base, bool bUnique) {
    nb::object meta = nb::borrow(reinterpret_cast<PyObject*>(Py_TYPE(base.ptr())));
    nb::tuple bases = nb::make_tuple(base);
    nb::object ns = meta.attr("__prepare__")(name, bases);
    ns["__module__"] = module.attr("__name__");
    ns["__qualname__"] = name;
    nb::object cls = meta(name, bases, ns);
    if (bUnique) cls = nb::module_::import_("enum").attr("unique")(cls);
    nb::setattr(module, name, cls);
    return cls;
}

// `re`, `platform` and the processor-count query of `multiprocessing` are bound when first read:
// most processes never ask, and `multiprocessing` alone costs a good part of the package's import
// (`re` less, but as much as the rest of the host modules the package's loading needs).
void BindRarelyUsedHostNames(nb::handle m, const char* name_) {
    if (std::strcmp(name_, "re") == 0) {
        nb::setattr(m, "re", nb::module_::import_("re"));
        return;
    }
    nb::object platform = nb::module_::import_("platform");
    nb::object cpuCount = nb::module_::import_("multiprocessing").attr("cpu_count");
    // Already bound by another thread meanwhile (the imports release the GIL): keep those.
    if (PyDict_GetItemString(PyModule_GetDict(m.ptr()), "_PyCpuCount") != nullptr) return;
    nb::setattr(m, "platform", platform);
    nb::setattr(m, "_PyCpuCount", cpuCount);
}

void BindHostNames(nb::module_& m) {
    m.attr("sys") = nb::module_::import_("sys");
    nb::object enumMod = nb::module_::import_("enum");
    for (const char* name : {"auto", "unique", "Enum", "IntEnum", "IntFlag"}) m.attr(name) = enumMod.attr(name);

    m.attr("_PY_MAX_SIZE") = nb::module_::import_("sys").attr("maxsize");
    native::LazyAttributes(m, {"re", "platform", "_PyCpuCount"}, &BindRarelyUsedHostNames);

    _HostShims shims = _BindHostShims(m);
    m.attr("_PyIsGilEnabled") = shims.pyIsGilEnabled;
    m.attr("override") = shims.override_;
}

void BindLimits(nb::module_& m) {
    nb::class_<_Limits> cls(m, "_Limits");
    cls.def(nb::init<>());
    nb::object maxInt = m.attr("_PY_MAX_SIZE");
    cls.attr("MAX_INT") = maxInt;
    cls.attr("MIN_INT") = -nb::cast<long long>(maxInt) - 1;
}

void BindEnumBases(nb::module_& m) {
    nb::object fwEnum = native::CreateEnumBase(m, "_FwEnum", "Enum");
    nb::object fwIntEnum = native::CreateEnumBase(m, "_FwIntEnum", "IntEnum");
    nb::object fwIntFlag = native::CreateEnumBase(m, "_FwIntFlag", "IntFlag");
    for (nb::handle cls : {fwEnum, fwIntEnum, fwIntFlag})
        native::AddProperty(cls, "compactName", nb::cpp_function(&_GetCompactName));
    native::AddProperty(fwIntFlag, "leftMostBitPosition",
                        Getter([](nb::handle self) { return _GetBitPosition(self, false); }));
    native::AddProperty(fwIntFlag, "rightMostBitPosition",
                        Getter([](nb::handle self) { return _GetBitPosition(self, true); }));
    native::AddStatic(fwIntFlag, "_FwIntFlag__GetBitPosition",
                      nb::cpp_function([](nb::handle intFlag_, Truthy bRightMostBitPos_) {
                          return _GetBitPosition(intFlag_, bRightMostBitPos_);
                      }, nb::arg("intFlag_"), nb::arg("bRightMostBitPos_")));
    m.attr("_FwEnum") = fwEnum;
    m.attr("_FwIntEnum") = fwIntEnum;
    m.attr("_FwIntFlag") = fwIntFlag;
    native::RegisterEnumBase(native::EnumBase::FwEnum, fwEnum);
    native::RegisterEnumBase(native::EnumBase::FwIntEnum, fwIntEnum);
    native::RegisterEnumBase(native::EnumBase::FwIntFlag, fwIntFlag);

    CreateEmptyEnum(m, "_ERtePolicyBase", fwIntFlag, true);
}

void BindExecutionCmdID(nb::module_& m) {
    using C = _EExecutionCmdID;
    nb::object cls = native::BindEnum<C>(m);
    native::AddProperty(cls, "compactName", nb::cpp_function(&_GetCompactName));
    native::AddProperty(cls, "isContinue", Getter([](C c) { return _ExecCmd::isContinue(c); }));
    native::AddProperty(cls, "isStop", Getter([](C c) { return _ExecCmd::isStop(c); }));
    native::AddProperty(cls, "isCancel", Getter([](C c) { return _ExecCmd::isCancel(c); }));
    native::AddProperty(cls, "isAbort", Getter([](C c) { return _ExecCmd::isAbort(c); }));
    native::AddProperty(cls, "isOK", Getter([](C c) { return _ExecCmd::isOK(c); }));
    native::AddProperty(cls, "isNOK", Getter([](C c) { return _ExecCmd::isNOK(c); }));

    native::AddStatic(cls, "Continue", nb::cpp_function(&_ExecCmd::Continue));
    native::AddStatic(cls, "Stop", nb::cpp_function(&_ExecCmd::Stop));
    native::AddStatic(cls, "Cancel", nb::cpp_function(&_ExecCmd::Cancel));
    native::AddStatic(cls, "Abort", nb::cpp_function(&_ExecCmd::Abort));
    native::AddStatic(cls, "OK", nb::cpp_function(&_ExecCmd::OK));
    native::AddStatic(cls, "NOK", nb::cpp_function(&_ExecCmd::NOK));
    native::AddStatic(cls, "ConvertFrom",
                      nb::cpp_function([](nb::handle xcmd_) { return _ExecCmd::ConvertFrom(xcmd_); },
                                       nb::arg("xcmd_").none()));
    native::AddStatic(cls, "MapExecState2ExecCmdID",
                      nb::cpp_function([](nb::handle xinst_) { return _ExecCmd::MapExecState2ExecCmdID(xinst_); },
                                       nb::arg("xinst_").none()));
}

void BindDepInjCmd(nb::module_& m) {
    using C = _EDepInjCmd;
    nb::object cls = native::BindEnum<C>(m);
    native::AddProperty(cls, "isInject", Getter([](C c) { return _DepInj::isInject(c); }));
    native::AddProperty(cls, "isReInject", Getter([](C c) { return _DepInj::isReInject(c); }));
    native::AddProperty(cls, "isDeInject", Getter([](C c) { return _DepInj::isDeInject(c); }));
    native::AddProperty(cls, "isFinalize", Getter([](C c) { return _DepInj::isFinalize(c); }));
}

void BindSubSysID(nb::module_& m) {
    using S = _ESubSysID;
    nb::object cls = native::BindEnum<S>(m);
    native::AddProperty(cls, "_isTLSubsystem", Getter([](S s) { return _SubSys::_isTLSubsystem(s); }));
    native::AddProperty(cls, "_isPublicSubsystem", Getter([](S s) { return _SubSys::_isPublicSubsystem(s); }));
    native::AddProperty(cls, "_isCoreMember", Getter([](S s) { return _SubSys::_isCoreMember(s); }));
    native::AddProperty(cls, "_isSupervisor", Getter([](S s) { return _SubSys::_isSupervisor(s); }));
    native::AddProperty(cls, "_isIPC", Getter([](S s) { return _SubSys::_isIPC(s); }));
    native::AddProperty(cls, "_isLogging", Getter([](S s) { return _SubSys::_isLogging(s); }));
    native::AddProperty(cls, "_isTmr", Getter([](S s) { return _SubSys::_isTmr(s); }));
    native::AddProperty(cls, "_isMsg", Getter([](S s) { return _SubSys::_isMsg(s); }));
    native::AddProperty(cls, "_isMP", Getter([](S s) { return _SubSys::_isMP(s); }));
    native::AddStatic(cls, "_GetCoreMembersCount", nb::cpp_function(&_SubSys::_GetCoreMembersCount));
}

void BindCommonDefines(nb::module_& m) {
    nb::class_<_CommonDefines> cls(m, "_CommonDefines");
    cls.def(nb::init<>());
    for (const _CommonDefines::Entry& e : _CommonDefines::_TextConstants())
        cls.attr(e.name) = nb::str(e.value.data(), e.value.size());
    cls.def_static(
        "_StrToBool",
        [](nb::handle str_, Truthy bOneWayMatch_) { return _CommonDefines::_StrToBool(str_, bOneWayMatch_); },
        nb::arg("str_").none(), FlagArg("bOneWayMatch_"));
}

void BindFwVersion(nb::module_& m) {
    nb::class_<_FwVersion> cls(m, "_FwVersion");
    cls.def(nb::init<>());
    cls.def_prop_ro_static("_FwVersion__VER_RAW_INFO_FE", [](nb::handle) { return _FwVersion::_VerRawInfoFE(); });
    cls.def_prop_ro_static("_FwVersion__VER_RAW_INFO_RTE", [](nb::handle) { return _FwVersion::_VerRawInfoRTE(); });
    cls.def_static(
        "_GetFeVersionInfo",
        [](Truthy bShort_, Truthy bSkipPrefix_) {
            return _FwVersion::_GetFeVersionInfo(bShort_, bSkipPrefix_);
        },
        FlagArg("bShort_"), FlagArg("bSkipPrefix_"));
    cls.def_static(
        "_GetRteVersionInfo",
        [](Truthy bShort_, Truthy bSkipPrefix_) {
            return _FwVersion::_GetRteVersionInfo(bShort_, bSkipPrefix_);
        },
        FlagArg("bShort_"), FlagArg("bSkipPrefix_"));
    auto versionInfo = [](nb::handle rawInfo_, Truthy bShort_, Truthy bSkipPrefix_) {
        return _FwVersion::_GetVersionInfo(rawInfo_, bShort_, bSkipPrefix_);
    };
    cls.def_static("_GetVersionInfo", versionInfo, nb::arg("rawInfo_").none(), FlagArg("bShort_"),
                   FlagArg("bSkipPrefix_"));
    cls.def_static("_FwVersion__GetVInfo", versionInfo, nb::arg("rawInfo_").none(), FlagArg("bShort_"),
                   FlagArg("bSkipPrefix_"));
    cls.def_static("_GetRteVersionRawInfo", &_FwVersion::_GetRteVersionRawInfo);
    cls.def_static("_SetFeVersionRawInfo", [](nb::handle feVersion_) { _FwVersion::_SetFeVersionRawInfo(feVersion_); },
                   nb::arg("feVersion_").none());
}

void BindSystemInfo(nb::module_& m) {
    nb::class_<_SystemInfo> cls(m, "_SystemInfo");
    cls.def(nb::init<>());
    cls.def_static("_IsBigEndian", &_SystemInfo::_IsBigEndian);
    cls.def_static("_IsLittleEndian", &_SystemInfo::_IsLittleEndian);
    cls.def_static("_IsPlatformLinux", &_SystemInfo::_IsPlatformLinux);
    cls.def_static("_IsPlatformMacOS", &_SystemInfo::_IsPlatformMacOS);
    cls.def_static("_IsPlatformWindows", &_SystemInfo::_IsPlatformWindows);
    cls.def_static("_IsGilDisabled", &_SystemInfo::_IsGilDisabled);
    cls.def_static("_IsPyVersionSupported", &_SystemInfo::_IsPyVersionSupported);
    cls.def_static("_IsPyVersionSupportedFTPython", &_SystemInfo::_IsPyVersionSupportedFTPython);
    cls.def_static("_IsPyVersionSupportedOfficialFTPython", &_SystemInfo::_IsPyVersionSupportedOfficialFTPython);
    cls.def_static(
        "_IsPythonVersionCompatible",
        [](nb::handle verMajor_, nb::handle verMinor_, Truthy bExactMatch_) {
            return _SystemInfo::_IsPythonVersionCompatible(verMajor_, verMinor_, bExactMatch_);
        },
        nb::arg("verMajor_").none(), nb::arg("verMinor_").none() = nb::none(), FlagArg("bExactMatch_"));
    cls.def_static("_GetPythonVer", &_SystemInfo::_GetPythonVer);
    cls.def_static("_GetPythonVerInfo", &_SystemInfo::_GetPythonVerInfo);
    cls.def_static("_GetPlatform", &_SystemInfo::_GetPlatform);
    cls.def_static("_GetCpuCoresCount", &_SystemInfo::_GetCpuCoresCount);
    cls.def_static("_SystemInfo__IsPlatform", [](nb::handle platformName_) { return _SystemInfo::_IsPlatform(platformName_); },
                   nb::arg("platformName_").none());
}

}  // namespace

TARVIK_MODULE(sidalir, m) {
    // Host names first, then the classes in the order the rest of the system relies on.
    BindHostNames(m);
    BindLimits(m);
    BindEnumBases(m);
    BindExecutionCmdID(m);
    BindDepInjCmd(m);
    BindSubSysID(m);
    BindCommonDefines(m);
    native::BindEnum<_EPPVersion>(m);
    BindFwVersion(m);
    BindSystemInfo(m);
}
