#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/kabonek.hpp"

#include <string>
#include <vector>
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_native/fwenum.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/kubnip.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/geziner.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/sotuf.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/marufe.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/gofeze.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_rfwpia/tomvar.hpp"
#include "tarvikrte/_native/unitprelude.hpp"

namespace tarvikrte {

using EC = _EFwErrorCode;
using VS = _EValidationStatus;

namespace {

enum : std::size_t { eConn, eTarget, eKeys };

// Checks the keys of this class against each other and against the base's keys.
void CheckKeys(const std::array<std::string, eKeys>& k_) {
    using CK = _AbsFwProfile::_ECommonKey;
    for (std::size_t i = 0; i < static_cast<std::size_t>(CK::count_); ++i) {
        const std::string& b = _AbsFwProfile::_KeyText(static_cast<CK>(i));
        if (b == k_[eConn] || b == k_[eTarget] || k_[eConn] == k_[eTarget])
            throw std::runtime_error("kabonek: two profile attribute keys share one text");
    }
}

// The keys of this class, decrypted at the first read of either.
const _TextsAtFirstUse<eKeys>& LoadedKeys() {
    static const _TextsAtFirstUse<eKeys> keys(
        {_EGilado::eThrdP_AN_ATTR_KEY_UTASK_CONN, _EGilado::eThrdP_AN_ATTR_KEY_THREAD_TARGET}, &CheckKeys);
    return keys;
}

const std::string& ConnKey() { return LoadedKeys()[eConn]; }
const std::string& TargetKey() { return LoadedKeys()[eTarget]; }

// The thread profile that a row of the handler table is applied to (the table is this class's).
_BedoneProfile& Of(_AbsTaskProfile& p_) { return static_cast<_BedoneProfile&>(p_); }

}  // namespace

_UTaskConnArg _UTaskConnArg::FromPython(nb::handle v_) {
    _UTaskConnArg a;
    if (IsNone(v_)) return a;
    a.conn = _InterfaceOf<_IUTaskConn>(v_);
    if (!a.conn) a.typeName = _Geziner::_TypeName(v_);
    return a;
}

_ThreadTargetArg _ThreadTargetArg::FromPython(nb::handle v_) {
    _ThreadTargetArg a;
    a.bNone = IsNone(v_);
    a.bInstance = !a.bNone && native::IsInstanceOf(v_, nb::type<_Sotuf>());
    if (a.bInstance) a.target = _InterfaceOf<_Sotuf>(v_);
    else a.typeName = _Geziner::_TypeName(native::OrNone(v_));
    return a;
}

std::shared_ptr<_Sotuf> _ThreadTargetArg::Checked() const {
    if (!bInstance) {
        _Geziner::_ReportNotInstance(typeName, nb::type<_Sotuf>());
        return nullptr;
    }
    return target && target->isValid() ? target : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Keys and construction
// ---------------------------------------------------------------------------------------------

void _BedoneProfile::_LoadAttrKeys() { LoadedKeys().Take(); }

nb::str _BedoneProfile::_ATTR_KEY_XTASK_CONN() { return nb::borrow<nb::str>(_KeyObj(LoadedKeys()[eConn])); }
nb::str _BedoneProfile::_ATTR_KEY_THREAD_TARGET() { return nb::borrow<nb::str>(_KeyObj(LoadedKeys()[eTarget])); }

_BedoneProfile* _BedoneProfile::FromPython(nb::handle obj_) { return native::NativeOf<_BedoneProfile>(obj_); }

_BedoneProfilePtr _BedoneProfile::CreateInstance(const Args& args_) { return NewProfile<_BedoneProfile>(args_); }

bool _BedoneProfile::HandlerList() {
    using R = HandlerRow;
    using C = const HandlerCall&;
    static const auto* rows = new std::vector<R>{  // never destroyed: the handlers keep its rows
        {&KeyEnclosedPyThread, "SetEnclosedPyThread", {&ConnKey, &KeyTaskName, &KeyTaskRights, &KeyAutoStart},
         [](_AbsTaskProfile& p, C c) {
             return Of(p).SetEnclosedPyThread(c.Thread(0), c.Get<_UTaskConnArg>(1), c.Get<_TaskNameArg>(2),
                                              c.Get<_TaskRightsArg>(3), c.Get<_FlagArg>(4));
         }},
        {&ConnKey, "SetXTaskConn", {&KeyTaskName, &KeyTaskRights},
         [](_AbsTaskProfile& p, C c) {
             return Of(p).SetXTaskConn(c.Get<_UTaskConnArg>(0), c.Get<_TaskNameArg>(1), c.Get<_TaskRightsArg>(2));
         }},
        {&TargetKey, "SetThreadTarget", {&KeyTaskName, &KeyTaskRights},
         [](_AbsTaskProfile& p, C c) {
             return Of(p).SetThreadTarget(c.Get<_ThreadTargetArg>(0), c.Get<_TaskNameArg>(1), c.Get<_TaskRightsArg>(2));
         }},
        {&KeyArgs, "SetArgs", {}, [](_AbsTaskProfile& p, C c) { return p.SetArgs(c.Get<_StartArgsArg>(0)); }},
        {&KeyKwargs, "SetKwargs", {}, [](_AbsTaskProfile& p, C c) { return p.SetKwargs(c.Get<_StartArgsArg>(0)); }},
    };
    return RegisteredHandlers<_BedoneProfile>(*rows);
}

const _AbsTaskProfile::ArgsCodes& _BedoneProfile::_ArgsCodes(bool bList_) const {
    static const ArgsCodes list{EC::FE_00347, EC::FE_00348, EC::FE_00349}, dict{EC::FE_00350, EC::FE_00351, EC::FE_00352};
    return bList_ ? list : dict;
}

void _BedoneProfile::_Construct(const Args& a_) {
    nb::dict local;
    bool ok = HandlerList();
    auto put = [&](const std::string& key, nb::handle value) {
        if (!IsNone(value)) local[_KeyObj(key)] = value;
    };
    if (ok) {
        put(ConnKey(), a_.utaskConn_);
        put(KeyTaskName(), a_.taskName_);
        put(KeyEnclosedPyThread(), a_.enclHThrd_);
        put(KeyAutoStart(), a_.bASEnclHThrd_);
        put(TargetKey(), a_.thrdTgtCIF_);
        put(KeyArgs(), a_.args_);
        put(KeyKwargs(), a_.kwargs_);
    }
    if (ok) ok = MergeAttrs(local, a_.tpAttrs_, EC::FE_00328);
    if (ok) {
        // The type test's report for a value of another kind, then the mask's own test.
        const _TaskRightsArg rights = _TaskRightsArg::FromPython(GetOrNone(local, _ATTR_KEY_TASK_RIGHTS()));
        if (!rights.isNone() && !rights.Checked()) {
            Report(EC::FE_00329);
            ok = false;
        }
    }
    if (ok) {
        const _ThreadTargetArg target = _ThreadTargetArg::FromPython(GetOrNone(local, _ATTR_KEY_THREAD_TARGET()));
        if (!target.isNone()) {
            if (!target.Checked()) {
                ok = false;
            } else if (!GetOrNone(local, _ATTR_KEY_XTASK_CONN()).is_none() || !GetOrNone(local, _ATTR_KEY_ENCLOSED_PYTHREAD()).is_none()) {
                Report(EC::FE_00330);
                ok = false;
            }
        }
    }
    if (ok) {
        _ConstructProfile(_EProfileType::eThread, local);
        if (!isValid()) tomvar::_LogErrorEC(EC::UE_00098, GetText(_EGilado::eLogMsg_ThreadProfile_TID_004));
    } else {
        _ConstructProfile(_EProfileType::eThread, nb::none());
        SetStatus(VS::eInvalid);
    }
    local.clear();
}

// ---------------------------------------------------------------------------------------------
// Queries
// ---------------------------------------------------------------------------------------------

std::shared_ptr<_IUTaskConn> _BedoneProfile::utConnIF() { return _InterfaceOf<_IUTaskConn>(Attr(ConnKey())); }

std::shared_ptr<_Sotuf> _BedoneProfile::threadTargetIF() { return _InterfaceOf<_Sotuf>(Attr(TargetKey())); }

// ---------------------------------------------------------------------------------------------
// Setters
// ---------------------------------------------------------------------------------------------

bool _BedoneProfile::SetXTaskConn(const _UTaskConnArg& utaskConn_, const _TaskNameArg& taskName_,
                                  const _TaskRightsArg& trMask_) {
    if (!DrivingGate(EC::FE_00335, EC::FE_00336, EC::FE_00337)) return false;
    const bool bOk = _ValidateUTaskConn(HostThread(), utaskConn_);
    return SetDriver(bOk, true, utaskConn_.conn, taskName_, trMask_, EC::FE_00338);
}

bool _BedoneProfile::SetThreadTarget(const _ThreadTargetArg& thrdTgtCIF_, const _TaskNameArg& taskName_,
                                     const _TaskRightsArg& trMask_) {
    if (!DrivingGate(EC::FE_00339, EC::FE_00340, EC::FE_00341)) return false;
    std::shared_ptr<_Sotuf> target = thrdTgtCIF_.Checked();
    return SetDriver(target != nullptr, false, target, taskName_, trMask_, EC::FE_00342);
}

template <class D>
bool _BedoneProfile::SetDriver(bool bDriverOk_, bool bConn_, const std::shared_ptr<D>& driver_, const _TaskNameArg& taskName_,
                               const _TaskRightsArg& trMask_, EC rightsCode_) {
    std::optional<std::string> name;
    std::optional<_ETaskRightFlag> mask;
    bool res = bDriverOk_;
    if (res && !taskName_.isNone()) res = NameRule(taskName_, name);
    // A connection's driver must carry the user-task right; a thread target's mask must be a user-task mask.
    if (res) {
        mask = RightsRule(trMask_, bConn_, !bConn_, rightsCode_);
        res = mask.has_value();
    }
    if (!res) {
        SetStatus(VS::eInvalid);
        return false;
    }
    nb::dict attrs = Attrs();
    attrs[bConn_ ? _ATTR_KEY_XTASK_CONN() : _ATTR_KEY_THREAD_TARGET()] = _PyFaceOf(driver_);
    if (name) attrs[_ATTR_KEY_TASK_NAME()] = HostTextOf(*name);
    attrs[_ATTR_KEY_TASK_RIGHTS()] = native::ToPy(*mask);
    SetStatus(VS::eValid);
    return isValid();
}

bool _BedoneProfile::SetEnclosedPyThread(const HostThread& enclHThrd_, const _UTaskConnArg& utaskConn_,
                                         const _TaskNameArg& taskName_, const _TaskRightsArg& trMask_,
                                         const _FlagArg& bASEnclHThrd_) {
    if (!DrivingGate(EC::FE_00343, EC::FE_00344, EC::FE_00345)) return false;
    const bool bConn = !utaskConn_.isNone();
    std::optional<std::string> name;
    bool flag = false;
    std::optional<_ETaskRightFlag> mask;
    // The setter adopts a thread: without one the thread check refuses (the connection check
    // alone would let it through).
    bool res = enclHThrd_.isNone() ? _Geziner::_IsInstance(nb::none(), native::ThreadClass(), true)
                                  : _ValidateUTaskConn(enclHThrd_, utaskConn_);
    const bool bHostName = res && taskName_.isNone();
    if (res && !bHostName) res = NameRule(taskName_, name);
    if (res) {
        mask = RightsRule(trMask_, bConn, false, EC::FE_00346);
        res = mask.has_value();
    }
    if (res && !bASEnclHThrd_.isNone()) {
        std::optional<bool> given = bASEnclHThrd_.Checked();
        res = given.has_value();
        flag = given.value_or(false);
    }
    if (!res) {
        SetStatus(VS::eInvalid);
        return false;
    }
    nb::dict attrs = Attrs();
    if (bConn) attrs[_ATTR_KEY_XTASK_CONN()] = _PyFaceOf(utaskConn_.conn);
    attrs[_ATTR_KEY_ENCLOSED_PYTHREAD()] = enclHThrd_.py();
    attrs[_ATTR_KEY_AUTO_START_ENCLOSED_PYTHREAD()] = nb::bool_(flag);
    attrs[_ATTR_KEY_TASK_RIGHTS()] = native::ToPy(*mask);
    SetStatus(VS::eValid);
    // Without a name given the task takes the host's name of the thread, as the host has it.
    attrs[_ATTR_KEY_TASK_NAME()] = bHostName ? enclHThrd_.name() : HostTextOf(*name);
    return isValid();
}

bool _BedoneProfile::_ValidateUTaskConn(const HostThread& enclHThrd_, const _UTaskConnArg& utConn_) {
    const bool bThrd = !enclHThrd_.isNone(), bConn = !utConn_.isNone();
    if (!bThrd && !bConn) return true;
    bool res = true;
    if (bThrd) res = _Geziner::_IsInstance(enclHThrd_.py(), native::ThreadClass(), true);
    if (!res || !bConn) return res;
    if (!utConn_.conn) {  // the interface check's report, as for a class
        gofeze::_LogBadUseEC(EC::FE_00103, gofeze::MsgArg(FormatText(_EGilado::eLogMsg_Util_TID_003,
                                                                     native::Str(utConn_.typeName), nb::str("_IUTaskConn"))));
        return false;
    }

    std::shared_ptr<_IUTAgent> agent = utConn_.conn->_utAgent();
    if (!agent) {
        Report(EC::FE_00354);
        return false;
    }
    if (!agent->isAttachedToFW()) {
        Report(EC::FE_00355);
        return false;
    }
    std::shared_ptr<_ITaskConfig> cfg = agent->taskConfig();
    if (!cfg) {  // an attached agent always has one: the agent is broken
        Report(EC::FE_00356);
        return false;
    }
    if (cfg->isExternalQueueEnabled() || cfg->isInternalQueueEnabled()) {
        Report(EC::FE_00357);
        return false;
    }
    if (bThrd != cfg->isSyncTask()) {
        Report(EC::FE_00358);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Validation, freezing, clean-up
// ---------------------------------------------------------------------------------------------

void _BedoneProfile::_Validate(nb::handle dictAttrs_) {
    nb::object handlers = _GetProfileHandlersList();
    if (IsNone(handlers)) {
        Report(EC::FE_00353);
        return;
    }
    if (Status() != VS::eNone) {
        Report(EC::FE_00716);
        return;
    }
    if (IsNone(dictAttrs_) || !native::Truth(dictAttrs_)) return;

    _ApplyProfileHandlers(handlers, dictAttrs_, _ATTR_KEY_XTASK_CONN());
}

bool _BedoneProfile::Freeze(std::optional<long long> thrdID_, const std::optional<std::string>& thrdName_) {
    if (!FreezeGate(EC::FE_00331, EC::FE_00332)) return false;
    std::shared_ptr<_IUTaskConn> conn = utConnIF();
    const bool bAgent = conn && conn->_utAgent();
    const bool bTarget = threadTargetIF() != nullptr, bThrd = !enclosedPyThread().isNone();
    const bool accepted = (bAgent && !bTarget) || (!bAgent && (bTarget != bThrd));
    if (!accepted) {
        SetStatus(VS::eInvalid);
        Report(EC::FE_00333);
        return false;
    }
    nb::dict attrs = Attrs();
    const nb::str kName = nb::borrow<nb::str>(_KeyObj(KeyTaskName()));
    bool nameOk;
    if (_IsAutoGeneratedTaskNameEnabled()) {
        if (Contains(attrs, kName))
            tomvar::_LogWarning(native::Utf8Of(FormatText(_EGilado::eLogMsg_ThreadProfile_TID_008, attrs[kName])));
        nameOk = thrdName_.has_value();
    } else {
        nameOk = !thrdName_ != !Contains(attrs, kName);
    }
    if (!nameOk) {
        Report(EC::FE_00334);
        SetStatus(VS::eInvalid);
        return false;
    }
    return FreezeWith(thrdID_, thrdName_, EC::FE_00715);
}

void _BedoneProfile::_CleanUp() {
    ClearStartArgs();
    _AbsFwProfile::_CleanUp();
}

}  // namespace tarvikrte
