#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/pimebav.hpp"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <chrono>
#include <new>
#include "tarvikrte/_native/gil.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/rimluf.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/geziner.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/ladin.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/lineba.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/biblum_seam.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/kafura.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_rfwpia/tomvar.hpp"

namespace tarvikrte {

namespace {

long long NativeThreadID() { return static_cast<long long>(::syscall(SYS_gettid)); }

// A wait made with the GIL on the main thread lets the host's signal handlers run (IsMainThread
// answers false to a thread without the GIL).
bool Interruptible() { return native::IsMainThread(); }

// A wait's end as a take's answer; a signal handler's exception (KeyboardInterrupt) is raised.
bool TakenOrRaise(native::Take take_) {
    if (take_ == native::Take::eInterrupted) throw nb::python_error();
    return take_ == native::Take::eTaken;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Primitives
// ---------------------------------------------------------------------------------------------
// The analysis does not follow a take through the lock's own calls here; the declaration states it.
bool _SyncTakeWaiting(_SyncRLock& lock_, std::int64_t timeoutNs_, const std::atomic<bool>* giveUp_)
    TVK_NO_THREAD_SAFETY_ANALYSIS {
    if (!Interruptible()) return lock_.try_lock_for(std::chrono::nanoseconds(timeoutNs_), giveUp_);
    return TakenOrRaise(lock_.TakeInterruptibly(std::chrono::nanoseconds(timeoutNs_), giveUp_));
}

bool _SyncSemaphore::Release() {
    if (max_ < 0) {
        v_.fetch_add(1);
    } else {
        long long v = v_.load(std::memory_order_relaxed);
        do {
            if (v >= max_) return false;
        } while (!v_.compare_exchange_weak(v, v + 1));
    }
    queue_.WakeOne();
    return true;
}

bool _SyncSemaphore::Wait(std::int64_t timeoutNs_, const std::atomic<bool>* giveUp_, const native::EventMark* until_) {
    // A semaphore is taken in the wait from the first sleep on, also by a thread with the GIL.
    const native::WaitPolicy policy{Interruptible(), 0};
    return TakenOrRaise(queue_.Acquire(*this, std::chrono::nanoseconds(timeoutNs_), policy, giveUp_, until_));
}

// ---------------------------------------------------------------------------------------------
// Fork
// ---------------------------------------------------------------------------------------------
// The framework mutex's owner slot and hold count follow its lock into a fork child: held by the
// forking thread, they stay (the owner under the child's thread identifier); held by a thread
// that does not exist in the child, the mutex is free there (its lock is taken over at the next
// take). Every core is registered for this.
struct _SyncForkRegistry {
    // Guards the list of cores. A plain mutex, not the runtime's lock: the fork handlers hold it
    // across the fork itself (the prepare handler takes it, the parent gives it, the child makes it
    // anew), where no wait may release the GIL or look for gone threads, and the child's list of
    // cores must be whole. A leaf. GIL: either; held only for a few instructions.
    std::mutex m;
    _SyncResCore* cores = nullptr;
    long long parentThreadID = 0;

    static _SyncForkRegistry& Get() {
        static _SyncForkRegistry* r = [] {
            auto* reg = new _SyncForkRegistry();  // never destroyed
            pthread_atfork(&Prepare, &Parent, &Child);
            return reg;
        }();
        return *r;
    }

    static void Prepare() {
        _SyncForkRegistry& r = Get();
        r.m.lock();
        r.parentThreadID = NativeThreadID();
    }
    static void Parent() { Get().m.unlock(); }
    static void Child() {
        _SyncForkRegistry& r = Get();
        const long long childThreadID = NativeThreadID();
        for (_SyncResCore* c = r.cores; c != nullptr; c = c->next_) MutexAfterFork(*c, r.parentThreadID, childThreadID);
        new (&r.m) std::mutex();
    }

    static void MutexAfterFork(_SyncResCore& c_, long long parentID_, long long childID_) {
        if (!c_.isMutex() || !c_.resRLock) return;
        const long long o = c_.owner.load();
        if (o == _SyncResCore::OWNER_NONE || o == c_.freeOwner.load()) return;
        if (c_.resRLock->IsHeldByThisThread()) {
            if (o == parentID_) c_.owner.store(childID_);
        } else {
            c_.owner.store(c_.freeOwner.load());
            if (c_.c.load() != _SyncResCore::NONE) c_.c.store(0);
        }
    }

    template <typename T>
    static void Link(T*& head_, T* item_) {
        item_->next_ = head_;
        if (head_ != nullptr) head_->prev_ = item_;
        head_ = item_;
    }
    template <typename T>
    static void Unlink(T*& head_, T* item_) {
        if (item_->prev_ != nullptr) item_->prev_->next_ = item_->next_;
        else head_ = item_->next_;
        if (item_->next_ != nullptr) item_->next_->prev_ = item_->prev_;
    }
};

// ---------------------------------------------------------------------------------------------
// Reports
// ---------------------------------------------------------------------------------------------
namespace {

// An internal-consistency report of the early console logger, from any thread.
void ReportOEC(_EFwErrorCode code_) { kafura::_LogOECAnyThread(code_); }

std::optional<std::string> TextOf(nb::handle obj_) {
    if (!obj_.is_valid() || obj_.is_none()) return std::nullopt;
    return native::Utf8Of(obj_);
}

// A user error with its message, formatted with the GIL.
template <typename... Args>
void ReportErrorEC(_EFwErrorCode code_, _EGilado text_, Args&&... args_) {
    std::optional<std::string> msg;
    if (native::PythonUsable()) {
        native::GilAcquire gil;
        msg = TextOf(FormatText(text_, std::forward<Args>(args_)...));
    }
    tomvar::_LogErrorEC(code_, msg);
}

nb::object IntOrNone(long long v_, long long none_) {
    if (v_ == none_) return nb::none();
    return nb::int_(v_);
}

// The class name a text form shows: the Python class of the resource's object when it has one
// (a Python subclass shows its own name), else the C++ class's.
nb::object ClassNameOf(const _SyncResCore& core_) {
    nb::object face = _SyncResourceBase::_PyFace(core_);
    if (!face.is_none()) return nb::borrow(reinterpret_cast<PyObject*>(Py_TYPE(face.ptr()))).attr("__name__");
    return nb::str(core_.className.load());
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Core
// ---------------------------------------------------------------------------------------------
// Only a core that was listed (a mutex's) takes the registry's mutex at its end.
_SyncResCore::~_SyncResCore() {
    if (!forkListed_) return;
    _SyncForkRegistry& r = _SyncForkRegistry::Get();
    std::lock_guard g(r.m);
    _SyncForkRegistry::Unlink(r.cores, this);
}

void _SyncResCore::Init(_EDuramType type_, long long initialCount_) {
    switch (type_) {
        // The mutex gives its lock its row of the lock order.
        case _EDuramType::eMutex: {
            resRLock.emplace(native::LockRow::eNone);
            // Listed before the core is valid, so before anyone can take its lock: a fork from
            // then on finds it.
            _SyncForkRegistry& r = _SyncForkRegistry::Get();
            std::lock_guard g(r.m);
            _SyncForkRegistry::Link(r.cores, this);
            forkListed_ = true;
            break;
        }
        case _EDuramType::eSemaphore: resSemaphore.emplace(initialCount_); break;
        case _EDuramType::eBoundedSemaphore: resSemaphore.emplace(initialCount_, initialCount_); break;
    }
    resLockPresent.store(true);
    c.store(initialCount_);
    t_.store(static_cast<int>(type_), std::memory_order_release);
    apiLockPresent.store(true);
}

void _SyncResCore::Retire() {
    retired.store(true);
    if (resRLock) resRLock->WakeAll();
    if (resSemaphore) resSemaphore->WakeAll();
}

long long _SyncResCore::TryRelease(long long maxTryNum_) {
    // Only a semaphore that accepted its initial count releases (the base's default answers 0).
    if (!isValid() || isMutex() || !resSemaphore || ic.load() == NONE) return 0;
    if (maxTryNum_ <= 0) {
        if (_SyncResourceBase::_HelperA()) tomvar::_LogOEC(true, _EFwErrorCode::FE_00634);
        return 0;
    }
    long long counted = 0;
    {
        _SyncApiGuard api(*this);
        const bool bounded = isBounded();
        while (maxTryNum_ > 0) {
            const long long cur = c.load();
            if (cur == NONE) break;
            if (bounded && !(cur < ic.load())) break;
            c.store(cur + 1);
            ++counted;
            --maxTryNum_;
        }
    }
    for (long long outstanding = counted; outstanding > 0; --outstanding) {
        if (resSemaphore->Release()) continue;
        if (_SyncResourceBase::_HelperA())
            ReportErrorEC(_EFwErrorCode::UE_00073, _EGilado::eLogMsg_SemaphoreBase_TID_002, outstanding,
                          SemaphoreText(), _SyncSemaphore::TOO_MANY_RELEASES);
        break;
    }
    return counted;
}

nb::object _SyncResCore::SemaphoreText() {
    if (!isValid()) return nb::none();
    _SyncApiGuard api(*this);
    nb::object kind = _Runuti::GetText(isBounded() ? _EGilado::eSemaphoreBase_ToString_01
                                                   : _EGilado::eSemaphoreBase_ToString_02);
    return FormatText(_EGilado::eSemaphoreBase_ToString_03, ClassNameOf(*this), kind,
                      IntOrNone(ic.load(), NONE), IntOrNone(c.load(), NONE));
}

nb::object _SyncResCore::MutexText() {
    if (!isValid() || !apiLockPresent.load()) return nb::none();
    _SyncApiGuard api(*this);
    return FormatText(_EGilado::eMutex_ToString_01, ClassNameOf(*this), IntOrNone(owner.load(), OWNER_NONE),
                      IntOrNone(c.load(), NONE));
}

_SyncApiGuard::_SyncApiGuard(_SyncResCore& core_) : core_(core_) {
    if (!core_.apiLockPresent.load()) return;
    core_.apiLock.lock();
    held_ = true;
}

_SyncApiGuard::~_SyncApiGuard() {
    if (held_) core_.apiLock.Release();
}

// ---------------------------------------------------------------------------------------------
// _SyncResourceBase
// ---------------------------------------------------------------------------------------------
namespace {
std::atomic<bool> g_bSRG_ENABLED{true};

nb::handle IntType() { return nb::handle(reinterpret_cast<PyObject*>(&PyLong_Type)); }

// The identifier of a framework task (read with the GIL, which a C++ caller may not hold).
std::optional<long long> TaskUIDOf(_IKozofu& task_) {
    if (!native::PythonUsable()) return std::nullopt;
    native::GilAcquire gil;
    return task_.dtaskUID();
}
}  // namespace

_SyncResourceBase::_SyncResourceBase(nb::handle eDuramType_, nb::handle initialCount_)
    : core_(std::make_shared<_SyncResCore>()) {
    core_->face.store(this);
    if (!_Geziner::_IsInstance(initialCount_, IntType(), true)) return;
    if (!_Geziner::_IsInstance(eDuramType_, native::FindEnumClass("_EDuramType"), true)) return;
    const std::optional<_EDuramType> type = native::MemberOf<_EDuramType>(eDuramType_);
    if (!type) return;
    int overflow = 0;
    const long long count = PyLong_AsLongLongAndOverflow(initialCount_.ptr(), &overflow);
    if (overflow != 0) throw nb::value_error("initialCount_ is out of the range of a resource's counter");
    Construct(type, initialCount_, count);
}

_SyncResourceBase::_SyncResourceBase(_EDuramType eDuramType_, long long initialCount_)
    : core_(std::make_shared<_SyncResCore>()) {
    core_->face.store(this);
    Construct(eDuramType_, nb::handle(), initialCount_);
}

_SyncResourceBase::~_SyncResourceBase() { core_->face.store(nullptr); }

void _SyncResourceBase::Construct(std::optional<_EDuramType> type_, nb::handle initialCount_, long long count_) {
    auto checkRange = [&](long long lo_, std::optional<long long> hi_) {
        if (count_ >= lo_ && (!hi_ || count_ <= *hi_)) return true;
        // Refused: the check of the base utilities reports it.
        std::optional<native::GilAcquire> gil;
        if (!native::HoldsGil()) gil.emplace();
        nb::object value = initialCount_.is_valid() ? nb::borrow(initialCount_) : nb::int_(count_);
        if (hi_) _Geziner::_CheckRange(value, nb::int_(lo_), nb::int_(*hi_), true);
        else _Geziner::_CheckMinRange(value, nb::int_(lo_), true);
        return false;
    };
    switch (*type_) {
        case _EDuramType::eMutex:
            if (!checkRange(0, 1)) return;
            break;
        case _EDuramType::eBoundedSemaphore:
            if (!checkRange(1, std::nullopt)) return;
            break;
        case _EDuramType::eSemaphore:
            // The host's counting semaphore refuses a negative value with its value error.
            if (count_ < 0) throw nb::value_error("semaphore initial value must be >= 0");
            break;
    }
    core_->Init(*type_, count_);
}

bool _SyncResourceBase::isBinarySemaphore() const {
    if (!isBoundedSemaphore()) return false;
    std::optional<long long> ic = _initialCount();
    return ic && *ic == 1;
}

std::optional<long long> _SyncResourceBase::initialCount() const {
    if (!_isValid()) return std::nullopt;
    return _initialCount();
}

std::optional<long long> _SyncResourceBase::counter() const {
    if (!_isValid()) return std::nullopt;
    _SyncApiGuard api(*core_);
    return _counter();
}

std::optional<long long> _SyncResourceBase::_counter() const {
    const long long v = core_->c.load();
    if (v == _SyncResCore::NONE) return std::nullopt;
    return v;
}

void _SyncResourceBase::_SetCounter(std::optional<long long> value_) { core_->c.store(value_.value_or(_SyncResCore::NONE)); }

// The callers hold the API lock, which orders the counter's changes; the counter is atomic only so
// that the lock-free readers (_counter) never see a torn value.
void _SyncResourceBase::_IncCounter() {
    const long long v = core_->c.load(std::memory_order_relaxed);
    if (v != _SyncResCore::NONE) core_->c.store(v + 1, std::memory_order_relaxed);
}

void _SyncResourceBase::_DecCounter() {
    const long long v = core_->c.load(std::memory_order_relaxed);
    if (v != _SyncResCore::NONE) core_->c.store(v - 1, std::memory_order_relaxed);
}

bool _SyncResourceBase::_IsDuramGuardEnabled() { return g_bSRG_ENABLED.load(std::memory_order_relaxed); }

bool _SyncResourceBase::_HelperA() {
    std::shared_ptr<_IBiblum> tmgr = _TBiblumSeam().Get();
    return tmgr && !tmgr->_HMDivCH();
}

void _SyncResourceBase::_DepInjection(_EDepInjCmd, bool bEnabled_) { g_bSRG_ENABLED.store(bEnabled_); }

std::optional<bool> _SyncResourceBase::Take(nb::handle syncPeer_) {
    if (!_isValid()) return false;
    std::optional<bool> res = _Take();
    if (isMutex()) return res;
    if (res.value_or(false) && _IsDuramGuardEnabled()) {
        _SyncResCorePtr peer;
        bool badPeer = false;
        if (syncPeer_.is_valid() && !syncPeer_.is_none()) {
            if (_SyncResourceBase* p = _FromPython(syncPeer_)) peer = p->_core();
            else badPeer = true;
        }
        __NotifyDuramGuard(true, peer, badPeer);
    }
    return res;
}

std::optional<bool> _SyncResourceBase::TakeWait(nb::handle timeout_) {
    if (!_isValid()) return false;
    std::optional<bool> res = _TakeWait(timeout_);
    if (isMutex()) return res;
    if (res.value_or(false) && _IsDuramGuardEnabled()) __NotifyDuramGuard(true, nullptr, false);
    return res;
}

bool _SyncResourceBase::TakeWait(const _Timeout& timeout_) {
    if (!_isValid()) return false;
    const std::optional<std::int64_t> ns = timeout_.toNSec();
    if (!ns) return false;
    std::optional<bool> res = _TakeWaitNS(*ns);
    if (!isMutex() && res.value_or(false) && _IsDuramGuardEnabled()) __NotifyDuramGuard(true, nullptr, false);
    return res.value_or(false);
}

bool _SyncResourceBase::TakeUntil(const native::EventMark& until_) {
    if (!_isValid()) return false;
    std::optional<bool> res = _TakeUntil(until_);
    if (!isMutex() && res.value_or(false) && _IsDuramGuardEnabled()) __NotifyDuramGuard(true, nullptr, false);
    return res.value_or(false);
}

bool _SyncResourceBase::TakeHandshakeUntil(const native::EventMark& until_) {
    if (!_isValid()) return false;
    return _TakeUntil(until_).value_or(false);
}

std::optional<bool> _SyncResourceBase::TakeNowait() {
    if (!_isValid()) return false;
    std::optional<bool> res = _TakeNowait();
    if (isMutex()) return res;
    if (res.value_or(false) && _IsDuramGuardEnabled()) __NotifyDuramGuard(true, nullptr, false);
    return res;
}

bool _SyncResourceBase::Give() {
    if (!_isValid()) return false;
    const std::optional<bool> res = _Give();
    const bool answer = res.value_or(false);
    if (isMutex()) return answer;
    if (res.has_value() && !*res) return false;
    if (_IsDuramGuardEnabled()) __NotifyDuramGuard(false, nullptr, false);
    return answer;
}

void _SyncResourceBase::__NotifyDuramGuard(bool bAdding_, const _SyncResCorePtr& syncPeer_, bool badPeer_) {
    if (!_isValid() || !_IsDuramGuardEnabled()) return;
    if (badPeer_) {
        ReportOEC(_EFwErrorCode::VFE_00173);
        return;
    }
    std::shared_ptr<_DuramGuard> guard = _DuramGuard::_GetInstance();
    if (!guard) return;
    // A give of a resource that no hold is booked for leaves the books as they are: the giving
    // task (a look-up of the calling thread's task) is not needed for it. A take booked by another
    // thread meanwhile is one booked after this give, as it could have been anyway.
    if (!bAdding_ && !guard->IsBooked(core_)) return;
    std::shared_ptr<_IBiblum> tmgr = _TBiblumSeam().Get();
    if (!tmgr) return;
    std::shared_ptr<_IKozofu> task = tmgr->_GetCurTask();
    if (!task) return;
    const std::optional<long long> tid = TaskUIDOf(*task);
    if (!tid) return;
    if (bAdding_) guard->GuardSyncResource(core_, *tid, syncPeer_);
    else guard->DisregardSyncResource(core_, *tid);
}

namespace {
// The base has no body for the concrete operations (Python: NotImplementedError).
[[noreturn]] void NoBody(const char* what_) {
    PyErr_SetString(PyExc_NotImplementedError, what_);
    throw nb::python_error();
}
}  // namespace

std::optional<bool> _SyncResourceBase::_Take() { NoBody("_Take: the synchronisation resource base has no take of its own"); }

std::optional<bool> _SyncResourceBase::_TakeWait(nb::handle timeout_) {
    if (!_Timeout::IsTimeout(timeout_, true)) return false;
    const _Timeout* t = _Timeout::FromPython(timeout_);
    const std::optional<std::int64_t> ns = t != nullptr ? t->toNSec() : std::nullopt;
    if (!ns) return false;  // a time-out cleaned up already has no span to wait
    return _TakeWaitNS(*ns);
}

std::optional<bool> _SyncResourceBase::_TakeWaitNS(std::int64_t) {
    NoBody("_TakeWait: the synchronisation resource base has no timed take of its own");
}

std::optional<bool> _SyncResourceBase::_TakeNowait() {
    NoBody("_TakeNowait: the synchronisation resource base has no take of its own");
}

std::optional<bool> _SyncResourceBase::_Give() { NoBody("_Give: the synchronisation resource base has no give of its own"); }

long long _SyncResourceBase::_TryRelease(long long) { return 0; }

void _SyncResourceBase::_CleanUp() {
    if (!_isValid()) return;
    core_->SetInvalid();
    _SyncApiGuard api(*core_);
    ClearCounters();
}

void _SyncResourceBase::_CleanUpUnder(const _SyncApiGuard& api_) {
    (void)api_;  // the caller's hold of the API lock, for the steps below
    if (!_isValid()) return;
    core_->SetInvalid();
    ClearCounters();
}

void _SyncResourceBase::ClearCounters() {
    core_->c.store(_SyncResCore::NONE);
    core_->apiLockPresent.store(false);
    core_->resLockPresent.store(false);
}

nb::object _SyncResourceBase::_ToString(nb::args, nb::kwargs) { return nb::none(); }

nb::object _SyncResourceBase::_PyFace(const _SyncResCore& core_) {
    _SyncResourceBase* face = core_.face.load();
    if (face == nullptr) return nb::none();
    // A resource owned by C++ (shared) may be on its way out on another thread: only a live
    // shared owner makes it safe to hand out. One owned by its Python object is destroyed only
    // with the GIL, which the caller holds.
    if (auto sp = face->weak_from_this().lock()) return nb::cast(std::static_pointer_cast<_SyncResourceBase>(sp));
    nb::object found = nb::find(face);
    return found.is_valid() ? found : nb::none();
}

_SyncResourceBase* _SyncResourceBase::_FromPython(nb::handle obj_) { return native::NativeOf<_SyncResourceBase>(obj_); }

}  // namespace tarvikrte
