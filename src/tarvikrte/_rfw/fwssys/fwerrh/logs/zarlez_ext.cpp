// Python face of the error log and the fatal log.
//
// Every argument a caller may get wrong is taken as a plain handle: the constructors never raise
// for bad arguments, they report and leave an invalid log. The log entry's bindings call the C++
// virtuals, so the queries it binds answer for these classes too; only their own members and the
// hooks they extend are bound here (the hooks qualified, like the log entry's).
#include <nanobind/stl/optional.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>
#include "tarvikrte/_native/gcclass.hpp"
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/rimluf.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/logs/zarlez.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/duram.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {

using Z = _Zarlez;
using F = _FatalLog;

// The impact member of the value of `h` (None for None); a value of no member raises ValueError.
std::optional<_EErrorImpact> ImpactByValue(nb::handle h) {
    if (h.is_none()) return std::nullopt;
    long long v = 0;
    if (native::EnumFromPython(native::InfoOf<_EErrorImpact>(), h, v)) return static_cast<_EErrorImpact>(v);
    if (std::optional<long long> n = native::IntOf<long long>(h)) {
        for (const native::EnumMember& m : native::InfoOf<_EErrorImpact>().Members())
            if (m.value == *n) return static_cast<_EErrorImpact>(*n);
    }
    throw nb::value_error("_MakeClone(): eErrorImpact_ must be None or the value of an _EErrorImpact member");
}

// The task argument `tskInst_` of the operation `op_`: a framework task or None, anything else a
// TypeError, so that the log never holds an object it would later take for its task.
nb::handle TaskArg(nb::handle t, const char* op_) {
    if (!native::IsNone(t) && !_InterfaceOf<_IKozofu>(t)) {
        PyErr_Format(PyExc_TypeError, "%s(): tskInst_ must be a framework task or None", op_);
        throw nb::python_error();
    }
    return t;
}

void BindZarlez(nb::module_& m) {
    // The collector sees every reference of a log (the entry's, with its record, and those of the
    // error and fatal logs: a fatal log and its log exception refer to each other); a fatal log
    // reaches its own through the virtual traversal.
    auto cls = native::GcClass<Z, _Zitom, _AOTrampoline<Z>>(m, "_Zarlez");
    cls.def(
        "__init__",
        [](nb::handle self, nb::handle logType, nb::handle errCode, nb::handle taskName, nb::handle taskID,
           nb::handle shortMsg, nb::handle longMsg, nb::handle cloneby, Truthy doSkipSetup, nb::handle xrn) {
            // Constructed already (a second __init__): the log stays as it is.
            if (!_AOInitInstance<Z>(self)) return;
            nb::cast<Z*>(self)->_InitZarlez(logType, errCode, taskName, taskID, shortMsg, longMsg, cloneby,
                                            doSkipSetup, xrn);
        },
        Arg("errLogType_"), Arg("errCode_", nb::none()), Arg("taskName_", nb::none()), Arg("taskID_", nb::none()),
        Arg("shortMsg_", nb::none()), Arg("longMsg_", nb::none()), Arg("cloneby_", nb::none()),
        Arg("doSkipSetup_", false), Arg("xrn_", nb::none()));

    cls.def_prop_ro("_isShared", [](Z& z) { return z._isShared(); });
    cls.def_prop_ro("isAnonymousError", [](Z& z) { return z.isAnonymousError(); });
    cls.def_prop_ro("_mepuzelEnclosedBy", [](Z& z) { return z._mepuzelEnclosedBy(); });
    cls.def(
        "_SetTaskInstance",
        [](Z& z, nb::handle t, Truthy adapt) { z._SetTaskInstance(TaskArg(t, "_SetTaskInstance"), adapt); },
        Arg("tskInst_"), Arg("bAdaptTaskInfo_", false));
    cls.def(
        "_SetErrorImpact",
        [](Z& z, nb::handle e, nb::handle mtx) {
            if (!native::IsNone(mtx) && !_InterfaceOf<_Mutex>(mtx))
                throw nb::type_error("_SetErrorImpact(): mtxErrImpact_ must be a mutex or None");
            z._SetErrorImpact(e, mtx);
        },
        Arg("eErrImpact_"), Arg("mtxErrImpact_", nb::none()));
    cls.def("_UpdateErrorImpact", [](Z& z, nb::handle e) { z._UpdateErrorImpact(e); }, Arg("eErrImpact_"));
    cls.def(
        "_MakeClone",
        [](Z& z, nb::handle e, nb::handle t) {
            std::optional<_EErrorImpact> impact = ImpactByValue(e);
            z._MakeClone(impact, TaskArg(t, "_MakeClone"));
        },
        Arg("eErrorImpact_"), Arg("tskInst_"));
    cls.def("_LockInstance", [](Z& z) { return z._LockInstance(); });
    cls.def("_CleanUp", [](Z& z) { z.Z::_CleanUp(); });
}

void BindFatalLog(nb::module_& m) {
    nb::class_<F, Z, _AOTrampoline<F>> cls(
        m, "_FatalLog", nb::type_slots(native::GcSlots<Z, &Z::_GcTraverse, &Z::_GcClear>()));
    cls.def(
        "__init__",
        [](nb::handle self, nb::handle logType, nb::handle errCode, nb::handle taskName, nb::handle taskID,
           nb::handle shortMsg, nb::handle longMsg, nb::handle zunBaseXcp, nb::handle cloneby, nb::handle xrn) {
            if (!_AOInitInstance<F>(self)) return;
            nb::cast<F*>(self)->_InitFatalLog(logType, errCode, taskName, taskID, shortMsg, longMsg, zunBaseXcp,
                                              cloneby, xrn);
        },
        Arg("logType_"), Arg("errCode_", nb::none()), Arg("taskName_", nb::none()), Arg("taskID_", nb::none()),
        Arg("shortMsg_", nb::none()), Arg("longMsg_", nb::none()), Arg("zunBaseXcp_", nb::none()),
        Arg("cloneby_", nb::none()), Arg("xrn_", nb::none()));

    cls.def_prop_ro("_isCleanupPermitted", [](F& f) { return f._isCleanupPermitted(); });
    cls.def(
        "_SetCleanUpPermission",
        [](F& f, nb::handle b) {
            // Only a boolean changes the permission; None, numbers and anything else are ignored.
            if (native::IsBool(b)) f._SetCleanUpPermission(b.is(Py_True));
        },
        Arg("bCleanupPermitted_"));
    cls.def("_SetMepuzel", [](F& f, nb::handle x) { f._SetMepuzel(x); }, Arg("logXcp_"));
    cls.def("_IsEqual", [](F& f, nb::handle rhs) { return f._IsEqual(rhs); }, Arg("rhs_"));
    cls.def("_Clone", [](F& f, Truthy byXcp) { return f._ClonePy(byXcp); }, Arg("bCalledByLogXcp_", false));
    cls.def("_CleanUp", [](F& f) { f.F::_CleanUp(); });
    cls.def("_ForceCleanUp", [](F& f) { f.F::_ForceCleanUp(); });
}

}  // namespace

TARVIK_MODULE(zarlez, m) {
    // The Python base: the log entry.
    nb::module_::import_(ZITOM_MODULE);
    BindZarlez(m);
    BindFatalLog(m);
}
