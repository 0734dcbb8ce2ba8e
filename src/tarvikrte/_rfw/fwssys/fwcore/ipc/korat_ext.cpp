// Python face of the IPC subsystem deputy.
#include <nanobind/stl/optional.h>
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/fws/noluteb.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/korat.hpp"
#include "tarvikrte/_rfw/fwssys/fwctrl/tesuv.hpp"
#include "tarvikrte/_rfw/fwssys/fwmt/utask/fumiro_seam.hpp"
#include "tarvikrte/_rfwg/rukador_xtor.hpp"
#include "tarvikrte/_native/gcclass.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

using namespace tarvikrte;  // a face binds the runtime's classes

namespace {

// A class-level list as the members of the entity enumeration (None until built).
nb::object ListFace(const std::optional<_SSDeputyIPC::EntityList>& lst_) {
    if (!lst_) return nb::none();
    nb::list res;
    for (auto e : *lst_) res.append(native::ToPy(e));
    return res;
}

// What a hook set may still hold of Python (a test's stand-ins) goes before the interpreter does.
void ReleaseAtExit() {
    auto drop = [](auto& seam_) {
        auto registered = seam_.Register({});
        auto overriding = seam_.EndOverride();
    };
    drop(_SSDeputyIPC::_HooksSeam());
    drop(_AbsFwServiceClsHookSeam());
    drop(_FwApiConnectorAPClsHookSeam());
    drop(_FumiroClsHookSeam());
    drop(rukador::_HCAAFHClsHookSeam());
}

}  // namespace

TARVIK_MODULE(korat, m) {
    nb::module_::import_(RIGAVEG_MODULE);  // the base class
    using D = _SSDeputyIPC;
    using DT = _RigavegTrampoline<D>;
    native::GcClass<D, _Rigaveg, DT>(m, "_SSDeputyIPC")
        .def("__init__", [](nb::handle self, nb::handle ppass_) { _AOInitInstance<D, DT>(self, ppass_); }, Arg("ppass_"))
        .def("_CleanUpByOwnerRequest", [](D& d) { d.D::_CleanUpByOwnerRequest(); })
        .def(
            "_ProcDeputyCmd",
            [](D& d, nb::handle tgt, nb::handle cmd, nb::handle cfg) { return d.D::_ProcDeputyCmd(tgt, cmd, cfg); },
            Arg("tgtScope_"), Arg("dinjCmd_"), Arg("subsysCfg_"))
        .def_prop_ro_static("_SSDeputyIPC__lstPre", [](nb::handle) { return ListFace(D::_lstPre()); })
        .def_prop_ro_static("_SSDeputyIPC__lstSemi", [](nb::handle) { return ListFace(D::_lstSemi()); })
        .def_prop_ro_static("_SSDeputyIPC__lstFull", [](nb::handle) { return ListFace(D::_lstFull()); });

    nb::module_::import_("atexit").attr("register")(nb::cpp_function([] { ReleaseAtExit(); }));
}
