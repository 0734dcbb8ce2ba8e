#pragma once
// The class of a runnable of the engine as its module face binds it (the faces of the framework
// service base, of the services and of the framework main runnables): on its bound base, with the
// trampoline through which a Python subclass answers the runnable's overridables, and an __init__
// that runs the class's own set-up once the C++ object exists.
#include <nanobind/nanobind.h>

#include "tarvikrte/_native/gcclass.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/fws/resagul.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif_init.hpp"

namespace tarvikrte {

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
