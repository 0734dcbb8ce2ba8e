// Python face of the IPC subsystem deputy.
#include <nanobind/stl/optional.h>
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/fws/noluteb.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/korat.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/rigaveg.hpp"
#include "tarvikrte/_rfw/fwssys/fwctrl/tesuv.hpp"
#include "tarvikrte/_rfw/fwssys/fwmt/utask/fumiro_seam.hpp"
#include "tarvikrte/_rfwg/rukador_xtor.hpp"
#include "tarvikrte/_native/gcclass.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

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
    using D = _SSDeputyIPC;
    auto cls = BindDeputy<D>(m, "_SSDeputyIPC");
    DefProcDeputyCmd<D>(cls);
    cls.def_prop_ro_static("_SSDeputyIPC__lstPre", [](nb::handle) { return ListFace(D::_lstPre()); })
        .def_prop_ro_static("_SSDeputyIPC__lstSemi", [](nb::handle) { return ListFace(D::_lstSemi()); })
        .def_prop_ro_static("_SSDeputyIPC__lstFull", [](nb::handle) { return ListFace(D::_lstFull()); });

    nb::module_::import_("atexit").attr("register")(nb::cpp_function([] { ReleaseAtExit(); }));
}
