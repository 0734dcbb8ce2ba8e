// Python face of the life-cycle monitor: _LcMonitorImpl with its nested _ELcMonStateFlag, the
// life-sign summary _TlbSummary and the deferred clean-up _LcMonGC with its items.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/duram.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/gomure.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/kedriz.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/nisipi.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/femeta.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/mesovok.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/zukila.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/lcmn/bobnip.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/lcmn/sukigin.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/mesovok.hpp"
#include "tarvikrte/_native/gcclass.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {

// A task identifier as a table key: nothing for what is no integer or does not fit 64 bits (such a
// key names no block).
std::optional<long long> TaskKeyOf(nb::handle v_) {
    if (!native::IsInt(v_)) return std::nullopt;
    int overflow = 0;
    long long k = PyLong_AsLongLongAndOverflow(v_.ptr(), &overflow);
    if (overflow != 0 || (k == -1 && PyErr_Occurred())) {
        PyErr_Clear();
        return std::nullopt;
    }
    return k;
}

using M = _LcMonitorImpl;
using F = _ELcMonStateFlag;

// A run-phase period as the monitor keeps it: an integer within 64 bits (a truth value counts, as
// the host counts it among the integers). Anything else (None, what is no integer, an integer
// beyond 64 bits) is none, which withdraws the activation.
std::optional<_LcRunPhasePeriod> PeriodArg(nb::handle v_) {
    if (!native::IsInt(v_)) return std::nullopt;
    std::optional<long long> v = native::IntOf<long long>(v_);
    if (!v) return std::nullopt;
    return _LcRunPhasePeriod{*v, PyBool_Check(v_.ptr()) != 0};
}

// The period as it was given.
nb::object PeriodFace(const std::optional<_LcRunPhasePeriod>& p_) {
    if (!p_) return nb::none();
    return p_->bTruth ? nb::object(nb::bool_(p_->value != 0)) : nb::object(nb::int_(p_->value));
}

// ---------------------------------------------------------------------------------------------
// The flag enumeration, nested in the monitor's class
// ---------------------------------------------------------------------------------------------
nb::object BindFlags(nb::module_& m) {
    nb::object cls = native::BindEnum<F>(m);
    native::AddProperty(cls, "compactName", nb::cpp_function([](nb::handle v) -> nb::object {
                            nb::object name = v.attr("name");  // the host's name of the value
                            if (!native::IsStr(name)) return nb::none();
                            const std::string compact = _CompactNameAfter(nb::cast<std::string>(name), 3);
                            return nb::str(compact.data(), compact.size());
                        }));
    // The word equals ebfIdle (a word of another class is never idle).
    native::AddStatic(cls, "_IsCsdsIdle", nb::cpp_function(
                                              [cls = nb::borrow(cls)](nb::handle word) {
                                                  return native::IsInstanceOf(word, cls) && nb::cast<long long>(nb::int_(word)) == 0;
                                              },
                                              Arg("eLcMonBitMask_")));
    auto test = [](F flag) {
        return nb::cpp_function([flag](nb::handle word) { return _BitMaskOps::IsEnumBitFlagSet(word, native::ToPy(flag)); },
                                Arg("eLcMonBitMask_"));
    };
    native::AddStatic(cls, "_IsCsdsByMR", test(F::ebfCoordSDByMR));
    native::AddStatic(cls, "_IsCsdsEnabled", test(F::ebfCoordSDMode));
    native::AddStatic(cls, "_IsCsdsRunning", test(F::ebfCoordSDRunning));
    native::AddStatic(cls, "_IsCsdsGatePreShutdown", test(F::ebfPreShutdownGate));
    native::AddStatic(cls, "_IsCsdsGateShutdown", test(F::ebfShutdownGate));
    native::AddStatic(cls, "AddLcMonBitFlag",
                      nb::cpp_function([](nb::handle w, nb::handle f) { return _BitMaskOps::AddEnumBitFlag(w, f); },
                                       Arg("eLcMonBitMask_"), Arg("eLcMonBitFlag_")));
    native::AddStatic(cls, "RemoveLcMonBitFlag",
                      nb::cpp_function([](nb::handle w, nb::handle f) { return _BitMaskOps::RemoveEnumBitFlag(w, f); },
                                       Arg("eLcMonBitMask_"), Arg("eLcMonBitFlag_")));
    // A combination of flags is handed on as the list of its flags: every one of them must be set.
    native::AddStatic(cls, "IsLcMonBitFlagSet",
                      nb::cpp_function(
                          [cls = nb::borrow(cls)](nb::handle w, nb::handle f) {
                              if (!native::IsInstanceOf(f, cls)) return _BitMaskOps::IsEnumBitFlagSet(w, f);
                              const long long v = nb::cast<long long>(nb::int_(f));
                              nb::list flags;
                              for (long long bit = 1; bit <= v; bit <<= 1)
                                  if ((v & bit) != 0) flags.append(native::ToPy(static_cast<F>(bit)));
                              if (nb::len(flags) == 0) flags.append(f);
                              return _BitMaskOps::IsEnumBitFlagSet(w, flags);
                          },
                          Arg("eLcMonBitMask_"), Arg("eLcMonBitFlag_")));
    return cls;
}

