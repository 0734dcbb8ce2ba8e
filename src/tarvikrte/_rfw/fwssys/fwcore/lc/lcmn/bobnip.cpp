#include "tarvikrte/_rfw/fwssys/fwcore/lc/lcmn/bobnip.hpp"
#include "tarvikrte/_native/epoch.hpp"

#include <typeinfo>

#include <nanobind/stl/shared_ptr.h>
#include "tarvikrte/_native/arena.hpp"
#include "tarvikrte/_native/clock.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/ladin.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/duram.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/fetuvu.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/kedriz.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/marufe_enums.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/nisipi.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/femeta.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/gofeze.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_rfwpia/fiplud.hpp"

namespace tarvikrte {

namespace {

using CS = _ELcCeaseTLBState;
using Gate = _ELcCeaseGateFlag;

// How long a clean-up waits for the task's data mutex (the coordinator's wait for one request).
constexpr long long kCleanUpWaitMS = 1000;

// The class-wide values. Read and written with the GIL held; never destroyed, so no reference is
// dropped after the interpreter is gone (a monitor held at exit stays held).
struct ClassLinks {
    std::shared_ptr<_LcMonitorImpl> dynMonitor;    // _LcDynamicTLB.__sgltn
    std::shared_ptr<_LcMonitorImpl> ceaseMonitor;  // _LcCeaseTLB.__sgltn
    std::shared_ptr<_LcDynamicTLB> dummy;          // _LcDynamicTLB._dtlb
    std::uint64_t dynEpoch = 0;                    // counts the changes of dynMonitor
};
ClassLinks& Links() {
    static auto* links = new ClassLinks();
    return *links;
}

// Replaces a class-wide slot; the previous value goes after the slot changed (its release may run
// Python).
template <class T>
void Replace(std::shared_ptr<T>& slot_, std::shared_ptr<T> next_) {
    std::shared_ptr<T> previous = std::exchange(slot_, std::move(next_));
}

// The monitor while it reports itself valid.
std::shared_ptr<_LcMonitorImpl> ValidOf(std::shared_ptr<_LcMonitorImpl> m_) {
    return m_ && m_->isValid() ? std::move(m_) : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// _LcUpdateStamp
// ---------------------------------------------------------------------------------------------
_LcUpdateStamp _LcUpdateStamp::Now() { return {_Fiplud::GetCurTimeUS(), native::GetCurTicksNS()}; }

std::int64_t _LcUpdateStamp::ElapsedMS() const { return (native::GetCurTicksNS() - monoNS) / 1'000'000; }

// ---------------------------------------------------------------------------------------------
// _LcChangeLog
// ---------------------------------------------------------------------------------------------
void _LcChangeLog::Mark(long long tskID_) {
    native::Hold hold(l_);
    marks_.push_back(tskID_);
}

void _LcChangeLog::MarkOnce(long long tskID_, std::uint64_t& seen_) {
    // A mark left out here is in the log still: every mark and every cycle holds the GIL from its
    // change (or its take) to its end, so the take that will carry the earlier mark comes after
    // this change, and its cycle looks at the block as it is then.
    if (seen_ == takes_.load(std::memory_order_acquire)) return;
    native::Hold hold(l_);
    marks_.push_back(tskID_);
    seen_ = takes_.load(std::memory_order_relaxed);
}

void _LcChangeLog::Take(std::vector<long long>& into_) {
    into_.clear();
    native::Hold hold(l_);
    into_.swap(marks_);
    takes_.store(takes_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

_LcChangeLog::Cycle _LcChangeLog::lastCycle() const {
    native::Hold hold(l_);
    return last_;
}

void _LcChangeLog::Completed(Cycle cycle_) {
    native::Hold hold(l_);
    last_ = cycle_;
}

// ---------------------------------------------------------------------------------------------
// _LcStaticTLB
// ---------------------------------------------------------------------------------------------
_LcStaticTLB::_LcStaticTLB(const std::shared_ptr<_Nisipi>& tskBadg_, _Kedriz* xcard_, bool bUTask_,
                           native::SharedArena* arena_) {
    std::shared_ptr<_Kedriz> card = xcard_ != nullptr ? xcard_->_Clone(false, arena_) : nullptr;
    std::shared_ptr<_Nisipi> badge = tskBadg_ ? tskBadg_->_Clone(arena_) : nullptr;
    if (!badge || !card) {
        if (badge) badge->CleanUp();
        if (card) card->CleanUp();
        CleanUp();
        gofeze::_LogOEC(true, _EFwErrorCode::VFE_00420);
        return;
    }
    bU_ = bUTask_;
    xc_ = std::move(card);
    tb_ = std::move(badge);
}

_LcStaticTLB::~_LcStaticTLB() = default;

std::optional<std::string> _LcStaticTLB::dtaskName() const { return tb_ ? tb_->dtaskName() : std::nullopt; }
std::optional<long long> _LcStaticTLB::dtaskUID() const { return tb_ ? tb_->dtaskUID() : std::nullopt; }

void _LcStaticTLB::_CleanUp() {
    if (!tb_) return;
    std::shared_ptr<_Kedriz> card = std::move(xc_);
    std::shared_ptr<_Nisipi> badge = std::move(tb_);
    bU_.reset();
    if (card) card->CleanUp();
    badge->CleanUp();
}

nb::object _LcStaticTLB::_ToString(nb::args, nb::kwargs) {
    if (!tb_) return nb::none();
    return FormatText(_EGilado::eLcTLB_ToString_001, tb_->dtaskName());
}

// ---------------------------------------------------------------------------------------------
// _LcDynamicTLB
// ---------------------------------------------------------------------------------------------
native::Seam<std::shared_ptr<_ILcMonitorLink>>& _LcMonitorLinkSeam() {
    static auto* s = native::NewRunSeam<std::shared_ptr<_ILcMonitorLink>>();
    return *s;
}

_LcDynamicTLB::_LcDynamicTLB() : _LcDynamicTLB(nullptr) {}

_LcDynamicTLB::_LcDynamicTLB(std::shared_ptr<_LcStaticTLB> lcStatTLB_) : bC_(false), ut_(_LcUpdateStamp::Now()) {
    if (lcStatTLB_) tst_.Set(std::move(lcStatTLB_));
}

_LcDynamicTLB::_LcDynamicTLB(_CppMade<_LcStaticTLB> lcStatTLB_) : bC_(false), ut_(_LcUpdateStamp::Now()) {
    if (lcStatTLB_) tst_.Set(std::move(lcStatTLB_));
}

_LcDynamicTLB::~_LcDynamicTLB() = default;

bool _LcDynamicTLB::isValid() { return static_cast<bool>(tst_) && Links().dynMonitor != nullptr; }

bool _LcDynamicTLB::isCleanedUp() { return !isValid() || bC_.value_or(false); }

bool _LcDynamicTLB::isRunning() { return isValid() && st_ && _StateGroups::isRunning(*st_); }

bool _LcDynamicTLB::isTerminated() { return !isValid() || !st_ || _StateGroups::isTerminated(*st_); }


bool _LcDynamicTLB::_isDummyTLB() { return Links().dummy.get() == this; }

bool _LcDynamicTLB::_isCsdsEnabled() {
    if (!isValid()) return false;
    // Asked by a task at each of its run cycles. The monitor's own class answers from its flag
    // word while no shut-down is under way, through the link read in place (as CsdsEnabledNow
    // reads it: nothing lets the GIL go). Any other answer may wait for a mutex or run Python code
    // and let the GIL go meanwhile, so the link is shared for it.
    _LcMonitorImpl* m = Links().dynMonitor.get();
    if (m != nullptr && typeid(*m) == typeid(_LcMonitorImpl))
        if (std::optional<bool> quick = m->_CsdsEnabledQuick()) return *quick;
    std::shared_ptr<_LcMonitorImpl> keep = Links().dynMonitor;
    return keep && keep->_isCsdsEnabled();
}

bool _LcDynamicTLB::_isCsdsRunning() {
    if (!isValid()) return false;
    std::shared_ptr<_LcMonitorImpl> m = Links().dynMonitor;
    return m && m->_isCsdsRunning();
}

std::shared_ptr<_LcMonitorImpl> _LcDynamicTLB::_lcMonitor() { return ValidOf(Links().dynMonitor); }

bool _LcDynamicTLB::CsdsEnabledNow() {
    if (!isValid()) return false;
    // The link is read in place: a share of the monitor taken and given back here would write the
    // monitor's count from every task's thread at every cycle. The flag word is read without the
    // flag mutex, so nothing releases the GIL, which keeps the linked monitor alive meanwhile.
    _LcMonitorImpl* m = Links().dynMonitor.get();
    return m != nullptr && m->_IsCsdsEnabledUnlocked();
}

void _LcDynamicTLB::_UpdateDynTLB(std::optional<_EState> tskState_, std::optional<long long> euRNumber_,
                                  std::optional<_ETaskXPhaseID> xphaseID_, std::optional<bool> bCleanedUp_) {
    if (_RecordDynUpdate(tskState_, euRNumber_, xphaseID_, bCleanedUp_)) _MarkRecorded();
}

bool _LcDynamicTLB::_RecordDynUpdate(std::optional<_EState> tskState_, std::optional<long long> euRNumber_,
                                     std::optional<_ETaskXPhaseID> xphaseID_, std::optional<bool> bCleanedUp_) {
    // Called at every phase change and cycle of a task: one look at the link answers both
    // refusals (isCleanedUp, CsdsEnabledNow), which would each ask isValid() again. The flag word
    // is read without the flag mutex, so nothing releases the GIL, which keeps the monitor alive.
    _LcMonitorImpl* m = Links().dynMonitor.get();
    if (!tst_ || m == nullptr || bC_.value_or(false) || m->_IsCsdsEnabledUnlocked()) return false;
    // The run number and the phase change at every cycle of a task; the monitor's update reads
    // neither, so only a new state or clean-up mark the task for it.
    const bool bMark = (tskState_ && tskState_ != st_) || (bCleanedUp_ && bCleanedUp_ != bC_);
    if (tskState_) st_ = tskState_;
    if (euRNumber_) xrn_ = euRNumber_;
    if (xphaseID_) xph_ = xphaseID_;
    if (bCleanedUp_) bC_ = bCleanedUp_;
    ut_ = _LcUpdateStamp::Now();  // last, so that a reader of the time sees the values it stamps
    return bMark && w_.Owed();
}

std::shared_ptr<_LcCeaseTLB> _LcDynamicTLB::_CreateCeaseTLB(const std::shared_ptr<_Mutex>& md_, bool bEnding_) {
    if (isCleanedUp()) return nullptr;
    std::shared_ptr<_LcMonitorImpl> m = Links().dynMonitor;
    _PyHeld<_LcStaticTLB>::Pin st = tst_.pin();
    if (!m || !st) return nullptr;
    return m->_CreateCeaseTLB(st->dtaskUID(), md_, bEnding_);
}

std::shared_ptr<_LcDynamicTLB> _LcDynamicTLB::_CreateTLB(_AbsKozofu& tskInst_, const std::shared_ptr<_Nisipi>& tskBadg_,
                                                         const std::shared_ptr<_Kedriz>& xcard_, bool bUTask_) {
    _PyHeld<_Kedriz> card;
    card.Set(xcard_);
    _PyHeld<_LcDynamicTLB> made;
    _HoldNewTLB(made, tskInst_, tskBadg_, card.pin(), bUTask_);
    return made.get();
}

void _LcDynamicTLB::_HoldNewTLB(_PyHeld<_LcDynamicTLB>& hold_, _AbsKozofu& tskInst_, const std::shared_ptr<_Nisipi>& tskBadg_,
                                const _PyHeld<_Kedriz>::Pin& xcard_, bool bUTask_) {
    if (std::shared_ptr<_ILcMonitorLink> link = _LcMonitorLinkSeam().Get())
        return hold_.Set(link->_CreateTLB(tskInst_, tskBadg_, xcard_.owner(), bUTask_));
    std::shared_ptr<_LcMonitorImpl> m = Links().dynMonitor;
    if (!m) return hold_.reset();
    hold_.Set(m->_CreateDynTLB(tskInst_, tskBadg_, xcard_, bUTask_));
}

std::shared_ptr<_LcDynamicTLB> _LcDynamicTLB::_GetDummyTLB() {
    if (std::shared_ptr<_ILcMonitorLink> link = _LcMonitorLinkSeam().Get()) return link->_GetDummyTLB();
    return Links().dummy;
}

void _LcDynamicTLB::_SetLcMonitorImpl(std::shared_ptr<_LcMonitorImpl> sukigin_) {
    ++Links().dynEpoch;
    Replace(Links().dynMonitor, std::move(sukigin_));
}

std::shared_ptr<_LcMonitorImpl> _LcDynamicTLB::_LinkedMonitor() { return Links().dynMonitor; }

std::uint64_t _LcDynamicTLB::_LinkEpoch() { return Links().dynEpoch; }

void _LcDynamicTLB::_ReleaseLinksAtExit() {
    ++Links().dynEpoch;
    Replace(Links().dynMonitor, {});
    Replace(Links().ceaseMonitor, {});
    Replace(Links().dummy, {});
}

void _LcDynamicTLB::_CleanUp() {
    if (!tst_) return;
    w_.Mark();
    _LcWatch watch = std::move(w_);
    _PyHeld<_LcStaticTLB>::Pin keep = tst_.pin();  // dropped, not cleaned up: the block owns it
    st_.reset();
    bC_.reset();
    ut_.reset();
    tst_.reset();
    xph_.reset();
    xrn_.reset();
}

nb::object _LcDynamicTLB::_ToString(nb::args, nb::kwargs) {
    if (!isValid()) return nb::none();
    _PyHeld<_LcStaticTLB>::Pin st = tst_.pin();
    nb::object state = st_ ? native::TextOf(native::ToPy(*st_)) : nb::str("None");
    return FormatText(_EGilado::eLcTLB_ToString_002, st->dtaskName(), state);
}

_LcDummyDynamicTLB::_LcDummyDynamicTLB() : _LcDynamicTLB(nullptr) {}

void _LcDummyDynamicTLB::_CreateDummyTLB() {
    if (Links().dummy) return;
    Links().dummy = std::make_shared<_LcDummyDynamicTLB>();
}

void _LcDummyDynamicTLB::_CleanUpDummyTLB() {
    std::shared_ptr<_LcDynamicTLB> dummy = std::move(Links().dummy);
    Links().dummy.reset();
    if (dummy) dummy->CleanUp();
}

// ---------------------------------------------------------------------------------------------
// _LcCeaseTLB
// ---------------------------------------------------------------------------------------------
_LcCeaseTLB::_LcCeaseTLB() : _LcCeaseTLB(nullptr, nullptr, false) {}

_LcCeaseTLB::_LcCeaseTLB(std::shared_ptr<_LcStaticTLB> lcStatTLB_, std::shared_ptr<_Mutex> md_, bool bEnding_)
    : ut_(_LcUpdateStamp::Now()),
      md_(std::move(md_)),
      cst_(bEnding_ ? CS::eEndingCease : CS::eRFTPrepareCeasing),
      cac_(0),
      cgf_(static_cast<int>(Gate::ebfNone)) {
    if (lcStatTLB_) tst_.Set(std::move(lcStatTLB_));
}

_LcCeaseTLB::~_LcCeaseTLB() = default;

bool _LcCeaseTLB::isValid() { return static_cast<bool>(tst_) && Links().ceaseMonitor != nullptr; }

_ELcCeaseTLBState _LcCeaseTLB::ceaseState() {
    _MutexHold hold(md_);
    if (!hold.held() || IsInvalid()) return CS::eNone;
    return cst_.value_or(CS::eNone);
}

std::optional<long long> _LcCeaseTLB::ceaseAliveCounter() {
    _MutexHold hold(md_);
    if (!hold.held() || IsInvalid()) return std::nullopt;
    return cac_;
}

std::optional<_ELcCeaseGateFlag> _LcCeaseTLB::_gateMask() {
    _MutexHold hold(md_);
    if (!hold.held() || IsInvalid() || !cgf_) return std::nullopt;
    return static_cast<Gate>(*cgf_);
}

void _LcCeaseTLB::HopToNextCeaseState(bool bEnding_) {
    if (IsInvalid()) return;
    _MutexHold hold(md_);
    if (!hold.held() || IsInvalid()) return;
    if (cst_ == CS::eDeceased) return;
    UpdateCeaseStateLocked(bEnding_);
    if (cst_) cst_ = _LcCeaseStates::Next(*cst_);
    native::BumpDispatchAgentEpoch();  // the cease mode its task's runnable answers from
}

void _LcCeaseTLB::UpdateCeaseState(bool bEnding_) {
    if (IsInvalid()) return;
    _MutexHold hold(md_);
    if (!hold.held() || IsInvalid()) return;  // cleaned up while this thread waited for the mutex
    UpdateCeaseStateLocked(bEnding_);
}

void _LcCeaseTLB::UpdateCeaseStateLocked(bool bEnding_) {
    ut_ = _LcUpdateStamp::Now();
    if (bEnding_) {
        cst_ = CS::eEndingCease;
        native::BumpDispatchAgentEpoch();
    }
}

std::optional<long long> _LcCeaseTLB::IncrementCeaseAliveCounter() {
    if (IsInvalid()) return std::nullopt;
    _MutexHold hold(md_);
    if (!hold.held() || IsInvalid() || !cac_) return std::nullopt;
    ut_ = _LcUpdateStamp::Now();
    return cac_ = *cac_ + 1;
}

bool _LcCeaseTLB::_isCeasing() {
    _MutexHold hold(md_);
    if (!hold.held() || IsInvalid() || !cst_ || !_LcCeaseStates::_isCeasing(*cst_)) return false;
    // The monitor's lock is taken inside the block's mutex, never the other way round.
    return _isCsdsRunning();
}

bool _LcCeaseTLB::_isEndingCease() {
    _MutexHold hold(md_);
    if (!hold.held() || IsInvalid()) return false;
    return cst_ && _LcCeaseStates::_isEndingCease(*cst_);
}

bool _LcCeaseTLB::_isDeceased() {
    _MutexHold hold(md_);
    if (!hold.held() || IsInvalid()) return false;
    return cst_ && _LcCeaseStates::_isDeceased(*cst_);
}

// An invalid block answers true: a task waiting for a gate of a block that is gone stops waiting.
#define TVK_BOBNIP_GATE_QUERY_(name, gate)                                                   \
    bool _LcCeaseTLB::name() {                                                               \
        _MutexHold hold(md_);                                                                \
        if (!hold.held() || IsInvalid() || !cgf_) return true;                               \
        return (*cgf_ & static_cast<int>(gate)) != 0;                                        \
    }
TVK_BOBNIP_GATE_QUERY_(_isCeasingGateOpened, Gate::ebfCeasingGate)
TVK_BOBNIP_GATE_QUERY_(_isPreShutdownGateOpened, Gate::ebfPreShutdownGate)
TVK_BOBNIP_GATE_QUERY_(_isShutdownGateOpened, Gate::ebfShutdownGate)
#undef TVK_BOBNIP_GATE_QUERY_

bool _LcCeaseTLB::_isCsdsEnabled() {
    if (IsInvalid()) return false;
    std::shared_ptr<_LcMonitorImpl> m = Links().ceaseMonitor;
    return m && m->_isCsdsEnabled();
}

bool _LcCeaseTLB::_isCsdsRunning() {
    if (IsInvalid()) return false;
    std::shared_ptr<_LcMonitorImpl> m = Links().ceaseMonitor;
    return m && m->_isCsdsRunning();
}

bool _LcCeaseTLB::_isCsdsShutdownGateOpened() {
    if (IsInvalid()) return false;
    std::shared_ptr<_LcMonitorImpl> m = Links().ceaseMonitor;
    return m && m->_isCsdsShutdownGateOpened();
}

std::shared_ptr<_LcMonitorImpl> _LcCeaseTLB::_lcMonitor() { return ValidOf(Links().ceaseMonitor); }

bool _LcCeaseTLB::_hpDivAA() {
    std::shared_ptr<_LcMonitorImpl> m = _lcMonitor();
    if (!m || !m->_isCsdsRunning()) return true;
    return m->_hpDivAC() == _ELcSDRequest::eRShutdown;
}

bool _LcCeaseTLB::_isCsdsManagedByMR() {
    std::shared_ptr<_LcMonitorImpl> m = _lcMonitor();
    return m && m->_isCsdsManagedByMR();
}

void _LcCeaseTLB::OpenGate(_ELcCeaseGateFlag gate_, const _Timeout* timeout_) {
    if (IsInvalid() || !md_) return;
    _MutexHold hold(md_, timeout_);
    if (!hold.held()) return;  // not taken in time: the gate stays closed
    // The bits only grow; a block cleaned up while this thread waited keeps nothing.
    if (!IsInvalid() && cgf_) cgf_ = *cgf_ | static_cast<int>(gate_);
}

#define TVK_BOBNIP_GATE_OPENER_(name, gate) \
    void _LcCeaseTLB::name(const _Timeout* timeout_) { OpenGate(gate, timeout_); }
TVK_BOBNIP_GATE_OPENER_(_OpenCeasingGate, Gate::ebfCeasingGate)
TVK_BOBNIP_GATE_OPENER_(_OpenPreShutdownGate, Gate::ebfPreShutdownGate)
TVK_BOBNIP_GATE_OPENER_(_OpenShutdownGate, Gate::ebfShutdownGate)
#undef TVK_BOBNIP_GATE_OPENER_

void _LcCeaseTLB::_SetLcMonitorImpl(std::shared_ptr<_LcMonitorImpl> sukigin_) {
    Replace(Links().ceaseMonitor, std::move(sukigin_));
}

std::shared_ptr<_LcMonitorImpl> _LcCeaseTLB::_LinkedMonitor() { return Links().ceaseMonitor; }

void _LcCeaseTLB::_CleanUp() {
    if (!tst_) return;
    // Invalidated under the block's mutex, so that a hop or gate opener in another thread either
    // ends before or finds the block invalid once it has the mutex. The wait is bounded as a gate
    // opener's is: a task that keeps its data mutex does not hold up the monitor's clean-up (every
    // operation holds what it uses, and the GIL keeps the fields whole).
    const _TimeoutPtr wait = _Timeout::CreateTimeoutMS(kCleanUpWaitMS);
    _MutexHold hold(md_, wait.get());
    _PyHeld<_LcStaticTLB>::Pin keep = tst_.pin();  // not owned: dropped only
    ut_.reset();
    md_.reset();
    cac_.reset();
    cgf_.reset();
    cst_.reset();
    tst_.reset();
}

nb::object _LcCeaseTLB::_ToString(nb::args, nb::kwargs) {
    _MutexHold hold(md_);
    if (!hold.held() || IsInvalid()) return nb::none();
    _PyHeld<_LcStaticTLB>::Pin st = tst_.pin();
    return FormatText(_EGilado::eLcTLB_ToString_003, st->dtaskName(), native::FwCompactName(cst_.value_or(CS::eNone)));
}

// ---------------------------------------------------------------------------------------------
// _TlbAlarmStatus
// ---------------------------------------------------------------------------------------------
_TlbAlarmStatus::_TlbAlarmStatus() : c_(0), bC_(false), d_(0.0), cff_(0) {}

void _TlbAlarmStatus::_UpdateLSA(long long ctrLSA_, double diffLSA_) {
    Settle();
    Update(ctrLSA_, diffLSA_);
}

bool _TlbAlarmStatus::_isLSAlarmON() {
    Settle();
    return d_ && *d_ > 0;
}

bool _TlbAlarmStatus::_isLSAlarmOFF() {
    Settle();
    return d_ && *d_ < 1;
}

bool _TlbAlarmStatus::_isLSAlarmChanged() {
    Settle();
    return bC_.value_or(false);
}

std::optional<long long> _TlbAlarmStatus::_lsAlarmCounter() {
    Settle();
    return c_;
}

std::optional<long long> _TlbAlarmStatus::_lsAlarmToggleCounter() {
    Settle();
    return cff_;
}

std::optional<double> _TlbAlarmStatus::_lsAlarmExcess() {
    Settle();
    return d_;
}

void _TlbAlarmStatus::_OweQuietCycles(std::shared_ptr<_LcChangeLog> log_, long long seen_) {
    Settle();  // what is owed so far
    owedTo_ = std::move(log_);
    this->seen_ = seen_;
}

void _TlbAlarmStatus::Settle() {
    if (!owedTo_) return;
    const long long n = owedTo_->lastCycle().n;
    if (n <= seen_) return;
    const long long owed = n - seen_;
    seen_ = n;
    // The first update without an alarm turns an alarm off; each further one leaves the excess at
    // 0, changes nothing and counts the toggle counter on.
    Update(0, 0.0);
    if (owed > 1) {
        bC_ = false;
        cff_ = cff_.value_or(0) + (owed - 1);
    }
}

void _TlbAlarmStatus::Update(long long ctrLSA_, double diffLSA_) {
    bool bChanged = false;
    if (ctrLSA_ != c_) c_ = ctrLSA_;
    if (diffLSA_ != d_) {
        // The alarm coming on is no change; going off, or a new excess while on, is.
        bChanged = _bIVFLC ? (d_.value_or(0.0) != 0.0) : true;
        d_ = diffLSA_;
    }
    bC_ = bChanged;
    cff_ = bChanged ? 0 : cff_.value_or(0) + 1;
}

void _TlbAlarmStatus::_CleanUp() {
    owedTo_.reset();
    c_.reset();
    d_.reset();
    bC_.reset();
    cff_.reset();
}

// ---------------------------------------------------------------------------------------------
// _LcTLB
// ---------------------------------------------------------------------------------------------
_LcTLB::_LcTLB(_LcTaskObject tskInst_, const std::shared_ptr<_Nisipi>& tskBadg_, _Kedriz* xcard_, bool bUTask_) {
    // The four parts and the static part's copies of the badge and the card share one allocation:
    // the block makes them together, and each still lives as long as its own owners keep it (the
    // task keeps the dynamic part, a cease part the static one, Python any of them). A block is
    // made on its task's thread and let go of on the monitor's, so each allocation of its own cost
    // the heap's slow path.
    native::ArenaMaker arena(
        native::ArenaBytes<_LcStaticTLB, _LcDynamicTLB, _TlbAlarmStatus, _StopWatch, _Nisipi, _Kedriz>());
    auto st = _CppMade<_LcStaticTLB>::Allocate(arena.Allocator<_LcStaticTLB>(), tskBadg_, xcard_, bUTask_, arena.get());
    if (!st->nisipi()) {
        CleanUp();  // nothing to release yet: the static part reported why
        return;
    }
    i_ = std::move(tskInst_);
    // The static part holds copies of the badge and the card made for it alone: what the monitor
    // asks of them at every cycle is read once, here.
    bMain_ = st->nisipi()->isBeprak();
    bXTask_ = st->isXTaskTLB().value_or(false);
    if (std::shared_ptr<_Kedriz> card = st->xCard()) limitMS_ = card->_revisedPerLcMonCycleTotalProcTimespanMS().value_or(0);
    td_.Set(_CppMade<_LcDynamicTLB>::Allocate(arena.Allocator<_LcDynamicTLB>(), std::move(st)));
    as_ = std::allocate_shared<_TlbAlarmStatus>(arena.Allocator<_TlbAlarmStatus>());
    sw_ = std::allocate_shared<_StopWatch>(arena.Allocator<_StopWatch>());  // last: it makes the block valid
}

_LcTLB::~_LcTLB() = default;

bool _LcTLB::isCleanedUp() {
    _PyHeld<_LcDynamicTLB>::Pin d = td_.pin();
    return !isValid() || !d || d->isCleanedUp();
}

bool _LcTLB::isRunning() {
    _PyHeld<_LcDynamicTLB>::Pin d = td_.pin();
    return isValid() && d && d->isRunning();
}

bool _LcTLB::isTerminated() {
    _PyHeld<_LcDynamicTLB>::Pin d = td_.pin();
    return !isValid() || !d || d->isTerminated();
}

bool _LcTLB::isTerminatedAfterStart() {
    _PyHeld<_LcDynamicTLB>::Pin d = td_.pin();
    if (!isValid() || !d) return true;
    return d->fetuvu() && d->isTerminated();
}

_LcTLB::MonitorLook _LcTLB::LookForMonitor() {
    MonitorLook look;
    _PyHeld<_LcDynamicTLB>::Pin d = td_.pin();
    if (!isValid() || !d || d->isCleanedUp()) return look;
    look.bGone = false;
    look.bMain = bMain_;
    look.bXTask = bXTask_;
    look.bTerminatedAfterStart = d->fetuvu() && d->isTerminated();
    look.bRunning = d->isRunning();
    return look;
}

_LcTLB::CycleVisit _LcTLB::_VisitInCycle(long long cycle_, std::int64_t cycleUS_) {
    SettleReadings();
    CycleVisit visit;
    visit.look = LookForMonitor();
    const MonitorLook& look = visit.look;
    // The update of a block the update counts (_UpdateTLB without cease mode) is its alarm check.
    if (!look.bGone && !look.bMain && !look.bTerminatedAfterStart) visit.bReads = CheckAlarm(std::nullopt, cycleUS_);
    bReads_ = visit.bReads;
    readAt_ = cycle_;
    if (as_) as_->_OweQuietCycles(visit.bReads ? w_.log : nullptr, cycle_);
    return visit;
}

void _LcTLB::_Watch(_LcWatch watch_) {
    if (!isValid()) return;
    w_ = watch_;
    if (_PyHeld<_LcDynamicTLB>::Pin d = td_.pin()) d->_Watch(watch_);
    w_.Mark();
}

void _LcTLB::SettleReadings() {
    if (!bReads_ || !w_.log || !sw_) return;
    const _LcChangeLog::Cycle last = w_.log->lastCycle();
    if (last.n > readAt_) {
        sw_->StopRelative(last.endUS);  // the reading of the last cycle, which had no alarm
        readAt_ = last.n;
    }
}

std::shared_ptr<_StopWatch> _LcTLB::_ReadableStopWatch() {
    SettleReadings();
    w_.Mark();
    return sw_;
}

std::optional<long long> _LcTLB::aliveCounter() {
    _PyHeld<_LcDynamicTLB>::Pin d = td_.pin();
    return isValid() && d ? d->xrNumber() : std::nullopt;
}

std::optional<long long> _LcTLB::ceaseAliveCounter() {
    _PyHeld<_LcCeaseTLB>::Pin c = tc_.pin();
    return c ? c->ceaseAliveCounter() : std::nullopt;
}

std::shared_ptr<_LcStaticTLB> _LcTLB::lcStaticTLB() {
    _PyHeld<_LcDynamicTLB>::Pin d = td_.pin();
    return isValid() && d ? d->lcStaticTLB() : nullptr;
}

std::optional<_LcUpdateStamp> _LcTLB::updateStamp() {
    if (!isValid()) return std::nullopt;
    if (_PyHeld<_LcCeaseTLB>::Pin c = tc_.pin()) return c->updateStamp();
    _PyHeld<_LcDynamicTLB>::Pin d = td_.pin();
    return d ? d->updateStamp() : std::nullopt;
}

std::optional<std::int64_t> _LcTLB::elapsedTimeSinceLastUpdate() {
    std::optional<_LcUpdateStamp> ut = updateStamp();
    return ut ? std::optional<std::int64_t>(ut->ElapsedMS()) : std::nullopt;
}

void _LcTLB::_SetCeaseTLB(std::shared_ptr<_LcCeaseTLB> lcCeaseTLB_) {
    if (lcCeaseTLB_) tc_.Set(std::move(lcCeaseTLB_));
    else tc_.reset();
}

bool _LcTLB::_UpdateTLB(bool bCeaseMode_, std::optional<double> intervalMS_) {
    if (!isValid()) return false;
    if (bCeaseMode_) return true;
    SettleReadings();
    CheckAlarm(intervalMS_, std::nullopt);
    return true;
}

bool _LcTLB::CheckAlarm(std::optional<double> intervalMS_, std::optional<std::int64_t> endUS_) {
    _PyHeld<_LcDynamicTLB>::Pin d = td_.pin();
    if (!isValid() || !d || d->isCleanedUp() || d->isTerminated()) return false;
    const long long limit = limitMS_;
    if (limit < 1) return false;
    if (!intervalMS_) {
        std::optional<_TimeDelta> reading = sw_->StopRelative(endUS_);
        intervalMS_ = reading ? reading->totalMS() : std::nullopt;
        if (!intervalMS_) return false;
    }
    double excess = *intervalMS_ - static_cast<double>(limit);
    long long counter = as_->_lsAlarmCounter().value_or(0);
    if (excess > _LSAT) {
        counter += 1;
    } else {
        counter = 0;
        excess = 0;
    }
    as_->_UpdateLSA(counter, excess);
    return true;
}

void _LcTLB::_CleanUp() {
    if (!sw_) return;
    _LcWatch watch = std::move(w_);  // the dynamic part's clean-up below marks the task
    bReads_ = false;
    if (_PyHeld<_LcCeaseTLB>::Pin c = tc_.pin()) c->CleanUp();
    if (_PyHeld<_LcDynamicTLB>::Pin d = td_.pin()) {
        std::shared_ptr<_LcStaticTLB> st = d->lcStaticTLB();
        d->CleanUp();
        if (st) st->CleanUp();
    }
    if (as_) as_->CleanUp();
    sw_->CleanUp();
    _LcTaskObject task = std::move(i_);  // released after the fields are empty
    as_.reset();
    sw_.reset();
    tc_.reset();
    td_.reset();
}

nb::object _LcTLB::_ToString(nb::args, nb::kwargs) {
    std::shared_ptr<_LcStaticTLB> st = lcStaticTLB();
    if (!isValid() || !st) return nb::none();
    return FormatText(_EGilado::eLcTLB_ToString_004, st->dtaskName());
}

int _LcTLB::_GcTraverse(visitproc visit, void* arg) const {
    if (int r = i_.Traverse(visit, arg)) return r;
    if (int r = td_.Traverse(visit, arg)) return r;
    return tc_.Traverse(visit, arg);
}

void _LcTLB::_GcClear() {
    i_.Clear();
    td_.Clear();
    tc_.Clear();
}

}  // namespace tarvikrte
