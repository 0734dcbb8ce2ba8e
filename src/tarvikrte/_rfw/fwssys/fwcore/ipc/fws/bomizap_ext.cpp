// Python face of the process manager service _Bomizap with its nested table entry _ProcEntry. The
// runnable engine finds the run and tear-down callbacks under their names; the framework main
// runnable creates the service through the creator registered here. The class-private members
// are exposed under their mangled names for the tests.
#include <nanobind/stl/shared_ptr.h>
#include "tarvikrte/_native/gcclass.hpp"
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/iface.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/gemora.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/fws/bomizap.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/fws/zizuru.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/duram.hpp"
#include "tarvikrte/_native/pyclass.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/fws/resagul_bind.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {

using B = _Bomizap;
using E = _ProcEntry;

nb::object TableToPy(const B::Table* tbl_) {
    if (tbl_ == nullptr) return nb::none();
    nb::dict d;
    for (const B::Row& r : *tbl_) d[nb::int_(r.first)] = r.second ? nb::cast(r.second) : nb::none();
    return d;
}

// A process UID as the add takes it: an integer that a C++ integer holds (neither boolean is);
// nothing for anything else.
std::optional<long long> ProcessUIDOf(nb::handle puid_) {
    if (!PyLong_Check(puid_.ptr()) || PyBool_Check(puid_.ptr())) return std::nullopt;
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(puid_.ptr(), &overflow);
    if (v == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        return std::nullopt;
    }
    if (overflow != 0) return std::nullopt;
    return v;
}

nb::list KeysToPy(const std::vector<long long>& keys_) {
    nb::list l;
    for (long long k : keys_) l.append(nb::int_(k));
    return l;
}

void BindEntry(nb::handle scope_) {
    native::GcClass<E, _AbsSlotsObject>(scope_, "_ProcEntry")
        .def(
            "__init__",
            [](nb::handle self, nb::handle xpa) {
                if (!native::NeedsConstruction<E>(self)) return;
                new (nb::inst_ptr<E>(self)) E(xpa);
                nb::inst_mark_ready(self);
            },
            Arg("xpa_"))
        .def_prop_ro("_xpAgent", [](E& e) { return e._xpAgent(); })
        .def("_CleanUp", [](E& e) { e.E::_CleanUp(); })
        .def("_ToString", [](E&, nb::args, nb::kwargs) { return nb::none(); });
}

}  // namespace

TARVIK_MODULE(bomizap, m) {
    nb::module_::import_(NOLUTEB_MODULE);  // the service base
    nb::module_::import_(DURAM_MODULE);    // the mutexes
    nb::module_::import_("tarvikrte._rfwpia.fiplud");  // the run-log alert
    nb::module_::import_(TAKUNU_MODULE);   // the interface it implements

    auto cls = BindRunnableClass<B, _AbsFwService>(m, "_Bomizap", &B::_ConstructBomizap);
    BindEntry(cls);
    cls.def_static("_GetInstance", [](Truthy c) { return _PyFaceOf(B::_GetInstance(c)); }, Arg("bCreate_") = false);
    cls.def(
        "_ToString", [](B& b, nb::handle, nb::handle) { return b._ToStringPM(); }, Arg("bVerbose_") = false,
        Arg("annex_") = nb::none());
    cls.def("_CleanUp", [](B& b) { b.B::_CleanUp(); });
    cls.def("_TearDownExecutable", [](B& b) { return b._TearDownExecutable(); });
    cls.def("_RunExecutable", [](B& b) { return b._RunExecutable(); });
    cls.def(
        "_AddProcess",
        [](B& b, nb::handle c, nb::handle u) {
            return b._AddProcess(IsNone(c) ? nullptr : _InterfaceOf<_IXProcConn>(c), ProcessUIDOf(u));
        },
        Arg("xprocConn_"), Arg("puid_"));
    cls.def("_GetJoinableList", [](B& b, nb::handle l) { return b._GetJoinableList(l); }, Arg("lstPIDs_") = nb::none());
    // Of the interface: not overridden, the neutral answer.
    cls.def("_GetXProcesses", [](B& b, nb::handle l) { return b._IBomizap::_GetXProcesses(l); },
            Arg("lstPIDs_") = nb::none());
    cls.def_static("_Bomizap__GetTable", [] { return TableToPy(&B::__GetTable()); });
    cls.def_static(
        "_Bomizap__GetProcEntryList",
        [](Truthy r, Truthy j) { return KeysToPy(B::__GetProcEntryList(r, j)); },
        Arg("bRemovableOnly_") = false, Arg("bJoiniableOnly_") = false);
    cls.def_prop_ro_static("_Bomizap__sgltn", [](nb::handle) { return _PyFaceOf(B::__sgltn()); });
    cls.def_prop_ro_static("_Bomizap__tskPrf", [](nb::handle) { return _PyFaceOf(B::__tskPrf()); });
    cls.def_prop_ro_static("_Bomizap__tbl", [](nb::handle) { return TableToPy(B::__tbl()); });
    cls.def_prop_ro("_Bomizap__ma", [](B& b) { return b._ma(); });
    cls.def_prop_ro("_Bomizap__md", [](B& b) { return b._md(); });
    native::Implements(native::FindClass("takunu._IBomizap"), cls);

    // The framework main runnable creates the service through its creating accessor.
    _FwsCreatorSeam(_EFwsID::eBomizap).Register([] { B::_GetInstance(true); });
}
