// Python face of the log entries.
//
// Every argument a caller may get wrong is taken as a plain handle: the constructor never raises
// for bad arguments, it reports and leaves an invalid entry. The properties and operations call
// the C++ virtuals, so the error log and the fatal log inherit them; the protocol hooks _CleanUp
// and _ToString are bound qualified (super() from a Python override reaches this class's code).
#include <nanobind/stl/optional.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>
#include "tarvikrte/_native/gcclass.hpp"
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/zitom.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {

using Z = _Zitom;
using Tag = _EZitomFmtTag;

// The tag names, in the order of their declaration (the suffix X of __fmttagInclX).
constexpr const char* kTagNames[_ZITOM_FMT_TAG_COUNT] = {
    "UniqueID", "Timestamp", "TaskName", "TaskID", "FuncName", "FileName",
    "LineNo", "Callstack", "RaisedByInfo", "EuNum", "ErrorImpact", "TExecPhase"};

template <typename F>
void Prop(nb::class_<Z, _AbsSlotsObject, _ZitomTrampoline<Z>>& cls, const char* name, F f) {
    cls.def_prop_ro(name, f);
}

void BindQueries(nb::class_<Z, _AbsSlotsObject, _ZitomTrampoline<Z>>& cls) {
    Prop(cls, "isValid", [](Z& z) { return z.isValid(); });
    Prop(cls, "isInvalid", [](Z& z) { return z.isInvalid(); });
    Prop(cls, "isFwApiLog", [](Z& z) { return z.isFwApiLog(); });
    Prop(cls, "isError", [](Z& z) { return z.isError(); });
    Prop(cls, "isUserError", [](Z& z) { return z.isUserError(); });
    Prop(cls, "isFatalError", [](Z& z) { return z.isFatalError(); });
    Prop(cls, "isKPI", [](Z& z) { return z.isKPI(); });
    Prop(cls, "isWarning", [](Z& z) { return z.isWarning(); });
    Prop(cls, "isFreeLog", [](Z& z) { return z.isFreeLog(); });
    Prop(cls, "isClone", [](Z& z) { return z.isClone(); });
    Prop(cls, "isPendingResolution", [](Z& z) { return z.isPendingResolution(); });
    Prop(cls, "hasErrorImpact", [](Z& z) { return z.hasErrorImpact(); });
    Prop(cls, "hasNoErrorImpact", [](Z& z) { return z.hasNoErrorImpact(); });
    Prop(cls, "hasNoImpactByFrcLinkage", [](Z& z) { return z.hasNoImpactByFrcLinkage(); });
    Prop(cls, "uniqueID", [](Z& z) { return z.uniqueID(); });
    Prop(cls, "logType", [](Z& z) { return z.logType(); });
    Prop(cls, "errorImpact", [](Z& z) { return z.errorImpact(); });
    Prop(cls, "header", [](Z& z) { return z.header(); });
    Prop(cls, "message", [](Z& z) { return z.message(); });
    Prop(cls, "shortMessage", [](Z& z) { return z.shortMessage(); });
    Prop(cls, "longMessage", [](Z& z) { return z.longMessage(); });
    Prop(cls, "dtaskName", [](Z& z) { return z.dtaskName(); });
    Prop(cls, "dtaskUID", [](Z& z) { return z.dtaskUID(); });
    Prop(cls, "lineNo", [](Z& z) { return z.lineNo(); });
    Prop(cls, "fileName", [](Z& z) { return z.fileName(); });
    Prop(cls, "filePath", [](Z& z) { return z.filePath(); });
    Prop(cls, "functionName", [](Z& z) { return z.functionName(); });
    Prop(cls, "timestampMS", [](Z& z) { return z.timestampMS(); });
    Prop(cls, "errorCode", [](Z& z) { return z.errorCode(); });
    Prop(cls, "xrNumber", [](Z& z) { return z.xrNumber(); });
    Prop(cls, "taskXPhase", [](Z& z) { return z.taskXPhase(); });
    Prop(cls, "callstack", [](Z& z) { return z.callstack(); });

    // Internal hooks read like fields.
    Prop(cls, "_isClone", [](Z& z) { return z._isClone(); });
    Prop(cls, "_isPendingResolution", [](Z& z) { return z._isPendingResolution(); });
    Prop(cls, "_logTypeGrpID", [](Z& z) { return z._logTypeGrpID(); });
    Prop(cls, "_xrNumber", [](Z& z) { return z._xrNumber(); });
    Prop(cls, "_errorCode2String", [](Z& z) { return z._errorCode2String(); });
    Prop(cls, "_causedBySystemException", [](Z& z) { return z._causedBySystemException(); });
    Prop(cls, "_nestedLogXcp", [](Z& z) { return z._nestedLogXcp(); });
    Prop(cls, "_taskInstance", [](Z& z) { return z._taskInstance(); });

    // The record provider.
    Prop(cls, "_recStr", [](Z& z) { return z._recStr(); });
    Prop(cls, "_bopafe", [](Z& z) { return z._bopafe(); });
}

void BindOperations(nb::class_<Z, _AbsSlotsObject, _ZitomTrampoline<Z>>& cls) {
    cls.def("IsMyTaskError", [](Z& z, nb::handle tid) { return z.IsMyTaskError(tid); }, Arg("myTID_"));
    cls.def("IsForeignTaskError", [](Z& z, nb::handle tid) { return z.IsForeignTaskError(tid); }, Arg("myTID_"));
    cls.def("Clone", [](Z& z) { return z.Clone(); });
    cls.def("_Clone", [](Z& z) { return z._Clone(); });
    cls.def("_SetCleanUpPermission", [](Z& z, Truthy b) { z._SetCleanUpPermission(b); },
            Arg("bCleanupPermitted_"));
    cls.def("_ForceCleanUp", [](Z& z) { z._ForceCleanUp(); });
    cls.def("_CleanUpLE", [](Z& z) { z._CleanUpLE(); });
    cls.def(
        "_Adapt",
        [](Z& z, nb::handle lt, nb::handle sm, nb::handle uid, nb::handle cp, nb::handle ph, nb::handle tn,
           nb::handle tid) { z._Adapt(lt, sm, uid, cp, ph, tn, tid); },
        Arg("logType_", nb::none()), Arg("shortMsg_", nb::none()), Arg("uniqueID_", nb::none()),
        Arg("bCleanupPermitted_", nb::none()), Arg("eTaskExecPhaseID_", nb::none()), Arg("taskName_", nb::none()),
        Arg("taskID_", nb::none()));
    cls.def("_ToString", [](Z& z, nb::args a, nb::kwargs k) { return z.Z::_ToString(a, k); });
    cls.def("_CleanUp", [](Z& z) { z.Z::_CleanUp(); });
    cls.def("_Zitom__GetHeader", [](Z& z, Truthy hl) { return z.__GetHeader(hl); },
            Arg("bHighlight_", false));
}

void BindClassState(nb::class_<Z, _AbsSlotsObject, _ZitomTrampoline<Z>>& cls) {
    cls.def_static("_IsCompactOutputFormatEnabled", &Z::_IsCompactOutputFormatEnabled);
    cls.def_static(
        "_ClsDepInjection",
        [](nb::handle dinjCmd, OptTruthy bHLMode, Truthy bUserFmt, Truthy uid, Truthy ts,
           Truthy tn, Truthy tid, Truthy fn, Truthy fl, Truthy ln, Truthy cs,
           Truthy rb, OptTruthy eu, OptTruthy ei, OptTruthy xp) {
            // The command is accepted and not inspected.
            (void)dinjCmd;
            Z::_ClsDepInjection(_EDepInjCmd::eDontCare, bHLMode, bUserFmt, uid, ts,
                                tn, tid, fn, fl, ln, cs, rb,
                                eu, ei, xp);
        },
        Arg("dinjCmd_"), Arg("bHLMode_", nb::none()), Arg("bUserFmt_", false), Arg("includeUniqueID_", true),
        Arg("includeTimestamp_", true), Arg("includeTaskName_", false), Arg("includeTaskID_", false),
        Arg("includeFuncName_", true), Arg("includeFileName_", true), Arg("includeLineNo_", true),
        Arg("includeCallstack_", true), Arg("includeRaisedByInfo_", true), Arg("includeEuNum_", nb::none()),
        Arg("includeErrImp_", nb::none()), Arg("includeExecPhase_", nb::none()));

    // The class-private switches and tags, read-only under their mangled names.
    cls.def_prop_ro_static("_Zitom__bCOFE", [](nb::handle) { return Z::_IsCompactOutputFormatEnabled(); });
    cls.def_prop_ro_static("_Zitom__bLHE", [](nb::handle) { return Z::_IsLogHighlightingEnabled(); });
    for (int i = 0; i < _ZITOM_FMT_TAG_COUNT; ++i) {
        const Tag t = static_cast<Tag>(i);
        std::string fw = std::string("_Zitom__fmttagIncl") + kTagNames[i];
        std::string user = std::string("_Zitom__ufmttagIncl") + kTagNames[i];
        cls.def_prop_ro_static(fw.c_str(), [t](nb::handle) { return Z::_GetFmtTag(false, t); });
        cls.def_prop_ro_static(user.c_str(), [t](nb::handle) { return Z::_GetFmtTag(true, t); });
    }
}

}  // namespace

