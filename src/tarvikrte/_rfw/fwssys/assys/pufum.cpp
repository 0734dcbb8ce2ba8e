#include "tarvikrte/_rfw/fwssys/assys/pufum.hpp"

#include <algorithm>
#include <atomic>
#include <new>
#include <utility>
#include <vector>
#include "tarvikrte/_native/hold.hpp"
#include "tarvikrte/_native/sharedslot.hpp"
#include "tarvikrte/_native/pyclass.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/apptask.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/gofeze.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/kafura.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/zukila.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_native/unitprelude.hpp"

namespace tarvikrte {

namespace {

// Class-level state, created when the module loads (never destroyed: it may hold host objects).
struct Share {
    // The share lock: guards the warned-subsystems record and the main task. One lock for the life
    // of the process, never replaced: a thread of an earlier run that still holds it keeps the
    // others out until it leaves, as the lock promises. A leaf: nothing is called under it, neither
    // the warning line nor the application's task object (lock_order.hpp). Fork-safe; GIL: a taker
    // may hold it, the wait releases it.
    native::RecursiveLock lock{native::LockRow::eShareState};
    std::optional<std::vector<int>> lstWng TVK_GUARDED_BY(lock);
    nb::object theMXT TVK_GUARDED_BY(lock);  // invalid: none
    std::atomic<long long> numKBI{0};
    std::atomic<long long> runEndKBI{-1};  // the count when the run's end began; -1: not yet
    // The run state: the C++ view (in a slot a forked child finds whole: sharedslot.hpp), and the
    // Python object (read and written with the GIL).
    native::SharedSlot<_HCSLZ> rteSt{std::make_shared<_HCSLZ>()};
    nb::object rteStPy;  // invalid until registered or first asked for
};

Share& S();

// In a child forked while a run exists, the parent's run is foreign: the child answers as a process
// in which no run exists (the default run state, no main task, nothing warned or counted), so that
// its own run starts as the first one. What the run registered is kept for good, not released.
void ForgetInChild() TVK_NO_THREAD_SAFETY_ANALYSIS {  // the child's only thread; a holder is gone
    Share& s = S();
    // What the slot held is never released; the slot itself is whole (a parent thread inside a
    // load at the fork leaves its spin to be taken over).
    s.rteSt.Forget();
    s.rteSt.Store(std::make_shared<_HCSLZ>());
    native::KeepForGood(std::move(s.rteStPy));
    native::KeepForGood(std::move(s.theMXT));
    s.lstWng.reset();
    s.numKBI.store(0);
    s.runEndKBI.store(-1);
}

Share& S() {
    static auto* s = [] {
        auto* made = new Share();  // never destroyed: it may hold host objects
        native::AtForkChildOfRun(&ForgetInChild);
        return made;
    }();
    return *s;
}

struct DisabledRow {
    _EFwErrorCode code;
    _EGilado text;
    bool (*isDisabled)();
};

DisabledRow RowOf(_ESubSysID id_) {
    if (_SubSys::_isTmr(id_))
        return {_EFwErrorCode::UE_00239, _EGilado::eLogMsg_FwSubsysShare_TID_001, [] { return !_SSC::_IsSubsysTmrConfigured(); }};
    if (_SubSys::_isMP(id_))
        return {_EFwErrorCode::UE_00240, _EGilado::eLogMsg_FwSubsysShare_TID_002, [] { return !_SSC::_IsSubsysXmpEnabled(); }};
    return {_EFwErrorCode::UE_00241, _EGilado::eLogMsg_FwSubsysShare_TID_003, [] { return !_SSC::_IsSubsysXMsgEnabled(); }};
}

// The warning text: the subsystem's text, and for a refused operation its annex.
nb::object WarningText(_EGilado text_, std::optional<_EGilado> annexID_) {
    nb::object text = _Runuti::GetText(text_);
    if (!annexID_ || !native::IsStr(text)) return text;
    nb::object head = text[nb::slice(nb::none(), nb::int_(-1), nb::none())];
    return head + native::Str(_CommonDefines::_CHAR_SIGN_COLON) +
           FormatText(_EGilado::eMisc_Shared_FmtStr_012, _Runuti::GetText(*annexID_));
}

}  // namespace

// =============================================================================================
// _SSC
// =============================================================================================
bool _SSC::_IsSubsysFlagSet(nb::handle eSubsysMask_, nb::handle eBitFlags_) {
    nb::handle intFlag = native::IntFlagClass();
    if (!native::IsInstanceOf(eSubsysMask_, intFlag)) return false;
    nb::list flags;
    if (nb::isinstance<nb::list>(eBitFlags_))
        flags = nb::borrow<nb::list>(eBitFlags_);
    else
        flags.append(eBitFlags_);
    for (nb::handle flag : flags) {
        if (!flag.type().is(eSubsysMask_.type()) || !native::IsInstanceOf(flag, intFlag)) return false;
        if (!Truth(eSubsysMask_ & flag)) return false;
    }
    return true;
}

// The configuration's own policy bits, as its queries of the same names read them.
bool _SSC::_IsSubsysXMsgEnabled() { return !_Gunim::IsInstancePolicySet(ERtePolicyID::eDisableSubSystemMessaging); }
bool _SSC::_IsSubsysXmpEnabled() {
    return !_Gunim::IsInstancePolicySet(ERtePolicyID::eDisableSubSystemMultiProcessing);
}
bool _SSC::_IsSubsysXmpXcpTrackingDisabled() {
    return _Gunim::IsInstancePolicySet(ERtePolicyID::eDisableExceptionTrackingOfChildProcesses);
}
// A feature that needs messaging asks its built-in switch first (a constant), the runtime
// configuration only when the switch is on: every send asks some of them.
bool _SSC::_IsSubsysTmrConfigured() { return IsBuiltIn(_ESSCF::eSubsysTmrMgr); }
bool _SSC::_IsInternalQueueSupportEnabled() { return IsBuiltIn(_ESSCF::eIntQueueSupport) && _IsSubsysXMsgEnabled(); }
bool _SSC::_IsSelfExternalMessagingEnabled() {
    return IsBuiltIn(_ESSCF::eSelfExtMessaging) && _IsSubsysXMsgEnabled();
}
bool _SSC::_IsAnonymousAddressingEnabled() {
    return IsBuiltIn(_ESSCF::eAnonymousAddressing) && _IsSubsysXMsgEnabled();
}
bool _SSC::_IsAutoCreateClusterEnabled() { return IsBuiltIn(_ESSCF::eAutoCreateCluster); }
bool _SSC::_IsNegativeDispatchFiltersEnabled() {
    return IsBuiltIn(_ESSCF::eNegativeDispatchFilters) && _IsAnonymousAddressingEnabled();
}
bool _SSC::_IsCustomPayloadSerDesEnabled() {
    return IsBuiltIn(_ESSCF::eCustomPayloadSerDes) && _IsSubsysXMsgEnabled();
}
bool _SSC::_IsSenderExternalQueueSupportMandatory() {
    return IsBuiltIn(_ESSCF::eMandatorySenderExtQueue) && _IsSubsysXMsgEnabled();
}

// =============================================================================================
// _Pufum
// =============================================================================================
std::shared_ptr<_HCSLZ> _Pufum::_HMDivCE() { return S().rteSt.Load(); }

nb::object _Pufum::_HMDivCEObject() {
    Share& s = S();
    if (!s.rteStPy.is_valid()) {
        // The default run state: a plain object of the interface.
        nb::handle cls = native::FindClass(DEZNOB_HCSLZ_CLASS);
        if (!cls.is_valid()) return nb::none();
        s.rteStPy = cls();
    }
    return s.rteStPy;
}

void _Pufum::_HMDivCG(nb::handle rs_) {
    Share& s = S();
    std::shared_ptr<_HCSLZ> view = _InterfaceOf<_HCSLZ>(rs_);
    if (!view) view = std::make_shared<_HCSLZ>();
    nb::object old = std::move(s.rteStPy);  // released after the slot changed
    s.rteStPy = native::OrNone(rs_);
    s.rteSt.Store(std::move(view));
    // The run state of a new run becomes the process-wide one (a start after a completed join).
    _HCLZ::_SetSingleton(rs_, true);
}

void _Pufum::_HMDivCG(std::shared_ptr<_HCSLZ> rs_) {
    Share& s = S();
    nb::object old = std::move(s.rteStPy);  // released after the slot changed
    // Without a run state the default one answers again, its Python object made anew when asked.
    s.rteStPy = rs_ ? _PyFaceOf(rs_) : nb::object();
    if (s.rteStPy.is_valid()) _HCLZ::_SetSingleton(s.rteStPy, true);
    s.rteSt.Store(rs_ ? std::move(rs_) : std::make_shared<_HCSLZ>());
}

nb::object _Pufum::_GetMainXTask() {
    Share& s = S();
    nb::object task;
    {
        native::Hold hold(s.lock);
        if (!s.theMXT.is_valid() || s.theMXT.is_none()) return nb::none();
        task = s.theMXT;
    }
    // The public task object is the application's: its own attachment query decides, asked
    // without the share lock, and a task that cannot answer it counts as gone.
    bool attached = false;
    try {
        attached = AppTask(task).isAttachedToFW();
    } catch (nb::python_error& e) {
        if (!e.matches(PyExc_Exception)) throw;
    }
    if (attached) return task;
    nb::object gone;  // dropped after the lock: dropping the application's object may run its code
    native::Hold hold(s.lock);
    // Forgotten only while it is still the main task: one set meanwhile stays.
    if (s.theMXT.is(task)) gone = std::exchange(s.theMXT, nb::none());
    return nb::none();
}

void _Pufum::_SetMainXTask(nb::handle mainXT_) {
    Share& s = S();
    nb::object old;  // dropped after the lock: dropping the application's object may run its code
    native::Hold hold(s.lock);
    old = std::exchange(s.theMXT, native::OrNone(mainXT_));
}

bool _Pufum::CheckOnDisabledSubsys(_ESubSysID eSSysID_, bool bWarn_, bool bForce_, std::optional<_EGilado> annexID_) {
    if (!_SubSys::_isPublicSubsystem(eSSysID_)) return false;
    const DisabledRow row = RowOf(eSSysID_);
    if (!row.isDisabled()) return false;
    if (!bWarn_) return true;

    // Decided under the share lock, logged after it: the line runs the log manager and the
    // console, none of which may wait for this lock's holder.
    Share& s = S();
    bool warn = bForce_;
    {
        native::Hold hold(s.lock);
        if (!s.lstWng) s.lstWng.emplace();
        const int value = static_cast<int>(eSSysID_);
        if (std::find(s.lstWng->begin(), s.lstWng->end(), value) == s.lstWng->end()) {
            s.lstWng->push_back(value);
            warn = true;
        }
    }
    if (warn) gofeze::_XLogErrorEC(row.code, WarningText(row.text, annexID_));
    return true;
}

bool _Pufum::_IsSubsysDisabled(_ESubSysID eSSysID_) { return CheckOnDisabledSubsys(eSSysID_, false, false, std::nullopt); }

bool _Pufum::_IsSubsysDisabled(nb::handle eSSysID_) {
    std::optional<_ESubSysID> id = native::MemberOf<_ESubSysID>(eSSysID_);
    return !id || _IsSubsysDisabled(*id);  // anything else counts as disabled
}

bool _Pufum::_WarnOnDisabledSubsys(_ESubSysID eSSysID_, bool bForce_, std::optional<_EGilado> annexID_) {
    return CheckOnDisabledSubsys(eSSysID_, true, bForce_, annexID_);
}

bool _Pufum::_WarnOnDisabledSubsys(nb::handle eSSysID_, bool bForce_, nb::handle annexID_) {
    std::optional<_ESubSysID> id = native::MemberOf<_ESubSysID>(eSSysID_);
    if (!id) return true;
    return _WarnOnDisabledSubsys(*id, bForce_, native::MemberOf<_EGilado>(annexID_));
}

long long _Pufum::_BookKBI(nb::handle wngMsg_, bool bIgnoreWng_) {
    // Counted before its line goes out: a further Ctrl-C that interrupts the line leaves this one
    // counted (whoever catches that one books it in turn). The line goes to the console, which the
    // application may have replaced: no lock is held while it goes out.
    const long long n = ++S().numKBI;
    if (!bIgnoreWng_) kafura::_LogUrgentWarning(native::OrNone(wngMsg_), true);
    return n;
}

void _Pufum::_DepInjection(_EDepInjCmd dinjCmd_) {
    Share& s = S();
    if (_DepInj::isDeInject(dinjCmd_)) {
        nb::object old;  // dropped after the lock: dropping the application's object may run its code
        native::Hold hold(s.lock);
        s.lstWng.reset();
        old = std::exchange(s.theMXT, nb::none());
        return;
    }
    // Takes no lock: the count and the mark are atomic, and a thread of an earlier run that still
    // holds the share lock (it calls nothing under it) leaves it soon.
    s.numKBI.store(0);
    s.runEndKBI.store(-1);
}

void _Pufum::_MarkRunEnd() {
    long long none = -1;
    S().runEndKBI.compare_exchange_strong(none, S().numKBI.load());
}

bool _Pufum::_IsRunGivenUp() {
    const long long mark = S().runEndKBI.load();
    return mark >= 0 && S().numKBI.load() - mark >= 2;
}

nb::object _Pufum::_lstWng() {
    Share& s = S();
    std::optional<std::vector<int>> warned;
    {
        native::Hold hold(s.lock);
        warned = s.lstWng;
    }
    if (!warned) return nb::none();
    nb::list res;
    for (int v : *warned) res.append(v);
    return res;
}

long long _Pufum::_numKBI() { return S().numKBI.load(); }

native::RecursiveLock& _Pufum::_lock() { return S().lock; }

// =============================================================================================
// Module functions
// =============================================================================================
namespace pufum {
std::shared_ptr<_HCSLZ> _HMDivCF() { return _Pufum::_HMDivCE(); }
nb::object _HMDivCFObject() { return _Pufum::_HMDivCEObject(); }
void _HMDivCG(std::shared_ptr<_HCSLZ> runState_) { _Pufum::_HMDivCG(std::move(runState_)); }
bool _IsRteCfgFrozen() { return _Gunim::_GetInstance()->_isRteCfgFrozen(); }
bool _IsLogRDConsoleSinkEnabled() { return !_Gunim::_GetInstance()->_isLogRDConsoleSinkDisabled(); }
bool _IsLogRDActiveServiceRequired() { return _Gunim::_GetInstance()->_isLogRDActiveServiceRequired(); }
std::shared_ptr<_Gunim> _GetRteConfig() { return _Gunim::_GetInstance(); }
bool _IsSubsysTmrDisabled() { return _Pufum::_IsSubsysDisabled(_ESubSysID::eTmr); }
bool _WarnOnDisabledSubsysTmr(bool bForce_, std::optional<_EGilado> annexID_) {
    return _Pufum::_WarnOnDisabledSubsys(_ESubSysID::eTmr, bForce_, annexID_);
}
bool _IsSubsysMPDisabled() { return _Pufum::_IsSubsysDisabled(_ESubSysID::eMP); }
bool _WarnOnDisabledSubsysMP(bool bForce_, std::optional<_EGilado> annexID_) {
    return _Pufum::_WarnOnDisabledSubsys(_ESubSysID::eMP, bForce_, annexID_);
}
bool _IsSubsysMPXcpTrackingDisabled() { return _SSC::_IsSubsysXmpXcpTrackingDisabled(); }
bool _IsSubsysMsgDisabled() { return _Pufum::_IsSubsysDisabled(_ESubSysID::eMsg); }
bool _WarnOnDisabledSubsysMsg(bool bForce_, std::optional<_EGilado> annexID_) {
    return _Pufum::_WarnOnDisabledSubsys(_ESubSysID::eMsg, bForce_, annexID_);
}
long long _BookKBI(nb::handle wngMsg_, bool bIgnoreWng_) { return _Pufum::_BookKBI(wngMsg_, bIgnoreWng_); }
long long _GetNumKBI() { return _Pufum::_numKBI(); }
void _MarkRunEnd() { _Pufum::_MarkRunEnd(); }
bool _IsRunGivenUp() { return _Pufum::_IsRunGivenUp(); }
bool _IsInternalQueueSupportEnabled() { return _SSC::_IsInternalQueueSupportEnabled(); }
bool _IsSenderExternalQueueSupportMandatory() { return _SSC::_IsSenderExternalQueueSupportMandatory(); }
bool _IsCustomPayloadSerDesEnabled() { return _SSC::_IsCustomPayloadSerDesEnabled(); }
bool _IsAutoCreateClusterEnabled() { return _SSC::_IsAutoCreateClusterEnabled(); }
bool _IsAnonymousAddressingEnabled() { return _SSC::_IsAnonymousAddressingEnabled(); }
bool _IsSelfExternalMessagingEnabled() { return _SSC::_IsSelfExternalMessagingEnabled(); }
bool _IsNegativeDispatchFiltersEnabled() { return _SSC::_IsNegativeDispatchFiltersEnabled(); }
}  // namespace pufum

}  // namespace tarvikrte
