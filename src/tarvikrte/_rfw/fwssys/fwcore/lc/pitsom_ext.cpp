// Python face of the life-cycle proxy client base _Pitsom.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/shared_ptr.h>
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/pitsom.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/pitsom_bind.hpp"
#include "tarvikrte/_native/gcclass.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

TARVIK_MODULE(pitsom, m) {
    nb::module_::import_(FIBLIF_MODULE);  // the base class
    using P = _Pitsom;
    auto cls = native::GcClass<P, _AbsSlotsObject, _PitsomTrampoline<P>>(m, "_Pitsom");
    cls.def("__init__", [](nb::handle self) { _AOInitInstance<P, _PitsomTrampoline<P>>(self); });
    BindPitsomOps<P>(cls);
    cls.def("_CleanUp", [](P& p) { p.P::_CleanUp(); });
}
