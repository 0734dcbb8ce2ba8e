// The life-cycle reactions of the abstract framework task: the state change, the failure
// notification and the exception handling. They work on the task's records (state, error record,
// badge) and report to the life-cycle proxy through the task's own proxy client; the client base
// below knows nothing of tasks.
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/gomure.hpp"

#include "tarvikrte/_native/gil.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/kubnip.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/geziner.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/duram.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/fetuvu.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/nevlan.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/nisipi.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/femeta.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/gofeze.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/kafura_oec.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/logs/kenuva.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/logs/zarlez.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"

namespace tarvikrte {

using S = _EState;
using G = _StateGroups;

namespace {

// A copy of the fatal error `fatal_` made under its impact mutex, so that no impact change comes
// between the check and the copy; none when `bPendingOnly_` and the error is resolved (or gone)
// by then. `copied_` tells a copy that failed from an error that was not copied.
std::shared_ptr<_Zarlez> CopyUnderImpact(_Zarlez& fatal_, bool bPendingOnly_, bool& copied_) {
    const _MutexPtr impact = fatal_.ImpactMutex();
    _MutexHold hold(impact);
    copied_ = !bPendingOnly_ || (!fatal_.isInvalid() && fatal_.isPendingResolution());
    if (!copied_) return nullptr;
    return std::dynamic_pointer_cast<_Zarlez>(fatal_.Clone());
}

}  // namespace

// The state change with its reactions.
std::optional<S> _AbsKozofu::_CheckSetFetuvu(S newState_, bool bSetOnly_) {
    // The failure check of an abort by the callback's answer comes before the change, and before
    // the task-state mutex: the life cycle's reaction to a failure it reports stops the other
    // tasks and waits for them, and the task manager reads this task's state meanwhile (under its
    // own mutex). Only this task's thread changes its state to this one. Every other change reads
    // the state once, under the mutex: a task without a state answers none there as well.
    if (!bSetOnly_ && newState_ == S::eFailedByXCmdReturn && uc_) {
        const std::optional<S> before = dfetuvuID();
        if (!before) return std::nullopt;
        if (*before != newState_) _CheckNotifyLcFailure();
    }
    // The change under the task-state mutex: the change, the connection update and the main task's
    // report.
    _MutexHold hold(StateMutex());
    return ChangeStateUnder(newState_, bSetOnly_, hold.held());
}

std::optional<S> _AbsKozofu::ChangeStateUnder(S newState_, bool bSetOnly_, bool bHeld_) {
    const std::optional<S> cur = dfetuvuID();
    if (!cur) return std::nullopt;
    if (*cur == newState_) return cur;

    // The connection's own hold keeps it for the update (no shared hold is made for it).
    const _PyHeld<_IUTaskConn>::Pin conn = uc_.pin();
    // The component is read before the change, as the report's decision reads it, and only where
    // the change may make that report (a connected task's graceful end).
    const bool bMayReportEnd = conn && G::isTerminated(newState_) && !bSetOnly_ && !G::isFailed(newState_);
    const _LcCompIDArg comp = bMayReportEnd ? _GetLcCompID() : std::nullopt;

    // Changed under this hold; a hold that failed (the task cleaned up meanwhile) leaves the
    // change to the record's own mutex, as it found it.
    std::optional<S> res;
    if (bHeld_) res = SetGetFetuvuHeld(newState_);
    else res = _SetGetFetuvu(newState_);
    // A request to stop or cancel that the task's end (or the beginning of its end) came before:
    // the state record drops it, as a request made after the end is answered (nothing to stop).
    // The request's check found the task running a moment earlier; no invariant is broken.
    const bool bRequestToEnd = newState_ == S::ePendingStopRequest || newState_ == S::ePendingCancelRequest;
    if (res && *res != newState_ && bRequestToEnd && (G::isTerminated(*res) || G::isTerminating(*res))) return res;
    if (!res || *res != newState_) {
        kafura::Fatal(_isBedone() ? _EFwErrorCode::VFE_00220 : _EFwErrorCode::VFE_00202);
        return res;
    }
    if (conn) {
        // Under this hold the state stored is the state in force: the connection takes it as it is.
        if (bHeld_) conn->_UpdateUTDTo(*this, *res);
        else conn->_UpdateUTD(*this);
        if (bMayReportEnd && comp && _LcCompID::isMainXtask(*comp) && !_PcIsMainXTaskStopped())
            _PcSetLcOperationalState(comp, false, _SharedSelf());
    }
    return res;
}

// The failure notification: true when a copy of the task's fatal error went to the proxy.
bool _AbsKozofu::_CheckNotifyLcFailure() {
    if (_isInvalid()) return false;
    // A failure the life cycle cannot receive is never marked as delivered: without a proxy the
    // fatal error stays pending and nothing is notified.
    _PyHeld<_ISizerim>::Pin pxy = _PcSizerimPin();
    if (!pxy) return false;
    _IKozofu* dtask = _dTask();
    _LcCompIDArg comp = dtask != nullptr ? dtask->_GetLcCompID() : std::nullopt;
    std::shared_ptr<_AbsKozofu> atask = _SharedSelf();
    if (_PcHasLcCompAnyFailureState(comp, atask)) return false;  // notified once per component

    // An error that is resolved already is not used.
    std::shared_ptr<_Zarlez> fatal, copy;
    bool copied = false;
    _PyHeld<_Nevlan>::Pin record = te_.pin();  // what taskError answers
    std::shared_ptr<_Zarlez> cur = record ? record->_currentErrorEntry() : nullptr;
    if (cur && cur->isFatalError()) {
        copy = CopyUnderImpact(*cur, true, copied);
        if (copied) fatal = cur;
    }

    std::shared_ptr<_Nisipi> badge = nisipi();
    const bool bThread = badge && badge->isBedone();
    const bool bXTask = badge && badge->isDrivingXTask();
    if (!fatal) {
        if (!isAborting() && !isFailed()) return false;
        const bool bAbort = _hpKA();
        // A task that failed by its callback's answer is reported with the callback and what it
        // answered, so the line names the mistake.
        std::optional<std::string> answer = bAbort ? _abortingAnswer() : std::nullopt;
        nb::object msg;
        if (answer) {
            msg = FormatText(_EGilado::eLogMsg_Shared_TID_002, _logPrefixCtr(),
                             HostTextOf(CallbackNameOf(_GetTaskApiContext(), bXTask)), answer);
        } else {
            _EGilado kind = bXTask ? _EGilado::eMisc_Task : bThread ? _EGilado::eMisc_Thread : _EGilado::eMisc_TNPrefix_Runnable;
            msg = FormatText(_EGilado::eLogMsg_Shared_TID_001, _logPrefixCtr(), _Runuti::GetText(kind));
        }
        const _EFwErrorCode code = bXTask ? (bThread ? _EFwErrorCode::FE_00023 : _EFwErrorCode::FE_00923)
                                          : (bThread ? _EFwErrorCode::FE_00022 : _EFwErrorCode::FE_00924);
        nb::object created = gofeze::_CreateLogFatalEC(!bXTask, code, gofeze::MsgArg(nb::handle(msg)), bAbort);
        fatal = _InterfaceOf<_Zarlez>(created);
        if (!fatal) return false;
        copy = CopyUnderImpact(*fatal, false, copied);
    }

    if (!copy) {
        kafura::Fatal(bThread ? _EFwErrorCode::VFE_00221 : _EFwErrorCode::VFE_00115);
        return false;
    }
    // Neither the proxy nor the guard runs under the impact mutex.
    pxy->_PxyNotifyLcFailure(comp, copy, atask);
    fatal->_UpdateErrorImpact(_EErrorImpact::eNIByFrcLinkage);
    return true;
}

// The exception handling: the execution command to follow.
std::optional<_EExecutionCmdID> _AbsKozofu::_HandleXcp(nb::handle xcp_, bool bCaughtByApiXtor_) {
    if (_isInvalid()) return _ExecCmd::Abort();
    const bool bTaskXcp = _IsXTXcp(xcp_);
    const bool bWrapped = !bTaskXcp && native::IsInstanceOf(xcp_, _ZunBaseExceptionClass());

    if (!isAborting() && bWrapped && _ProcUnhandledXcp(xcp_)) _CheckSetFetuvu(S::eProcessingAborted);
    _SetTaskXPhase(_ETaskXPhaseID::eFwHandling);

    if (!isAborting()) {
        if (!bCaughtByApiXtor_) {
            _EExecutionCmdID cmd = _ProcErrors();
            if (_ExecCmd::isAbort(cmd)) {
                _CheckSetFetuvu(S::eProcessingAborted);
            } else if (!_ExecCmd::isContinue(cmd)) {
                if (_ExecCmd::isStop(cmd) && isCanceling()) cmd = _ExecCmd::Cancel();
                _CheckSetFetuvu(_ExecCmd::isCancel(cmd) ? S::eProcessingCanceled : S::eProcessingStopped);
            }
        } else if (bTaskXcp && !isFailed()) {
            _CheckSetFetuvu(S::eFailed, true);
        }
    }
    if (isRunning()) return _ExecCmd::Continue();
    if (isAborting()) return _ExecCmd::Abort();
    if (isCanceling()) return _ExecCmd::Cancel();
    return _ExecCmd::Stop();
}

}  // namespace tarvikrte
