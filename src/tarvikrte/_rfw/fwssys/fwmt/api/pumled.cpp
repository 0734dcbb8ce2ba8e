// Task configuration store and public task configuration.
#include "tarvikrte/_rfw/fwssys/fwmt/api/pumled.hpp"

#include <cmath>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>
#include <typeinfo>
#include <utility>
#include "tarvikrte/_native/pyclass.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/assys/pufum.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/ladin.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/marufe.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/gofeze.hpp"
#include "tarvikrte/_rfw/fwtdb/gilado.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_native/unitprelude.hpp"

namespace tarvikrte {

namespace {

using EC = _EFwErrorCode;
using F = _ETaskPrfFlag;
using G = _EGilado;

// A timing argument in milliseconds: an integer (a boolean counts) as the host's exact int, a
// floating-point number of seconds times 1000 truncated toward zero; an invalid object for any other
// type. A product that is not finite (nan, inf) stays a floating-point number: no integer holds it,
// and the setters refuse it as a value out of their range (IsTimingInRange).
nb::object TimingMS(nb::handle v_) {
    PyObject* p = v_.ptr();
    PyObject* ms = nullptr;
    if (PyFloat_Check(p)) {
        const double product = PyFloat_AS_DOUBLE(p) * 1000.0;
        if (!std::isfinite(product)) return nb::float_(product);
        ms = PyLong_FromDouble(product);
    } else if (PyLong_Check(p)) {
        ms = PyNumber_Index(p);
    } else {
        return nb::object();
    }
    if (ms == nullptr) throw nb::python_error();
    return nb::steal(ms);
}

// -1, 0 or 1 as the host's integer `i_` is below, equal to or above `bound_`.
int CompareInt(nb::handle i_, long long bound_) {
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(i_.ptr(), &overflow);
    if (v == -1 && PyErr_Occurred()) throw nb::python_error();
    if (overflow != 0) return overflow;
    return v < bound_ ? -1 : (v > bound_ ? 1 : 0);
}

void Refuse(EC code_, nb::handle msg_) { gofeze::_XLogErrorEC(code_, msg_); }

// Whether a timing of `ms_` milliseconds (what TimingMS answers) is a whole number from `min_` up
// to the longest wait (64 bits included): the task's time-outs could not hold a longer one, nor a
// number that is not finite, so they are out of the setting's range like one below its least.
bool IsTimingInRange(nb::handle ms_, long long min_) {
    if (!PyLong_Check(ms_.ptr()) || CompareInt(ms_, min_) < 0) return false;
    std::optional<long long> v = native::IntOf<long long>(ms_);
    return v && _Timeout::IsWithinMaximum(static_cast<std::int64_t>(*v), _ETimeoutResolution::eTicksPerMSec);
}

// `text_` added to `parts_` when it is a text (a text the database cannot serve adds nothing).
void Append(nb::list& parts_, nb::handle text_) {
    if (native::IsStr(text_)) parts_.append(text_);
}

nb::object Join(const nb::list& parts_) { return nb::str("").attr("join")(parts_); }

nb::handle TaskConfigClass() { return native::FindClass("kubnip._ITaskConfig"); }

// The settings of a configuration that Python answers (an application's implementation of the
// interface class, or a Python subclass of a runtime configuration), through its members of the
// interface's names.
_TaskCfgSettings ReadPySettings(nb::handle cfg_) {
    auto flag = [&](const char* name_) { return Truth(nb::getattr(cfg_, name_)); };
    _TaskCfgSettings s;
    s.bSync = flag("isSyncTask");
    s.bPrivileged = flag("isPrivilegedTask");
    s.bRun = flag("isRunPhaseEnabled");
    s.bSetup = flag("isSetupPhaseEnabled");
    s.bTeardown = flag("isTeardownPhaseEnabled");
    s.bExtQueue = flag("isExternalQueueEnabled");
    s.bBlocking = flag("isExternalQueueBlocking");
    s.alias = nb::getattr(cfg_, "aliasName");
    s.freq = nb::getattr(cfg_, "runPhaseFrequencyMS");
    s.mpt = nb::getattr(cfg_, "runPhaseMaxProcessingTimeMS");
    s.bFrozen = flag("isFrozen");
    s.bMainXT = flag("isMainTask");
    return s;
}

_TaskCfgSettings ReadCppSettings(_ITaskConfig& cfg_) {
    _TaskCfgSettings s;
    s.bSync = cfg_.isSyncTask();
    s.bPrivileged = cfg_.isPrivilegedTask();
    s.bRun = cfg_.isRunPhaseEnabled();
    s.bSetup = cfg_.isSetupPhaseEnabled();
    s.bTeardown = cfg_.isTeardownPhaseEnabled();
    s.bExtQueue = cfg_.isExternalQueueEnabled();
    s.bBlocking = cfg_.isExternalQueueBlocking();
    s.alias = nb::cast(cfg_.aliasName());
    s.freq = nb::cast(cfg_.runPhaseFrequencyMS());
    s.mpt = nb::cast(cfg_.runPhaseMaxProcessingTimeMS());
    s.bFrozen = cfg_.isFrozen();
    s.bMainXT = cfg_.isMainTask();
    return s;
}

}  // namespace

// =============================================================================================
// Store: construction, flags, identity
// =============================================================================================

_XTaskCfgBase::_XTaskCfgBase()
    : bm_(static_cast<Mask>(F::bfDFreq) | static_cast<Mask>(F::bfRunPhase)),
      an_(nb::none()),
      mpt_(nb::int_(DEFAULT_CYCLIC_MPTS_MS)),
      f_(nb::int_(DEFAULT_CYCLIC_RPTS_MS)) {}

_XTaskCfgBase::~_XTaskCfgBase() { _ReleasePyRefs({&an_, &mpt_, &f_}); }

void _XTaskCfgBase::Set(_ETaskPrfFlag flag_, bool bOn_) {
    if (!bm_) return;
    if (bOn_) *bm_ |= static_cast<Mask>(flag_);
    else *bm_ &= ~static_cast<Mask>(flag_);
}

bool _XTaskCfgBase::_CheckFreezeState() {
    if (!_isValid()) return false;
    if (!_isFrozen()) return true;
    Refuse(EC::UE_00185, _Runuti::GetText(G::eLogMsg_XTaskCfgBase_TID_009));
    return false;
}

void _XTaskCfgBase::_CleanUp() {
    f_ = nb::none();
    an_ = nb::none();
    anChecked_ = false;
    bm_.reset();
    mpt_ = nb::none();
}

void _XTaskCfgBase::set_isPrivilegedTask(bool bPrivileged_) {
    if (!_CheckFreezeState()) return;
    Set(F::bfPrivileged, bPrivileged_);
}

void _XTaskCfgBase::set_isSyncTask(bool bSyncTask_) {
    if (!_CheckFreezeState()) return;
    if (!bSyncTask_) {
        // The period stays: a single cycle set for the synchronous task remains.
        Set(F::bfSyncTask, false);
        return;
    }
    if (_isExternalQueueBlocking()) {
        Refuse(EC::UE_00179, _Runuti::GetText(G::eLogMsg_XTaskCfgBase_TID_012));
        _CleanUp();
        return;
    }
    Set(F::bfSyncTask, true);
    // A synchronous task runs its run phase once unless a period was asked for.
    if (_isDefaultRunFreq()) {
        f_ = nb::int_(0);
        Set(F::bfDFreq, false);
    }
}

void _XTaskCfgBase::set_aliasName(nb::handle aliasName_) {
    if (!_CheckFreezeState()) return;
    if (!_Marufe::IsValidAliasName(aliasName_)) {
        Refuse(EC::UE_00267, FormatText(G::eLogMsg_XTaskCfgBase_TID_013, TextOf(aliasName_)));
        _CleanUp();
        return;
    }
    // A plain text is its own host text (the conversion answers the very object): kept as it is.
    an_ = PyUnicode_CheckExact(aliasName_.ptr()) ? nb::borrow(aliasName_) : TextOf(aliasName_);
    anChecked_ = an_.ptr() == aliasName_.ptr();
}

void _XTaskCfgBase::SetCheckedAlias(nb::handle aliasName_) {
    if (!_CheckFreezeState()) return;
    an_ = nb::borrow(aliasName_);
    anChecked_ = true;
}

// =============================================================================================
// Store: phases, queues, run-phase timing
// =============================================================================================

bool _XTaskCfgBase::_isSingleCycleRunPhase() const { return _isValid() && CompareInt(f_, 0) == 0; }

nb::object _XTaskCfgBase::_runPhaseFrequencyMS() const { return _isValid() ? f_ : nb::int_(-1); }

void _XTaskCfgBase::set_isRunPhaseEnabled(bool bEnableRun_) {
    if (_CheckFreezeState()) Set(F::bfRunPhase, bEnableRun_);
}

void _XTaskCfgBase::set_isSetupPhaseEnabled(bool bEnableSetup_) {
    if (_CheckFreezeState()) Set(F::bfSetupPhase, bEnableSetup_);
}

void _XTaskCfgBase::set_isTeardownPhaseEnabled(bool bEnableTeardown_) {
    if (_CheckFreezeState()) Set(F::bfTeardownPhase, bEnableTeardown_);
}

void _XTaskCfgBase::set_isExternalQueueEnabled(bool bExternalQueue_) {
    if (!_CheckFreezeState()) return;
    // Without messaging no queue setting is possible, a request to disable the queue included.
    if (pufum::_WarnOnDisabledSubsysMsg(false, G::eMisc_Shared_Disabled_Subsys_Msg)) {
        _CleanUp();
        return;
    }
    SetExtQueue(bExternalQueue_);
}

void _XTaskCfgBase::SetExtQueue(bool bExternalQueue_) {
    if (bExternalQueue_) {
        Set(F::bfExtQueue, true);
        return;
    }
    Set(F::bfExtQueue, false);
    if (_isExternalQueueBlocking()) {
        set_isRunPhaseEnabled(true);
        SetQueueBlocking(false);
    }
}

void _XTaskCfgBase::set_isExternalQueueBlocking(bool bBlockingExtQueue_) {
    if (!_CheckFreezeState()) return;
    if (pufum::_WarnOnDisabledSubsysMsg(false, G::eMisc_Shared_Disabled_Subsys_Msg)) {
        _CleanUp();
        return;
    }
    SetQueueBlocking(bBlockingExtQueue_);
}

void _XTaskCfgBase::SetQueueBlocking(bool bBlockingExtQueue_) {
    if (!bBlockingExtQueue_) {
        Set(F::bfBlockingExtQueue, false);
        set_isRunPhaseEnabled(true);
        return;
    }
    if (_isSyncTask()) {
        Refuse(EC::UE_00179, _Runuti::GetText(G::eLogMsg_XTaskCfgBase_TID_012));
        _CleanUp();
        return;
    }
    // A blocking queue is read instead of a run phase; its wait needs a period.
    Set(F::bfBlockingExtQueue, true);
    set_isRunPhaseEnabled(false);
    if (!_isExternalQueueEnabled()) SetExtQueue(true);
    if (_isValid() && CompareInt(f_, 0) == 0) f_ = nb::int_(DEFAULT_CYCLIC_RPTS_MS);
}

void _XTaskCfgBase::set_runPhaseFrequencyMS(nb::handle runPhaseFreqMS_) {
    if (!_CheckFreezeState()) return;
    nb::object ms = TimingMS(runPhaseFreqMS_);
    if (!ms.is_valid()) {
        Refuse(EC::UE_00181, FormatText(G::eLogMsg_XTaskCfgBase_TID_006, TypeName(runPhaseFreqMS_)));
        _CleanUp();
        return;
    }
    if (!IsTimingInRange(ms, 0)) {
        Refuse(EC::UE_00182, FormatText(G::eLogMsg_XTaskCfgBase_TID_007, ms));
        _CleanUp();
        return;
    }
    StoreRunFreq(std::move(ms));
}

void _XTaskCfgBase::StoreRunFreq(nb::object ms_) {
    // A blocking queue keeps its period: its wait would never end.
    if (CompareInt(ms_, 0) == 0 && _isExternalQueueBlocking()) return;
    f_ = std::move(ms_);
    Set(F::bfDFreq, false);
}

void _XTaskCfgBase::SetCheckedRunFreq(nb::handle ms_) {
    if (_CheckFreezeState()) StoreRunFreq(nb::borrow(ms_));
}

void _XTaskCfgBase::SetCheckedMaxProcTime(nb::handle ms_) {
    if (_CheckFreezeState()) mpt_ = nb::borrow(ms_);
}

void _XTaskCfgBase::set_runPhaseMaxProcessingTimeMS(nb::handle runPhaseMPTMS_) {
    if (!_CheckFreezeState()) return;
    nb::object ms = TimingMS(runPhaseMPTMS_);
    if (!ms.is_valid()) {
        Refuse(EC::UE_00183, FormatText(G::eLogMsg_XTaskCfgBase_TID_004, TypeName(runPhaseMPTMS_)));
        _CleanUp();
        return;
    }
    if (!IsTimingInRange(ms, 1)) {
        Refuse(EC::UE_00184, FormatText(G::eLogMsg_XTaskCfgBase_TID_005, ms));
        _CleanUp();
        return;
    }
    mpt_ = std::move(ms);
}

// =============================================================================================
// Store: freezing, main task, copies, text form
// =============================================================================================

void _XTaskCfgBase::_Freeze(bool bCheckMM_) {
    // A cleaned-up store has nothing to freeze or to warn about.
    if (!_isValid() || _isFrozen()) return;
    if (bCheckMM_) {
        const bool bRun = _isRunPhaseEnabled(), bXQ = _isExternalQueueEnabled(), bBXQ = _isExternalQueueBlocking();
        // Only the two combinations the blocking setter leaves behind fit.
        const bool bMisMatch = bRun ? bBXQ : !(bXQ && bBXQ);
        if (bMisMatch)
            gofeze::_XLogWarning(
                FormatText(G::eLogMsg_XTaskCfgBase_TID_010, nb::bool_(bRun), nb::bool_(bXQ), nb::bool_(bBXQ)));
    }
    Set(F::bfFrozen, true);
}

void _XTaskCfgBase::_SetMainXTask(bool bMainXT_) {
    if (!_CheckFreezeState()) return;
    if (bMainXT_) Set(F::bfMainXT, true);
}

_TaskCfgSettings _XTaskCfgBase::_Settings() const {
    _TaskCfgSettings s;
    s.bSync = _isSyncTask();
    s.bPrivileged = _isPrivilegedTask();
    s.bRun = _isRunPhaseEnabled();
    s.bSetup = _isSetupPhaseEnabled();
    s.bTeardown = _isTeardownPhaseEnabled();
    s.bExtQueue = _isExternalQueueEnabled();
    s.bBlocking = _isExternalQueueBlocking();
    s.alias = an_;
    s.freq = _runPhaseFrequencyMS();
    s.mpt = mpt_;
    s.bFrozen = _isFrozen();
    s.bMainXT = _isMainTask();
    s.bAliasChecked = anChecked_;
    s.bTimingChecked = _isValid();
    return s;
}

void _XTaskCfgBase::CopySettings(const _TaskCfgSettings& src_) {
    // The synchronous mark is cleared before and set after the queue settings: a blocking queue
    // and a synchronous task exclude each other, whichever of the two the store held before. The
    // queue settings come before the phases, since making a queue blocking or not switches the
    // run phase.
    if (!src_.bSync) set_isSyncTask(false);
    set_isPrivilegedTask(src_.bPrivileged);
    // Without messaging the queue setters would clean the copy up: it keeps its own queue settings.
    // With it, they would only ask again what was just asked.
    if (!pufum::_IsSubsysMsgDisabled()) {
        if (_CheckFreezeState()) SetExtQueue(src_.bExtQueue);
        if (_CheckFreezeState()) SetQueueBlocking(src_.bBlocking);
    }
    if (src_.bSync) set_isSyncTask(true);
    set_isRunPhaseEnabled(src_.bRun);
    set_isSetupPhaseEnabled(src_.bSetup);
    set_isTeardownPhaseEnabled(src_.bTeardown);
    // An alias cannot be taken back, and an unset one is no alias: the copy keeps its own.
    if (!IsNone(src_.alias)) {
        if (src_.bAliasChecked) SetCheckedAlias(src_.alias);
        else set_aliasName(TextOf(src_.alias));
    }
    if (src_.bTimingChecked) {
        SetCheckedRunFreq(src_.freq);
        SetCheckedMaxProcTime(src_.mpt);
    } else {
        set_runPhaseFrequencyMS(src_.freq);
        set_runPhaseMaxProcessingTimeMS(src_.mpt);
    }
}

_XTaskCfgBasePtr _XTaskCfgBase::_Clone() const {
    auto res = std::make_shared<_XTaskCfgBase>();
    if (!_isValid()) return res;
    res->CopySettings(_Settings());
    // A copy step that refused its value has cleaned the copy up: there is no mask left to set.
    if (!res->_isValid()) return res;
    res->Set(F::bfDFreq, _isDefaultRunFreq());
    if (_isFrozen()) res->_Freeze(false);
    return res;
}

namespace {
// The public configuration class; set once while the package loads, read with the GIL.
std::atomic<PyObject*> g_publicCfgCls{nullptr};
}  // namespace

namespace {
// The public configuration (or extension of one) that `cfg_` is, or nullptr. The usual one is
// exactly of the public class: its type answers without the cast's search of the class graph.
_Pumled* PublicOf(_ITaskConfig& cfg_) {
    if (typeid(cfg_) == typeid(_Pumled)) return static_cast<_Pumled*>(&cfg_);
    return dynamic_cast<_Pumled*>(&cfg_);
}

// A public configuration's settings are its store's (its answers of them are final): read as the
// store holds them, with no conversion and no new object.
_TaskCfgSettings PublicSettings(_Pumled& cfg_) {
    _TaskCfgSettings s = cfg_._store()->_Settings();
    // A text its setter did not test is read as the interface answers it, and tested by the copy.
    if (!s.bAliasChecked) s.alias = nb::cast(cfg_.aliasName());
    return s;
}

// The settings of a configuration that answers them in C++.
_TaskCfgSettings CppSettingsOf(_ITaskConfig& cfg_) {
    _Pumled* pub = PublicOf(cfg_);
    return pub != nullptr ? PublicSettings(*pub) : ReadCppSettings(cfg_);
}
}  // namespace

bool _XTaskCfgBase::_IsTaskConfig(nb::handle obj_) {
    // The runtime's own configurations are configurations without the interface's metaclass check,
    // which runs Python code (each task's creation asks it several times): the public class has the
    // interface as its base, and the bound configuration class (with its subclasses) is registered
    // with the interface as it is bound, for good. The interface defines no subclass hook.
    if (obj_.is_valid()) {
        PyTypeObject* type = Py_TYPE(obj_.ptr());
        PyObject* pub = g_publicCfgCls.load(std::memory_order_relaxed);
        if (pub != nullptr && reinterpret_cast<PyObject*>(type) == pub) return true;
        PyTypeObject* own = native::BoundTypeOf<_Pumled>();
        if (own != nullptr && PyType_IsSubtype(type, own)) return true;
    }
    return native::IsInstanceOf(obj_, TaskConfigClass());
}

void _XTaskCfgBase::_SetPublicConfigClass(nb::handle cls_) { g_publicCfgCls.store(cls_.inc_ref().ptr()); }

bool _XTaskCfgBase::_IsNativeConfigKind(nb::handle cfg_) {
    // A Python subclass may answer a setting itself: it is read as the application wrote it.
    if (nb::inst_check(cfg_)) return !nb::inst_python_derived(cfg_);
    PyObject* pub = g_publicCfgCls.load(std::memory_order_relaxed);
    return pub != nullptr && cfg_.is_valid() && reinterpret_cast<PyObject*>(Py_TYPE(cfg_.ptr())) == pub;
}

_ITaskConfig* _XTaskCfgBase::_NativeConfig(nb::handle cfg_) {
    return _IsNativeConfigKind(cfg_) ? _InterfaceNow<_ITaskConfig>(cfg_) : nullptr;
}

bool _XTaskCfgBase::_IsValidTaskConfig(nb::handle cfg_) {
    if (!_IsTaskConfig(cfg_)) return false;
    if (_ITaskConfig* c = _NativeConfig(cfg_)) return c->isValid();
    return Truth(nb::getattr(cfg_, "isValid"));
}

std::optional<_TaskCfgSettings> _XTaskCfgBase::_ReadSettings(nb::handle cfg_) {
    // A native configuration answers its validity and its settings in C++, found once for both
    // (nothing runs in between); any other is checked as _IsValidTaskConfig checks it.
    if (!_IsTaskConfig(cfg_)) return std::nullopt;
    if (_ITaskConfig* c = _NativeConfig(cfg_)) return c->isValid() ? std::optional(CppSettingsOf(*c)) : std::nullopt;
    if (!_IsValidTaskConfig(cfg_)) return std::nullopt;
    if (_ITaskConfig* c = _NativeConfig(cfg_)) return CppSettingsOf(*c);
    return ReadPySettings(cfg_);
}

bool _XTaskCfgBase::_AssignProfile(nb::handle rhs_, bool bMarkMainXT_) {
    if (!_CheckFreezeState()) return false;
    std::optional<_TaskCfgSettings> s = _ReadSettings(rhs_);
    return s && _AssignSettings(*s, bMarkMainXT_);
}

bool _XTaskCfgBase::_AssignProfileOf(_ITaskConfig& rhs_) {
    // As _AssignProfile for a native configuration, whose validity and settings _ReadSettings
    // reads in C++.
    if (!_CheckFreezeState()) return false;
    return rhs_.isValid() && _AssignSettings(CppSettingsOf(rhs_));
}

bool _XTaskCfgBase::_AssignProfileOf(_Pumled& rhs_) {
    if (!_CheckFreezeState()) return false;
    return rhs_.isValid() && _AssignSettings(PublicSettings(rhs_));
}

bool _XTaskCfgBase::_AssignSettings(const _TaskCfgSettings& rhs_, bool bMarkMainXT_) {
    if (!_CheckFreezeState()) return false;
    CopySettings(rhs_);
    // A refused copy step has cleaned the store up; the copy still counts as taken over.
    if (!_isValid()) return true;
    // A tested timing is an integer; any other value is compared as the host compares it.
    int bOther = 0;
    if (rhs_.bTimingChecked) {
        bOther = CompareInt(rhs_.freq, DEFAULT_CYCLIC_RPTS_MS) != 0;
    } else {
        bOther = PyObject_RichCompareBool(rhs_.freq.ptr(), nb::int_(DEFAULT_CYCLIC_RPTS_MS).ptr(), Py_NE);
        if (bOther < 0) throw nb::python_error();
    }
    if (bOther == 1) Set(F::bfDFreq, false);
    if (bMarkMainXT_) Set(F::bfMainXT, true);
    if (rhs_.bFrozen && !_isFrozen()) _Freeze(false);
    return true;
}

nb::object _XTaskCfgBase::_ToString() const {
    nb::object line = _Runuti::GetText(G::eXTaskCfgBase_ToString_15);
    nb::list parts;
    Append(parts, _Runuti::GetText(G::eXTaskCfgBase_ToString_01));
    auto entry = [&](G label_, nb::handle value_) {
        if (native::IsStr(line)) Append(parts, line.attr("format")(_Runuti::GetText(label_), value_));
    };
    entry(G::eXTaskCfgBase_ToString_02, an_);
    entry(G::eXTaskCfgBase_ToString_03, nb::bool_(_isMainTask()));
    entry(G::eXTaskCfgBase_ToString_11, nb::bool_(_isSyncTask()));
    entry(G::eXTaskCfgBase_ToString_05, nb::bool_(_isPrivilegedTask()));
    entry(G::eXTaskCfgBase_ToString_14, nb::bool_(_isRunPhaseEnabled()));
    entry(G::eXTaskCfgBase_ToString_06, nb::bool_(_isSetupPhaseEnabled()));
    entry(G::eXTaskCfgBase_ToString_07, nb::bool_(_isTeardownPhaseEnabled()));
    entry(G::eXTaskCfgBase_ToString_04, nb::bool_(!_isSingleCycleRunPhase()));
    if (!pufum::_IsSubsysMsgDisabled()) {
        entry(G::eXTaskCfgBase_ToString_08, nb::bool_(_isInternalQueueEnabled()));
        entry(G::eXTaskCfgBase_ToString_09, nb::bool_(_isExternalQueueEnabled()));
        entry(G::eXTaskCfgBase_ToString_10, nb::bool_(_isExternalQueueBlocking()));
    }
    entry(G::eXTaskCfgBase_ToString_12, _runPhaseFrequencyMS());
    entry(G::eXTaskCfgBase_ToString_13, mpt_);
    return Join(parts);
}

// =============================================================================================
// Public configuration
// =============================================================================================

_Pumled::_Pumled() : b_(std::make_shared<_XTaskCfgBase>()) {}

_Pumled::~_Pumled() { _ReleaseOwnPyRefs({&owner_}); }

void _Pumled::_SetPublicFace(nb::handle owner_) {
    this->owner_ = nb::steal(PyWeakref_NewRef(owner_.ptr(), nullptr));
    if (!this->owner_.is_valid()) throw nb::python_error();
}

nb::object _Pumled::_PyPublicFace() {
    if (owner_.is_valid()) {
        PyObject* o = PyWeakref_GetObject(owner_.ptr());
        if (o != nullptr && o != Py_None) return nb::borrow(o);
    }
    return _PySelf();
}

nb::object _Pumled::CloneProfile() { return nb::cast(b_->_Clone()); }

}  // namespace tarvikrte
