#include "tarvikrte/_rfw/fwssys/fwcore/lc/pitsom.hpp"

#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/gil.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/kubnip.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/geziner.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/duram.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/fetuvu.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/gomure.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/nevlan.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/nisipi.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/femeta.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/gofeze.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/kafura.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/logs/kenuva.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/logs/zarlez.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"

namespace tarvikrte {

using native::IsNone;
using native::OrNone;
using S = _EState;
using G = _StateGroups;

namespace {

_Pitsom* (*g_clientLookup)(nb::handle) = nullptr;

void ReportOEC(_EFwErrorCode code_) { kafura::_LogOEC(true, code_); }

// The impact mutex of an error log entry taken by _LockInstance, given back once (at the latest
// when the hold ends).
class ImpactMutexHold {
public:
    ImpactMutexHold() = default;
    ~ImpactMutexHold() { Release(); }
    ImpactMutexHold(const ImpactMutexHold&) = delete;
    ImpactMutexHold& operator=(const ImpactMutexHold&) = delete;
    void Lock(_Zarlez& entry_) {
        Release();
        mtx_ = _InterfaceOf<_Mutex>(entry_._LockInstance());
    }
    void Release() noexcept {
        std::shared_ptr<_Mutex> m = std::move(mtx_);
        if (!m) return;
        try {
            m->Give();
        } catch (nb::python_error& e) {
            e.discard_as_unraisable("giving back the impact mutex of an error log");
        } catch (...) {
        }
    }

private:
    // The impact mutex this hold took; kept alive until it is given back.
    std::shared_ptr<_Mutex> mtx_;
};

// The task object as a shared C++ pointer (what the proxy's operations take).
std::shared_ptr<_AbsKozofu> Shared(_AbsKozofu& task_) { return task_._SharedSelf(); }

}  // namespace

_Pitsom::_Pitsom() = default;

_Pitsom::~_Pitsom() = default;

void _Pitsom::_SetClientLookup(_Pitsom* (*lookup_)(nb::handle)) { g_clientLookup = lookup_; }

_Pitsom* _Pitsom::_ClientOf(nb::handle obj_) {
    if (IsNone(obj_)) return nullptr;
    if (std::shared_ptr<_Pitsom> p = _InterfaceOf<_Pitsom>(obj_)) return p.get();
    return g_clientLookup != nullptr ? g_clientLookup(obj_) : nullptr;
}

void _Pitsom::_CleanUp() {
    m_.reset();
    p_.reset();
}

int _Pitsom::_GcTraverse(visitproc visit, void* arg) const {
    if (int r = p_.Traverse(visit, arg)) return r;
    return 0;
}

void _Pitsom::_GcClear() {
    p_.Clear();
}

// ---------------------------------------------------------------------------------------------
// Hooks
// ---------------------------------------------------------------------------------------------

nb::object _Pitsom::_PcClientName() { return _PySelf().type().attr("__name__"); }

_ETaskSelfCheckResultID _Pitsom::_PcSelfCheck() {
    return _PcIsSizerimSet() ? _ETaskSelfCheckResultID::eScrOK : _ETaskSelfCheckResultID::eScrStop;
}

_EExecutionCmdID _Pitsom::_HMPKME(std::optional<_ELcOperationModeID> nm_) {
    (void)nm_;
    return _ExecCmd::Stop();
}

// ---------------------------------------------------------------------------------------------
// The proxy
// ---------------------------------------------------------------------------------------------

void _Pitsom::_PcSetSizerim(nb::handle lcPxy_, bool bForceUnset_) {
    if (IsNone(lcPxy_)) {
        if (bForceUnset_) _Pitsom::_CleanUp();
        return;
    }
    if (_PcIsSizerimSet()) return;  // a set proxy is never replaced
    std::shared_ptr<_ISizerim> pxy;
    // Another client hands over the proxy it holds.
    if (_Pitsom* client = _ClientOf(lcPxy_); client != nullptr && client != this && client->_PcIsSizerimSet())
        pxy = client->_PcSizerim();
    else
        pxy = _InterfaceOf<_ISizerim>(lcPxy_);
    if (!pxy) {
        ReportOEC(_EFwErrorCode::VFE_00381);
        return;
    }
    if (pxy->_PxyIsSizerimModeShutdown()) {
        ReportOEC(_EFwErrorCode::VFE_00382);
        return;
    }
    m_ = pxy->_PxyGetSizerimOperationMode();
    p_.Set(std::move(pxy));
}

nb::object _Pitsom::_PcGetSizerim() const { return p_ ? p_.face() : nb::none(); }

#define TVK_PITSOM_FORWARD_FLAG_(name, pxyName)        \
    bool _Pitsom::name() const {                        \
        _PyHeld<_ISizerim>::Pin p = p_.pin();           \
        return p && p->pxyName();                       \
    }
TVK_PITSOM_FORWARD_FLAG_(_PcIsLcOperable, _PxyIsLcOperable)
TVK_PITSOM_FORWARD_FLAG_(_PcIsLcCoreOperable, _PxyIsLcCoreOperable)
TVK_PITSOM_FORWARD_FLAG_(_PcIsSizerimModeNormal, _PxyIsSizerimModeNormal)
TVK_PITSOM_FORWARD_FLAG_(_PcIsSizerimModeShutdown, _PxyIsSizerimModeShutdown)
TVK_PITSOM_FORWARD_FLAG_(_PcIsLcMonShutdownEnabled, _PxyIsLcMonShutdownEnabled)
TVK_PITSOM_FORWARD_FLAG_(_PcIsMainXTaskStarted, _PxyIsMainXTaskStarted)
TVK_PITSOM_FORWARD_FLAG_(_PcIsMainXTaskStopped, _PxyIsMainXTaskStopped)
TVK_PITSOM_FORWARD_FLAG_(_PcIsMainXTaskFailed, _PxyIsMainXTaskFailed)
TVK_PITSOM_FORWARD_FLAG_(_PcIsBiblumAvailable, _PxyIsBiblumAvailable)
TVK_PITSOM_FORWARD_FLAG_(_PcIsBiblumFailed, _PxyIsBiblumFailed)
TVK_PITSOM_FORWARD_FLAG_(_PcHasLcAnyFailureState, _PxyHasLcAnyFailureState)
#undef TVK_PITSOM_FORWARD_FLAG_

bool _Pitsom::_PcHasLcCompAnyFailureState(_LcCompIDArg lcCID_, const std::shared_ptr<_IKozofu>& atask_) const {
    _PyHeld<_ISizerim>::Pin p = p_.pin();
    return p && p->_PxyHasLcCompAnyFailureState(lcCID_, atask_);
}

std::shared_ptr<_ProxyInfo> _Pitsom::_PcGetCurProxyInfo() const {
    _PyHeld<_ISizerim>::Pin p = p_.pin();
    return p ? p->_PxyGetCurProxyInfo() : nullptr;
}

nb::object _Pitsom::_PcGetBiblum() const {
    _PyHeld<_ISizerim>::Pin p = p_.pin();
    return p ? p->_PxyGetBiblum() : nb::none();
}

std::shared_ptr<_ITTMgr> _Pitsom::_PcGetTBiblum() const {
    _PyHeld<_ISizerim>::Pin p = p_.pin();
    return p ? p->_PxyGetTBiblum() : nullptr;
}

nb::object _Pitsom::_PcGetButesav() const {
    _PyHeld<_ISizerim>::Pin p = p_.pin();
    return p ? p->_PxyGetButesav() : nb::none();
}

nb::object _Pitsom::_PcGetLcCompFrcView(_LcCompIDArg lcCID_, const std::shared_ptr<_IKozofu>& atask_) const {
    _PyHeld<_ISizerim>::Pin p = p_.pin();
    return p ? p->_PxyGetLcCompFrcView(lcCID_, atask_) : nb::none();
}

void _Pitsom::_PcNotifyLcFailure(_LcCompIDArg failedCompID_, const std::shared_ptr<_Zarlez>& frcError_,
                                 const std::shared_ptr<_IKozofu>& atask_) const {
    _PyHeld<_ISizerim>::Pin p = p_.pin();
    if (p) p->_PxyNotifyLcFailure(failedCompID_, frcError_, atask_);
}

bool _Pitsom::_PcSetLcOperationalState(_LcCompIDArg lcCID_, _LcFlagArg bStartStopFlag_,
                                       const std::shared_ptr<_IKozofu>& atask_) const {
    _PyHeld<_ISizerim>::Pin p = p_.pin();
    return p && p->_PxySetLcOperationalState(lcCID_, bStartStopFlag_, atask_);
}

nb::object _Pitsom::_PcQueryFace(const char* pxyName_, _PxyQuery pxyQuery_) const {
    _PyHeld<_ISizerim>::Pin p = p_.pin();
    if (!p) return nb::bool_(false);
    return tasnan_detail::PxyFaceAnswer(
        *p, p_.face(), pxyName_, [](nb::handle f_) { return f_(); }, [&] { return ((*p).*pxyQuery_)(); });
}

nb::object _Pitsom::_PcHasLcCompAnyFailureStateFace(nb::handle lcCID_, nb::handle atask_) const {
    _PyHeld<_ISizerim>::Pin p = p_.pin();
    if (!p) return nb::bool_(false);
    return tasnan_detail::PxyFaceAnswer(
        *p, p_.face(), "_PxyHasLcCompAnyFailureState",
        [&](nb::handle f_) { return f_(native::OrNone(lcCID_), native::OrNone(atask_)); },
        [&] {
            return p->_PxyHasLcCompAnyFailureState(tasnan_detail::CompIDArg(lcCID_), tasnan_detail::TaskArg(atask_));
        });
}

nb::object _Pitsom::_PcSetLcOperationalStateFace(nb::handle lcCID_, nb::handle bStartStopFlag_,
                                                 nb::handle atask_) const {
    _PyHeld<_ISizerim>::Pin p = p_.pin();
    if (!p) return nb::bool_(false);
    return tasnan_detail::PxyFaceAnswer(
        *p, p_.face(), "_PxySetLcOperationalState",
        [&](nb::handle f_) { return f_(native::OrNone(lcCID_), native::OrNone(bStartStopFlag_), native::OrNone(atask_)); },
        [&] {
            return p->_PxySetLcOperationalState(tasnan_detail::CompIDArg(lcCID_), _LcFlagArg(bStartStopFlag_),
                                                tasnan_detail::TaskArg(atask_));
        });
}

// ---------------------------------------------------------------------------------------------
// Mode follow-up
// ---------------------------------------------------------------------------------------------

_EExecutionCmdID _Pitsom::_HMPKMU() {
    _PyHeld<_ISizerim>::Pin p = p_.pin();
    if (!p || !_PcIsMonitoringLcModeChange()) return _ExecCmd::Continue();
    std::optional<_ELcOperationModeID> mode =
        p->_PxyIsSizerimModeShutdown() ? _ELcOperationModeID::eLcShutdown : p->_PxyGetSizerimOperationMode();
    const bool changed = !m_ || mode != m_;
    if (!changed) return _ExecCmd::Continue();
    m_ = mode;
    return _HMPKME(mode);
}

// ---------------------------------------------------------------------------------------------
// Task reactions
// ---------------------------------------------------------------------------------------------

std::optional<S> _Pitsom::_HMPKUSTZ(_AbsKozofu& self_, S newState_, bool bSetOnly_) {
    if (!self_.dfetuvuID()) return std::nullopt;
    // The whole change under the task-state mutex: the failure check, the change, the connection
    // update and the main task's report.
    _MutexHold hold(self_._tstMtx());
    std::optional<S> cur = self_.dfetuvuID();
    if (!cur) return std::nullopt;
    if (*cur == newState_) return cur;

    std::shared_ptr<_IUTaskConn> conn = self_._utConn();
    _LcCompIDArg comp = self_._GetLcCompID();
    if (conn && !bSetOnly_ && newState_ == S::eFailedByXCmdReturn) self_._CheckNotifyLcFailure();

    std::optional<S> res = self_._SetGetFetuvu(newState_);
    if (!res || *res != newState_) {
        ReportOEC(self_._isBedone() ? _EFwErrorCode::VFE_00220 : _EFwErrorCode::VFE_00202);
        return res;
    }
    if (conn) {
        conn->_UpdateUTD(self_);
        if (G::isTerminated(newState_) && !bSetOnly_ && !G::isFailed(newState_) && comp && _LcCompID::isMainXtask(*comp) &&
            !self_._PcIsMainXTaskStopped())
            self_._PcSetLcOperationalState(comp, false, Shared(self_));
    }
    return res;
}

bool _Pitsom::_HMPKUSLF(_AbsKozofu& self_) {
    if (self_._isInvalid()) return false;
    // A failure the life cycle cannot receive is never marked as delivered: without a proxy the
    // fatal error stays pending and nothing is notified.
    _PyHeld<_ISizerim>::Pin pxy = self_.p_.pin();
    if (!pxy) return false;
    _IKozofu* dtask = self_._dTask();
    _LcCompIDArg comp = dtask != nullptr ? dtask->_GetLcCompID() : std::nullopt;
    std::shared_ptr<_AbsKozofu> atask = Shared(self_);
    if (self_._PcHasLcCompAnyFailureState(comp, atask)) return false;  // notified once per component

    std::shared_ptr<_Zarlez> fatal;
    ImpactMutexHold held;
    std::shared_ptr<_Nevlan> record = self_.taskError();
    std::shared_ptr<_Zarlez> cur = record ? record->_currentErrorEntry() : nullptr;
    if (cur && cur->isFatalError()) {
        fatal = cur;
        held.Lock(*fatal);
        // An error that is resolved already is not used.
        if (fatal->isInvalid() || !fatal->isPendingResolution()) {
            held.Release();
            fatal.reset();
        }
    }

    std::shared_ptr<_Nisipi> badge = self_.nisipi();
    const bool bThread = badge && badge->isBedone();
    const bool bXTask = badge && badge->isDrivingXTask();
    if (!fatal) {
        if (!self_.isAborting() && !self_.isFailed()) return false;
        const bool bAbort = self_._hpKA();
        nb::object msg;
        if (bAbort) {
            std::optional<_ETaskApiContextID> ctx = self_._GetTaskApiContext();
            nb::object name = ctx ? nb::object(native::FwCompactName(*ctx)) : nb::none();
            msg = FormatText(_EGilado::eLogMsg_Shared_TID_002, self_._logPrefixCtr(), _Geziner::_DeCapialize(name));
        } else {
            _EGilado kind = bXTask ? _EGilado::eMisc_Task : bThread ? _EGilado::eMisc_Thread : _EGilado::eMisc_TNPrefix_Runnable;
            msg = FormatText(_EGilado::eLogMsg_Shared_TID_001, self_._logPrefixCtr(), _Runuti::GetText(kind));
        }
        const _EFwErrorCode code = bXTask ? (bThread ? _EFwErrorCode::FE_00023 : _EFwErrorCode::FE_00923)
                                          : (bThread ? _EFwErrorCode::FE_00022 : _EFwErrorCode::FE_00924);
        nb::object created = gofeze::_CreateLogFatalEC(!bXTask, code, gofeze::MsgArg(nb::handle(msg)), bAbort);
        fatal = _InterfaceOf<_Zarlez>(created);
        if (!fatal) return false;
        held.Lock(*fatal);
    }

    std::shared_ptr<_Zarlez> copy = std::dynamic_pointer_cast<_Zarlez>(fatal->Clone());
    if (!copy) {
        ReportOEC(bThread ? _EFwErrorCode::VFE_00221 : _EFwErrorCode::VFE_00115);
        return false;
    }
    // Neither the proxy nor the guard runs under the impact mutex.
    held.Release();
    pxy->_PxyNotifyLcFailure(comp, copy, atask);
    fatal->_UpdateErrorImpact(_EErrorImpact::eNIByFrcLinkage);
    return true;
}

_EExecutionCmdID _Pitsom::_HMPKBA(_AbsKozofu& self_, nb::handle xcp_, bool bCaughtByApiXtor_) {
    if (self_._isInvalid()) return _ExecCmd::Abort();
    const bool bTaskXcp = _IsXTXcp(xcp_);
    const bool bWrapped = !bTaskXcp && native::IsInstanceOf(xcp_, _ZunBaseExceptionClass());

    if (!self_.isAborting() && bWrapped && self_._ProcUnhandledXcp(xcp_)) self_._CheckSetFetuvu(S::eProcessingAborted);
    self_._SetTaskXPhase(_ETaskXPhaseID::eFwHandling);

    if (!self_.isAborting()) {
        if (!bCaughtByApiXtor_) {
            _EExecutionCmdID cmd = self_._ProcErrors();
            if (_ExecCmd::isAbort(cmd)) {
                self_._CheckSetFetuvu(S::eProcessingAborted);
            } else if (!_ExecCmd::isContinue(cmd)) {
                if (_ExecCmd::isStop(cmd) && self_.isCanceling()) cmd = _ExecCmd::Cancel();
                self_._CheckSetFetuvu(_ExecCmd::isCancel(cmd) ? S::eProcessingCanceled : S::eProcessingStopped);
            }
        } else if (bTaskXcp && !self_.isFailed()) {
            self_._CheckSetFetuvu(S::eFailed, true);
        }
    }
    if (self_.isRunning()) return _ExecCmd::Continue();
    if (self_.isAborting()) return _ExecCmd::Abort();
    if (self_.isCanceling()) return _ExecCmd::Cancel();
    return _ExecCmd::Stop();
}

}  // namespace tarvikrte
