// Python face of the API glue: the command enumeration _EApiCmdID, the API executor _HMAIF, its
// holder _HCAAFH, the front end's command entries (_ApiCommand) and the public-form factories.
#include <nanobind/stl/shared_ptr.h>
#include "tarvikrte/_native/frontend.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyclass.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwctrl/lokop_api.hpp"
#include "tarvikrte/_rfw/fwssys/fwctrl/tesuv.hpp"
#include "tarvikrte/_rfw/fwssys/fwmp/api/regumil.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/apiimpl/kefedaz.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/apiimpl/samolam.hpp"
#include "tarvikrte/_rfw/fwssys/fwmt/api/fomaba.hpp"
#include "tarvikrte/_rfw/fwssys/fwmt/api/pumled.hpp"
#include "tarvikrte/_rfwa/gunim.hpp"
#include "tarvikrte/_rfwg/rukador_api.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {
using C = _EApiCmdID;
namespace fm = tarvikrte::fomaba;

// The operations of the executor's rows, each bound with the name, parameters and defaults that
// the face of its deliverable binds it with: a call served by one of them is taken, converted and
// refused (with the host's argument error) exactly as the deliverable's own operation does.
template <typename F, typename... Extra>
nb::object Fn(const char* name_, F&& f_, const Extra&... extra_) {
    return nb::cpp_function(std::forward<F>(f_), nb::name(name_), extra_...);
}

auto Msg() { return nb::arg("msg_").none(); }
auto Code() { return nb::arg("errCode_").none(); }
auto Xcp() { return nb::arg("xcp_").none(); }

template <void (*F)(fm::MsgArg)>
nb::object Message(const char* name_) {
    return Fn(name_, [](nb::handle msg_) { F(msg_); }, Msg());
}
// As the logging face: the setters take the error code without default, the loggers with None.
template <void (*F)(fm::MsgArg, fm::ErrCodeArg)>
nb::object MessageCode(const char* name_, bool bCodeRequired_) {
    auto f = [](nb::handle msg_, nb::handle errCode_) { F(msg_, errCode_); };
    return bCodeRequired_ ? Fn(name_, f, Msg(), Code()) : Fn(name_, f, Msg(), Code() = nb::none());
}

