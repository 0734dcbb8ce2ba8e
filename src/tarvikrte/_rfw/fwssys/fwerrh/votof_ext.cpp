// Python face of the task error handler base _Votof.
#include <nanobind/stl/optional.h>
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/votof.hpp"

using namespace tarvikrte;
namespace nb = nanobind;

TARVIK_MODULE(votof, m) {
    nb::module_::import_(PITSOM_MODULE);  // the base class
    using V = _Votof;
    native::BindEnum<_EVotofCBID>(m);
    nb::class_<V, _Pitsom, _VotofTrampoline<V>> cls(m, "_Votof",
                                                     nb::type_slots(native::GcSlots<V, &V::_GcTraverse, &V::_GcClear>()));
    cls.def("__init__", [](nb::handle self) { _AOInitInstance<V, _VotofTrampoline<V>>(self); });
    cls.def("_ProcUnhandledXcp", [](V& v, nb::handle xcp_) { return v.V::_ProcUnhandledXcp(xcp_); },
            nb::arg("xcp_").none());
    cls.def("_ProcErrors", [](V& v, nb::handle b) { return v.V::_ProcErrors(native::Truth(b)); },
            nb::arg("bCheckForFEOnly_").none() = false);
    cls.def_prop_ro("_isSetUp", [](V& v) { return v._isSetUp(); });
    cls.def("_SetUpPcEH", [](V& v, nb::handle ma) { v._SetUpPcEH(ma); }, nb::arg("ma_").none());
    cls.def_prop_ro("_isForeignErrorListener", [](V& v) -> nb::object {
        std::optional<bool> b = v._isForeignErrorListener();
        return b ? nb::object(nb::bool_(*b)) : nb::none();
    });
    cls.def(
        "_AddError", [](V& v, nb::handle e, nb::handle f) { return v.V::_AddError(e, native::Truth(f)); },
        nb::arg("euEEntry_").none(), nb::arg("bForceOperation_").none() = false);
    cls.def(
        "_ProcErrorHandlerCallback",
        [](V& v, nb::handle id, nb::handle fe, nb::handle lst) { return v.V::_ProcErrorHandlerCallback(id, fe, lst); },
        nb::arg("cbID_").none(), nb::arg("curFE_").none() = nb::none(), nb::arg("lstFFE_").none() = nb::none());
    cls.def("_CleanUp", [](V& v) { v.V::_CleanUp(); });
}
