// Python face of the framework main task _Beprak. The module registers how the life-cycle proxy
// makes the main task (the main-task factory).
#include <nanobind/stl/optional.h>
#include <nanobind/stl/shared_ptr.h>
#include "tarvikrte/_native/gcclass.hpp"
#include "tarvikrte/_native/iface.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif_init.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/ladin.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/fws/beprak.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/duram.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/gemora.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/kedriz.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/zatek.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/lcmn/bobnip.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {
using B = _Beprak;
using Tramp = _AbsKozofuTrampoline<B>;
}  // namespace

TARVIK_MODULE(beprak, m) {
    nb::module_::import_("tarvikrte._rfw.fwssys.fwcore.ipc.tsk.kozofu");  // the framework task
    nb::object iface = nb::module_::import_("tarvikrte._rfw.fwssys.assys.ifs.bagnut").attr("_IBeprak");
    nb::module_::import_(LANUM_MODULE);   // the main runnable

    auto cls = native::GcClass<B, _Kozofu, Tramp>(m, "_Beprak");
    cls.def(
        "__init__",
        [](nb::handle self, nb::handle lcMon) {
            if (_AOInitInstance<B, Tramp>(self)) nb::inst_ptr<B>(self)->_ConstructBeprak(_InterfaceOf<_LcMonitorImpl>(lcMon));
        },
        Arg("lcMon_"));
    cls.def("_StartBeprak", [](B& b, nb::handle s) { return b._StartBeprak(_InterfaceOf<_BinarySemaphore>(s)); }, Arg("semStart_"));
    cls.def(
        "_StopBeprak", [](B& b, nb::handle s) { return b._StopBeprak(_InterfaceOf<_BinarySemaphore>(s)); },
        Arg("semStop_") = nb::none());
    cls.def("_FinalizeCustomSetup", [](B& b) { return b._FinalizeCustomSetup(); });
    cls.def(
        "_ProcShutdownAction",
        [](B& b, nb::handle a, nb::handle c, nb::handle, nb::handle) -> nb::object {
            // The main runnable's action answers none.
            if (b._HandShutdownAction(native::MemberOf<_ELcSDRequest>(a), !IsNone(c))) return nb::none();
            return nb::bool_(false);
        },
        Arg("sdAction_"), Arg("failedCompID_") = nb::none(), Arg("frcError_") = nb::none(), Arg("atask_") = nb::none());
    cls.def("_CleanUp", [](B& b) { b.B::_CleanUp(); });
    cls.def_static("_Beprak__GetSgltn", [] { return _PyFaceOf(B::__sgltn()); });
    cls.def_prop_ro("_Beprak__mp", [](B& b) { return b._profile().face(); });
    cls.def_prop_ro("_Beprak__mr", [](B& b) { return b._runnable().face(); });
    native::ImplementsBound(iface, cls);

    _BeprakFactorySeam().Register(
        [](nb::handle lcMon_) { return _Beprak::_Create(_InterfaceOf<_LcMonitorImpl>(lcMon_)); });
}
