// Python face of the life-cycle monitor data: the parts of a task life-cycle block, the cease
// states and gate flags, the alarm status.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/shared_ptr.h>
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/ladin.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/duram.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/fetuvu.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/gomure.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/kedriz.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/marufe.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/nisipi.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/lcmn/bobnip.hpp"
#include "tarvikrte/_rfwpia/fiplud.hpp"
#include "tarvikrte/_native/gcclass.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {

using CS = _ELcCeaseTLBState;
using Gate = _ELcCeaseGateFlag;

native::HostRef g_datetime{"_datetime", "datetime"};  // the class `datetime` re-exports

// An update's time as the local date and time (datetime.datetime with microseconds), or None.
nb::object DateTimeOf(const std::optional<_LcUpdateStamp>& ut_) {
    if (!ut_) return nb::none();
    // Whole seconds through the host's local time, microseconds added exactly.
    std::int64_t sec = ut_->wallUS / 1'000'000, us = ut_->wallUS % 1'000'000;
    if (us < 0) sec -= 1, us += 1'000'000;
    return g_datetime().attr("fromtimestamp")(sec).attr("replace")(nb::arg("microsecond") = us);
}

// The monitor a Python object is (None: none); anything else is a TypeError.
std::shared_ptr<_LcMonitorImpl> MonitorOf(nb::handle obj_) {
    return _NeedInterfaceOf<_LcMonitorImpl>(obj_, "sukigin_");
}

void BindCeaseStates(nb::module_& m) {
    nb::handle found = native::FindEnumClass(native::InfoOf<CS>().name);
    nb::object cls = found.is_valid() ? nb::borrow(found) : native::BindEnum<CS>(m);
    if (found.is_valid()) m.attr("_ELcCeaseTLBState") = cls;
    native::AddMemberTest(cls, "_isNone", CS::eNone);
    native::AddMemberProperty<CS>(cls, "_isPrepareCeasing", &_LcCeaseStates::_isPrepareCeasing);
    native::AddMemberProperty<CS>(cls, "_isEnterCeasing", &_LcCeaseStates::_isEnterCeasing);
    native::AddMemberProperty<CS>(cls, "_isCeasing", &_LcCeaseStates::_isCeasing);
    native::AddMemberProperty<CS>(cls, "_isDeceased", &_LcCeaseStates::_isDeceased);
    native::AddMemberProperty<CS>(cls, "_isEndingCease", &_LcCeaseStates::_isEndingCease);
}

void BindGateFlags(nb::module_& m) {
    nb::object cls = native::BindEnum<Gate>(m);
    // The flag's name without its "ebf" prefix.
    native::AddProperty(cls, "compactName", nb::cpp_function([](nb::handle self) -> nb::object {
                            nb::object name = self.attr("name");
                            if (!native::IsStr(name)) return name;
                            PyObject* tail = PyUnicode_Substring(name.ptr(), 3, PY_SSIZE_T_MAX);
                            if (tail == nullptr) throw nb::python_error();
                            return nb::steal(tail);
                        }));
    native::AddMemberTest(cls, "_isNone", Gate::ebfNone);
    native::AddMemberTest(cls, "_isCeasingGate", Gate::ebfCeasingGate);
    native::AddMemberTest(cls, "_isPreShutdownGate", Gate::ebfPreShutdownGate);
    auto isSet = [](Gate g) {
        return nb::cpp_function(
            [g](nb::handle mask) { return _BitMaskOps::IsEnumBitFlagSet(mask, native::ToPy(g)); },
            Arg("eLcCeaseGateBitMask_"));
    };
    native::AddStatic(cls, "_IsCeasingGateSet", isSet(Gate::ebfCeasingGate));
    native::AddStatic(cls, "_IsPreShutdownGateSet", isSet(Gate::ebfPreShutdownGate));
    native::AddStatic(cls, "_IsShutdownGateSet", isSet(Gate::ebfShutdownGate));
    native::AddStatic(cls, "AddLcCeaseGateFlag",
                      nb::cpp_function([](nb::handle mask, nb::handle flag) { return _BitMaskOps::AddEnumBitFlag(mask, flag); },
                                       Arg("eLcCeaseGateBitMask_"), Arg("eLcCeaseGateBitFlag_")));
}