// ---------------------------------------------------------------------------------------------
// Life-sign summary
// ---------------------------------------------------------------------------------------------
void BindSummary(nb::module_& m) {
    using S = _TlbSummary;
    nb::class_<S> cls(m, "_TlbSummary");
    cls.def(nb::init<>());
    cls.def_prop_ro("unchangedCounter", &S::unchangedCounter);
    // A count beyond 64 bits is no count: refused, the count stays.
    cls.def_prop_rw("numTasks", &S::numTasks, [](S& s, native::IntArg v) { if (v.value) s.setNumTasks(*v.value); });
    cls.def_prop_ro("numFwTasks", &S::numFwTasks);
    cls.def_prop_rw("numXTasks", &S::numXTasks, [](S& s, native::IntArg v) { if (v.value) s.setNumXTasks(*v.value); });
    cls.def_prop_rw("numRunningTasks", &S::numRunningTasks,
                    [](S& s, native::IntArg v) { if (v.value) s.setNumRunningTasks(*v.value); });
    cls.def_prop_ro("numRunningFwTasks", &S::numRunningFwTasks);
    cls.def_prop_rw("numRunningXTasks", &S::numRunningXTasks,
                    [](S& s, native::IntArg v) { if (v.value) s.setNumRunningXTasks(*v.value); });
    // The report is a text, or None.
    cls.def_prop_rw(
        "lifeSignAlarmReport", [](S& s) { return HostTextOf(s.lifeSignAlarmReport()); },
        [](S& s, nb::handle v) {
            if (!IsNone(v) && !PyUnicode_Check(v.ptr())) throw nb::type_error("lifeSignAlarmReport: a text or None");
            s.setLifeSignAlarmReport(IsNone(v) ? std::nullopt : std::optional<std::string>(TextBytesOf(v)));
        },
        nb::for_setter(Arg("vv_")));
    cls.def("__eq__", [](S& a, nb::handle b) -> nb::object {
        S* o = native::NativeOf<S>(b);
        return o != nullptr ? nb::bool_(a == *o) : nb::borrow(Py_NotImplemented);
    });
    cls.def("__ne__", [](S& a, nb::handle b) -> nb::object {
        S* o = native::NativeOf<S>(b);
        return o != nullptr ? nb::bool_(a != *o) : nb::borrow(Py_NotImplemented);
    });
    cls.attr("__hash__") = nb::none();
    cls.def("_Update", [](S& a, const S& b) { a._Update(b); }, nb::arg("rhs_"));
}

