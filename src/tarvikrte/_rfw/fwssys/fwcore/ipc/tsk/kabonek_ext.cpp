// Python face of the thread profile _BedoneProfile.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/sotuf.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/kabonek.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/marufe.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_native/gcclass.hpp"
#include "tarvikrte/_native/faceprelude.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif_keys.hpp"

namespace {

using P = _BedoneProfile;
using Tramp = _AbsFwProfileTrampoline<P>;

void BindProperties(nb::class_<P, _AbsFwProfile, Tramp>& cls) {
    cls.def_prop_ro("isEnclosingPyThread", [](P& p) { return p.isEnclosingPyThread(); });
    cls.def_prop_ro("isEnclosingStartupThread", [](P& p) { return p.isEnclosingStartupThread(); });
    cls.def_prop_ro("isAutoStartEnclHThrdEnabled", [](P& p) { return p.isAutoStartEnclHThrdEnabled(); });
    cls.def_prop_ro("dtaskUID", [](P& p) { return p.dtaskUID(); });
    cls.def_prop_ro("dtaskName", [](P& p) { return HostTextOf(p.dtaskName()); });
    cls.def_prop_ro("taskRightsMask", [](P& p) { return p.taskRightsMask(); });
    cls.def_prop_ro("threadTarget", [](P& p) { return _PyFaceOf(p.threadTargetIF()); });
    cls.def_prop_ro("utConn", [](P& p) { return _PyFaceOf(p.utConnIF()); });
    cls.def_prop_ro("enclosedPyThread", [](P& p) { return p.enclosedPyThread().py(); });
    cls.def_prop_ro("args", [](P& p) { return p.args(); });
    cls.def_prop_ro("kwargs", [](P& p) { return p.kwargs(); });
    cls.def_prop_ro("_isDrivingXTaskTaskProfile", [](P& p) { return p.P::_isDrivingXTaskTaskProfile(); });
}

void BindSetters(nb::class_<P, _AbsFwProfile, Tramp>& cls) {
    cls.def(
        "SetXTaskConn",
        [](P& p, nb::handle c, nb::handle n, nb::handle m) {
            return p.SetXTaskConn(_UTaskConnArg::FromPython(c), _TaskNameArg::FromPython(n), _TaskRightsArg::FromPython(m));
        },
        Arg("utaskConn_"), Arg("taskName_") = nb::none(), Arg("trMask_") = nb::none());
    cls.def(
        "SetThreadTarget",
        [](P& p, nb::handle t, nb::handle n, nb::handle m) {
            return p.SetThreadTarget(_ThreadTargetArg::FromPython(t), _TaskNameArg::FromPython(n),
                                     _TaskRightsArg::FromPython(m));
        },
        Arg("thrdTgtCIF_"), Arg("taskName_") = nb::none(), Arg("trMask_") = nb::none());
    cls.def(
        "SetEnclosedPyThread",
        [](P& p, nb::handle t, nb::handle c, nb::handle n, nb::handle m, nb::handle a) {
            return p.SetEnclosedPyThread(HostThread(t), _UTaskConnArg::FromPython(c), _TaskNameArg::FromPython(n),
                                         _TaskRightsArg::FromPython(m), _FlagArg::FromPython(a));
        },
        Arg("enclHThrd_"), Arg("utaskConn_") = nb::none(),
            Arg("taskName_") = nb::none(), Arg("trMask_") = nb::none(), Arg("bASEnclHThrd_") = nb::none());
    cls.def("SetArgs", [](P& p, nb::handle a) { return p.SetArgs(_StartArgsArg::FromPython(a)); }, Arg("args_"));
    cls.def("SetKwargs", [](P& p, nb::handle a) { return p.SetKwargs(_StartArgsArg::FromPython(a)); }, Arg("kwargs_"));
    cls.def_static(
        "_BedoneProfile__ValidateUTaskConn",
        [](nb::handle t, nb::handle c) { return P::_ValidateUTaskConn(HostThread(t), _UTaskConnArg::FromPython(c)); },
        Arg("enclHThrd_") = nb::none(), Arg("utConn_") = nb::none());
}

}  // namespace

TARVIK_MODULE(kabonek, m) {
    nb::module_::import_(FIBLIF_MODULE);  // the base class
    nb::module_::import_(SOTUF_MODULE);   // the target's wrapper class
    nb::module_::import_(MARUFE_MODULE);  // the rights flags
    P::_LoadAttrKeys();

    auto cls = native::GcClass<P, _AbsFwProfile, Tramp>(m, "_BedoneProfile");
    cls.def(
        "__init__",
        [](nb::handle self, nb::handle conn, nb::handle name, nb::handle thrd, nb::handle autoStart, nb::handle target,
           nb::handle args, nb::handle kwargs, nb::handle attrs) {
            if (!_AOInitInstance<P, Tramp>(self)) return;
            nb::cast<P*>(self)->_Construct({conn, name, thrd, autoStart, target, args, kwargs, attrs});
        },
        Arg("utaskConn_") = nb::none(), Arg("taskName_") = nb::none(), Arg("enclHThrd_") = nb::none(),
        Arg("bASEnclHThrd_") = nb::none(), Arg("thrdTgtCIF_") = nb::none(), Arg("args_") = nb::none(),
        Arg("kwargs_") = nb::none(), Arg("tpAttrs_") = nb::none());

    native::BindCommonProfileKeys<P>(cls, "_BedoneProfile__ATTR_KEY_TASK_ID");
    cls.def_prop_ro_static("_ATTR_KEY_XTASK_CONN", [](nb::handle) { return P::_ATTR_KEY_XTASK_CONN(); });
    cls.def_prop_ro_static("_ATTR_KEY_THREAD_TARGET", [](nb::handle) { return P::_ATTR_KEY_THREAD_TARGET(); });

    BindProperties(cls);
    BindSetters(cls);
    cls.def("Freeze", &P::Freeze, Arg("thrdID_") = 0, Arg("thrdName_") = nb::none());
    cls.def("_Validate", [](P& p, nb::handle d) { p.P::_Validate(d); }, Arg("dictAttrs_"));
    cls.def("_CleanUp", [](P& p) { p.P::_CleanUp(); });
}
