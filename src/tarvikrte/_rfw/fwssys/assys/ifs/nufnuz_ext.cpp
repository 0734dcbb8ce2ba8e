// Python face of the framework API connection interface: its own operations answer none; a Python
// subclass's overrides answer C++ callers.
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/nufnuz.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {

using G = _IGivog;
using Trampoline = _IGivogTrampoline<G>;

}  // namespace

TARVIK_MODULE(nufnuz, m) {
    nb::module_::import_(FIBLIF_MODULE);  // the owner-protected base

    nb::class_<G, _ProtAbsSlotsObject, Trampoline> cls(m, "_IGivog");
    cls.def("__init__", [](nb::handle self, nb::handle ppass_) { _AOInitInstance<G, Trampoline>(self, ppass_); },
            Arg("ppass_"));
    auto none0 = [](nb::handle) { return nb::none(); };
    auto none1 = [](nb::handle, nb::handle) { return nb::none(); };
    auto none2 = [](nb::handle, nb::handle, nb::handle) { return nb::none(); };
    cls.def("_IsLcErrorFree", none0)
        .def("_IsXTaskRunning", none1, Arg("xtUID_"))
        .def("_GetLcFailure", none0)
        .def("_GetXTask", none1, Arg("xtUID_") = 0)
        .def("_GetCurXTask", none1, Arg("bRcTask_") = false)
        .def("_GetCurRcTask", none0)
        .def("_StopFW", none0)
        .def("_JoinFW", none0)
        .def("_JoinTasks", none2, Arg("tasks_"), Arg("timeout_") = nb::none())
        .def("_JoinProcesses", none2, Arg("procs_"), Arg("timeout_") = nb::none())
        .def("_TerminateProcesses", none1, Arg("procs_") = nb::none())
        .def("_CleanUpByOwnerRequest", none0);
}
