#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/gomure.hpp"
#include "tarvikrte/_native/epoch.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "tarvikrte/_native/arena.hpp"
#include "tarvikrte/_native/frontend.hpp"
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/gil.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/assys/pufum.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/ladin.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/sotuf.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/duram.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/lineba.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/kedriz.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/nevlan.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/nisipi.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/taskprofile.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/taskprotocol.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/taskscope.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/zatek.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/gofeze.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/kafura_oec.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/logs/kenuva.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_rfwpia/nelamu.hpp"
#include "tarvikrte/_native/unitprelude.hpp"

namespace tarvikrte {

using S = _EState;
using EC = _EFwErrorCode;
using G = _StateGroups;

namespace {

using tsk_detail::BookmarkScope;
using tsk_detail::PreCheck;
using Running = tsk_detail::LiveSet<_AbsKozofu>;

// A text of the database, "" when it serves none (so that joined texts stay texts).
std::string TextOr(std::optional<std::string> text_) { return text_ ? std::move(*text_) : std::string(); }

// The task whose run the calling thread carries and the innermost mark (see RunsHere). Read and
// written by that thread only, and only while the mark that set them keeps the task alive.
thread_local _AbsKozofu* t_runsHere = nullptr;
thread_local _AbsKozofu::RunsHere* t_mark = nullptr;

}  // namespace

_AbsKozofu::_AbsKozofu() = default;

_AbsKozofu::~_AbsKozofu() {
    _DetachRecords();
    dht_.Release();
    if (native::HoldsGil()) return;
    new std::shared_ptr<_BinarySemaphore>(std::move(s_));  // never released without the GIL
}

void _AbsKozofu::_DetachRecords() {
    if (_Fetuvu* st = tst_.raw()) {
        if (!native::PythonUsable() && !native::HoldsGil()) return;  // nothing can read it any more
        st->_DetachTask(this);
    }
}

_AbsKozofu* _AbsKozofu::FromPython(nb::handle obj_) {
    // The caller's reference keeps the task alive: no shared owner is made for the look-up.
    return _InterfaceNow<_AbsKozofu>(obj_);
}

std::shared_ptr<_AbsKozofu> _AbsKozofu::_SharedSelf() {
    // A task that has a shared owner shares its record, pointing at this task: no cast is needed to
    // find the task the record owns.
    if (std::shared_ptr<_AOObject> s = weak_from_this().lock()) return std::shared_ptr<_AbsKozofu>(std::move(s), this);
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
void _AbsKozofu::_SetLcCeaseTLB(std::shared_ptr<_LcCeaseTLB> vv_) {
    ctlb_.Set(std::move(vv_));
    native::BumpDispatchAgentEpoch(this);  // the runnable's cease mode
}
void _AbsKozofu::_SetTstMtx(std::shared_ptr<_Mutex> mtxTST_) { mst_.Set(std::move(mtxTST_)); }

// ---------------------------------------------------------------------------------------------
// Guarded queries
// ---------------------------------------------------------------------------------------------

template <typename F>
bool _AbsKozofu::BadgeQuery(F query_) {
    if (_isInvalid()) return false;
    // The badge the task holds, used in place (the state queries ask it on every reading); a task
    // that answers its badge otherwise is asked for it.
    if (_PyHeld<_Nisipi>::Pin held = tb_.pin()) return query_(*held);
    std::shared_ptr<_Nisipi> badge = nisipi();
    return badge && query_(*badge);
}

namespace {
// Whether a state read is one of a group's (false for none).
template <bool (*Group)(S)>
bool InGroup(std::optional<S> s_) {
    return s_ && Group(*s_);
}
}  // namespace

// The group queries read the state as this class's dfetuvuID reads it: in place where it needs no
// reconciling, without a pin of the record (a send and a delivery ask several of them on every
// message), else through a pin of the record; false while invalid or without a record.
#define TVK_ABSKOZOFU_STATE_QUERY_(name) \
    bool _AbsKozofu::name() { return InGroup<&_StateGroups::name>(_AbsKozofu::dfetuvuID()); }
TVK_ESTATE_GROUPS(TVK_ABSKOZOFU_STATE_QUERY_)
#undef TVK_ABSKOZOFU_STATE_QUERY_

bool _AbsKozofu::isBeprak() { return BadgeQuery([](_Nisipi& b) { return b.isBeprak(); }); }
// Asked at every start, stop, join and clean-up of a task, and by its state record: the flag of the
// badge the task holds is read in place, not even pinned (the read is of the badge's own field: it
// runs no host code and gives no GIL away, so nothing lets go of the badge under it); a task that
// answers its badge otherwise is asked for it, as BadgeQuery does.
bool _AbsKozofu::isEnclosingPyThread() {
    if (_isInvalid()) return false;
    if (const _Nisipi* held = tb_.raw()) return held->isEnclosingPyThread();
    std::shared_ptr<_Nisipi> badge = nisipi();
    return badge && badge->isEnclosingPyThread();
}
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

// The identity is read from the badge the task holds, as isEnclosingPyThread reads its flag (no
// owner of the badge is made for it); a task that answers its badge otherwise is asked for it.
// The badge's number may be answered by a subclass's own code: the badge is pinned for that call.
std::optional<long long> _AbsKozofu::dtaskUID() {
    if (_isInvalid()) return std::nullopt;
    if (_PyHeld<_Nisipi>::Pin held = tb_.pin()) return held->dtaskUID();
    std::shared_ptr<_Nisipi> badge = nisipi();
    return badge ? badge->dtaskUID() : std::nullopt;
}

// The name and the thread's identifier are the badge's own fields: their reads run no host code
// and give no GIL away, so nothing lets go of the badge under them.
std::optional<std::string> _AbsKozofu::dtaskName() {
    if (_isInvalid()) return std::nullopt;
    if (const _Nisipi* held = tb_.raw()) return held->dtaskName();
    std::shared_ptr<_Nisipi> badge = nisipi();
    return badge ? badge->dtaskName() : std::nullopt;
}

_HostThreadID _AbsKozofu::threadUID() {
    if (_isInvalid()) return {};
    if (const _Nisipi* held = tb_.raw()) return held->threadUID();
    std::shared_ptr<_Nisipi> badge = nisipi();
    return badge ? badge->threadUID() : _HostThreadID();
}

_HostThreadID _AbsKozofu::threadNID() {
    if (_isInvalid()) return {};
    std::shared_ptr<_Nisipi> badge = nisipi();
    return badge ? badge->threadNID() : _HostThreadID();
}

std::shared_ptr<_AbsFwProfile> _AbsKozofu::daprofile() { return _isInvalid() ? nullptr : _daprofile(); }

std::optional<S> _AbsKozofu::dfetuvuID() {
    if (_isInvalid()) return std::nullopt;
    // A state that needs no reconciling is read in place, without pinning the record: nothing
    // runs between the look at the hold and the read (no lock, no host code), and the hold
    // changes only with the GIL, which a caller of a held record holds throughout. The
    // reconciled read may wait and call the host: its record is pinned for it.
    std::optional<S> quick;
    if (const _Fetuvu* raw = tst_.raw(); raw != nullptr && raw->_QuickStateID(quick)) return quick;
    _PyHeld<_Fetuvu>::Pin st = tst_.pin();
    return st ? st->_GetStateID() : std::nullopt;
}

std::shared_ptr<_AOObject> _AbsKozofu::sendOperator() {
    if (_isInvalid()) return nullptr;
    return _SharedSelf();
}

bool _AbsKozofu::_isAlive() {
    HostThread host = dHThrd();
    if (host.isNone()) return false;
    // The read lets the state record reconcile itself with the host thread.
    if (_PyHeld<_Fetuvu>::Pin st = tst_.pin()) st->_GetStateID();
    return host.isAlive();
}

_ELcCeaseTLBState _AbsKozofu::ceaseTLBState() {
    _PyHeld<_LcCeaseTLB>::Pin c = ctlb_.pin();
    return c ? c->ceaseState() : _ELcCeaseTLBState::eNone;
}

_EExecutionCmdID _AbsKozofu::_EhMapExecState() {
    using Q = _EExecStateQuery;
    return _ExecCmd::MapExecState(
        [this](Q q_) {
            switch (q_) {
                case Q::eInvalid: return _isInvalid();
                case Q::eInLcCeaseMode: return isInLcCeaseMode();
                case Q::eRunning: return isRunning();
                case Q::eAborting: return isAborting();
                case Q::eFailed: return isFailed();
                case Q::eCanceling: return isCanceling();
            }
            return false;
        },
        [this] { return ceaseTLBState() == _ELcCeaseTLBState::eEndingCease; });
}

// ---------------------------------------------------------------------------------------------
// Run-time marks
// ---------------------------------------------------------------------------------------------

std::optional<_ETaskApiContextID> _AbsKozofu::_tskApiCtx() const {
    const std::uint64_t w = ctx_.load();
    const std::optional<_ETaskApiContextID> cur = CtxOf(w >> 32);
    if (cur && isDontCare(*cur)) return CtxOf(w & 0xFFFFFFFFu);
    return cur;
}

void _AbsKozofu::_SetTskApiCtx(std::optional<_ETaskApiContextID> vv_) {
    // The current context becomes the one before, in the same write.
    std::uint64_t w = ctx_.load();
    while (!ctx_.compare_exchange_weak(w, CtxWord(vv_, CtxOf(w >> 32)))) {
    }
}

std::optional<_ETaskXPhaseID> _AbsKozofu::_GetTaskXPhase() {
    if (_isInvalid()) return _ETaskXPhaseID::eNA;
    const _MutexPtr md = _tdMtx();
    _MutexHold hold(md);
    return _tskXPhase();
}

// The context is one atomic word, which its writers change without a lock: it is read so, and
// nobody takes its answer for a promise about anything the data mutex guards.
std::optional<_ETaskApiContextID> _AbsKozofu::_GetTaskApiContext() {
    if (_isInvalid()) return _ETaskApiContextID::eDontCare;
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

_PyHeld<_Kedriz>::Pin _AbsKozofu::_XCardPin() {
    _PyHeld<_Kedriz> card;
    card.Set(xCard());
    return card.take();
}

std::shared_ptr<_LcDynamicTLB> _AbsKozofu::CreateLcTLB() {
    if (dtlb_) return dtlb_.get();
    std::shared_ptr<_Nisipi> badge = _tskBadge();
    if (!badge) return nullptr;  // a cleaned-up task creates nothing
    if (isAutoEnclosed() || badge->isCBedone()) {
        dtlb_.Set(_LcDynamicTLB::_GetDummyTLB());
        return dtlb_.get();
    }
    if (!isRunning()) return nullptr;
    // The block copies the card; the pin keeps it meanwhile (the making may let the GIL go).
    _LcDynamicTLB::_HoldNewTLB(dtlb_, *this, badge, _XCardPin(), badge->isDrivingXTask());
    // The phase as _GetTaskXPhase answers it, without the data mutex it holds: the phase is
    // written under the GIL alone (_SetTaskXPhase, the face's setter, the clean-up), which this
    // thread holds, so the mutex orders nothing for it.
    if (dtlb_) UpdateDynTLB(xrNumber(), _isInvalid() ? _ETaskXPhaseID::eNA : _tskXPhase(), dfetuvuID());
    return dtlb_.get();
}

std::shared_ptr<_LcCeaseTLB> _AbsKozofu::CreateLcCeaseTLB(const std::shared_ptr<_Mutex>& md_, bool bEnding_) {
    _PyHeld<_LcDynamicTLB>::Pin dyn = dtlb_.pin();
    std::shared_ptr<_Nisipi> badge = _tskBadge();
    if (!dyn || ctlb_ || isAutoEnclosed() || !badge || badge->isCBedone()) return ctlb_.get();
    ctlb_.Set(dyn->_CreateCeaseTLB(md_, bEnding_));
    native::BumpDispatchAgentEpoch(this);  // the runnable's cease mode
    return ctlb_.get();
}

void _AbsKozofu::UpdateDynTLB(std::optional<long long> euRNumber_, std::optional<_ETaskXPhaseID> xphaseID_,
                              std::optional<S> tskState_, std::optional<bool> bCleanedUp_) {
    // Some nine times a life: the part its monitor made is reached through the raw pointer, as the
    // hold changes only under the GIL, which the record keeps. The mark may wait for a lock and let
    // the GIL go, so a pin keeps the part for it (once per cycle of the monitor at most).
    _LcDynamicTLB* b = dtlb_.raw();
    if (b == nullptr) return;
    if (typeid(*b) != typeid(_LcDynamicTLB)) {
        // Any other part (the dummy, a stand-in of a test) answers through its own operations,
        // which may run Python code: pinned for them.
        _PyHeld<_LcDynamicTLB>::Pin p = dtlb_.pin();
        if (!p->_isDummyTLB()) p->_UpdateDynTLB(tskState_, euRNumber_, xphaseID_, bCleanedUp_);
        return;
    }
    if (b->_LcDynamicTLB::_isDummyTLB()) return;
    if (b->_RecordDynUpdate(tskState_, euRNumber_, xphaseID_, bCleanedUp_)) dtlb_.pin()->_MarkRecorded();
}

// ---------------------------------------------------------------------------------------------
// Task operations
// ---------------------------------------------------------------------------------------------

std::optional<std::string> _AbsKozofu::_ToStringText() {
    std::string cls = TextBytesOf(_PySelf().type().attr("__name__"));
    if (_isInvalid()) return cls;
    std::shared_ptr<_Nisipi> badge = nisipi();
    _PyHeld<_Fetuvu>::Pin st = tst_.pin();
    std::optional<std::string> badgeText = badge ? badge->_ToStringText(false, false) : std::nullopt;
    std::optional<std::string> stateText;
    if (st) stateText = st->_ToStringText();
    return FormatTextStr(_EGilado::eLogMsg_AbsTask_TID_001, cls, badgeText, isRunning(), stateText);
}

bool _AbsKozofu::StartTask(const std::shared_ptr<_BinarySemaphore>& semStart_,
                           const std::shared_ptr<_ZatekPreCheck>& tskOpPCheck_, _IKozofu* curTask_) {
    if (_isInvalid()) return false;
    return _StartTask(semStart_, tskOpPCheck_, curTask_);
}

bool _AbsKozofu::StopTask(bool bCancel_, const std::shared_ptr<_BinarySemaphore>& semStop_,
                          const std::shared_ptr<_ZatekPreCheck>& tskOpPCheck_, _IKozofu* curTask_) {
    if (_isInvalid()) return false;
    return _StopTask(bCancel_, semStop_, tskOpPCheck_, curTask_);
}

bool _AbsKozofu::JoinTask(const std::shared_ptr<_Timeout>& timeout_, const std::shared_ptr<_ZatekPreCheck>& tskOpPCheck_,
                          _IKozofu* curTask_) {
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
    return AfterStateChange(st->_SetGetStateID(newSt_));
}

std::optional<S> _AbsKozofu::SetGetFetuvuHeld(S newSt_) {
    if (_isInvalid()) return S::eInitialized;
    _PyHeld<_Fetuvu>::Pin st = tst_.pin();
    if (!st) return S::eInitialized;
    // The record only compares the mutex named with its own: the caller's hold keeps it alive.
    return AfterStateChange(st->_SetGetStateIDUnder(StateMutexSeen(), newSt_));
}

S _AbsKozofu::AfterStateChange(S res_) {
    UpdateDynTLB(std::nullopt, std::nullopt, res_);
    // A request to end (or the end) wakes the task's waits at once: its own sleep between two
    // cycles, and those of the unit it drives; a stop or cancel request also a join that its
    // callback waits in.
    if (_StateGroups::isTerminating(res_) || _StateGroups::isTerminated(res_)) {
        cycleSleep_.Wake();
        InterruptUnitWaits();
        if (_StateGroups::isPendingStopRequest(res_) || _StateGroups::isPendingCancelRequest(res_)) WakeJoinWait();
    }
    return res_;
}

void _AbsKozofu::InterruptUnitWaits() {
    if (std::shared_ptr<_IXUnit> unit = _dxUnit()) unit->_InterruptWaits();
}

void _AbsKozofu::WakeJoinWait() {
    native::Hold hold(joinWakeLock_);
    // A change the join looks at: it finds its caller asked to end.
    if (joinWaitOn_.rec != nullptr) joinWaitOn_.rec->NotifyChange();
    if (joinWaitOn_.waiters != nullptr) {
        joinWaitOn_.changes->fetch_add(1);
        joinWaitOn_.waiters->WakeAll();
    }
}

_AbsKozofu::JoinWake::JoinWake(const JoinTarget& on_) : t_(t_runsHere) {
    if (t_ == nullptr) return;
    native::Hold hold(t_->joinWakeLock_);
    prev_ = t_->joinWaitOn_;
    t_->joinWaitOn_ = on_;
}

_AbsKozofu::JoinWake::~JoinWake() {
    if (t_ == nullptr) return;
    native::Hold hold(t_->joinWakeLock_);
    t_->joinWaitOn_ = prev_;
}

// The life-cycle reactions (_CheckSetFetuvu, _CheckNotifyLcFailure, _HandleXcp) are in gomure_react.cpp.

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
    dht_ = HostThread();
    abm_.reset();
    dtlb_.reset();
    _SetTskApiCtx(std::nullopt);  // the previous context takes the last current one
    tphid_.reset();
    ctlb_.reset();
    native::BumpDispatchAgentEpoch(this);
    if (_PyHeld<_Fetuvu>::Pin st = tst_.pin()) st->CleanUp();
    tst_.reset();
    if (_PyHeld<_Nevlan>::Pin te = te_.pin()) te->CleanUp();
    te_.reset();
    if (_PyHeld<_Nisipi>::Pin tb = tb_.pin()) tb->CleanUp();
    tb_.reset();
    if (_PyHeld<_Mutex>::Pin mst = mst_.pin()) mst->CleanUp();
    mst_.reset();
    ctx_.store(CtxWord(std::nullopt, std::nullopt));
}

int _AbsKozofu::_GcTraverse(visitproc visit, void* arg) const {
    if (int r = _Votof::_GcTraverse(visit, arg)) return r;
    if (int r = dht_.Visit(visit, arg)) return r;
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
    dht_ = HostThread();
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
// The task protocol of the concrete tasks
// ---------------------------------------------------------------------------------------------

std::shared_ptr<_BinarySemaphore> _AbsKozofu::_startSem() {
    if (_isInvalid()) return nullptr;
    _MutexHold hold(StateMutex());
    if (!hold.held()) return nullptr;
    return s_;
}

std::shared_ptr<_BinarySemaphore> _AbsKozofu::TakeParkedStart() {
    // Nothing parked (the usual case at a clean-up): no hold is needed to find that out. A start
    // parked after this look is one a take of the mutex now would have missed as well.
    if (_isInvalid() || !StartParked()) return nullptr;
    _MutexHold hold(StateMutex());
    if (!hold.held()) return nullptr;  // cleaned up: its clean-up took the semaphore
    return UnparkStart();
}

void _AbsKozofu::ParkStart(const std::shared_ptr<_BinarySemaphore>& sem_) {
    s_ = sem_;
    startParked_.store(s_ != nullptr);
}

std::shared_ptr<_BinarySemaphore> _AbsKozofu::UnparkStart() {
    startParked_.store(false);
    return std::move(s_);
}

void _AbsKozofu::FailConstruction(std::optional<EC> code_) {
    if (code_) kafura::Fatal(*code_);
    if (std::shared_ptr<_Nevlan> te = _tskError()) te->CleanUp();
    if (std::shared_ptr<_Nisipi> badge = _tskBadge()) badge->CleanUp();
    _DropOwnParts();
    ReleaseTaskMutexes();
    _AbsKozofu::_CleanUp();
    CleanUp();
}

// ---------------------------------------------------------------------------------------------
// The construction of the concrete tasks
// ---------------------------------------------------------------------------------------------

void _AbsKozofu::ConstructTask(const TaskKind& k_, Build& b_) {
    // The task's own parts made in C++ (its three mutexes, its state record and its badge) share
    // one allocation: each keeps its own shared owners and ends as before, and the memory goes back
    // once the last of them is gone. They are made in C++ and held so, without looking for a
    // Python object that owns them.
    native::ArenaMaker parts(native::ArenaBytes<_Mutex, _Mutex, _Mutex, _Fetuvu, _Nisipi>());
    md_ = std::allocate_shared<_Mutex>(parts.Allocator<_Mutex>(), native::LockRow::eTaskData);
    mst_.Set(_CppMade<_Mutex>::Allocate(parts.Allocator<_Mutex>(), native::LockRow::eTaskState));
    if (!AttachProfile(k_, b_, parts) || !_Identify(b_) || !FreezeProfile(b_) || !AttachHostThread(k_, b_))
        return FailConstruction(b_.refusal);
    if (!AttachBadge(b_, parts) || !AttachErrorRecord(b_)) return FailConstruction();
    ma_ = std::allocate_shared<_Mutex>(parts.Allocator<_Mutex>(), native::LockRow::eTaskApi);
    if (!_AttachOwnParts(b_)) return FailConstruction(b_.refusal);
    if (!ConnectTask(b_)) return CleanUp();
    _CompleteConstruction(b_);
}

bool _AbsKozofu::AttachProfile(const TaskKind& k_, Build& b_, const native::ArenaMaker& parts_) {
    _TakeProfile(b_);
    // A frozen profile has an identity already: the task would get a second one.
    b_.bFrozenBefore = b_.prf && b_.prf->isFrozen();
    if ((b_.refusal = CheckProfile(k_, b_))) return false;
    tst_.Set(_CppMade<_Fetuvu>::Allocate(parts_.Allocator<_Fetuvu>(), this, _tstMtx()));
    b_.rights = b_.prf->taskRightsMask();
    return true;
}

std::optional<EC> _AbsKozofu::CheckProfile(const TaskKind& k_, Build& b_) {
    const std::shared_ptr<_AbsTaskProfile>& prf = b_.prf;
    if (!prf) return k_.profileMissing;
    if (!prf->isValid() || !_IsProfileComplete(b_)) return k_.profileUnusable;
    b_.bEnclAtCheck = prf->isEnclosingPyThread();
    if (b_.bEnclAtCheck && !prf->enclosedPyThread().isAlive()) return k_.profileThreadEnded;
    return std::nullopt;
}

bool _AbsKozofu::FreezeProfile(Build& b_) {
    b_.prf->Freeze(b_.tid, b_.name);
    return !b_.bFrozenBefore && b_.prf->isFrozen();
}

bool _AbsKozofu::AttachHostThread(const TaskKind& k_, Build& b_) {
    b_.bEncl = b_.prf->isEnclosingPyThread();
    if (!_CheckHostThread(b_)) return false;
    b_.nid = _HostThreadID();
    if (b_.bEncl) {
        b_.thrd = b_.prf->enclosedPyThread();
        if (_Marufe::IsNativeThreadIdSupported()) b_.nid = _HostThreadID(b_.thrd.py().attr("native_id"));
    } else {
        b_.thrd = HostThread::New(BodyTarget(k_), HostTextOf(b_.name));
    }
    _SetDHThrd(b_.thrd);
    return true;
}

nb::object _AbsKozofu::BodyTarget(const TaskKind& k_) {
    // One function per kind of task, made at the kind's first thread and kept for the process; each
    // thread's target binds it to its task. Guarded by the GIL (a kind is added once).
    static auto* bodies = new std::vector<std::pair<const TaskKind*, PyObject*>>();
    PyObject* body = nullptr;
    for (const auto& [kind, fn] : *bodies)
        if (kind == &k_) body = fn;
    if (body == nullptr) {
        body = nb::cpp_function(
                   [kind = &k_](nb::handle self_) {
                       if (_AbsKozofu* task = FromPython(self_)) task->RunHThreadBody(*kind);
                   },
                   nb::name("_RunHThread"))
                   .release()
                   .ptr();
        bodies->emplace_back(&k_, body);
    }
    PyObject* bound = PyMethod_New(body, _PySelf().ptr());
    if (bound == nullptr) throw nb::python_error();
    return nb::steal(bound);
}

bool _AbsKozofu::AttachBadge(Build& b_, const native::ArenaMaker& parts_) {
    _Nisipi::Args& ba = b_.badgeArgs;
    ba.taskName_ = b_.name;
    ba.taskID_ = b_.tid;
    ba.threadUID_ = _HostThreadID(_Marufe::GetPyThreadUID(b_.thrd));
    ba.taskType_ = b_.type;
    ba.trMask_ = b_.rights;
    ba.threadNID_ = b_.nid;
    ba.bEnclHThrd_ = b_.bEncl;
    // The profile is frozen: the thread it encloses is the one attached.
    ba.bEnclSThrd_ = b_.bEncl && _Marufe::IsStartupThread(b_.thrd);
    ba.bRcTask_ = b_.bRc;
    _FillBadge(b_);
    _CppMade<_Nisipi> badge = _CppMade<_Nisipi>::Allocate(parts_.Allocator<_Nisipi>(), ba);
    b_.badge = badge.shared();
    tb_.Set(std::move(badge));
    return b_.badge->dtaskUID().has_value();
}

bool _AbsKozofu::AttachErrorRecord(Build& b_) {
    // A refused callback or record is cleaned up where it was refused: nothing took it over.
    _PyHeld<_Sotuf>::Pin cb;
    if (_HasErrorCallback(b_)) {
        cb = _MakeHeldErrorCallback(b_);
        if (!cb || !cb->isValid()) {
            if (cb) cb->CleanUp();
            return false;
        }
    }
    const _PyHeld<_Nevlan>::Pin terr = _MakeErrorRecord(b_, cb);
    if (!terr || !terr->nisipi()) {
        if (terr) terr->CleanUp();
        if (cb) cb->CleanUp();
        return false;
    }
    te_.SetAs(terr);
    return true;
}

_PyHeld<_Sotuf>::Pin _AbsKozofu::_MakeHeldErrorCallback(Build& b_) {
    _PyHeld<_Sotuf> made;
    made.Set(_MakeErrorCallback(b_));
    return made.take();
}

_PyHeld<_Nevlan>::Pin _AbsKozofu::_MakeErrorRecord(Build& b_, const _PyHeld<_Sotuf>::Pin& cb_) {
    _PyHeld<_Nevlan> made;
    if (b_.badge->hasForeignErrorListnerTaskRight()) made.Set(std::make_shared<_TaskErrorExtended>(md_, b_.badge, cb_));
    else made.Set(std::make_shared<_Nevlan>(md_, b_.badge, cb_));
    return made.take();
}

bool _AbsKozofu::ConnectTask(Build& b_) {
    if (b_.conn && !b_.conn->_UpdateUTD(*this)) return false;
    _SetUpPcEH(md_);
    // An error handler that could not be set up answers nothing.
    return _isForeignErrorListener().has_value();
}

void _AbsKozofu::ReleaseTaskMutexes() {
    if (std::shared_ptr<_Mutex> ma = std::move(ma_)) ma->CleanUp();
    if (std::shared_ptr<_Mutex> md = std::move(md_)) {
        md->CleanUp();
        if (std::shared_ptr<_ITaskRow> row = tableRow_.lock()) row->_OnTaskEnded();
    }
}

std::string _AbsKozofu::LogPrefixOf(_EGilado kind_) {
    return TextOr(GetTextStr(kind_)) + TextOr(FormatTextStr(_EGilado::eMisc_Shared_FmtStr_010, dtaskName()));
}

namespace {
// The prefixes of generated task names: constants of the task classes, taken as a class takes its
// constant texts (decrypted at their first read, then read without a fetch).
constexpr std::array<_EGilado, 7> kTaskNamePrefixes = {
    _EGilado::eMisc_TNPrefix_DTask,   _EGilado::eMisc_TNPrefix_CXTask, _EGilado::eMisc_TNPrefix_CRCTask,
    _EGilado::eMisc_TNPrefix_DThread, _EGilado::eMisc_TNPrefix_XTask,  _EGilado::eMisc_TNPrefix_RCTask,
    _EGilado::eMisc_TNPrefix_Runnable};
const _TextsAtFirstUse<kTaskNamePrefixes.size()>& TaskNamePrefixTexts() {
    static const _TextsAtFirstUse<kTaskNamePrefixes.size()> texts(kTaskNamePrefixes, nullptr, _IfNoText::eEmpty);
    return texts;
}
}  // namespace

std::string _AbsKozofu::TaskNamePrefix(_EGilado prefix_) {
    for (std::size_t i = 0; i < kTaskNamePrefixes.size(); ++i)
        if (kTaskNamePrefixes[i] == prefix_) return TaskNamePrefixTexts()[i];
    return TextOr(GetTextStr(prefix_));
}

std::string _AbsKozofu::GeneratedNameOf(_EGilado prefix_, std::optional<long long> taskID_) {
    return TaskNamePrefix(prefix_) + (taskID_ ? std::to_string(*taskID_) : std::string("None"));
}

std::string _AbsKozofu::LogPrefixCtrOf(_EGilado kind_) {
    return LogPrefixOf(kind_) + TextOr(FormatTextStr(_EGilado::eMisc_LogPrefix_ExecCounter, xrNumber()));
}

std::optional<bool> _AbsKozofu::AcceptStart(const TaskKind& k_, const std::shared_ptr<_BinarySemaphore>& semStart_,
                                            bool bSemGiven_, const std::shared_ptr<_ZatekPreCheck>& tskOpPCheck_) {
    const bool bAdopted = isEnclosingPyThread();
    _MutexHold hold(ma_);
    if (bAdopted && bSemGiven_) {
        kafura::Fatal(k_.startSemOfAdopted);
        return false;
    }
    if (!bAdopted && !semStart_) {
        kafura::Fatal(k_.startSemMissing);
        return false;
    }
    {
        PreCheck pc(tskOpPCheck_, _EZatekID::eStart, *this);
        if (pc->isNotApplicable() || pc->isIgnorable()) {
            // A starter that waits on its semaphore after a true answer is released.
            const bool res = pc->isIgnorable();
            if (res && semStart_) semStart_->Give();
            return res;
        }
    }
    if (!bAdopted) {
        _MutexHold hst(StateMutex());
        if (!hst.held()) return false;  // cleaned up meanwhile: nobody would take the semaphore over
        ParkStart(semStart_);
        // Parked and changed under the one hold (the change has no failure check for this state).
        ChangeStateUnder(S::ePendingRun, false, true);
    }
    return std::nullopt;
}

bool _AbsKozofu::LaunchOwnThread(const TaskKind& k_, _IKozofu* curTask_) {
    std::shared_ptr<_Nisipi> badge = nisipi();
    BookmarkScope bm(badge && badge->isDrivingXTask(), curTask_);
    bm.Set(_EFwApiBookmarkID::eXTaskApiBeginActionStart);
    _SetTaskXPhase(_ETaskXPhaseID::eFwHandling);
    bool bStarted = false;
    try {
        bStarted = _Marufe::_StartHThread(dHThrd(), true);
    } catch (nb::python_error& e) {
        e.discard_as_unraisable((std::string("starting the host thread of a ") + k_.what).c_str());
    }
    bm.Restore();
    if (!bStarted) {
        // Nobody takes the semaphore over: the start is undone and the starter must not wait.
        _MutexHold hst(StateMutex());
        if (hst.held()) (void)UnparkStart();
        _CheckSetFetuvu(S::eInitialized, true);
        return false;
    }
    // Under the task-state mutex, as the body fills them (RunHThreadBody).
    _MutexHold hst(StateMutex());
    UpdateThreadIDs();
    return true;
}

namespace {

// The badge's thread identifiers that it has none of yet, from the task's host thread. On its own
// thread (`bOnOwnThread_`, the task's body) the host's native identifier is the calling thread's,
// which the host stored as the thread object's `native_id` before it ran the body: the same
// integer, without the attribute's look-up.
void FillThreadIDs(_AbsKozofu& t_, bool bOnOwnThread_) {
    // The badge the task holds, looked at in place: no shared owner is made for it.
    const _PyHeld<_Nisipi>::Pin badge = t_._HeldTskBadge().pin();
    if (!badge) return;
    const bool bNative = _Marufe::IsNativeThreadIdSupported();
    const bool bUID = badge->threadUID().isNone(), bNID = badge->threadNID().isNone() && bNative;
    if (!bUID && !bNID) return;
    // Only the identifiers still missing are asked of the host thread; the others stay.
    HostThread thrd = t_.dHThrd();
    const _HostThreadID uid(bUID ? _Marufe::GetPyThreadUID(thrd) : nb::none());
    nb::object nid = nb::none();
    if (bNID && !thrd.isNone())
        nid = bOnOwnThread_ ? nb::int_(_Marufe::GetCurPyThreadRuntimeID()) : thrd.py().attr("native_id");
    badge->_UpdateRuntimeIDs(uid, _HostThreadID(nid));
}

}  // namespace

void _AbsKozofu::RunHThreadBody(const TaskKind& k_) {
    // A body that returns here owns nothing: it gives no semaphore and sets no state.
    if (!isStarted()) return kafura::Fatal(k_.bodyNotStarted);
    if (isEnclosingPyThread()) return kafura::Fatal(k_.bodyAdopted);
    if (k_.bodyNoStart && !_startSem()) return kafura::Fatal(*k_.bodyNoStart);
    ThreadBody b(*this);
    try {
        {
            // The badge's thread identifiers, then running before the semaphore leaves the task (a
            // stop meanwhile is refused, not lost), under the one hold of the task-state mutex that
            // the change takes (the change to running has no failure check before it). The
            // starter fills the identifiers under the same mutex (LaunchOwnThread). A take that
            // fails found the task cleaned up: its clean-up took the semaphore.
            _MutexHold hst(StateMutex());
            FillThreadIDs(*this, true);
            ChangeStateUnder(S::eRunning, false, hst.held());
            if (hst.held()) b.sem = UnparkStart();
            b.bTookStart = true;
        }
        if (!_isInvalid()) _RunOwnThread(b);
    } catch (...) {
        if (native::CaughtForcedUnwind()) {
            b.Abandon();
        } else {
            b.Exit(k_, true);
        }
        throw;
    }
    b.Exit(k_, false);
}

void _AbsKozofu::SetEndState(bool bRaised_) {
    // One reading of the state answers every test (an invalid task has none).
    const std::optional<S> st = dfetuvuID();
    if (!st || !G::isStarted(*st) || G::isTerminated(*st)) return;
    S end = S::eDone;
    if (bRaised_ || G::isAborting(*st)) end = S::eFailed;
    else if (G::isCanceling(*st)) end = S::eCanceled;
    _CheckSetFetuvu(end);
}

_AbsKozofu::ThreadBody::ThreadBody(_AbsKozofu& t_) : t(t_), keep(t_._SharedSelf()), here(t_), tid(t_.dtaskUID()) {
    Running::Add(live);
}

void _AbsKozofu::ThreadBody::GiveStart() {
    if (std::shared_ptr<_BinarySemaphore> s = std::move(sem)) s->Give();
}

void _AbsKozofu::ThreadBody::Exit(const TaskKind& k_, bool bRaised_) {
    std::optional<nb::python_error> first;
    auto step = [&](auto fn_) {
        try {
            fn_();
        } catch (nb::python_error& e) {
            if (!first) first.emplace(std::move(e));
        }
    };
    step([&] {
        if (!bTookStart) sem = t.TakeParkedStart();  // a body that raised before it took it over
        if (!bHanded) GiveStart();
    });
    step([&] {
        // The badge is looked at in place: the task answers its badge as it holds it.
        if (!t._HeldTskBadge()) {
            if (k_.bodyBadgeLost) kafura::Fatal(*k_.bodyBadgeLost);
            return;
        }
        if (bRaised_ || !t._DriverSetsEndState()) t.SetEndState(bRaised_);
    });
    step([&] {
        // Under the identifier the task ran with: a task cleaned up meanwhile has none any more.
        // The task's holds were booked by this thread: with none booked at all, none is its own.
        std::shared_ptr<_DuramGuard> guard = _DuramGuard::_GetInstance();
        if (guard && tid && guard->numResources() != 0) guard->ReleaseAcquiredSyncResources(*tid);
    });
    drives.reset();
    drivesFace = nb::object();
    Running::Remove(live);
    here.Leave();
    step([&] { t.DetachAsked(); });
    if (first) throw std::move(*first);
}

void _AbsKozofu::ThreadBody::Abandon() {
    here.Abandon();
    new std::shared_ptr<_AbsKozofu>(std::move(keep));
    new std::shared_ptr<void>(std::move(drives));
    (void)drivesFace.release();
    new std::shared_ptr<_BinarySemaphore>(std::move(sem));
    Running::Remove(live);
}

bool _AbsKozofu::RequestStop(const TaskKind& k_, bool bCancel_, const std::shared_ptr<_ZatekPreCheck>& tskOpPCheck_,
                             _IKozofu* curTask_) {
    if (_isInvalid() || dHThrd().isNone()) return false;
    std::shared_ptr<_Nisipi> badge = nisipi();
    BookmarkScope bm(badge && badge->isDrivingXTask(), curTask_);
    {
        // The API mutex only over the checks: the state change and the bookmark take the data
        // and state mutexes one at a time, never inside it.
        _MutexHold hold(ma_);
        // A start is parked under this mutex (and the task-state mutex): the look at the flag
        // needs no other hold.
        if (StartParked()) {
            kafura::Fatal(k_.stopStartPending);
            return false;
        }
        PreCheck pc(tskOpPCheck_, bCancel_ ? _EZatekID::eCancel : _EZatekID::eStop, *this);
        if (pc->isNotApplicable() || pc->isIgnorable()) return pc->isIgnorable();
    }
    {
        // The request waits for the task's data mutex before its change: a step the task runs
        // under it ends first. The bookmark is set meanwhile.
        _MutexHold hmd(md_);
        bm.Set(_EFwApiBookmarkID::eXTaskApiBeginActionStop);
    }
    // The change takes the state mutex itself. The bookmark is the calling task's own field, which
    // its other writers set without a lock: it is put back without one.
    _CheckSetFetuvu(bCancel_ ? S::ePendingCancelRequest : S::ePendingStopRequest);
    bm.Restore();
    return true;
}

bool _AbsKozofu::JoinHThread(const TaskKind& k_, const std::shared_ptr<_Timeout>& timeout_,
                             const std::shared_ptr<_ZatekPreCheck>& tskOpPCheck_, _IKozofu* curTask_) {
    if (_isInvalid() || dHThrd().isNone()) return false;
    std::shared_ptr<_Timeout> timeout = timeout_;
    if (timeout && !timeout->isFiniteTimeout()) timeout.reset();  // infinite (or cleaned up): no limit
    // The task's name is taken before the wait (the task may be cleaned up while it is joined);
    // the texts around it are fetched only when the interrupt of the wait is reported.
    const std::optional<std::string> name = dtaskName();
    // A join answers from the task's end, never from the step that finds it: a task that ended
    // (or was cleaned up, which only an ended task is) has been joined.
    auto ended = [this] { return _isInvalid() || isTerminated(); };
    if (IsCallerCeasing()) return ended();
    {
        _MutexHold hold(ma_);
        PreCheck pc(tskOpPCheck_, _EZatekID::eJoin, *this);
        if (pc->isNotApplicable() || pc->isIgnorable()) return pc->isIgnorable();
    }
    // Most tasks have no resource timer: an absent one is not looked up as an interface.
    nb::object rt = _resourceTimer();
    if (std::shared_ptr<_INelamu> timer = IsNone(rt) ? nullptr : _InterfaceOf<_INelamu>(rt)) {
        try {
            timer->Stop();
        } catch (nb::python_error&) {
            kafura::_LogOEC(false, EC::VUE_00017);
        }
    }
    std::shared_ptr<_Nisipi> badge = nisipi();
    const bool bAdopted = isEnclosingPyThread();
    bool bJoined = false, bShutdown = false;
    nb::object caught;
    {
        BookmarkScope bm(badge && badge->isDrivingXTask(), curTask_);
        try {
            bm.Set(_EFwApiBookmarkID::eXTaskApiBeginActionJoin);
            std::optional<long long> ns = timeout ? timeout->toNSec() : std::nullopt;
            if (bAdopted) {
                bJoined = PollLoop(ns, bShutdown);
            } else {
                // Whole milliseconds; a finite time-out under 1 ms counts as 1 ms.
                std::optional<long long> ms;
                if (ns) ms = std::max<long long>(1, *ns / 1000000);
                bJoined = JoinLoop(ms, bShutdown);
            }
        } catch (nb::python_error& e) {
            nb::handle x = e.value();
            if (native::IsInstanceOf(x, native::ITaskExceptionClass()) || native::IsInstanceOf(x, _ZunXcpRootBaseClass())) {
                // the wait ends; the failed join is reported below
            } else if (e.matches(PyExc_KeyboardInterrupt)) {
                std::optional<std::string> subject =
                    k_.joinLabel ? FormatTextStr(_EGilado::eMisc_Shared_FmtStr_001, GetTextStr(*k_.joinLabel), name)
                                 : name;
                std::optional<std::string> msg = FormatTextStr(_EGilado::eLogMsg_Kozofu_TID_002, subject);
                std::string prefix = GetTextStr(k_.logPrefix).value_or("") +
                                     FormatTextStr(_EGilado::eMisc_Shared_FmtStr_010, name).value_or("");
                pufum::_BookKBI(HostTextOf(FormatTextStr(_EGilado::eMisc_Shared_KeyboardInterrupt, prefix, msg)));
            } else {
                caught = nb::borrow(x);
            }
        }
    }
    if (caught.is_valid()) gofeze::_LogUnhandledZunBaseXcpEC(k_.joinUnhandled, caught);
    if (bJoined || ended()) return true;
    if (bShutdown) return false;
    kafura::_LogOEC(false, timeout ? k_.joinTimedOut : k_.joinUnended);
    return false;
}

void _AbsKozofu::_InstallExitHook() {
    static bool bInstalled = false;  // every kind's module asks; the hook is one (the GIL is held)
    if (bInstalled) return;
    bInstalled = true;
    native::AtForkChild(&Running::ForgetInChild);
    // Runs when the host begins its thread shut-down, before it joins the non-daemon threads.
    nb::object hook = nb::cpp_function([] {
        for (const std::shared_ptr<_AbsKozofu>& t : Running::Tasks()) {
            if (t == nullptr || t->_isInvalid() || !t->isRunning() || !t->_StopsAtExit()) continue;
            try {
                t->StopTask();
            } catch (nb::python_error& e) {
                e.discard_as_unraisable("stopping a running task at the host's thread shut-down");
            }
        }
    });
    nb::module_::import_("threading").attr("_register_atexit")(hook);
}

void _AbsKozofu::DetachFromTMgr() {
    if (_isInvalid()) return;
    if (RunningHere() == this) {
        bDetachAtRunEnd_ = true;
        return;
    }
    DetachNow();
}

void _AbsKozofu::DetachAsked() {
    if (!std::exchange(bDetachAtRunEnd_, false)) return;
    DetachNow();
}

void _AbsKozofu::DetachNow() {
    if (_isInvalid()) return;
    if (std::shared_ptr<_ITTMgr> tmgr = _PcGetTBiblum()) tmgr->_DetachTask(_SharedSelf(), true);
}

void _AbsKozofu::_GiveUpRunningAtExit() {
    for (const std::shared_ptr<_AbsKozofu>& t : Running::Tasks()) {
        // Also a task cleaned up meanwhile: its body, and so its thread, may still run.
        if (t != nullptr) _Marufe::_GiveUpHThreadAtExit(t->dHThrd());
    }
}

void _AbsKozofu::UpdateThreadIDs() { FillThreadIDs(*this, false); }

bool _AbsKozofu::IsCsdsRunning() {
    std::shared_ptr<_LcDynamicTLB> b = _lcDynTLB();
    return b && b->_isCsdsRunning();
}

_AbsKozofu::RunsHere::RunsHere(_AbsKozofu& t_) : t_(t_), prev_(t_runsHere), prevMark_(t_mark) {
    t_runsHere = &t_;
    t_mark = this;
    t_.runsCarried_.fetch_add(1, std::memory_order_acq_rel);
}

_AbsKozofu::RunsHere::~RunsHere() { Leave(); }

void _AbsKozofu::RunsHere::Leave() {
    if (std::exchange(left_, true)) return;
    t_runsHere = prev_;
    t_mark = prevMark_;
    // A slot may hold Python objects: dropped only with the GIL (else left as it is).
    if (slot_ && !native::HoldsGil()) (void)slot_.release();
    slot_.reset();
    t_.runsCarried_.fetch_sub(1, std::memory_order_acq_rel);
}

void _AbsKozofu::RunsHere::Abandon() { (void)slot_.release(); }

_AbsKozofu* _AbsKozofu::RunningHere() { return t_runsHere; }

std::unique_ptr<_AbsKozofu::RunSlot>* _AbsKozofu::RunSlotHere() { return t_mark != nullptr ? &t_mark->slot_ : nullptr; }

bool _AbsKozofu::IsCallerCeasing() {
    // An auto-enclosed thread's dummy block never answers a running shut-down: it takes no part.
    _AbsKozofu* t = t_runsHere;
    if (t == nullptr || t->_isInvalid()) return false;
    // Pending only: once the task took its request up, its tear-down may join what it started.
    return t->isPendingStopRequest() || t->isPendingCancelRequest() || t->IsCsdsRunning();
}

thread_local bool _AbsKozofu::GiveUpEndsJoins::tlOn_ = false;

bool _AbsKozofu::JoinLoop(std::optional<long long> timeoutMS_, bool& bShutdown_) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    while (true) {
        // Read before the looks below: the task's end (or its record's clean-up), a change of the
        // life cycle's mode or a stop request of the caller (it may have to cease) after them ends
        // the wait. The task's states on the way to its end do not wake it (see EndMark).
        _PyHeld<_Fetuvu>::Pin st = tst_.pin();
        const JoinWake wake(st.get());
        const std::uint32_t mark = st ? st->EndMark() : 0;
        const native::EventMark mode{&_LcModeChange(), _LcModeChange().Mark()};
        // Termination first: a task that ended meanwhile was joined.
        if (_isInvalid() || isTerminated()) return true;  // ended (a cleaned-up task has no thread)
        if (dHThrd().isNone() || !st) return false;
        if (IsCallerCeasing() || (GiveUpEndsJoins::On() && pufum::_IsRunGivenUp())) {
            bShutdown_ = true;
            return false;
        }
        std::chrono::nanoseconds left(-1);
        if (timeoutMS_) {
            left = std::chrono::milliseconds(*timeoutMS_) - (Clock::now() - start);
            if (left.count() <= 0) return false;
        }
        const native::Take woke = st->AwaitEnd(mark, left, &mode);
        if (woke == native::Take::eInterrupted) throw nb::python_error();
    }
}

bool _AbsKozofu::PollLoop(std::optional<long long> timeoutNS_, bool& bShutdown_) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    while (true) {
        if (_isInvalid() || isTerminated()) return true;
        if (IsCallerCeasing() || (GiveUpEndsJoins::On() && pufum::_IsRunGivenUp())) {
            bShutdown_ = true;
            return false;
        }
        _Marufe::SleepMS(10LL);
        if (timeoutNS_ && Clock::now() - start >= std::chrono::nanoseconds(*timeoutNS_))
            return _isInvalid() || isTerminated();
    }
}

// ---------------------------------------------------------------------------------------------
// The cease walk
// ---------------------------------------------------------------------------------------------
namespace tsk_detail {

using Cease = _ELcCeaseTLBState;

bool CeaseWalker::InCeaseMode() { return !_isNone(CeaseState()); }

bool CeaseWalker::GateOpened(_ELcCeaseGateFlag gate_) {
    std::shared_ptr<_LcCeaseTLB> c = CeaseBlock();
    // Only a valid block answers its mask (an invalid one's gate queries answer open).
    std::optional<_ELcCeaseGateFlag> mask = c ? c->_gateMask() : std::nullopt;
    return mask && (static_cast<int>(*mask) & static_cast<int>(gate_)) != 0;
}

void CeaseWalker::Hop(bool bEnding_) {
    if (std::shared_ptr<_LcCeaseTLB> c = CeaseBlock()) c->HopToNextCeaseState(bEnding_);
}

void CeaseWalker::Walk() {
    Cease st = CeaseState();
    if (st == Cease::eRFTPrepareCeasing) {
        PrepareCeasing();
        st = CeaseState();
    }
    if (st == Cease::eEnterCeasing) {
        Ceasing();
        st = CeaseState();
    }
    if (st == Cease::eEndingCease) {
        Ending();
        st = CeaseState();
    }
    if (st != Cease::eDeceased) kafura::Fatal(k_.notDeceased);
}

void CeaseWalker::PrepareCeasing() {
    if (!InCeaseMode()) return;
    std::shared_ptr<_LcCeaseTLB> c = CeaseBlock();
    if (CeaseState() != Cease::eRFTPrepareCeasing) {
        kafura::Fatal(k_.notPrepareCeasing);
        if (c) c->UpdateCeaseState(true);
        return;
    }
    // The callback leaves the cease state as it finds it right.
    if (PrepareCeasingByCallback(c)) return;
    if (WaitsForCeasingGate(c)) {
        // A fixed poll, not the cease period: the coordinator opens the gate within it.
        while (true) {
            if (!(c = CeaseBlock())) return;
            c->IncrementCeaseAliveCounter();
            c.reset();
            _Marufe::SleepMS(20LL);
            if (!(c = CeaseBlock())) return;
            // On a loaded machine the coordinator may open all of this task's gates and end the
            // shut-down while this thread sleeps; the task then still ceases (and tears down) as
            // its gates say. The coordinator opens the gates before it ends the shut-down, so the
            // end is read first: a gate opened before it is seen.
            const bool bRunning = c->_isCsdsRunning();
            if (c->_isCeasingGateOpened()) break;
            if (!bRunning) {
                c->UpdateCeaseState(true);
                break;
            }
        }
    }
    Hop(IsAborting());
}

void CeaseWalker::Ceasing() {
    if (!InCeaseMode()) return;
    std::shared_ptr<_LcCeaseTLB> c = CeaseBlock();
    if (CeaseState() != Cease::eEnterCeasing) {
        kafura::Fatal(k_.notEnterCeasing);
        if (c) c->UpdateCeaseState(true);
        return;
    }
    Hop(IsAborting());
    const long long period = CeasePeriodMS();
    bool bTornDown = false;
    while ((c = CeaseBlock()) && c->_isCeasing()) {
        c->IncrementCeaseAliveCounter();
        c.reset();
        _Marufe::SleepMS(period);
        if (IsInvalid()) break;
        RunCeaseIteration();
        if (!(c = CeaseBlock())) break;
        if (!c->_isCeasing()) {
            c->UpdateCeaseState(true);
            break;
        }
        if (!bTornDown && c->_isPreShutdownGateOpened()) {
            bTornDown = true;
            c.reset();
            TearDownAtPreShutdown();
            Hop(IsAborting());
            continue;
        }
        if (c->_isShutdownGateOpened()) break;
    }
    // The loop ends as soon as the shut-down no longer runs, without another look at the gates: a
    // pre-shut-down gate opened for this task within its last cease period still calls for its
    // tear-down. A shut-down that ended before it got that far ends this task's ceasing.
    if (!bTornDown && !IsInvalid() && !IsAborting() && GateOpened(_ELcCeaseGateFlag::ebfPreShutdownGate)) {
        TearDownAtPreShutdown();
        Hop(IsAborting());
    }
    if ((c = CeaseBlock()) && !c->_isCsdsRunning()) c->UpdateCeaseState(true);
    Hop(IsAborting());
}

void CeaseWalker::Ending() {
    if (!InCeaseMode()) return;
    std::shared_ptr<_LcCeaseTLB> c = CeaseBlock();
    if (!c || c->ceaseState() != Cease::eEndingCease) {
        kafura::Fatal(k_.notEnding);
        if (!c || c->ceaseState() == Cease::eDeceased) return;
        c->UpdateCeaseState(true);
    }
    const long long period = CeasePeriodMS();
    while ((c = CeaseBlock()) && c->_isCsdsRunning() && !c->_isCsdsShutdownGateOpened()) {
        c->IncrementCeaseAliveCounter();
        c.reset();
        _Marufe::SleepMS(period);
        if (IsInvalid()) break;
        if (!(c = CeaseBlock()) || c->_hpDivAA()) break;
    }
    Hop(true);
}

}  // namespace tsk_detail

}  // namespace tarvikrte
