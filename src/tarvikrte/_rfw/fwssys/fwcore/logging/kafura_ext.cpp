// Python face of the early console logger.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>
#include "tarvikrte/_native/gcclass.hpp"
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyclass.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/kafura.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logrd/zusumol.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/logs/kenuva.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {

native::HostRef g_counter{"collections", "Counter"};

constexpr const char* KENUVA_MODULE = "tarvikrte._rfw.fwssys.fwerrh.logs.kenuva";

using H = _XcpHook;
native::HookTable& Hooks() { return _XcpHooks(); }

void BindVSystemExit(nb::module_& m) {
    // The base class is bound by the exception types' module.
    nb::module_::import_(KENUVA_MODULE);
    if (!_KenuvaClass().is_valid()) throw nb::import_error("the framework exception class is not bound");
    using S = _VSystemExitState;
    nb::class_<S, _ZunXcpState>(m, "_VSystemExitState", nb::type_slots(native::GcSlots<S, &S::Traverse, &S::Clear>()));
    nb::object base = nb::borrow(_KenuvaClass());

    using V = _VSystemExit;
    nb::object cls =
        native::PyClass(m, "_VSystemExit", base)
            .Method("__init__", &V::Init,
                    nb::arg("uniqueID_").none(), nb::arg("xcpMsg_").none(), nb::arg("errCode_").none() = nb::none())
            .Static(
                "RaiseException",
                [](nb::handle uniqueID_, nb::handle xcpMsg_, nb::handle errCode_) {
                    V::RaiseException(uniqueID_, xcpMsg_, errCode_);
                },
                nb::arg("uniqueID_").none(), nb::arg("xcpMsg_").none(), nb::arg("errCode_").none() = nb::none())
            .Hook(Hooks(), H::errorCode, [](nb::handle self) { return V::errorCode(self); })
            .Hook(Hooks(), H::_uniqueID, [](nb::handle self) { return V::_uniqueID(self); })
            .Hook(Hooks(), H::_ToString, [](nb::handle self) { return V::_ToString(self); })
            .Hook(Hooks(), H::_Clone, [](nb::handle self) { return V::_Clone(self); })
            .Hook(Hooks(), H::CleanUp, [](nb::handle self) { V::CleanUp(self); })
            .Finish();
    _VSystemExit::_SetClass(cls);
}

void BindFatalError(nb::module_& m) {
    // A record made from Python is owned by its Python object, so that the cycle collector reaches it.
    native::GcClass<_VFatalError>(m, "_VFatalError")
        .def(nb::init<nb::handle, nb::handle, nb::handle>(), nb::arg("uniqueID_").none(), nb::arg("errMsg_").none(),
             nb::arg("errCode_").none() = nb::none())
        .def_prop_ro("uniqueID", &_VFatalError::uniqueID)
        .def_prop_ro("errorMessage", &_VFatalError::errorMessage)
        .def_prop_ro("errorCode", &_VFatalError::errorCode)
        .def("ToString", &_VFatalError::ToString)
        // A record without unique identifier has no text form: its text conversion is the empty text.
        .def("__str__",
             [](const _VFatalError& self) -> nb::object {
                 nb::object s = self.ToString();
                 return s.is_none() ? nb::str("") : s;
             })
        .def("CleanUp", &_VFatalError::CleanUp);
}

nb::object CounterOf(const _VLoggingImpl& self) {
    auto counts = self._counter();
    if (!counts) return nb::none();
    nb::dict d;
    for (const auto& [k, v] : *counts) d[nb::int_(k)] = nb::int_(v);
    return g_counter()(d);
}

void BindLoggingImpl(nb::module_& m) {
    nb::class_<_VLoggingImpl>(m, "_VLoggingImpl")
        .def(nb::new_([] { return _VLoggingImpl::_Construct(); }))
        .def_prop_ro("firstFatalError", &_VLoggingImpl::firstFatalError)
        .def_prop_ro("_counter", &CounterOf)
        .def_prop_ro("_VLoggingImpl__n", &_VLoggingImpl::_totalCount)
        .def_prop_ro("_VLoggingImpl__bV", &_VLoggingImpl::_vseOverride)
        .def_prop_ro("_isVSystemExistEnabled", &_VLoggingImpl::_isVSystemExistEnabled)
        .def("_UpdateCounter", &_VLoggingImpl::_UpdateCounter, nb::arg("logTypeGrpID_"))
        .def(
            "_SetFirstFatalError",
            [](_VLoggingImpl& self, nb::handle uniqueID_, nb::handle errMsg_, nb::handle errCode_) {
                self._SetFirstFatalError(uniqueID_, errMsg_, errCode_);
            },
            nb::arg("uniqueID_").none(), nb::arg("errMsg_").none(), nb::arg("errCode_").none() = nb::none())
        .def(
            "_SetVSystemExitStatus",
            [](_VLoggingImpl& self, Truthy b_) { self._SetVSystemExitStatus(b_); },
            nb::arg("bVSysExitEnabled_").none())
        .def("_ClearLogHistory", &_VLoggingImpl::_ClearLogHistory)
        .def("CleanUp", &_VLoggingImpl::CleanUp)
        .def_static(
            "_GetInstance", [](Truthy bCreate_) { return _VLoggingImpl::_GetInstance(bCreate_); },
            nb::arg("bCreate_").none() = true)
        .def_static("_IsReleaseModeEnabled", &_VLoggingImpl::_IsReleaseModeEnabled)
        .def_static("_IsLogLevelEnabled", &_VLoggingImpl::_IsLogLevelEnabled, nb::arg("logType_"))
        .def_static("_IsSilentFwLogLevel", &_VLoggingImpl::_IsSilentFwLogLevel)
        .def_static("_HMDivCE", &_VLoggingImpl::_HMDivCEObject)
        .def_static(
            "_HMDivCG",
            [](nb::handle rs_) {
                if (!_VLoggingImpl::_HMDivCG(rs_)) throw nb::type_error("_HMDivCG(): rs_ must be a run state or None");
            },
            nb::arg("rs_").none())
        .def_static(
            "_DepInjection",
            [](_EDepInjCmd dinjCmd_, Truthy bSM_) { _VLoggingImpl::_DepInjection(dinjCmd_, bSM_); },
            nb::arg("dinjCmd_"), nb::arg("bSM_").none())
        .def_prop_ro_static("_VLOG_PFX", [](nb::handle) { return _VLoggingImpl::_VLOG_PFX(); });
}

// A message-only early logging function.
template <void (*F)(nb::handle)>
void DefMsg(nb::module_& m, const char* name_) {
    m.def(name_, [](nb::handle msg_) { F(msg_); }, nb::arg("msg_").none());
}

// A message function with one flag (bForce_ or bAC_ or bPFX_).
template <void (*F)(nb::handle, bool)>
void DefMsgFlag(nb::module_& m, const char* name_, const char* flag_, bool default_) {
    m.def(name_, [](nb::handle msg_, Truthy b_) { F(msg_, b_); }, nb::arg("msg_").none(),
          nb::arg(flag_).none() = default_);
}

// An error-code function without bECSM_.
template <void (*F)(nb::handle, nb::handle)>
void DefEC(nb::module_& m, const char* name_) {
    m.def(name_, [](nb::handle errCode_, nb::handle msg_) { F(errCode_, msg_); }, nb::arg("errCode_").none(),
          nb::arg("msg_").none() = nb::none());
}

// An error-code function with bECSM_.
template <void (*F)(nb::handle, nb::handle, bool)>
void DefECS(nb::module_& m, const char* name_) {
    m.def(name_, [](nb::handle errCode_, nb::handle msg_, Truthy b_) { F(errCode_, msg_, b_); },
          nb::arg("errCode_").none(), nb::arg("msg_").none() = nb::none(), nb::arg("bECSM_").none() = false);
}

void BindFunctions(nb::module_& m) {
    namespace k = tarvikrte::kafura;
    m.def(
        "_PutLR",
        [](nb::handle lrec_, nb::handle color_, nb::handle logType_) {
            nb::object color = color_.is_none() ? native::ToPy(_EColorCode::NONE) : nb::borrow(color_);
            nb::object logType = logType_.is_none() ? native::ToPy(_ELRType::LR_FREE) : nb::borrow(logType_);
            _Zusumol::_GetInstance()->_PutLR(lrec_, color, logType);
        },
        // The defaults are the members themselves, taken when the module loads.
        nb::arg("lrec_").none(), nb::arg("color_").none() = native::ToPy(_EColorCode::NONE),
        nb::arg("logType_").none() = native::ToPy(_ELRType::LR_FREE));

    m.def(
        "_VPrint",
        [](std::optional<_ELogType> logType_, nb::handle msg_, nb::handle errCode_, Truthy bForce_,
           Truthy bECSM_) { k::_VPrint(logType_, msg_, errCode_, bForce_, bECSM_); },
        nb::arg("logType_").none(), nb::arg("msg_").none(), nb::arg("errCode_").none(),
        nb::arg("bForce_").none() = false, nb::arg("bECSM_").none() = false);
    m.def("_GetColor", &k::_GetColor, nb::arg("logType_"));
    m.def("_IsReleaseModeEnabled", &k::_IsReleaseModeEnabled);

    m.def("_LogNewline", &k::_LogNewline);
    DefMsgFlag<&k::_LogFree>(m, "_LogFree", "bPFX_", true);
    DefMsg<&k::_XLogTrace>(m, "_XLogTrace");
    DefMsg<&k::_XLogDebug>(m, "_XLogDebug");
    DefMsg<&k::_LogInfo>(m, "_LogInfo");
    DefMsgFlag<&k::_XLogInfo>(m, "_XLogInfo", "bAC_", false);
    DefMsgFlag<&k::_LogKPI>(m, "_LogKPI", "bForce_", false);
    DefMsgFlag<&k::_LogUrgentWarning>(m, "_LogUrgentWarning", "bForce_", false);
    DefMsgFlag<&k::_LogWarning>(m, "_LogWarning", "bForce_", false);
    DefMsgFlag<&k::_XLogWarning>(m, "_XLogWarning", "bAC_", false);
    DefEC<&k::_LogErrorEC>(m, "_LogErrorEC");
    DefECS<&k::_XLogErrorEC>(m, "_XLogErrorEC");
    DefEC<&k::_LogNotSupportedEC>(m, "_LogNotSupportedEC");
    DefEC<&k::_XLogNotSupportedEC>(m, "_XLogNotSupportedEC");
    DefEC<&k::_LogFatalEC>(m, "_LogFatalEC");
    DefECS<&k::_XLogFatalEC>(m, "_XLogFatalEC");
    DefEC<&k::_LogBadUseEC>(m, "_LogBadUseEC");
    DefEC<&k::_LogImplErrorEC>(m, "_LogImplErrorEC");
    DefEC<&k::_LogNotImplementedEC>(m, "_LogNotImplementedEC");
    DefEC<&k::_LogSysErrorEC>(m, "_LogSysErrorEC");
    DefECS<&k::_LogSysExceptionEC>(m, "_LogSysExceptionEC");
    m.def(
        "_PrintException", [](nb::handle anyXcp_, Truthy b_) { k::_PrintException(anyXcp_, b_); },
        nb::arg("anyXcp_").none(), nb::arg("bForce_").none() = false);

    m.def(
        "_LogOEC", [](Truthy bFatal_, nb::handle errCode_) { k::_LogOEC(bFatal_, errCode_); },
        nb::arg("bFatal_").none(), nb::arg("errCode_").none());
    m.def("_HMDivCE", &_VLoggingImpl::_HMDivCEObject);
    m.def("_GetFormattedTraceback", &k::_GetFormattedTraceback);
    m.def("_GetFirstFatalError", &k::_GetFirstFatalError);
    m.def("_IsVSystemExitEnabled", &k::_IsVSystemExitEnabled);
    m.def(
        "_SetVSystemExitStatus", [](Truthy b_) { k::_SetVSystemExitStatus(b_); },
        nb::arg("bVSysExitEnabled_").none());
    m.def("_ClearLogHistory", &k::_ClearLogHistory);
}

}  // namespace

TARVIK_MODULE(kafura, m) {
    // The colours and record types of the lines are bound by the log reader's definitions.
    nb::module_::import_("tarvikrte._rfw.fwssys.fwcore.logrd.bopafe");
    BindFatalError(m);
    BindLoggingImpl(m);
    BindVSystemExit(m);
    BindFunctions(m);
    // From now on the object foundation's reports become auto-generated fault lines.
    kafura::_InstallReportHandlers();
}
