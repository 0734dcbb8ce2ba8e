// Python face of the multiprocessing utilities.
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_rfw/fwssys/fwmp/api/regumil.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

TARVIK_MODULE(regumil, m) {
    using R = _Regumil;
    nb::class_<R> cls(m, "_Regumil");
    cls.def("__init__", [](nb::handle) {});
    cls.def_static("_MPIsCurrentStartMethod", &R::_MPIsCurrentStartMethod, nb::arg("smID_").none());
    cls.def_static("_MPIsValidStartMethodName", &R::_MPIsValidStartMethodName, nb::arg("smName_").none());
    cls.def_static("_MPGetSystemDefaultStartMethodID", &R::_MPGetSystemDefaultStartMethodID);
    cls.def_static("_MPGetCurrentStartMethodID", &R::_MPGetCurrentStartMethodID);
    cls.def_static("_MPGetCurrentStartMethodName", &R::_MPGetCurrentStartMethodName);
    cls.def_static("_MPMapStartMethodToID", &R::_MPMapStartMethodToID, nb::arg("smName_").none());
    cls.def_static("_MPCurrentStartMethodAsString", &R::_MPCurrentStartMethodAsString);
    cls.def_static("_MPGetDefinedStartMethdsNameList", &R::_MPGetDefinedStartMethdsNameList);
    cls.def_static("_Regumil__IsFWAvailable", &R::_IsFWAvailable);
}
