// Python face of the task error of the task API: _XTaskErrorImpl.
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfwpia/zupoli.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

TARVIK_MODULE(zupoli, m) {
    nb::module_::import_(FIBLIF_MODULE);  // the object base
    using E = _XTaskErrorImpl;
    nb::class_<E, _AbsSlotsObject> cls(m, "_XTaskErrorImpl", nb::is_final(),
                                       nb::type_slots(native::GcSlots<E, &E::_GcTraverse, &E::_GcClear>()));
    cls.def(
        "__init__",
        [](nb::handle self, nb::handle uid, native::Truthy fatal, nb::handle msg, nb::handle code) {
            if (!native::NeedsConstruction<E>(self)) return;
            new (nb::inst_ptr<E>(self)) E(uid, fatal, msg, code);
            nb::inst_mark_ready(self);
        },
        Arg("uniqueID_"), Arg("bFatal_"), Arg("errMsg_"), Arg("errCode_") = nb::none());
    cls.def_prop_ro("uniqueID", &E::uniqueID);
    cls.def_prop_ro("isFatalError", &E::isFatalError);
    cls.def_prop_ro("isUserError", &E::isUserError);
    cls.def_prop_ro("message", &E::message);
    cls.def_prop_ro("errorMessage", &E::message);
    cls.def_prop_ro("errorCode", &E::errorCode);
    cls.def_prop_ro("isAnonymousError", &E::isAnonymousError);
    // What the public task error (_XTaskError) reads of the error it wraps.
    cls.def_prop_ro("_uniqueID", &E::uniqueID);
    cls.def_prop_ro("_isFatalError", &E::isFatalError);
    cls.def_prop_ro("_message", &E::message);
    cls.def_prop_ro("_errorCode", &E::errorCode);
    cls.def("_ToString", [](E& e, nb::args a, nb::kwargs k) { return e.E::_ToString(a, k); });
}
