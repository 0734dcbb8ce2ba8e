// Python face of the task state: _EState (also _Fetuvu._EState) with its group queries, and
// _Fetuvu.
#include <nanobind/stl/optional.h>
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/geziner.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/duram.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/fetuvu.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/gomure.hpp"
#include "tarvikrte/_native/gcclass.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif_init.hpp"

namespace {

nb::object BindState(nb::module_& m) {
    using S = _EState;
    nb::object cls = native::BindEnum<S>(m);
#define TVK_BIND_GROUP_(name) native::AddMemberProperty<S>(cls, #name, [](S s) { return _StateGroups::name(s); });
    TVK_ESTATE_GROUPS(TVK_BIND_GROUP_)
#undef TVK_BIND_GROUP_
    return cls;
}

}  // namespace

TARVIK_MODULE(fetuvu, m) {
    nb::module_::import_(FIBLIF_MODULE);  // the base class
    nb::module_::import_(DURAM_MODULE);   // the state mutex
    nb::object states = BindState(m);

    using F = _Fetuvu;
    auto cls = native::GcClass<F, _AbsSlotsObject, _AOTrampoline<F>>(m, "_Fetuvu");
    // The initial state (None: eInitialized) and the mutex are checked in this order, each refusal
    // reported; a refused record is invalid. A record constructed already stays as it is.
    cls.def(
        "__init__",
        [](nb::handle self, nb::handle task, nb::handle mtx, nb::handle st) {
            if (nb::inst_check(self) && nb::inst_ready(self)) return;
            nb::object state = IsNone(st) ? native::ToPy(_EState::eInitialized) : nb::borrow(st);
            std::shared_ptr<_Mutex> m;
            std::optional<_EState> s;
            if (_Geziner::_IsInstance(state, native::FindEnumClass("_EState"), true) &&
                _Geziner::_IsInstance(native::OrNone(mtx), nb::type<_Mutex>(), true)) {
                m = _InterfaceOf<_Mutex>(mtx);  // none for a mutex whose constructor never ran
                s = native::MemberOf<_EState>(state);
            }
            _AOInitInstance<F>(self, _InterfaceOf<_AbsKozofu>(task), std::move(m), s);
        },
        Arg("taskInst_"), Arg("mtx_"), Arg("eStateID_") = nb::none());
    cls.attr("_EState") = states;
    cls.def_prop_ro("isValid", [](F& f) { return f.isValid(); });
#define TVK_BIND_QUERY_(name) cls.def_prop_ro(#name, [](F& f) { return f.name(); });
    TVK_ESTATE_GROUPS(TVK_BIND_QUERY_)
#undef TVK_BIND_QUERY_
    cls.def("_GetStateID", [](F& f) { return f._GetStateID(); });
    // A value that is no state is reported and answered unchanged, as is any state while the
    // record is invalid.
    cls.def(
        "_SetGetStateID",
        [](F& f, nb::handle v) {
            nb::object arg = native::OrNone(v);
            if (!_Geziner::_IsInstance(arg, native::FindEnumClass("_EState"), true)) return arg;
            std::optional<_EState> s = native::MemberOf<_EState>(arg);
            if (!s || !f.isValid()) return arg;
            return native::ToPy(f._SetGetStateID(*s));
        },
        Arg("eNewStateID_"));
    cls.def("_ToString", [](F& f) { return f._ToStringText(); });
    cls.def("_CleanUp", [](F& f) { f.F::_CleanUp(); });
}
