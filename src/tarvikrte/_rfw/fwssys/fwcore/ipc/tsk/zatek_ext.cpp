// Python face of the task-operation pre-check: _EZatekID, _EZatekCTID and _ZatekPreCheck.
#include <nanobind/stl/optional.h>
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/fwenum.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/zatek.hpp"
#include "tarvikrte/_native/gcclass.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

using native::AddMemberTests;

TARVIK_MODULE(zatek, m) {
    nb::module_::import_(FIBLIF_MODULE);  // the base class
    nb::module_::import_(FETUVU_MODULE);  // the state record

    {
        using O = _EZatekID;
        native::BindEnumWhenNeeded<O>(m, [](nb::handle cls) {
            AddMemberTests<O>(cls, {{"isStart", O::eStart}, {"isRestart", O::eRestart}, {"isStop", O::eStop},
                                    {"isCancel", O::eCancel}, {"isJoin", O::eJoin}});
        });
    }
    {
        using C = _EZatekCTID;
        native::BindEnumWhenNeeded<C>(m, [](nb::handle cls) {
            AddMemberTests<C>(cls, {{"isNotApplicable", C::eNA}, {"isIgnorable", C::eIgnore}, {"isSynchronous", C::eSyncOP},
                                    {"isASynchronous", C::eASyncOP}});
        });
    }

    using Z = _ZatekPreCheck;
    auto cls = native::GcClass<Z, _AbsSlotsObject, _AOTrampoline<Z>>(m, "_ZatekPreCheck");
    cls.def(
        "__init__",
        [](nb::handle self, nb::handle op_, nb::handle st_, nb::handle th_, nb::handle bE_, native::Truthy bRep_) {
            std::optional<bool> encl;
            if (PyBool_Check(bE_.ptr())) encl = bE_.ptr() == Py_True;
            _AOInitInstance<Z>(self, op_, st_, HostThread(th_), encl, static_cast<bool>(bRep_));
        },
        Arg("taskOpID_"), Arg("tskState_"), Arg("dhThrd_"), Arg("bEnclHThrd_"), Arg("bReportErr_") = true);
    cls.def_static("IsJoinableHostThread", [](nb::handle t) { return Z::IsJoinableHostThread(HostThread(t)); }, Arg("hostThrd_"));
    cls.def_prop_ro("isNotApplicable", [](Z& z) { return z.isNotApplicable(); });
    cls.def_prop_ro("isIgnorable", [](Z& z) { return z.isIgnorable(); });
    cls.def_prop_ro("isSynchronous", [](Z& z) { return z.isSynchronous(); });
    cls.def_prop_ro("isASynchronous", [](Z& z) { return z.isASynchronous(); });
    cls.def_prop_ro("_ZatekPreCheck__id", [](Z& z) { return z._taskOpID(); });
    cls.def_prop_ro("_ZatekPreCheck__idct", [](Z& z) { return z._callType(); });
    cls.def(
        "Update", [](Z& z, nb::handle op, native::Truthy rep) { return z.Update(op, rep); },
        Arg("taskOpID_") = nb::none(), Arg("bReportErr_") = true);
    cls.def("_ToString", [](Z& z) { return HostTextOf(z._ToStringText()); });
    cls.def("_CleanUp", [](Z& z) { z.Z::_CleanUp(); });
}