// ---------------------------------------------------------------------------------------------
// Deferred clean-up
// ---------------------------------------------------------------------------------------------
void BindGC(nb::module_& m) {
    using I = _LcMonGCItem;
    auto item = native::GcClass<I>(m, "_LcMonGCItem");
    item.def("__init__", [](I* i, nb::handle item_) { new (i) I(_LcTaskObject::FromPython(item_)); }, Arg("item_"));
    item.def_prop_ro("item", [](I& i) { return i.item().face(); });
    item.def_prop_ro("itemID", [](I& i) { return nb::int_(i.itemID()); });
    item.def_prop_ro("itemAge", &I::itemAge);
    item.def("IncAge", &I::IncAge);
    item.def("__eq__", [](I& a, nb::handle b) -> nb::object {
        I* o = native::NativeOf<I>(b);
        return o != nullptr ? nb::bool_(a == *o) : nb::borrow(Py_NotImplemented);
    });
    item.attr("__hash__") = nb::none();

    using G = _LcMonGC;
    auto gc = native::GcClass<G>(m, "_LcMonGC");
    gc.def(nb::init<>());
    gc.attr("_LcMonGC__MAX_ITEM_AGE") = G::_MAX_ITEM_AGE;
    gc.def(
        "CleanUpItems",
        [](G& g, nb::handle items_) {
            std::vector<_LcTaskObject> items;
            for (nb::handle o : nb::iter(items_)) items.push_back(_LcTaskObject::FromPython(o));
            g.CleanUpItems(items);
        },
        nb::arg("items_"));
    gc.def(
        "_AddItem",
        [](G& g, nb::handle item_, nb::handle allIDs_) -> nb::object {
            std::vector<std::uintptr_t> ids;
            for (nb::handle o : nb::iter(allIDs_)) ids.push_back(nb::cast<std::uintptr_t>(o));
            std::shared_ptr<_LcMonGCItem> it = g._AddItem(_LcTaskObject::FromPython(item_), ids);
            return it ? nb::cast(it) : nb::none();
        },
        Arg("item_"), nb::arg("allIDs_"));
    gc.def("CleanUp", &G::CleanUp);
    gc.def_prop_ro("_LcMonGC__ai", [](G& g) -> nb::object {
        if (!g._items()) return nb::none();
        nb::list res;
        for (const auto& it : *g._items()) res.append(nb::cast(it));
        return res;
    });
}

// ---------------------------------------------------------------------------------------------
// The monitor
// ---------------------------------------------------------------------------------------------
nb::object FaceOfList(const M::CeaseList& l_) {
    if (!l_) return nb::none();
    nb::list res;
    for (const auto& c : *l_) res.append(_PyFaceOf(c));
    return res;
}

