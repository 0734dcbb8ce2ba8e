// Python face of the life-cycle proxy client base _Pitsom.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/shared_ptr.h>
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/pitsom.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/pitsom_bind.hpp"

using namespace tarvikrte;
namespace nb = nanobind;

TARVIK_MODULE(pitsom, m) {
    nb::module_::import_(FIBLIF_MODULE);  // the base class
    using P = _Pitsom;
    nb::class_<P, _AbsSlotsObject, _PitsomTrampoline<P>> cls(
        m, "_Pitsom", nb::type_slots(native::GcSlots<P, &P::_GcTraverse, &P::_GcClear>()));
    cls.def("__init__", [](nb::handle self) { _AOInitInstance<P, _PitsomTrampoline<P>>(self); });
    BindPitsomOps<P>(cls);
    cls.def("_CleanUp", [](P& p) { p.P::_CleanUp(); });
}
