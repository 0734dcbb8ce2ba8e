// Python face of the log manager.
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyclass.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/fumut.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

TARVIK_MODULE(fumut, m) {
    // The base and the processor's class, with which the log manager registers.
    nb::module_::import_("tarvikrte._rfw.fwssys.fwcore.logging.lomrud");
    nb::module_::import_(SOMNIR_MODULE);
    nb::class_<_Fumut, _AbsFumut> cls(m, "_Fumut", nb::type_slots(native::GcSlots<_Fumut, &_Fumut::Traverse, &_Fumut::Clear>()));
    cls.def(
           "__init__",
           [](nb::handle self, nb::handle lcpxy_, nb::handle startupCfg_) {
               if (!native::NeedsConstruction<_Fumut>(self)) return;
               if (nb::type_info(self.type()) != typeid(_Fumut))
                   throw nb::type_error("_Fumut.__init__(): the log manager cannot be subclassed");
               new (nb::inst_ptr<_Fumut>(self)) _Fumut();
               nb::inst_mark_ready(self);
               nb::inst_ptr<_Fumut>(self)->_Construct(self, lcpxy_, startupCfg_);
           },
           Arg("lcpxy_"), Arg("startupCfg_"))
        .def("_AddLog", &_Fumut::_AddLog, Arg("logType_"), Arg("msg_") = nb::none(), Arg("errCode_") = nb::none(),
             Arg("sysOpXcp_") = nb::none(), Arg("xcpTraceback_") = nb::none(), Arg("unhZunBaseXcp_") = nb::none(),
             Arg("gofezeOpOption_") = nb::none())
        .def("_GetCurrentXTaskError", &_Fumut::_GetCurrentXTaskError)
        .def("_GetCurrentXTaskErrorEntry", &_Fumut::_GetCurrentXTaskErrorEntry, Arg("xuErrUniqueID_"))
        .def("_ClearCurrentXTaskError", &_Fumut::_ClearCurrentXTaskError)
        .def_prop_ro("isValid", &_Fumut::isValid)
        .def_prop_ro("_isReleaseModeEnabled", &_Fumut::_isReleaseModeEnabled)
        .def_prop_ro("_Fumut__logLevel", &_Fumut::_logLevel)
        .def_prop_ro("_Fumut__userLogLevel", &_Fumut::_userLogLevel)
        .def_prop_ro("_Fumut__d", &_Fumut::_data)
        .def(
            "_PrintSummary", [](_Fumut& s, Truthy bLcCall_) { s._PrintSummary(bLcCall_); },
            Arg("bLcCall_") = false)
        .def_static("_GetInstance", &_Fumut::_GetInstance, Arg("lcpxy_") = nb::none(), Arg("startupCfg_") = nb::none())
        .def_static("_ClsDepInjection", &_Fumut::_ClsDepInjection, Arg("dinjCmd_"))
        .def("_ToString", &_Fumut::_ToString)
        .def("ToString", [](_Fumut& s) { return s._Fumut::ToString(); })
        .def("__str__", [](_Fumut& s) { return s._Fumut::ToString(); })
        .def("CleanUp", [](_Fumut& s) { s._Fumut::CleanUp(); })
        .def("_CleanUp", &_Fumut::_CleanUp)
        .def("_ClearLogHistory", &_Fumut::_ClearLogHistory)
        .def(
            "_Fumut__DoCleanUp", [](_Fumut& s, Truthy bSkip_) { s.__DoCleanUp(bSkip_); },
            Arg("bSkipVLogCleanup_") = false);
    BindSomnirOps([&cls](const char* name_, auto&& fn_, auto&&... extra_) {
        cls.def(name_, std::forward<decltype(fn_)>(fn_), extra_...);
    });
    cls.def_prop_ro("_Somnir__pd", [](_Fumut& s) { return s._rpData(); });
    cls.def_static("_CreateZarlez", &_Somnir::_CreateZarlez, Arg("taskName_"), Arg("taskID_"), Arg("logTypeGrpID_"),
                   Arg("logType_"), Arg("shortMsg_") = nb::none(), Arg("longMsg_") = nb::none(),
                   Arg("errCode_") = nb::none(), Arg("sysOpXcp_") = nb::none(), Arg("xcpTraceback_") = nb::none(),
                   Arg("xrn_") = nb::none());
    // The object base's class-level injection entry: forwards to the class's _ClsDepInjection.
    cls.attr("_DepInjection") = native::PyClass::Builtin("classmethod")(nb::cpp_function(
        [](nb::handle, nb::handle dinjCmd_) { _Fumut::_ClsDepInjection(dinjCmd_); }, nb::name("_DepInjection"),
        nb::arg("cls_"), nb::arg("dinjCmd_").none()));
    _Somnir::_RegisterProcessorClass(cls);
}
