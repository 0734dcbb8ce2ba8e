// Python face of the API glue: the command enumeration _EApiCmdID, the API executor _HMAIF, its
// holder _HCAAFH, the front end's command entries (_ApiCommand) and the public-form factories.
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyclass.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfwg/rukador_api.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

TARVIK_MODULE(rukador, m) {
    nb::module_::import_("tarvikrte._rfw.fwssys.fwcore.types.sidalir");  // the enumeration bases
    nb::object cmds = native::BindEnum<_EApiCmdID>(m);
    native::AddMemberProperty<_EApiCmdID>(cmds, "_hpP", [](_EApiCmdID c) { return _ApiCmds::_hpP(c); });
    native::AddMemberProperty<_EApiCmdID>(cmds, "_hpKN", [](_EApiCmdID c) { return nb::str(native::MemberName(c)); });

    m.def("_HMAIF", [](nb::handle apir_) { return rukador::_HMAIF(apir_); }, Arg("apir_"));
    nb::object xtor = m.attr("_HMAIF");

    native::PyClass holder(m, "_HCAAFH", nb::handle(reinterpret_cast<PyObject*>(&PyBaseObject_Type)));
    holder.Attr("__slots__", nb::tuple());
    holder.Attr("_HCAAFH__ApiXtor", nb::none());
    holder.Static("_HMAI", [] { return rukador::_HCAAFH::_HMAI(); });
    holder.Static("_DepInjection", [](nb::handle dinjCmd_) { return rukador::_HCAAFH::_DepInjection(dinjCmd_); },
                  Arg("dinjCmd_"));
    holder.Static("_HCAAFH__HMAI2", [] { rukador::_HCAAFH::_HMAI2(); });
    rukador::_HCAAFH::_SetUp(holder.Finish(), xtor);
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
