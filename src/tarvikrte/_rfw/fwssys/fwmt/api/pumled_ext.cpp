// Python face of the task configuration store (_XTaskCfgBase with its nested _ETaskPrfFlag) and of
// the public task configuration (_Pumled).
#include <nanobind/stl/optional.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>
#include "tarvikrte/_native/fwenum.hpp"
#include "tarvikrte/_native/iface.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyclass.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"
#include "tarvikrte/_rfw/fwssys/fwmt/api/pumled.hpp"
#include "tarvikrte/_rfw/fwssys/fwmt/api/pumled_bind.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {

using S = _XTaskCfgBase;
using P = _Pumled;

nb::object MaskOrNone(std::optional<S::Mask> bm_) {
    return bm_ ? native::ToPy(static_cast<_ETaskPrfFlag>(*bm_)) : nb::none();
}

void BindStore(nb::module_& m) {
    nb::class_<S> cls(m, "_XTaskCfgBase");
    cls.def(nb::init<>());
    cls.attr("_XTaskCfgBase__DEFAULT_CYCLIC_MPTS_MS") = S::DEFAULT_CYCLIC_MPTS_MS;
    cls.attr("_XTaskCfgBase__DEFAULT_CYCLIC_RPTS_MS") = S::DEFAULT_CYCLIC_RPTS_MS;

    // Fields and private queries, under their class-private names.
    cls.def_prop_ro("_XTaskCfgBase__bm", [](S& s) { return MaskOrNone(s._bm()); })
        .def_prop_ro("_XTaskCfgBase__an", &S::_an)
        .def_prop_ro("_XTaskCfgBase__mpt", &S::_mpt)
        .def_prop_ro("_XTaskCfgBase__f", &S::_f)
        .def_prop_ro("_XTaskCfgBase__isValid", &S::_isValid)
        .def_prop_ro("_XTaskCfgBase__isInvalid", [](S& s) { return !s._isValid(); })
        .def_prop_ro("_XTaskCfgBase__isDefaultRunFreq", &S::_isDefaultRunFreq);

    // Identity.
    cls.def_prop_ro("_isValid", &S::_isValid)
        .def_prop_ro("_isFrozen", &S::_isFrozen)
        .def_prop_ro("_isMainTask", &S::_isMainTask)
        .def_prop_rw("_isPrivilegedTask", &S::_isPrivilegedTask,
                     [](S& s, Truthy v) { s.set_isPrivilegedTask(v); }, Arg("bPrivileged_"))
        .def_prop_rw("_isSyncTask", &S::_isSyncTask, [](S& s, Truthy v) { s.set_isSyncTask(v); },
                     Arg("bSyncTask_"))
        .def_prop_rw("_aliasName", &S::_aliasName, [](S& s, nb::handle v) { s.set_aliasName(v); },
                     Arg("aliasName_"));

    // Phases, queues, run-phase timing.
    cls.def_prop_rw("_isRunPhaseEnabled", &S::_isRunPhaseEnabled,
                    [](S& s, Truthy v) { s.set_isRunPhaseEnabled(v); }, Arg("bEnableRun_"))
        .def_prop_rw("_isSetupPhaseEnabled", &S::_isSetupPhaseEnabled,
                     [](S& s, Truthy v) { s.set_isSetupPhaseEnabled(v); }, Arg("bEnableSetup_"))
        .def_prop_rw("_isTeardownPhaseEnabled", &S::_isTeardownPhaseEnabled,
                     [](S& s, Truthy v) { s.set_isTeardownPhaseEnabled(v); }, Arg("bEnableTeardown_"))
        .def_prop_ro("_isInternalQueueEnabled", &S::_isInternalQueueEnabled)
        .def_prop_rw("_isExternalQueueEnabled", &S::_isExternalQueueEnabled,
                     [](S& s, Truthy v) { s.set_isExternalQueueEnabled(v); }, Arg("bExternalQueue_"))
        .def_prop_rw("_isExternalQueueBlocking", &S::_isExternalQueueBlocking,
                     [](S& s, Truthy v) { s.set_isExternalQueueBlocking(v); },
                     Arg("bBlockingExtQueue_"))
        .def_prop_ro("_isSingleCycleRunPhase", &S::_isSingleCycleRunPhase)
        .def_prop_rw("_runPhaseFrequencyMS", &S::_runPhaseFrequencyMS,
                     [](S& s, nb::handle v) { s.set_runPhaseFrequencyMS(v); }, Arg("runPhaseFreqMS_"))
        .def_prop_rw("_runPhaseMaxProcessingTimeMS", &S::_runPhaseMaxProcessingTimeMS,
                     [](S& s, nb::handle v) { s.set_runPhaseMaxProcessingTimeMS(v); }, Arg("runPhaseMPTMS_"))
        .def_static("_GetDefaultRunPhaseFreqMS", &S::_GetDefaultRunPhaseFreqMS)
        .def_static("_GetDefaultRunPhaseMaxProcTimeMS", &S::_GetDefaultRunPhaseMaxProcTimeMS);

    // The configuration as a whole.
    cls.def("_CheckFreezeState", &S::_CheckFreezeState)
        .def("_CleanUp", &S::_CleanUp)
        .def("_Freeze", [](S& s, Truthy b) { s._Freeze(b); }, Arg("bCheckMM_") = true)
        .def("_SetMainXTask", [](S& s, Truthy b) { s._SetMainXTask(b); }, Arg("bMainXT_"))
        .def("_Clone", &S::_Clone)
        .def(
            "_AssignProfile",
            [](S& s, nb::handle rhs) -> nb::object { return s._AssignProfile(rhs) ? nb::find(&s) : nb::none(); },
            Arg("rhs_"))
        .def("_ToString", &S::_ToString)
        .def("__str__", &S::_ToString);
    BindNestedTaskPrfFlags<_ETaskPrfFlag>(m, cls);
}

