// Python face of the life-cycle state: _ETekuseFlag, _ETekuseTransReq, _EFrcRecTaskType,
// _TransReqPreCheckResult, _FrcRecord, _FrcRecMgr and _Tekuse.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/tekuse.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/zitom.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_native/gcclass.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {

using B = _BitMaskOps;

template <typename Fn, typename... Extra>
void Static(nb::handle cls_, const char* name_, Fn&& fn_, const Extra&... extra_) {
    native::AddStatic(cls_, name_, nb::cpp_function(std::forward<Fn>(fn_), nb::name(name_), extra_...));
}

// ---------------------------------------------------------------------------------------------
// State flags: the static operations take any objects (the bit-mask operations check them).
// ---------------------------------------------------------------------------------------------
void BindFlags(nb::module_& m) {
    nb::object cls = native::BindEnum<_ETekuseFlag>(m);
    nb::object idle = native::ToPy(_ETekuseFlag::ebfIdle);
    nb::object lcFailed = native::ToPy(_ETekuseFlag::ebfLcFailed);

    Static(cls, "LcDefaultMask", [idle] { return idle; });
    Static(cls, "IsLcIdle", [idle](nb::handle mask) { return idle.equal(mask); }, Arg("eLcBitMask_"));
    struct Pred {
        const char* name;
        _ETekuseFlag flag;
    };
    static const Pred preds[] = {
        {"IsLcStarted", _ETekuseFlag::ebfLcStarted},         {"IsTMgrStarted", _ETekuseFlag::ebfTMgrStarted},
        {"IsBeprakStarted", _ETekuseFlag::ebfBeprakStarted}, {"IsMainXTaskStarted", _ETekuseFlag::ebfMainXTaskStarted},
        {"IsLcStopped", _ETekuseFlag::ebfLcStopped},         {"IsTMgrStopped", _ETekuseFlag::ebfTMgrStopped},
        {"IsBeprakStopped", _ETekuseFlag::ebfBeprakStopped}, {"IsMainXTaskStopped", _ETekuseFlag::ebfMainXTaskStopped},
        {"IsLcFailed", _ETekuseFlag::ebfLcFailed},           {"IsTMgrFailed", _ETekuseFlag::ebfTMgrFailed},
        {"IsFwCompFailed", _ETekuseFlag::ebfFwCompFailed},   {"IsBeprakFailed", _ETekuseFlag::ebfBeprakFailed},
        {"IsUThreadFailed", _ETekuseFlag::ebfUThreadFailed}, {"IsXTaskFailed", _ETekuseFlag::ebfXTaskFailed},
        {"IsMainXTaskFailed", _ETekuseFlag::ebfMainXTaskFailed},
        {"IsMiscCompFailed", _ETekuseFlag::ebfMiscCompFailed},
    };
    for (const Pred& p : preds) {
        nb::object flag = native::ToPy(p.flag);
        Static(cls, p.name, [flag](nb::handle mask) { return B::IsEnumBitFlagSet(mask, flag); }, Arg("eLcBitMask_"));
    }
    Static(cls, "AddLcBitFlag", [](nb::handle mask, nb::handle flag) { return B::AddEnumBitFlag(mask, flag); },
           Arg("eLcBitMask_"), Arg("eLcBitFlag_"));
    Static(cls, "RemoveLcBitFlag", [](nb::handle mask, nb::handle flag) { return B::RemoveEnumBitFlag(mask, flag); },
           Arg("eLcBitMask_"), Arg("eLcBitFlag_"));
    Static(cls, "IsLcBitFlagSet", [](nb::handle mask, nb::handle flag) { return B::IsEnumBitFlagSet(mask, flag); },
           Arg("eLcBitMask_"), Arg("eLcBitFlag_"));
    // The first member equal to the mask by value (plain integers compare too); every declared
    // member counts, ebfIdle included (iterating a flag class leaves it out).
    nb::object members = nb::list(cls.attr("__members__").attr("values")());
    Static(cls, "IsLcBitMaskExclusive",
           [members](nb::handle mask) {
               for (nb::handle member : members)
                   if (member.equal(mask)) return true;
               return false;
           },
           Arg("eLcBitMask_"));
    Static(cls, "IsAnyFailedBitFlagSet",
           [lcFailed](nb::handle mask) {
               int r = PyObject_RichCompareBool(mask.ptr(), lcFailed.ptr(), Py_GE);
               if (r < 0) throw nb::python_error();
               return r == 1;
           },
           Arg("eLcBitMask_"));
}

