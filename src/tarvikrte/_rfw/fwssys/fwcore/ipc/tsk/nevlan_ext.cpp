// Python face of the task error records _Nevlan and _TaskErrorExtended.
#include <nanobind/stl/shared_ptr.h>
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/geziner.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/sotuf.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/duram.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/nevlan.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/nisipi.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/logs/zarlez.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_native/gcclass.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif_init.hpp"

namespace {

// The construction of a record: the mutex and the badge are checked in this order (a refusal is
// reported; an object of their classes whose constructor never ran holds nothing and is refused
// alike), the callback is given unless None. A record constructed already stays as it is.
template <class T, class Cls>
void DefRecordInit(Cls& cls) {
    cls.def(
        "__init__",
        [](nb::handle self, nb::handle ma, nb::handle nisipi, nb::handle cb) {
            if (nb::inst_check(self) && nb::inst_ready(self)) return;
            std::shared_ptr<_Mutex> mtx;
            std::shared_ptr<_Nisipi> badge;
            if (_Geziner::_IsInstance(native::OrNone(ma), nb::type<_Mutex>(), true) &&
                _Geziner::_IsInstance(native::OrNone(nisipi), nb::type<_Nisipi>(), true)) {
                mtx = _InterfaceOf<_Mutex>(ma);
                badge = _InterfaceOf<_Nisipi>(nisipi);
                if (!mtx || !badge) mtx.reset(), badge.reset();
            }
            _GivenArg<std::shared_ptr<_Sotuf>> callback;
            if (!IsNone(cb)) callback = _GivenArg<std::shared_ptr<_Sotuf>>::Of(_InterfaceOf<_Sotuf>(cb));
            _AOInitInstance<T>(self, std::move(mtx), std::move(badge), std::move(callback));
        },
        nb::arg("ma_").none(), nb::arg("nisipi_").none(), nb::arg("teCBIF_").none() = nb::none());
}

}  // namespace

TARVIK_MODULE(nevlan, m) {
    nb::module_::import_(FIBLIF_MODULE);  // the base class
    nb::module_::import_(DURAM_MODULE);
    nb::module_::import_(NISIPI_MODULE);
    nb::module_::import_(ZARLEZ_MODULE);

    using N = _Nevlan;
    auto entry = [](nb::handle e) { return _InterfaceOf<_Zarlez>(e); };
    auto cls = native::GcClass<N, _AbsSlotsObject, _AOTrampoline<N>>(m, "_Nevlan");
    DefRecordInit<N>(cls);
    cls.def_prop_ro("isErrorFree", [](N& n) { return n.isErrorFree(); });
    cls.def_prop_ro("isUserError", [](N& n) { return n.isUserError(); });
    cls.def_prop_ro("isFatalError", [](N& n) { return n.N::isFatalError(); });
    cls.def_prop_ro("isNoImpactFatalErrorByFrcLinkage", [](N& n) { return n.isNoImpactFatalErrorByFrcLinkage(); });
    cls.def_prop_ro("nisipi", [](N& n) { return _PyFaceOf(n.nisipi()); });
    cls.def_prop_ro("dtaskUID", [](N& n) { return n.dtaskUID(); });
    cls.def_prop_ro("dtaskName", [](N& n) { return n.dtaskName(); });
    cls.def_prop_ro("currentErrorUniqueID", [](N& n) { return n.N::currentErrorUniqueID(); });
    cls.def_prop_ro("currentErrorShortMessage", [](N& n) { return n.currentErrorShortMessage(); });
    cls.def_prop_ro("currentErrorCode", [](N& n) { return n.currentErrorCode(); });
    cls.def_prop_ro("_apiMutex", [](N& n) { return _PyFaceOf(n._apiMutex()); });
    cls.def_prop_ro("_currentErrorEntry", [](N& n) { return _PyFaceOf(n.N::_currentErrorEntry()); });
    cls.def_prop_ro("_Nevlan__msgPrefix", [](N& n) { return HostTextOf(n._msgPrefix()); });
    cls.def("ClearError", [](N& n) { return n.N::ClearError(); });
    // The notification dispatches to the record's own kind (the extended one takes foreign errors).
    cls.def("_OnErrorNotification", [entry](N& n, nb::handle e) { return n._OnErrorNotification(entry(e)); },
            Arg("errLog_"));
    cls.def(
        "_PreCheckNotification",
        [entry](N& n, nb::handle e, native::Truthy own) { return n._PreCheckNotification(entry(e), own); },
        Arg("errLog_"), Arg("bOwnError_") = true);
    cls.def("_CallOnTaskErrorIF", [entry](N& n, nb::handle e) { return n._CallOnTaskErrorIF(entry(e)); },
            Arg("errLog_"));
    cls.def(
        "_Nevlan__IsFatalError", [](N& n, native::Truthy b) { return n._IsFatalError(b); }, nb::kw_only(),
        Arg("bCheckNoImpactByFrcLinkage_") = false);
    cls.def("_ToString", [](N& n) { return n._ToStringText(); });
    cls.def("_CleanUp", [](N& n) { n.N::_CleanUp(); });

    using X = _TaskErrorExtended;
    auto ext = native::GcClass<X, N, _AOTrampoline<X>>(m, "_TaskErrorExtended");
    // The extended record answers notifications its own way; the trampoline keeps the C++ override.
    DefRecordInit<X>(ext);
}
