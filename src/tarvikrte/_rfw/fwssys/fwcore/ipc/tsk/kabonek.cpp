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
    const std::vector<nb::object> base = {_AbsFwProfile::_ATTR_KEY_ARGS(), _AbsFwProfile::_ATTR_KEY_AUTO_START_ENCLOSED_PYTHREAD(),
                                          _AbsFwProfile::_ATTR_KEY_ENCLOSED_PYTHREAD(), _AbsFwProfile::_ATTR_KEY_KWARGS(),
                                          _AbsFwProfile::_ATTR_KEY_TASK_NAME(), _AbsFwProfile::_ATTR_KEY_TASK_RIGHTS(),
                                          _AbsFwProfile::_ATTR_KEY_TASK_ID()};
    for (const nb::object& b : base)
        if (nb::cast<std::string>(b) == k_[eConn] || nb::cast<std::string>(b) == k_[eTarget] || k_[eConn] == k_[eTarget])
            throw std::runtime_error("kabonek: two profile attribute keys share one text");
}

// The keys of this class, decrypted at the first read of either.
const _TextsAtFirstUse<eKeys>& LoadedKeys() {
    static const _TextsAtFirstUse<eKeys> keys(
        {_EGilado::eThrdP_AN_ATTR_KEY_UTASK_CONN, _EGilado::eThrdP_AN_ATTR_KEY_THREAD_TARGET}, &CheckKeys);
    return keys;
}

// The thread profile that a row of the handler table is applied to (the table is this class's).
_BedoneProfile& Of(_AbsTaskProfile& p_) { return static_cast<_BedoneProfile&>(p_); }

}  // namespace

// Interface checks of values that must implement a runtime interface: the type check's bad-use
// report for anything else, as for a class.
namespace kabonek_detail {
template <class I>
bool IsIface(nb::handle obj_, const char* ifaceName_) {
    if (_InterfaceOf<I>(obj_)) return true;
    gofeze::_LogBadUseEC(EC::FE_00103, gofeze::MsgArg(FormatText(_EGilado::eLogMsg_Util_TID_003,
                                                                 nb::str(_Geziner::_TypeName(obj_).c_str()),
                                                                 nb::str(ifaceName_))));
    return false;
}
}  // namespace kabonek_detail
using kabonek_detail::IsIface;

// ---------------------------------------------------------------------------------------------
// Keys and construction
// ---------------------------------------------------------------------------------------------

void _BedoneProfile::_LoadAttrKeys() { LoadedKeys().Take(); }

nb::object _BedoneProfile::_ATTR_KEY_XTASK_CONN() { return native::Str(LoadedKeys()[eConn]); }
nb::object _BedoneProfile::_ATTR_KEY_THREAD_TARGET() { return native::Str(LoadedKeys()[eTarget]); }

_BedoneProfile* _BedoneProfile::FromPython(nb::handle obj_) { return native::NativeOf<_BedoneProfile>(obj_); }

_BedoneProfilePtr _BedoneProfile::CreateInstance(const Args& args_) { return NewProfile<_BedoneProfile>(args_); }

nb::object _BedoneProfile::HandlerList() {
    using R = HandlerRow;
    using C = const Companions&;
    static const auto* rows = new std::vector<R>{  // never destroyed: the handlers keep its rows
        {&_ATTR_KEY_ENCLOSED_PYTHREAD, "SetEnclosedPyThread",
         {&_ATTR_KEY_XTASK_CONN, &_ATTR_KEY_TASK_NAME, &_ATTR_KEY_TASK_RIGHTS, &_ATTR_KEY_AUTO_START_ENCLOSED_PYTHREAD},
         [](_AbsTaskProfile& p, nb::handle v, C c) { return Of(p).SetEnclosedPyThread(HostThread(v), c[0], c[1], _TaskRightsArg::FromPython(c[2]), _FlagArg::FromPython(c[3])); }},
        {&_ATTR_KEY_XTASK_CONN, "SetXTaskConn", {&_ATTR_KEY_TASK_NAME, &_ATTR_KEY_TASK_RIGHTS},
         [](_AbsTaskProfile& p, nb::handle v, C c) { return Of(p).SetXTaskConn(v, c[0], _TaskRightsArg::FromPython(c[1])); }},
        {&_ATTR_KEY_THREAD_TARGET, "SetThreadTarget", {&_ATTR_KEY_TASK_NAME, &_ATTR_KEY_TASK_RIGHTS},
         [](_AbsTaskProfile& p, nb::handle v, C c) { return Of(p).SetThreadTarget(v, c[0], _TaskRightsArg::FromPython(c[1])); }},
        {&_ATTR_KEY_ARGS, "SetArgs", {}, [](_AbsTaskProfile& p, nb::handle v, C) { return p.SetArgs(v); }},
        {&_ATTR_KEY_KWARGS, "SetKwargs", {}, [](_AbsTaskProfile& p, nb::handle v, C) { return p.SetKwargs(v); }},
    };
    return RegisteredHandlers<_BedoneProfile>(*rows);
}

