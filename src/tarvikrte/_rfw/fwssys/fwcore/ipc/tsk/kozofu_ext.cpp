// Python face of the framework task _Kozofu.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/shared_ptr.h>
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/ladin.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/fws/resagul.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/duram.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/gemora.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/kedriz.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/kozofu.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/zatek.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/lcmn/bobnip.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/tasnan.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {

using T = _Kozofu;
using Tramp = _AbsKozofuTrampoline<T>;
using Cls = nb::class_<T, _AbsKozofu, Tramp>;

T::Args ArgsOf(nb::handle prf, nb::handle rbl, nb::handle name, nb::handle rmask, nb::handle delayed,
               nb::handle thrd, nb::handle asEncl, nb::handle args, nb::handle kwargs, nb::handle attrs) {
    T::Args a;
    a.fwtPrf_ = _TaskProfileArg::FromPython(prf);
    a.rbl_ = rbl;
    a.taskName_ = name;
    a.rmask_ = rmask;
    a.delayedStartMS_ = delayed;
    a.enclHThrd_ = thrd;
    a.bASEnclHThrd_ = asEncl;
    a.args_ = args;
    a.kwargs_ = kwargs;
    a.tpAttrs_ = attrs;
    return a;
}

void BindProperties(Cls& cls) {
    // A task without runnable answers None where the interface would answer false.
    cls.def_prop_ro("_isInvalid", [](T& t) { return t.T::_isInvalid(); });
    cls.def_prop_ro("_hpKA", [](T& t) -> nb::object {
        if (!t._runnable()) return nb::none();
        return nb::bool_(t.T::_hpKA());
    });
    cls.def_prop_ro("_isAutoStartEnclHThrdEnabled", [](T& t) { return t.T::_isAutoStartEnclHThrdEnabled(); });
    cls.def_prop_ro("_dxUnit", [](T& t) { return t._runnableFace(); });
    cls.def_prop_ro("_daprofile", [](T& t) { return _PyFaceOf(t.T::_daprofile()); });
    cls.def_prop_ro("_dtaskProfile", [](T& t) { return _PyFaceOf(t._dtaskProfile()); });
    cls.def_prop_ro("_xcard", [](T& t) { return _PyFaceOf(t.T::_xcard()); });
    cls.def_prop_ro("_tdMtx", [](T& t) { return _PyFaceOf(t.T::_tdMtx()); });
    cls.def_prop_ro("_xrNumber", [](T& t) { return t.T::_xrNumber(); });
    cls.def_prop_ro("sendOperator", [](T& t) { return _PyFaceOf(t.T::sendOperator()); });
    cls.def_prop_ro("_logPrefixCtr", [](T& t) { return t.T::_logPrefixCtr(); });
    // The class-private fields and properties, for tests.
    cls.def_prop_ro("_Kozofu__logPrefix", [](T& t) { return t._logPrefix(); });
    cls.def_prop_ro("_Kozofu__resourceTimer", [](T& t) { return t._resourceTimer(); });
    cls.def_prop_ro("_Kozofu__r", [](T& t) { return t._runnableFace(); });
    cls.def_prop_ro("_Kozofu__tp", [](T& t) { return _PyFaceOf(t._dtaskProfile()); });
    cls.def_prop_ro("_Kozofu__s", [](T& t) { return _PyFaceOf(t._startSem()); });
    cls.def_prop_ro("_Kozofu__bA", [](T& t) { return t._ownsProfile(); });
    cls.def_prop_ro("_Kozofu__ma", [](T& t) { return _PyFaceOf(t._apiMtx()); });
    cls.def_prop_ro("_Kozofu__md", [](T& t) { return _PyFaceOf(t.T::_tdMtx()); });
}

void BindOperations(Cls& cls) {
    cls.def("_IncEuRNumber", [](T& t) { return t.T::_IncEuRNumber(); });
    cls.def(
        "_PropagateSizerim", [](T& t, nb::handle p) { t.T::_PropagateSizerim(_NeedInterfaceOf<_ISizerim>(p, "sizerim_")); },
        Arg("sizerim_") = nb::none());
    cls.def("_GetLcCompID", [](T& t) { return tasnan_detail::FaceOf(t.T::_GetLcCompID()); });
    cls.def(
        "_StartTask",
        [](T& t, nb::handle sem, nb::handle pc, nb::handle cur) {
            // A starter's semaphore of the wrong kind is refused with the task's own report.
            return t.StartTask_(_InterfaceOf<_BinarySemaphore>(sem), !IsNone(sem),
                                _NeedInterfaceOf<_ZatekPreCheck>(pc, "tskOpPCheck_"), _NeedInterfaceOf<_IKozofu>(cur, "curTask_").get());
        },
        Arg("semStart_") = nb::none(), Arg("tskOpPCheck_") = nb::none(), Arg("curTask_") = nb::none());
    cls.def(
        "_StopTask",
        [](T& t, Truthy bCancel, nb::handle sem, nb::handle pc, nb::handle cur) {
            // The stop semaphore is accepted, whatever it is, and plays no part.
            return t.T::_StopTask(bCancel, _InterfaceOf<_BinarySemaphore>(sem),
                                  _NeedInterfaceOf<_ZatekPreCheck>(pc, "tskOpPCheck_"), _NeedInterfaceOf<_IKozofu>(cur, "curTask_").get());
        },
        Arg("bCancel_") = false, Arg("semStop_") = nb::none(), Arg("tskOpPCheck_") = nb::none(),
        Arg("curTask_") = nb::none());
    cls.def(
        "_JoinTask",
        [](T& t, nb::handle timeout, nb::handle pc, nb::handle cur) {
            // An invalid task, or one without host thread, answers false before anything is
            // checked; a time-out that is no time-out object is reported as a bad use (which
            // raises while a log manager runs) and answers false.
            if (t.T::_isInvalid() || t.dHThrd().isNone()) return false;
            if (!IsNone(timeout) && !_Timeout::IsTimeout(timeout, true)) return false;
            return t.T::_JoinTask(_NeedInterfaceOf<_Timeout>(timeout, "timeout_"), _NeedInterfaceOf<_ZatekPreCheck>(pc, "tskOpPCheck_"),
                                  _NeedInterfaceOf<_IKozofu>(cur, "curTask_").get());
        },
        Arg("timeout_") = nb::none(), Arg("tskOpPCheck_") = nb::none(), Arg("curTask_") = nb::none());
    cls.def("_PcSelfCheck", [](T& t) { return native::ToPy(t.T::_PcSelfCheck()); });
    cls.def("_CreateCeaseTLB", [](T& t, Truthy b) { return _PyFaceOf(t._CreateCeaseTLB(b)); },
            Arg("bEnding_") = false);
    cls.def("_CleanUp", [](T& t) { t.T::_CleanUp(); });
    // The thread body: the target of an own host thread.
    cls.def("_Kozofu__RunHThread", [](T& t) { t._RunHThread(); });
    cls.def_static(
        "_CreateTask",
        [](nb::handle prf, nb::handle rbl, nb::handle name, nb::handle rmask, nb::handle thrd, nb::handle asEncl,
           nb::handle delayed, nb::handle args, nb::handle kwargs, nb::handle attrs) {
            return _PyFaceOf(T::_CreateTask(ArgsOf(prf, rbl, name, rmask, delayed, thrd, asEncl, args, kwargs, attrs)));
        },
        Arg("fwtPrf_") = nb::none(), Arg("rbl_") = nb::none(), Arg("taskName_") = nb::none(), Arg("rmask_") = nb::none(),
        Arg("enclHThrd_") = nb::none(), Arg("bASEnclHThrd_") = nb::none(), Arg("delayedStartMS_") = nb::none(),
        Arg("args_") = nb::none(), Arg("kwargs_") = nb::none(), Arg("tpAttrs_") = nb::none());
}

}  // namespace

