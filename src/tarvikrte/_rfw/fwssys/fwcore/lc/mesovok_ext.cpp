// Python face of the execution history and failure record: _EMesovok, _ELcKpiID,
// _MesovokDriver, _MesovokHistory, _LcSetupFailure, _LcFailureIFImpl and _LcFailure.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/shared_ptr.h>
#include <climits>
#include "tarvikrte/_native/frontend.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyclass.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/mesovok.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_native/gcclass.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {

using V = _Mesovok::V;

template <typename F>
nb::object Getter(F&& f) {
    return nb::cpp_function(std::forward<F>(f));
}

// The bits of an execution-state value (the methods are only reached through one).
V BitsOf(nb::handle self_) { return static_cast<V>(nb::cast<long long>(nb::int_(self_))); }

void BindMesovok(nb::module_& m) {
    using E = _EMesovok;
    nb::object cls = native::BindEnum<E>(m);
    auto prop = [&](const char* name, bool (*test)(V)) {
        native::AddProperty(cls, name, Getter([test](nb::handle self) { return test(BitsOf(self)); }));
    };
    prop("isFailureFree", [](V v) { return _Mesovok::isFailureFree(v); });
    prop("isTransitionalMxtStartPhase", [](V v) { return _Mesovok::isTransitionalMxtStartPhase(v); });
    prop("isFailureState", [](V v) { return _Mesovok::isFailureState(v); });
    prop("hasPassedSetupPhase", [](V v) { return _Mesovok::Is(v, E::eSetupPassed); });
    prop("hasPassedMxtStartPhase", [](V v) { return _Mesovok::Is(v, E::eMxtStartPassed); });
    prop("hasPassedShutdownPhase", [](V v) { return _Mesovok::Is(v, E::eShutdownPassed); });
    prop("hasPassedStopPhase", [](V v) { return _Mesovok::Is(v, E::eStopPassed); });
    prop("hasPassedJoinPhase", [](V v) { return _Mesovok::Is(v, E::eJoinPassed); });
    prop("hasLcSetupFailure", [](V v) { return _Mesovok::Is(v, E::eLcSetupFailure); });
    prop("hasLcRuntimeFailure", [](V v) { return _Mesovok::Is(v, E::eLcRuntimeFailure); });

    nb::setattr(cls, "IsIdle",
                nb::cpp_function([](nb::handle self, nb::handle) { return _Mesovok::IsIdle(BitsOf(self)); },
                                 nb::is_method(), nb::name("IsIdle"), Arg("bExclusively_") = false));
    const std::pair<const char*, E> tests[] = {
        {"IsMxtAutoStartPhase", E::eMxtAutoStartPhase}, {"IsRuntimePhase", E::eRuntimePhase},
        {"IsMxtPostStartPhase", E::eMxtPostStartPhase}, {"IsSetupPassed", E::eSetupPassed},
        {"IsMxtStartPassed", E::eMxtStartPassed},       {"IsShutdownPassed", E::eShutdownPassed},
        {"IsStopPassed", E::eStopPassed},               {"IsJoinPassed", E::eJoinPassed},
        {"IsLcSetupFailure", E::eLcSetupFailure},       {"IsLcRuntimeFailure", E::eLcRuntimeFailure},
    };
    for (const auto& [name, flag] : tests) {
        E f = flag;
        nb::setattr(cls, name,
                    nb::cpp_function(
                        [f](nb::handle self, Truthy bExclusively_) {
                            return _Mesovok::Is(BitsOf(self), f, bExclusively_);
                        },
                        nb::is_method(), nb::name(name), Arg("bExclusively_") = false));
    }

    // The class-level operations hand mask and flag to the bit-mask operations as they are, which
    // refuse what is no flag of the same type.
    auto classOp = [&](const char* name, nb::object (*op)(nb::handle, nb::handle)) {
        native::AddStatic(cls, name, nb::cpp_function(op, nb::name(name), Arg("eLcESMask_"), Arg("eLcESFlag_")));
    };
    classOp("IsLcExecutionStateSet",
            [](nb::handle m_, nb::handle f_) -> nb::object { return nb::bool_(_BitMaskOps::IsEnumBitFlagSet(m_, f_)); });
    classOp("AddLcExecutionState", [](nb::handle m_, nb::handle f_) { return _BitMaskOps::AddEnumBitFlag(m_, f_); });
    classOp("RemoveLcExecutionState",
            [](nb::handle m_, nb::handle f_) { return _BitMaskOps::RemoveEnumBitFlag(m_, f_); });
}

