// Python face of the log reader agent.
#include <nanobind/stl/shared_ptr.h>
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logrd/zusumol.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {

// Defaults of _PutLR, resolved at call time (the record enumerations are bound by bopafe).
nb::object ColorOrDefault(nb::handle color_) {
    return color_.is_none() ? native::ToPy(_EColorCode::NONE) : nb::borrow(color_);
}
nb::object TypeOrDefault(nb::handle logType_) {
    return logType_.is_none() ? native::ToPy(_ELRType::LR_FREE) : nb::borrow(logType_);
}

}  // namespace

TARVIK_MODULE(zusumol, m) {
    nb::class_<_Zusumol>(m, "_Zusumol")
        .def(nb::new_([] { return _Zusumol::_New(); }))
        .def(
            "_PutLR",
            [](_Zusumol& self, nb::handle lrec_, nb::handle color_, nb::handle logType_) {
                self._PutLR(lrec_, ColorOrDefault(color_), TypeOrDefault(logType_));
            },
            nb::arg("lrec_").none(), nb::arg("color_").none() = nb::none(),
            nb::arg("logType_").none() = nb::none())
        .def_static("_GetInstance", &_Zusumol::_GetInstance)
        .def_prop_ro("_isValid", &_Zusumol::_isValid)
        .def_prop_ro("_Zusumol__isA", &_Zusumol::isCollecting)
        .def("_AActivate", &_Zusumol::_AActivate)
        .def(
            "_ADeactivate",
            [](_Zusumol& self, Truthy bCSEnabled_, nb::handle bHLEnabled_, nb::handle lrds_) {
                self._ADeactivate(bCSEnabled_, bHLEnabled_, lrds_);
            },
            nb::arg("bCSEnabled_").none(), nb::arg("bHLEnabled_").none() = nb::none(),
            nb::arg("lrds_").none() = nb::none())
        .def("_CleanUp", &_Zusumol::_CleanUp)
        .def_static(
            "_Zusumol__ChkHL", [](nb::handle bHLEnabled_) { return _Zusumol::_ChkHL(bHLEnabled_); },
            nb::arg("bHLEnabled_").none() = nb::none())
        // The runtime configuration the agent watches: the runtime configuration or another
        // implementation of its interface, or None.
        .def_prop_rw(
            "_Zusumol__r", [](const _Zusumol& self) { return _PyFaceOf(self.runtimeConfig()); },
            [](_Zusumol& self, nb::handle rtc_) {
                std::shared_ptr<_IGunim> rtc = _InterfaceOf<_IGunim>(rtc_);
                if (!rtc && !native::IsNone(rtc_)) throw nb::type_error("_Zusumol__r: not a runtime configuration");
                self.SetRuntimeConfig(std::move(rtc));
            },
            nb::for_setter(nb::arg("rtc_").none()))
        .def_prop_ro_static("_Zusumol__sgltn", [](nb::handle) { return _Zusumol::_SgltnSeam().Get(); });
    m.attr("_Zusumol").attr("_Zusumol__ES") = nb::str(_Zusumol::_ES.data(), _Zusumol::_ES.size());

    // The agent still registered when the interpreter exits lets go of the service and records it
    // holds while Python still runs. Registered at import, so it runs after the exit handlers of
    // everything that logs later; a line logged after it goes to a new agent in direct mode.
    nb::module_::import_("atexit").attr("register")(nb::cpp_function(
        [] {
            if (auto agent = _Zusumol::_SgltnSeam().Get()) agent->_CleanUp();
        },
        nb::name("_DropLogReaderAgentAtExit")));
}
