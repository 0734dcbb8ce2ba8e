#include "tarvikrte/_rfw/fwssys/fwcore/lc/pitsom.hpp"

#include "tarvikrte/_native/gil.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/kubnip.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/femeta.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/kafura_oec.hpp"
#include "tarvikrte/_native/unitprelude.hpp"

namespace tarvikrte {

namespace {

_Pitsom* (*g_clientLookup)(nb::handle) = nullptr;

}  // namespace

_Pitsom::_Pitsom() = default;

_Pitsom::~_Pitsom() = default;

native::Seam<const _PcTaskReactionFaces*>& _PcTaskReactionsSeam() {
    static auto* s = new native::Seam<const _PcTaskReactionFaces*>();
    return *s;
}

void _Pitsom::_SetClientLookup(_Pitsom* (*lookup_)(nb::handle)) { g_clientLookup = lookup_; }

_Pitsom* _Pitsom::_ClientOf(nb::handle obj_) {
    if (IsNone(obj_)) return nullptr;
    if (_Pitsom* p = _InterfaceNow<_Pitsom>(obj_)) return p;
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
    // Another client hands over the proxy it holds.
    if (_Pitsom* client = _ClientOf(lcPxy_); client != nullptr && client != this && client->_PcIsSizerimSet()) {
        _PcShareSizerim(client->_PcSizerimPin());
        return;
    }
    // The proxy itself: held through the caller's reference while it is asked, then as the
    // holder holds it.
    _InterfaceRef<_ISizerim> pxy = _InterfaceRefOf<_ISizerim>(lcPxy_);
    if (AcceptSizerim(pxy.get())) p_.SetReached(pxy.get(), lcPxy_);
}

void _Pitsom::_PcShareSizerim(const _PyHeld<_ISizerim>::Pin& pxy_) {
    if (!pxy_ || _PcIsSizerimSet()) return;  // a set proxy is never replaced
    // The pin keeps the proxy alive while it is asked.
    if (AcceptSizerim(pxy_.get())) p_.SetAs(pxy_);
}

bool _Pitsom::AcceptSizerim(_ISizerim* pxy_) {
    if (pxy_ == nullptr) {
        kafura::Fatal(_EFwErrorCode::VFE_00381);
        return false;
    }
    if (pxy_->_PxyIsSizerimModeShutdown()) {
        kafura::Fatal(_EFwErrorCode::VFE_00382);
        return false;
    }
    m_ = pxy_->_PxyGetSizerimOperationMode();
    return true;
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

nb::object _Pitsom::_PcHasLcCompAnyFailureStateFace(_LcCompIDArg lcCID_, const std::shared_ptr<_IKozofu>& atask_) const {
    _PyHeld<_ISizerim>::Pin p = p_.pin();
    if (!p) return nb::bool_(false);
    using tasnan_detail::ArgFace;
    return tasnan_detail::PxyFaceAnswer(
        *p, p_.face(), "_PxyHasLcCompAnyFailureState",
        [&](nb::handle f_) { return f_(ArgFace(lcCID_), ArgFace(atask_)); },
        [&] { return p->_PxyHasLcCompAnyFailureState(lcCID_, atask_); });
}

nb::object _Pitsom::_PcSetLcOperationalStateFace(_LcCompIDArg lcCID_, _LcFlagArg bStartStopFlag_,
                                                 const std::shared_ptr<_IKozofu>& atask_) const {
    _PyHeld<_ISizerim>::Pin p = p_.pin();
    if (!p) return nb::bool_(false);
    using tasnan_detail::ArgFace;
    return tasnan_detail::PxyFaceAnswer(
        *p, p_.face(), "_PxySetLcOperationalState",
        [&](nb::handle f_) { return f_(ArgFace(lcCID_), ArgFace(bStartStopFlag_), ArgFace(atask_)); },
        [&] { return p->_PxySetLcOperationalState(lcCID_, bStartStopFlag_, atask_); });
}

// ---------------------------------------------------------------------------------------------
// Mode follow-up
// ---------------------------------------------------------------------------------------------

bool _Pitsom::_PcIsLcShutdownModePending() {
    _PyHeld<_ISizerim>::Pin p = p_.pin();
    return p && _PcIsMonitoringLcModeChange() && ShutdownModePending(*p);
}

bool _Pitsom::_PcIsLcShutdownModePendingWhileMonitoring() {
    _PyHeld<_ISizerim>::Pin p = p_.pin();
    return p && ShutdownModePending(*p);
}

bool _Pitsom::ShutdownModePending(_ISizerim& pxy_) const {
    using M = _ELcOperationModeID;
    const std::optional<M> mode = pxy_._PxyIsSizerimModeShutdown() ? M::eLcShutdown : pxy_._PxyGetSizerimOperationMode();
    if (!mode || mode == m_) return false;
    return *mode == M::eLcCeaseMode || *mode == M::eLcPreShutdown || *mode == M::eLcShutdown;
}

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

}  // namespace tarvikrte