const _AbsTaskProfile::ArgsCodes& _BedoneProfile::_ArgsCodes(bool bList_) const {
    static const ArgsCodes list{EC::FE_00347, EC::FE_00348, EC::FE_00349}, dict{EC::FE_00350, EC::FE_00351, EC::FE_00352};
    return bList_ ? list : dict;
}

void _BedoneProfile::_Construct(const Args& a_) {
    nb::dict local;
    bool ok = !IsNone(HandlerList());
    auto put = [&](nb::handle key, nb::handle value) {
        if (!IsNone(value)) local[key] = value;
    };
    if (ok) {
        put(_ATTR_KEY_XTASK_CONN(), a_.utaskConn_);
        put(_ATTR_KEY_TASK_NAME(), a_.taskName_);
        put(_ATTR_KEY_ENCLOSED_PYTHREAD(), a_.enclHThrd_);
        put(_ATTR_KEY_AUTO_START_ENCLOSED_PYTHREAD(), a_.bASEnclHThrd_);
        put(_ATTR_KEY_THREAD_TARGET(), a_.thrdTgtCIF_);
        put(_ATTR_KEY_ARGS(), a_.args_);
        put(_ATTR_KEY_KWARGS(), a_.kwargs_);
    }
    if (ok) ok = MergeAttrs(local, a_.tpAttrs_, EC::FE_00328);
    if (ok) {
        nb::object rights = GetOrNone(local, _ATTR_KEY_TASK_RIGHTS());
        if (!rights.is_none() && !_TaskRights::_CheckTaskRightMask(rights)) {
            Report(EC::FE_00329);
            ok = false;
        }
    }
    if (ok) {
        nb::object target = GetOrNone(local, _ATTR_KEY_THREAD_TARGET());
        if (!target.is_none()) {
            _Sotuf* w = _Geziner::_IsInstance(target, nb::type<_Sotuf>(), true) ? _Sotuf::FromPython(target) : nullptr;
            if (w == nullptr || !w->isValid()) {
                ok = false;
            } else if (!GetOrNone(local, _ATTR_KEY_XTASK_CONN()).is_none() || !GetOrNone(local, _ATTR_KEY_ENCLOSED_PYTHREAD()).is_none()) {
                Report(EC::FE_00330);
                ok = false;
            }
        }
    }
    const nb::object type = native::ToPy(_EProfileType::eThread);
    if (ok) {
        _ConstructProfile(type, local);
        if (!isValid()) tomvar::_LogErrorEC(EC::UE_00098, GetText(_EGilado::eLogMsg_ThreadProfile_TID_004));
    } else {
        _ConstructProfile(type, nb::none());
        SetStatus(VS::eInvalid);
    }
    local.clear();
}

// ---------------------------------------------------------------------------------------------
// Queries
// ---------------------------------------------------------------------------------------------

std::shared_ptr<_IUTaskConn> _BedoneProfile::utConnIF() { return _InterfaceOf<_IUTaskConn>(utConn()); }

std::shared_ptr<_Sotuf> _BedoneProfile::threadTargetIF() { return _InterfaceOf<_Sotuf>(threadTarget()); }

// ---------------------------------------------------------------------------------------------
// Setters
// ---------------------------------------------------------------------------------------------

bool _BedoneProfile::SetXTaskConn(nb::handle utaskConn_, nb::handle taskName_, const _TaskRightsArg& trMask_) {
    if (!DrivingGate(EC::FE_00335, EC::FE_00336, EC::FE_00337)) return false;
    const bool bOk = _ValidateUTaskConn(HostThread(), native::OrNone(utaskConn_));
    return SetDriver(bOk, true, utaskConn_, taskName_, trMask_, EC::FE_00338);
}