// A flag argument: the value of an _EMesovok member, nothing for anything else.
std::optional<V> FlagArg(nb::handle v_) {
    if (std::optional<_EMesovok> f = native::MemberOf<_EMesovok>(v_)) return static_cast<V>(*f);
    return std::nullopt;
}

// A driver argument: the driver, or null for anything that is none.
const _MesovokDriver* DriverArg(nb::handle v_) {
    return nb::isinstance<_MesovokDriver>(v_) ? nb::inst_ptr<_MesovokDriver>(v_) : nullptr;
}

void BindHistory(nb::module_& m) {
    nb::class_<_MesovokDriver, _ProtAbsSlotsObject, _AOTrampoline<_MesovokDriver>>(m, "_MesovokDriver")
        .def("__init__", [](nb::handle self, nb::handle ppass_) { _AOInitInstance<_MesovokDriver>(self, ppass_); },
             Arg("ppass_"));

    using H = _MesovokHistory;
    nb::class_<H, _ProtAbsSlotsObject, _AOTrampoline<H>> cls(m, "_MesovokHistory");
    cls.def("__init__", [](nb::handle self, nb::handle ppass_) { _AOInitInstance<H>(self, ppass_); }, Arg("ppass_"))
        .def_prop_ro("isValid", &H::isValid)
        .def_prop_ro("isFailureFree", &H::isFailureFree)
        .def_prop_ro("hasReachedRuntimePhase", &H::hasReachedRuntimePhase)
        .def_prop_ro("hasPassedConfigPhase", &H::hasPassedConfigPhase)
        .def_prop_ro("hasPassedBoostPhase", &H::hasPassedBoostPhase)
        .def_prop_ro("hasPassedCustomSetupPhase", &H::hasPassedCustomSetupPhase)
        .def_prop_ro("hasPassedSetupPhase", &H::hasPassedSetupPhase)
        .def_prop_ro("hasPassedMxtStartPhase", &H::hasPassedMxtStartPhase)
        .def_prop_ro("hasPassedTeardownPhase", &H::hasPassedTeardownPhase)
        .def_prop_ro("hasLcSetupFailure", &H::hasLcSetupFailure)
        .def_prop_ro("hasLcRuntimeFailure", &H::hasLcRuntimeFailure)
        // A value that is no _EMesovok member answers false (is ignored) without a report; an object
        // that is no driver books as none.
        .def("IsLcExecutionStateSet",
             [](H& h, nb::handle e_) {
                 std::optional<V> f = FlagArg(e_);
                 return f && h.IsLcExecutionStateSet(*f);
             },
             Arg("eExecState_"))
        .def("_AddExecutionState",
             [](H& h, nb::handle e_, nb::handle d_) {
                 if (std::optional<V> f = FlagArg(e_)) h._AddExecutionState(*f, DriverArg(d_));
             },
             Arg("eExecState_"), Arg("lcExecStateDriver_") = nb::none())
        .def("_RemoveExecutionState",
             [](H& h, nb::handle e_, nb::handle d_) {
                 if (std::optional<V> f = FlagArg(e_)) h._RemoveExecutionState(*f, DriverArg(d_));
             },
             Arg("eExecState_"), Arg("lcExecStateDriver_") = nb::none())
        .def("_HasPassedTransitionalExecutionState",
             [](H& h, nb::handle e_) {
                 std::optional<V> f = FlagArg(e_);
                 return f && h._HasPassedTransitionalExecutionState(*f);
             },
             Arg("eExecState_"))
        .def("_ToString", [](H& h, nb::args a, nb::kwargs k) { return h.H::_ToString(a, k); })
        .def("_CleanUpByOwnerRequest", [](H& h) { h.H::_CleanUpByOwnerRequest(); })
        .def_prop_ro("_MesovokHistory__isInvalid", [](H& h) { return !h.isValid(); })
        .def_prop_ro("_MesovokHistory__m", [](H& h) -> nb::object {
            std::optional<V> mask = h._mask();
            if (!mask) return nb::none();
            return native::EnumToPython(native::InfoOf<_EMesovok>(), static_cast<long long>(*mask));
        });
    cls.attr("_MesovokHistory__SSATSM") = nb::int_(H::__SSATSM);
}

