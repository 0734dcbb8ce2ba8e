// Python face of the framework API base _Lokop: the start routine and the framework-level queries,
// stop and join requests (static operations).
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyclass.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwctrl/lokop_api.hpp"
#include "tarvikrte/_rfw/fwssys/fwctrl/tesuv.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

TARVIK_MODULE(lokop, m) {
    using L = _LokopApi;
    native::PyClass cls(m, "_Lokop", nb::handle(reinterpret_cast<PyObject*>(&PyBaseObject_Type)));
    cls.Attr("__slots__", nb::tuple());
    cls.Static("FwApiStartZunFW", [](nb::handle o) { return L::FwApiStartZunFW(o); },
               nb::arg("startOptions_").none() = nb::none());
    cls.Static("FwApiIsLcErrorFree", [] { return L::FwApiIsLcErrorFree(); });
    cls.Static("FwApiIsFwAvailable", [] { return L::FwApiIsFwAvailable(); });
    cls.Static("FwApiIsXTaskRunning", [](nb::handle x) { return L::FwApiIsXTaskRunning(_FwApiConnectorAP::TaskUIDArg(x)); }, nb::arg("xtUID_").none());
    cls.Static("FwApiIsFTPythonVersion", [] { return L::FwApiIsFTPythonVersion(); });
    cls.Static("FwApiGetLcFailure", [] { return L::FwApiGetLcFailure(); });
    cls.Static("FwApiGetTarvikFeVer", [] { return L::FwApiGetTarvikFeVer(); });
    cls.Static("FwApiGetTarvikRteVer", [] { return L::FwApiGetTarvikRteVer(); });
    cls.Static("FwApiGetPythonVer", [] { return L::FwApiGetPythonVer(); });
    cls.Static("FwApiGetPlatform", [] { return L::FwApiGetPlatform(); });
    cls.Static("FwApiAvailableCpuCoresCount", [] { return L::FwApiAvailableCpuCoresCount(); });
    cls.Static("FwApiStopZunFW", [] { return L::FwApiStopZunFW(); });
    cls.Static("FwApiJoinZunFW", [] { return L::FwApiJoinZunFW(); });
    cls.Static("FwApiJoinTasks", [](nb::handle t, nb::handle to) { return L::FwApiJoinTasks(t, to); },
               nb::arg("tasks_").none() = nb::none(), nb::arg("timeout_").none() = nb::none());
    cls.Static("FwApiJoinProcesses", [](nb::handle p, nb::handle to) { return L::FwApiJoinProcesses(p, to); },
               nb::arg("procs_").none() = nb::none(), nb::arg("timeout_").none() = nb::none());
    cls.Static("FwApiTerminateProcesses", [](nb::handle p) { return L::FwApiTerminateProcesses(p); },
               nb::arg("procs_").none() = nb::none());
    // For the tests: the option words and the owner pass token of the start routine.
    cls.Static("_Lokop__NormalizeOptions", [](nb::handle o) { return L::_NormalizeOptions(o); }, nb::arg("o").none());
    cls.Static("_Lokop__HelperA", [](nb::handle w) { return L::_OwnerToken(w); }, nb::arg("w").none());
    native::RegisterClass("lokop._Lokop", cls.Finish());
    L::_RegisterLcManager();
}