void BindStatic(nb::module_& m) {
    using T = _LcStaticTLB;
    nb::class_<T, _AbsSlotsObject, _AOTrampoline<T>> cls(m, "_LcStaticTLB");
    cls.def(
        "__init__",
        [](nb::handle self, nb::handle badge, nb::handle card, Truthy bUTask) {
            // The owner made for the card lives until the part has copied it.
            _AOInitInstance<T>(self, _InterfaceOf<_Nisipi>(badge), _InterfaceOf<_Kedriz>(card).get(), bUTask);
        },
        Arg("tskBadg_"), Arg("xcard_"), Arg("bUTask_"));
    cls.def_prop_ro("isValid", [](T& t) { return t.isValid(); });
    cls.def_prop_ro("isXTaskTLB", [](T& t) { return t.isXTaskTLB(); });
    cls.def_prop_ro("nisipi", [](T& t) { return _PyFaceOf(t.nisipi()); });
    cls.def_prop_ro("xCard", [](T& t) { return _PyFaceOf(t.xCard()); });
    cls.def("_ToString", [](T& t) { return t.T::_ToString(nb::args(), nb::kwargs()); });
    cls.def("_CleanUp", [](T& t) { t.T::_CleanUp(); });
}

void BindDynamic(nb::module_& m) {
    using D = _LcDynamicTLB;
    auto cls = native::GcClass<D, _AbsSlotsObject, _AOTrampoline<D>>(m, "_LcDynamicTLB");
    cls.def(
        "__init__",
        [](nb::handle self, nb::handle st) { _AOInitInstance<D>(self, _NeedInterfaceOf<_LcStaticTLB>(st, "lcStatTLB_")); },
        Arg("lcStatTLB_"));
    cls.def_prop_ro("isValid", [](D& d) { return d.D::isValid(); });
    cls.def_prop_ro("isCleanedUp", [](D& d) { return d.D::isCleanedUp(); });
    cls.def_prop_ro("isRunning", [](D& d) { return d.D::isRunning(); });
    cls.def_prop_ro("isTerminated", [](D& d) { return d.D::isTerminated(); });
    cls.def_prop_ro("lcStaticTLB", [](D& d) { return _PyFaceOf(d.lcStaticTLB()); });
    cls.def_prop_ro("xrNumber", [](D& d) { return d.xrNumber(); });
    cls.def_prop_ro("fetuvu", [](D& d) { return d.fetuvu(); });
    cls.def_prop_ro("taskXPhase", [](D& d) { return d.taskXPhase(); });
    cls.def_prop_ro("updateTime", [](D& d) { return DateTimeOf(d.updateStamp()); });
    cls.def_prop_ro("_isDummyTLB", [](D& d) { return d.D::_isDummyTLB(); });
    cls.def_prop_ro("_isCsdsEnabled", [](D& d) { return d.D::_isCsdsEnabled(); });
    cls.def_prop_ro("_isCsdsRunning", [](D& d) { return d.D::_isCsdsRunning(); });
    cls.def_prop_ro("_lcMonitor", [](D& d) { return _PyFaceOf(d._lcMonitor()); });
    cls.def(
        "_UpdateDynTLB",
        [](D& d, nb::handle rn, nb::handle ph, nb::handle st, OptTruthy cu) {
            // A run number that no 64-bit integer holds is no run number: not updated, as none.
            std::optional<long long> n = native::IntOf<long long>(rn);
            std::optional<bool> c = cu;
            d.D::_UpdateDynTLB(native::NeedMember<_EState>(st, "tskState_"),
                               n, native::NeedMember<_ETaskXPhaseID>(ph, "xphaseID_"), c);
        },
        Arg("euRNumber_") = nb::none(), Arg("xphaseID_") = nb::none(), Arg("tskState_") = nb::none(),
        Arg("bCleanedUp_") = nb::none());
    cls.def(
        "_CreateCeaseTLB",
        [](D& d, nb::handle md, Truthy ending) {
            return _PyFaceOf(d.D::_CreateCeaseTLB(_NeedInterfaceOf<_Mutex>(md, "md_"), ending));
        },
        Arg("md_"), Arg("bEnding_"));
    cls.def_static(
        "_CreateTLB",
        [](nb::handle task, nb::handle badge, nb::handle card, Truthy bUTask) -> nb::object {
            std::shared_ptr<_AbsKozofu> t = _InterfaceOf<_AbsKozofu>(task);
            if (!t) return nb::none();
            return _PyFaceOf(D::_CreateTLB(*t, _InterfaceOf<_Nisipi>(badge), _InterfaceOf<_Kedriz>(card), bUTask));
        },
        Arg("tskInst_"), Arg("tskBadg_"), Arg("xcard_"), Arg("bUTask_"));
    cls.def_static("_GetDummyTLB", [] { return _PyFaceOf(D::_GetDummyTLB()); });
    cls.def_static("_SetLcMonitorImpl", [](nb::handle mon) { D::_SetLcMonitorImpl(MonitorOf(mon)); }, Arg("sukigin_"));
    cls.def_prop_ro_static("_dtlb", [](nb::handle) { return _PyFaceOf(D::_GetDummyTLB()); });
    cls.def_prop_ro_static("_LcDynamicTLB__sgltn", [](nb::handle) { return _PyFaceOf(D::_LinkedMonitor()); });
    cls.def("_ToString", [](D& d) { return d.D::_ToString(nb::args(), nb::kwargs()); });
    cls.def("_CleanUp", [](D& d) { d.D::_CleanUp(); });

    using Y = _LcDummyDynamicTLB;
    nb::class_<Y, D, _AOTrampoline<Y>> dummy(m, "_LcDummyDynamicTLB");
    dummy.def("__init__", [](nb::handle self) { _AOInitInstance<Y>(self); });
    dummy.def_static("_CreateDummyTLB", &Y::_CreateDummyTLB);
    dummy.def_static("_CleanUpDummyTLB", &Y::_CleanUpDummyTLB);
}