void BindPumled(nb::module_& m) {
    nb::class_<P, _AbsSlotsObject, _AOTrampoline<P>> cls(m, "_Pumled");
    cls.def("__init__", [](nb::handle self) { _AOInitInstance<P>(self); });

    // The store; a configuration holds one from its construction on.
    cls.def_prop_ro("_Pumled__b", [](P& p) { return p._store(); })
        .def_prop_ro("_Pumled__isValid", [](P& p) { return p._store() != nullptr; })
        .def_prop_ro("_Pumled__isInvalid", [](P& p) { return p._store() == nullptr; });

    // Queries and setters of the interface, in its order.
    cls.def_prop_ro("isValid", [](P& p) { return p.isValid(); })
        .def_prop_ro("isFrozen", [](P& p) { return p.isFrozen(); })
        .def_prop_ro("isMainTask", [](P& p) { return p.isMainTask(); })
        .def_prop_rw("isPrivilegedTask", [](P& p) { return p.isPrivilegedTask(); },
                     [](P& p, Truthy v) { p.set_isPrivilegedTask(v); }, Arg("bPrivileged_"))
        .def_prop_rw("isSyncTask", [](P& p) { return p.isSyncTask(); },
                     [](P& p, Truthy v) { p.set_isSyncTask(v); }, Arg("bSyncTask_"))
        .def_prop_rw("aliasName", [](P& p) { return p.aliasName(); },
                     [](P& p, nb::handle v) { p.set_aliasName(v); }, Arg("aliasName_"))
        .def_prop_ro("isRunPhaseEnabled", [](P& p) { return p.isRunPhaseEnabled(); })
        .def_prop_rw("isSetupPhaseEnabled", [](P& p) { return p.isSetupPhaseEnabled(); },
                     [](P& p, Truthy v) { p.set_isSetupPhaseEnabled(v); }, Arg("bEnableSetup_"))
        .def_prop_rw("isTeardownPhaseEnabled", [](P& p) { return p.isTeardownPhaseEnabled(); },
                     [](P& p, Truthy v) { p.set_isTeardownPhaseEnabled(v); }, Arg("bEnableTeardown_"))
        .def_prop_ro("isInternalQueueEnabled", [](P& p) { return p.isInternalQueueEnabled(); })
        .def_prop_rw("isExternalQueueEnabled", [](P& p) { return p.isExternalQueueEnabled(); },
                     [](P& p, Truthy v) { p.set_isExternalQueueEnabled(v); }, Arg("bExternalQueue_"))
        .def_prop_rw("isExternalQueueBlocking", [](P& p) { return p.isExternalQueueBlocking(); },
                     [](P& p, Truthy v) { p.set_isExternalQueueBlocking(v); }, Arg("bBlockingExtQueue_"))
        .def_static("GetDefaultRunPhaseFrequencyMS", &P::GetDefaultRunPhaseFrequencyMS)
        .def_static("GetDefaultRunPhaseMaxProcessingTimeMS", &P::GetDefaultRunPhaseMaxProcessingTimeMS)
        .def_prop_ro("isCyclicRunPhase", [](P& p) { return p.isCyclicRunPhase(); })
        .def_prop_ro("isSingleCycleRunPhase", [](P& p) { return p.isSingleCycleRunPhase(); })
        .def_prop_rw("runPhaseFrequencyMS", [](P& p) { return p.runPhaseFrequencyMS(); },
                     [](P& p, nb::handle v) { p.set_runPhaseFrequencyMS(v); }, Arg("runPhaseFreqMS_"))
        .def_prop_rw("runPhaseMaxProcessingTimeMS", [](P& p) { return p.runPhaseMaxProcessingTimeMS(); },
                     [](P& p, nb::handle v) { p.set_runPhaseMaxProcessingTimeMS(v); }, Arg("runPhaseMaxProcTimeMS_"));

    // Each operation is this class's own, also when called on an extended configuration.
    _DefMarkedOperation(cls, "ToString", [](P& p) { return p.P::ToString(); });
    _DefMarkedOperation(cls, "CloneProfile", [](P& p) { return p.P::CloneProfile(); });
    _DefMarkedOperation(cls, "_AssignProfile", [](P& p, nb::handle rhs) -> nb::object {
        return p.P::_AssignProfile(rhs) ? nb::cast(p._store()) : nb::none();
    }, Arg("rhs_"));
    cls.def("_Freeze", [](P& p) { p._Freeze(); })
        .def("_CheckFreezeState", [](P& p) { return p._CheckFreezeState(); })
        .def("_SetMainXTask", [](P& p, Truthy b) { p._SetMainXTask(b); }, Arg("bMainXT_"))
        .def("_CleanUp", [](P& p) { p.P::_CleanUp(); });

    native::Implements(native::FindClass("kubnip._ITaskConfig"), cls);
}

}  // namespace

TARVIK_MODULE(pumled, m) {
    nb::module_::import_(SIDALIR_MODULE);  // the enumeration bases and the `override` marker
    nb::module_::import_(FIBLIF_MODULE);   // the object base
    nb::module_::import_(KUBNIP_MODULE);   // the configuration interface
    BindStore(m);
    BindPumled(m);
}
