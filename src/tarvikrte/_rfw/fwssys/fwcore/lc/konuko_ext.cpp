// Python face of the life-cycle guard _Konuko, its state enumeration and its alive-watch record.
// The 21 state queries and the three guard operations of the interface are the interface class's
// (tasnan), which answer through this class's C++ operations; the bindings here check the
// arguments as the guard's operations define them.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/shared_ptr.h>
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/konuko.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/lcmn/sukigin.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/tekuse.hpp"
#include "tarvikrte/_native/gcclass.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {

using K = _Konuko;
using D = _LcMonData;
using Tramp = _IKonukoTrampoline<K>;

}  // namespace

TARVIK_MODULE(konuko, m) {
    nb::module_::import_(TASNAN_MODULE);  // the guard interface
    nb::module_::import_("tarvikrte._rfw.fwssys.fwcore.lc.tekuse");  // the state it owns
    nb::module_::import_(LIFMEZ_MODULE);  // the manager interface and set-up runner
    nb::module_::import_(SUKIGIN_MODULE);  // the monitor it watches

    nb::object states = native::BindEnum<_EKonukoState>(m);

    // The record keeps what the guard thread reads: a counter or threshold is an integer, the
    // shut-down flag a truth value, the phase a shut-down request; each may be None.
    nb::class_<D, _AbsSlotsObject, _AOTrampoline<D>> data(m, "_LcMonData");
    data.def("__init__", [](nb::handle self, std::optional<long long> t) { _AOInitInstance<D>(self, t); },
             Arg("lcMonAACThreshold_"))
        .def_prop_rw("isShutdownEnabled", &D::isShutdownEnabled, [](D& d, std::optional<bool> v) { d.setShutdownEnabled(v); },
                     nb::for_setter(Arg("vv_")))
        .def_prop_rw("aliveAlarmCounter", &D::aliveAlarmCounter,
                     [](D& d, std::optional<long long> v) { d.setAliveAlarmCounter(v); }, nb::for_setter(Arg("vv_")))
        .def_prop_rw("aliveCounter", &D::aliveCounter, [](D& d, std::optional<long long> v) { d.setAliveCounter(v); },
                     nb::for_setter(Arg("vv_")))
        .def_prop_ro("_hpDivAB", &D::_hpDivAB)
        .def_prop_ro("isAliveAlarmOn", &D::isAliveAlarmOn)
        .def_prop_ro("_LcMonData__trsh", &D::_threshold)
        .def(
            "_Update",
            [](D& d, std::optional<bool> b, std::optional<_ELcSDRequest> p, std::optional<long long> c) { d._Update(b, p, c); },
            Arg("bSDEnabled_"), Arg("curSDPh_"), Arg("aliveCtr_"))
        .def("_ToString", [](D&, nb::args, nb::kwargs) { return nb::none(); })
        .def("_CleanUp", [](D& d) { d.D::_CleanUp(); });

    auto cls = native::GcClass<K, _IKonuko, Tramp>(m, "_Konuko");
    cls.attr("_EKonukoState") = states;
    cls.attr("_LcMonData") = data;
    cls.def(
        "__init__",
        [](nb::handle self, nb::handle ppass_, nb::handle zubesaTIF_) {
            if (_AOInitInstance<K, Tramp>(self, ppass_)) nb::cast<K*>(self)->_Init(_InterfaceOf<_TILcManager>(zubesaTIF_));
        },
        Arg("ppass_"), Arg("zubesaTIF_"));

    // The interface's operations with the guard's argument checks.
    cls.def("_GGetTekuse", [](K& k, Truthy b) { return tasnan_detail::FaceOf(k._GGetTekuse(b)); },
            Arg("bBypassApiLock_") = false);
    cls.def("_GSetLcOperationalState",
            [](K& k, nb::handle c, nb::handle f, nb::handle t) {
                std::shared_ptr<_IKozofu> task = tasnan_detail::TaskArg(t);
                return k._GSetLcOperationalState(tasnan_detail::CompIDArg(c), _LcFlagArg(f), task,
                                                 !IsNone(t) && !task);
            },
            Arg("lcCID_"), Arg("bStartStopFlag_"), Arg("atask_") = nb::none());
    cls.def(
        "_GSetLcFailure",
        [](K& k, nb::handle c, nb::handle e, nb::handle t, Truthy skip, Truthy internal) {
            std::shared_ptr<_IKozofu> task = tasnan_detail::TaskArg(t);
            return k._GSetLcFailure(tasnan_detail::CompIDArg(c), tasnan_detail::ErrorLogArg(e), task,
                                    !IsNone(t) && !task, skip, internal);
        },
        Arg("failedCompID_"), Arg("frcError_"), Arg("atask_") = nb::none(), Arg("bSkipReply_") = false,
        Arg("bInternalCall_") = false);
    cls.def("HasLcCompFRC",
            [](K& k, nb::handle c, nb::handle t) {
                return k.HasLcCompFRC(_FrcCompKey::FromPy(c), _FrcTaskArg::FromPy(t));
            },
            Arg("lcCID_"), Arg("atask_") = nb::none());
    cls.def("GetLcCompFrcView",
            [](K& k, nb::handle c, nb::handle t) {
                return k.GetLcCompFrcView(_FrcCompKey::FromPy(c), _FrcTaskArg::FromPy(t));
            },
            Arg("lcCID_"), Arg("atask_") = nb::none());

    // The guard thread.
    cls.def("_GStart", [](K& k, nb::handle s, nb::handle r) { return k._GStart(s, _InterfaceOf<_ZubesaSetupRunner>(r)); },
            Arg("semStartStop_"),
            Arg("zubesaSetupRunner_"));
    cls.def("_GSetLcMonitorImpl", [](K& k, nb::handle mon) { k._GSetLcMonitorImpl(_InterfaceOf<_LcMonitorImpl>(mon)); },
            Arg("sukigin_"));
    cls.def("_GUpdateRunCycleLoopTimespanMS", [](K& k, nb::handle v) { k._GUpdateRunCycleLoopTimespanMS(K::_MSArg(v)); },
            Arg("rclTSMS_"));
    cls.def_prop_ro("_isGRunning", [](K& k) { return k._isGRunning(); });
    cls.def("_Konuko__RunHThread", [](K& k) { k.__RunHThread(); });

    // Stop, join, text, clean-up.
    cls.def("_GStop", [](K& k, nb::handle s) { k._GStop(s); }, Arg("semStartStop_") = nb::none());
    cls.def("_GJoin", [](K& k) { k._GJoin(); });
    cls.def("_ToString", [](K& k, nb::args a, nb::kwargs kw) { return k.K::_ToString(a, kw); });
    cls.def("_CleanUpByOwnerRequest", [](K& k) { k.K::_CleanUpByOwnerRequest(); });

    // The class-private members and constants, for tests.
    cls.def_prop_ro("_Konuko__isInvalid", [](K& k) { return k.__isInvalid(); });
    cls.def_prop_ro("_Konuko__isGStarted", [](K& k) { return k.__isGStarted(); });
    cls.def_prop_ro("_Konuko__isGStopped", [](K& k) { return k.__isGStopped(); });
    cls.def_prop_ro("_Konuko__isGFailed", [](K& k) { return k.__isGFailed(); });
    for (const char* f : {"__a", "__f", "__h", "__l", "__m", "__s", "__aa", "__am", "__mi", "__md", "__sm", "__st",
                          "__msr", "__mst"})
        cls.def_prop_ro((std::string("_Konuko") + f).c_str(), [f](K& k) { return k._Field(f); });
    cls.attr("_Konuko__DEFAULT_RUN_CYCLE_LOOP_TIMESPAN_MS") = K::__DEFAULT_RUN_CYCLE_LOOP_TIMESPAN_MS;
    cls.attr("_Konuko__LC_MON_ALIVE_ALARM_COUNTER_THRESHOLD") = K::__LC_MON_ALIVE_ALARM_COUNTER_THRESHOLD;
    cls.attr("_Konuko__LOG_ALERT_TIMESPAN_MS") = K::__LOG_ALERT_TIMESPAN_MS;
    cls.attr("_Konuko__LOG_ALERT_AA_TIMESPAN_MS") = K::__LOG_ALERT_AA_TIMESPAN_MS;
    cls.attr("_Konuko__MAX_EXEC_TIME_ALERT_TIMESPAN_MS") = K::__MAX_EXEC_TIME_ALERT_TIMESPAN_MS;
    cls.attr("_Konuko__bMAX_EXEC_TIME_ENABLED") = K::__bMAX_EXEC_TIME_ENABLED;
    cls.attr("_Konuko__bSET_LC_FAILURE_UPON_LC_MON_ALIVE_ALARM") = K::__bSET_LC_FAILURE_UPON_LC_MON_ALIVE_ALARM;
    cls.attr("_Konuko__bIGNORE_MRBL_STATE_UPON_LC_MON_ALIVE_ALARM") = K::__bIGNORE_MRBL_STATE_UPON_LC_MON_ALIVE_ALARM;
    // The process-wide minimum offset (None until fixed), and its rule for a period and a cycle time.
    cls.def_static("_Konuko__MinOffset", []() { return K::__MIN_OFFSET_RELATIVE_TO_LC_MON_CYCLE(); });
    // A cycle time beyond 64 bits is no usable cycle time, like one of 0.
    cls.def_static(
        "_Konuko__FixMinOffset",
        [](nb::handle period, native::IntArg cycleMS) {
            return K::_FixMinOffset(K::_MSArg(period), cycleMS.value.value_or(0));
        },
        Arg("runPhaseFreqMS_"), nb::arg("cycleMS_"));
}