void BindMonitor(nb::module_& m, nb::handle flags) {
    auto cls = native::GcClass<M, _MesovokDriver, _AOTrampoline<M>>(m, "_LcMonitorImpl");
    native::NestEnum(m, cls, flags);

    cls.def(
        "__init__",
        [](nb::handle self, nb::handle ppass_, nb::handle rst_, nb::handle xhist_) {
            if (_AOInitInstance<M>(self, ppass_, _InterfaceOf<_HCLZ>(rst_), _InterfaceOf<_MesovokHistory>(xhist_)))
                nb::cast<M*>(self)->_Init();
        },
        Arg("ppass_"), Arg("rst_"), Arg("xhist_"));

    // Budgets.
    for (auto [name, value] : {std::pair{"__PER_SINGLE_STEP_WAIT_TIMESPAN_MS", M::_PER_SINGLE_STEP_WAIT_TIMESPAN_MS},
                               {"__PER_OPEN_GATE_WAIT_TIMESPAN_MS", M::_PER_OPEN_GATE_WAIT_TIMESPAN_MS},
                               {"__PER_SHUTDOWN_REQUEST_WAIT_TIMESPAN_MS", M::_PER_SHUTDOWN_REQUEST_WAIT_TIMESPAN_MS},
                               {"__PER_SHUTDOWN_PHASE_WAIT_TIMESPAN_MS", M::_PER_SHUTDOWN_PHASE_WAIT_TIMESPAN_MS},
                               {"__PER_SHUTDOWN_PHASE_FWC_WAIT_TIMESPAN_MS", M::_PER_SHUTDOWN_PHASE_FWC_WAIT_TIMESPAN_MS}})
        nb::setattr(cls, (std::string("_LcMonitorImpl") + name).c_str(), nb::int_(value));
    cls.def_static("_GetPerSingleStepWaitTimespanMS", &M::_GetPerSingleStepWaitTimespanMS);
    cls.def_static("_GetPerOpenGateWaitTimespanMS", &M::_GetPerOpenGateWaitTimespanMS);
    cls.def_static("_GetPerShutdownRequestWaitTimespanMS", &M::_GetPerShutdownRequestWaitTimespanMS);
    cls.def_static("_GetPerShutdownPhaseWaitTimespanMS", &M::_GetPerShutdownPhaseWaitTimespanMS);
    cls.def_static("_GetPerShutdownPhaseFwcWaitTimespanMS", &M::_GetPerShutdownPhaseFwcWaitTimespanMS);
    cls.def_static("_GetPerShutdownPhaseTotalWaitTimespanMS", &M::_GetPerShutdownPhaseTotalWaitTimespanMS);

    // Queries.
    cls.def_prop_ro("isValid", [](M& s) { return s.M::isValid(); });
    cls.def_prop_ro("_isDummyMonitor", [](M& s) { return s.M::_isDummyMonitor(); });
    cls.def_prop_ro("_isCsdsIdle", [](M& s) { return s._isCsdsIdle(); });
    cls.def_prop_ro("_isCsdsByMR", [](M& s) { return s.M::_isCsdsByMR(); });
    cls.def_prop_ro("_isCsdsEnabled", [](M& s) { return s.M::_isCsdsEnabled(); });
    cls.def_prop_ro("_isCsdsRunning", [](M& s) { return s.M::_isCsdsRunning(); });
    cls.def_prop_ro("_isCsdsPreShutdownGateOpened", [](M& s) { return s._isCsdsPreShutdownGateOpened(); });
    cls.def_prop_ro("_isCsdsShutdownGateOpened", [](M& s) { return s.M::_isCsdsShutdownGateOpened(); });
    cls.def_prop_ro("_hpDivAC", [](M& s) { return s.M::_hpDivAC(); });
    cls.def_prop_ro("_isCsdsManagedByMR", [](M& s) { return s.M::_isCsdsManagedByMR(); });
    cls.def_prop_ro("_mainTLB", [](M& s) { return _PyFaceOf(s._mainTLB()); });
    cls.def_prop_ro("_lcMonRunPhaseFreqMS", [](M& s) { return PeriodFace(s._runPhasePeriod()); });
    cls.def_prop_ro("_isCurThreadAttachedToFW", [](M& s) { return s._isCurThreadAttachedToFW(); });

    // Life signs and blocks.
    cls.def(
        "_Update",
        [](M& s, nb::handle tlbSum_) {
            _TlbSummary* sum = nullptr;
            if (!IsNone(tlbSum_) && (sum = native::NativeOf<_TlbSummary>(tlbSum_)) == nullptr)
                throw nb::type_error("_Update(): tlbSum_ must be a _TlbSummary or None");
            s._Update(sum);
        },
        Arg("tlbSum_") = nb::none());
    cls.def("_GetAliveCounter", [](M& s) {
        const _LcAliveReading r = s._GetAliveCounter();
        return nb::make_tuple(r.bEnabled, r.phase, r.counter);
    });
    cls.def(
        "_CreateTLB",
        [](M& s, nb::handle tskInst_, nb::handle tskBadg_, nb::handle xcard_, Truthy bUTask_) -> nb::object {
            std::shared_ptr<_AbsKozofu> t = _InterfaceOf<_AbsKozofu>(tskInst_);
            if (!t) return nb::none();
            return _PyFaceOf(s.M::_CreateTLB(*t, _InterfaceOf<_Nisipi>(tskBadg_), _InterfaceOf<_Kedriz>(xcard_), bUTask_));
        },
        Arg("tskInst_"), Arg("tskBadg_"), Arg("xcard_"), Arg("bUTask_"));
    cls.def(
        "_CreateCeaseTLB",
        [](M& s, nb::handle tskID_, nb::handle md_, Truthy bEnding_) {
            return _PyFaceOf(s.M::_CreateCeaseTLB(TaskKeyOf(tskID_), _InterfaceOf<_Mutex>(md_), bEnding_));
        },
        Arg("tskID_"), Arg("md_"), Arg("bEnding_"));
    cls.def("_GetCurrentTLB", [](M& s) { return _PyFaceOf(s._GetCurrentTLB()); });
    cls.def(
        "_GetCeaseTLBLists",
        [](M& s, nb::handle cstate_, Truthy bRSorted_) {
            std::optional<_ELcCeaseTLBState> st = native::MemberOf<_ELcCeaseTLBState>(cstate_);
            if (!st) throw nb::type_error("_GetCeaseTLBLists(): cstate_ must be an _ELcCeaseTLBState member");
            auto [fw, xt] = s._GetCeaseTLBLists(*st, bRSorted_);
            return nb::make_tuple(FaceOfList(fw), FaceOfList(xt));
        },
        Arg("cstate_"), Arg("bRSorted_") = true);
    // Anything that is no task identifier names no late task.
    cls.def(
        "_isLateTask",
        [](M& s, nb::handle tskID_) {
            std::optional<long long> id = native::IntOf<long long>(tskID_);
            return id && s._isLateTask(*id);
        },
        Arg("tskID_"));

    // Coordinated shut-down control.
    cls.def("_ActivateCsdsByMR", [](M& s, nb::handle v) { s._ActivateCsdsByMR(PeriodArg(v)); }, Arg("runPhaseFreqMS_"));
    cls.def("_LcMonitorImpl__DeactivateCsdsByMR", [](M& s) { s.__DeactivateCsdsByMR(); });
    cls.def(
        "_EnableCoordinatedShutdown",
        [](M& s, OptTruthy b) { s._EnableCoordinatedShutdown(b); },
        Arg("bManagedByMR_") = nb::none());
    cls.def(
        "_HMDivCD",
        [](M& s, nb::handle p) {
            std::optional<_ELcSDRequest> r = native::MemberOf<_ELcSDRequest>(p);
            if (!r) throw nb::type_error("_HMDivCD(): sdPhase_ must be an _ELcSDRequest member");
            s._HMDivCD(*r);
        },
        Arg("sdPhase_"));
    cls.def(
        "_OpenCoordinatedGate",
        [](M& s, nb::handle f) {
            if (!native::IsInt(f)) throw nb::type_error("_OpenCoordinatedGate(): bfLcMonState_ must be an _ELcMonStateFlag");
            // A value beyond the flags' range names no gate: nothing is opened.
            if (std::optional<int> v = native::IntOf<int>(f)) s._OpenCoordinatedGate(static_cast<F>(*v));
        },
        Arg("bfLcMonState_"));
    cls.def("_StopCoordinatedShutdown", [](M& s, Truthy b) { s._StopCoordinatedShutdown(b); },
            Arg("bDueToUnexpectedError_") = false);

    // Protocol.
    cls.def("_ToString", [](M&, nb::args, nb::kwargs) { return nb::str(""); });
    cls.def("_CleanUpByOwnerRequest", [](M& s) { s.M::_CleanUpByOwnerRequest(); });

    // The class-private members, for tests.
    cls.def_prop_ro_static("_LcMonitorImpl__theLcMon", [](nb::handle) { return _PyFaceOf(M::_TheLcMon()); });
    cls.def_prop_ro("_LcMonitorImpl__isInvalid", [](M& s) { return !s.M::isValid(); });
    cls.def_prop_ro("_LcMonitorImpl__ts", [](M& s) { return PeriodFace(s._runPhasePeriod()); });
    cls.def_prop_ro("_LcMonitorImpl__m", [](M& s) -> std::optional<F> {
        if (!s.M::isValid()) return std::nullopt;
        return static_cast<F>(s._flagWord());
    });
    cls.def_prop_ro("_LcMonitorImpl__cph", [](M& s) { return s.M::_hpDivAC(); });
    cls.def_prop_ro("_LcMonitorImpl__bM", [](M& s) { return s._managedMark(); });
    cls.def_prop_ro("_LcMonitorImpl__mt", [](M& s) { return _PyFaceOf(s._mainTLB()); });
    cls.def_prop_ro("_LcMonitorImpl__md", [](M& s) { return _PyFaceOf(s._tableMutex()); });
    cls.def_prop_ro("_LcMonitorImpl__ma", [](M& s) { return _PyFaceOf(s._flagMutex()); });
    cls.def_prop_ro("_LcMonitorImpl__xh", [](M& s) { return _PyFaceOf(s._history()); });
    cls.def_prop_ro("_LcMonitorImpl__rs", [](M& s) { return _PyFaceOf(s._runState()); });
    cls.def_prop_ro("_LcMonitorImpl__tt", [](M& s) -> nb::object {
        if (!s.M::isValid()) return nb::none();
        nb::dict d;
        for (nb::handle kv : s._TableBlocks()) d[kv[0]] = kv[1];
        return d;
    });
}

}  // namespace

TARVIK_MODULE(sukigin, m) {
    nb::module_::import_(FIBLIF_MODULE);                          // the object base
    nb::module_::import_("tarvikrte._rfw.fwssys.fwcore.lc.mesovok");  // the phase-history driver base
    nb::module_::import_(DURAM_MODULE);                           // the mutexes
    nb::module_::import_(BOBNIP_MODULE);                          // the blocks

    nb::object flags = BindFlags(m);
    BindSummary(m);
    BindGC(m);
    BindMonitor(m, flags);
    nb::module_::import_("atexit").attr("register")(
        nb::cpp_function([] { M::_ReleaseAtExit(); }, nb::name("_ReleaseAtExit")));
}
