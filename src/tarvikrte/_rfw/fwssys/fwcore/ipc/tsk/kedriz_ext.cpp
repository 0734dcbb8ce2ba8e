// Python face of the task execution card _Kedriz.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/ladin.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/kedriz.hpp"
#include "tarvikrte/_rfw/fwssys/fwmt/mekotu.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_native/gcclass.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

TARVIK_MODULE(kedriz, m) {
    nb::module_::import_(FIBLIF_MODULE);       // the base class
    nb::module_::import_(_Timeout::MODULE);     // the time-outs

    using K = _Kedriz;
    auto cls = native::GcClass<K, _AbsSlotsObject, _AOTrampoline<K>>(m, "_Kedriz");
    cls.def(
        "__init__",
        [](nb::handle self, nb::handle uniqueName_, nb::handle run_, nb::handle mpt_, nb::handle cease_,
           nb::handle bStrict_, nb::handle bPerm_, native::Truthy bLcMon_, nb::handle xtPrfExt_, nb::handle cloneBy_) {
            K::Args a;
            a.uniqueName_ = _TextArgOf(uniqueName_);
            a.runPhaseFreqMS_ = run_;
            a.runPhaseMPTMS_ = mpt_;
            a.cceaseFreqMS_ = cease_;
            a.bStrictTiming_ = bStrict_;
            a.bFRPermission_ = bPerm_;
            a.bLcMonitor_ = bLcMon_;
            if (!native::IsNone(cloneBy_)) {
                a.cloneByCard_ = _Kedriz::FromPython(cloneBy_);
                a.bCloneByNoCard_ = a.cloneByCard_ == nullptr;
            }
            if (!native::IsNone(xtPrfExt_)) {
                a.xtPrfExt_ = _InterfaceOf<_Mekotu>(xtPrfExt_);
                if (!a.xtPrfExt_) throw nb::type_error("xtPrfExt_ must be an extended task configuration");
            }
            a.className_ = nb::cast<std::string>(self.type().attr("__name__"));
            _AOInitInstance<K>(self, a);
        },
        Arg("uniqueName_") = nb::none(), Arg("runPhaseFreqMS_") = nb::none(), Arg("runPhaseMPTMS_") = nb::none(),
        Arg("cceaseFreqMS_") = nb::none(), Arg("bStrictTiming_") = nb::none(), Arg("bFRPermission_") = nb::none(),
        Arg("bLcMonitor_") = nb::none(), Arg("xtPrfExt_") = nb::none(), Arg("cloneBy_") = nb::none());

    // The class constants, under their class-private names.
    cls.attr("_Kedriz__bDEFAULT_STRICT_TIMING") = K::bDEFAULT_STRICT_TIMING;
    cls.attr("_Kedriz__bDEFAULT_LC_FAILURE_REPORT_PERMISSION") = K::bDEFAULT_LC_FAILURE_REPORT_PERMISSION;
    cls.attr("_Kedriz__DEFAULT_CEASE_CYCLE_TIMESPAN_MS") = K::DEFAULT_CEASE_CYCLE_TIMESPAN_MS;
    cls.attr("_Kedriz__DEFAULT_CYCLIC_RUN_PAUSE_TIMESPAN_MS") = K::DEFAULT_CYCLIC_RUN_PAUSE_TIMESPAN_MS;
    cls.attr("_Kedriz__PROC_TIMESPAN_DEVIATION_FACTOR") = K::PROC_TIMESPAN_DEVIATION_FACTOR;
    cls.attr("_Kedriz__PROC_TIMESPAN_DEVIATION_MIN_THRESHOLD") = K::PROC_TIMESPAN_DEVIATION_MIN_THRESHOLD;
    cls.attr("_Kedriz__LC_MONITOR_CYCLIC_MAX_PROC_TIMESPAN_MS") = K::LC_MONITOR_CYCLIC_MAX_PROC_TIMESPAN_MS;
    cls.attr("_Kedriz__DEFAULT_LC_MONITOR_CYCLIC_RUN_PAUSE_TIMESPAN_MS") = K::DEFAULT_LC_MONITOR_CYCLIC_RUN_PAUSE_TIMESPAN_MS;

    cls.def_prop_ro("isValid", [](K& k) { return k.isValid(); });
    cls.def_prop_rw(
        "isLcFailureReportPermissionEnabled", [](K& k) { return k.isLcFailureReportPermissionEnabled(); },
        [](K& k, nb::handle v) {
            // Anything but a flag changes nothing.
            if (native::IsBool(v)) k.setLcFailureReportPermissionEnabled(v.is(Py_True));
        },
        Arg("bEnabled_"));
    cls.def_prop_ro("args", [](K& k) { return k.args(); });
    cls.def_prop_ro("kwargs", [](K& k) { return k.kwargs(); });
    // The runnable hands the card its name in the bytes of TextBytesOf (a lone surrogate kept).
    cls.def_prop_ro("uniqueName", [](K& k) { return HostTextOf(k.uniqueName()); });
    cls.def_prop_rw(
        "runPhaseFreqMS", [](K& k) { return k.runPhaseFreqMS(); }, [](K& k, nb::handle v) { k.setRunPhaseFreqMS(v); },
        Arg("timespanMS_"));
    cls.def_prop_rw(
        "runPhaseMaxProcTimeMS", [](K& k) { return k.runPhaseMaxProcTimeMS(); },
        [](K& k, nb::handle v) { k.setRunPhaseMaxProcTimeMS(v); }, Arg("timespanMS_"));
    cls.def_prop_rw(
        "cyclicCeaseTimespanMS", [](K& k) { return k.cyclicCeaseTimespanMS(); },
        [](K& k, nb::handle v) { k.setCyclicCeaseTimespanMS(v); }, Arg("timespanMS_"));
    cls.def_prop_ro("_revisedPerLcMonCycleTotalProcTimespanMS",
                    [](K& k) { return k._revisedPerLcMonCycleTotalProcTimespanMS(); });
    cls.def_prop_ro("_Kedriz__rmp2", [](K& k) { return k._revisedProcTimespanMS(); });
    cls.def_prop_ro("_Kedriz__bR", [](K& k) { return k._isRecalculationPending(); });
    cls.def_prop_ro("_Kedriz__bS", [](K& k) { return k.isStrictTiming(); });

    cls.def("_SetStartArgs", [](K& k, nb::args a, nb::kwargs kw) { k._SetStartArgs(a, kw); });
    cls.def("_UpdateUniqueName", [](K& k, nb::handle n) { k._UpdateUniqueName(_TextArgOf(n)); }, Arg("uniqueName_"));
    cls.def(
        "_Clone",
        [](K& k, native::Truthy p) -> nb::object {
            _KedrizPtr c = k._Clone(p);
            return c ? nb::cast(c) : nb::none();
        },
        Arg("bPrint_") = false);
    cls.def("_ToString", [](K& k) { return k.K::_ToString(nb::args(), nb::kwargs()); });
    cls.def("_CleanUp", [](K& k) { k.K::_CleanUp(); });
    cls.def_static("_GetLcMonitorCyclicRunPauseTimespanMS", [] { return K::_GetLcMonitorCyclicRunPauseTimespanMS(); });
    cls.def_static(
        "_ClsDepInjection",
        [](_EDepInjCmd c, nb::handle v) {
            // Only an integer of 64 bits is a pause.
            std::optional<long long> pause;
            if (native::IsInt(v)) {
                int overflow = 0;
                const long long ms = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
                if (ms == -1 && PyErr_Occurred()) throw nb::python_error();
                if (overflow == 0) pause = ms;
            }
            return K::_ClsDepInjection(c, pause);
        },
        nb::arg("dinjCmd_"),
        Arg("runPauseTimespanMS_") = nb::none());
    // A span beyond 64 bits is no span: 0, as for one of 0.
    cls.def_static(
        "_Kedriz__GetDeviatedTimespan", [](native::IntArg t) { return t.value ? K::_GetDeviatedTimespan(*t.value) : 0LL; },
        nb::arg("timespan_"));
}
