// Python face of the user task runnable: _Terube, bound on the runnable engine, with its five
// callbacks under the names the engine binds them by; and the registration of its factory with
// the task manager's seam.
#include <nanobind/stl/optional.h>
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/fws/resagul_bind.hpp"
#include "tarvikrte/_rfw/fwssys/fwmt/utask/fumiro.hpp"
#include "tarvikrte/_rfw/fwssys/fwmt/utask/terube_rbl.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

TARVIK_MODULE(terube, m) {
    nb::module_::import_(RESAGUL_MODULE);  // the base class
    nb::module_::import_(FUMIRO_MODULE);   // the connection it is built with
    using R = _Terube;
    using Tramp = _AbsRunnableTrampoline<R>;
    nb::class_<R, _AbsRunnable, Tramp> cls(
        m, "_Terube", nb::type_slots(native::GcSlots<R, &_AbsRunnable::_GcTraverse, &_AbsRunnable::_GcClear>()));
    cls.def(
        "__init__",
        [](nb::handle self, nb::handle conn) {
            if (!_AOInitInstance<R, Tramp>(self)) return;
            nb::inst_ptr<R>(self)->_Init(conn);
        },
        Arg("utConn_"));
    cls.def("_SetUpExecutable", [](R& r) { return r._SetUpExecutable(); });
    cls.def("_RunExecutable", [](R& r) { return r._RunExecutable(); });
    cls.def("_TearDownExecutable", [](R& r) { return r._TearDownExecutable(); });
    cls.def("_ProcessExternalMsg", [](R& r, nb::handle msg, nb::handle cb) { return r._ProcessExternalMsg(msg, cb); },
            Arg("msg_"), Arg("callback_") = nb::none());
    cls.def("_ProcessInternalMsg", [](R& r, nb::handle msg, nb::handle cb) { return r._ProcessInternalMsg(msg, cb); },
            Arg("msg_"), Arg("callback_") = nb::none());
    BindMCApiMNL(cls, &R::_GetMCApiMNL);
    cls.def("_CleanUp", [](R& r) { r.R::_CleanUp(); });
    cls.def_prop_ro("_Terube__isInvalid", &R::isInvalid);
    cls.def_prop_ro("_Terube__mm", &R::_mm);
    cls.def_prop_ro("_Terube__bR", &R::_bR);
    cls.def_prop_ro("_Terube__bS", &R::_bS);
    cls.def_prop_ro("_Terube__bT", &R::_bT);
    cls.def_prop_ro("_Terube__bPXM", &R::_bPXM);
    cls.def_prop_ro_static("_Terube__mcamn", [](nb::handle) { return nb::none(); });

    // The task manager builds the runnable of every user task with a message queue through this.
    _TerubeFactorySeam().Register([](nb::handle utConn_) { return R::Create(utConn_); });
}
