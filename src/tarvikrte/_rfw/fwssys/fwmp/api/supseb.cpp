#include "tarvikrte/_rfw/fwssys/fwmp/api/supseb.hpp"

#include <chrono>
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/assys/pufum.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/kafura.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"
#include "tarvikrte/_rfw/fwssys/fwmp/latupin.hpp"
#include "tarvikrte/_rfw/fwssys/fwmp/pxs/fubusi.hpp"
#include "tarvikrte/_rfw/fwssys/fwmp/pxs/tamozog.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_rfwg/rukador.hpp"
#include "tarvikrte/_native/unitprelude.hpp"

namespace tarvikrte {

namespace {

// The agent's lock is taken for Python: on the main thread the host's signal handlers run while
// the take waits, and an interrupt leaves the take, nothing held, as it leaves a host lock's acquire.
constexpr native::Interruptibly kForPython = native::kInterruptibly;

nb::object Dash() { return native::Str(_CommonDefines::_CHAR_SIGN_DASH); }

}  // namespace

_XProcessAgent* _XProcessAgent::FromPython(nb::handle obj_) { return native::NativeOf<_XProcessAgent>(obj_); }

_Latupin* _XProcessAgent::Connection() const { return _Latupin::FromPython(xpc_); }

void _XProcessAgent::_Construct(nb::handle self_, nb::handle target_, nb::handle aliasn_, nb::handle pname_,
                                nb::handle maxSDSize_) {
    if (pufum::_WarnOnDisabledSubsysMP(false, _EGilado::eMisc_Shared_Disabled_Subsys_MP)) return;
    if (!pufum::_IsRteCfgFrozen()) {
        kafura::_LogUrgentWarning(_Runuti::GetText(_EGilado::eLogMsg_XProcessAgent_001), true);
        return;
    }
    if (!_Latupin::_IsAvailable()) return;
    nb::object conn = _Latupin::Create(self_, target_, aliasn_, pname_, maxSDSize_);
    _Latupin* c = _Latupin::FromPython(conn);
    if (!c->isValid()) {
        c->CleanUp();
        CleanUp();  // finds the agent invalid: nothing more
        return;
    }
    native::Hold hold(l_);
    pn_ = c->_processName();
    pan_ = c->_processAliasName();
    uid_ = c->_xprocessUID();
    xpc_ = conn;
    bValid_.store(true, std::memory_order_release);
}

std::optional<_EPState> _XProcessAgent::_termState() const {
    native::Hold hold(l_, kForPython);
    return tst_;
}

nb::object _XProcessAgent::_connection() const {
    native::Hold hold(l_, kForPython);
    return native::OrNone(xpc_);
}

std::optional<_EPState> _XProcessAgent::_UpdateTermState() {
    if (IsNone(xpc_)) return tst_;
    nb::object conn = xpc_;  // kept: the poll may let go of it
    std::optional<_EPState> s = Connection()->_GetPState();
    if (!s || !_PStates::isPTerminated(*s)) return s;
    if (!tst_) tst_ = s;
    return s;
}

template <typename Stored, typename Fresh>
bool _XProcessAgent::Query(Stored stored_, bool none_, Fresh fresh_) {
    if (_isInvalid()) return false;
    native::Hold hold(l_, kForPython);
    if (tst_) return stored_(*tst_);
    std::optional<_EPState> s = _UpdateTermState();
    if (!s) return none_;
    return fresh_(*s);
}

bool _XProcessAgent::_isAttachedToFW() {
    if (_isInvalid()) return false;
    native::Hold hold(l_, kForPython);
    return !IsNone(xpc_);
}

bool _XProcessAgent::_isStarted() {
    return Query([](_EPState) { return true; }, false, &_PStates::isPStarted);
}

bool _XProcessAgent::_isTerminated() {
    return Query([](_EPState) { return true; }, true, &_PStates::isPTerminated);
}

bool _XProcessAgent::_isEnded() {
    return Query([](_EPState) { return true; }, false, &_PStates::isPTerminated);
}

bool _XProcessAgent::_isRunning() {
    return Query([](_EPState) { return false; }, false, &_PStates::isPRunning);
}

bool _XProcessAgent::_isDone() { return Query(&_PStates::isPDone, false, &_PStates::isPDone); }

bool _XProcessAgent::_isFailed() { return Query(&_PStates::isPFailed, false, &_PStates::isPFailed); }

bool _XProcessAgent::_isTerminatedByCmd() {
    return Query(&_PStates::isPTerminatedByCmd, false, &_PStates::isPTerminatedByCmd);
}

nb::object _XProcessAgent::_xprocessExitCode() {
    if (_isInvalid()) return nb::none();
    native::Hold hold(l_, kForPython);
    return native::OrNone(pxc_);
}

nb::object _XProcessAgent::_xprocessExitCodeAsStr() {
    if (_isInvalid()) return nb::none();
    native::Hold hold(l_, kForPython);
    return _PxsTXErrorIDs::_FromInt2Str(native::OrNone(pxc_));
}

nb::object _XProcessAgent::_xprocessSuppliedData() {
    if (_isInvalid()) return nb::none();
    native::Hold hold(l_, kForPython);
    return native::OrNone(psd_);
}

nb::object _XProcessAgent::_xprocessException() {
    if (_isInvalid()) return nb::none();
    native::Hold hold(l_, kForPython);
    return native::OrNone(pxcp_);
}

bool _XProcessAgent::_Start(nb::handle args_, nb::handle kwargs_) {
    if (_isInvalid()) return false;
    native::Hold hold(l_, kForPython);
    if (IsNone(xpc_)) return false;
    nb::object conn = xpc_;
    _Latupin* c = Connection();
    if (!c->_StartProcess(args_, kwargs_)) return false;
    pn_ = c->_processName();
    pid_ = c->_processPID();
    uid_ = c->_xprocessUID();
    return true;
}

bool _XProcessAgent::_Join(nb::handle maxWTime_) {
    if (_isInvalid()) return false;
    nb::object conn;
    {
        native::Hold hold(l_, kForPython);
        if (tst_) return true;
        if (IsNone(xpc_)) return false;
        conn = xpc_;
    }
    // The wait runs without the agent's lock: the manager's thread may deliver the notice meanwhile.
    if (_Latupin::FromPython(conn)->_JoinProcess(maxWTime_)) return true;
    // Another thread's poll may have noted the end after the look above and let go of the
    // connection, which then answers as one that has nothing to join: the noted end is the answer.
    native::Hold hold(l_, kForPython);
    return tst_.has_value();
}

std::shared_ptr<_XProcEnd> _XProcessAgent::_endEvent() {
    if (_isInvalid()) return nullptr;
    native::Hold hold(l_, kForPython);
    if (IsNone(xpc_)) return nullptr;
    return Connection()->_endEvent();
}

bool _XProcessAgent::_Terminate() {
    if (_isInvalid()) return false;
    native::Hold hold(l_, kForPython);
    if (IsNone(xpc_)) return false;
    nb::object conn = std::move(xpc_);
    xpc_ = nb::none();
    bTerminating_ = true;
    bool done = false;
    try {
        done = _Latupin::FromPython(conn)->_TerminateProcess();
    } catch (...) {
        bTerminating_ = false;
        throw;
    }
    bTerminating_ = false;
    return done;
}

bool _XProcessAgent::_SignalTermination() {
    if (_isInvalid()) return false;
    native::Hold hold(l_, kForPython);
    if (IsNone(xpc_)) return false;
    nb::object conn = xpc_;
    return Connection()->_SignalTermination();
}

void _XProcessAgent::_OnPTerminated(nb::handle tst_, nb::handle xc_, nb::handle sd_) {
    if (_isInvalid()) return;
    native::Hold hold(l_, kForPython);
    std::optional<_EPState> s = native::MemberOf<_EPState>(tst_);
    const bool byCmd = s && _PStates::isPTerminatedByCmd(*s);
    if (IsNone(xpc_) && !byCmd && !bTerminating_) return;
    pxc_ = native::OrNone(xc_);
    this->tst_ = s;
    xpc_ = nb::none();
    if (_PxsException::IsInstance(sd_))
        pxcp_ = rukador::_HMCPTX(sd_);
    else
        psd_ = native::OrNone(sd_);
}

void _XProcessAgent::_DetachFromFW() {
    if (_isInvalid()) return;
    native::Hold hold(l_, kForPython);
    if (IsNone(xpc_)) return;
    // The connection stays ours during its last look at the child, so that the termination
    // report of a child found ended then is taken (it drops the connection itself).
    nb::object conn = xpc_;
    std::optional<_EPState> s = _Latupin::FromPython(conn)->_DetachFromFW();
    xpc_ = nb::none();
    if (s && !tst_ && _PStates::isPTerminated(*s)) tst_ = s;
    if (IsNone(pxc_)) pxc_ = nb::int_(static_cast<int>(_EPxsTXErrorID::eDetachedFromFW));
}

nb::object _XProcessAgent::_ToString(nb::args, nb::kwargs) {
    if (_isInvalid()) {
        nb::object d = Dash();
        return FormatText(_EGilado::eXProcessAgent_ToString_001, d, d, d, d, d, d);
    }
    native::Hold hold(l_, kForPython);
    auto orDash = [](const nb::object& v_) { return IsNone(v_) ? Dash() : v_; };
    nb::object uid = orDash(uid_);
    if (native::IntOf<long long>(uid_) == 0LL) uid = nb::none();
    nb::object xcText = IsNone(pxc_) ? Dash() : _xprocessExitCodeAsStr();
    nb::object state = Dash();
    if (tst_)
        state = FormatText(_EGilado::eXProcessAgent_ToString_002, native::TextOf(nb::bool_(_PStates::isPDone(*tst_))),
                           native::FwCompactName(*tst_));
    return FormatText(_EGilado::eXProcessAgent_ToString_001, uid, orDash(pan_), orDash(pn_), orDash(pid_), xcText, state);
}

void _XProcessAgent::_CleanUp() {
    if (_isInvalid()) return;
    nb::object conn;  // let go of after the lock
    native::Hold hold(l_);
    conn = std::exchange(xpc_, nb::none());
}

int _XProcessAgent::_GcTraverse(visitproc visit, void* arg) const {
    for (const nb::object* f : {&xpc_, &psd_, &pxcp_, &pxc_, &pn_, &pan_, &pid_, &uid_})
        if (f->is_valid()) Py_VISIT(f->ptr());
    return 0;
}

void _XProcessAgent::_GcClear() {
    for (nb::object* f : {&xpc_, &psd_, &pxcp_})
        if (f->is_valid()) native::GcDrop(*f);
}

}  // namespace tarvikrte
