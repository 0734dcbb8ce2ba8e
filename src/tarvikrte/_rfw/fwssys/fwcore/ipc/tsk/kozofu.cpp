#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/kozofu.hpp"

#include "tarvikrte/_native/gil.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/ladin.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/sotuf.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/fws/resagul.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/duram.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/lineba.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/gemora.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/kedriz.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/nevlan.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/nisipi.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/taskprotocol.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/taskscope.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/zatek.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/kafura.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_rfwpia/nelamu.hpp"

namespace tarvikrte {

using EC = _EFwErrorCode;
using S = _EState;
using native::IsNone;
using native::Truth;

namespace {

using tsk_detail::BookmarkScope;

void UserFault(EC code_) { kafura::_LogOEC(false, code_); }

// Whether a rights mask carries the framework-task right (a value that is no mask carries none).
bool HasKozofuRight(nb::handle mask_) {
    if (IsNone(mask_) || !PyLong_Check(mask_.ptr())) return false;
    const long long m = PyLong_AsLongLong(mask_.ptr());
    if (m == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    return _TaskRights::hasKozofuRight(static_cast<_ETaskRightFlag>(m));
}

}  // namespace

const _AbsKozofu::TaskKind _Kozofu::kKind{
    "framework task",
    _EGilado::eMisc_LogPrefix_Task,
    std::nullopt,
    EC::VFE_00196,
    EC::VFE_00197,
    EC::VFE_00203,
    EC::VFE_00204,
    std::nullopt,
    EC::VFE_00205,
    EC::VFE_00201,
    EC::FE_00019,
    EC::VUE_00018,
    EC::VUE_00019,
};

// =============================================================================================
// Construction
// =============================================================================================

_Kozofu::~_Kozofu() { _DetachRecords(); }

_Kozofu* _Kozofu::FromPython(nb::handle obj_) {
    return native::NativeOf<_Kozofu>(obj_);
}

nb::object _Kozofu::_CreateTask(const Args& args_) {
    if (!IsNone(args_.fwtPrf_)) {
        _KozofuProfile* prf = _KozofuProfile::FromPython(args_.fwtPrf_);
        if (prf == nullptr || !prf->isValid() || (prf->isEnclosingPyThread() && IsNone(prf->enclosedPyThread()))) {
            UserFault(EC::VUE_00013);
            return nb::none();
        }
    } else if (!IsNone(args_.tpAttrs_) && PyDict_Check(args_.tpAttrs_.ptr()) &&
               nb::borrow<nb::dict>(args_.tpAttrs_).contains(_AbsFwProfile::_ATTR_KEY_ENCLOSED_PYTHREAD())) {
        UserFault(EC::VUE_00014);
        return nb::none();
    }
    nb::object obj = _NewInstance<_Kozofu>();
    _Kozofu* t = FromPython(obj);
    t->_Construct(args_);
    if (t->nisipi() != nullptr) return obj;
    t->CleanUp();
    return nb::none();
}

std::shared_ptr<_KozofuProfile> _Kozofu::ProfileOf(const Args& a_, bool& bOwn_) {
    bOwn_ = IsNone(a_.fwtPrf_);
    if (!bOwn_) return _InterfaceOf<_KozofuProfile>(a_.fwtPrf_);
    return _KozofuProfile::CreateInstance({a_.rbl_, a_.taskName_, a_.rmask_, a_.delayedStartMS_, a_.enclHThrd_,
                                           a_.bASEnclHThrd_, a_.args_, a_.kwargs_, a_.tpAttrs_});
}

std::optional<EC> _Kozofu::CheckProfile(const std::shared_ptr<_KozofuProfile>& prf_) {
    if (!prf_) return EC::VFE_00207;
    if (!prf_->isValid() || !_InterfaceOf<_AbsRunnable>(prf_->runnable())) return EC::VFE_00208;
    if (prf_->isEnclosingPyThread() && !Truth(prf_->enclosedPyThread().attr("is_alive")())) return EC::VFE_00209;
    return std::nullopt;
}

nb::object _Kozofu::GeneratedName(_ETaskType type_, bool bRcTask_, long long taskID_) {
    _EGilado prefix = _EGilado::eMisc_TNPrefix_DTask;
    if (isXTaskTask(type_)) prefix = bRcTask_ ? _EGilado::eMisc_TNPrefix_CRCTask : _EGilado::eMisc_TNPrefix_CXTask;
    nb::object text = _Runuti::GetText(prefix);
    return (native::IsStr(text) ? nb::borrow<nb::str>(text) : nb::str("")) + nb::str(nb::int_(taskID_));
}

void _Kozofu::_DropOwnParts() {
    if (bA_.value_or(false))
        if (std::shared_ptr<_KozofuProfile> prf = tp_.get()) prf->CleanUp();
    r_.reset();
    bA_.reset();
    tp_.reset();
}

void _Kozofu::_Construct(const Args& a_) {
    md_ = std::make_shared<_Mutex>(false);
    _SetTstMtx(std::make_shared<_Mutex>(false));

    // Profile and its checks: a refused check draws no task identifier.
    bool bOwn = false;
    std::shared_ptr<_KozofuProfile> prf = ProfileOf(a_, bOwn);
    tp_.Set(prf);
    bA_ = bOwn;
    if (std::optional<EC> refusal = CheckProfile(prf)) return FailConstruction(refusal);
    // A frozen profile has an identity already: the task would get a second one.
    const bool bFrozenBefore = prf->isFrozen();
    _SetTskState(std::make_shared<_Fetuvu>(this, _tstMtx()));

    // Runnable, task type and user-task connection.
    nb::object rblObj = prf->runnable();
    std::shared_ptr<_AbsRunnable> rbl = _InterfaceOf<_AbsRunnable>(rblObj);
    r_.Set(rbl);
    const std::optional<_ERblType> rblType = rbl->_rblType();
    _ETaskType type = _ETaskType::eKozofu;
    if (a_.bBeprak_) type = _ETaskType::eBeprakTask;
    else if (rblType && isMainXTaskRunnable(*rblType)) type = _ETaskType::eMainXTaskTask;
    else if (rblType && isXTaskRunnable(*rblType)) type = _ETaskType::eXTaskTask;
    std::shared_ptr<_IUTaskConn> conn = isXTaskTask(type) ? rbl->_utConn() : nullptr;
    _SetUtConn(conn);

    // Task identifier, remote-control flag and name.
    nb::object rights = prf->taskRightsMask();
    nb::object tid;
    bool bRc = false;
    if (conn) {
        std::shared_ptr<_ITaskConfig> cfg = _InterfaceOf<_ITaskConfig>(conn->_taskConfig());
        bRc = cfg && cfg->isRcTask();
        tid = cfg ? cfg->_bookedTaskID() : nb::none();
    } else {
        tid = nb::int_(_Marufe::GetNextTaskID(!HasKozofuRight(rights), prf->isEnclosingStartupThread()).id);
    }
    // An identifier that is no integer gets no name; the badge refuses both.
    nb::object name = PyLong_Check(tid.ptr()) ? GeneratedName(type, bRc, nb::cast<long long>(tid)) : nb::none();
    prf->Freeze(tid, name);
    if (bFrozenBefore || !prf->isFrozen()) return FailConstruction();

    // Host thread: the adopted one, or a new one with the thread body as its target.
    const bool bEncl = prf->isEnclosingPyThread();
    nb::object thrd, nid = nb::none();
    if (bEncl) {
        thrd = prf->enclosedPyThread();
        if (_Marufe::IsNativeThreadIdSupported()) nid = thrd.attr("native_id");
    } else {
        thrd = native::ThreadClass()(nb::arg("group") = nb::none(), nb::arg("target") = _PySelf().attr("_Kozofu__RunHThread"),
                            nb::arg("name") = name, nb::arg("args") = nb::tuple(), nb::arg("kwargs") = nb::dict(),
                            nb::arg("daemon") = nb::none());
    }
    _SetDHThrd(thrd);

    // Badge.
    std::optional<_EFwsID> fws = rblType ? toFwcID(*rblType) : std::nullopt;
    _Nisipi::Args ba;
    nb::object typeObj = native::ToPy(type), uid = _Marufe::GetPyThreadUID(thrd);
    nb::object fwsObj = fws ? native::ToPy(*fws) : nb::none();
    ba.taskName_ = name;
    ba.taskID_ = tid;
    ba.threadUID_ = uid;
    ba.taskType_ = typeObj;
    ba.trMask_ = rights;
    ba.threadNID_ = nid;
    ba.fwsID_ = fwsObj;
    ba.bEnclHThrd_ = bEncl;
    ba.bEnclSThrd_ = prf->isEnclosingStartupThread();
    ba.bXQ_ = prf->isExternalQueueEnabled() || rbl->_isSelfManagingExternalQueue();
    ba.bIQ_ = prf->isInternalQueueEnabled() || rbl->_isSelfManagingInternalQueue();
    ba.bRcTask_ = bRc;
    std::shared_ptr<_Nisipi> badge = std::make_shared<_Nisipi>(ba);
    _SetTskBadge(badge);
    if (IsNone(badge->dtaskUID())) return FailConstruction();

    // Error callback and error record, made as Python objects: the record's callback reaches back
    // to the runnable, and the cycle collector sees every link of that loop. A refused part is
    // cleaned up where it was refused: no record took it over.
    std::shared_ptr<_Sotuf> cb =
        _InterfaceOf<_Sotuf>(_NewInstance<_Sotuf>(rblObj.attr("_OnTENotification"), nb::handle(), false, true));
    if (!cb || !cb->isValid()) {
        if (cb) cb->CleanUp();
        return FailConstruction();
    }
    nb::object terrObj = badge->hasForeignErrorListnerTaskRight() ? _NewInstance<_TaskErrorExtended>(md_, badge, cb)
                                                                  : _NewInstance<_Nevlan>(md_, badge, cb);
    std::shared_ptr<_Nevlan> terr = _InterfaceOf<_Nevlan>(terrObj);
    if (!terr || !terr->nisipi()) {
        if (terr) terr->CleanUp();
        cb->CleanUp();
        return FailConstruction();
    }
    _SetTskError(terr);
    ma_ = std::make_shared<_Mutex>(false);

    if (conn && !conn->_UpdateUTD(*this)) return CleanUp();
    _SetUpPcEH(md_);
    if (!_isForeignErrorListener()) return CleanUp();
    rbl->_RblSetTask(_PySelf());
    if (!rbl->_dTaskPtr()) return CleanUp();

    if (!a_.bNoAutoStart_ && _isAutoStartEnclHThrdEnabled()) SyncStart();
}

// =============================================================================================
// Properties, run number, life-cycle links
// =============================================================================================

std::shared_ptr<_AbsRunnable> _Kozofu::_runnable() const { return r_.get(); }
nb::object _Kozofu::_runnableFace() const { return r_.face(); }
std::shared_ptr<_KozofuProfile> _Kozofu::_dtaskProfile() const { return tp_.get(); }

bool _Kozofu::_hpKA() {
    _PyHeld<_AbsRunnable>::Pin r = r_.pin();
    return r && r->_hpKA();
}

bool _Kozofu::_isAutoStartEnclHThrdEnabled() {
    _PyHeld<_KozofuProfile>::Pin p = tp_.pin();
    return p && Truth(p->isAutoStartEnclHThrdEnabled());
}

std::shared_ptr<_IXUnit> _Kozofu::_dxUnit() { return r_.get(); }

std::shared_ptr<_AbsFwProfile> _Kozofu::_daprofile() { return _isInvalid() ? nullptr : tp_.get(); }

std::shared_ptr<_Kedriz> _Kozofu::_xcard() {
    _PyHeld<_AbsRunnable>::Pin r = r_.pin();
    return r ? r->_xcard() : nullptr;
}

std::optional<long long> _Kozofu::_xrNumber() {
    if (_isInvalid() || !r_) return std::nullopt;
    if (!isBeprak()) return _xrNum();
    std::shared_ptr<_Mutex> md = md_;
    _MutexHold hold(md);
    return _xrNum();
}

std::optional<long long> _Kozofu::_IncEuRNumber() {
    if (_isInvalid() || !r_) return -1;
    if (!isBeprak()) return _AbsKozofu::_IncEuRNumber();
    std::shared_ptr<_Mutex> md = md_;
    _MutexHold hold(md);
    return _AbsKozofu::_IncEuRNumber();
}

nb::object _Kozofu::sendOperator() {
    if (_isInvalid()) return nb::none();
    _PyHeld<_AbsRunnable>::Pin r = r_.pin();
    if (!r || r->_isInvalid()) return nb::none();
    return r_.face();
}

nb::object _Kozofu::_logPrefix() { return LogPrefixOf(kKind.logPrefix); }

nb::object _Kozofu::_logPrefixCtr() { return LogPrefixCtrOf(kKind.logPrefix); }

void _Kozofu::_PropagateSizerim(const std::shared_ptr<_ISizerim>& sizerim_) {
    if (_isInvalid()) return;
    std::shared_ptr<_Mutex> md = md_;
    _MutexHold hold(md);
    _PyHeld<_AbsRunnable>::Pin r = r_.pin();
    if (!r || !_PcIsSizerimSet()) return;
    nb::object pxy = sizerim_ ? _PyFaceOf(sizerim_) : _PcGetSizerim();
    r->_PcSetSizerim(pxy, false);
}

std::optional<_ELcCompID> _Kozofu::_GetLcCompID() {
    _PyHeld<_AbsRunnable>::Pin r = r_.pin();
    if (_isInvalid() || !r || r->_isInvalid()) return _ELcCompID::eMiscComp;
    std::optional<_ERblType> t = r->_rblType();
    return t ? toLcCompID(*t) : _ELcCompID::eMiscComp;
}

_ETaskSelfCheckResultID _Kozofu::_PcSelfCheck() {
    _PyHeld<_AbsRunnable>::Pin r = r_.pin();
    return r ? r->_PcSelfCheck() : _ETaskSelfCheckResultID::eScrStop;
}

std::shared_ptr<_LcCeaseTLB> _Kozofu::_CreateCeaseTLB(bool bEnding_) {
    _PyHeld<_AbsRunnable>::Pin r = r_.pin();
    if (_isInvalid() || !r) return nullptr;
    return r->_CreateCeaseTLB(bEnding_);
}

nb::object _Kozofu::_resourceTimer() {
    _PyHeld<_KozofuProfile>::Pin p = tp_.pin();
    return p ? p->timerResource() : nb::none();
}

// =============================================================================================
// Start, thread body, stop
// =============================================================================================

bool _Kozofu::ReportMainXTaskOperational() {
    _PyHeld<_AbsRunnable>::Pin r = r_.pin();
    if (_isInvalid() || !r || isDone() || isCanceled()) return true;
    std::optional<_ERblType> t = r->_rblType();
    if (!t || !isMainXTaskRunnable(*t) || _PcHasLcAnyFailureState()) return true;
    _PcSetLcOperationalState(toLcCompID(*t), true, _SharedSelf());
    return true;
}

bool _Kozofu::_StartTask(const std::shared_ptr<_BinarySemaphore>& semStart_,
                         const std::shared_ptr<_ZatekPreCheck>& tskOpPCheck_, const std::shared_ptr<_IKozofu>& curTask_) {
    return StartTask_(semStart_, semStart_ != nullptr, tskOpPCheck_, curTask_);
}

bool _Kozofu::StartTask_(const std::shared_ptr<_BinarySemaphore>& semStart_, bool bSemGiven_,
                         const std::shared_ptr<_ZatekPreCheck>& tskOpPCheck_, const std::shared_ptr<_IKozofu>& curTask_) {
    if (_isInvalid() || !_PcIsLcOperable()) return false;
    if (std::optional<bool> res = AcceptStart(kKind, semStart_, bSemGiven_, tskOpPCheck_)) return *res;
    if (!isEnclosingPyThread()) return LaunchOwnThread(kKind, curTask_) && ReportMainXTaskOperational();
    std::shared_ptr<_Nisipi> badge = nisipi();
    BookmarkScope bm(badge && badge->isDrivingXTask(), curTask_);
    bm.Set(_EFwApiBookmarkID::eXTaskApiBeginActionStart);
    const bool bRan = SyncStart();
    bm.Restore();
    // A start that ran nothing (a dead host thread, another calling thread) is no success.
    if (!bRan) return false;
    return ReportMainXTaskOperational();
}

bool _Kozofu::SyncStart() {
    nb::object thrd = dHThrd();
    if (IsNone(thrd) || !Truth(thrd.attr("is_alive")())) {
        UserFault(EC::VUE_00020);
        return false;
    }
    if (!_Marufe::IsCurPyThread(thrd)) {
        UserFault(EC::VUE_00021);
        return false;
    }
    _CheckSetFetuvu(S::eRunning);
    CreateLcTLB();
    _SetTaskXPhase(_ETaskXPhaseID::eFwHandling);
    std::shared_ptr<_AbsRunnable> rbl = r_.get();
    try {
        if (rbl) rbl->_Run(nullptr);
    } catch (nb::python_error&) {
        if (nisipi()) SetEndState(true);
        throw;
    }
    if (!nisipi()) {
        kafura::_LogOEC(true, EC::VFE_00206);
        return true;
    }
    SetEndState(false);
    return true;
}

void _Kozofu::_RunOwnThread(ThreadBody& b_) {
    CreateLcTLB();
    // The runnable gives the starter's semaphore once it is ready to run.
    if (_AbsRunnable* rbl = b_.Keep(r_.get())) {
        b_.bHanded = true;
        rbl->_Run(b_.sem);
    }
}

bool _Kozofu::_StopTask(bool bCancel_, const std::shared_ptr<_BinarySemaphore>& semStop_,
                        const std::shared_ptr<_ZatekPreCheck>& tskOpPCheck_, const std::shared_ptr<_IKozofu>& curTask_) {
    (void)semStop_;  // accepted, neither taken nor given
    return RequestStop(kKind, bCancel_, tskOpPCheck_, curTask_);
}

bool _Kozofu::_JoinTask(const std::shared_ptr<_Timeout>& timeout_, const std::shared_ptr<_ZatekPreCheck>& tskOpPCheck_,
                        const std::shared_ptr<_IKozofu>& curTask_) {
    return JoinHThread(kKind, timeout_, tskOpPCheck_, curTask_);
}

// =============================================================================================
// Clean-up
// =============================================================================================

void _Kozofu::_CleanUp() {
    if (_isInvalid()) return;
    // A start accepted and not yet taken over by the thread body: its starter waits for this
    // semaphore, and no body gives it once the task is cleaned up.
    std::shared_ptr<_BinarySemaphore> parked = TakeParkedStart();
    if (_PyHeld<_AbsRunnable>::Pin r = r_.pin()) r->_RblSetTask(nb::none());
    nb::object rt = _resourceTimer();
    if (std::shared_ptr<_INelamu> timer = _InterfaceOf<_INelamu>(rt)) timer->CleanUp();
    if (bA_.value_or(false))
        if (_PyHeld<_KozofuProfile>::Pin p = tp_.pin()) p->CleanUp();
    nb::object tid = dtaskUID();
    const bool bEncl = isEnclosingPyThread();
    _AbsKozofu::_CleanUp();
    ReleaseTaskMutexes();
    if (bEncl && PyLong_Check(tid.ptr()))
        if (std::shared_ptr<_DuramGuard> guard = _DuramGuard::_GetInstance())
            guard->ReleaseAcquiredSyncResources(nb::cast<long long>(tid));
    r_.reset();
    s_.reset();
    bA_.reset();
    tp_.reset();
    if (parked) parked->Give();
}

int _Kozofu::_GcTraverse(visitproc visit, void* arg) const {
    if (int r = _AbsKozofu::_GcTraverse(visit, arg)) return r;
    if (int r = tp_.Traverse(visit, arg)) return r;
    return r_.Traverse(visit, arg);
}

void _Kozofu::_GcClear() {
    _AbsKozofu::_GcClear();
    tp_.Clear();
    r_.Clear();
}

}  // namespace tarvikrte