void BindCease(nb::module_& m) {
    using C = _LcCeaseTLB;
    auto cls = native::GcClass<C, _AbsSlotsObject, _AOTrampoline<C>>(m, "_LcCeaseTLB");
    // Taken as they are: anything that is no static part or mutex counts as none.
    cls.def(
        "__init__",
        [](nb::handle self, nb::handle st, nb::handle md, Truthy ending) {
            _AOInitInstance<C>(self, _InterfaceOf<_LcStaticTLB>(st), _InterfaceOf<_Mutex>(md), ending);
        },
        Arg("lcStatTLB_"), Arg("md_"), Arg("bEnding_"));
    cls.def_prop_ro("isValid", [](C& c) { return c.C::isValid(); });
    cls.def_prop_ro("ceaseState", [](C& c) { return c.C::ceaseState(); });
    cls.def_prop_ro("ceaseAliveCounter", [](C& c) { return c.C::ceaseAliveCounter(); });
    cls.def_prop_ro("_LcCeaseTLB__cgf", [](C& c) { return c._gateMask(); });
#define TVK_BOBNIP_FLAG_(name) cls.def_prop_ro(#name, [](C& c) { return c.C::name(); });
    TVK_BOBNIP_FLAG_(_isCeasing)
    TVK_BOBNIP_FLAG_(_isEndingCease)
    TVK_BOBNIP_FLAG_(_isDeceased)
    TVK_BOBNIP_FLAG_(_isCeasingGateOpened)
    TVK_BOBNIP_FLAG_(_isPreShutdownGateOpened)
    TVK_BOBNIP_FLAG_(_isShutdownGateOpened)
    TVK_BOBNIP_FLAG_(_isCsdsEnabled)
    TVK_BOBNIP_FLAG_(_isCsdsRunning)
    TVK_BOBNIP_FLAG_(_isCsdsShutdownGateOpened)
    TVK_BOBNIP_FLAG_(_hpDivAA)
#undef TVK_BOBNIP_FLAG_
    cls.def_prop_ro("_lcMonitor", [](C& c) { return _PyFaceOf(c._lcMonitor()); });
    cls.def_prop_ro("lcStaticTLB", [](C& c) { return _PyFaceOf(c.lcStaticTLB()); });
    cls.def_prop_ro("updateTime", [](C& c) { return DateTimeOf(c.updateStamp()); });
    cls.def("HopToNextCeaseState", [](C& c, Truthy e) { c.C::HopToNextCeaseState(e); },
            Arg("bEnding_") = false);
    cls.def("UpdateCeaseState", [](C& c, Truthy e) { c.C::UpdateCeaseState(e); }, Arg("bEnding_"));
    cls.def("IncrementCeaseAliveCounter", [](C& c) { return c.C::IncrementCeaseAliveCounter(); });
    for (auto [name, open] : {std::pair{"_OpenCeasingGate", &C::_OpenCeasingGate},
                              {"_OpenPreShutdownGate", &C::_OpenPreShutdownGate},
                              {"_OpenShutdownGate", &C::_OpenShutdownGate}})
        cls.def(
            name,
            [open](C& c, nb::handle timeout) {
                if (!c._CanOpenGate()) return;
                if (IsNone(timeout)) return (c.*open)(nullptr);
                // A value that is no time-out is reported and opens nothing, as a refused take.
                if (!_Timeout::IsTimeout(timeout, true)) return;
                const _Timeout* t = _Timeout::FromPython(timeout);
                if (t == nullptr || !t->toNSec()) return;  // cleaned up: no span to wait
                (c.*open)(t);
            },
            Arg("timeout_") = nb::none());
    cls.def_static("_SetLcMonitorImpl", [](nb::handle mon) { C::_SetLcMonitorImpl(MonitorOf(mon)); }, Arg("sukigin_"));
    cls.def_prop_ro_static("_LcCeaseTLB__sgltn", [](nb::handle) { return _PyFaceOf(C::_LinkedMonitor()); });
    cls.def("_ToString", [](C& c) { return c.C::_ToString(nb::args(), nb::kwargs()); });
    cls.def("_CleanUp", [](C& c) { c.C::_CleanUp(); });
}