nb::object RowOperation(C c_) {
    using L = _LokopApi;
    using R = _Regumil;
    switch (c_) {
        case C::eSendMessage: {
            nb::object dontCare = nb::borrow(xmsgid::Member(xmsgid::Predef::DontCare));
            return Fn("_SendXMsg",
                      [](nb::handle rcv, const _MsgID& lbl, const _MsgID& clr, nb::handle pld) {
                          return _Kefedaz::_SendXMsg(rcv, lbl, clr, _AppPayload(pld));
                      },
                      Arg("rcvID_"), Arg("lblID_") = dontCare, Arg("clrID_") = dontCare, Arg("payload_") = nb::none());
        }
        case C::eBroadcastMessage: {
            nb::object dontCare = nb::borrow(xmsgid::Member(xmsgid::Predef::DontCare));
            return Fn("_BroadcastXMsg",
                      [](const _MsgID& lbl, const _MsgID& clr, nb::handle pld) {
                          return _Kefedaz::_BroadcastXMsg(lbl, clr, _AppPayload(pld));
                      },
                      Arg("lblID_"), Arg("clrID_") = dontCare, Arg("payload_") = nb::none());
        }
        case C::eGetDefaultRunPhaseFrequencyMS:
            return Fn("GetDefaultRunPhaseFrequencyMS", [] { return _Pumled::GetDefaultRunPhaseFrequencyMS(); });
        case C::eGetDefaultRunPhaseMaxProcessingTimeMS:
            return Fn("GetDefaultRunPhaseMaxProcessingTimeMS",
                      [] { return _Pumled::GetDefaultRunPhaseMaxProcessingTimeMS(); });
        case C::eStartZunFW:
            return Fn("FwApiStartZunFW", [](nb::handle o) { return L::FwApiStartZunFW(o); },
                      nb::arg("startOptions_").none() = nb::none());
        case C::eStopZunFW: return Fn("FwApiStopZunFW", [] { return L::FwApiStopZunFW(); });
        case C::eJoinZunFW: return Fn("FwApiJoinZunFW", [] { return L::FwApiJoinZunFW(); });
        case C::eJoinTasks:
            return Fn("FwApiJoinTasks", [](nb::handle t, nb::handle to) { return L::FwApiJoinTasks(t, to); },
                      nb::arg("tasks_").none() = nb::none(), nb::arg("timeout_").none() = nb::none());
        case C::eJoinProcesses:
            return Fn("FwApiJoinProcesses", [](nb::handle p, nb::handle to) { return L::FwApiJoinProcesses(p, to); },
                      nb::arg("procs_").none() = nb::none(), nb::arg("timeout_").none() = nb::none());
        case C::eTerminateProcesses:
            return Fn("FwApiTerminateProcesses", [](nb::handle p) { return L::FwApiTerminateProcesses(p); },
                      nb::arg("procs_").none() = nb::none());
        case C::eIsCurTaskErrorFree: return Fn("_XIsErrorFree", [] { return fm::_XIsErrorFree(); });
        case C::eIsCurTaskFatalErrorFree: return Fn("_XIsFatalErrorFree", [] { return fm::_XIsFatalErrorFree(); });
        case C::eGetCurTaskError: return Fn("_XGetCurrentError", [] { return fm::_XGetCurrentError(); });
        case C::eClearCurTaskError: return Fn("_XClearCurrentError", [] { return fm::_XClearCurrentError(); });
        case C::eSetCurTaskError: return Message<fm::_XSetError>("_XSetError");
        case C::eSetCurTaskErrorEC: return MessageCode<fm::_XSetErrorEC>("_XSetErrorEC", true);
        case C::eSetCurTaskFatalError: return Message<fm::_XSetFatalError>("_XSetFatalError");
        case C::eSetCurTaskFatalErrorEC: return MessageCode<fm::_XSetFatalErrorEC>("_XSetFatalErrorEC", true);
        case C::eIsFwAvailable: return Fn("FwApiIsFwAvailable", [] { return L::FwApiIsFwAvailable(); });
        case C::eIsLcFailureFree: return Fn("FwApiIsLcErrorFree", [] { return L::FwApiIsLcErrorFree(); });
        case C::eIsTaskRunning:
            return Fn("FwApiIsXTaskRunning", [](nb::handle x) { return L::FwApiIsXTaskRunning(_FwApiConnectorAP::TaskUIDArg(x)); },
                      nb::arg("xtUID_").none());
        case C::eIsFTPythonVersion: return Fn("FwApiIsFTPythonVersion", [] { return L::FwApiIsFTPythonVersion(); });
        case C::eGetLcFailure: return Fn("FwApiGetLcFailure", [] { return L::FwApiGetLcFailure(); });
        case C::eGetTarvikFeVersion: return Fn("FwApiGetTarvikFeVer", [] { return L::FwApiGetTarvikFeVer(); });
        case C::eGetTarvikRteVersion: return Fn("FwApiGetTarvikRteVer", [] { return L::FwApiGetTarvikRteVer(); });
        case C::eGetPythonVersion: return Fn("FwApiGetPythonVer", [] { return L::FwApiGetPythonVer(); });
        case C::eGetPlatform: return Fn("FwApiGetPlatform", [] { return L::FwApiGetPlatform(); });
        case C::eGetAvailableCpuCoresCount:
            return Fn("FwApiAvailableCpuCoresCount", [] { return L::FwApiAvailableCpuCoresCount(); });
        case C::eLogTrace: return Message<fm::_XLogTrace>("_XLogTrace");
        case C::eLogDebug: return Message<fm::_XLogDebug>("_XLogDebug");
        case C::eLogInfo: return Message<fm::_XLogInfo>("_XLogInfo");
        case C::eLogWarning: return Message<fm::_XLogWarning>("_XLogWarning");
        case C::eLogError: return Message<fm::_XLogError>("_XLogError");
        case C::eLogErrorEC: return MessageCode<fm::_XLogErrorEC>("_XLogErrorEC", false);
        case C::eLogFatal: return Message<fm::_XLogFatal>("_XLogFatal");
        case C::eLogFatalEC: return MessageCode<fm::_XLogFatalEC>("_XLogFatalEC", false);
        case C::eMepuzel:
            return Fn("_XMepuzel", [](nb::handle msg_, nb::handle xcp_) { fm::_XMepuzel(msg_, xcp_); }, Msg(), Xcp());
        case C::eMepuzelEC:
            return Fn("_XMepuzelEC",
                      [](nb::handle msg_, nb::handle xcp_, nb::handle errCode_) { fm::_XMepuzelEC(msg_, xcp_, errCode_); },
                      Msg(), Xcp(), Code());
        case C::eRtePolicyConfigure: {
            nb::object nole = native::ELineEndingClass().attr("NOLE");
            return Fn("_ConfigureRtePolicy",
                      [](nb::handle p, nb::handle path, nb::handle enc, nb::handle app, nb::handle ip, nb::handle port,
                         nb::handle le) { return _Gunim::_ConfigureRtePolicy(_RteRequest{p, path, enc, app, ip, port, le}); },
                      Arg("fwrtePolicy_"), Arg("fwrdFileSinkPath_") = nb::none(), Arg("fwrdFileSinkEncoding_") = "utf-8",
                      Arg("fwrdFileSinkAppend_") = false, Arg("fwrdTcpSinkIpAddr_") = nb::none(),
                      Arg("fwrdTcpSinkPort_") = nb::none(), Arg("fwrdTcpSinkLineEnding_") = nole);
        }
        case C::eIsCurrentStartMethod:
            return Fn("_MPIsCurrentStartMethod", &R::_MPIsCurrentStartMethod, nb::arg("smID_").none());
        case C::eGetSystemDefaultStartMethodID:
            return Fn("_MPGetSystemDefaultStartMethodID", &R::_MPGetSystemDefaultStartMethodID);
        case C::eIsValidStartMethodName:
            return Fn("_MPIsValidStartMethodName", &R::_MPIsValidStartMethodName, nb::arg("smName_").none());
        case C::eGetDefinedStartMethdsNameList:
            return Fn("_MPGetDefinedStartMethdsNameList", &R::_MPGetDefinedStartMethdsNameList);
        case C::eGetCurrentStartMethodID: return Fn("_MPGetCurrentStartMethodID", &R::_MPGetCurrentStartMethodID);
        case C::eGetCurrentStartMethodName: return Fn("_MPGetCurrentStartMethodName", &R::_MPGetCurrentStartMethodName);
        case C::eMapStartMethodToID:
            return Fn("_MPMapStartMethodToID", &R::_MPMapStartMethodToID, nb::arg("smName_").none());
        case C::eCurrentProcessStartMethodAsString:
            return Fn("_MPCurrentStartMethodAsString", &R::_MPCurrentStartMethodAsString);
        case C::eGetCTask: return Fn("_APGetCurRcTask", [] { return _FwApiConnectorAP::_APGetCurRcTask(); });
        case C::eCreatePayload:
        case C::eRtePolicyGetConfig:
        case C::eCreateRCTA:
        case C::eCreatePA:
            break;  // the entry itself is called
    }
    return nb::none();
}
}  // namespace