TARVIK_MODULE(zitom, m) {
    // The Python bases: the object foundation and the record provider interface.
    nb::module_::import_(FIBLIF_MODULE);
    nb::module_::import_("tarvikrte._rfw.fwssys.fwcore.logrd.bopafe");

    auto cls = native::GcClass<Z, _AbsSlotsObject, _ZitomTrampoline<Z>>(m, "_Zitom");
    cls.def(
        "__init__",
        [](nb::handle self, nb::handle logType, nb::handle taskName, nb::handle taskID, nb::handle shortMsg,
           nb::handle longMsg, nb::handle cloneby, Truthy doSkipSetup, nb::handle xrn, nb::handle bXTaskTask) {
            // Constructed already (a second __init__): the entry stays as it is.
            if (!_AOInitInstance<Z, _ZitomTrampoline<Z>>(self)) return;
            nb::cast<Z*>(self)->_InitZitom(logType, taskName, taskID, shortMsg, longMsg, cloneby,
                                           doSkipSetup, xrn, bXTaskTask);
        },
        Arg("logType_"), Arg("taskName_", nb::none()), Arg("taskID_", nb::none()), Arg("shortMsg_", nb::none()),
        Arg("longMsg_", nb::none()), Arg("cloneby_", nb::none()), Arg("doSkipSetup_", false),
        Arg("xrn_", nb::none()), Arg("bXTaskTask_", nb::none()));

    BindQueries(cls);
    BindOperations(cls);
    BindClassState(cls);

    _IRDLogRP::_RegisterRecordProvider(cls);
}
