// Python face of the extended task configuration (_Mekotu with its nested _ETaskPrfExtFlag).
#include <nanobind/stl/optional.h>
#include <nanobind/stl/shared_ptr.h>
#include "tarvikrte/_native/fwenum.hpp"
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"
#include "tarvikrte/_rfw/fwssys/fwmt/api/pumled_bind.hpp"
#include "tarvikrte/_rfw/fwssys/fwmt/mekotu.hpp"
#include "tarvikrte/_native/gcclass.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {

using M = _Mekotu;

}  // namespace

TARVIK_MODULE(mekotu, m) {
    nb::module_::import_(SIDALIR_MODULE);  // the enumeration bases and the `override` marker
    nb::module_::import_(PUMLED_MODULE);   // the base class

    auto cls = native::GcClass<M, _Pumled, _AOTrampoline<M>>(m, "_Mekotu");
    cls.def(
        "__init__",
        [](nb::handle self, nb::handle xtCfg_, Truthy bMainXT_, nb::handle rctInst_) {
            _AOInitInstance<M>(self, xtCfg_, bMainXT_, rctInst_);
        },
        Arg("xtCfg_") = nb::none(), Arg("bMainXT_") = false, Arg("rctInst_") = nb::none());

    cls.def_prop_ro("isRcTask", [](M& c) { return c.isRcTask(); })
        .def_prop_ro("_rcTaskInst", &M::_rcTaskInst)
        .def_prop_rw("_utaskMirror", &M::_utaskMirror, [](M& c, nb::handle v) { c.set_utaskMirror(v); }, Arg("utm_"))
        .def_prop_ro("_bookedTaskID", [](M& c) { return c._bookedTaskID(); })
        .def_prop_ro("_bookedTaskIndex", &M::_bookedTaskIndex)
        .def("_BookTaskID", &M::_BookTaskID);

    // Each operation is this class's own; the base class's versions stay reachable through it.
    _DefMarkedOperation(cls, "ToString", [](M& c) { return c.M::ToString(); });
    _DefMarkedOperation(cls, "CloneProfile", [](M& c) { return c.M::CloneProfile(); });
    _DefMarkedOperation(cls, "_AssignProfile", [](M& c, nb::handle rhs) -> nb::object {
        return c.M::_AssignProfile(rhs) ? c._PySelf() : nb::none();
    }, Arg("rhs_"));
    cls.def("_CleanUp", [](M& c) { c.M::_CleanUp(); });

    // Fields, under their class-private names.
    cls.def_prop_ro("_Mekotu__xbm",
                    [](M& c) {
                        std::optional<M::Mask> bm = c._xbm();
                        return bm ? native::ToPy(static_cast<_ETaskPrfExtFlag>(*bm)) : nb::none();
                    })
        .def_prop_ro("_Mekotu__utm", &M::_utaskMirror)
        .def_prop_ro("_Mekotu__i", &M::_rcTaskInst)
        .def_prop_ro("_Mekotu__tid", [](M& c) { return c._bookedTaskID(); })
        .def_prop_ro("_Mekotu__idx", &M::_bookedTaskIndex);

    BindNestedTaskPrfFlags<_ETaskPrfExtFlag>(m, cls);
}
