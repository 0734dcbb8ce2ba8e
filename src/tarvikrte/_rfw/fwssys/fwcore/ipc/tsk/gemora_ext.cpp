// Python face of the task profile _KozofuProfile.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/assys/pufum.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/gemora.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/marufe.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_native/gcclass.hpp"
#include "tarvikrte/_native/faceprelude.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif_keys.hpp"

namespace {

using P = _KozofuProfile;
using K = P::Key;
using Tramp = _AbsFwProfileTrampoline<P>;

void BindKeys(nb::class_<P, _AbsFwProfile, Tramp>& cls) {
    native::BindCommonProfileKeys<P>(cls, "_KozofuProfile__ATTR_KEY_TASK_ID");
    cls.def_prop_ro_static("_ATTR_KEY_TIMER", [](nb::handle) { return P::KeyOf(K::eTimer); });
    cls.def_prop_ro_static("_ATTR_KEY_RUNNABLE", [](nb::handle) { return P::KeyOf(K::eRunnable); });
    cls.def_prop_ro_static("_KozofuProfile__ATTR_KEY_EXT_QUEUE", [](nb::handle) { return P::KeyOf(K::eExtQueue); });
    cls.def_prop_ro_static("_KozofuProfile__ATTR_KEY_INT_QUEUE", [](nb::handle) { return P::KeyOf(K::eIntQueue); });
    cls.def_prop_ro_static("_ATTR_KEY_TIMER_PROFILE", [](nb::handle) { return P::KeyOf(K::eTimerProfile); });
    cls.def_prop_ro_static("_ATTR_KEY_RESOURCES_MASK", [](nb::handle) { return P::KeyOf(K::eResourcesMask); });
    cls.def_prop_ro_static("_ATTR_KEY_EXTERNAL_QUEUE_SIZE", [](nb::handle) { return P::KeyOf(K::eExtQueueSize); });
    cls.def_prop_ro_static("_ATTR_KEY_DELAYED_START_TIME_SPAN", [](nb::handle) { return P::KeyOf(K::eDelayedStart); });
    cls.def_prop_ro_static("_ATTR_KEY_ON_SIZE_BLOCKING_XQUEUE", [](nb::handle) { return P::KeyOf(K::eOnSizeBlockingXQueue); });
    cls.def_prop_ro_static("_KozofuProfile__ATTR_KEY_TIMER_RESOURCE", [](nb::handle) { return P::KeyOf(K::eTimerResource); });
}

void BindProperties(nb::class_<P, _AbsFwProfile, Tramp>& cls) {
    cls.def_prop_ro("isEnclosingPyThread", [](P& p) { return p.isEnclosingPyThread(); });
    cls.def_prop_ro("isEnclosingStartupThread", [](P& p) { return p.isEnclosingStartupThread(); });
    cls.def_prop_ro("isAutoStartEnclHThrdEnabled", [](P& p) { return p.isAutoStartEnclHThrdEnabled(); });
    cls.def_prop_ro("isExternalQueueEnabled", [](P& p) { return p.isExternalQueueEnabled(); });
    cls.def_prop_ro("isInternalQueueEnabled", [](P& p) { return p.isInternalQueueEnabled(); });
    cls.def_prop_ro("isExternalQueueOnSizeBlocking", [](P& p) { return p.isExternalQueueOnSizeBlocking(); });
    cls.def_prop_ro("dtaskUID", [](P& p) { return p.dtaskUID(); });
    cls.def_prop_ro("dtaskName", [](P& p) { return HostTextOf(p.dtaskName()); });
    cls.def_prop_ro("taskRightsMask", [](P& p) { return p.taskRightsMask(); });
    // The runnable as stored: its Python object.
    cls.def_prop_ro("runnable", [](P& p) { return p._GetProfileAttr(P::KeyOf(K::eRunnable)); });
    cls.def_prop_ro("resourcesMask", [](P& p) { return p.resourcesMask(); });
    cls.def_prop_ro("delayedStartTimeSpanMS", [](P& p) { return p.delayedStartTimeSpanMS(); });
    cls.def_prop_ro("enclosedPyThread", [](P& p) { return p.enclosedPyThread().py(); });
    cls.def_prop_ro("args", [](P& p) { return p.args(); });
    cls.def_prop_ro("kwargs", [](P& p) { return p.kwargs(); });
    cls.def_prop_ro("timerResource", [](P& p) { return p.timerResource(); });
    cls.def_prop_ro("timerProfile", [](P& p) { return p.timerProfile(); });
    cls.def_prop_ro("internalQueue", [](P& p) { return p.P::internalQueue(); });
    cls.def_prop_ro("externalQueue", [](P& p) { return p.P::externalQueue(); });
    cls.def_prop_ro("externalQueueSize", [](P& p) { return p.externalQueueSize(); });
    cls.def_prop_ro("_isDrivingXTaskTaskProfile", [](P& p) { return p.P::_isDrivingXTaskTaskProfile(); });
}

void BindSetters(nb::class_<P, _AbsFwProfile, Tramp>& cls) {
    cls.def(
        "SetRunnable",
        [](P& p, nb::handle r, nb::handle n, nb::handle m, nb::handle d) {
            return p.SetRunnable(_RunnableArg::FromPython(r), _TaskNameArg::FromPython(n), _TaskRightsArg::FromPython(m),
                                 _IntArg::FromPython(d));
        },
        Arg("rbl_"), Arg("taskName_") = nb::none(), Arg("trMask_") = nb::none(), Arg("delayedStartMS_") = nb::none());
    cls.def(
        "SetEnclosedPyThread",
        [](P& p, nb::handle t, nb::handle r, nb::handle n, nb::handle m, nb::handle a) {
            return p.SetEnclosedPyThread(HostThread(t), _RunnableArg::FromPython(r), _TaskNameArg::FromPython(n),
                                         _TaskRightsArg::FromPython(m), _FlagArg::FromPython(a));
        },
        Arg("enclHThrd_"), Arg("rbl_"),
            Arg("taskName_") = nb::none(), Arg("trMask_") = nb::none(), Arg("bASEnclHThrd_") = nb::none());
    cls.def(
        "SetResources", [](P& p, nb::handle m, nb::handle) { return p.SetResources(_TaskResArg::FromPython(m)); },
        Arg("rmask_") = nb::none(), Arg("timerResource_") = nb::none());
    cls.def("SetArgs", [](P& p, nb::handle a) { return p.SetArgs(_StartArgsArg::FromPython(a)); }, Arg("args_"));
    cls.def("SetKwargs", [](P& p, nb::handle a) { return p.SetKwargs(_StartArgsArg::FromPython(a)); }, Arg("kwargs_"));
    cls.def(
        "_KozofuProfile__ValidateRunnable",
        [](P& p, nb::handle r, nb::handle d, nb::handle t) {
            return p._ValidateRunnable(_RunnableArg::FromPython(r), _IntArg::FromPython(d), HostThread(t));
        },
        Arg("rbl_"),
            Arg("delayedStartMS_") = nb::none(), Arg("enclHThrd_") = nb::none());
    cls.def(
        "_KozofuProfile__SetResources",
        [](P& p, nb::handle r, nb::handle m, nb::handle) {
            return p._SetResources(_RunnableArg::FromPython(r), _TaskResArg::FromPython(m));
        },
        Arg("rbl_"), Arg("rmask_") = nb::none(),
            Arg("timerResource_") = nb::none());
}

}  // namespace

