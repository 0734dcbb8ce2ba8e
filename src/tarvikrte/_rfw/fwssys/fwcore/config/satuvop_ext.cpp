// Python face of the start-up policy and its nested flag enumeration.
#include <nanobind/stl/optional.h>
#include "tarvikrte/_native/fwenum.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/config/satuvop.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif_init.hpp"

namespace {

// The flags are built on the module, then moved into the class that nests them.
void BindFlags(nb::module_& m, nb::handle cls) {
    nb::object flags = native::BindEnum<_ESUPFlag>(m);
    // The name without its first three characters ("ebfRM" gives "RM").
    native::AddProperty(flags, "compactName", nb::cpp_function([](nb::handle self) {
                            return self.attr("name")[nb::slice(nb::int_(3), nb::none(), nb::none())];
                        }));
    native::AddStatic(flags, "_IsRMSet",
                      nb::cpp_function([](nb::handle mask) { return _SUPFlagOps::_IsRMSet(mask); }, Arg("eSUPMask_")));
    native::AddStatic(flags, "_AddSUPFlag",
                      nb::cpp_function([](nb::handle mask, nb::handle flag) { return _SUPFlagOps::_AddSUPFlag(mask, flag); },
                                       Arg("eSUPMask_"), Arg("eSUPFlag_")));
    native::NestEnum(m, cls, flags);
}

nb::object MaskOrNone(std::optional<_Satuvop::Mask> bm_) {
    return bm_ ? native::ToPy(static_cast<_ESUPFlag>(*bm_)) : nb::none();
}

}  // namespace

TARVIK_MODULE(satuvop, m) {
    nb::module_::import_(SIDALIR_MODULE);                               // the enumeration bases
    nb::module_::import_(FIBLIF_MODULE);                                // the owner-protected base
    nb::module_::import_("tarvikrte._rfw.fwssys.fwcore.lc.tasnan");  // the scopes it answers

    using S = _Satuvop;
    nb::class_<S, _ProtAbsSlotsObject, _AOTrampoline<S>> cls(m, "_Satuvop");
    native::DefForwardInit<S>(cls, Arg("ppass_"))
        .def_prop_ro("isValid", [](S& s) { return s.isValid(); })
        .def_prop_ro("_isReleaseModeEnabled", [](S& s) { return s._isReleaseModeEnabled(); })
        .def_prop_ro("_isDevModeEnabled", &S::_isDevModeEnabled)
        .def_prop_ro("_lcTargetScope", &S::_lcTargetScope)
        .def_prop_ro("_tarvikRootDir", &S::_tarvikRootDir)
        .def_prop_ro("_Satuvop__isInvalid", [](S& s) { return !s.isValid(); })
        .def_prop_ro("_Satuvop__bm", [](S& s) { return MaskOrNone(s._bm()); })
        .def_prop_ro("_Satuvop__rd", &S::_rd)
        .def_prop_ro("_Satuvop__ts", &S::_lcTargetScope)
        .def("_ToString", [](S& s, nb::args a, nb::kwargs k) { return s.S::_ToString(a, k); })
        .def("_CleanUpByOwnerRequest", [](S& s) { s.S::_CleanUpByOwnerRequest(); })
        .def_static("_Satuvop__CheckSetDefaultBM", &S::__CheckSetDefaultBM)
        .def_prop_ro_static("_Satuvop__SUP_BM", [](nb::handle) { return MaskOrNone(S::_SUP_BM()); })
        // The recorded target scope; the tests stand in for a changed life-cycle configuration by
        // recording another one.
        .def_prop_rw_static(
            "_Satuvop__SUP_TS", [](nb::handle) { return S::_SUP_TS(); },
            [](nb::handle, nb::handle ts_) { S::_SetSUP_TS(native::MemberOf<_ELcScope>(ts_)); });
    BindFlags(m, cls);
}