// ---------------------------------------------------------------------------------------------
// Transition requests
// ---------------------------------------------------------------------------------------------
void BindRequests(nb::module_& m) {
    using R = _ETekuseTransReq;
    native::BindEnumWhenNeeded<R>(m, [](nb::handle cls) {
        native::AddMemberProperty<R>(cls, "isStartTransitionRequest",
                                     [](R r) { return _TekuseTransReq::isStartTransitionRequest(r); });
        native::AddMemberProperty<R>(cls, "isStopTransitionRequest",
                                     [](R r) { return _TekuseTransReq::isStopTransitionRequest(r); });
        native::AddMemberProperty<R>(cls, "isFailureTransitionRequest",
                                     [](R r) { return _TekuseTransReq::isFailureTransitionRequest(r); });
        native::AddMemberProperty<R>(cls, "compactName", [](R r) { return _TekuseTransReq::compactName(r); });
        Static(cls, "_ConvertFromLcCompID",
               [](nb::handle cid, native::OptTruthy flag) -> nb::object {
                   std::optional<_ELcCompID> c = native::MemberOf<_ELcCompID>(cid);
                   if (!c) return nb::none();
                   std::optional<bool> event = flag;  // any other object than None by its truth value
                   return native::ToPy(_TekuseTransReq::_ConvertFromLcCompID(*c, event));
               },
               Arg("lcCID_"), Arg("bStartStopFailFlag_"));
    });

    native::BindEnumWhenNeeded<_EFrcRecTaskType>(m, nullptr);
}

void BindPreCheck(nb::module_& m) {
    using P = _TransReqPreCheckResult;
    native::GcClass<P>(m, "_TransReqPreCheckResult")
        .def(nb::init<nb::handle, nb::handle, nb::handle, nb::handle, nb::handle, nb::handle, nb::handle, nb::handle,
                      nb::handle, nb::handle, nb::handle, nb::handle, nb::handle>(),
             Arg("a1_"), Arg("a2_"), Arg("a3_"), Arg("a4_"), Arg("a5_"), Arg("a6_"), Arg("a7_"), Arg("a8_"),
             Arg("a9_"), Arg("a10_"), Arg("a11_"), Arg("a12_"), Arg("a13_"))
        .def_prop_ro("lcTrans", &P::lcTrans)
        .def_prop_ro("lcCompID", &P::lcCompID)
        .def_prop_ro("fatalError", &P::fatalError)
        .def_prop_ro("absTask", &P::absTask)
        .def_prop_ro("paramsStr", &P::paramsStr)
        .def_prop_ro("paramsCurStateStr", &P::paramsCurStateStr)
        .def_prop_ro("ebfRequest", &P::ebfRequest)
        .def_prop_ro("ebfRequestInv", &P::ebfRequestInv)
        .def_prop_ro("ebfCpStopped", &P::ebfCpStopped)
        .def_prop_ro("ebfCpFailed", &P::ebfCpFailed)
        .def_prop_ro("bRequestSeeded", &P::bRequestSeeded)
        .def_prop_ro("bStopSeeded", &P::bStopSeeded)
        .def_prop_ro("bFailSeeded", &P::bFailSeeded);
}

// ---------------------------------------------------------------------------------------------
// First-failure records
// ---------------------------------------------------------------------------------------------
// The host's text form of what Python gave (str()).
std::string TextForm(nb::handle v_) { return TextBytesOf(nb::str(v_)); }

// A record's fatal error as Python gives it: the entry it is, or the text of what it is instead.
_FrcErrorArg ErrorArgOf(nb::handle v_) {
    _FrcErrorArg a;
    a.entry = _PyOwned<_Zitom>::Holding(v_, native::NativeOf<_Zitom>(v_));
    if (!a.entry) a.givenText = TextForm(v_);
    return a;
}

void BindRecords(nb::module_& m) {
    using F = _FrcRecord;
    using V = _Butesav;
    nb::class_<F, V>(m, "_FrcRecord", nb::type_slots(native::GcSlots<V, &V::_GcTraverse, &V::_GcClear>()))
        .def(
            "__init__",
            [](F* self, nb::handle cid, nb::handle ferr, _FrcTaskArg atask) {
                new (self) F(nb::cast<_FrcCompKey>(cid), cid, ErrorArgOf(ferr), atask);
            },
            Arg("cid_"), Arg("ferr_"), Arg("atask_", nb::none()))
        .def("__hash__", &F::__hash__)
        .def_static(
            "_FrcRecord__GetHash",
            [](nb::handle cid, nb::handle tuid) {
                std::optional<_ELcCompID> c = native::MemberOf<_ELcCompID>(cid);
                if (!c) throw nb::type_error("__GetHash(): cid_ must be a life-cycle component identifier");
                return F::__GetHash(*c, tuid);
            },
            Arg("cid_"), Arg("tuid_"))
        .def("_IsMatching",
             [](F& r, _FrcCompKey cid, _FrcTaskArg atask) { return r._IsMatching(cid, atask); },
             Arg("cid_"), Arg("atask_", nb::none()))
        .def("_CloneFrcView", [](const F& r) { return r._CloneFrcView().object(); });

    // A record as its Python object (none for null).
    auto face = [](F* rec) { return rec != nullptr ? nb::find(rec) : nb::none(); };

    using M = _FrcRecMgr;
    native::GcClass<M>(m, "_FrcRecMgr")
        .def(nb::init<>())
        .def_prop_ro("size", &M::size)
        .def_prop_ro("firstFrcRecord", [face](const M& mgr) { return face(mgr.firstFrcRecord()); })
        .def("FindFrcRecord",
             [face](M& mgr, _FrcCompKey cid, _FrcTaskArg atask) { return face(mgr.FindFrcRecord(cid, atask)); },
             Arg("cid_"), Arg("atask_", nb::none()))
        .def("AddFrcRecord",
             [](M& mgr, nb::handle cid, nb::handle ferr, _FrcTaskArg atask) {
                 return mgr.AddFrcRecord(nb::cast<_FrcCompKey>(cid), cid, ErrorArgOf(ferr), atask);
             },
             Arg("cid_"), Arg("ferr_"), Arg("atask_", nb::none()))
        .def("ToString", [](const M& mgr) { return HostTextOf(mgr.ToString()); })
        .def("__str__", [](const M& mgr) { return HostTextOf(mgr.ToString().value_or(std::string())); })
        .def("CleanUp", &M::CleanUp);
}

