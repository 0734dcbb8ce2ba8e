#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/kozofu.hpp"

#include <cxxabi.h>
#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>
#include "tarvikrte/_native/frontend.hpp"
#include "tarvikrte/_native/gil.hpp"
#include "tarvikrte/_native/locks.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/assys/pufum.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/ladin.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/sotuf.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/fws/resagul.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/duram.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/lineba.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/gemora.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/kedriz.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/nevlan.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/nisipi.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/taskscope.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/zatek.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/gofeze.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/kafura.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/logs/kenuva.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_rfwpia/nelamu.hpp"

namespace tarvikrte {

using EC = _EFwErrorCode;
using S = _EState;
using native::IsNone;
using native::Truth;

namespace {

using tsk_detail::BookmarkScope;
using tsk_detail::PreCheck;

void Fatal(EC code_) { kafura::_LogOEC(true, code_); }
void UserFault(EC code_) { kafura::_LogOEC(false, code_); }

// A text of the database, "" when it serves none (so that joined texts stay texts).
nb::str TextOr(nb::object text_) { return native::IsStr(text_) ? nb::borrow<nb::str>(text_) : nb::str(""); }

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

// =============================================================================================
// Construction
// =============================================================================================

_Kozofu::~_Kozofu() {
    _DetachRecords();
    if (native::HoldsGil()) return;
    new std::shared_ptr<_BinarySemaphore>(std::move(s_));  // never released without the GIL
}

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

bool _Kozofu::CheckProfile(const std::shared_ptr<_KozofuProfile>& prf_, bool bOwn_) {
    EC code = EC::VFE_00207;
    if (prf_) {
        if (!prf_->isValid() || !_InterfaceOf<_AbsRunnable>(prf_->runnable())) code = EC::VFE_00208;
        else if (prf_->isEnclosingPyThread() && !Truth(prf_->enclosedPyThread().attr("is_alive")())) code = EC::VFE_00209;
        else return true;
    }
    Fatal(code);
    if (prf_ && bOwn_) prf_->CleanUp();
    return false;
}

nb::object _Kozofu::GeneratedName(_ETaskType type_, bool bRcTask_, long long taskID_) {
    _EGilado prefix = _EGilado::eMisc_TNPrefix_DTask;
    if (isXTaskTask(type_)) prefix = bRcTask_ ? _EGilado::eMisc_TNPrefix_CRCTask : _EGilado::eMisc_TNPrefix_CXTask;
    return TextOr(_Runuti::GetText(prefix)) + nb::str(nb::int_(taskID_));
}

void _Kozofu::CleanUpOnCtorFailure(const std::shared_ptr<_Nevlan>& tskError_, const std::shared_ptr<_Sotuf>& terrCIF_,
                                   const std::shared_ptr<_Nisipi>& tskBadge_,
                                   const std::shared_ptr<_KozofuProfile>& fwtPrf_, const std::shared_ptr<_Mutex>& ma_,
                                   const std::shared_ptr<_Mutex>& md_) {
    if (tskError_) tskError_->CleanUp();
    if (terrCIF_) terrCIF_->CleanUp();
    if (tskBadge_) tskBadge_->CleanUp();
    if (fwtPrf_) fwtPrf_->CleanUp();
    if (ma_) ma_->CleanUp();
    if (md_) md_->CleanUp();
    r_.reset();
    s_.reset();
    bA_.reset();
    this->ma_.reset();
    this->md_.reset();
    tp_.reset();
    _AbsKozofu::_CleanUp();
    CleanUp();
}

void _Kozofu::_Construct(const Args& a_) {
    std::shared_ptr<_Mutex> md = std::make_shared<_Mutex>(false);
    md_ = md;
    _SetTstMtx(std::make_shared<_Mutex>(false));

    // Profile and its checks: a refused check draws no task identifier.
    bool bOwn = false;
    std::shared_ptr<_KozofuProfile> prf = ProfileOf(a_, bOwn);
    if (!CheckProfile(prf, bOwn)) return CleanUpOnCtorFailure(nullptr, nullptr, nullptr, nullptr, nullptr, md);
    std::shared_ptr<_KozofuProfile> ownPrf = bOwn ? prf : nullptr;
    // A frozen profile has an identity already: the task would get a second one.
    const bool bFrozenBefore = prf->isFrozen();
    std::shared_ptr<_Fetuvu> state = std::make_shared<_Fetuvu>(this, _tstMtx());

    // Runnable, task type and user-task connection.
    nb::object rblObj = prf->runnable();
    std::shared_ptr<_AbsRunnable> rbl = _InterfaceOf<_AbsRunnable>(rblObj);
    const std::optional<_ERblType> rblType = rbl->_rblType();
    _ETaskType type = _ETaskType::eKozofu;
    if (a_.bBeprak_) type = _ETaskType::eBeprakTask;
    else if (rblType && isMainXTaskRunnable(*rblType)) type = _ETaskType::eMainXTaskTask;
    else if (rblType && isXTaskRunnable(*rblType)) type = _ETaskType::eXTaskTask;
    std::shared_ptr<_IUTaskConn> conn = isXTaskTask(type) ? rbl->_utConn() : nullptr;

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
    if (bFrozenBefore || !prf->isFrozen()) return CleanUpOnCtorFailure(nullptr, nullptr, nullptr, ownPrf, nullptr, md);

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
    if (IsNone(badge->dtaskUID())) return CleanUpOnCtorFailure(nullptr, nullptr, badge, ownPrf, nullptr, md);

    // Error callback and error record, made as Python objects: the record's callback reaches back
    // to the runnable, and the cycle collector sees every link of that loop.
    std::shared_ptr<_Sotuf> cb =
        _InterfaceOf<_Sotuf>(_NewInstance<_Sotuf>(rblObj.attr("_OnTENotification"), nb::handle(), false, true));
    if (!cb || !cb->isValid()) return CleanUpOnCtorFailure(nullptr, cb, badge, ownPrf, nullptr, md);
    nb::object terrObj = badge->hasForeignErrorListnerTaskRight() ? _NewInstance<_TaskErrorExtended>(md, badge, cb)
                                                                  : _NewInstance<_Nevlan>(md, badge, cb);
    std::shared_ptr<_Nevlan> terr = _InterfaceOf<_Nevlan>(terrObj);
    if (!terr || !terr->nisipi()) return CleanUpOnCtorFailure(terr, cb, badge, ownPrf, nullptr, md);

    // Attach.
    _SetDHThrd(thrd);
    _SetUtConn(conn);
    _SetTskBadge(badge);
    _SetTskError(terr);
    _SetTskState(state);
    r_.Set(rbl);
    ma_ = std::make_shared<_Mutex>(false);
    tp_.Set(prf);
    bA_ = bOwn;

    if (conn && !conn->_UpdateUTD(*this)) return CleanUp();
    _SetUpPcEH(md);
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

nb::object _Kozofu::_logPrefix() {
    return TextOr(_Runuti::GetText(_EGilado::eMisc_LogPrefix_Task)) +
           TextOr(FormatText(_EGilado::eMisc_Shared_FmtStr_010, dtaskName()));
}

nb::object _Kozofu::_logPrefixCtr() {
    std::optional<long long> n = xrNumber();
    nb::object counter = FormatText(_EGilado::eMisc_LogPrefix_ExecCounter, n ? nb::object(nb::int_(*n)) : nb::none());
    return nb::borrow<nb::str>(_logPrefix()) + TextOr(counter);
}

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

std::shared_ptr<_BinarySemaphore> _Kozofu::_startSem() {
    if (_isInvalid()) return nullptr;
    _MutexHold hold(_tstMtx());
    return s_;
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
    const bool bEncl = isEnclosingPyThread();
    {
        std::shared_ptr<_Mutex> ma = ma_;
        _MutexHold hold(ma);
        if (bEncl && bSemGiven_) {
            Fatal(EC::VFE_00196);
            return false;
        }
        if (!bEncl && !semStart_) {
            Fatal(EC::VFE_00197);
            return false;
        }
        {
            PreCheck pc(tskOpPCheck_, _EZatekID::eStart, *this);
            if (pc->isNotApplicable()) return false;
            if (pc->isIgnorable()) {
                // A starter that waits on its semaphore after a true answer is released.
                if (semStart_) semStart_->Give();
                return true;
            }
        }
        if (!bEncl) {
            _MutexHold hst(_tstMtx());
            s_ = semStart_;
            _CheckSetFetuvu(S::ePendingRun);
        }
    }
    std::shared_ptr<_Nisipi> badge = nisipi();
    BookmarkScope bm(badge && badge->isDrivingXTask(), curTask_);
    if (bEncl) {
        bm.Set(_EFwApiBookmarkID::eXTaskApiBeginActionStart);
        const bool bRan = SyncStart();
        bm.Restore();
        // A start that ran nothing (a dead host thread, another calling thread) is no success.
        if (!bRan) return false;
        return ReportMainXTaskOperational();
    }
    bm.Set(_EFwApiBookmarkID::eXTaskApiBeginActionStart);
    _SetTaskXPhase(_ETaskXPhaseID::eFwHandling);
    bool bStarted = false;
    try {
        bStarted = _Marufe::_StartHThread(dHThrd(), true);
    } catch (nb::python_error& e) {
        e.discard_as_unraisable("starting the host thread of a framework task");
    }
    bm.Restore();
    if (!bStarted) {
        // Nobody takes the semaphore over: the start is undone and the starter must not wait.
        _MutexHold hst(_tstMtx());
        s_.reset();
        _SetGetFetuvu(S::eInitialized);
        return false;
    }
    {
        std::shared_ptr<_Mutex> md = md_;
        _MutexHold hmd(md);
        UpdateThreadIDs();
    }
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
        Fatal(EC::VFE_00206);
        return true;
    }
    SetEndState(false);
    return true;
}

void _Kozofu::SetEndState(bool bRaised_) {
    if (_isInvalid() || !isStarted() || isTerminated()) return;
    S end = S::eDone;
    if (bRaised_ || isAborting()) end = S::eFailed;
    else if (isCanceling()) end = S::eCanceled;
    _CheckSetFetuvu(end);
}

// The one exit of the thread body: what it owes on every path.
struct _Kozofu::Body {
    _Kozofu& t;
    nb::object keep;                        // the task's Python object, for the body's duration
    nb::object tid;                         // the task identifier as the body began
    std::shared_ptr<_BinarySemaphore> sem{}; // taken over from the start slot
    std::shared_ptr<_AbsRunnable> rbl{};
    bool bHanded = false;                   // the runnable's run took the semaphore over

