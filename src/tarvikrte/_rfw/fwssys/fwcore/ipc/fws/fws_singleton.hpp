#pragma once
// The class-level singleton of a framework service and the task profile its task runs with, shared
// by the service units: created once by the main runnable's base, reset only by the singleton's
// own clean-up (a refused second instance never unregisters the live one).
//
// Threads and the GIL: every function needs the GIL; creation takes no lock (one caller).
#include <nanobind/nanobind.h>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/fwenum.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/gemora.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/kafura.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif.hpp"

namespace tarvikrte::fws_singleton {

// The slots of service class `S`: kept for the life of the process (never destroyed at exit, when
// the GIL may be gone). They belong to the run: a forked child forgets them (locks.hpp). Each
// shares the object with its Python object, which it keeps alive; it is released with the GIL.
template <class S>
std::shared_ptr<S>& Singleton() {
    static auto* s = native::RunSlot(new std::shared_ptr<S>());
    return *s;
}
template <class S>
std::shared_ptr<_KozofuProfile>& TaskProfile() {
    static auto* p = native::RunSlot(new std::shared_ptr<_KozofuProfile>());
    return *p;
}

// Creates the service `S` (its construction `construct_` run on the new instance) with its task
// profile (the service as runnable, the default rights of a framework task) and registers both.
// None when the service base refused the service, or after `invalidProfile_` was reported for a
// profile that is not valid; both are cleaned up then.
template <class S>
std::shared_ptr<S> Create(void (S::*construct_)(), _EFwErrorCode invalidProfile_, bool bRunnableInAttrs_ = false) {
    nb::object svc = _NewInstance<S>();
    S* s = nb::inst_ptr<S>(svc);
    (s->*construct_)();
    if (!s->_rblType()) {
        _AOCommon::_CleanUpHeld(svc);
        return nullptr;
    }
    nb::dict attrs;
    if (bRunnableInAttrs_) attrs[_KozofuProfile::KeyOf(_KozofuProfile::Key::eRunnable)] = svc;
    attrs[_AbsFwProfile::_ATTR_KEY_TASK_RIGHTS()] = native::ToPy(_TaskRights::_KozofuRightDefaultMask());
    nb::object prf = _NewInstance<_KozofuProfile>();
    _KozofuProfile::Args pa;
    if (!bRunnableInAttrs_) pa.rbl_ = svc;
    pa.tpAttrs_ = attrs;
    nb::inst_ptr<_KozofuProfile>(prf)->_Construct(pa);
    if (!nb::inst_ptr<_KozofuProfile>(prf)->isValid()) {
        kafura::_LogOEC(true, invalidProfile_);
        _AOCommon::_CleanUpHeld(prf);
        _AOCommon::_CleanUpHeld(svc);
        return nullptr;
    }
    Singleton<S>() = native::SharedOf<S>(svc);
    TaskProfile<S>() = native::SharedOf<_KozofuProfile>(prf);
    return Singleton<S>();
}

// The service `S` (`_GetInstance`): the registered one, else one created when `bCreate_` asks for it
// (see Create), else none.
template <class S>
std::shared_ptr<S> Get(bool bCreate_, void (S::*construct_)(), _EFwErrorCode invalidProfile_, bool bRunnableInAttrs_ = false) {
    if (Singleton<S>()) return Singleton<S>();
    if (!bCreate_) return nullptr;
    return Create<S>(construct_, invalidProfile_, bRunnableInAttrs_);
}

// Whether a service `S` is registered (a second one is refused while it is).
template <class S>
bool Exists() {
    return Singleton<S>() != nullptr;
}

// Unregisters the singleton of `S` when `self_` is it, and cleans its task profile up.
template <class S>
void Unregister(const S& self_) {
    std::shared_ptr<S>& sgltn = Singleton<S>();
    if (sgltn.get() != &self_) return;
    std::shared_ptr<S> s = std::move(sgltn);
    sgltn.reset();
    std::shared_ptr<_KozofuProfile> prf = std::move(TaskProfile<S>());
    TaskProfile<S>().reset();
    if (prf) prf->CleanUp();
}

}  // namespace tarvikrte::fws_singleton