void BindSetupFailure(nb::module_& m) {
    using S = _LcSetupFailure;
    native::GcClass<S>(m, "_LcSetupFailure")
        .def(nb::init<nb::handle, nb::handle>(), Arg("errCode_"), Arg("errMsg_") = nb::none())
        .def_prop_ro("isValid", &S::isValid)
        .def_prop_ro("errorMessage", &S::errorMessage)
        .def_prop_ro("errorCode", &S::errorCode)
        .def("ToString", &S::ToString)
        .def("__str__", [](S& s) -> nb::object {
            nb::object t = s.ToString();
            return t.is_none() ? nb::object(nb::str("")) : t;
        })
        .def("_Update", [](S& s, nb::handle c_, nb::handle m_) { s._Update(c_, m_); }, Arg("errCode_"),
             Arg("errMsg_") = nb::none())
        .def("_ClearLcFailure", &S::_ClearLcFailure);
}

// The failure object on the front end's interface: its three fields are slots, written once. Built
// on first use (a failure query, or a look-up of the name on the module); once only.
nb::object BindFailureObject() {
    if (nb::handle built = native::FindClass("_LcFailureIFImpl"); built.is_valid()) return nb::borrow(built);
    nb::handle base = native::ILcFailureClass();
    if (!base.is_valid()) {
        PyErr_SetString(PyExc_ImportError, "the front end's ILcFailure cannot be imported");
        throw nb::python_error();
    }
    nb::module_ m = nb::module_::import_(MESOVOK_MODULE);
    // Built by another thread meanwhile (the imports release the GIL): keep that class.
    if (nb::handle built = native::FindClass("_LcFailureIFImpl"); built.is_valid()) return nb::borrow(built);
    static constexpr const char* kC = "_LcFailureIFImpl__c";
    static constexpr const char* kF = "_LcFailureIFImpl__f";
    static constexpr const char* kM = "_LcFailureIFImpl__m";
    nb::object cls =
        native::PyClass(m, "_LcFailureIFImpl", base)
            .Attr("__slots__", nb::make_tuple(kC, kF, kM))
            .Method(
                "__init__",
                [base](nb::handle self, nb::handle lcf_, nb::handle msg_, nb::handle ec_) {
                    base.attr("__init__")(self);
                    nb::setattr(self, kF, lcf_);
                    nb::setattr(self, kC, ec_);
                    nb::setattr(self, kM, msg_);
                },
                Arg("lcf_"), Arg("msg_"), Arg("ec_"))
            .Method("__str__",
                    [](nb::handle self) -> nb::object {
                        nb::object f = nb::getattr(self, kF);
                        return native::IsStr(f) ? f : nb::object(nb::str(f));
                    })
            .Property("errorMessage", [](nb::handle self) { return nb::getattr(self, kM); })
            .Property("errorCode", [](nb::handle self) { return nb::getattr(self, kC); })
            .Finish();
    native::RegisterClass("_LcFailureIFImpl", cls);
    return cls;
}

// What a record object is made from: the argument read once, its text form only where it is
// neither a set-up failure record nor an integer count above 0 (the refusal names it).
_LcFailureSource SourceOf(nb::handle v_) {
    _LcFailureSource s;
    std::shared_ptr<_LcSetupFailure> sf;
    if (nb::try_cast<std::shared_ptr<_LcSetupFailure>>(v_, sf) && sf) {
        s.sf = std::move(sf);
        s.typeName = TextBytesOf(nb::str(v_.type().attr("__name__")));
    } else if (native::IsInt(v_) && !native::IsBool(v_)) {
        int overflow = 0;
        long long n = PyLong_AsLongLongAndOverflow(v_.ptr(), &overflow);
        s.count = overflow > 0 ? LLONG_MAX : (overflow < 0 ? LLONG_MIN : n);
    }
    if (!s.sf && !(s.count && *s.count > 0)) s.text = TextBytesOf(nb::str(v_));
    return s;
}

