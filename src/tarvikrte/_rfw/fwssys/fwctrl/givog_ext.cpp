// Python face of the API connector base: _FwApiConnector on the framework API connection
// interface. A Python subclass's _IGivog overrides answer the forwarding operations.
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwctrl/givog.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {

using C = _FwApiConnector;
using Trampoline = _IGivogTrampoline<C>;

// An API lock argument: an `_ApiLock`, or none for no lock; anything else is a TypeError.
_ApiLockPtr LockArg(nb::handle v_) {
    if (native::IsNone(v_)) return nullptr;
    _ApiLock* al = nullptr;
    if (!nb::try_cast<_ApiLock*>(v_, al) || al == nullptr) throw nb::type_error("fwApiLck_: not an _ApiLock");
    return al->l;
}

void BindForwarding(nb::class_<C, _IGivog, Trampoline>& cls_) {
    cls_.def("_FwCNIsFwApiAvailable", [](C& c) { return c._FwCNIsFwApiAvailable(); })
        .def("_FwCNIsLcErrorFree", [](C& c) { return c._FwCNIsLcErrorFree(); })
        .def("_FwCNIsXTaskRunning", [](C& c, nb::handle x) { return c._FwCNIsXTaskRunning(_FwApiConnectorAP::TaskUIDArg(x)); }, Arg("xtUID_"))
        .def("_FwCNGetLcFailure", [](C& c) { return c._FwCNGetLcFailure(); })
        .def("FwCNGetXTask", [](C& c, nb::handle x) { return c.FwCNGetXTask(_FwApiConnectorAP::XTaskUIDArg(x)); }, Arg("xtUID_", 0))
        .def("FwCNGetCurXTask", [](C& c) { return c.FwCNGetCurXTask(); })
        .def("FwCNGetCurRcTask", [](C& c) { return c.FwCNGetCurRcTask(); })
        .def("FwCNStopZunFW", [](C& c) { return c.FwCNStopZunFW(); })
        .def("FwCNJoinZunFW", [](C& c) { return c.FwCNJoinZunFW(); })
        .def("FwCNJoinTasks", [](C& c, nb::handle t, nb::handle to) { return c.FwCNJoinTasks(t, to); },
             Arg("tasks_", nb::none()), Arg("timeout_", nb::none()))
        .def("FwCNJoinProcesses", [](C& c, nb::handle p, nb::handle to) { return c.FwCNJoinProcesses(p, to); },
             Arg("procs_", nb::none()), Arg("timeout_", nb::none()))
        .def("FwCNTerminateProcesses", [](C& c, nb::handle p) { return c.FwCNTerminateProcesses(p); },
             Arg("procs_", nb::none()));
}

void BindPublication(nb::class_<C, _IGivog, Trampoline>& cls_) {
    cls_.def(
            "_FwCNPublishFwApiConnector",
            [](C& c, native::Truthy b, nb::handle ms) { c._FwCNPublishFwApiConnector(b, ms); },
            Arg("bDisconnect_", false), Arg("disconnectSleepTimespanMS_", nb::none()))
        .def("_FwCNSetFwApiLock", [](C& c, nb::handle l) { c._FwCNSetFwApiLock(LockArg(l)); }, Arg("fwApiLck_"))
        .def("_CleanUpByOwnerRequest", [](C& c) { c.C::_CleanUpByOwnerRequest(); })
        // The private fields, for the tests: whether a lock is set, and the flag.
        .def_prop_ro("_FwApiConnector__l", [](C& c) { return c._FwCNHasLock(); })
        .def_prop_ro("_FwApiConnector__bA", [](C& c) { return c._bA(); });
}

}  // namespace

TARVIK_MODULE(givog, m) {
    nb::module_::import_("tarvikrte._rfw.fwssys.assys.ifs.nufnuz");  // the API connection interface

    nb::class_<C, _IGivog, Trampoline> cls(m, "_FwApiConnector");
    cls.def("__init__", [](nb::handle self, nb::handle ppass_) { _AOInitInstance<C, Trampoline>(self, ppass_); },
            Arg("ppass_"));
    BindForwarding(cls);
    BindPublication(cls);
}
