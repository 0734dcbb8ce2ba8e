#pragma once
// The class of a runnable of the engine as its module face binds it (the faces of the framework
// service base, of the services and of the framework main runnables): on its bound base, with the
// trampoline through which a Python subclass answers the runnable's overridables, and an __init__
// that runs the class's own set-up once the C++ object exists.
#include <nanobind/nanobind.h>

#include "tarvikrte/_native/gcclass.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/fws/resagul.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/kedriz.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif_init.hpp"
#include "tarvikrte/_rfwpia/fiplud.hpp"

namespace tarvikrte {

// A runnable's set-up arguments as its face takes them from Python (None: not given).
inline _RblSetUpArgs RblSetUpArgsOf(nb::handle rblType_, nb::handle utaskConn_, nb::handle rblXM_,
                                    nb::handle runLogAlert_, nb::handle txCard_) {
    auto given = [](nb::handle v_, auto value_) {
        using V = typename decltype(value_)::value_type;
        if (native::IsNone(v_)) return _GivenArg<V>{};
        return value_ ? _GivenArg<V>::Of(*value_) : _GivenArg<V>::Refused();
    };
    _RblSetUpArgs args;
    args.rblType = given(rblType_, native::MemberOf<_ERblType>(rblType_));
    std::shared_ptr<_IUTaskConn> conn = _InterfaceOf<_IUTaskConn>(utaskConn_);
    args.utaskConn = given(utaskConn_, conn ? std::optional(conn) : std::nullopt);
    args.rblXM = given(rblXM_, native::MemberOf<_ERblApiFuncTag>(rblXM_));
    const bool bAlert = !native::IsNone(runLogAlert_) && nb::isinstance<_TimeAlert>(runLogAlert_);
    args.runLogAlert = given(runLogAlert_, bAlert ? std::optional<const _TimeAlert*>(nb::inst_ptr<_TimeAlert>(runLogAlert_))
                                                  : std::nullopt);
    _Kedriz* card = native::IsNone(txCard_) ? nullptr : _Kedriz::FromPython(txCard_);
    args.txCard = given(txCard_, card ? std::optional(card) : std::nullopt);
    return args;
}

// The runnable class R bound as `name_` on `Base`; its __init__ runs `construct_` with the
// arguments that `extra_` describes. Answers the class, for the face's other members.
template <class R, class Base, class C, class Res, class... A, class... Extra>
nb::class_<R, Base, _AbsRunnableTrampoline<R>> BindRunnableClass(nb::handle scope_, const char* name_,
                                                                 Res (C::*construct_)(A...), const Extra&... extra_) {
    auto cls = native::GcClass<R, Base, _AbsRunnableTrampoline<R>>(scope_, name_);
    native::DefConstructInit(cls, construct_, extra_...);
    return cls;
}

// The list of the callback names the runnable class bound as `cls_` requires (its `_GetMCApiMNL`),
// answered in C++ by `names_`.
template <class Cls>
void BindMCApiMNL(Cls& cls_, _AbsRunnable::MCApiNamesOfClass names_) {
    cls_.def_static("_GetMCApiMNL", [names_] { return _AbsRunnable::MCApiNamesToPy(names_()); });
    _AbsRunnable::RegisterMCApiMNL(cls_, names_);
}

}  // namespace tarvikrte
