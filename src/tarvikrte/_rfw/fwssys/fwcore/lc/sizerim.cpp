#include "tarvikrte/_rfw/fwssys/fwcore/lc/sizerim.hpp"

#include <mutex>
#include "tarvikrte/_native/epoch.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/bagnut.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/kubnip.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/pifoli.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/config/mapip.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/duram.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/bedone.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/biblum.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/fetuvu.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/kozofu.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/nevlan.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/nisipi.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/lcmn/sukigin.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/mesovok.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/fumut.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/gofeze.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/kafura_oec.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/lomrud.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/logs/zarlez.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_native/unitprelude.hpp"

namespace tarvikrte {

namespace {

using B = _LcOpModeBits;
using Mode = _ELcOperationModeID;
using R = _ELcSDRequest;
using EC = _EFwErrorCode;

bool ErrorFree() { return _LcFailure::IsLcErrorFree(); }
void Book(EC code_, const _LcFailureMsg& msg_ = {}) { _LcFailure::CheckSetLcSetupFailure(code_, msg_, false); }

// The hold of a failure notification: the API lock while the guard books the failure and asks the
// life-cycle manager. The manager's reply (a shut-down request of the same proxy in the same
// thread) ends it once it has decided, so that the hand-over to the main task and the manager's
// own processing of the failure, which stops the other tasks and waits for them, run without the
// API lock (see lock_order.hpp); a notification that got no reply gives the lock back when it ends.
// The open holds of a thread form a stack: a reply ends the innermost one of its proxy.
class NotificationHold {
public:
    NotificationHold(const _Sizerim* pxy_, const native::SharedLock& lock_, bool bTake_)
        : pxy_(pxy_), hold_(lock_, bTake_), outer_(t_top) {
        t_top = this;
    }
    ~NotificationHold() { t_top = outer_; }
    NotificationHold(const NotificationHold&) = delete;
    NotificationHold& operator=(const NotificationHold&) = delete;

