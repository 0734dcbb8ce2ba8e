#include "tarvikrte/_rfw/fwssys/fwcore/logging/kafura.hpp"

#include <nanobind/stl/string.h>
#include <atomic>
#include <mutex>
#include <string_view>
#include <utility>
#include "tarvikrte/_native/gil.hpp"
#include "tarvikrte/_native/locks.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logrd/zusumol.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_rfwpia/tomvar.hpp"

namespace tarvikrte {

namespace {

using native::IsNone;
using native::OrNone;
using native::Str;
using native::Truth;

// Class-level state of the early logger. Never destroyed: it holds Python objects, and lines may
// still be logged late in the interpreter's shut-down.
struct LoggerStatics {
    // Guards the singleton slot and the instance state. Never held while Python code runs.
    native::RecursiveLock lock;
    std::shared_ptr<_VLoggingImpl> sgltn;
    // The virtual-system-exit override of the singleton (-1: none, or no singleton), kept in step
    // with it under the lock and read without: the filter of every dropped log request asks it.
    std::atomic<int> sgltnVse{-1};
    bool bFWLLSM = false;  // silent framework log level flag
    // Guarded by the GIL.
    nb::object vlogPfx;    // the vanilla log prefix; null while empty
    std::shared_ptr<_HCSLZ> rteSt;  // the registered run state; empty while none
    nb::object vseClass;   // the Python class of the virtual system exit
};

LoggerStatics& Statics() {
    static auto* s = new LoggerStatics();
    return *s;
}

// The text of a text identifier, formatted with the host's str.format. Whatever the text database
// answers is used as it is: a missing text fails here with the host's error, as the caller's
// line cannot be built without it.
template <typename... Args>
nb::object Fmt(_EGilado id_, Args&&... args_) {
    return _Runuti::GetText(id_).attr("format")(std::forward<Args>(args_)...);
}

// The host's text form of a value; a text stays as it is.
nb::str TextForm(nb::handle obj_) {
    if (nb::isinstance<nb::str>(obj_)) return nb::borrow<nb::str>(obj_);
    return nb::str(obj_);
}

// Texts joined without separator.
nb::str Concat(std::initializer_list<nb::handle> parts_) {
    nb::list parts;
    for (nb::handle p : parts_) parts.append(p);
    return nb::borrow<nb::str>(nb::str("").attr("join")(parts));
}

// An _EFwErrorCode member becomes its signed value; anything else stays as it is.
nb::object SignedCode(nb::handle errCode_) {
    long long v = 0;
    if (!IsNone(errCode_) && native::EnumFromPython(native::InfoOf<_EFwErrorCode>(), errCode_, v))
        return nb::int_(toSInt(static_cast<_EFwErrorCode>(v)));
    return nb::borrow(errCode_);
}

// True when the registered run state reports the coordinated shut-down as stopped.
bool IsShutdownStopped() {
    std::shared_ptr<_HCSLZ> rs = _VLoggingImpl::_HMDivCE();
    return rs && rs->_HMLZAJ();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// _VFatalError
// ---------------------------------------------------------------------------------------------
_VFatalError::_VFatalError(nb::handle uniqueID_, nb::handle errMsg_, nb::handle errCode_)
    : u_(OrNone(uniqueID_)), m_(TextForm(OrNone(errMsg_))), c_(OrNone(errCode_)) {}

_VFatalError::~_VFatalError() = default;

nb::object _VFatalError::uniqueID() const { return OrNone(u_); }
nb::object _VFatalError::errorMessage() const { return OrNone(m_); }
nb::object _VFatalError::errorCode() const { return OrNone(c_); }

nb::object _VFatalError::ToString() const {
    if (IsNone(u_)) return nb::none();
    nb::object res = Fmt(_EGilado::eMisc_Shared_FmtStr_003, "_VFatalError", u_);
    if (!IsNone(c_)) res = Concat({res, Fmt(_EGilado::eMisc_Shared_FmtStr_010, c_)});
    return Concat({res, Fmt(_EGilado::eMisc_Shared_FmtStr_016, OrNone(m_))});
}

void _VFatalError::CleanUp() {
    u_ = nb::none();
    m_ = nb::none();
    c_ = nb::none();
}

// ---------------------------------------------------------------------------------------------
// _VLoggingImpl
// ---------------------------------------------------------------------------------------------
struct _VLoggingImpl::State {
    std::optional<bool> bV;                              // virtual-system-exit override
    _VFatalErrorPtr f;                                   // first fatal error
    std::optional<std::map<long long, long long>> c;     // counts per group; nullopt = cleaned up
    long long n = 0;                                     // total of counted lines
};

_VLoggingImpl::_VLoggingImpl() : st_(std::make_unique<State>()) {
    st_->c.emplace();
    // Every log type's absolute value starts at 0: a task-API type shares its twin's key.
    for (const auto& m : native::InfoOf<_ELogType>().Members())
        (*st_->c)[m.value < 0 ? -m.value : m.value] = 0;
}

_VLoggingImpl::~_VLoggingImpl() = default;

std::shared_ptr<_VLoggingImpl> _VLoggingImpl::_Construct() {
    std::shared_ptr<_VLoggingImpl> inst(new _VLoggingImpl());
    std::shared_ptr<_VLoggingImpl> previous;  // released after the lock
    {
        std::lock_guard guard(Statics().lock);
        previous = std::move(Statics().sgltn);
        Statics().sgltn = inst;
        Statics().sgltnVse = -1;
    }
    return inst;
}

std::shared_ptr<_VLoggingImpl> _VLoggingImpl::_GetInstance(bool bCreate_) {
    {
        std::lock_guard guard(Statics().lock);
        if (Statics().sgltn || !bCreate_) return Statics().sgltn;
    }
    // Two first callers may both get here; the lock makes the second one take the first's.
    std::shared_ptr<_VLoggingImpl> inst(new _VLoggingImpl());
    std::lock_guard guard(Statics().lock);
    if (!Statics().sgltn) {
        Statics().sgltn = std::move(inst);
        Statics().sgltnVse = -1;
    }
    return Statics().sgltn;
}

_VFatalErrorPtr _VLoggingImpl::firstFatalError() const {
    std::lock_guard guard(Statics().lock);
    return st_->f;
}

std::optional<std::map<long long, long long>> _VLoggingImpl::_counter() const {
    std::lock_guard guard(Statics().lock);
    return st_->c;
}

long long _VLoggingImpl::_totalCount() const {
    std::lock_guard guard(Statics().lock);
    return st_->n;
}

std::optional<bool> _VLoggingImpl::_vseOverride() const {
    std::lock_guard guard(Statics().lock);
    return st_->bV;
}

bool _VLoggingImpl::_isCleanedUp() const {
    std::lock_guard guard(Statics().lock);
    return !st_->c.has_value();
}

bool _VLoggingImpl::_isVSystemExistEnabled() const {
    std::optional<bool> bV = _vseOverride();
    if (bV) return *bV;
    return _LogConfig().isVSystemExistEnabled().value_or(false);
}

void _VLoggingImpl::_UpdateCounter(_ELogType logTypeGrpID_) {
    std::lock_guard guard(Statics().lock);
    st_->n += 1;
    if (!st_->c) st_->c.emplace();  // a cleaned-up instance counts from an empty map, as a fresh map would
    (*st_->c)[_absValue(logTypeGrpID_)] += 1;
}

void _VLoggingImpl::_SetFirstFatalError(nb::handle uniqueID_, nb::handle errMsg_, nb::handle errCode_) {
    {
        std::lock_guard guard(Statics().lock);
        if (st_->f) return;
    }
    // The text form of the message is taken outside the lock (it may run Python code).
    auto rec = std::make_shared<_VFatalError>(uniqueID_, errMsg_, errCode_);
    std::lock_guard guard(Statics().lock);
    if (!st_->f) st_->f = std::move(rec);
}

void _VLoggingImpl::_SetVSystemExitStatus(bool bVSysExitEnabled_) {
    {
        std::lock_guard guard(Statics().lock);
        st_->bV = bVSysExitEnabled_;
        if (Statics().sgltn.get() == this) Statics().sgltnVse = bVSysExitEnabled_ ? 1 : 0;
    }
    // Writes the mode into the current logging configuration: override and configuration agree.
    _LogConfig(std::nullopt, std::nullopt, std::nullopt, bVSysExitEnabled_);
}

long long _VLoggingImpl::_ClearLogHistory() {
    _VFatalErrorPtr f;
    long long res = 0;
    {
        std::lock_guard guard(Statics().lock);
        res = st_->n;
        if (!st_->c) return res;
        f = std::move(st_->f);
        st_->c->clear();
        st_->n = 0;
    }
    if (f) f->CleanUp();
    return res;
}

void _VLoggingImpl::CleanUp() {
    _VFatalErrorPtr f;
    {
        std::lock_guard guard(Statics().lock);
        if (!st_->c) return;
        f = std::move(st_->f);
        st_->c.reset();
        st_->n = 0;
        st_->bV.reset();
        if (Statics().sgltn.get() == this) Statics().sgltnVse = -1;
    }
    if (f) f->CleanUp();
}

bool _VLoggingImpl::_IsReleaseModeEnabled() { return _LogConfig().isReleaseModeEnabled().value_or(false); }

bool _VLoggingImpl::_IsLogLevelEnabled(_ELogType logType_) {
    if (isUrgentWarning(logType_)) return true;
    _LogConfig cfg;
    std::optional<_ELogLevel> level = isFwApiLogType(logType_) ? cfg.userLogLevel() : cfg.logLevel();
    if (!level) return false;
    return _LogUtil::GetEnabledLogTypeGroup(logType_, *level).has_value();
}

bool _VLoggingImpl::_IsSilentFwLogLevel() {
    std::lock_guard guard(Statics().lock);
    return Statics().bFWLLSM;
}

std::shared_ptr<_HCSLZ> _VLoggingImpl::_HMDivCE() { return Statics().rteSt; }

void _VLoggingImpl::_HMDivCG(std::shared_ptr<_HCSLZ> rs_) {
    std::shared_ptr<_HCSLZ> old = std::move(Statics().rteSt);  // released after the slot changed
    Statics().rteSt = std::move(rs_);
}

void _VLoggingImpl::_DepInjection(_EDepInjCmd dinjCmd_, bool bSM_) {
    std::shared_ptr<_VLoggingImpl> previous;
    {
        std::lock_guard guard(Statics().lock);
        previous = std::move(Statics().sgltn);
        Statics().sgltnVse = -1;
        if (_DepInj::isInject(dinjCmd_)) Statics().bFWLLSM = bSM_;
    }
    // Every command starts the logger state afresh at its next use.
    if (previous) previous->CleanUp();
}

nb::object _VLoggingImpl::_VLOG_PFX() { return OrNone(Statics().vlogPfx); }

nb::object _VLoggingImpl::_FetchVanillaLogPrefix() {
    auto& s = Statics();
    if (!s.vlogPfx.is_valid() || s.vlogPfx.is_none()) {
        nb::object pfx = _Runuti::GetText(_EGilado::eMisc_Kafura_VanillaLogPrefix);
        if (!pfx.is_none()) s.vlogPfx = pfx;
    }
    return OrNone(s.vlogPfx);
}

// ---------------------------------------------------------------------------------------------
// _VSystemExit
// ---------------------------------------------------------------------------------------------
void _VSystemExit::_SetClass(nb::handle cls_) { Statics().vseClass = nb::borrow(cls_); }

nb::object _VSystemExit::_GetClass() { return OrNone(Statics().vseClass); }

nb::object _VSystemExit::New(nb::handle uniqueID_, nb::handle xcpMsg_, nb::handle errCode_) {
    nb::object cls = _GetClass();
    if (cls.is_none()) {
        PyErr_SetString(PyExc_RuntimeError, "the virtual system exit is not bound: its module is not loaded");
        throw nb::python_error();
    }
    return cls(nb::borrow(uniqueID_), nb::borrow(xcpMsg_), IsNone(errCode_) ? nb::none() : nb::borrow(errCode_));
}

void _VSystemExit::RaiseException(nb::handle uniqueID_, nb::handle xcpMsg_, nb::handle errCode_) {
    if (!_VLoggingImpl::_GetInstance()->_isVSystemExistEnabled()) return;
    _LogUtil::_RaiseException(New(uniqueID_, xcpMsg_, errCode_));
}

int _VSystemExitState::Traverse(visitproc visit, void* arg) {  // Py_VISIT names them
    Py_VISIT(__c.ptr());
    Py_VISIT(__u.ptr());
    return _ZunXcpState::Traverse(visit, arg);
}

void _VSystemExitState::Clear() {
    __c.reset();
    __u.reset();
    _ZunXcpState::Clear();
}

namespace {
// The fields of a virtual system exit; empty for one whose constructor never ran.
native::StateRef<_VSystemExitState> VseState(nb::handle self_) { return native::FindState<_VSystemExitState>(self_); }
}  // namespace

void _VSystemExit::Init(nb::handle self_, nb::handle uniqueID_, nb::handle xcpMsg_, nb::handle errCode_) {
    native::StateRef<_VSystemExitState> st = VseState(self_);
    if (!st) {
        auto* fresh = new _VSystemExitState();
        nb::object obj = nb::cast(fresh, nb::rv_policy::take_ownership);
        native::SetState(self_, obj);
        st = {std::move(obj), fresh};
    }
    st->__c = nb::borrow(errCode_);
    st->__u = nb::borrow(uniqueID_);
    _Kenuva::Init(self_, native::ToPy(_EZunXcpType::eVSystemExitException), xcpMsg_, nb::none(), nb::none());
}

nb::object _VSystemExit::errorCode(nb::handle self_) {
    native::StateRef<_VSystemExitState> st = VseState(self_);
    return st ? OrNone(st->__c) : nb::none();
}

nb::object _VSystemExit::_uniqueID(nb::handle self_) {
    native::StateRef<_VSystemExitState> st = VseState(self_);
    return st ? OrNone(st->__u) : nb::none();
}

nb::object _VSystemExit::_ToString(nb::handle self_) {
    XcpView x(self_);
    std::optional<_EZunXcpType> kind = x.xcpType();
    if (!kind) return nb::none();
    nb::object uid = x.uniqueID();
    nb::object msg = x.shortMessage();
    PyObject* res = PyUnicode_FromFormat("[%s][%S] %S", compactName(*kind).c_str(), uid.ptr(), msg.ptr());
    if (res == nullptr) throw nb::python_error();
    return nb::steal(res);
}

nb::object _VSystemExit::_Clone(nb::handle self_) {
    XcpView x(self_);
    if (!x.xcpType()) return nb::none();
    nb::object res = New(x.uniqueID(), x.message(), errorCode(self_));
    if (!XcpView(res).xcpType()) {
        XcpView(res).CleanUp();
        return nb::none();
    }
    return res;
}

void _VSystemExit::CleanUp(nb::handle self_) {
    native::StateRef<_VSystemExitState> st = VseState(self_);
    if (!st || IsNone(st->__u)) return;
    st->__c = nb::none();
    st->__u = nb::none();
    // The framework exception's own clean-up, run on this object: its clean-up hook.
    XcpView(self_).Call(_XcpHook::_CleanUp);
}

// ---------------------------------------------------------------------------------------------
// Module functions
// ---------------------------------------------------------------------------------------------
namespace kafura {

void _PutLR(nb::handle lrec_, _EColorCode color_, _ELRType logType_) {
    _Zusumol::_GetInstance()->_PutLR(lrec_, native::ToPy(color_), native::ToPy(logType_));
}

bool _IsReleaseModeEnabled() { return _VLoggingImpl::_IsReleaseModeEnabled(); }

_EColorCode _GetColor(_ELogType logType_) {
    // The platform does not change while the process runs: asked once.
    static int s_isWindows = -1;
    if (s_isWindows < 0) s_isWindows = _SystemInfo::_IsPlatformWindows() ? 1 : 0;
    if (s_isWindows == 1) return _EColorCode::NONE;
    if (isError(logType_)) return _EColorCode::RED;
    if (isKPI(logType_)) return _EColorCode::BLUE;
    if (isWarning(logType_)) return isUrgentWarning(logType_) ? _EColorCode::RED : _EColorCode::YELLOW;
    return _EColorCode::NONE;
}

void _LogFree(nb::handle msg_, bool bPFX_) {
    nb::object msg = IsNone(msg_) ? Str(_CommonDefines::_STR_EMPTY) : nb::borrow(msg_);
    if (bPFX_ && !_IsReleaseModeEnabled()) {
        nb::object pfx = _VLoggingImpl::_FetchVanillaLogPrefix();
        msg = Concat({pfx.is_none() ? Str(_CommonDefines::_STR_EMPTY) : TextForm(pfx), TextForm(msg)});
    }
    _PutLR(msg);
}

void _LogWarning(nb::handle msg_, bool bForce_) { _VPrint(_ELogType::WNG, msg_, nb::none(), bForce_, false); }

namespace {

// Step 10 of the line output: the code the line carries, or none; warnings come first.
nb::object CheckErrorCode(nb::handle errCode_, bool bApiLine_, bool bECSM_) {
    if (IsNone(errCode_)) return nb::none();
    nb::object code = SignedCode(errCode_);
    if (_LogErrorCode::_IsAnonymousErrorCode(code)) return nb::none();
    if (_LogErrorCode::_IsInvalidErrorCode(code)) {
        _LogWarning(Fmt(_EGilado::eMisc_Shared_Logging_001, TextForm(code)));
        return nb::none();
    }
    if (bApiLine_) {
        if (bECSM_ && !_LogErrorCode::_IsValidApiErrorCode(code))
            _LogWarning(Fmt(_EGilado::eMisc_Shared_Logging_002, code));
    } else if (!_LogErrorCode::_IsValidFwErrorCode(code)) {
        _LogWarning(Fmt(_EGilado::eMisc_Shared_Logging_003, code));
    }
    return code;
}

}  // namespace

bool _IsDropped(_ELogType logType_, bool bForce_) {
    // 1. A free line always goes out.
    if (isFree(logType_)) return false;
    // 2., 3. Release mode; the prefix cache is filled for every line that gets here.
    const bool bRM = _IsReleaseModeEnabled();
    _VLoggingImpl::_FetchVanillaLogPrefix();
    // 4., 5. Release-mode gate: framework lines only when forced or urgent.
    if (bRM && !isFwApiLogType(logType_) && !bForce_ && !isUrgentWarning(logType_)) return true;
    // 7. Level check; force does not bypass it.
    return !_VLoggingImpl::_IsLogLevelEnabled(logType_);
}

namespace {

// A message that is none or the empty text is put out as "-".
bool IsEmptyMessage(nb::handle msg_) {
    return IsNone(msg_) || (PyUnicode_Check(msg_.ptr()) && PyUnicode_GET_LENGTH(msg_.ptr()) == 0);
}

// The line output. `recordedCode_`, when given, is the code that a fatal line records (and its
// virtual system exit carries) instead of the code the line shows.
void VPrintLine(std::optional<_ELogType> logType_, nb::handle msg_, nb::handle errCode_, bool bForce_, bool bECSM_,
                const nb::object* recordedCode_) {
    // 1. Free lines go out as they are, never with the vanilla prefix (no caller asks for it here).
    if (logType_ && isFree(*logType_)) {
        _LogFree(msg_, false);
        return;
    }
    const bool bRM = _IsReleaseModeEnabled();
    const bool bApi = logType_ && isFwApiLogType(*logType_);

    // 6. A plain line (after the release-mode gate): the message alone, no header, no counting,
    // no colour.
    if (!logType_) {
        _VLoggingImpl::_FetchVanillaLogPrefix();
        if (bRM && !bForce_) return;
        _PutLR(IsNone(msg_) ? Str(_CommonDefines::_STR_NONE) : TextForm(msg_));
        return;
    }
    const _ELogType logType = *logType_;
    // 2. to 5., 7.
    if (_IsDropped(logType, bForce_)) return;

    // 8., 9. Group and message.
    const _ELogType ltg = _LogUtil::GetLogTypeGroup(logType);
    nb::object msg = IsEmptyMessage(msg_) ? nb::object(Str(_CommonDefines::_CHAR_SIGN_DASH)) : nb::borrow(msg_);

    // 10. The error code (warnings about it are lines of their own, put out first).
    nb::object code = CheckErrorCode(errCode_, bApi, bECSM_);

    // 11. Type name, with the code when one remains.
    nb::object typeName;
    if (bApi)
        typeName = nb::str(memberName(static_cast<_ELogType>(-_absValue(ltg))));
    else
        typeName = nb::cast(compactName(ltg));
    if (!code.is_none()) typeName = Fmt(_EGilado::eMisc_Shared_FmtStr_011, typeName, code);

    // 12., 13. Time stamp and header.
    nb::object tstamp = nb::cast(static_cast<std::string (*)()>(&_LogUtil::GetLogTimestamp)());
    nb::object header;
    if (!bApi && !bForce_) {
        header = Fmt(_EGilado::eKafura_VPrint_FmtStr_01, tstamp, typeName);
        if (logType != ltg)
            header = Concat({header, Fmt(_EGilado::eMisc_Shared_FmtStr_010, nb::str(memberName(logType)))});
    } else {
        header = Fmt(_EGilado::eKafura_VPrint_FmtStr_03, tstamp, typeName);
    }

    // 14. Body.
    nb::str body = TextForm(msg);
    nb::object line = nb::len(header) == 0
                          ? nb::object(body)
                          : Concat({header, Str(_CommonDefines::_CHAR_SIGN_SPACE), body});

    // 15. Unique identifier of a framework line, drawn in both modes; shown in release mode
    // except on forced KPI and warning lines.
    nb::object uid = nb::none();
    if (!bApi) {
        uid = nb::int_(_LogUniqueID::_GetNextUniqueID());
        if (bRM && !(bForce_ && (isKPI(logType) || isWarning(logType))))
            line = Fmt(_EGilado::eKafura_VPrint_FmtStr_04, Str(_CommonDefines::_STR_EMPTY), uid, line);
    }

    // 16., 17. Count and put out.
    std::shared_ptr<_VLoggingImpl> inst = _VLoggingImpl::_GetInstance();
    inst->_UpdateCounter(ltg);
    _PutLR(line, _GetColor(logType));

    // 18. Fatal lines: the first is recorded; a framework one ends the call while the mode is on.
    if (isFatal(ltg)) {
        nb::object recorded = recordedCode_ != nullptr ? *recordedCode_ : code;
        if (!inst->firstFatalError()) inst->_SetFirstFatalError(uid, line, recorded);
        if (bApi) return;
        if (inst->_isVSystemExistEnabled()) _VSystemExit::RaiseException(uid, line, recorded);
    }
}

// The auto-generated fault line of `errCode_` (its code only), held back once the coordinated
// shut-down has stopped. `recordedCode_` as for VPrintLine.
void AutoGeneratedLine(bool bFatal_, nb::handle errCode_, const nb::object* recordedCode_) {
    nb::object txt = _Runuti::GetText(bFatal_ ? _EGilado::eMisc_Kafura_AutoGeneratedFatalError
                                              : _EGilado::eMisc_Kafura_AutoGeneratedUserError);
    if (txt.is_none() || nb::len(txt) == 0) return;
    nb::object line = txt.attr("format")(SignedCode(errCode_));
    if (IsShutdownStopped()) return;
    VPrintLine(bFatal_ ? _ELogType::FTL : _ELogType::ERR, line, nb::none(), true, false, recordedCode_);
}

}  // namespace

void _VPrint(std::optional<_ELogType> logType_, nb::handle msg_, nb::handle errCode_, bool bForce_, bool bECSM_) {
    VPrintLine(logType_, msg_, errCode_, bForce_, bECSM_, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Early logging functions
// ---------------------------------------------------------------------------------------------
namespace {

// The task-API info or warning type, or its framework twin while the silent framework log level
// flag is set (unless the caller insists on the task-API type).
_ELogType ApiOrFwType(_ELogType apiType_, _ELogType fwType_, bool bAC_) {
    if (bAC_) return apiType_;
    return _VLoggingImpl::_IsSilentFwLogLevel() ? fwType_ : apiType_;
}

// The framework error and fatal functions. Their reports are never lost, whatever the release
// mode. In release mode they put out the auto-generated fault line, which shows the code only
// (the message is never printed) and is held back once the coordinated shut-down has stopped.
// With release mode off they put out the forced typed line with the code in its header and the
// message ("-" without one), whatever the run state says. A fatal line records the first fatal
// error with its code in both modes and may raise the virtual system exit.
void LogFwErrorEC(bool bFatal_, nb::handle errCode_, nb::handle msg_) {
    if (_IsReleaseModeEnabled()) {
        nb::object code = SignedCode(errCode_);
        AutoGeneratedLine(bFatal_, errCode_, &code);
        return;
    }
    _VPrint(bFatal_ ? _ELogType::FTL : _ELogType::ERR, msg_, errCode_, true, false);
}

}  // namespace

void _LogNewline() {
    if (_IsReleaseModeEnabled()) return;
    _PutLR(Str(_CommonDefines::_STR_EMPTY));
}

void _XLogTrace(nb::handle msg_) { _VPrint(_ELogType::XTRC, msg_, nb::none()); }
void _XLogDebug(nb::handle msg_) { _VPrint(_ELogType::XDBG, msg_, nb::none()); }
void _LogInfo(nb::handle msg_) { _VPrint(_ELogType::INF, msg_, nb::none()); }

void _XLogInfo(nb::handle msg_, bool bAC_) {
    _VPrint(ApiOrFwType(_ELogType::XINF, _ELogType::INF, bAC_), msg_, nb::none());
}

void _LogKPI(nb::handle msg_, bool bForce_) { _VPrint(_ELogType::KPI, msg_, nb::none(), bForce_); }

void _LogUrgentWarning(nb::handle msg_, bool bForce_) {
    _VPrint(_ELogType::WNG_URGENT, msg_, nb::none(), bForce_);
}

void _XLogWarning(nb::handle msg_, bool bAC_) {
    _VPrint(ApiOrFwType(_ELogType::XWNG, _ELogType::WNG, bAC_), msg_, nb::none());
}

void _LogErrorEC(nb::handle errCode_, nb::handle msg_) { LogFwErrorEC(false, errCode_, msg_); }

void _XLogErrorEC(nb::handle errCode_, nb::handle msg_, bool bECSM_) {
    _VPrint(_ELogType::XERR, msg_, errCode_, false, bECSM_);
}

void _LogNotSupportedEC(nb::handle errCode_, nb::handle msg_) { LogFwErrorEC(false, errCode_, msg_); }

void _XLogNotSupportedEC(nb::handle errCode_, nb::handle msg_) {
    _VPrint(_ELogType::XERR_NSY, msg_, errCode_);
}

void _LogFatalEC(nb::handle errCode_, nb::handle msg_) { LogFwErrorEC(true, errCode_, msg_); }

void _XLogFatalEC(nb::handle errCode_, nb::handle msg_, bool bECSM_) {
    _VPrint(_ELogType::XFTL, msg_, errCode_, false, bECSM_);
}

void _LogBadUseEC(nb::handle errCode_, nb::handle msg_) { LogFwErrorEC(true, errCode_, msg_); }
void _LogImplErrorEC(nb::handle errCode_, nb::handle msg_) { LogFwErrorEC(true, errCode_, msg_); }
void _LogNotImplementedEC(nb::handle errCode_, nb::handle msg_) { LogFwErrorEC(true, errCode_, msg_); }
void _LogSysErrorEC(nb::handle errCode_, nb::handle msg_) { LogFwErrorEC(true, errCode_, msg_); }

void _LogSysExceptionEC(nb::handle errCode_, nb::handle msg_, bool /*bECSM_*/) {
    LogFwErrorEC(true, errCode_, msg_);
}

void _PrintException(nb::handle anyXcp_, bool bForce_) {
    if (IsNone(anyXcp_)) return;
    nb::object clsName = nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(anyXcp_.ptr()))).attr("__name__");
    nb::object line = Fmt(_EGilado::eKafura_PrintException_FmtStr_01, clsName, TextForm(anyXcp_));
    _VPrint(std::nullopt, line, nb::none(), bForce_);
}

// ---------------------------------------------------------------------------------------------
// Auto-generated fault lines and controls
// ---------------------------------------------------------------------------------------------
void _LogOEC(bool bFatal_, nb::handle errCode_) { AutoGeneratedLine(bFatal_, errCode_, nullptr); }

void _LogOEC(bool bFatal_, _EFwErrorCode errCode_) { _LogOEC(bFatal_, native::ToPy(errCode_)); }

void _LogOECAnyThread(_EFwErrorCode errCode_) {
    if (!native::PythonUsable()) {
        tomvar::_LogOEC(true, errCode_);
        return;
    }
    native::GilAcquire gil;
    _LogOEC(true, errCode_);
}

std::shared_ptr<_HCSLZ> _HMDivCE() { return _VLoggingImpl::_HMDivCE(); }

nb::object _GetFormattedTraceback() { return _LogUtil::_GetFormattedTraceback(); }

_VFatalErrorPtr _GetFirstFatalError() { return _VLoggingImpl::_GetInstance()->firstFatalError(); }

bool _IsVSystemExitEnabled() {
    // What the singleton answers (its override, else the configuration), without taking it: a
    // singleton yet to be created has no override.
    const int v = Statics().sgltnVse.load();
    if (v >= 0) return v == 1;
    return _LogConfig().isVSystemExistEnabled().value_or(false);
}

void _SetVSystemExitStatus(bool bVSysExitEnabled_) {
    std::shared_ptr<_VLoggingImpl> inst = _VLoggingImpl::_GetInstance();
    if (bVSysExitEnabled_ != inst->_isVSystemExistEnabled()) inst->_SetVSystemExitStatus(bVSysExitEnabled_);
}

void _ClearLogHistory() { _VLoggingImpl::_GetInstance()->_ClearLogHistory(); }

void _InstallReportHandlers() {
    tomvar::SetLogOECHandler([](bool bFatal_, _EFwErrorCode errCode_) { _LogOEC(bFatal_, errCode_); });
}

}  // namespace kafura
}  // namespace tarvikrte
