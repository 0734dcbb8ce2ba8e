#include "tarvikrte/_rfw/fwssys/fwcore/ipc/fws/lanum.hpp"

#include <nanobind/stl/optional.h>

#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/deznob.hpp"
#include "tarvikrte/_rfw/fwssys/assys/pufum.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/duram.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/gomure.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/kedriz.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/marufe.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/femeta.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/lcmn/bobnip.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/lcmn/fukud.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/gofeze.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/kafura_oec.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/logs/zarlez.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/votof.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_native/unitprelude.hpp"

namespace tarvikrte {

namespace {

using EC = _EFwErrorCode;
using X = _EExecutionCmdID;

X Continue(bool bRunning_) { return bRunning_ ? X::eContinueOrOK : X::eStopOrNOK; }

// The run-phase period of a card (nothing without one).
std::optional<long long> RunPhaseFreq(const std::shared_ptr<_Kedriz>& card_) {
    return card_ ? card_->runPhaseFreqMS() : std::nullopt;
}

void ForceCleanUp(nb::handle log_) {
    if (std::shared_ptr<_Zitom> z = _InterfaceOf<_Zitom>(log_)) z->_ForceCleanUp();
}

}  // namespace

_Lanum::_Lanum() = default;

_Lanum::~_Lanum() { _ReleasePyRefs({&p_}); }

void _Lanum::_ConstructLanum(std::shared_ptr<_LcMonitorImpl> mon) {
    if (!mon || !mon->isValid() || mon->_isDummyMonitor()) {
        kafura::Fatal(EC::VFE_00066);
        return;
    }
    _ConstructZizuru();
    if (_isInvalid()) {
        kafura::Fatal(EC::VFE_00069);
        return;
    }
    s_ = std::make_shared<_TlbSummary>();
    p_ = nb::list();
    mi_.Set(std::move(mon));
}

std::shared_ptr<_LcMonitorImpl> _Lanum::_lcMonitorImpl() const { return mi_.get(); }

std::shared_ptr<_LcMonitorImpl> _Lanum::Monitor() const {
    _PyHeld<_LcMonitorImpl>::Pin m = mi_.pin();
    return m ? _InterfaceOf<_LcMonitorImpl>(_PyFaceOf(m.get())) : nullptr;
}

bool _Lanum::CsdsEnabled() {
    std::shared_ptr<_LcMonitorImpl> m = Monitor();
    return m && m->_isCsdsEnabled();
}

X _Lanum::Mapped() { return _ExecCmd::MapExecState2ExecCmdID(*this); }

// =============================================================================================
// Run cycle, messages, run progress
// =============================================================================================
_ERblApiFuncTag _Lanum::_NativeCallbacks() {
    using T = _ERblApiFuncTag;
    return T::eRFTRunExecutable | T::eRFTProcessInternalMsg | T::eRFTProcessExternalMsg |
           T::eRFTOnRunProgressNotification | T::eRFTPrepareCeasing | T::eRFTRunCeaseIteration |
           T::eRFTProcFwcErrorHandlerCallback;
}

nb::object _Lanum::_CallNative(_ERblApiID id_, nb::handle a1_, nb::handle a2_, nb::handle a3_) {
    using I = _ERblApiID;
    switch (id_) {
        case I::eRunExecutable: return native::ToPy(_RunExecutable());
        case I::eProcessInternalMsg: return native::ToPy(_ProcessInternalMsg(!IsNone(a2_)));
        case I::eProcessExternalMsg: return native::ToPy(_ProcessExternalMsg(!IsNone(a2_)));
        case I::eOnRunProgressNotification:
            return native::ToPy(_OnRunProgressNotification(native::MemberOf<_ERunProgressID>(a1_)));
        case I::ePrepareCeasing: _PrepareCeasing(); return nb::none();
        case I::eRunCeaseIteration: _RunCeaseIteration(); return nb::none();
        case I::eProcFwcErrorHandlerCallback:
            return native::ToPy(_ProcFwcErrorHandlerCallback(ReasonOf(a1_), ErrorOf(a2_), a3_));
        default: return nb::none();
    }
}

X _Lanum::_RunExecutable() {
    std::shared_ptr<_LcMonitorImpl> mon = Monitor();
    if (!mon || mon->_isCsdsEnabled()) return X::eStopOrNOK;
    // During the service countdown a cycle only steps the counter; the run phase goes on until the
    // coordinated shut-down is enabled, whatever the task's state says meanwhile.
    if (std::shared_ptr<_HCDRS> c = _fwSSM(); c && c->CountdownBegun()) {
        c->StepCountdown();
        return X::eContinueOrOK;
    }
    if (mon->_isCsdsIdle())
        mon->_ActivateCsdsByMR(RunPhaseFreq(_xcard()));
    X x = __ProcFFErrors();
    if (x != X::eContinueOrOK) return x == X::eAbortOrFailed ? X::eAbortOrFailed : X::eStopOrNOK;
    if (isRunning()) {
        mon->_Update(s_.get());
        if (s_ && s_->lifeSignAlarmReport())
            gofeze::_LogWarning(FormatText(_EGilado::eLogMsg_Lanum_TID_001, HostTextOf(s_->lifeSignAlarmReport())));
    }
    return Continue(isRunning());
}

X _Lanum::_ProcessInternalMsg(bool bCallback_) {
    if (bCallback_) return kafura::Fatal(EC::VFE_00070), X::eAbortOrFailed;
    return Continue(isRunning());
}

X _Lanum::_ProcessExternalMsg(bool bCallback_) {
    if (bCallback_) return kafura::Fatal(EC::VFE_00071), X::eAbortOrFailed;
    return Continue(isRunning());
}

bool _Lanum::StopRequested() { return _isPendingStopRequest() || _isPendingCancelRequest(); }

X _Lanum::_OnRunProgressNotification(std::optional<_ERunProgressID> rp) {
    if (!_PcIsLcOperable()) return X::eAbortOrFailed;
    if (!rp) return kafura::Fatal(EC::VFE_00072), X::eAbortOrFailed;
    if (!isReadyToRun(*rp)) return X::eContinueOrOK;
    std::shared_ptr<_LcMonitorImpl> mon = Monitor();
    if (!mon) return X::eAbortOrFailed;
    if (mon->_isCsdsIdle())
        mon->_ActivateCsdsByMR(RunPhaseFreq(_xcard()));
    // The wait for normal mode also ends when this task is asked to stop or the life cycle is no
    // longer operable: a start that failed never leaves the main task polling for ever.
    bool bGiveUp = false;
    while (!_PcIsSizerimModeNormal()) {
        _Marufe::SleepMS(NORMAL_MODE_POLL_MS);
        if (mon->_isCsdsEnabled()) break;
        if (StopRequested() || !_PcIsLcOperable()) {
            bGiveUp = true;
            break;
        }
    }
    if (bGiveUp || mon->_isCsdsEnabled()) return X::eStopOrNOK;
    return _StartFWCs() ? X::eContinueOrOK : X::eAbortOrFailed;
}

// =============================================================================================
// Error handler, shut-down action, stored foreign fatal errors
// =============================================================================================
_Lanum::ReasonArg _Lanum::ReasonOf(nb::handle cbID_) {
    if (IsNone(cbID_)) return {};
    std::optional<_EVotofCBID> cb = native::MemberOf<_EVotofCBID>(cbID_);
    return cb ? ReasonArg::Of(*cb) : ReasonArg::Refused();
}

_Lanum::ErrorArg _Lanum::ErrorOf(nb::handle curFE_) {
    if (IsNone(curFE_)) return {};
    std::shared_ptr<_Zitom> fe = _InterfaceOf<_Zitom>(curFE_);
    return fe ? ErrorArg::Of(std::move(fe)) : ErrorArg::Refused();
}

X _Lanum::_ProcFwcErrorHandlerCallback(const ReasonArg& cbID_, const ErrorArg& curFE_, nb::handle lstFFE_) {
    X x = __CheckProcessingFeasiblity(cbID_, curFE_);
    if (x != X::eContinueOrOK) return x;
    if (cbID_.value == _EVotofCBID::eProcessObservedForeignFatalErrors) return __ProcFFErrors(lstFFE_, true, false);
    __NotifyLcFailure(_ELcCompID::eBeprak, std::dynamic_pointer_cast<_Zarlez>(curFE_.value.value_or(nullptr)), _dTaskPtr());
    return Mapped();
}

void _Lanum::_OnProcShutdownAction(std::optional<_ELcSDRequest> req, bool bFailedComp_) {
    if (_isInvalid()) return;
    if (req != _ELcSDRequest::eRShutdown && !bFailedComp_) {
        if (req == _ELcSDRequest::eRLcFailure) kafura::Fatal(EC::VFE_00990);
        _ProcErrors(true);
        __ProcFFErrors(nb::none(), false, true);
    }
    if (_isInLcCeaseMode()) _UpdateCeaseTLB(Mapped() == X::eAbortOrFailed);
}

nb::object _Lanum::_GetStoredFFEsList() const { return native::OrNone(p_); }

void _Lanum::PruneLocked() {
    if (!p_.is_valid() || p_.is_none()) return;
    nb::list lst = nb::borrow<nb::list>(p_);
    if (nb::len(lst) == 0) return;
    bool bDropped = false;
    std::vector<nb::object> keep;
    for (nb::handle e : lst) {
        std::shared_ptr<_Zitom> z = _InterfaceOf<_Zitom>(e);
        if (z && !z->isInvalid() && z->isPendingResolution()) {
            keep.push_back(nb::borrow(e));
            continue;
        }
        bDropped = true;
        if (!(z && z->hasNoImpactByFrcLinkage())) ForceCleanUp(e);
    }
    if (!bDropped) return;
    lst.clear();
    for (nb::object& e : keep) lst.append(e);
}

void _Lanum::_UpdateSFFEsPS() {
    _MutexHold hold(_mdPtr());
    if (hold.held()) PruneLocked();
}

std::vector<std::shared_ptr<_Zitom>> _Lanum::TakeCandidates() {
    std::vector<std::shared_ptr<_Zitom>> candidates, cleanUps;
    {
        _MutexHold hold(_mdPtr());
        if (!p_.is_valid() || p_.is_none()) return candidates;
        nb::list lst = nb::borrow<nb::list>(p_);
        for (nb::handle e : lst) {
            std::shared_ptr<_Zarlez> z = _InterfaceOf<_Zarlez>(e);
            // The check and the copy under the entry's impact mutex.
            const _MutexPtr impact = z ? z->ImpactMutex() : nullptr;
            _MutexHold impactHold(impact);
            if (z && !z->isInvalid() && z->isPendingResolution())
                if (std::shared_ptr<_Zitom> c = z->Clone()) candidates.push_back(std::move(c));
            cleanUps.push_back(_InterfaceOf<_Zitom>(e));
        }
        lst.clear();
    }
    for (const std::shared_ptr<_Zitom>& z : cleanUps)
        if (z && z->hasNoImpactByFrcLinkage()) z->_ForceCleanUp();
    return candidates;
}

_EExecutionCmdID _Lanum::ReportOwn(EC code_) {
    __NotifyLcFailure(_ELcCompID::eBeprak, _InterfaceOf<_Zarlez>(gofeze::_CreateLogImplErrorEC(code_)), _dTaskPtr());
    return Mapped();
}

void _Lanum::__NotifyLcFailure(_ELcCompID failedCompID_, std::shared_ptr<_Zarlez> frcError_,
                               std::shared_ptr<_IKozofu> atask_) {
    _PcNotifyLcFailure(failedCompID_, std::move(frcError_), std::move(atask_));
}

X _Lanum::__CheckProcessingFeasiblity(const ReasonArg& cbID_, const ErrorArg& curFE_) {
    if (_isInvalid()) return X::eAbortOrFailed;
    if (curFE_.given && !cbID_.given) return ReportOwn(EC::FE_00026);
    if (cbID_.given) {
        std::optional<_EVotofCBID> cb = cbID_.value;
        if (cb != _EVotofCBID::eAbortTaskDueToUnexpectedCall && cb != _EVotofCBID::eProcessBeprakLcFailure &&
            cb != _EVotofCBID::eProcessObservedForeignFatalErrors)
            return ReportOwn(EC::FE_00027);
    }
    if (_GetProcessingFeasibility(curFE_.value.value_or(nullptr)) !=
        _EProcessingFeasibilityID::eFeasible)
        return Mapped();
    if (_PcHasLcAnyFailureState()) return X::eStopOrNOK;
    std::shared_ptr<_LcMonitorImpl> mon = Monitor();
    if (!mon || !mon->_isCsdsByMR()) return (isAborting() || _isInLcCeaseMode()) ? X::eAbortOrFailed : X::eStopOrNOK;
    return X::eContinueOrOK;
}

X _Lanum::__ProcFFErrors(nb::handle lstFFErrors_, bool bOnErrHdlrCallback_, bool bIgnoreFeasibility_) {
    if (!bOnErrHdlrCallback_ && !bIgnoreFeasibility_) {
        X x = __CheckProcessingFeasiblity();
        if (x != X::eContinueOrOK) return Mapped();
    }
    if (!p_.is_valid() || p_.is_none()) return ReportOwn(EC::FE_00028);
    if (bOnErrHdlrCallback_) {
        bool bStored = false;
        {
            _MutexHold hold(_mdPtr());
            nb::list lst = nb::borrow<nb::list>(p_);
            if (nb::len(lst) == 0) {
                bStored = true;
                if (!IsNone(lstFFErrors_))
                    for (nb::handle e : nb::borrow<nb::iterable>(lstFFErrors_)) lst.append(e);
            }
        }
        if (!bStored) return ReportOwn(EC::FE_00029);
        return Mapped();
    }
    _UpdateSFFEsPS();
    {
        _MutexHold hold(_mdPtr());
        if (!p_.is_valid() || p_.is_none() || nb::len(nb::borrow<nb::list>(p_)) == 0) return Mapped();
    }
    std::vector<std::shared_ptr<_Zitom>> candidates = TakeCandidates();
    if (candidates.empty()) return Mapped();
    const bool bReport = pufum::CoordinatedShutdownBegun();
    for (const std::shared_ptr<_Zitom>& c : candidates) {
        std::shared_ptr<_Zarlez> z = std::dynamic_pointer_cast<_Zarlez>(c);
        if (bReport && z && !z->isInvalid()) {
            nb::object owner = z->_taskInstance();
            std::shared_ptr<_AbsKozofu> task = _InterfaceOf<_AbsKozofu>(owner);
            if (!task || !task->isValid()) {
                __NotifyLcFailure(_ELcCompID::eMiscComp, z, _dTaskPtr());
            } else {
                std::optional<_ELcCompID> comp = task->GetLcCompID();
                _PcNotifyLcFailure(comp, z, _InterfaceOf<_IKozofu>(owner));
            }
        }
        // Every clone taken is released, reported or not.
        if (z) z->_ForceCleanUp();
    }
    return Mapped();
}

// =============================================================================================
// Ceasing
// =============================================================================================
void _Lanum::_PrepareCeasing() {
    std::shared_ptr<_LcMonitorImpl> mon = Monitor();
    if (!mon || !mon->isValid()) return;
    if (!_isInLcCeaseMode()) return;
    if (mon->_isCsdsEnabled() && mon->_isCsdsManagedByMR()) {
        _LcSDCoordinator coord(mon);
        coord._ExecuteCoordinatedCeasingGate();
        if (mon->_isCsdsRunning()) coord._ExecuteCoordinatedPreShutdownGate();
        if (mon->_isCsdsRunning()) coord._ExecuteCoordinatedShutdownGate();
        if (Monitor()) mon->_StopCoordinatedShutdown(false);
    }
    _ExecuteTeardown();
    if (std::shared_ptr<_LcCeaseTLB> c = _lcCeaseTLB()) c->UpdateCeaseState(true);
}

// =============================================================================================
// Clean-up
// =============================================================================================
void _Lanum::_CleanUp() {
    if (_isInvalid() || !p_.is_valid() || p_.is_none()) return;
    {
        _MutexHold hold(_mdPtr());
        nb::list lst = nb::borrow<nb::list>(p_);
        for (nb::handle e : lst) ForceCleanUp(e);
        lst.clear();
        p_ = nb::none();
    }
    _Zizuru::_CleanUp();
    s_.reset();
    p_ = nb::none();
    mi_.reset();
}

int _Lanum::_GcTraverse(visitproc visit, void* arg) const {
    Py_VISIT(p_.ptr());
    if (int r = mi_.Traverse(visit, arg)) return r;
    return _Zizuru::_GcTraverse(visit, arg);
}

void _Lanum::_GcClear() {
    native::GcDrop(p_);
    mi_.Clear();
    _Zizuru::_GcClear();
}

}  // namespace tarvikrte