bool _BedoneProfile::SetThreadTarget(nb::handle thrdTgtCIF_, nb::handle taskName_, const _TaskRightsArg& trMask_) {
    if (!DrivingGate(EC::FE_00339, EC::FE_00340, EC::FE_00341)) return false;
    bool bOk = _Geziner::_IsInstance(native::OrNone(thrdTgtCIF_), nb::type<_Sotuf>(), true);
    if (bOk) {
        _Sotuf* w = _Sotuf::FromPython(thrdTgtCIF_);
        bOk = w != nullptr && w->isValid();
    }
    return SetDriver(bOk, false, thrdTgtCIF_, taskName_, trMask_, EC::FE_00342);
}

bool _BedoneProfile::SetDriver(bool bDriverOk_, bool bConn_, nb::handle driver_, nb::handle taskName_,
                               const _TaskRightsArg& trMask_, EC rightsCode_) {
    nb::object name = nb::none();
    std::optional<_ETaskRightFlag> mask;
    bool res = bDriverOk_;
    if (res && !IsNone(taskName_)) res = NameRule(taskName_, name);
    // A connection's driver must carry the user-task right; a thread target's mask must be a user-task mask.
    if (res) {
        mask = RightsRule(trMask_, bConn_, !bConn_, rightsCode_);
        res = mask.has_value();
    }
    if (!res) {
        SetStatus(VS::eInvalid);
        return false;
    }
    nb::object attrs = profileAttributes();
    attrs[bConn_ ? _ATTR_KEY_XTASK_CONN() : _ATTR_KEY_THREAD_TARGET()] = driver_;
    if (!name.is_none()) attrs[_ATTR_KEY_TASK_NAME()] = name;
    attrs[_ATTR_KEY_TASK_RIGHTS()] = native::ToPy(*mask);
    SetStatus(VS::eValid);
    return isValid();
}

bool _BedoneProfile::SetEnclosedPyThread(const HostThread& enclHThrd_, nb::handle utaskConn_, nb::handle taskName_,
                                         const _TaskRightsArg& trMask_, const _FlagArg& bASEnclHThrd_) {
    if (!DrivingGate(EC::FE_00343, EC::FE_00344, EC::FE_00345)) return false;
    const bool bConn = !IsNone(utaskConn_);
    nb::object name = nb::none();
    bool flag = false;
    std::optional<_ETaskRightFlag> mask;
    // The setter adopts a thread: without one the thread check refuses (the connection check
    // alone would let it through).
    bool res = enclHThrd_.isNone() ? _Geziner::_IsInstance(nb::none(), native::ThreadClass(), true)
                                  : _ValidateUTaskConn(enclHThrd_, native::OrNone(utaskConn_));
    if (res) {
        if (IsNone(taskName_)) name = enclHThrd_.name();
        else res = NameRule(taskName_, name);
    }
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
    nb::object attrs = profileAttributes();
    if (bConn) attrs[_ATTR_KEY_XTASK_CONN()] = utaskConn_;
    attrs[_ATTR_KEY_ENCLOSED_PYTHREAD()] = enclHThrd_.py();
    attrs[_ATTR_KEY_AUTO_START_ENCLOSED_PYTHREAD()] = nb::bool_(flag);
    attrs[_ATTR_KEY_TASK_RIGHTS()] = native::ToPy(*mask);
    SetStatus(VS::eValid);
    attrs[_ATTR_KEY_TASK_NAME()] = name;
    return isValid();
}

bool _BedoneProfile::_ValidateUTaskConn(const HostThread& enclHThrd_, nb::handle utConn_) {
    const bool bThrd = !enclHThrd_.isNone(), bConn = !IsNone(utConn_);
    if (!bThrd && !bConn) return true;
    bool res = true;
    if (bThrd) res = _Geziner::_IsInstance(enclHThrd_.py(), native::ThreadClass(), true);
    if (!res || !bConn) return res;
    if (!IsIface<_IUTaskConn>(utConn_, "_IUTaskConn")) return false;

    std::shared_ptr<_IUTAgent> agent = _InterfaceOf<_IUTaskConn>(utConn_)->_utAgent();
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
    const bool bTarget = !IsNone(threadTarget()), bThrd = !enclosedPyThread().isNone();
    const bool accepted = (bAgent && !bTarget) || (!bAgent && (bTarget != bThrd));
    if (!accepted) {
        SetStatus(VS::eInvalid);
        Report(EC::FE_00333);
        return false;
    }
    nb::object attrs = profileAttributes();
    const nb::object kName = _ATTR_KEY_TASK_NAME();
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
