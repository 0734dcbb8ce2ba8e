#include "tarvikrte/_rfw/fwssys/fwcore/logging/kibmeg.hpp"

#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/gofeze.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/kafura.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/mipok.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"

namespace tarvikrte {

using namespace logmgr;

namespace {

using native::Truth;

// The pre-IPC scope: the life-cycle scope member when the life-cycle definitions are there,
// else its value.
nb::object PreIPCScope() {
    nb::object scopes = LookUp(TASNAN_MODULE, "_ELcScope");
    if (scopes.is_valid()) return scopes.attr("ePreIPC");
    return nb::int_(1);
}

// A class whose hook the deputy calls; a missing class is a broken installation and raises.
nb::object HookClass(const char* module_, const char* name_) {
    nb::object cls = LookUp(module_, name_);
    if (!cls.is_valid()) throw nb::import_error((std::string("cannot find ") + name_ + " in " + module_).c_str());
    return cls;
}

// The twelve header-format flags, under the keywords of the log entry class's hook.
nb::kwargs HeaderFormatKeywords(nb::handle fmt_) {
    static const char* const pairs[][2] = {
        {"includeUniqueID_", "isUniqueIDEnabled"},       {"includeTimestamp_", "isTimestampEnabled"},
        {"includeTaskName_", "isTaskNameEnabled"},       {"includeTaskID_", "isTaskIDEnabled"},
        {"includeFuncName_", "isFuncNameEnabled"},       {"includeFileName_", "isFileNameEnabled"},
        {"includeLineNo_", "isLineNoEnabled"},           {"includeCallstack_", "isCallstackEnabled"},
        {"includeRaisedByInfo_", "isRaisedByInfoEnabled"}, {"includeEuNum_", "isExecUnitNumEnabled"},
        {"includeErrImp_", "isErrorImpactEnabled"},      {"includeExecPhase_", "isTaskExecutionPhaseEnabled"},
    };
    nb::kwargs kw;
    for (const auto& p : pairs) kw[p[0]] = fmt_.attr(p[1]);
    return kw;
}

bool Is(nb::handle member_, nb::handle entities_, const char* name_) {
    nb::object known = AttrOrNone(entities_, name_);
    return !known.is_none() && member_.equal(known);
}

}  // namespace

_SSDeputyLogging::_SSDeputyLogging(nb::handle ppass_)
    : _ProtAbsSlotsObject(ppass_), id_(native::ToPy(_ESubSysID::eLogging)), scope_(PreIPCScope()) {}

_SSDeputyLogging::~_SSDeputyLogging() { ReleaseRefs({&id_, &scope_}); }

void _SSDeputyLogging::_CleanUpByOwnerRequest() {
    // The base deputy's clean-up: scope, state and identifier are dropped.
    scope_ = nb::none();
    id_ = nb::none();
}

bool _SSDeputyLogging::_ProcDeputyCmd(nb::handle, nb::handle dinjCmd_, nb::handle subsysCfg_) {
    long long cmdValue = 0;
    if (!native::EnumFromPython(native::InfoOf<_EDepInjCmd>(), dinjCmd_, cmdValue)) {
        kafura::_LogOEC(true, _EFwErrorCode::VFE_00468);
        return false;
    }
    if (!IsInstanceOf(subsysCfg_, GURASE_MODULE, "_SSConfigLogging")) {
        kafura::_LogOEC(true, _EFwErrorCode::VFE_00469);
        return false;
    }
    auto cmd = static_cast<_EDepInjCmd>(cmdValue);
    if (_DepInj::isFinalize(cmd)) return true;
    const bool bDeInject = _DepInj::isDeInject(cmd);

    nb::object cfgCls = HookClass(GURASE_MODULE, "_SSConfigLogging");
    nb::object entities = cfgCls.attr("_ELoggingConfigEntityID");
    nb::handle cmdObj = dinjCmd_;

    for (nb::handle member : entities) {
        if (bDeInject && !Is(member, entities, "eGofeze__CleanUp")) continue;

        if (Is(member, entities, "eLogConfig__CI")) {
            HookClass(FANIBIL_MODULE, "_LogConfig").attr("_DepInjection")(cmdObj);
        } else if (Is(member, entities, "eKenuva__ReleaseModeStatus")) {
            HookClass(KENUVA_MODULE, "_Kenuva").attr("_DepInjection")(cmdObj, subsysCfg_.attr("isKenuvaReleaseModeEnabled"));
        } else if (Is(member, entities, "eZitomHighlighting__Set")) {
            HookClass(ZITOM_MODULE, "_Zitom").attr("_DepInjection")(cmdObj, subsysCfg_.attr("isLogHighlightingEnabled"));
        } else if (Is(member, entities, "eFwZitomHeaderFormat__Set")) {
            nb::kwargs kw = HeaderFormatKeywords(subsysCfg_.attr("fwLogHeaderFormat"));
            HookClass(ZITOM_MODULE, "_Zitom").attr("_DepInjection")(cmdObj, nb::none(), false, **kw);
        } else if (Is(member, entities, "eUserZitomHeaderFormat__Set")) {
            nb::kwargs kw = HeaderFormatKeywords(subsysCfg_.attr("userLogHeaderFormat"));
            HookClass(ZITOM_MODULE, "_Zitom").attr("_DepInjection")(cmdObj, nb::none(), true, **kw);
        } else if (Is(member, entities, "eGofeze__CleanUp")) {
            HookClass("tarvikrte._rfw.fwssys.fwcore.logging.fumut", "_Fumut").attr("_DepInjection")(cmdObj);
        } else if (Is(member, entities, "eVLoggingImpl__CleanUp")) {
            nb::object silent = subsysCfg_.attr("mapip").attr("_isSilentFwLogLevel");
            HookClass(KAFURA_MODULE, "_VLoggingImpl").attr("_DepInjection")(cmdObj, silent);
        } else if (Is(member, entities, "eLogUniqueID__Reset")) {
            HookClass(FANIBIL_MODULE, "_LogUniqueID").attr("_DepInjection")(cmdObj);
        } else if (Is(member, entities, "eLogConfig__Setup")) {
            bool bRel = Truth(subsysCfg_.attr("satuvop").attr("_isReleaseModeEnabled"));
            HookClass(FANIBIL_MODULE, "_LogConfig")
                .attr("_DepInjection")(cmdObj, nb::arg("bRelMode_") = bRel,
                                       nb::arg("eLogLevel_") = subsysCfg_.attr("fwLogLevel"),
                                       nb::arg("eUserLogLevel_") = subsysCfg_.attr("userLogLevel"),
                                       nb::arg("bVSEMode_") = !bRel);
        } else {
            // An entity without handling ends the walk; it is reported through the logging
            // interface (which raises the log manager's exception, when it answers one).
            bool bRel = Truth(subsysCfg_.attr("satuvop").attr("_isReleaseModeEnabled"));
            nb::object msg = Format(_Runuti::GetText(_EGilado::eLogMsg_SSDeputyLogging_TID_001),
                                    nb::int_(nb::borrow(member)));
            gofeze::_LogImplErrorEC(bRel ? _EFwErrorCode::FE_00820 : _EFwErrorCode::FE_00821, gofeze::MsgArg(msg));
            return false;
        }
    }
    return true;
}

}  // namespace tarvikrte
