// Python face of the life-cycle failure view.
#include "tarvikrte/_native/gcclass.hpp"
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/tasnan.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/butesav.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {

using V = _Butesav;

}  // namespace

TARVIK_MODULE(butesav, m) {
    nb::module_::import_(TASNAN_MODULE);  // the component identifiers the views name

    auto cls = native::GcClass<V>(m, "_Butesav");
    cls.def(nb::init<nb::handle, nb::handle, nb::handle, nb::handle, nb::handle, nb::handle>(), nb::kw_only(),
            nb::arg("cid_").none(), nb::arg("ferr_").none(), nb::arg("bFFE_").none(), nb::arg("bRTT_").none(),
            nb::arg("thrdName_").none(), nb::arg("thrdID_").none());
    cls.def_prop_ro("isValid", &V::isValid);
    cls.def_prop_ro("_isInvalid", &V::_isInvalid);
    cls.def_prop_ro("dtaskUID", &V::dtaskUID);
    cls.def_prop_ro("dtaskName", &V::dtaskName);
    cls.def_prop_ro("errorMessage", &V::errorMessage);
    cls.def_prop_ro("errorCode", &V::errorCode);
    cls.def_prop_ro("errorImpact", &V::errorImpact);
    cls.def_prop_ro("lcCompID", &V::lcCompID);
    cls.def_prop_ro("hostThreadID", &V::hostThreadID);
    cls.def_prop_ro("hostThreadName", &V::hostThreadName);
    cls.def_prop_ro("isReportedByPyThread", &V::isReportedByPyThread);
    cls.def_prop_ro("isReportedByKozofu", &V::isReportedByKozofu);
    cls.def_prop_ro("isReportedByBedone", &V::isReportedByBedone);
    cls.def_prop_ro("_isFFE", &V::_isFFE);
    cls.def_prop_ro("_feClone", &V::_feClone);
    cls.def_prop_ro("asCompactString", &V::asCompactString);
    cls.def_prop_ro("asVerboseString", &V::asVerboseString);
    cls.def("ToString", &V::ToString);
    cls.def("__str__", [](const V& v) {
        nb::object s = v.ToString();
        return s.is_none() ? nb::str("") : nb::str(s);
    });
    cls.def("_UpdateTaskInfo", &V::_UpdateTaskInfo, nb::arg("bRTT_").none(), nb::arg("atsk_").none());
    cls.def("CleanUp", &V::CleanUp);
}