void BindFailureRecord(nb::module_& m) {
    using L = _LcFailure;
    nb::class_<L> cls(m, "_LcFailure");
    cls.def(
        "__init__",
        [](nb::handle self, nb::handle lcFailure_, Truthy bIgnoreHist_) {
            if (!native::NeedsConstruction<L>(self)) return;
            new (nb::inst_ptr<L>(self)) L();
            nb::inst_mark_ready(self);
            L::_Construct(nb::cast<std::shared_ptr<L>>(self), SourceOf(lcFailure_), bIgnoreHist_);
        },
        Arg("lcFailure_"), Arg("bIgnoreHist_") = false);
    cls.def_prop_ro("isValid", &L::isValid)
        .def_prop_ro("_LcFailure__isLcSetupFailure", &L::_isLcSetupFailure)
        .def_prop_ro("_LcFailure__nrf", &L::_nrf)
        .def("__str__", &L::ToString)
        .def_static("IsLcErrorFree", &L::IsLcErrorFree)
        .def_static("IsLcNotErrorFree", &L::IsLcNotErrorFree)
        .def_static("IsConfigPhasePassed", &L::IsConfigPhasePassed)
        .def_static("IsSetupPhasePassed", &L::IsSetupPhasePassed)
        .def_static("AsStr", &L::AsStr)
        .def_static(
            "CheckSetLcSetupFailure",
            [](nb::handle errCode_, nb::handle errMsg_, Truthy bForce_) {
                L::CheckSetLcSetupFailure(errCode_, errMsg_, bForce_);
            },
            Arg("errCode_"), Arg("errMsg_") = nb::none(), Arg("bForce_") = false)
        .def_static("_GetLcFailure", &L::_GetLcFailure)
        .def_static("_PrintLcResult", [](Truthy bForcePrint_) { L::_PrintLcResult(bForcePrint_); },
                    Arg("bForcePrint_") = false)
        .def_static("_ClearInstance", &L::_ClearInstance)
        .def_static("_GetCurrentLcFRC", &L::_GetCurrentLcFRC)
        .def_static("_GetCurrentTekuse", [] { return HostTextOf(L::_GetCurrentTekuse()); })
        .def_static(
            "_SetCurrentTekuse",
            [](nb::handle curTekuse_, nb::handle lcFRC_, nb::handle numFRC_) {
                if (!native::IsInt(numFRC_))
                    throw nb::type_error("_SetCurrentTekuse(): numFRC_ must be an integer");
                int overflow = 0;
                long long n = PyLong_AsLongLongAndOverflow(numFRC_.ptr(), &overflow);
                // The state is kept as its text.
                std::optional<std::string> text;
                if (!IsNone(curTekuse_)) text = TextBytesOf(nb::str(curTekuse_));
                L::_SetCurrentTekuse(std::move(text), lcFRC_, overflow > 0 ? LLONG_MAX : (overflow < 0 ? LLONG_MIN : n));
            },
            Arg("curTekuse_"), Arg("lcFRC_"), Arg("numFRC_") = 0)
        .def_static("_GetMesovokHistory", &L::_GetMesovokHistory)
        .def_static(
            "_SetMesovokHistory",
            [](nb::handle h_) {
                // Anything but a history is ignored.
                std::shared_ptr<_MesovokHistory> h;
                if (!IsNone(h_) && nb::try_cast<std::shared_ptr<_MesovokHistory>>(h_, h)) L::_SetMesovokHistory(h);
            },
            Arg("eExecStateHistory_"))
        .def_static(
            "_DepInjection",
            [](nb::handle dinjCmd_, Truthy bSM_) {
                if (std::optional<_EDepInjCmd> cmd = native::MemberOf<_EDepInjCmd>(dinjCmd_))
                    L::_DepInjection(*cmd, bSM_);
            },
            Arg("dinjCmd_"), Arg("bSM_"))
        .def_static("_LcFailure__GetInstance", &L::__GetInstance)
        .def_prop_ro_static("_LcFailure__bFWLLSM", [](nb::handle) { return L::_bFWLLSM(); })
        .def_prop_ro_static("_LcFailure__bLcResultPrinted", [](nb::handle) { return L::_bLcResultPrinted(); });
}

}  // namespace

TARVIK_MODULE(mesovok, m) {
    nb::module_::import_(SIDALIR_MODULE);  // the enumeration bases
    nb::module_::import_(FIBLIF_MODULE);   // the owner-protected base

    BindMesovok(m);
    native::BindEnum<_ELcKpiID>(m);
    BindHistory(m);
    BindSetupFailure(m);
    _LcFailureIFImplBuilderSeam().Register(&BindFailureObject);
    native::LazyAttributes(m, {"_LcFailureIFImpl"}, [](nb::handle) { BindFailureObject(); });
    BindFailureRecord(m);

    // The record the life-cycle state reports to.
    _LcFailureSeam().Register(_LcFailureRecord());

    nb::module_::import_("atexit").attr("register")(nb::cpp_function([] { _LcFailure::_ReleaseAtExit(); }));
}
