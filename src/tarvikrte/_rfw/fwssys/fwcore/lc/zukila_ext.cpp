// Python face of the run state _HCLZ.
#include "tarvikrte/_native/gil.hpp"
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/iface.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyclass.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/femeta.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/kafura.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/zukila.hpp"
#include "tarvikrte/_native/gcclass.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {

// The shut-down requests it records as phases, as the proxy definitions (loaded before) built them.
void ShowShutdownRequests(nb::module_& m) {
    nb::handle cls = native::FindEnumClass(native::InfoOf<_ELcSDRequest>().name);
    if (cls.is_valid()) m.attr("_ELcSDRequest") = cls;
}

}  // namespace

TARVIK_MODULE(zukila, m) {
    nb::module_::import_(FIBLIF_MODULE);                           // the base class
    nb::module_::import_("tarvikrte._rfw.fwssys.assys.ifs.deznob");  // the run-state interface

    ShowShutdownRequests(m);

    using H = _HCLZ;
    auto cls = native::GcClass<H, _AbsSlotsObject, _AOTrampoline<H>>(m, "_HCLZ");
    native::NestEnum(m, cls, native::BindEnum<_HCLZK>(m));

    cls.def("__init__", [](nb::handle self) {
        if (_AOInitInstance<H>(self)) H::_SetSingleton(self, false);
    });
    for (auto [name, query] : {std::pair{"_HMLZAA", &H::_HMLZAA}, {"_HMLZAB", &H::_HMLZAB}, {"_HMLZAC", &H::_HMLZAC},
                               {"_HMLZAD", &H::_HMLZAD}, {"_HMLZAE", &H::_HMLZAE}, {"_HMLZAF", &H::_HMLZAF},
                               {"_HMLZAG", &H::_HMLZAG}, {"_HMLZAH", &H::_HMLZAH}, {"_HMLZAJ", &H::_HMLZAJ}})
        cls.def(name, [query](H& h) { return (h.*query)(); });
    cls.def("_HMLZAK", [](H& h) { return h.H::_HMLZAK(); });
    cls.def("_HMLZBB", [](H& h) { return h._HMLZBB(); });
    cls.def_static("_HMLZBA", [] { return _PyFaceOf(H::_HMLZBA()); });
    auto arg = [](const char* name) { return nb::arg(name).none(); };
    cls.def(
        "_HMLZBC",
        [](H& h, Truthy f, Truthy fe, Truthy fx, Truthy ce, Truthy cs, nb::handle ph, Truthy mr) {
            // Truth values first: nothing of the caller runs under the run state's lock.
            const bool b[] = {f, fe, fx, ce, cs, mr};
            // A phase is a shut-down request member; anything else leaves the phase as it is.
            h._HMLZBC(b[0], b[1], b[2], b[3], b[4], native::MemberOf<_ELcSDRequest>(ph), b[5]);
        },
        arg("bFailure_") = false, arg("bFwssmEnabled_") = false, arg("bFwssmExpired_") = false,
        arg("bCsdsEnabled_") = false, arg("bCsdsStopped_") = false, arg("sdPhase_") = nb::none(),
        arg("bSDByMR") = true);
    // The fields, under their class-private names.
    cls.def_prop_ro("_HCLZ__bm", [](H& h) { return native::ToPy(static_cast<_HCLZK>(h._mask())); });
    cls.def_prop_ro("_HCLZ__cph", [](H& h) { return h.H::_HMLZAK(); });
    cls.def_prop_ro("_HCLZ__bMR", [](H& h) { return h._isManagedByMR(); });
    // The text form is empty (the class's private rendering).
    cls.def("_ToString", [](H&) { return nb::str(""); });
    cls.def("__str__", [](H&) { return nb::str(""); });

    native::Implements(native::FindClass(DEZNOB_HCSLZ_CLASS), cls);
    // Every other exit handler may still ask the run state (and would make a new one): it goes last,
    // from the logging's slot too (the runtime configuration's slot lets go of its own).
    native::ReleaseLastAtExit([] {
        _VLoggingImpl::_HMDivCG(std::shared_ptr<_HCSLZ>());
        H::_ReleaseSingletonAtExit();
    });
}
