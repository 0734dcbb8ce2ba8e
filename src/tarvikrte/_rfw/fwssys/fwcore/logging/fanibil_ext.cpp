// Python face of the log definitions.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/fanibil.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {

// The command of a dependency injection is not consulted; any object is accepted.
_EDepInjCmd AnyCmd(nb::handle dinjCmd_) {
    long long v = 0;
    if (native::EnumFromPython(native::InfoOf<_EDepInjCmd>(), dinjCmd_, v)) return static_cast<_EDepInjCmd>(v);
    return _EDepInjCmd::eDontCare;
}

void BindLogLevel(nb::module_& m) {
    nb::object cls = native::BindEnum<_ELogLevel>(m);
    native::AddMemberProperty<_ELogLevel>(cls, "compactName", [](_ELogLevel l) { return compactName(l); });
    nb::setattr(cls, "IsEnclosing",
                nb::cpp_function([](_ELogLevel self, nb::handle loglevel_) { return IsEnclosing(self, loglevel_); },
                                 nb::is_method(), nb::name("IsEnclosing"), nb::arg("loglevel_").none()));
    native::AddStatic(cls, "Decode", nb::cpp_function([](nb::handle code_) { return DecodeLogLevel(code_); },
                                                      nb::name("Decode"), nb::arg("code_").none()));
}

void BindLogType(nb::module_& m) {
    nb::object cls = native::BindEnum<_ELogType>(m);
    native::AddMemberProperty<_ELogType>(cls, "compactName", [](_ELogType t) { return compactName(t); });
    native::AddMemberProperty<_ELogType>(cls, "isFwApiLogType", [](_ELogType t) { return isFwApiLogType(t); });
    native::AddMemberProperty<_ELogType>(cls, "isFree", [](_ELogType t) { return isFree(t); });
    native::AddMemberProperty<_ELogType>(cls, "isKPI", [](_ELogType t) { return isKPI(t); });
    native::AddMemberProperty<_ELogType>(cls, "isWarning", [](_ELogType t) { return isWarning(t); });
    native::AddMemberProperty<_ELogType>(cls, "isUrgentWarning", [](_ELogType t) { return isUrgentWarning(t); });
    native::AddMemberProperty<_ELogType>(cls, "isNonError", [](_ELogType t) { return isNonError(t); });
    native::AddMemberProperty<_ELogType>(cls, "isError", [](_ELogType t) { return isError(t); });
    native::AddMemberProperty<_ELogType>(cls, "isFatal", [](_ELogType t) { return isFatal(t); });
    native::AddMemberProperty<_ELogType>(cls, "_absValue", [](_ELogType t) { return _absValue(t); });
    native::AddMemberProperty<_ELogType>(cls, "_toLRLogType", [](_ELogType t) { return _toLRLogType(t); });
}

void BindOtherEnums(nb::module_& m) {
    native::BindEnumWhenNeeded<_EErrorImpact>(m, [](nb::handle impact) {
        native::AddMemberProperty<_EErrorImpact>(impact, "compactName", [](_EErrorImpact i) { return compactName(i); });
    });
    native::BindEnumWhenNeeded<_EGofezeOperationOption>(m, nullptr);
}

void BindLogConfig(nb::module_& m) {
    using OB = std::optional<bool>;
    using OL = std::optional<_ELogLevel>;
    nb::class_<_LogConfig>(m, "_LogConfig")
        .def(nb::init<OB, OL, OL, OB>(), nb::arg("bRelMode_").none() = nb::none(),
             nb::arg("eLogLevel_").none() = nb::none(), nb::arg("eUserLogLevel_").none() = nb::none(),
             nb::arg("bVSEMode_").none() = nb::none())
        .def_prop_ro("isReleaseModeEnabled", &_LogConfig::isReleaseModeEnabled)
        .def_prop_ro("isVSystemExistEnabled", &_LogConfig::isVSystemExistEnabled)
        .def_prop_ro("logLevel", &_LogConfig::logLevel)
        .def_prop_ro("userLogLevel", &_LogConfig::userLogLevel)
        .def_prop_ro("isDieModeEnabled", &_LogConfig::isDieModeEnabled)
        .def_prop_ro("isExceptionModeEnabled", &_LogConfig::isExceptionModeEnabled)
        .def("ToString", &_LogConfig::ToString)
        .def("__str__", &_LogConfig::ToString)
        .def("CleanUp", &_LogConfig::CleanUp)
        .def("_RestoreDefault", &_LogConfig::_RestoreDefault)
        .def_static(
            "_DepInjection",
            [](nb::handle dinjCmd_, OB bRelMode_, OL eLogLevel_, OL eUserLogLevel_, OB bVSEMode_) {
                _LogConfig::_DepInjection(AnyCmd(dinjCmd_), bRelMode_, eLogLevel_, eUserLogLevel_, bVSEMode_);
            },
            nb::arg("dinjCmd_").none(), nb::arg("bRelMode_").none() = nb::none(),
            nb::arg("eLogLevel_").none() = nb::none(), nb::arg("eUserLogLevel_").none() = nb::none(),
            nb::arg("bVSEMode_").none() = nb::none());
}

void BindUniqueID(nb::module_& m) {
    nb::class_<_LogUniqueID>(m, "_LogUniqueID")
        .def_static("_GetNextUniqueID", &_LogUniqueID::_GetNextUniqueID)
        .def_static("_DepInjection", [](nb::handle dinjCmd_) { _LogUniqueID::_DepInjection(AnyCmd(dinjCmd_)); },
                    nb::arg("dinjCmd_").none());
}