    // Gives a semaphore the run never took, sets the end state and releases the synchronisation
    // resources still held under the task's identifier; each step runs even when one before it
    // raised (the first error passes on).
    void Exit(bool bRaised_) {
        std::optional<nb::python_error> first;
        auto step = [&](auto fn_) {
            try {
                fn_();
            } catch (nb::python_error& e) {
                if (!first) first.emplace(std::move(e));
            }
        };
        step([&] {
            if (!sem && !bHanded && !t._isInvalid()) {  // a body that left before it took it over
                _MutexHold hst(t._tstMtx());
                sem = std::move(t.s_);
            }
            if (sem && !bHanded) sem->Give();
            sem.reset();
        });
        step([&] {
            if (t.nisipi() == nullptr) Fatal(EC::VFE_00205);
            else t.SetEndState(bRaised_);
        });
        step([&] {
            std::shared_ptr<_DuramGuard> guard = _DuramGuard::_GetInstance();
            if (guard && PyLong_Check(tid.ptr())) guard->ReleaseAcquiredSyncResources(nb::cast<long long>(tid));
        });
        rbl.reset();
        tsk_detail::LiveSet<_Kozofu>::Remove(&t);
        if (first) throw std::move(*first);
    }

    // The host ends this daemon thread at exit: nothing of Python may be touched any more.
    void Abandon() {
        (void)keep.release();
        (void)tid.release();
        new std::shared_ptr<_AbsRunnable>(std::move(rbl));
        new std::shared_ptr<_BinarySemaphore>(std::move(sem));
        tsk_detail::LiveSet<_Kozofu>::Remove(&t);
    }
};

void _Kozofu::_RunHThread() {
    if (_isInvalid() || !isStarted()) {
        Fatal(EC::VFE_00203);
        return;
    }
    if (isEnclosingPyThread()) {
        Fatal(EC::VFE_00204);
        return;
    }
    Body b{*this, _PySelf(), dtaskUID()};
    tsk_detail::LiveSet<_Kozofu>::Add(this);
    try {
        {
            std::shared_ptr<_Mutex> md = md_;
            _MutexHold hmd(md);
            UpdateThreadIDs();
            _CheckSetFetuvu(S::eRunning);
            CreateLcTLB();
            _MutexHold hst(_tstMtx());
            b.sem = std::move(s_);
        }
        b.rbl = r_.get();
        if (b.rbl) {
            b.bHanded = true;
            b.rbl->_Run(b.sem);
        }
    } catch (abi::__forced_unwind&) {
        b.Abandon();
        throw;
    } catch (...) {
        b.Exit(true);
        throw;
    }
    b.Exit(false);
}

bool _Kozofu::_StopTask(bool bCancel_, const std::shared_ptr<_BinarySemaphore>& semStop_,
                        const std::shared_ptr<_ZatekPreCheck>& tskOpPCheck_, const std::shared_ptr<_IKozofu>& curTask_) {
    (void)semStop_;  // accepted, neither taken nor given
    if (_isInvalid()) return false;
    std::shared_ptr<_Nisipi> badge = nisipi();
    BookmarkScope bm(badge && badge->isDrivingXTask(), curTask_);
    {
        std::shared_ptr<_Mutex> ma = ma_;
        _MutexHold hold(ma);
        if (_startSem()) {
            Fatal(EC::VFE_00201);
            return false;
        }
        PreCheck pc(tskOpPCheck_, bCancel_ ? _EZatekID::eCancel : _EZatekID::eStop, *this);
        if (pc->isNotApplicable() || pc->isIgnorable()) return pc->isIgnorable();
    }
    std::shared_ptr<_Mutex> md = md_;
    {
        _MutexHold hmd(md);
        bm.Set(_EFwApiBookmarkID::eXTaskApiBeginActionStop);
    }
    {
        _MutexHold hst(_tstMtx());
        _CheckSetFetuvu(bCancel_ ? S::ePendingCancelRequest : S::ePendingStopRequest);
    }
    _MutexHold hmd(md);
    bm.Restore();
    return true;
}

// =============================================================================================
// Join
// =============================================================================================

bool _Kozofu::_JoinTask(const std::shared_ptr<_Timeout>& timeout_, const std::shared_ptr<_ZatekPreCheck>& tskOpPCheck_,
                        const std::shared_ptr<_IKozofu>& curTask_) {
    if (_isInvalid() || IsNone(dHThrd())) return false;
    std::shared_ptr<_Timeout> timeout = timeout_;
    if (timeout && !timeout->isFiniteTimeout()) timeout.reset();  // infinite: no limit
    nb::object name = dtaskName();
    nb::object prefix = _logPrefix();
    if (IsCsdsRunning()) return false;
    {
        std::shared_ptr<_Mutex> ma = ma_;
        _MutexHold hold(ma);
        PreCheck pc(tskOpPCheck_, _EZatekID::eJoin, *this);
        if (pc->isNotApplicable() || pc->isIgnorable()) return pc->isIgnorable();
    }
    nb::object rt = _resourceTimer();
    if (std::shared_ptr<_INelamu> timer = _InterfaceOf<_INelamu>(rt)) {
        try {
            timer->Stop();
        } catch (nb::python_error&) {
            UserFault(EC::VUE_00017);
        }
    }
    std::shared_ptr<_Nisipi> badge = nisipi();
    const bool bEncl = isEnclosingPyThread();
    bool bJoined = false, bShutdown = false;
    nb::object caught;
    {
        BookmarkScope bm(badge && badge->isDrivingXTask(), curTask_);
        try {
            bm.Set(_EFwApiBookmarkID::eXTaskApiBeginActionJoin);
            std::optional<long long> ns = timeout ? timeout->toNSec() : std::nullopt;
            if (bEncl) {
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
                nb::object msg = FormatText(_EGilado::eLogMsg_Kozofu_TID_002, name);
                pufum::_BookKBI(FormatText(_EGilado::eMisc_Shared_KeyboardInterrupt, prefix, msg));
            } else {
                caught = nb::borrow(x);
            }
        }
    }
    if (caught.is_valid()) gofeze::_LogUnhandledZunBaseXcpEC(EC::FE_00019, caught);
    if (bJoined || bShutdown) return bJoined;
    UserFault(timeout ? EC::VUE_00018 : EC::VUE_00019);
    return false;
}

// =============================================================================================
// Clean-up
// =============================================================================================

void _Kozofu::_CleanUp() {
    if (_isInvalid()) return;
    if (_PyHeld<_AbsRunnable>::Pin r = r_.pin()) r->_RblSetTask(nb::none());
    nb::object rt = _resourceTimer();
    if (std::shared_ptr<_INelamu> timer = _InterfaceOf<_INelamu>(rt)) timer->CleanUp();
    if (bA_.value_or(false))
        if (_PyHeld<_KozofuProfile>::Pin p = tp_.pin()) p->CleanUp();
    nb::object tid = dtaskUID();
    const bool bEncl = isEnclosingPyThread();
    _AbsKozofu::_CleanUp();
    if (std::shared_ptr<_Mutex> ma = std::move(ma_)) ma->CleanUp();
    if (std::shared_ptr<_Mutex> md = std::move(md_)) md->CleanUp();
    if (bEncl && PyLong_Check(tid.ptr()))
        if (std::shared_ptr<_DuramGuard> guard = _DuramGuard::_GetInstance())
            guard->ReleaseAcquiredSyncResources(nb::cast<long long>(tid));
    r_.reset();
    s_.reset();
    bA_.reset();
    tp_.reset();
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

void _Kozofu::_InstallExitHook() {
    native::AtForkChild(&tsk_detail::LiveSet<_Kozofu>::ForgetInChild);
    // Runs when the host begins its thread shut-down, before it joins the non-daemon threads.
    nb::object hook = nb::cpp_function([] {
        for (nb::object& o : tsk_detail::LiveSet<_Kozofu>::Faces()) {
            _Kozofu* t = FromPython(o);
            if (t == nullptr || t->_isInvalid() || !t->isRunning()) continue;
            try {
                t->StopTask();
            } catch (nb::python_error& e) {
                e.discard_as_unraisable("stopping a framework task at exit");
            }
        }
    });
    nb::module_::import_("threading").attr("_register_atexit")(hook);
}

}  // namespace tarvikrte
