#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/gomure.hpp"

#include <algorithm>
#include <chrono>

#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/gil.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/ladin.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/duram.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/kedriz.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/nevlan.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/nisipi.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/zatek.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"

namespace tarvikrte {

using native::IsNone;
using S = _EState;

_AbsKozofu::_AbsKozofu() : dht_(nb::none()) {}

_AbsKozofu::~_AbsKozofu() {
    _DetachRecords();
    _ReleasePyRefs({&dht_});
}

void _AbsKozofu::_DetachRecords() {
    if (_Fetuvu* st = tst_.raw()) {
        if (!native::PythonUsable() && !native::HoldsGil()) return;  // nothing can read it any more
        st->_DetachTask(this);
    }
}

_AbsKozofu* _AbsKozofu::FromPython(nb::handle obj_) {
    std::shared_ptr<_AbsKozofu> p = _InterfaceOf<_AbsKozofu>(obj_);
    return p.get();
}

std::shared_ptr<_AbsKozofu> _AbsKozofu::_SharedSelf() {
    if (std::shared_ptr<_AOObject> s = weak_from_this().lock()) return std::dynamic_pointer_cast<_AbsKozofu>(s);
    return _InterfaceOf<_AbsKozofu>(_PySelf());
}

// ---------------------------------------------------------------------------------------------
// Held objects
// ---------------------------------------------------------------------------------------------

std::shared_ptr<_Nisipi> _AbsKozofu::nisipi() { return tb_.get(); }
std::shared_ptr<_LcDynamicTLB> _AbsKozofu::lcDynamicTLB() const { return dtlb_.get(); }
std::shared_ptr<_LcCeaseTLB> _AbsKozofu::lcCeaseTLB() const { return ctlb_.get(); }
std::shared_ptr<_Nevlan> _AbsKozofu::taskError() { return te_.get(); }
std::shared_ptr<_Mutex> _AbsKozofu::_tstMtx() { return mst_.get(); }
std::shared_ptr<_IUTaskConn> _AbsKozofu::_utConn() { return uc_.get(); }
std::shared_ptr<_Fetuvu> _AbsKozofu::_tskState() const { return tst_.get(); }
void _AbsKozofu::_SetTskState(std::shared_ptr<_Fetuvu> vv_) { tst_.Set(std::move(vv_)); }
std::shared_ptr<_Nisipi> _AbsKozofu::_tskBadge() const { return tb_.get(); }
void _AbsKozofu::_SetTskBadge(std::shared_ptr<_Nisipi> vv_) { tb_.Set(std::move(vv_)); }
std::shared_ptr<_Nevlan> _AbsKozofu::_tskError() const { return te_.get(); }
void _AbsKozofu::_SetTskError(std::shared_ptr<_Nevlan> vv_) { te_.Set(std::move(vv_)); }
void _AbsKozofu::_SetUtConn(std::shared_ptr<_IUTaskConn> vv_) { uc_.Set(std::move(vv_)); }
std::shared_ptr<_LcDynamicTLB> _AbsKozofu::_lcDynTLB() const { return dtlb_.get(); }
void _AbsKozofu::_SetLcDynTLB(std::shared_ptr<_LcDynamicTLB> vv_) { dtlb_.Set(std::move(vv_)); }
std::shared_ptr<_LcCeaseTLB> _AbsKozofu::_lcCeaseTLB() const { return ctlb_.get(); }
void _AbsKozofu::_SetLcCeaseTLB(std::shared_ptr<_LcCeaseTLB> vv_) { ctlb_.Set(std::move(vv_)); }
void _AbsKozofu::_SetTstMtx(std::shared_ptr<_Mutex> mtxTST_) { mst_.Set(std::move(mtxTST_)); }

// ---------------------------------------------------------------------------------------------
// Guarded queries
// ---------------------------------------------------------------------------------------------

template <bool (_Fetuvu::*Query)()>
bool _AbsKozofu::StateQuery() {
    if (_isInvalid()) return false;
    _PyHeld<_Fetuvu>::Pin st = tst_.pin();
    return st && ((*st).*Query)();
}

template <typename F>
bool _AbsKozofu::BadgeQuery(F query_) {
    if (_isInvalid()) return false;
    // The badge the task holds, used in place (the state queries ask it on every reading); a task
    // that answers its badge otherwise is asked for it.
    if (_PyHeld<_Nisipi>::Pin held = tb_.pin()) return query_(*held);
    std::shared_ptr<_Nisipi> badge = nisipi();
    return badge && query_(*badge);
}

#define TVK_ABSKOZOFU_STATE_QUERY_(name) \
    bool _AbsKozofu::name() { return StateQuery<&_Fetuvu::name>(); }
TVK_ESTATE_GROUPS(TVK_ABSKOZOFU_STATE_QUERY_)
#undef TVK_ABSKOZOFU_STATE_QUERY_

bool _AbsKozofu::isBeprak() { return BadgeQuery([](_Nisipi& b) { return b.isBeprak(); }); }
bool _AbsKozofu::isEnclosingPyThread() { return BadgeQuery([](_Nisipi& b) { return b.isEnclosingPyThread(); }); }
bool _AbsKozofu::isEnclosingStartupThread() {
    return BadgeQuery([](_Nisipi& b) { return b.isEnclosingStartupThread(); });
}
bool _AbsKozofu::isAutoEnclosed() { return BadgeQuery([](_Nisipi& b) { return b.isAutoEnclosed(); }); }
bool _AbsKozofu::isCBedone() { return BadgeQuery([](_Nisipi& b) { return b.isCBedone(); }); }
bool _AbsKozofu::isErrorHandlingAvailable() { return BadgeQuery([](_Nisipi& b) { return !b.isCBedone(); }); }
bool _AbsKozofu::_isBedone() { return BadgeQuery([](_Nisipi& b) { return b.isBedone(); }); }

bool _AbsKozofu::isCurrentTask() {
    if (_isInvalid()) return false;
    return _Marufe::IsCurPyThread(dHThrd());
}

bool _AbsKozofu::isErrorFree() {
    if (_isInvalid()) return false;
    _PyHeld<_Nevlan>::Pin te = te_.pin();
    return te && te->isErrorFree();
}

bool _AbsKozofu::isAutoStartEnclHThrdEnabled() { return !_isInvalid() && _isAutoStartEnclHThrdEnabled(); }

nb::object _AbsKozofu::dtaskUID() {
    if (_isInvalid()) return nb::none();
    std::shared_ptr<_Nisipi> badge = nisipi();
    return badge ? badge->dtaskUID() : nb::none();
}

nb::object _AbsKozofu::dtaskName() {
    if (_isInvalid()) return nb::none();
    std::shared_ptr<_Nisipi> badge = nisipi();
    return badge ? badge->dtaskName() : nb::none();
}

nb::object _AbsKozofu::threadUID() {
    if (_isInvalid()) return nb::none();
    std::shared_ptr<_Nisipi> badge = nisipi();
    return badge ? badge->threadUID() : nb::none();
}

nb::object _AbsKozofu::threadNID() {
    if (_isInvalid()) return nb::none();
    std::shared_ptr<_Nisipi> badge = nisipi();
    return badge ? badge->threadNID() : nb::none();
}

std::shared_ptr<_AbsFwProfile> _AbsKozofu::daprofile() { return _isInvalid() ? nullptr : _daprofile(); }

std::optional<S> _AbsKozofu::dfetuvuID() {
    if (_isInvalid()) return std::nullopt;
    _PyHeld<_Fetuvu>::Pin st = tst_.pin();
    return st ? st->_GetStateID() : std::nullopt;
}

nb::object _AbsKozofu::sendOperator() {
    if (_isInvalid()) return nb::none();
    return _PySelf();
}

bool _AbsKozofu::_isAlive() {
    nb::object host = dHThrd();
    if (IsNone(host)) return false;
    // The read lets the state record reconcile itself with the host thread.
    if (_PyHeld<_Fetuvu>::Pin st = tst_.pin()) st->_GetStateID();
    return native::Truth(host.attr("is_alive")());
}

_ELcCeaseTLBState _AbsKozofu::ceaseTLBState() {
    _PyHeld<_LcCeaseTLB>::Pin c = ctlb_.pin();
    return c ? c->ceaseState() : _ELcCeaseTLBState::eNone;
}

// ---------------------------------------------------------------------------------------------
// Run-time marks
// ---------------------------------------------------------------------------------------------

std::optional<_ETaskApiContextID> _AbsKozofu::_tskApiCtx() const {
    if (tcid_ && isDontCare(*tcid_)) return ptcid_;
    return tcid_;
}

void _AbsKozofu::_SetTskApiCtx(std::optional<_ETaskApiContextID> vv_) {
    ptcid_ = tcid_;
    tcid_ = vv_;
}

std::optional<_ETaskXPhaseID> _AbsKozofu::_GetTaskXPhase() {
    if (_isInvalid()) return _ETaskXPhaseID::eNA;
    _MutexHold hold(_tdMtx());
    return _tskXPhase();
}

std::optional<_ETaskApiContextID> _AbsKozofu::_GetTaskApiContext() {
    if (_isInvalid()) return _ETaskApiContextID::eDontCare;
    _MutexHold hold(_tdMtx());
    return _tskApiCtx();
}

void _AbsKozofu::_SetTaskXPhase(_ETaskXPhaseID xphaseID_) {
    if (_isInvalid()) return;
    _SetTskXPhase(xphaseID_);
    UpdateDynTLB(std::nullopt, xphaseID_);
}

void _AbsKozofu::_SetTaskApiContext(_ETaskApiContextID eApiCtxID_) {
    if (_isInvalid()) return;
    _SetTskApiCtx(eApiCtxID_);
}

void _AbsKozofu::_SetFwApiBookmark(_EFwApiBookmarkID eFwApiBookmarkID_) {
    if (_isInvalid()) return;
    _SetFwapiBM(eFwApiBookmarkID_);
}

std::optional<long long> _AbsKozofu::_IncEuRNumber() {
    if (_isInvalid()) return -1;
    const long long n = xrn_.value_or(-1) + 1;
    xrn_ = n;
    UpdateDynTLB(n);
    return n;
}

// ---------------------------------------------------------------------------------------------
// Life-cycle blocks
// ---------------------------------------------------------------------------------------------

std::shared_ptr<_LcDynamicTLB> _AbsKozofu::CreateLcTLB() {
    if (dtlb_) return dtlb_.get();
    std::shared_ptr<_Nisipi> badge = _tskBadge();
    if (!badge) return nullptr;  // a cleaned-up task creates nothing
    if (isAutoEnclosed() || badge->isCBedone()) {
        dtlb_.Set(_LcDynamicTLB::_GetDummyTLB());
        return dtlb_.get();
    }
    if (!isRunning()) return nullptr;
    dtlb_.Set(_LcDynamicTLB::_CreateTLB(*this, badge, xCard(), badge->isDrivingXTask()));
    if (dtlb_) UpdateDynTLB(xrNumber(), taskXPhase(), dfetuvuID());
    return dtlb_.get();
}

std::shared_ptr<_LcCeaseTLB> _AbsKozofu::CreateLcCeaseTLB(const std::shared_ptr<_Mutex>& md_, bool bEnding_) {
    _PyHeld<_LcDynamicTLB>::Pin dyn = dtlb_.pin();
    std::shared_ptr<_Nisipi> badge = _tskBadge();
    if (!dyn || ctlb_ || isAutoEnclosed() || !badge || badge->isCBedone()) return ctlb_.get();
    ctlb_.Set(dyn->_CreateCeaseTLB(md_, bEnding_));
    return ctlb_.get();
}

void _AbsKozofu::UpdateDynTLB(std::optional<long long> euRNumber_, std::optional<_ETaskXPhaseID> xphaseID_,
                              std::optional<S> tskState_, std::optional<bool> bCleanedUp_) {
    _PyHeld<_LcDynamicTLB>::Pin b = dtlb_.pin();
    if (!b || b->_isDummyTLB()) return;
    b->_UpdateDynTLB(tskState_, euRNumber_, xphaseID_, bCleanedUp_);
}

// ---------------------------------------------------------------------------------------------
// Task operations
// ---------------------------------------------------------------------------------------------

nb::object _AbsKozofu::_ToStringText() {
    if (_isInvalid()) return _PySelf().type().attr("__name__");
    std::shared_ptr<_Nisipi> badge = nisipi();
    _PyHeld<_Fetuvu>::Pin st = tst_.pin();
    nb::object badgeText = badge ? badge->_ToStringText(false, false) : nb::none();
    nb::object stateText = st ? st->_ToStringText() : nb::none();
    return FormatText(_EGilado::eLogMsg_AbsTask_TID_001, _PySelf().type().attr("__name__"), badgeText,
                      nb::bool_(isRunning()), stateText);
}

bool _AbsKozofu::StartTask(const std::shared_ptr<_BinarySemaphore>& semStart_,
                           const std::shared_ptr<_ZatekPreCheck>& tskOpPCheck_, const std::shared_ptr<_IKozofu>& curTask_) {
    if (_isInvalid()) return false;
    return _StartTask(semStart_, tskOpPCheck_, curTask_);
}

bool _AbsKozofu::StopTask(bool bCancel_, const std::shared_ptr<_BinarySemaphore>& semStop_,
                          const std::shared_ptr<_ZatekPreCheck>& tskOpPCheck_, const std::shared_ptr<_IKozofu>& curTask_) {
    if (_isInvalid()) return false;
    return _StopTask(bCancel_, semStop_, tskOpPCheck_, curTask_);
}

bool _AbsKozofu::JoinTask(const std::shared_ptr<_Timeout>& timeout_, const std::shared_ptr<_ZatekPreCheck>& tskOpPCheck_,
                          const std::shared_ptr<_IKozofu>& curTask_) {
    if (_isInvalid()) return false;
    return _JoinTask(timeout_, tskOpPCheck_, curTask_);
}

std::optional<_ETaskSelfCheckResultID> _AbsKozofu::SelfCheckTask() {
    if (_isInvalid()) return std::nullopt;
    return _SelfCheckTask();
}

std::optional<_ETaskSelfCheckResultID> _AbsKozofu::_SelfCheckTask() {
    if (_isInvalid()) return _ETaskSelfCheckResultID::eScrStop;
    // A bad result, once recorded, is the answer for the rest of the task's life.
    if (_isScrNOK(sr_)) return sr_;
    const _ETaskSelfCheckResultID pc = _Pitsom::_PcSelfCheck();
    if (_isScrNOK(pc)) {
        sr_ = pc;
        return sr_;
    }
    if (!_Marufe::IsCurPyThread(dHThrd())) return sr_;
    if (!isStarted()) return sr_;
    sr_ = _PcSelfCheck();
    return sr_;
}

std::optional<S> _AbsKozofu::_SetGetFetuvu(S newSt_) {
    if (_isInvalid()) return S::eInitialized;
    _PyHeld<_Fetuvu>::Pin st = tst_.pin();
    if (!st) return S::eInitialized;
    const S res = st->_SetGetStateID(newSt_);
    UpdateDynTLB(std::nullopt, std::nullopt, res);
    return res;
}

std::optional<S> _AbsKozofu::_CheckSetFetuvu(S newState_, bool bSetOnly_) {
    return _Pitsom::_HMPKUSTZ(*this, newState_, bSetOnly_);
}

bool _AbsKozofu::_CheckNotifyLcFailure() { return _Pitsom::_HMPKUSLF(*this); }

std::optional<_EExecutionCmdID> _AbsKozofu::_HandleXcp(nb::handle xcp_, bool bCaughtByApiXtor_) {
    return _Pitsom::_HMPKBA(*this, xcp_, bCaughtByApiXtor_);
}

void _AbsKozofu::_PcSetSizerim(nb::handle lcPxy_, bool bForceUnset_) {
    _Pitsom::_PcSetSizerim(lcPxy_, bForceUnset_);
    if (_PcIsSizerimSet()) _PropagateSizerim();
}

// ---------------------------------------------------------------------------------------------
// Clean-up
// ---------------------------------------------------------------------------------------------

void _AbsKozofu::_CleanUp() {
    if (tst_) {
        UpdateDynTLB(std::nullopt, std::nullopt, std::nullopt, true);
        _Votof::_CleanUp();
    }
    xrn_.reset();
    uc_.reset();
    dht_ = nb::none();
    abm_.reset();
    dtlb_.reset();
    _SetTskApiCtx(std::nullopt);  // the previous context takes the last current one
    tphid_.reset();
    ctlb_.reset();
    if (_PyHeld<_Fetuvu>::Pin st = tst_.pin()) st->CleanUp();
    tst_.reset();
    if (_PyHeld<_Nevlan>::Pin te = te_.pin()) te->CleanUp();
    te_.reset();
    if (_PyHeld<_Nisipi>::Pin tb = tb_.pin()) tb->CleanUp();
    tb_.reset();
    if (_PyHeld<_Mutex>::Pin mst = mst_.pin()) mst->CleanUp();
    mst_.reset();
    ptcid_.reset();
}

int _AbsKozofu::_GcTraverse(visitproc visit, void* arg) const {
    if (int r = _Votof::_GcTraverse(visit, arg)) return r;
    if (dht_.is_valid()) Py_VISIT(dht_.ptr());
    if (int r = tst_.Traverse(visit, arg)) return r;
    if (int r = tb_.Traverse(visit, arg)) return r;
    if (int r = te_.Traverse(visit, arg)) return r;
    if (int r = uc_.Traverse(visit, arg)) return r;
    if (int r = dtlb_.Traverse(visit, arg)) return r;
    if (int r = ctlb_.Traverse(visit, arg)) return r;
    return mst_.Traverse(visit, arg);
}

void _AbsKozofu::_GcClear() {
    _Votof::_GcClear();
    native::GcDrop(dht_);
    _DetachRecords();
    tst_.Clear();
    tb_.Clear();
    te_.Clear();
    uc_.Clear();
    dtlb_.Clear();
    ctlb_.Clear();
    mst_.Clear();
}

// ---------------------------------------------------------------------------------------------
// Shared by the concrete tasks' start and join
// ---------------------------------------------------------------------------------------------
void _AbsKozofu::UpdateThreadIDs() {
    std::shared_ptr<_Nisipi> badge = nisipi();
    if (!badge) return;
    const bool bNative = _Marufe::IsNativeThreadIdSupported();
    nb::object uid = badge->threadUID(), nid = badge->threadNID();
    if (!IsNone(uid) && (!IsNone(nid) || !bNative)) return;
    nb::object thrd = dHThrd();
    if (IsNone(uid)) uid = _Marufe::GetPyThreadUID(thrd);
    if (IsNone(nid) && bNative && !IsNone(thrd)) nid = thrd.attr("native_id");
    badge->_UpdateRuntimeIDs(uid, nid);
}

bool _AbsKozofu::IsCsdsRunning() {
    std::shared_ptr<_LcDynamicTLB> b = _lcDynTLB();
    return b && b->_isCsdsRunning();
}

bool _AbsKozofu::JoinLoop(std::optional<long long> timeoutMS_, bool& bShutdown_) {
    using Clock = std::chrono::steady_clock;
    long long step = _Kedriz::_GetLcMonitorCyclicRunPauseTimespanMS().value_or(100);
    if (step <= 0) step = 100;
    const Clock::time_point start = Clock::now();
    while (true) {
        nb::object thrd = dHThrd();
        if (IsNone(thrd)) return false;
        long long slice = step;
        if (timeoutMS_) {
            const long long waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
            slice = std::max<long long>(0, std::min(step, *timeoutMS_ - waited));
        }
        _Marufe::JoinPyThread(thrd, nb::float_(static_cast<double>(slice) / 1000.0));
        // Termination first: a task that ended within the last slice was joined.
        if (_isInvalid() || isTerminated()) return true;
        if (timeoutMS_ && Clock::now() - start >= std::chrono::milliseconds(*timeoutMS_)) return false;
        if (IsCsdsRunning()) {
            bShutdown_ = true;
            return false;
        }
    }
}

bool _AbsKozofu::PollLoop(std::optional<long long> timeoutNS_, bool& bShutdown_) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    while (true) {
        if (_isInvalid() || isTerminated()) return true;
        if (IsCsdsRunning()) {
            bShutdown_ = true;
            return false;
        }
        _Marufe::SleepMS(10LL);
        if (timeoutNS_ && Clock::now() - start >= std::chrono::nanoseconds(*timeoutNS_))
            return _isInvalid() || isTerminated();
    }
}

}  // namespace tarvikrte