    // The calling thread's innermost notification hold of `pxy_` while it still holds the lock.
    static NotificationHold* Open(const _Sizerim* pxy_) {
        for (NotificationHold* h = t_top; h != nullptr; h = h->outer_)
            if (h->pxy_ == pxy_) return h->hold_.IsHolding() ? h : nullptr;
        return nullptr;
    }
    // Outside the analysis: it ends a hold that an outer call of this thread opened, which the
    // analysis (one function at a time) cannot follow.
    void End() TVK_NO_THREAD_SAFETY_ANALYSIS { hold_.Release(); }

private:
    static thread_local NotificationHold* t_top;
    const _Sizerim* pxy_;
    native::Hold hold_;
    NotificationHold* outer_;
};

thread_local NotificationHold* NotificationHold::t_top = nullptr;

}  // namespace

// =============================================================================================
// Construction, set-up, clean-up
// =============================================================================================
_Sizerim::_Sizerim(nb::handle ppass_) : _ISizerim(ppass_) {}

_Sizerim::~_Sizerim() = default;

_PyOwned<_Sizerim> _Sizerim::_Create(nb::handle ppass_, _ELcScope lcScope_, const std::shared_ptr<_IKonuko>& konuko_,
                                     const std::shared_ptr<_LcMonitorImpl>& lcMon_,
                                     const std::shared_ptr<_IMapip>& startupCfg_) {
    _PyOwned<_Sizerim> pxy = _PyOwned<_Sizerim>::New(ppass_);
    pxy->_Init(lcScope_, konuko_, lcMon_, startupCfg_);
    return pxy;
}

void _Sizerim::RefuseSetup(EC code_, bool bOnlyWhenErrorFree_) {
    CleanUpByOwnerRequest(_myPPass());  // the proxy is not set up yet: only marked cleaned up
    if (!bOnlyWhenErrorFree_ || ErrorFree()) Book(code_);
}

void _Sizerim::_Init(std::optional<_ELcScope> lcScope_, const std::shared_ptr<_IKonuko>& konuko_,
                     const std::shared_ptr<_LcMonitorImpl>& lcMon_, const std::shared_ptr<_IMapip>& cfg) {
    if (bInit_) return;
    bInit_ = true;
    std::optional<EC> code;
    if (_ISizerim::_sgltn())
        code = EC::FE_LCSF_103;
    else if (!lcScope_)
        code = EC::FE_LCSF_066;
    else if (!konuko_)
        code = EC::FE_LCSF_067;
    else if (!lcMon_)
        code = EC::FE_LCSF_068;
    else if (!cfg || !cfg->_isValid())
        code = EC::FE_LCSF_069;
    if (code) {
        RefuseSetup(*code, false);
        return;
    }
    std::shared_ptr<_ITTMgr> tm = _InterfaceOf<_ITTMgr>(_Biblum());
    if (!tm) {
        RefuseSetup(EC::FE_LCSF_072, true);
        kafura::Fatal(EC::VFE_00386);
        return;
    }
    std::shared_ptr<_AbsKozofu> task;
    std::shared_ptr<_TaskInfo> info;
    if (!CreateBeprak(tm, lcMon_, task, info)) {
        RefuseSetup(EC::FE_LCSF_073, true);
        return;
    }

    nb::object self = _PySelf();
    _ISizerim::_SetSgltn(_PyOwned<_ISizerim>::Holding(self, this));
    g_.Set(konuko_);
    m_.Set(std::move(task));
    s_ = lcScope_;
    la_.Make(native::LockRow::eProxyApi);
    lm_.Make(native::LockRow::eProxyMode);
    me_ = info->_errorImpactSyncMutex();
    mi_ = std::move(info);
    {
        native::Hold hold(lm_);
        if (hold.held()) {
            StoreMode(static_cast<int>(_ELcOpModeBitFlag::ebfIdle));
            SetModeID(Mode::eIdle);
        }
    }
    tm_.Set(tm);
    mni_.Set(lcMon_);
    native::BumpStateEpoch();

    if (!tm->_InjectSizerim(self)) {
        Book(EC::FE_LCSF_074);
    } else if (IsNone(_AbsFumut::GetInstance())) {
        if (IsNone(_Fumut::_GetInstance(self, _PyFaceOf(cfg)))) {
            Book(EC::FE_LCSF_075);
            kafura::UserFault(EC::VUE_00034);
        }
    }
    if (_LcFailure::IsLcNotErrorFree()) CleanUpByOwnerRequest(_myPPass());
}

bool _Sizerim::CreateBeprak(const std::shared_ptr<_ITTMgr>& tmgr_, const std::shared_ptr<_LcMonitorImpl>& lcMon_,
                            std::shared_ptr<_AbsKozofu>& task_, std::shared_ptr<_TaskInfo>& info_) {
    std::shared_ptr<_AbsKozofu> t;
    if (_BeprakFactory make = _BeprakFactorySeam().Get()) t = _InterfaceOf<_AbsKozofu>(make(_PyFaceOf(lcMon_)));
    if (t && dynamic_cast<_IBeprak*>(t.get()) == nullptr) t.reset();  // no main task at all

    bool bOK = tmgr_ && ErrorFree() && !kafura::_GetFirstFatalError();
    std::shared_ptr<_Nisipi> badge = bOK && t ? t->nisipi() : nullptr;
    // The main task is a framework task (or thread) of the framework main's kind. (Asking for a
    // framework task that is a framework thread as well would refuse every main task.)
    bOK = bOK && badge && badge->isBeprak() && (badge->isKozofu() || badge->isBedone());
    bool bEntered = false;
    if (!bOK) {
        if (ErrorFree()) Book(EC::FE_LCSF_082);
        if (badge) kafura::Fatal(EC::VFE_00396);
        else kafura::UserFault(EC::VUE_00037);
    } else if (badge->isEnclosingPyThread()) {
        bOK = false;
        Book(EC::FE_LCSF_083);
        kafura::Fatal(EC::VFE_00397);
    } else if (!badge->hasDieXcpTargetTaskRight() || !badge->hasErrorObserverTaskRight() ||
               !badge->hasDieExceptionDelegateTargetTaskRight()) {
        bOK = false;
        Book(EC::FE_LCSF_084);
        kafura::Fatal(EC::VFE_00398);
    } else {
        bOK = bEntered = tmgr_->_AddTaskEntry(t, true).has_value();
        if (!bOK) {
            Book(EC::FE_LCSF_085);
            kafura::Fatal(EC::VFE_00399);
        }
    }
    if (bOK) {
        auto mutex = std::make_shared<_Mutex>(native::LockRow::eErrorImpact);
        auto info = std::make_shared<_TaskInfo>(t, mutex);
        if (info->_isInvalid()) {
            info->CleanUp();
            mutex->CleanUp();
            bOK = false;
            Book(EC::FE_LCSF_086);
            kafura::Fatal(EC::VFE_00400);
        } else {
            info_ = std::move(info);
        }
    }
    if (bOK) {
        task_ = std::move(t);
        return true;
    }
    if (ErrorFree()) Book(EC::FE_LCSF_087);
    // A task left to a recorded fatal error is dropped, not cleaned up.
    if (t) ReleaseBeprak(bEntered ? tmgr_ : nullptr, t, !kafura::_GetFirstFatalError());
    return false;
}

void _Sizerim::ReleaseBeprak(const std::shared_ptr<_ITTMgr>& tmgr_, const std::shared_ptr<_AbsKozofu>& task_,
                             bool bCleanUp_) {
    if (!bCleanUp_ || !task_) return;
    // The task table never keeps a released task: the entry goes first.
    if (tmgr_) tmgr_->_DetachTask(task_, true);
    task_->CleanUp();
}

void _Sizerim::_CleanUpByOwnerRequest() {
    if (!la_.IsSet()) return;
    if (_ISizerim::_sgltn().get() != this) return;
    _ISizerim::_SetSgltn({});
    la_.Drop();  // invalid from here on for every operation entered later
    std::shared_ptr<_ITTMgr> tm = tm_.get();
    std::shared_ptr<_AbsKozofu> task = m_.get();
    if (tm) tm->_InjectSizerim(nb::none());
    std::shared_ptr<_TaskInfo> info = std::move(mi_);
    std::shared_ptr<_Mutex> me = std::move(me_);
    if (info) info->CleanUp();
    ReleaseBeprak(tm, task, task != nullptr);
    if (me) me->CleanUp();
    tm_.reset();
    g_.reset();
    m_.reset();
    s_.reset();
    {
        native::Hold hold(lm_);
        if (hold.held()) {
            StoreMode(std::nullopt);
            SetModeID(std::nullopt);
        }
    }
    lm_.Drop();
    mni_.reset();
    native::BumpStateEpoch();
}

int _Sizerim::_GcTraverse(visitproc visit, void* arg) const {
    if (int r = _ProtState::_GcTraverse(visit, arg)) return r;
    if (int r = g_.Traverse(visit, arg)) return r;
    if (int r = tm_.Traverse(visit, arg)) return r;
    if (int r = m_.Traverse(visit, arg)) return r;
    return mni_.Traverse(visit, arg);
}

void _Sizerim::_GcClear() {
    _ProtState::_GcClear();
    g_.Clear();
    tm_.Clear();
    m_.Clear();
    mni_.Clear();
}

// =============================================================================================
// Operation mode
// =============================================================================================
void _Sizerim::__UpdateLcOpBM(int eOpMode_) {
    if (eOpMode_ < B::kNormal) return;  // idle is never recorded
    bool bChanged = false;
    {
        native::Hold hold(lm_);
        if (!hold.held() || !mm_) return;
        bool bRemoved = false;
        int mask = *mm_;
        if (eOpMode_ > B::kNormal) {
            if (B::IsNormal(mask)) mask &= ~B::kNormal, bRemoved = true;
            if (eOpMode_ == B::kShutdown && B::IsPreShutdown(mask)) mask &= ~B::kPreShutdown, bRemoved = true;
        }
        const bool bHas = B::IsBitFlagSet(mask, eOpMode_);
        if (!bHas) mask |= eOpMode_;
        bChanged = mask != *mm_;
        StoreMode(mask);
        if (bHas && !bRemoved) return;  // nothing changes, the identifier included
        const Mode next = B::ToLcOperationModeID(eOpMode_);
        if (mid_ != next) SetModeID(next), bChanged = true;
    }
    // The sleeping tasks read the new mode once the lock is given back.
    if (bChanged) _LcModeChange().Signal();
}

std::tuple<std::optional<bool>, std::optional<bool>, std::optional<bool>> _Sizerim::__DecodeCurOpBM() {
    const std::tuple<std::optional<bool>, std::optional<bool>, std::optional<bool>> none3;
    int mask = 0;
    {
        native::Hold hold(lm_);
        if (!hold.held() || !mm_) return none3;
        mask = *mm_;
    }
    const bool bNormal = B::IsNormal(mask), bShutdown = B::IsShutdown(mask), bPre = B::IsPreShutdown(mask);
    std::optional<EC> bad;
    if (bNormal) {
        if (bPre || bShutdown) bad = EC::VFE_00402;
    } else if (!bPre && !bShutdown) {
        if (mask != static_cast<int>(_ELcOpModeBitFlag::ebfIdle)) bad = EC::VFE_00403;
    } else if (bPre && bShutdown) {
        bad = EC::VFE_00404;
    }
    if (bad) {
        kafura::Fatal(*bad);
        return none3;
    }
    return {bNormal, bPre, bShutdown};
}

void _Sizerim::StoreMode(std::optional<int> mask_) {
    mm_ = mask_;
    mmNow_.store(mask_.value_or(kNoMode), std::memory_order_release);
    native::BumpStateEpoch();  // a send keeps what the mode let it do (epoch.hpp)
}

// The two modes every send asks for are read without `__lm`, from the copy of `__mm` that every
// change writes with it: one reading, as under the lock.
bool _Sizerim::_PxyIsSizerimModeNormal() {
    if (!la_.IsSet() || !lm_.IsSet()) return false;
    const int mm = mmNow_.load(std::memory_order_acquire);
    return mm != kNoMode && B::IsNormal(mm);
}

bool _Sizerim::_PxyIsSizerimModeShutdown() {
    if (!la_.IsSet() || !lm_.IsSet()) return false;
    const int mm = mmNow_.load(std::memory_order_acquire);
    return mm != kNoMode && B::IsShutdown(mm);
}

bool _Sizerim::__isUnavailable() { return !la_.IsSet() || _PxyIsSizerimModeShutdown(); }

// Read without `__lm` from the copy of `__mid` that every change writes with it: the answer is
// the identifier of one moment during the call, as under the lock (which is given back before the
// caller acts on it). A change is stored before its writer gives the lock back and signals the
// mode change, so a task that read the mode change's mark before this query and missed the new
// identifier still wakes at the signal. Only the cease-mode overlay writes `__mid` here; that
// case (coordinated shut-down enabled, idle or normal recorded) takes the lock as before.
std::optional<Mode> _Sizerim::_PxyGetSizerimOperationMode() {
    if (!la_.IsSet() || !lm_.IsSet()) return Mode::eIdle;
    _PyHeld<_LcMonitorImpl>::Pin mni = mni_.pin();
    const int now = midNow_.load(std::memory_order_acquire);
    const std::optional<Mode> mid = now == kNoModeID ? std::nullopt : std::optional<Mode>(static_cast<Mode>(now));
    if (mni && mni->_isDummyMonitor()) return mid;
    // The monitor's flag word is read without its mutex: this runs in every cycle of every task.
    const bool bOverlay = mid && (*mid == Mode::eIdle || *mid == Mode::eLcNormal) && mni && mni->_IsCsdsEnabledUnlocked();
    if (!bOverlay) return mid;
    native::Hold hold(lm_);
    if (!hold.held()) return Mode::eIdle;
    // Cease mode overlays idle and normal while coordinated shut-down is enabled.
    if (mid_ && (*mid_ == Mode::eIdle || *mid_ == Mode::eLcNormal)) SetModeID(Mode::eLcCeaseMode);
    return mid_;
}

void _Sizerim::SetModeID(std::optional<Mode> id_) {
    mid_ = id_;
    midNow_.store(id_ ? static_cast<int>(*id_) : kNoModeID, std::memory_order_release);
}

std::string _Sizerim::__curOpMode2Str() const { return std::string(); }

// =============================================================================================
// Queries
// =============================================================================================
std::shared_ptr<_ITekuse> _Sizerim::GuardState(bool bBypassApiLock_) {
    _PyHeld<_IKonuko>::Pin g = g_.pin();
    return g ? g->_GGetTekuse(bBypassApiLock_) : nullptr;
}

bool _Sizerim::_PxyIsLcMonShutdownEnabled() {
    _PyHeld<_LcMonitorImpl>::Pin mni = mni_.pin();
    return mni && mni->_isCsdsEnabled();
}

#define TVK_SIZERIM_GUARD_QUERY_(name, query, test)   \
    bool _Sizerim::name() {                            \
        if (test) return false;                        \
        _PyHeld<_IKonuko>::Pin g = g_.pin();           \
        return g && g->query();                        \
    }
TVK_SIZERIM_GUARD_QUERY_(_PxyIsLcOperable, isLcOperable, __isUnavailable())
TVK_SIZERIM_GUARD_QUERY_(_PxyIsLcCoreOperable, isLcCoreOperable, __isInvalid())
TVK_SIZERIM_GUARD_QUERY_(_PxyIsMainXTaskStarted, isMainXTaskStarted, __isInvalid())
TVK_SIZERIM_GUARD_QUERY_(_PxyIsMainXTaskStopped, isMainXTaskStopped, __isInvalid())
TVK_SIZERIM_GUARD_QUERY_(_PxyIsMainXTaskFailed, isMainXTaskFailed, __isInvalid())
TVK_SIZERIM_GUARD_QUERY_(_PxyIsBiblumFailed, isTaskManagerFailed, __isInvalid())
TVK_SIZERIM_GUARD_QUERY_(_PxyHasLcAnyFailureState, hasLcAnyFailureState, __isInvalid())
#undef TVK_SIZERIM_GUARD_QUERY_

bool _Sizerim::_PxyIsBiblumAvailable() {
    nb::object tm = _PxyGetBiblum();  // holds the task manager for the question
    _ITMgrImpl* impl = _InterfaceNow<_ITMgrImpl>(tm);
    return impl != nullptr && impl->_isTMgrAvailable();
}

bool _Sizerim::_PxyHasLcCompAnyFailureState(_LcCompIDArg lcCID_, const std::shared_ptr<_IKozofu>& atask_) {
    if (__isInvalid()) return false;
    _PyHeld<_IKonuko>::Pin g = g_.pin();
    return g && g->HasLcCompFRC(lcCID_, atask_);
}

nb::object _Sizerim::_PxyGetBiblum() { return __isUnavailable() ? nb::none() : tm_.face(); }

std::shared_ptr<_ITTMgr> _Sizerim::_PxyGetTBiblum() { return __isUnavailable() ? nullptr : tm_.get(); }

nb::object _Sizerim::_PxyGetButesav() {
    if (__isInvalid()) return nb::none();
    _PyHeld<_IKonuko>::Pin g = g_.pin();
    return g ? g->butesav().object() : nb::none();
}

nb::object _Sizerim::_PxyGetLcCompFrcView(_LcCompIDArg lcCID_, const std::shared_ptr<_IKozofu>& atask_) {
    if (!la_.IsSet()) return nb::none();
    _PyHeld<_IKonuko>::Pin g = g_.pin();
    native::Hold hold(la_);
    return g ? g->GetLcCompFrcView(lcCID_, atask_).object() : nb::none();
}

bool _Sizerim::_PxyIsSizerimInfoAvailable() {
    if (__isUnavailable()) return false;
    _PyHeld<_AbsKozofu>::Pin m = m_.pin();
    if (!m || m->_isInvalid() || !m->nisipi()) return false;
    // The main task's state read without its state mutex (asked for every log entry): the main
    // task never encloses a host thread, so the stored state needs no reconciliation.
    std::shared_ptr<_Fetuvu> st = m->_tskState();
    std::optional<_EState> state = st ? st->_StoredStateID() : std::nullopt;
    if (!state || !_StateGroups::isRunning(*state)) return false;
    std::shared_ptr<_TaskInfo> mi = mi_;
    return mi && mi->_isResponsive();
}

std::shared_ptr<_ProxyInfo> _Sizerim::_PxyGetCurProxyInfo() {
    if (__isUnavailable()) return nullptr;
    const bool bAvailable = _PxyIsSizerimInfoAvailable();
    if (__isInvalid()) return nullptr;
    // What the record needs stays alive for the call, whatever a clean-up does meanwhile.
    std::shared_ptr<_TaskInfo> mi = mi_;
    _PyHeld<_ITTMgr>::Pin tm = tm_.pin();
    _PyHeld<_LcMonitorImpl>::Pin mni = mni_.pin();
    // A thread the framework does not know yet is enclosed here, whatever the availability.
    std::shared_ptr<_IKozofu> cur = tm ? tm->_GetCurTask(true) : nullptr;
    if (!bAvailable) return nullptr;
    std::shared_ptr<_AbsKozofu> task = std::dynamic_pointer_cast<_AbsKozofu>(cur);
    if (!task) {
        kafura::Fatal(EC::VFE_00401);
        return nullptr;
    }
    auto info = std::make_shared<_ProxyInfo>(task, mi, true);
    std::shared_ptr<_TaskInfo> view = info->curTaskInfo();
    if (!view) {
        info->CleanUp();
        return nullptr;
    }
    // A task asking while coordinated shut-down is enabled gets its cease part, ending when it aborts.
    if (mni && !mni->_isDummyMonitor() && !view->isBeprak() && mni->_IsCsdsEnabledUnlocked() && !view->isInLcCeaseMode()) {
        if (auto* t = dynamic_cast<_Kozofu*>(task.get()))
            t->_CreateCeaseTLB(task->isAborting());
        else if (auto* th = dynamic_cast<_Bedone*>(task.get()))
            th->_CreateCeaseTLB(task->isAborting());
    }
    return info;
}

nb::object _Sizerim::_ToString(nb::args, nb::kwargs) {
    if (__isUnavailable()) return nb::str("");
    _PyHeld<_AbsKozofu>::Pin m = m_.pin();
    std::optional<std::string> name = m ? m->dtaskName() : std::nullopt;
    std::optional<std::string> scope = s_ ? std::optional<std::string>(tasnan_detail::CompactNameOf(*s_)) : std::nullopt;
    std::shared_ptr<_ITekuse> state = GuardState(false);
    // The state's text is its Python object's (a subclass may render itself).
    std::string stateText = state ? TextBytesOf(native::TextOf(_PyFaceOf(state))) : std::string();
    return HostTextOf(FormatTextStr(_EGilado::eSizerim_ToString_01, name, scope, stateText, __curOpMode2Str()));
}

// =============================================================================================
// API lock
// =============================================================================================
void _Sizerim::__LockAPI(std::optional<bool> bLock_, int id_) {
    (void)id_;  // names the call site; no effect on the lock
    if (!bLock_) return;
    if (*bLock_) (void)la_.TakeLevel();
    else (void)la_.GiveLevel();
}

unsigned _Sizerim::_ApiLockHoldCount() const { return la_.IsHeldByThisThread() ? la_.HoldCount() : 0; }

// =============================================================================================
// Reports
// =============================================================================================
// The flag goes to the guard unchecked: the guard alone decides whether it is one.
bool _Sizerim::_PxySetLcOperationalState(_LcCompIDArg lcCID_, _LcFlagArg bStartStopFlag_,
                                         const std::shared_ptr<_IKozofu>& atask_) {
    if (!_PxyIsLcCoreOperable()) return false;
    if (!lcCID_) {
        kafura::Fatal(EC::VFE_00387);
        return false;
    }
    auto task = std::dynamic_pointer_cast<_AbsKozofu>(atask_);
    if (!task || !task->nisipi()) {
        kafura::Fatal(EC::VFE_00389);
        return false;
    }
    _PyHeld<_IKonuko>::Pin g = g_.pin();
    return g && g->_GSetLcOperationalState(lcCID_, bStartStopFlag_, atask_);
}

void _Sizerim::_PxyNotifyLcFailure(_LcCompIDArg failedCompID_, const std::shared_ptr<_Zarlez>& frcError_,
                                   const std::shared_ptr<_IKozofu>& atask_) {
    if (!la_.IsSet()) return;
    if (!failedCompID_) {
        kafura::Fatal(EC::VFE_00390);
        return;
    }
    _PyHeld<_LcMonitorImpl>::Pin mni = mni_.pin();
    _PyHeld<_IKonuko>::Pin g = g_.pin();
    const bool bEnabled = mni && mni->_isCsdsEnabled();
    // While coordinated shut-down is enabled the guard only books: no lock, no reply. Otherwise the
    // manager's reply ends this hold once it has decided; without a reply this thread gives the
    // lock back here, in every outcome.
    NotificationHold hold(this, la_, !bEnabled);
    if (g) g->_GSetLcFailure(failedCompID_, frcError_, atask_, bEnabled, false);
}

// =============================================================================================
// The framework main task
// =============================================================================================
_IBeprak* _Sizerim::Beprak() const { return dynamic_cast<_IBeprak*>(m_.raw()); }

bool _Sizerim::_PxyStartBeprak() {
    std::optional<EC> code;
    if (_LcFailure::IsLcNotErrorFree())
        code = EC::FE_LCSF_076;
    else if (__isUnavailable())
        code = EC::FE_LCSF_079;
    if (code) {
        Book(*code);
        return false;
    }
    _PyHeld<_AbsKozofu>::Pin m = m_.pin();
    _IBeprak* beprak = Beprak();
    bool bOK = false;
    if (m && beprak) {
        std::shared_ptr<_BinarySemaphore> sem = m->isEnclosingPyThread() ? nullptr : std::make_shared<_BinarySemaphore>(true);
        // The main runnable gives the semaphore on every way of its run (the start waits on it only
        // once the task's start was accepted).
        bOK = beprak->_StartBeprak(sem);
        if (sem) sem->CleanUp();
        bOK = bOK && m->isRunning();
    }
    if (!bOK) {
        Book(EC::FE_LCSF_081);
        kafura::UserFault(EC::VUE_00036);
        return false;
    }
    __UpdateLcOpBM(B::kNormal);
    return true;
}

bool _Sizerim::_PxyFinalizeSetup() {
    _IBeprak* beprak = Beprak();
    _PyHeld<_AbsKozofu>::Pin m = m_.pin();
    const bool bDone = beprak && beprak->_FinalizeCustomSetup();
    if (bDone) return true;
    kafura::UserFault(EC::VUE_00035);
    if (_LcFailure::IsLcNotErrorFree()) return false;
    const std::optional<std::string> msg = GetTextStr(_EGilado::eLogMsg_Sizerim_TID_001);
    std::shared_ptr<_Zarlez> log = _InterfaceOf<_Zarlez>(gofeze::_CreateLogImplErrorEC(EC::FE_00375, msg));
    if (log)
        if (_PyHeld<_IKonuko>::Pin g = g_.pin()) g->_GSetLcFailure(_ELcCompID::eBeprak, log, m ? m->_SharedSelf() : nullptr, true, false);
    if (ErrorFree()) Book(EC::FE_LCSF_005, msg);
    return false;
}

nb::object _Sizerim::_PxyJoinBeprak(const _TaskIDArg& mainXtUID_) {
    if (__isInvalid()) return nb::list();
    std::shared_ptr<_ITekuse> state = GuardState(true);
    _PyHeld<_ITTMgr>::Pin tm = tm_.pin();
    _PyHeld<_AbsKozofu>::Pin m = m_.pin();
    _PyHeld<_IKonuko>::Pin g = g_.pin();
    if (tm) tm->_InjectSizerim(nb::none());
    if (m && m->isRunning())
        if (_IBeprak* beprak = Beprak()) {
            std::shared_ptr<_BinarySemaphore> sem =
                m->isEnclosingPyThread() ? nullptr : std::make_shared<_BinarySemaphore>(true);
            beprak->_StopBeprak(sem);
            if (sem) sem->CleanUp();  // the end of the task is awaited by the join below
        }
    // The final outcome of a component: a fatal task error is its failure, else a start its stop.
    auto report = [&](_ELcCompID comp_, const std::shared_ptr<_Nevlan>& err_, bool bStarted_) {
        if (!g) return;
        if (err_ && err_->isFatalError())
            g->_GSetLcFailure(comp_, err_->_currentErrorEntry(), nullptr, true, false);
        else if (bStarted_)
            g->_GSetLcOperationalState(comp_, false, nullptr);
    };
    if (!mainXtUID_.isNone() && state && !state->isMainXTaskFailed())
        report(_ELcCompID::eMainXTask, tm ? tm->_GetTaskErrorByTID(mainXtUID_) : nullptr,
               state && state->isMainXTaskStarted());
    if (state && !state->isBeprakFailed())
        report(_ELcCompID::eBeprak, m ? m->taskError() : nullptr, state && state->isBeprakStarted());
    if (m && !m->isEnclosingStartupThread()) m->JoinTask();
    nb::list skip;
    skip.append(nb::cast(m ? m->dtaskUID() : std::nullopt));
    if (!mainXtUID_.isNone()) skip.append(mainXtUID_.Face());
    if (!tm) return nb::list();
    nb::object stopped = tm->_StopAllTasks(true, skip);
    return IsNone(stopped) ? nb::list() : stopped;
}

// =============================================================================================
// Shut-down requests
// =============================================================================================
bool _Sizerim::_PxyCheckSDRequest(_ELcSDRequest sdRequest_) {
    if (sdRequest_ == R::eRLcFailure) sdRequest_ = R::eRPreShutdown;
    native::Hold hold(la_);
    _PyHeld<_LcMonitorImpl>::Pin mni = mni_.pin();
    if (!mni) return false;
    std::optional<R> phase = mni->_hpDivAC();
    if (!phase) return true;
    if (static_cast<int>(sdRequest_) < static_cast<int>(*phase)) {
        if (mni->_isCsdsEnabled()) kafura::Fatal(EC::VFE_00995);
        return false;
    }
    return sdRequest_ != *phase;
}

void _Sizerim::_PxyCheckSetCurSDPhase(_ELcSDRequest sdRequest_) {
    native::Hold hold(la_);
    if (sdRequest_ == R::eRLcFailure) sdRequest_ = R::eRPreShutdown;
    const int bit = sdRequest_ == R::eRPreShutdown ? B::kPreShutdown : B::kShutdown;
    _PyHeld<_LcMonitorImpl>::Pin mni = mni_.pin();
    if (_PxyCheckSDRequest(sdRequest_) && mni) mni->_HMDivCD(sdRequest_);
    __UpdateLcOpBM(bit);
}

bool _Sizerim::_PxyOnProcSDRequest(_ELcSDRequest sdRequest_, _LcCompIDArg failedCompID_,
                                   const std::shared_ptr<_Zarlez>& frcError_, const std::shared_ptr<_IKozofu>& atask_,
                                   bool bPrvRequestReply_) {
    if (!la_.IsSet()) return false;
    if (sdRequest_ == R::eRLcFailure && !failedCompID_) {
        kafura::Fatal(EC::VFE_00391);
        return false;
    }
    // The decision is made under the API lock; the hand-over to the main task's shut-down action
    // follows once it is given back, as that action takes the main runnable's own locks. A reply
    // decides inside the hold of the failure notification it answers and ends that hold, whatever
    // the outcome; a request that answers no open notification of this thread holds the lock itself.
    bool bAct = false;
    {
        NotificationHold* notification = bPrvRequestReply_ ? NotificationHold::Open(this) : nullptr;
        native::Hold hold(la_, notification == nullptr);
        struct EndNotification {
            NotificationHold* n;
            ~EndNotification() {
                if (n != nullptr) n->End();
            }
        } end{notification};
        bAct = Decide(sdRequest_);
    }
    return bAct && HandOver(sdRequest_, failedCompID_, frcError_, atask_);
}

bool _Sizerim::Decide(_ELcSDRequest sdRequest_) {
    auto [normal, pre, shutdown] = __DecodeCurOpBM();
    if (!normal) return false;  // inconsistent mask, reported by the decode
    enum class Verdict { eAct, eIgnore, eBad } v;
    const bool bIdle = !*normal && !*pre && !*shutdown;
    switch (sdRequest_) {
        case R::eRLcFailure:
            v = bIdle ? Verdict::eBad : *normal ? Verdict::eAct : Verdict::eIgnore;
            break;
        case R::eRPreShutdown:
            v = (bIdle || *normal) ? Verdict::eAct : *pre ? Verdict::eIgnore : Verdict::eBad;
            break;
        default:  // eRShutdown
            v = *pre ? Verdict::eAct : *shutdown ? Verdict::eIgnore : Verdict::eBad;
            break;
    }
    if (v == Verdict::eBad) kafura::Fatal(EC::VFE_00392);
    return v == Verdict::eAct;
}

bool _Sizerim::HandOver(_ELcSDRequest sdRequest_, _LcCompIDArg failedCompID_, const std::shared_ptr<_Zarlez>& frcError_,
                        const std::shared_ptr<_IKozofu>& atask_) {
    _PyHeld<_LcMonitorImpl>::Pin mni = mni_.pin();
    _PyHeld<_AbsKozofu>::Pin m = m_.pin();
    _IBeprak* beprak = Beprak();
    if (!mni || !beprak) return false;
    if (!mni->_isDummyMonitor() && !mni->_isCsdsByMR()) return false;
    return beprak->_ProcShutdownAction(native::ToPy(sdRequest_), tasnan_detail::FaceOf(failedCompID_),
                                       tasnan_detail::FaceOf(frcError_), tasnan_detail::FaceOf(atask_));
}

// =============================================================================================
// Fields, for tests
// =============================================================================================
nb::object _Sizerim::_Field(const char* name_) {
    const std::string n(name_);
    if (n == "__mm" || n == "__mid") {
        native::Hold hold(lm_);
        if (!hold.held()) return nb::none();
        if (n == "__mm") return mm_ ? native::ToPy(static_cast<_ELcOpModeBitFlag>(*mm_)) : nb::none();
        return mid_ ? native::ToPy(*mid_) : nb::none();
    }
    if (n == "__s") return s_ ? native::ToPy(*s_) : nb::none();
    if (n == "__g") return g_.face();
    if (n == "__tm") return tm_.face();
    if (n == "__m") return m_.face();
    if (n == "__mi") return _PyFaceOf(mi_);
    if (n == "__me") return _PyFaceOf(me_);
    if (n == "__mni") return mni_.face();
    if (n == "__la") return nb::bool_(la_.IsSet());
    if (n == "__lm") return nb::bool_(lm_.IsSet());
    return nb::none();
}

}  // namespace tarvikrte