TARVIK_MODULE(rukador, m) {
    nb::module_::import_("tarvikrte._rfw.fwssys.fwcore.types.sidalir");  // the enumeration bases
    nb::object cmds = native::BindEnum<_EApiCmdID>(m);
    native::AddMemberProperty<_EApiCmdID>(cmds, "_hpP", [](_EApiCmdID c) { return _ApiCmds::_hpP(c); });
    native::AddMemberProperty<_EApiCmdID>(cmds, "_hpKN", [](_EApiCmdID c) { return nb::str(native::MemberName(c)); });

    m.def("_HMAIF", [](nb::handle apir_) { return rukador::_HMAIF(apir_); }, Arg("apir_"));
    nb::object xtor = m.attr("_HMAIF");

    // The executor installed is kept in C++ and shown as the holder's class attribute by its
    // metaclass (made on the module like every class the helper makes, and taken off it again).
    native::PyClass meta(m, "_HCAAFHMeta", nb::handle(reinterpret_cast<PyObject*>(&PyType_Type)));
    meta.Attr("_HCAAFH__ApiXtor", KeptAttrProperty(rukador::_HCAAFH::Kept()));
    nb::object metaCls = meta.Finish();
    nb::delattr(m, "_HCAAFHMeta");
    native::PyClass holder(m, "_HCAAFH", nb::handle(reinterpret_cast<PyObject*>(&PyBaseObject_Type)));
    holder.Meta(metaCls);
    holder.Attr("__slots__", nb::tuple());
    holder.Static("_HMAI", [] { return rukador::_HCAAFH::_HMAI(); });
    holder.Static(
        "_DepInjection",
        [](nb::handle dinjCmd_) { return rukador::_HCAAFH::_DepInjection(native::MemberOf<_EDepInjCmd>(dinjCmd_)); },
        Arg("dinjCmd_"));
    holder.Static("_HCAAFH__HMAI2", [] { rukador::_HCAAFH::_HMAI2(); });
    rukador::_HCAAFH::_SetUp(holder.Finish(), xtor);
    rukador::RegisterRowOperations(&RowOperation);
    m.attr("_ApiCommand") = rukador::ApiCommandType();

    m.def("_HMCM", [](nb::handle msg_) { return rukador::MakeXMessage(msg_); }, Arg("msg_"));
    m.def("_HMCTE", [](nb::handle terr_) { return rukador::MakeXTaskError(terr_); }, Arg("terr_"));
    m.def("_HMCTX", [](nb::handle txcp_) { return rukador::MakeXTskXcp(txcp_); }, Arg("txcp_"));
    m.def("_HMCPTX", [](nb::handle xcp_) { return rukador::MakePTException(xcp_); }, Arg("xcp_"));
    m.def("_HMCP", [](nb::handle cont_, nb::handle bSkipSerDes_) { return rukador::MakeXPayload(cont_, bSkipSerDes_); },
          Arg("cont_") = nb::none(), Arg("bSkipSerDes_") = false);

    // From now on the runtime hands its objects to user code in their public forms, and the first
    // framework start fills the registry's group 1 and installs the executor.
    rukador::RegisterGlue();
}