void BindBlock(nb::module_& m) {
    using A = _TlbAlarmStatus;
    nb::class_<A, _AbsSlotsObject, _AOTrampoline<A>> alarm(m, "_TlbAlarmStatus");
    alarm.def("__init__", [](nb::handle self) { _AOInitInstance<A>(self); });
    alarm.attr("_TlbAlarmStatus__bIVFLC") = A::_bIVFLC;
    // A life-sign counter beyond 64 bits is no counter: the update is refused.
    alarm.def("_UpdateLSA", [](A& a, native::IntArg c, double d) { if (c.value) a._UpdateLSA(*c.value, d); },
              nb::arg("ctrLSA_"),
              nb::arg("diffLSA_"));
    alarm.def_prop_ro("_isLSAlarmON", &A::_isLSAlarmON);
    alarm.def_prop_ro("_isLSAlarmOFF", &A::_isLSAlarmOFF);
    alarm.def_prop_ro("_isLSAlarmChanged", &A::_isLSAlarmChanged);
    alarm.def_prop_ro("_lsAlarmCounter", &A::_lsAlarmCounter);
    alarm.def_prop_ro("_lsAlarmToggleCounter", &A::_lsAlarmToggleCounter);
    alarm.def_prop_ro("_TlbAlarmStatus__d", &A::_lsAlarmExcess);
    alarm.def("_CleanUp", [](A& a) { a.A::_CleanUp(); });

    using B = _LcTLB;
    auto cls = native::GcClass<B, _AbsSlotsObject, _AOTrampoline<B>>(m, "_LcTLB");
    cls.def(
        "__init__",
        [](nb::handle self, nb::handle task, nb::handle badge, nb::handle card, Truthy bUTask) {
            // The owner made for the card lives until the block has copied it.
            _AOInitInstance<B>(self, _LcTaskObject::FromPython(task), _InterfaceOf<_Nisipi>(badge),
                               _InterfaceOf<_Kedriz>(card).get(), bUTask);
        },
        Arg("tskInst_"), Arg("tskBadg_"), Arg("xcard_"), Arg("bUTask_"));
    cls.attr("_LcTLB__LSAT") = B::_LSAT;
    cls.def_prop_ro("isValid", &B::isValid);
    cls.def_prop_ro("isCleanedUp", &B::isCleanedUp);
    cls.def_prop_ro("isRunning", &B::isRunning);
    cls.def_prop_ro("isTerminated", &B::isTerminated);
    cls.def_prop_ro("isTerminatedAfterStart", &B::isTerminatedAfterStart);
    cls.def_prop_ro("aliveCounter", &B::aliveCounter);
    cls.def_prop_ro("ceaseAliveCounter", &B::ceaseAliveCounter);
    cls.def_prop_ro("lcStaticTLB", [](B& b) { return _PyFaceOf(b.lcStaticTLB()); });
    cls.def_prop_ro("lcDynamicTLB", [](B& b) { return _PyFaceOf(b.lcDynamicTLB()); });
    cls.def_prop_ro("lcCeaseTLB", [](B& b) { return _PyFaceOf(b.lcCeaseTLB()); });
    cls.def_prop_ro("stopWatch", &B::_ReadableStopWatch);
    cls.def_prop_ro("updateTime", [](B& b) { return DateTimeOf(b.updateStamp()); });
    cls.def_prop_ro("elapsedTimeSinceLastUpdate", &B::elapsedTimeSinceLastUpdate);
    cls.def_prop_ro("_taskInstance", [](B& b) { return b._taskInstance().face(); });
    cls.def_prop_ro("_LcTLB__as", [](B& b) { return _PyFaceOf(b._alarmStatus()); });
    cls.def(
        "_SetCeaseTLB", [](B& b, nb::handle c) { b._SetCeaseTLB(_NeedInterfaceOf<_LcCeaseTLB>(c, "lcCeaseTLB_")); },
        Arg("lcCeaseTLB_"));
    cls.def(
        "_UpdateTLB",
        [](B& b, Truthy cease, nb::handle report) -> nb::object {
            // The report is handed back as it came; an invalid block hands back none.
            return b._UpdateTLB(cease) ? nb::borrow(report) : nb::none();
        },
        Arg("bCeaseMode_"), Arg("lsaReportStr_") = nb::none());
    cls.def("_ToString", [](B& b) { return b.B::_ToString(nb::args(), nb::kwargs()); });
    cls.def("_CleanUp", [](B& b) { b.B::_CleanUp(); });
}

}  // namespace

TARVIK_MODULE(bobnip, m) {
    nb::module_::import_(FIBLIF_MODULE);     // the base class
    nb::module_::import_(DURAM_MODULE);      // the task's data mutex
    nb::module_::import_(_Timeout::MODULE);  // the gate openers' time-outs
    nb::module_::import_(NISIPI_MODULE);     // the badge copies
    nb::module_::import_(KEDRIZ_MODULE);     // the execution card copies
    nb::module_::import_(FETUVU_MODULE);     // the recorded task states
    nb::module_::import_(MARUFE_MODULE);     // the recorded execution phases
    nb::module_::import_("tarvikrte._rfwpia.fiplud");  // the stop watch

    BindCeaseStates(m);
    BindGateFlags(m);
    BindStatic(m);
    BindDynamic(m);
    BindCease(m);
    BindBlock(m);
    nb::module_::import_("atexit").attr("register")(nb::cpp_function(
        [] { _LcDynamicTLB::_ReleaseLinksAtExit(); }, nb::name("_ReleaseLinksAtExit")));
}