// A log type given from Python, or an empty optional for None; a TypeError for anything else.
std::optional<_ELogType> LogTypeArg(nb::handle logType_) {
    if (logType_.is_none()) return std::nullopt;
    long long v = 0;
    if (!native::EnumFromPython(native::InfoOf<_ELogType>(), logType_, v))
        throw nb::type_error("logType_ must be an _ELogType member or None");
    return static_cast<_ELogType>(v);
}

void BindLogUtil(nb::module_& m) {
    nb::class_<_LogUtil>(m, "_LogUtil")
        .def_static("GetInvalidUniqueID", &_LogUtil::GetInvalidUniqueID)
        .def_static(
            "GetLogTimestamp", [](nb::handle tstamp_, nb::handle bUS_) { return _LogUtil::GetLogTimestamp(tstamp_, bUS_); },
            nb::arg("tstamp_").none() = nb::none(), nb::arg("bUS_").none() = false)
        .def_static(
            "GetLogTypeGroup",
            [](nb::handle logType_) -> nb::object {
                std::optional<_ELogType> t = LogTypeArg(logType_);
                if (!t) return nb::none();
                return nb::cast(_LogUtil::GetLogTypeGroup(*t));
            },
            nb::arg("logType_").none())
        .def_static(
            "GetEnabledLogTypeGroup",
            [](nb::handle logType_, nb::handle eCurLL_) -> nb::object {
                std::optional<_ELogType> t = LogTypeArg(logType_);
                if (!t) return nb::bool_(false);
                // A level is compared by its numeric value; one without any cannot be compared.
                if (!native::IsInt(eCurLL_)) throw nb::type_error("eCurLL_ must be an _ELogLevel member");
                int overflow = 0;
                long long level = PyLong_AsLongLongAndOverflow(eCurLL_.ptr(), &overflow);
                if (overflow != 0) level = overflow > 0 ? LLONG_MAX : LLONG_MIN;
                std::optional<_ELogType> g = _LogUtil::GetEnabledLogTypeGroup(*t, level);
                return g ? nb::cast(*g) : nb::none();
            },
            nb::arg("logType_").none(), nb::arg("eCurLL_").none())
        .def_static("_GetFormattedTraceback", &_LogUtil::_GetFormattedTraceback)
        .def_static("_RaiseException", [](nb::handle xx_) { _LogUtil::_RaiseException(xx_); },
                    nb::arg("xx_").none() = nb::none());
}

void BindLogErrorCode(nb::module_& m) {
    auto pred = [](bool (*f)(nb::handle)) { return [f](nb::handle errCode_) { return f(errCode_); }; };
    nb::class_<_LogErrorCode>(m, "_LogErrorCode")
        .def_ro_static("_RESERVED_FW_FATAL_ERR_CODE_MAX", &_LogErrorCode::_RESERVED_FW_FATAL_ERR_CODE_MAX)
        .def_ro_static("_RESERVED_FW_FATAL_ERR_CODE_MIN", &_LogErrorCode::_RESERVED_FW_FATAL_ERR_CODE_MIN)
        .def_ro_static("_RESERVED_FW_USER_ERR_CODE_MAX", &_LogErrorCode::_RESERVED_FW_USER_ERR_CODE_MAX)
        .def_ro_static("_RESERVED_FW_USER_ERR_CODE_MIN", &_LogErrorCode::_RESERVED_FW_USER_ERR_CODE_MIN)
        .def_ro_static("_REGULAR_FW_ERR_CODE_MAX", &_LogErrorCode::_REGULAR_FW_ERR_CODE_MAX)
        .def_static("_GetInvalidErrorCode", &_LogErrorCode::_GetInvalidErrorCode)
        .def_static("_GetAnonymousErrorCode", &_LogErrorCode::_GetAnonymousErrorCode)
        .def_static("_IsInvalidErrorCode", pred(&_LogErrorCode::_IsInvalidErrorCode), nb::arg("errCode_").none())
        .def_static("_IsValidFwErrorCode", pred(&_LogErrorCode::_IsValidFwErrorCode), nb::arg("errCode_").none())
        .def_static("_IsValidApiErrorCode", pred(&_LogErrorCode::_IsValidApiErrorCode), nb::arg("errCode_").none())
        .def_static("_IsAnonymousErrorCode", pred(&_LogErrorCode::_IsAnonymousErrorCode),
                    nb::arg("errCode_").none());
}

}  // namespace

TARVIK_MODULE(fanibil, m) {
    // The log types take their base values from the record types: bound first.
    nb::module_::import_("tarvikrte._rfw.fwssys.fwcore.logrd.bopafe");

    // The log time stamps use the host's date-time facility; it stays loaded until the
    // interpreter shuts down, which is how a time stamp tells that it can no longer render one.
    // Its C module holds the classes (`datetime` defines them in Python first, then takes the C
    // module's in their place).
    nb::module_::import_("_datetime");
    nb::module_ threading = nb::module_::import_("threading");
    m.attr("_GetCurThread") = threading.attr("current_thread");
    m.attr("_PyRLock") = threading.attr("RLock");

    BindLogLevel(m);
    BindLogType(m);
    BindOtherEnums(m);
    BindLogConfig(m);
    BindUniqueID(m);
    BindLogUtil(m);
    BindLogErrorCode(m);
}
