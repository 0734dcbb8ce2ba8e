#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/nevlan.hpp"
#include <utility>

#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/gil.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/assys/pufum.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/geziner.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/sotuf.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/duram.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/nisipi.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/gofeze.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/kafura.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/logs/zarlez.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_native/unitprelude.hpp"

namespace tarvikrte {

using EI = _EErrorImpact;

namespace {

bool Refused(_EFwErrorCode code_) {
    kafura::_LogOEC(true, code_);
    return false;
}

bool IsFrcImpact(EI e_) { return e_ == EI::eNIByFrcLinkage || e_ == EI::eNIByFrcLinkageDueAbortCmd; }

// The record's own exit exceptions of a callback: they end the program, so they pass on.
bool IsExitException(const nb::python_error& e_) {
    if (e_.matches(PyExc_SystemExit)) return true;
    nb::object vse = _VSystemExit::_GetClass();
    return !IsNone(vse) && e_.matches(vse);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction, clean-up
// ---------------------------------------------------------------------------------------------

_Nevlan::_Nevlan() = default;

namespace {
// The report of a C++ construction without its mutex or badge.
bool ReportMissing(const std::shared_ptr<_Mutex>& ma_, const std::shared_ptr<_Nisipi>& nisipi_) {
    if (!ma_) _Geziner::_IsInstance(nb::none(), nb::type<_Mutex>(), true);
    else if (!nisipi_) _Geziner::_IsInstance(nb::none(), nb::type<_Nisipi>(), true);
    return ma_ && nisipi_;
}
}  // namespace

_Nevlan::_Nevlan(std::shared_ptr<_Mutex> ma_, std::shared_ptr<_Nisipi> nisipi_, std::shared_ptr<_Sotuf> teCBIF_) {
    if (ReportMissing(ma_, nisipi_) && Accept(std::move(ma_), std::move(nisipi_), teCBIF_.get(), teCBIF_ != nullptr))
        cbi_.Set(std::move(teCBIF_));
    else
        CleanUp();
}

_Nevlan::_Nevlan(std::shared_ptr<_Mutex> ma_, std::shared_ptr<_Nisipi> nisipi_, const _PyHeld<_Sotuf>::Pin& teCBIF_) {
    if (ReportMissing(ma_, nisipi_) && Accept(std::move(ma_), std::move(nisipi_), teCBIF_.get(), bool(teCBIF_)))
        cbi_.SetAs(teCBIF_);
    else
        CleanUp();
}

_Nevlan::_Nevlan(std::shared_ptr<_Mutex> ma_, std::shared_ptr<_Nisipi> nisipi_,
                 _GivenArg<std::shared_ptr<_Sotuf>> teCBIF_) {
    const bool ok = ma_ && nisipi_;
    std::shared_ptr<_Sotuf> cb = teCBIF_.value.value_or(nullptr);
    if (ok && Accept(std::move(ma_), std::move(nisipi_), cb.get(), teCBIF_.given)) cbi_.Set(std::move(cb));
    else CleanUp();
}

bool _Nevlan::Accept(std::shared_ptr<_Mutex> ma_, std::shared_ptr<_Nisipi> nisipi_, const _Sotuf* teCBIF_,
                     bool bCbGiven_) {
    if (!bCbGiven_) {
        // A listener of foreign errors without a callback could never pass them on.
        if (nisipi_->hasForeignErrorListnerTaskRight()) return Refused(_EFwErrorCode::VFE_00255);
    } else if (!teCBIF_ || !teCBIF_->isValid()) {
        return Refused(_EFwErrorCode::VFE_00256);
    }
    this->ma_ = std::move(ma_);
    tb_ = std::move(nisipi_);
    return true;
}

_Nevlan::~_Nevlan() {
    if (native::HoldsGil()) return;
    // The records hold Python objects: never released without the GIL.
    new std::shared_ptr<_Nisipi>(std::move(tb_));
}

int _Nevlan::_GcTraverse(visitproc visit, void* arg) const {
    if (int r = cbi_.Traverse(visit, arg)) return r;
    return cee_.Traverse(visit, arg);
}

void _Nevlan::_GcClear() {
    cbi_.Clear();
    cee_.Clear();
}

void _Nevlan::_CleanUp() {
    if (!tb_) return;  // a refused record holds nothing
    if (_PyHeld<_Sotuf>::Pin cb = cbi_.pin()) {
        cbi_.reset();
        cb->CleanUp();
    }
    Outgoing cleared;
    {
        // An owner that cleaned its mutex up first leaves the entry to the record's release.
        _MutexHold hold(ma_);
        if (hold.held()) ClearErrorImpl(true, cleared);
    }
    cleared.Release();
    ma_.reset();
    tb_.reset();
}

// ---------------------------------------------------------------------------------------------
// Drop rule, fatal-error test, queries
// ---------------------------------------------------------------------------------------------

void _Nevlan::CheckResetCurError(Outgoing& out_) {
    if (!cee_) return;
    std::optional<EI> impact = cee_.raw()->errorImpact();
    // Released, not cleaned up: the entry belongs to whoever logged it.
    if (impact && (HasImpact(*impact) || IsFrcImpact(*impact))) return;
    out_.Keep(_TakeHeld(cee_));
    free_.store(true, std::memory_order_release);
}

_PyHeld<_Zarlez>::Pin _Nevlan::CurrentEntry(Outgoing& out_) {
    CheckResetCurError(out_);
    return cee_.pin();
}

bool _Nevlan::IsFatalLocked(bool bCheckNoImpactByFrcLinkage_, Outgoing& out_) {
    _PyHeld<_Zarlez>::Pin cur = CurrentEntry(out_);
    if (!cur) return false;
    std::optional<EI> impact = cur->errorImpact();
    bool b = impact && HasImpact(*impact);
    if (!b && bCheckNoImpactByFrcLinkage_) b = impact && IsFrcImpact(*impact);
    return b && cur->isFatalError();
}

bool _Nevlan::IsUserErrorLocked(Outgoing& out_) {
    _PyHeld<_Zarlez>::Pin cur = CurrentEntry(out_);
    return cur && cur->hasErrorImpact() && cur->isUserError();
}

// A record that is error-free holds no fatal error either: answered without the mutex, as
// isErrorFree answers (see there). The run asks this before its task is taken and before it runs.
bool _Nevlan::_IsFatalError(bool bCheckNoImpactByFrcLinkage_) {
    if (free_.load(std::memory_order_acquire)) return false;
    Outgoing dropped;  // released after the hold
    _MutexHold hold(ma_);
    return hold.held() && IsFatalLocked(bCheckNoImpactByFrcLinkage_, dropped);
}

// Asked before every callback of the task, nearly always with no error current: that answer is
// given without the mutex while free_ says so. Every change of cee_ stores free_ under the mutex
// once it is complete (an entry set stores false; a clear or a drop, true), and a notification
// stores nothing true while its entry may still become current. A true read here is so the
// answer of a query made just before a notification in progress took the mutex: nobody has been
// told of that error yet (the callback runs, and the reporter hears the answer, only after the
// notification stored false, which the acquiring read then sees), and the task's own thread,
// which reports its own errors, always sees them. A false read may be late the other way (an
// entry whose impact was lowered since): it goes through the mutex, where the drop rule applies.
bool _Nevlan::isErrorFree() {
    if (free_.load(std::memory_order_acquire)) return true;
    Outgoing dropped;  // released after the hold
    _MutexHold hold(ma_);
    if (!hold.held()) return true;
    return !CurrentEntry(dropped);
}

bool _Nevlan::isUserError() {
    Outgoing dropped;  // released after the hold
    _MutexHold hold(ma_);
    return hold.held() && IsUserErrorLocked(dropped);
}

bool _Nevlan::isFatalError() { return _IsFatalError(false); }
bool _Nevlan::isNoImpactFatalErrorByFrcLinkage() { return _IsFatalError(true); }

std::optional<long long> _Nevlan::dtaskUID() const { return tb_ ? tb_->dtaskUID() : std::nullopt; }
std::optional<std::string> _Nevlan::dtaskName() const { return tb_ ? tb_->dtaskName() : std::nullopt; }

nb::object _Nevlan::currentErrorUniqueID() {
    Outgoing dropped;  // released after the hold
    _MutexHold hold(ma_);
    if (!hold.held()) return nb::none();
    _PyHeld<_Zarlez>::Pin cur = CurrentEntry(dropped);
    return cur ? cur->uniqueID() : nb::none();
}

nb::object _Nevlan::currentErrorShortMessage() {
    Outgoing dropped;  // released after the hold
    _MutexHold hold(ma_);
    if (!hold.held()) return nb::none();
    _PyHeld<_Zarlez>::Pin cur = CurrentEntry(dropped);
    return cur ? cur->shortMessage() : nb::none();
}

nb::object _Nevlan::currentErrorCode() {
    Outgoing dropped;  // released after the hold
    _MutexHold hold(ma_);
    if (!hold.held()) return nb::none();
    _PyHeld<_Zarlez>::Pin cur = CurrentEntry(dropped);
    return cur ? cur->errorCode() : nb::none();
}

std::shared_ptr<_Zarlez> _Nevlan::_currentErrorEntry() {
    Outgoing dropped;  // released after the hold
    _MutexHold hold(ma_);
    if (!hold.held()) return nullptr;
    return CurrentEntry(dropped).owner();
}

// ---------------------------------------------------------------------------------------------
// Clearing
// ---------------------------------------------------------------------------------------------

bool _Nevlan::ClearError() {
    Outgoing cleared;  // released after the hold
    _MutexHold hold(ma_);
    if (!hold.held()) return false;
    return ClearErrorImpl(false, cleared);
}

void _Nevlan::Outgoing::Release() {
    if (std::optional<gofeze::MsgArg> text = std::exchange(warning, std::nullopt))
        gofeze::_LogWarning(std::move(*text));
    _PyHeld<_Zarlez>::Pin gone = std::exchange(entry, {});
    const bool bCleanUp = std::exchange(cleanUp, false);
    if (gone && bCleanUp) gone->CleanUp();
}

bool _Nevlan::ClearErrorImpl(bool bOnCleanup_, Outgoing& out_) {
    CheckResetCurError(out_);
    _PyHeld<_Zarlez>::Pin cur = cee_.pin();
    if (!cur) return true;
    bool keep = false;
    if (IsFatalLocked(true, out_)) {
        keep = true;
        if (!bOnCleanup_)
            out_.warning.emplace(FormatTextStr(_EGilado::eLogMsg_Nevlan_TID_001, dtaskUID(),
                                               TextBytesOf(nb::str(cur->uniqueID()))));
    }
    if (!keep || bOnCleanup_) {
        cee_.reset();
        free_.store(true, std::memory_order_release);
        out_.entry = std::move(cur);
        out_.cleanUp = !keep;
    }
    return !keep;
}

// ---------------------------------------------------------------------------------------------
// Notifications
// ---------------------------------------------------------------------------------------------

bool _Nevlan::_PreCheckNotification(const std::shared_ptr<_Zarlez>& errLog_, bool bOwnError_) {
    if (!errLog_) return Refused(_EFwErrorCode::VFE_00257);
    if (errLog_->hasNoErrorImpact()) return Refused(_EFwErrorCode::VFE_00258);
    if (bOwnError_) {
        if (errLog_->IsForeignTaskError(nb::cast(dtaskUID()))) return Refused(_EFwErrorCode::VFE_00259);
        if (isFatalError()) return Refused(_EFwErrorCode::VFE_00260);
    } else {
        if (errLog_->IsMyTaskError(nb::cast(dtaskUID()))) return Refused(_EFwErrorCode::VFE_00261);
        if (!tb_ || !tb_->hasForeignErrorListnerTaskRight()) return Refused(_EFwErrorCode::VFE_00262);
    }
    return true;
}

nb::object _Nevlan::_OnErrorNotification(const std::shared_ptr<_Zarlez>& errLog_) {
    // The entry the new error takes the place of, or the one the drop rule dropped, let go of once
    // the hold is given back.
    Outgoing gone;
    {
        _MutexHold hold(ma_);
        if (!hold.held()) return nb::bool_(false);
        // The drop rule first: the admission's fatal-error test, which takes the mutex again, then
        // finds nothing to drop while this hold is still in place.
        CheckResetCurError(gone);
        if (!_PreCheckNotification(errLog_, true)) return nb::bool_(false);
        // A current user error gives way: it loses its place first, then its effect. Any other
        // current entry can only carry a failure-record impact here: it is released as it is.
        const bool bUserError = IsUserErrorLocked(gone);
        _PyHeld<_Zarlez>::Pin prev = _TakeHeld(cee_);
        if (bUserError && prev) prev->_UpdateErrorImpact(EI::eNIByLogTypePrecedence);
        gone.Keep(std::move(prev));
        cee_.Set(errLog_);
        free_.store(false, std::memory_order_release);
    }
    gone.Release();
    // The callback is the task's code, which may be the application's: it runs once the mutex is
    // given back.
    return _CallOnTaskErrorIF(errLog_);
}

nb::object _Nevlan::_CallOnTaskErrorIF(const std::shared_ptr<_Zarlez>& errLog_) {
    _PyHeld<_Sotuf>::Pin cb = cbi_.pin();
    if (!cb) return nb::bool_(false);
    try {
        return cb->Call(nb::borrow<nb::args>(nb::make_tuple(_PyFaceOf(errLog_))), nb::kwargs());
    } catch (nb::python_error& e) {
        if (IsExitException(e)) throw;
        std::optional<std::string> prefix = _msgPrefix();
        if (e.matches(PyExc_KeyboardInterrupt)) {
            pufum::_BookKBI(HostTextOf(FormatTextStr(_EGilado::eMisc_Shared_KeyboardInterrupt, prefix, "error callback")));
        } else {
            // The callback's failure is not the task's error: it is reported and the error stays.
            std::string msg = prefix.value_or(std::string());
            msg += "error callback raised " + TextBytesOf(nb::str(e.type().attr("__name__"))) + ": " +
                   TextBytesOf(nb::str(e.value()));
            gofeze::_LogWarning(std::move(msg));
        }
        return nb::bool_(false);
    }
}

nb::object _TaskErrorExtended::_OnErrorNotification(const std::shared_ptr<_Zarlez>& errLog_) {
    if (!errLog_) return nb::bool_(false);
    if (!_apiMutex()) return nb::bool_(false);
    if (errLog_->IsMyTaskError(nb::cast(dtaskUID()))) return _Nevlan::_OnErrorNotification(errLog_);
    if (!_PreCheckNotification(errLog_, false)) return nb::bool_(false);
    return _CallOnTaskErrorIF(errLog_);
}

// ---------------------------------------------------------------------------------------------
// Text form
// ---------------------------------------------------------------------------------------------

std::optional<std::string> _Nevlan::_msgPrefix() const {
    std::optional<std::string> res = GetTextStr(_EGilado::eNevlan_MsgPrefix);
    std::optional<std::string> name = dtaskName();
    if (!name || !res) return res;
    std::string prefix = TextRStripped(std::move(*res));
    prefix += FormatTextStr(_EGilado::eMisc_Shared_FmtStr_010, *name).value_or(std::string(_CommonDefines::_STR_NONE));
    prefix += _CommonDefines::_CHAR_SIGN_SPACE;
    return prefix;
}

// The current entry is rendered once the hold is given back: its messages are the application's
// objects, which render themselves (any object, by its own code), and so may an entry's subclass.
// The pin keeps the entry whole meanwhile.
nb::object _Nevlan::_ToStringText() {
    _PyHeld<_Zarlez>::Pin cur;
    {
        Outgoing dropped;  // released after the hold
        _MutexHold hold(ma_);
        if (!hold.held()) return nb::none();
        cur = CurrentEntry(dropped);
    }
    nb::object body = cur ? cur->_AOObject::ToString(nb::steal<nb::args>(PyTuple_New(0)), nb::steal<nb::kwargs>(PyDict_New()))
                          : native::Str(_CommonDefines::_STR_NONE);
    std::optional<std::string> prefix = _msgPrefix();
    if (!prefix) return body;
    return HostTextOf(*prefix) + body;
}

}  // namespace tarvikrte