TARVIK_MODULE(kozofu, m) {
    nb::module_::import_(GOMURE_MODULE);   // the base class
    nb::module_::import_(GEMORA_MODULE);   // the profile the task is made from
    nb::module_::import_(RESAGUL_MODULE);  // the runnable it runs
    nb::module_::import_(DURAM_MODULE);    // the start semaphore and the mutexes

    Cls cls(m, "_Kozofu", nb::type_slots(native::GcSlots<T, &T::_GcTraverse, &T::_GcClear>()));
    cls.def(
        "__init__",
        [](nb::handle self, nb::handle prf, nb::handle rbl, nb::handle name, nb::handle rmask, nb::handle delayed,
           nb::handle thrd, nb::handle asEncl, Truthy beprak, nb::handle args, nb::handle kwargs, nb::handle attrs) {
            if (!_AOInitInstance<T, Tramp>(self)) return;
            T::Args a = ArgsOf(prf, rbl, name, rmask, delayed, thrd, asEncl, args, kwargs, attrs);
            a.bBeprak_ = beprak;
            nb::cast<T*>(self)->_Construct(a);
        },
        Arg("fwtPrf_") = nb::none(), Arg("rbl_") = nb::none(), Arg("taskName_") = nb::none(), Arg("rmask_") = nb::none(),
        Arg("delayedStartMS_") = nb::none(), Arg("enclHThrd_") = nb::none(), Arg("bASEnclHThrd_") = nb::none(),
        Arg("bBeprak_") = false, Arg("args_") = nb::none(), Arg("kwargs_") = nb::none(), Arg("tpAttrs_") = nb::none());
    BindProperties(cls);
    BindOperations(cls);
    T::_InstallExitHook();
}
