#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/kozofu.hpp"

#include <nanobind/stl/optional.h>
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
#include "tarvikrte/_rfw/fwssys/fwcore/logging/kafura_oec.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_rfwpia/nelamu.hpp"
#include "tarvikrte/_native/unitprelude.hpp"

namespace tarvikrte {

using EC = _EFwErrorCode;
using S = _EState;

namespace {

using tsk_detail::BookmarkScope;

}  // namespace

const _AbsKozofu::TaskKind _Kozofu::kKind{
    .what = "framework task",
    .logPrefix = _EGilado::eMisc_LogPrefix_Task,
    .profileMissing = EC::VFE_00207,
    .profileUnusable = EC::VFE_00208,
    .profileThreadEnded = EC::VFE_00209,
    .joinLabel = std::nullopt,
    .startSemOfAdopted = EC::VFE_00196,
    .startSemMissing = EC::VFE_00197,
    .bodyNotStarted = EC::VFE_00203,
    .bodyAdopted = EC::VFE_00204,
    .bodyNoStart = std::nullopt,
    .bodyBadgeLost = EC::VFE_00205,
    .stopStartPending = EC::VFE_00201,
    .joinUnhandled = EC::FE_00019,
    .joinTimedOut = EC::VUE_00018,
    .joinUnended = EC::VUE_00019,
};

// =============================================================================================
// Construction
// =============================================================================================

_Kozofu::~_Kozofu() { _DetachRecords(); }

_Kozofu* _Kozofu::FromPython(nb::handle obj_) {
    return native::NativeOf<_Kozofu>(obj_);
}

std::shared_ptr<_Kozofu> _Kozofu::_CreateTask(const Args& args_) {
    if (!args_.fwtPrf_.isNone()) {
        _KozofuProfile* const prf = dynamic_cast<_KozofuProfile*>(args_.fwtPrf_.prf.get());  // the arguments keep it
        // A profile that says it encloses a thread and names none: the two reads of the thread
        // answer differently only where a read runs Python (attributes that are no plain
        // dictionary), so a plain dictionary is not read for it.
        if (prf == nullptr || !prf->isValid() ||
            (!PyDict_CheckExact(prf->profileAttributes().ptr()) && prf->isEnclosingPyThread() &&
             prf->enclosedPyThread().isNone())) {
            kafura::UserFault(EC::VUE_00013);
            return nullptr;
        }
    } else if (!IsNone(args_.tpAttrs_) && PyDict_Check(args_.tpAttrs_.ptr()) &&
               nb::borrow<nb::dict>(args_.tpAttrs_).contains(_AbsFwProfile::_ATTR_KEY_ENCLOSED_PYTHREAD())) {
        kafura::UserFault(EC::VUE_00014);
        return nullptr;
    }
    return tsk_detail::NewTask<_Kozofu>(args_);
}

void _Kozofu::_DropOwnParts() {
    if (bA_.value_or(false))
        if (std::shared_ptr<_KozofuProfile> prf = tp_.get()) prf->CleanUp();
    r_.reset();
    bA_.reset();
    tp_.reset();
}

struct _Kozofu::TaskBuild : _AbsKozofu::Build {
    explicit TaskBuild(const Args& a_) : a(a_) {}
    const Args& a;
    std::shared_ptr<_KozofuProfile> kp;  // the profile, as the task profile it is
    std::shared_ptr<_AbsRunnable> rbl;   // its runnable
    std::optional<_ERblType> rblType;
};

_Kozofu::TaskBuild& _Kozofu::Own(Build& b_) { return static_cast<TaskBuild&>(b_); }

void _Kozofu::_Construct(const Args& a_) {
    TaskBuild b(a_);
    ConstructTask(kKind, b);
}

void _Kozofu::_TakeProfile(Build& b_) {
    TaskBuild& b = Own(b_);
    const Args& a = b.a;
    b.kp = TakeTaskProfile(b, a.fwtPrf_, bA_, tp_, [&a] {
        return _KozofuProfile::CreateInstance({a.rbl_, a.taskName_, a.rmask_, a.delayedStartMS_, a.enclHThrd_,
                                               a.bASEnclHThrd_, a.args_, a.kwargs_, a.tpAttrs_});
    });
}

bool _Kozofu::_IsProfileComplete(Build& b_) {
    // The runnable found here is the one the identification takes: the checks between run no host
    // code, except the liveness test of an enclosed thread (the identification reads it again then).
    TaskBuild& b = Own(b_);
    b.rbl = b.kp->runnable();
    return b.rbl != nullptr;
}

bool _Kozofu::_Identify(Build& b_) {
    TaskBuild& b = Own(b_);
    if (!b.rbl || b.bEnclAtCheck) b.rbl = b.kp->runnable();
    r_.Set(b.rbl);
    b.rblType = b.rbl->_rblType();
    if (b.a.bBeprak_) b.type = _ETaskType::eBeprakTask;
    else if (b.rblType && isMainXTaskRunnable(*b.rblType)) b.type = _ETaskType::eMainXTaskTask;
    else if (b.rblType && isXTaskRunnable(*b.rblType)) b.type = _ETaskType::eXTaskTask;
    else b.type = _ETaskType::eKozofu;
    // The task holds the runnable's connection as the runnable holds it: no shared owner of it is
    // made only to be dropped for its Python object.
    _HeldUtConn().SetAs(isXTaskTask(b.type) ? b.rbl->_utConnHeld().pin() : _PyHeld<_IUTaskConn>::Pin());
    b.conn = _HeldUtConn().pin();

    if (b.conn) {
        const _UsePin<_ITaskConfig> cfg = b.conn->_taskConfigPin();
        b.bRc = cfg && cfg->isRcTask();
        b.tid = cfg ? cfg->_bookedTaskID() : std::nullopt;
    } else {
        // A profile without rights carries no framework-task right.
        const bool bKozofu = b.rights && _TaskRights::hasKozofuRight(*b.rights);
        b.tid = _Marufe::GetNextTaskID(!bKozofu, b.kp->isEnclosingStartupThread()).id;
    }
    // An identifier that is no integer gets no name; the badge refuses both.
    _EGilado prefix = _EGilado::eMisc_TNPrefix_DTask;
    if (isXTaskTask(b.type)) prefix = b.bRc ? _EGilado::eMisc_TNPrefix_CRCTask : _EGilado::eMisc_TNPrefix_CXTask;
    b.name = b.tid ? std::optional(GeneratedNameOf(prefix, b.tid)) : std::nullopt;
    return true;
}

void _Kozofu::_FillBadge(Build& b_) {
    TaskBuild& b = Own(b_);
    std::optional<_EFwsID> fws = b.rblType ? toFwcID(*b.rblType) : std::nullopt;
    b.badgeArgs.fwsID_ = fws;
    b.badgeArgs.bXQ_ = b.kp->isExternalQueueEnabled() || b.rbl->_isSelfManagingExternalQueue();
    b.badgeArgs.bIQ_ = b.kp->isInternalQueueEnabled() || b.rbl->_isSelfManagingInternalQueue();
}

_PyHeld<_Sotuf>::Pin _Kozofu::_MakeHeldErrorCallback(Build& b_) {
    // The engine's own notification, reached in C++: no subclass stands in between. It is bound to
    // the runnable as a method object, so the collector sees the reference it keeps (the runnable
    // owns the task that owns this callback).
    // The function is made once and kept for the process (made with the GIL held); each task binds it.
    static PyObject* const notify = nb::cpp_function(
                                        [](nb::handle rbl_, nb::handle errLog_) -> bool {
                                            return _InterfaceOf<_AbsRunnable>(rbl_)->_OnTENotification(errLog_);
                                        },
                                        nb::arg("self"), nb::arg("errLog_").none(), nb::name("_OnTENotification"))
                                        .release()
                                        .ptr();
    nb::object rbl = _PyFaceOf(Own(b_).rbl);
    nb::object fn = nb::steal(PyMethod_New(notify, rbl.ptr()));
    if (!fn.is_valid()) throw nb::python_error();
    // What the evaluation answers for a bound method: its instance, itself and its name.
    _Sotuf::Spec spec;
    spec.st = _ECIFSpecType::eByInstanceMethod;
    spec.s = rbl;
    spec.f = fn;
    spec.fn = nb::borrow(TVK_ATTR_NAME("_OnTENotification"));
    // Held as the Python object that owns it, as the record holds it.
    const nb::object cb = _NewInstance<_Sotuf>(spec);
    _PyHeld<_Sotuf> made;
    made.SetReached(nb::inst_ptr<_Sotuf>(cb), cb);
    return made.take();
}

namespace {
// A record just made as the Python object `rec_` of the class T: held as that object.
template <class T>
_PyHeld<_Nevlan>::Pin HeldRecord(const nb::object& rec_) {
    _PyHeld<_Nevlan> made;
    made.SetReached(nb::inst_ptr<T>(rec_), rec_);
    return made.take();
}
}  // namespace

_PyHeld<_Nevlan>::Pin _Kozofu::_MakeErrorRecord(Build& b_, const _PyHeld<_Sotuf>::Pin& cb_) {
    if (b_.badge->hasForeignErrorListnerTaskRight())
        return HeldRecord<_TaskErrorExtended>(_NewInstance<_TaskErrorExtended>(md_, b_.badge, cb_));
    return HeldRecord<_Nevlan>(_NewInstance<_Nevlan>(md_, b_.badge, cb_));
}

void _Kozofu::_CompleteConstruction(Build& b_) {
    TaskBuild& b = Own(b_);
    // The caller holds the new task in shared ownership: the runnable shares it. Whether the
    // runnable took the task is read in place.
    b.rbl->_RblSetTask(_SharedSelf());
    if (!b.rbl->_dTaskHeld()) return CleanUp();
    if (!b.a.bNoAutoStart_ && _isAutoStartEnclHThrdEnabled()) SyncStart();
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

std::optional<std::string> _Kozofu::_abortingAnswer() {
    _PyHeld<_AbsRunnable>::Pin r = r_.pin();
    return r ? r->_abortingAnswer() : std::nullopt;
}

bool _Kozofu::_isAutoStartEnclHThrdEnabled() {
    _PyHeld<_KozofuProfile>::Pin p = tp_.pin();
    return p && p->isAutoStartEnclHThrdEnabled().value_or(false);
}

std::shared_ptr<_IXUnit> _Kozofu::_dxUnit() { return r_.get(); }

void _Kozofu::_KeepDxUnit(_PyHeld<_IXUnit>& keep_) {
    _AbsRunnable* r = r_.raw();
    _AOObject* o = r != nullptr ? _AOObjectOf(r) : nullptr;
    // The runnable's Python object owns it: that object keeps it alive, as the shared owner that
    // _dxUnit makes of it would. A runnable no Python object owns is held by its shared owner.
    if (const nb::handle face = o != nullptr ? o->_OwnerFace() : nb::handle(); face.is_valid()) {
        keep_.SetReached(r, face);
        return;
    }
    keep_.Set(r_.get());
}

// The runnable is reached through its hold: a request to end and the end each wake it without a
// shared owner of it (which its Python object alone owns).
void _Kozofu::InterruptUnitWaits() {
    if (_PyHeld<_AbsRunnable>::Pin r = r_.pin()) r->_InterruptWaits();
}

std::shared_ptr<_AbsFwProfile> _Kozofu::_daprofile() { return _isInvalid() ? nullptr : tp_.get(); }

std::shared_ptr<_Kedriz> _Kozofu::_xcard() {
    _PyHeld<_AbsRunnable>::Pin r = r_.pin();
    return r ? r->_xcard() : nullptr;
}

// The runnable's own hold of its card, pinned: the card lives for the pin once the runnable's pin
// is let go of.
_PyHeld<_Kedriz>::Pin _Kozofu::_XCardPin() {
    _PyHeld<_AbsRunnable>::Pin r = r_.pin();
    return r ? r->_xcardPin() : _PyHeld<_Kedriz>::Pin();
}

std::optional<long long> _Kozofu::_xrNumber() {
    if (_isInvalid() || !r_) return std::nullopt;
    if (!isBeprak()) return _xrNum();
    _MutexHold hold(md_);
    return _xrNum();
}

std::optional<long long> _Kozofu::_IncEuRNumber() {
    if (_isInvalid() || !r_) return -1;
    if (!isBeprak()) return _AbsKozofu::_IncEuRNumber();
    _MutexHold hold(md_);
    return _AbsKozofu::_IncEuRNumber();
}

std::shared_ptr<_AOObject> _Kozofu::sendOperator() {
    if (_isInvalid()) return nullptr;
    std::shared_ptr<_AbsRunnable> r = r_.get();
    if (!r || r->_isInvalid()) return nullptr;
    return r;
}

std::string _Kozofu::_logPrefix() { return LogPrefixOf(kKind.logPrefix); }

std::optional<std::string> _Kozofu::_logPrefixCtr() { return LogPrefixCtrOf(kKind.logPrefix); }

void _Kozofu::_PropagateSizerim(const std::shared_ptr<_ISizerim>& sizerim_) {
    if (_isInvalid()) return;
    _MutexHold hold(md_);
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
                         const std::shared_ptr<_ZatekPreCheck>& tskOpPCheck_, _IKozofu* curTask_) {
    return StartTask_(semStart_, semStart_ != nullptr, tskOpPCheck_, curTask_);
}

bool _Kozofu::StartTask_(const std::shared_ptr<_BinarySemaphore>& semStart_, bool bSemGiven_,
                         const std::shared_ptr<_ZatekPreCheck>& tskOpPCheck_, _IKozofu* curTask_) {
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
    HostThread thrd = dHThrd();
    if (thrd.isNone() || !thrd.isAlive()) {
        kafura::UserFault(EC::VUE_00020);
        return false;
    }
    if (!_Marufe::IsCurPyThread(thrd)) {
        kafura::UserFault(EC::VUE_00021);
        return false;
    }
    _CheckSetFetuvu(S::eRunning);
    CreateLcTLB();
    _SetTaskXPhase(_ETaskXPhaseID::eFwHandling);
    RunsHere here(*this);
    std::shared_ptr<_AbsRunnable> rbl = r_.get();
    try {
        if (rbl) rbl->_Run(nullptr);
    } catch (nb::python_error&) {
        if (nisipi()) SetEndState(true);
        here.Leave();
        try {
            DetachAsked();
        } catch (nb::python_error& e) {
            e.discard_as_unraisable("detaching an ended task from the task manager");
        }
        throw;
    }
    if (!nisipi()) {
        kafura::_LogOEC(true, EC::VFE_00206);
        return true;
    }
    SetEndState(false);
    here.Leave();
    DetachAsked();
    return true;
}

void _Kozofu::_RunOwnThread(ThreadBody& b_) {
    CreateLcTLB();
    _AbsRunnable* rbl = r_.raw();
    if (rbl == nullptr) return;
    // A runnable that its Python object owns (as every one its class makes) is kept by that
    // object for the run: no shared owner is made for it at each run.
    if (const nb::handle owner = rbl->_OwnerFace(); owner.is_valid()) b_.KeepOwned(owner);
    else if ((rbl = b_.Keep(r_.get())) == nullptr) return;
    // The runnable gives the starter's semaphore once it is ready to run.
    b_.bHanded = true;
    rbl->_Run(b_.sem);
}

bool _Kozofu::_StopTask(bool bCancel_, const std::shared_ptr<_BinarySemaphore>& semStop_,
                        const std::shared_ptr<_ZatekPreCheck>& tskOpPCheck_, _IKozofu* curTask_) {
    (void)semStop_;  // accepted, neither taken nor given
    return RequestStop(kKind, bCancel_, tskOpPCheck_, curTask_);
}

bool _Kozofu::_JoinTask(const std::shared_ptr<_Timeout>& timeout_, const std::shared_ptr<_ZatekPreCheck>& tskOpPCheck_,
                        _IKozofu* curTask_) {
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
    if (_PyHeld<_AbsRunnable>::Pin r = r_.pin()) r->_RblUnsetTask();
    // Kept to the end of the clean-up, as the timer's last holds may go before. A task given no
    // timer (the usual case) asks for no interface of the None it reads.
    nb::object rt = _resourceTimer();
    if (!IsNone(rt))
        if (std::shared_ptr<_INelamu> timer = _InterfaceOf<_INelamu>(rt)) timer->CleanUp();
    if (bA_.value_or(false))
        if (_PyHeld<_KozofuProfile>::Pin p = tp_.pin()) p->CleanUp();
    // The identifier serves only a task that encloses its thread (read before the badge goes).
    const bool bEncl = isEnclosingPyThread();
    const std::optional<long long> tid = bEncl ? dtaskUID() : std::nullopt;
    _AbsKozofu::_CleanUp();
    ReleaseTaskMutexes();
    if (bEncl && tid)
        if (std::shared_ptr<_DuramGuard> guard = _DuramGuard::_GetInstance())
            guard->ReleaseAcquiredSyncResources(*tid);
    r_.reset();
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