TARVIK_MODULE(gemora, m) {
    nb::module_::import_(FIBLIF_MODULE);  // the base class
    nb::module_::import_(MARUFE_MODULE);  // the rights and resource flags
    P::_LoadAttrKeys();
    // The timer classes are the timer module's only while timers are enabled now.
    if (pufum::_IsSubsysTmrDisabled()) P::_TimerTypesSeam().Register({});
    m.attr("_Nelamu") = P::_Nelamu();
    m.attr("_NelamuProfile") = P::_NelamuProfile();

    auto cls = native::GcClass<P, _AbsFwProfile, Tramp>(m, "_KozofuProfile");
    cls.def(
        "__init__",
        [](nb::handle self, nb::handle rbl, nb::handle name, nb::handle rmask, nb::handle delayed, nb::handle thrd,
           nb::handle autoStart, nb::handle args, nb::handle kwargs, nb::handle attrs) {
            if (!_AOInitInstance<P, Tramp>(self)) return;
            nb::cast<P*>(self)->_Construct({rbl, name, rmask, delayed, thrd, autoStart, args, kwargs, attrs});
        },
        Arg("rbl_") = nb::none(), Arg("taskName_") = nb::none(), Arg("rmask_") = nb::none(),
        Arg("delayedStartMS_") = nb::none(), Arg("enclHThrd_") = nb::none(), Arg("bASEnclHThrd_") = nb::none(),
        Arg("args_") = nb::none(), Arg("kwargs_") = nb::none(), Arg("tpAttrs_") = nb::none());
    BindKeys(cls);
    BindProperties(cls);
    BindSetters(cls);
    cls.def("Freeze", &P::Freeze, Arg("tskID_") = 0, Arg("tskName_") = nb::none());
    cls.def("_Validate", [](P& p, nb::handle d) { p.P::_Validate(d); }, Arg("dictAttrs_"));
    cls.def("_CleanUp", [](P& p) { p.P::_CleanUp(); });
}
