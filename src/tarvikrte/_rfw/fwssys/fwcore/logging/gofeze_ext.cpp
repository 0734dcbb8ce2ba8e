// Python face of the logging interface. Every argument is taken as the object it is and handed on
// unchanged (the interface validates nothing); flags are taken by their truth value.
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/gofeze.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace gf = tarvikrte::gofeze;

namespace {

// Parameter lists, by the names callers use as keywords.
auto Msg() { return nb::arg("msg_").none(); }
auto Code() { return nb::arg("errCode_").none(); }

// A message-only function.
template <void (*Fn)(gf::MsgArg)>
void DefMessage(nb::module_& m, const char* name) {
    m.def(name, [](nb::handle msg_) { Fn(msg_); }, Msg());
}

// Code first, message optional.
template <void (*Fn)(gf::ErrCodeArg, gf::MsgArg)>
void DefCode(nb::module_& m, const char* name) {
    m.def(name, [](nb::handle errCode_, nb::handle msg_) { Fn(errCode_, msg_); }, Code(), Msg() = nb::none());
}

// Code first, message optional, strict error-code match by flag.
template <void (*Fn)(gf::ErrCodeArg, gf::MsgArg, bool)>
void DefXCode(nb::module_& m, const char* name) {
    m.def(
        name, [](nb::handle errCode_, nb::handle msg_, Truthy bECSM_) { Fn(errCode_, msg_, bECSM_); },
        Code(), Msg() = nb::none(), nb::arg("bECSM_").none() = false);
}

}  // namespace

TARVIK_MODULE(gofeze, m) {
    m.def("_LogOEC", [](Truthy bFatal_, nb::handle errCode_) { gf::_LogOEC(bFatal_, errCode_); },
          nb::arg("bFatal_").none(), Code());
    m.def("_LogNewline", [] { gf::_LogNewline(); });
    DefMessage<gf::_LogFree>(m, "_LogFree");
    DefMessage<gf::_XLogTrace>(m, "_XLogTrace");
    DefMessage<gf::_XLogDebug>(m, "_XLogDebug");
    DefMessage<gf::_LogInfo>(m, "_LogInfo");
    m.def("_XLogInfo", [](nb::handle msg_, Truthy bAC_) { gf::_XLogInfo(msg_, bAC_); }, Msg(),
          nb::arg("bAC_").none() = false);
    DefMessage<gf::_LogKPI>(m, "_LogKPI");
    DefMessage<gf::_LogUrgentWarning>(m, "_LogUrgentWarning");
    DefMessage<gf::_LogWarning>(m, "_LogWarning");
    m.def("_XLogWarning", [](nb::handle msg_, Truthy bAC_) { gf::_XLogWarning(msg_, bAC_); }, Msg(),
          nb::arg("bAC_").none() = false);

    DefCode<gf::_LogErrorEC>(m, "_LogErrorEC");
    DefXCode<gf::_XLogErrorEC>(m, "_XLogErrorEC");
    DefCode<gf::_LogNotSupportedEC>(m, "_LogNotSupportedEC");
    DefCode<gf::_XLogNotSupportedEC>(m, "_XLogNotSupportedEC");
    DefCode<gf::_LogFatalEC>(m, "_LogFatalEC");
    DefXCode<gf::_XLogFatalEC>(m, "_XLogFatalEC");
    DefCode<gf::_LogBadUseEC>(m, "_LogBadUseEC");
    DefCode<gf::_LogImplErrorEC>(m, "_LogImplErrorEC");
    DefCode<gf::_LogNotImplementedEC>(m, "_LogNotImplementedEC");
    DefCode<gf::_LogSysErrorEC>(m, "_LogSysErrorEC");
    m.def(
        "_LogSysExceptionEC",
        [](nb::handle errCode_, nb::handle msg_, nb::handle sysOpXcp_, nb::handle xcpTraceback_) {
            gf::_LogSysExceptionEC(errCode_, msg_, sysOpXcp_, xcpTraceback_);
        },
        Code(), Msg(), nb::arg("sysOpXcp_").none(), nb::arg("xcpTraceback_").none());
    m.def(
        "_XLogSysExceptionEC",
        [](nb::handle errCode_, nb::handle msg_, nb::handle sysOpXcp_, Truthy bECSM_) {
            gf::_XLogSysExceptionEC(errCode_, msg_, sysOpXcp_, bECSM_);
        },
        Code(), Msg(), nb::arg("sysOpXcp_").none(), nb::arg("bECSM_").none() = false);

    m.def("_IsReleaseModeEnabled", [] { return gf::_IsReleaseModeEnabled(); });
    m.def("_PrintException", [](nb::handle anyXcp_) { gf::_PrintException(anyXcp_); }, nb::arg("anyXcp_").none());
    m.def("_PrintSummary", [] { gf::_PrintSummary(); });
    m.def("_GetFormattedTraceback", [] { return gf::_GetFormattedTraceback(); });
    m.def(
        "_LogUnhandledZunBaseXcpEC",
        [](nb::handle errCode_, nb::handle zunBaseXcp_) { gf::_LogUnhandledZunBaseXcpEC(errCode_, zunBaseXcp_); },
        Code(), nb::arg("zunBaseXcp_").none());
    m.def(
        "_CreateLogFatalEC",
        [](Truthy bFW_, nb::handle errCode_, nb::handle msg_, Truthy bDueToXCmdAbort_) {
            return gf::_CreateLogFatalEC(bFW_, errCode_, msg_, bDueToXCmdAbort_);
        },
        nb::arg("bFW_").none(), Code(), Msg() = nb::none(), nb::arg("bDueToXCmdAbort_").none() = false);
    m.def(
        "_CreateLogImplErrorEC",
        [](nb::handle errCode_, nb::handle msg_) { return gf::_CreateLogImplErrorEC(errCode_, msg_); }, Code(),
        Msg() = nb::none());
    m.def("_GetCurrentXTaskError", [] { return gf::_GetCurrentXTaskError(); });
    m.def(
        "_GetCurrentXTaskErrorEntry",
        [](nb::handle xuErrUniqueID_) { return gf::_GetCurrentXTaskErrorEntry(xuErrUniqueID_); },
        nb::arg("xuErrUniqueID_").none());
    m.def("_ClearCurrentXTaskError", [] { return gf::_ClearCurrentXTaskError(); });
    DefCode<gf::_SetXErrorEC>(m, "_SetXErrorEC");
    DefCode<gf::_SetXFatalErrorEC>(m, "_SetXFatalErrorEC");
}
