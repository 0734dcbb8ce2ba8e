#include "tarvikrte/_rfw/fwssys/fwcore/lc/lcmn/fukud.hpp"

#include "tarvikrte/_rfw/fwssys/fwcore/base/ladin.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/marufe.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/nisipi.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/femeta.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/kafura.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"

namespace tarvikrte {

namespace {
using M = _LcMonitorImpl;
using Gate = _ELcCeaseGateFlag;

// The framework main task's cease part (a block of the framework main task or thread).
bool IsBeprakBlock(const std::shared_ptr<_LcCeaseTLB>& c_) {
    std::shared_ptr<_LcStaticTLB> st = c_ ? c_->lcStaticTLB() : nullptr;
    std::shared_ptr<_Nisipi> badge = st ? st->nisipi() : nullptr;
    return badge && badge->isBeprak();
}
}  // namespace

_LcSDCoordinator::_LcSDCoordinator(std::shared_ptr<_LcMonitorImpl> lcMon_)
    : m_(std::move(lcMon_)), bM_(m_ && m_->_isCsdsManagedByMR()) {}

_LcSDCoordinator::~_LcSDCoordinator() {
    // The cease parts are Python objects of the monitor's blocks: let go of them with the GIL only.
    if (!native::HoldsGil() && (act_ || axt_)) {
        new _LcMonitorImpl::CeaseList(std::move(act_));
        new _LcMonitorImpl::CeaseList(std::move(axt_));
    }
}

bool _LcSDCoordinator::IsRunning() const { return m_ && m_->_isCsdsRunning(); }

void _LcSDCoordinator::CountMainCeaseAlive() {
    std::shared_ptr<_LcTLB> main = m_ ? m_->_mainTLB() : nullptr;
    if (std::shared_ptr<_LcCeaseTLB> c = main ? main->lcCeaseTLB() : nullptr) c->IncrementCeaseAliveCounter();
}

// ---------------------------------------------------------------------------------------------
// Gates
// ---------------------------------------------------------------------------------------------
void _LcSDCoordinator::_ExecuteCoordinatedCeasingGate() {
    if (!m_) return;
    auto [fw, xt] = m_->_GetCeaseTLBLists(_ELcCeaseTLBState::eRFTPrepareCeasing, true);
    act_ = std::move(fw);
    axt_ = std::move(xt);
    if (IsRunning()) __CoordinateCeasingGateXT(Gate::ebfCeasingGate);
    if (IsRunning()) __CoordinateCeasingGateFW(Gate::ebfCeasingGate);
    m_->_OpenCoordinatedGate(_ELcMonStateFlag::ebfCeasingGate);
}

void _LcSDCoordinator::_ExecuteCoordinatedPreShutdownGate() {
    if (!m_) return;
    // A shut-down request already current skips the pre-shut-down gate: unexpected.
    if (m_->_hpDivAC() == _ELcSDRequest::eRShutdown) {
        kafura::_LogOEC(true, _EFwErrorCode::VFE_00421);
        m_->_StopCoordinatedShutdown(true);
        return;
    }
    Gate(_ELcSDRequest::eRPreShutdown, _EGilado::eLogMsg_Fukud_TID_001, Gate::ebfPreShutdownGate,
         _ELcMonStateFlag::ebfPreShutdownGate);
}

void _LcSDCoordinator::_ExecuteCoordinatedShutdownGate() {
    if (!m_) return;
    Gate(_ELcSDRequest::eRShutdown, _EGilado::eLogMsg_Fukud_TID_002, Gate::ebfShutdownGate,
         _ELcMonStateFlag::ebfShutdownGate);
}

void _LcSDCoordinator::Gate(_ELcSDRequest awaited_, _EGilado warning_, _ELcCeaseGateFlag gate_, _ELcMonStateFlag flag_) {
    AwaitRequest(awaited_, warning_);
    if (IsRunning()) {
        __CoordinateCeasingGateXT(gate_);
        if (IsRunning()) __CoordinateCeasingGateFW(gate_);
    }
    m_->_OpenCoordinatedGate(flag_);
}

void _LcSDCoordinator::AwaitRequest(_ELcSDRequest awaited_, _EGilado warning_) {
    const long long step = M::_GetPerSingleStepWaitTimespanMS();
    const long long polls = M::_GetPerShutdownRequestWaitTimespanMS() / step;
    const bool bRelease = kafura::_IsReleaseModeEnabled();
    std::optional<_ELcSDRequest> seen;
    for (long long count = 1;; ++count) {
        if (!IsRunning()) break;
        seen = m_->_hpDivAC();
        if (seen == awaited_) break;
        if (bM_) CountMainCeaseAlive();
        _Marufe::SleepMS(step);
        if (count >= polls) break;
    }
    if (seen != awaited_ && bRelease) kafura::_XLogWarning(_Runuti::GetText(warning_));
}

// ---------------------------------------------------------------------------------------------
// Passes
// ---------------------------------------------------------------------------------------------
void _LcSDCoordinator::Pass(const std::vector<std::shared_ptr<_LcCeaseTLB>>& blocks_, long long share_,
                            _ELcCeaseGateFlag gate_) {
    _TimeoutPtr timeout = _Timeout::TimespanToTimeout(share_);
    const long long step = M::_GetPerSingleStepWaitTimespanMS();
    for (const std::shared_ptr<_LcCeaseTLB>& c : blocks_) {
        if (!IsRunning()) break;
        if (c) {
            if (gate_ == Gate::ebfCeasingGate)
                c->_OpenCeasingGate(timeout.get());
            else if (gate_ == Gate::ebfPreShutdownGate)
                c->_OpenPreShutdownGate(timeout.get());
            else
                c->_OpenShutdownGate(timeout.get());
        }
        if (bM_) CountMainCeaseAlive();
        _Marufe::SleepMS(step);
    }
    if (timeout) timeout->CleanUp();
}

void _LcSDCoordinator::__CoordinateCeasingGateXT(_ELcCeaseGateFlag eCeaseFlag_) {
    if (!axt_ || axt_->empty()) return;
    const long long n = static_cast<long long>(axt_->size());
    const long long step = M::_GetPerSingleStepWaitTimespanMS();
    long long share = M::_GetPerShutdownPhaseWaitTimespanMS() / n;
    if (share < step) share = step;
    Pass(*axt_, share, eCeaseFlag_);
}

void _LcSDCoordinator::__CoordinateCeasingGateFW(_ELcCeaseGateFlag eCeaseFlag_) {
    if (!act_) return;
    std::vector<std::shared_ptr<_LcCeaseTLB>> blocks;
    for (const auto& c : *act_)
        if (!bM_ || !IsBeprakBlock(c)) blocks.push_back(c);  // the driving main task opens no gate of its own
    if (blocks.empty()) return;
    const long long n = static_cast<long long>(blocks.size());
    const long long step = M::_GetPerSingleStepWaitTimespanMS();
    long long share = M::_GetPerShutdownPhaseWaitTimespanMS() / n;
    if (share < step)
        share = step;
    else if (share > M::_GetPerShutdownPhaseFwcWaitTimespanMS())
        share = M::_GetPerOpenGateWaitTimespanMS();
    Pass(blocks, share, eCeaseFlag_);
}

}  // namespace tarvikrte