// ---------------------------------------------------------------------------------------------
// The state
// ---------------------------------------------------------------------------------------------
// The arguments of a transition request as Python gives them, each with what the state's refusals
// name of it.
_TekuseArgs TekuseArgsOf(nb::handle lcCID_, nb::handle flag_, nb::handle frcError_, nb::handle atask_) {
    auto className = [](nb::handle v_) { return nb::cast<std::string>(TypeName(v_)); };
    _TekuseArgs a;
    a.lcCID = native::MemberOf<_ELcCompID>(lcCID_);
    a.lcCIDClass = className(lcCID_);
    if (!IsNone(flag_)) a.flag = native::Truth(flag_);
    a.flagIsBool = native::IsBool(flag_);
    a.flagText = TextForm(flag_);
    a.frcError = _InterfaceOf<_Zitom>(frcError_);
    a.frcErrorGiven = !IsNone(frcError_);
    a.frcErrorClass = className(frcError_);
    a.atask = nb::cast<_FrcTaskArg>(atask_);
    a.ataskClass = className(atask_);
    return a;
}

void BindTekuse(nb::module_& m) {
    using T = _Tekuse;
    auto cls = native::GcClass<T, _ITekuse, _ITekuseTrampoline<T>>(m, "_Tekuse");
    cls.def("__init__", [](nb::handle self, nb::handle ppass) { _AOInitInstance<T, _ITekuseTrampoline<T>>(self, ppass); },
            Arg("ppass_"));
    cls.def_prop_ro("isUThreadFailed", [](T& s) { return s.isUThreadFailed(); });
    cls.def_prop_ro("isLcStartedExclusive", [](T& s) { return s.isLcStartedExclusive(); });
    cls.def_prop_ro("_isLcIdle", [](T& s) { return s._isLcIdle(); });
    // The task as given: an object that is no framework task is no task of a record.
    cls.def("HasLcCompFRC",
            [](T& s, _FrcCompKey cid, _FrcTaskArg atask) { return s.HasLcCompFRC(cid, atask); },
            Arg("lcCID_"), Arg("atask_", nb::none()));
    cls.def("GetLcCompFrcView",
            [](T& s, _FrcCompKey cid, _FrcTaskArg atask) { return s.GetLcCompFrcView(cid, atask).object(); },
            Arg("lcCID_"), Arg("atask_", nb::none()));
    cls.def_static("_RaiseException", [](nb::handle msg) { T::_RaiseException(msg); }, Arg("xcpMsg_"));
    cls.def("_SetTekuse",
            [](T& s, nb::handle cid, nb::handle flag, nb::handle err, nb::handle atask) {
                return s._SetTekuse(TekuseArgsOf(cid, flag, err, atask));
            },
            Arg("lcCID_"), Arg("bStartStopFailFlag_"), Arg("frcError_", nb::none()), Arg("atask_", nb::none()));
    cls.def("_ToString", [](T& s, native::Truthy compact) { return HostTextOf(s.T::_ToString(compact)); },
            Arg("bCompact_", false));
    cls.def("_CleanUpByOwnerRequest", [](T& s) { s.T::_CleanUpByOwnerRequest(); });
    cls.def_prop_ro("_Tekuse__isInvalid", [](T& s) { return !s._mask().has_value(); });
    cls.def_prop_ro("_Tekuse__m", [](T& s) -> nb::object {
        std::optional<_TekuseFlag::Mask> mask = s._mask();
        return mask ? native::ToPy(static_cast<_ETekuseFlag>(*mask)) : nb::none();
    });
    cls.def_prop_ro("_Tekuse__rm", [](T& s) { return s._recordList().object(); });
}

}  // namespace

TARVIK_MODULE(tekuse, m) {
    // The Python bases: the state interface and the failure view.
    nb::module_::import_(TASNAN_MODULE);
    nb::module_::import_(BUTESAV_MODULE);

    BindFlags(m);
    BindRequests(m);
    BindPreCheck(m);
    BindRecords(m);
    BindTekuse(m);
}
