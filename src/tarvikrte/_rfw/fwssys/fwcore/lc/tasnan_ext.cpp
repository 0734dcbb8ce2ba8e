// Python face of the life-cycle definitions: the scope, component identifier and operation mode
// enumerations, _LcConfig, and the interfaces _ITekuse, _IKonuko and _ISizerim.
#include <nanobind/stl/optional.h>
#include <typeinfo>
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/tasnan.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {

using tasnan_detail::_CallDirect;
using tasnan_detail::FaceOf;

template <typename F>
nb::object Getter(F&& f) {
    return nb::cpp_function(std::forward<F>(f));
}

// An argument that names a task (none, or an object that is no framework task: nullptr).
using tasnan_detail::CompIDArg;
using tasnan_detail::ErrorLogArg;
using tasnan_detail::TaskArg;

// The guard or proxy a Python caller registers: none is none; anything but an I is a TypeError.
template <class I>
_PyOwned<I> Registered(nb::handle v_, const char* refusal_) {
    if (IsNone(v_)) return {};
    I* p = nullptr;
    if (!nb::try_cast<I*>(v_, p) || p == nullptr) throw nb::type_error(refusal_);
    return _PyOwned<I>::Holding(v_, p);
}

void BindScope(nb::module_& m) {
    using S = _ELcScope;
    native::BindEnumWhenNeeded<S>(m, [](nb::handle cls) {
        native::AddProperty(cls, "isIdle", Getter([](S s) { return _LcScope::isIdle(s); }));
        native::AddProperty(cls, "isPreIPC", Getter([](S s) { return _LcScope::isPreIPC(s); }));
        native::AddProperty(cls, "isSemiIPC", Getter([](S s) { return _LcScope::isSemiIPC(s); }));
        native::AddProperty(cls, "isFullIPC", Getter([](S s) { return _LcScope::isFullIPC(s); }));
        native::AddProperty(cls, "isIPC", Getter([](S s) { return _LcScope::isIPC(s); }));
        native::AddProperty(cls, "lcTransitionalOrder", Getter([](S s) { return _LcScope::lcTransitionalOrder(s); }));
    });
}

void BindCompID(nb::module_& m) {
    using C = _ELcCompID;
    native::BindEnumWhenNeeded<C>(m, [](nb::handle cls) {
        native::AddProperty(cls, "compactName", Getter([](C c) { return _LcCompID::compactName(c); }));
        native::AddProperty(cls, "lcCompGroupID", Getter([](C c) { return _LcCompID::lcCompGroupID(c); }));
        native::AddProperty(cls, "isXtask", Getter([](C c) { return _LcCompID::isXtask(c); }));
        native::AddProperty(cls, "isMainXtask", Getter([](C c) { return _LcCompID::isMainXtask(c); }));
        native::AddProperty(cls, "isUThread", Getter([](C c) { return _LcCompID::isUThread(c); }));
        native::AddProperty(cls, "isBeprak", Getter([](C c) { return _LcCompID::isBeprak(c); }));
        native::AddProperty(cls, "isTaskManager", Getter([](C c) { return _LcCompID::isTaskManager(c); }));
    });
}

void BindLcConfig(nb::module_& m) {
    nb::class_<_LcConfig>(m, "_LcConfig")
        .def_static("GetTargetScope", &_LcConfig::GetTargetScope)
        .def_static("ToString", &_LcConfig::ToString)
        .def_prop_ro_static("_LcConfig__eTargetScope", [](nb::handle) { return _LcConfig::_eTargetScope(); });
}

void BindTekuse(nb::module_& m) {
    using T = _ITekuse;
    nb::class_<T, _ProtAbsSlotsObject, _ITekuseTrampoline<T>> cls(m, "_ITekuse");
    cls.def(
        "__init__", [](nb::handle self, nb::handle ppass_) { _AOInitInstance<T, _ITekuseTrampoline<T>>(self, ppass_); },
        Arg("ppass_"));
#define TVK_BIND_FLAG_(name) \
    cls.def_prop_ro(#name, [](T& s) { return _CallDirect(s, #name, [&] { return s.name(); }); });
    TVK_ITEKUSE_FLAGS(TVK_BIND_FLAG_)
#undef TVK_BIND_FLAG_
    cls.def_prop_ro("butesav", [](T& s) { return _CallDirect(s, "butesav", [&] { return s.butesav(); }).object(); });
    cls.def(
        "HasLcCompFRC",
        [](T& s, nb::handle lcCID_, nb::handle atask_) {
            return _CallDirect(s, "HasLcCompFRC", [&] { return s.HasLcCompFRC(CompIDArg(lcCID_), TaskArg(atask_)); });
        },
        Arg("lcCID_"), Arg("atask_") = nb::none());
    cls.def(
        "GetLcCompFrcView",
        [](T& s, nb::handle lcCID_, nb::handle atask_) {
            return _CallDirect(s, "GetLcCompFrcView", [&] { return s.GetLcCompFrcView(CompIDArg(lcCID_), TaskArg(atask_)); })
                .object();
        },
        Arg("lcCID_"), Arg("atask_") = nb::none());
}

// The guard interface itself (or a Python subclass that leaves an operation alone) answers none to
// its two reports; an implementing C++ class answers through its override.
bool IsBareGuard(const _IKonuko& s_) {
    const std::type_info& t = typeid(s_);
    return t == typeid(_IKonuko) || t == typeid(_IKonukoTrampoline<_IKonuko>);
}

void BindKonuko(nb::module_& m) {
    using K = _IKonuko;
    nb::class_<K, _ITekuse, _IKonukoTrampoline<K>> cls(m, "_IKonuko");
    cls.def(
        "__init__", [](nb::handle self, nb::handle ppass_) { _AOInitInstance<K, _IKonukoTrampoline<K>>(self, ppass_); },
        Arg("ppass_"));
    cls.def(
        "_GGetTekuse",
        [](K& s, Truthy bBypassApiLock_) {
            return _CallDirect(s, "_GGetTekuse", [&] { return FaceOf(s._GGetTekuse(bBypassApiLock_)); });
        },
        Arg("bBypassApiLock_") = false);
    cls.def(
        "_GSetLcOperationalState",
        [](K& s, nb::handle lcCID_, nb::handle bStartStopFlag_, nb::handle atask_) -> nb::object {
            const bool r = _CallDirect(
                s, "_GSetLcOperationalState",
                [&] { return s._GSetLcOperationalState(CompIDArg(lcCID_), _LcFlagArg(bStartStopFlag_), TaskArg(atask_)); });
            return IsBareGuard(s) ? nb::object(nb::none()) : nb::object(nb::bool_(r));
        },
        Arg("lcCID_"), Arg("bStartStopFlag_"), Arg("atask_") = nb::none());
    cls.def(
        "_GSetLcFailure",
        [](K& s, nb::handle failedCompID_, nb::handle frcError_, nb::handle atask_, Truthy bSkipReply_,
           Truthy bInternalCall_) -> nb::object {
            const bool r = _CallDirect(s, "_GSetLcFailure", [&] {
                return s._GSetLcFailure(CompIDArg(failedCompID_), ErrorLogArg(frcError_), TaskArg(atask_),
                                        bSkipReply_, bInternalCall_);
            });
            return IsBareGuard(s) ? nb::object(nb::none()) : nb::object(nb::bool_(r));
        },
        Arg("failedCompID_"), Arg("frcError_"), Arg("atask_") = nb::none(), Arg("bSkipReply_") = false,
        Arg("bInternalCall_") = false);
    cls.def_prop_rw_static(
        "_sgltn", [](nb::handle) { return _IKonuko::_sgltn().object(); },
        [](nb::handle, nb::handle guard_) {
            _IKonuko::_SetSgltn(Registered<_IKonuko>(guard_, "_IKonuko._sgltn: a life-cycle guard or None expected"));
        },
        nb::for_setter(nb::arg("cls")), nb::for_setter(Arg("guard_")));
}

// The proxy interface itself (or a Python subclass that leaves an operation alone) answers none to
// every operation; an implementing C++ class answers through its override.
using tasnan_detail::IsBareProxy;

nb::object AsIs(nb::object v_) { return v_; }

template <typename F>
nb::object ProxyAnswer(_ISizerim& s_, const char* name_, F f_) {
    if (IsBareProxy(s_)) return nb::none();
    if constexpr (std::is_void_v<decltype(f_())>) {
        _CallDirect(s_, name_, f_);
        return nb::none();
    } else {
        return nb::cast(_CallDirect(s_, name_, f_));
    }
}

void BindSizerim(nb::module_& m) {
    using P = _ISizerim;
    nb::class_<P, _ProtAbsSlotsObject, _ISizerimTrampoline<P>> cls(m, "_ISizerim");
    cls.def(
        "__init__",
        [](nb::handle self, nb::handle ppass_) { _AOInitInstance<P, _ISizerimTrampoline<P>>(self, ppass_); },
        Arg("ppass_"));
#define TVK_BIND_PXY_FLAG_(name) \
    cls.def(#name, [](P& s) { return ProxyAnswer(s, #name, [&] { return s.name(); }); });
    TVK_ISIZERIM_FLAGS(TVK_BIND_PXY_FLAG_)
#undef TVK_BIND_PXY_FLAG_
    // Operations without arguments that answer an object.
#define TVK_BIND_PXY_GET_(name, convert) \
    cls.def(#name, [](P& s) { return ProxyAnswer(s, #name, [&] { return convert(s.name()); }); });
    TVK_BIND_PXY_GET_(_PxyGetSizerimOperationMode, FaceOf)
    TVK_BIND_PXY_GET_(_PxyGetCurProxyInfo, FaceOf)
    TVK_BIND_PXY_GET_(_PxyGetBiblum, AsIs)
    TVK_BIND_PXY_GET_(_PxyGetTBiblum, FaceOf)
    TVK_BIND_PXY_GET_(_PxyGetButesav, AsIs)
#undef TVK_BIND_PXY_GET_
    cls.def(
        "_PxyHasLcCompAnyFailureState",
        [](P& s, nb::handle lcCID_, nb::handle atask_) {
            return ProxyAnswer(s, "_PxyHasLcCompAnyFailureState",
                               [&] { return s._PxyHasLcCompAnyFailureState(CompIDArg(lcCID_), TaskArg(atask_)); });
        },
        Arg("lcCID_"), Arg("atask_") = nb::none());
    cls.def(
        "_PxyGetLcCompFrcView",
        [](P& s, nb::handle lcCID_, nb::handle atask_) {
            return ProxyAnswer(s, "_PxyGetLcCompFrcView",
                               [&] { return s._PxyGetLcCompFrcView(CompIDArg(lcCID_), TaskArg(atask_)); });
        },
        Arg("lcCID_"), Arg("atask_") = nb::none());
    cls.def(
        "_PxySetLcOperationalState",
        [](P& s, nb::handle lcCID_, nb::handle bStartStopFlag_, nb::handle atask_) {
            return ProxyAnswer(s, "_PxySetLcOperationalState", [&] {
                return s._PxySetLcOperationalState(CompIDArg(lcCID_), _LcFlagArg(bStartStopFlag_), TaskArg(atask_));
            });
        },
        Arg("lcCID_"), Arg("bStartStopFlag_"), Arg("atask_"));
    cls.def(
        "_PxyNotifyLcFailure",
        [](P& s, nb::handle failedCompID_, nb::handle frcError_, nb::handle atask_) {
            return ProxyAnswer(s, "_PxyNotifyLcFailure", [&] {
                s._PxyNotifyLcFailure(CompIDArg(failedCompID_), ErrorLogArg(frcError_), TaskArg(atask_));
            });
        },
        Arg("failedCompID_"), Arg("frcError_"), Arg("atask_") = nb::none());
    cls.def_prop_rw_static(
        "_sgltn", [](nb::handle) { return _ISizerim::_sgltn().object(); },
        [](nb::handle, nb::handle proxy_) {
            _ISizerim::_SetSgltn(Registered<_ISizerim>(proxy_, "_ISizerim._sgltn: a life-cycle proxy or None expected"));
        },
        nb::for_setter(nb::arg("cls")), nb::for_setter(Arg("proxy_")));
}

}  // namespace

TARVIK_MODULE(tasnan, m) {
    nb::module_::import_(SIDALIR_MODULE);  // the enumeration bases
    nb::module_::import_(FIBLIF_MODULE);   // the owner-protected base

    BindScope(m);
    BindCompID(m);
    native::BindEnumWhenNeeded<_ELcOperationModeID>(m, nullptr);
    BindLcConfig(m);
    BindTekuse(m);
    BindKonuko(m);
    BindSizerim(m);

    // The guard and proxy a process still holds at its end are let go before the interpreter
    // tears its objects down.
    nb::module_::import_("atexit").attr("register")(nb::cpp_function([] {
        _IKonuko::_SetSgltn({});
        _ISizerim::_SetSgltn({});
    }));
}
