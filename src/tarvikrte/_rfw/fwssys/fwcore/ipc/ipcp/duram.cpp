#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/duram.hpp"

#include <typeinfo>
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_native/gil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/geziner.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/marufe.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_rfwpia/tomvar.hpp"

namespace tarvikrte {

namespace {

// The text of the host's runtime error for a release of a lock the caller does not hold.
constexpr const char* UNACQUIRED_RELEASE = "cannot release un-acquired lock";

std::optional<std::string> TextOf(nb::handle obj_) {
    if (!obj_.is_valid() || obj_.is_none()) return std::nullopt;
    return native::Utf8Of(obj_);
}

// A user error with its message (a text filled in with the GIL), from any thread.
template <typename Render>
void ReportErrorEC(_EFwErrorCode code_, Render&& render_) {
    std::optional<std::string> msg;
    if (native::PythonUsable()) {
        native::GilAcquire gil;
        msg = TextOf(render_());
    }
    tomvar::_LogErrorEC(code_, msg);
}

void ReportOEC(_EFwErrorCode code_) { tomvar::_LogOEC(true, code_); }

long long g_invalidTID = 0;
bool g_invalidTIDLoaded = false;

// A give by a thread that does not hold the mutex's lock. Out of the give's line: its text is
// built only when it is reported.
[[gnu::cold, gnu::noinline]] void ReportUnacquiredRelease(_SyncResCore& core_) {
    if (_SyncResourceBase::_HelperA())
        ReportErrorEC(_EFwErrorCode::UE_00071, [&core_] {
            return FormatText(_EGilado::eLogMsg_Mutex_TID_001, core_.MutexText(), UNACQUIRED_RELEASE);
        });
}

}  // namespace

// =============================================================================================
// Semaphores
// =============================================================================================
_SemaphoreBase::_SemaphoreBase(nb::handle initialCount_, bool bBounded_)
    : _SyncResourceBase(native::ToPy(bBounded_ ? _EDuramType::eBoundedSemaphore : _EDuramType::eSemaphore),
                        initialCount_) {
    Accept();
}

_SemaphoreBase::_SemaphoreBase(long long initialCount_, bool bBounded_)
    : _SyncResourceBase(bBounded_ ? _EDuramType::eBoundedSemaphore : _EDuramType::eSemaphore, initialCount_) {
    Accept();
}

void _SemaphoreBase::Accept() {
    if (!_isValid()) return;
    _core()->ic.store(_core()->c.load());
}

std::optional<long long> _SemaphoreBase::_initialCount() const {
    const long long v = _core()->ic.load();
    if (v == _SyncResCore::NONE) return std::nullopt;
    return v;
}

bool _SemaphoreBase::AcquireCount(std::int64_t timeoutNs_, const native::EventMark* until_) {
    _SyncResCore& core = *_core();
    // A refused construction made no semaphore.
    if (!core.resSemaphore || !core.resSemaphore->Acquire(timeoutNs_, &core.retired, until_)) return false;
    if (core.retired.load()) {
        // Taken while the clean-up began: the count goes back, and the take fails as on an
        // invalid semaphore.
        core.resSemaphore->Release();
        return false;
    }
    _SyncApiGuard api(core);
    _DecCounter();
    return true;
}

std::optional<bool> _SemaphoreBase::_Take() { return AcquireCount(_SYNC_WAIT_FOREVER); }

std::optional<bool> _SemaphoreBase::_TakeWaitNS(std::int64_t timeoutNs_) {
    return AcquireCount(timeoutNs_ == 0 ? _SYNC_WAIT_FOREVER : timeoutNs_);
}

std::optional<bool> _SemaphoreBase::_TakeNowait() { return AcquireCount(0); }

std::optional<bool> _SemaphoreBase::_TakeUntil(const native::EventMark& until_) {
    return AcquireCount(_SYNC_WAIT_FOREVER, &until_);
}

std::optional<bool> _SemaphoreBase::_Give() {
    _SyncResCore& core = *_core();
    if (!core.resSemaphore) return false;
    std::optional<bool> res = true;
    _SyncApiGuard api(core);
    if (isBoundedSemaphore()) {
        const long long c = core.c.load(), ic = core.ic.load();
        const bool belowBound = c != _SyncResCore::NONE && ic != _SyncResCore::NONE && c <= ic - 1;
        if (!belowBound) {
            if (_HelperA()) ReportOEC(_EFwErrorCode::FE_00200);
            return false;
        }
    }
    _IncCounter();
    if (!core.resSemaphore->Release()) {
        res.reset();
        if (_HelperA())
            ReportErrorEC(_EFwErrorCode::UE_00072, [&core] {
                return FormatText(_EGilado::eLogMsg_SemaphoreBase_TID_001, core.SemaphoreText(),
                                  _SyncSemaphore::TOO_MANY_RELEASES);
            });
    }
    return res;
}

long long _SemaphoreBase::_TryRelease(long long maxTryNum_) { return _core()->TryRelease(maxTryNum_); }

void _SemaphoreBase::_CleanUp() {
    if (!_isValid()) return;
    _SyncResCore& core = *_core();
    long long owed = 0;
    {
        _SyncApiGuard api(core);
        const long long c = core.c.load(), ic = core.ic.load();
        if (c != _SyncResCore::NONE && ic != _SyncResCore::NONE) owed = ic - c;
        // Every waiter leaves now, however many takes are owed: none of them gets a count that
        // the gives below put back.
        core.Retire();
    }
    // Given back outside the API lock, so the guard is told while no lock of the semaphore is
    // held: a release by the guard (guard lock, then API lock) can never wait for this clean-up.
    for (; owed > 0; --owed) Give();
    {
        _SyncApiGuard api(core);
        _CleanUpUnder(api);
    }
    core.ic.store(_SyncResCore::NONE);
}

nb::object _SemaphoreBase::_ToString(nb::args, nb::kwargs) { return _core()->SemaphoreText(); }

_Semaphore::_Semaphore(nb::handle initialCount_) : _SemaphoreBase(initialCount_, false) { _SetClassName("_Semaphore"); }
_Semaphore::_Semaphore(long long initialCount_) : _SemaphoreBase(initialCount_, false) { _SetClassName("_Semaphore"); }

_BoundedSemaphore::_BoundedSemaphore(nb::handle initialCount_) : _SemaphoreBase(initialCount_, true) {
    _SetClassName("_BoundedSemaphore");
}
_BoundedSemaphore::_BoundedSemaphore(long long initialCount_) : _SemaphoreBase(initialCount_, true) {
    _SetClassName("_BoundedSemaphore");
}

_BinarySemaphore::_BinarySemaphore(bool take_) : _BoundedSemaphore(1LL) {
    _SetClassName("_BinarySemaphore");
    // Created taken is a signal not given yet, held by nobody: the take is not booked with the
    // guard. Booked, it was given back when the creating task ended, so that a handshake made on
    // it later found it given before its other side gave it, and a queue's give at its clean-up
    // found it at its bound.
    if (take_) (void)_Take();
}

// =============================================================================================
// Mutex
// =============================================================================================
long long _Mutex::_INVALID_TID() {
    if (!g_invalidTIDLoaded) _LoadInvalidTID();
    return g_invalidTID;
}

void _Mutex::_LoadInvalidTID() {
    if (g_invalidTIDLoaded) return;
    g_invalidTID = _Marufe::GetInvalidTaskID();
    g_invalidTIDLoaded = true;
}

_Mutex::_Mutex(native::LockRow row_, bool take_) : _SyncResourceBase(_EDuramType::eMutex, take_ ? 1 : 0) {
    _SetClassName("_Mutex");
    if (!_isValid()) return;
    _SyncResCore& core = *_core();
    core.resRLock->SetRow(row_);
    core.freeOwner.store(_INVALID_TID());
    core.owner.store(_INVALID_TID());
    if (take_) {
        // Held by the constructing thread: the lock really taken, owner and count in step.
        core.resRLock->try_lock();
        core.owner.store(_Marufe::GetCurPyThreadRuntimeID());
    }
}

std::optional<long long> _Mutex::_owner() const {
    const long long v = _core()->owner.load();
    if (v == _SyncResCore::OWNER_NONE) return std::nullopt;
    return v;
}

// A mutex's hold count and owner slot are its holder's own: only the thread that holds the
// resource lock writes them (a take once it has the lock, a give before it lets go of it), so the
// resource lock itself orders them and a take or give takes no API lock for them. Readers only need
// whole values. A clean-up that empties the counter meanwhile wins: the count moves only from the
// value the holder read.
//
// The mutex's own take and give (_Take, _TakeWaitNS, _Give), and through them a hold's
// (_MutexHold), are the code below, each one function without further calls on its usual way.
namespace {

// The hold count one step on from `seen_`, the value the holder read (not NONE); nothing when a
// clean-up emptied it meanwhile.
inline void StepHoldCount(_SyncResCore& core_, long long seen_, long long step_) {
    core_.c.compare_exchange_strong(seen_, seen_ + step_, std::memory_order_relaxed);
}

// The holder's bookkeeping once it has taken the lock of `core_`; false (nothing held) when the
// clean-up began meanwhile.
[[gnu::always_inline]] inline bool BookTake(_SyncResCore& core_) TVK_NO_THREAD_SAFETY_ANALYSIS {
    if (core_.retired.load()) [[unlikely]] {
        // Taken while the clean-up began: given back, and the take fails as on an invalid mutex.
        core_.resRLock->Release();
        return false;
    }
    if (!core_.apiLockPresent.load()) return true;
    if (const long long c = core_.c.load(std::memory_order_relaxed); c != _SyncResCore::NONE)
        StepHoldCount(core_, c, 1);
    core_.owner.store(_Marufe::GetCurPyThreadRuntimeID(), std::memory_order_relaxed);
    return true;
}

// A mutex's take, waiting as `timeoutNs_` says (0: without limit), booked.
[[gnu::always_inline]] inline bool TakeMutex(_SyncResCore& core_, std::int64_t timeoutNs_)
    TVK_NO_THREAD_SAFETY_ANALYSIS {
    // A refused construction made no lock.
    if (!core_.resRLock ||
        !_SyncTake(*core_.resRLock, timeoutNs_ == 0 ? _SYNC_WAIT_FOREVER : timeoutNs_, &core_.retired))
        return false;
    return BookTake(core_);
}

// The refusals of a give (FE_00199: another thread holds the mutex, FE_00632: no count to give
// back), out of the give's line.
[[gnu::cold, gnu::noinline]] void ReportRefusedGive(_EFwErrorCode code_) {
    if (_SyncResourceBase::_HelperA()) ReportOEC(code_);
}

// A mutex's give: false when this thread holds no level of it (the refusals reported), none when
// the lock itself refused the release.
[[gnu::always_inline]] inline std::optional<bool> GiveMutex(_SyncResCore& core_) {
    if (!core_.resRLock) return false;
    if (core_.apiLockPresent.load()) {
        // The holder's own bookkeeping (above); another thread only reads the owner slot.
        const long long owner = core_.owner.load(std::memory_order_relaxed);
        if (owner == core_.freeOwner.load(std::memory_order_relaxed)) return false;
        if (owner != _Marufe::GetCurPyThreadRuntimeID()) [[unlikely]] {
            ReportRefusedGive(_EFwErrorCode::FE_00199);
            return false;
        }
        const long long c = core_.c.load(std::memory_order_relaxed);
        if (c == _SyncResCore::NONE || c <= 0) [[unlikely]] {
            ReportRefusedGive(_EFwErrorCode::FE_00632);
            return false;
        }
        StepHoldCount(core_, c, -1);
        if (c - 1 == 0) core_.owner.store(core_.freeOwner.load(std::memory_order_relaxed), std::memory_order_relaxed);
    }
    if (core_.resRLock->Release()) [[likely]]
        return true;
    ReportUnacquiredRelease(core_);
    return std::nullopt;
}

// What a hold that ends after another thread cleaned the mutex up gives back (_LeaveCleanedUp).
inline void LeaveCleanedUp(_SyncResCore& core_) {
    if (std::optional<_SyncRLock>& l = core_.resRLock) (void)l->Release();
}

}  // namespace

std::optional<bool> _Mutex::_Take() { return TakeMutex(*_core(), 0); }

std::optional<bool> _Mutex::_TakeWaitNS(std::int64_t timeoutNs_) { return TakeMutex(*_core(), timeoutNs_); }

std::optional<bool> _Mutex::_TakeNowait() {
    if (!_core()->resRLock || !_core()->resRLock->try_lock()) return false;
    return BookTake(*_core());
}

std::optional<bool> _Mutex::_Give() { return GiveMutex(*_core()); }

void _Mutex::_LeaveCleanedUp() { LeaveCleanedUp(*_core()); }

void _Mutex::_CleanUp() {
    if (!_isValid()) return;
    _SyncResCore& core = *_core();
    if (!core.apiLockPresent.load()) {
        core.owner.store(_SyncResCore::OWNER_NONE);
        return;
    }
    {
        _SyncApiGuard api(core);
        // Every waiter leaves now: a holder on another thread keeps the lock (its give answers
        // false once the mutex is invalid), so nobody would ever hand it on.
        core.Retire();
        if (core.owner.load() == _Marufe::GetCurPyThreadRuntimeID()) {
            const long long held = core.c.load();
            for (long long i = 0; i < held; ++i) Give();
        }
        _CleanUpUnder(api);
    }
    core.owner.store(_SyncResCore::OWNER_NONE);
}

nb::object _Mutex::_ToString(nb::args, nb::kwargs) { return _core()->MutexText(); }

// ---------------------------------------------------------------------------------------------
// _MutexHold
// ---------------------------------------------------------------------------------------------
// A hold takes and gives as the mutex's Take and Give answer, without their steps for the other
// resource kinds (a mutex is never booked with the resource guard): the validity, then the mutex's
// own take or give (a subclass's, when it has its own). The take is booked under the hold's place
// (native::TakeSite), not one inside the mutex.
namespace {
// Whether `mtx_` is a framework mutex of no subclass: its take and give are the mutex's own, run
// inline by the hold rather than through the virtual call. Asked once per hold.
inline bool IsPlainMutex(const _Mutex& mtx_) { return typeid(mtx_) == typeid(_Mutex); }

// The take of a hold in the checked mode, booked under the hold's place, or on a subclass's mutex.
[[gnu::noinline]] bool HoldTakeBooked(_Mutex& mtx_, bool plain_, native::Place where_) {
    native::TakeSite site(where_);
    if (plain_) return TakeMutex(*mtx_._core(), 0);
    return mtx_._Take().value_or(false);
}

// Outside the checked mode a take books no place, so the plain mutex's take runs as it is.
[[gnu::always_inline]] inline bool HoldTake(_Mutex& mtx_, bool plain_, native::Place where_) {
    if (!mtx_._isValid()) return false;
    if (plain_ && !native::lockcheck::On()) [[likely]]
        return TakeMutex(*mtx_._core(), 0);
    return HoldTakeBooked(mtx_, plain_, where_);
}

// The give at a hold's end or release: the mutex's give while it is valid, else this thread's
// level of the lock of the cleaned-up mutex (_LeaveCleanedUp).
[[gnu::always_inline]] inline void HoldGive(_Mutex& mtx_, bool plain_) {
    if (!mtx_._isValid()) [[unlikely]] {
        LeaveCleanedUp(*mtx_._core());
        return;
    }
    if (plain_) [[likely]]
        (void)GiveMutex(*mtx_._core());
    else
        (void)mtx_._Give();
}
}  // namespace

_MutexHold::_MutexHold(const _MutexPtr& mtx_, native::Place where_) : mtx_(mtx_) {
    if (!this->mtx_) return;
    plain_ = IsPlainMutex(*this->mtx_);
    held_ = HoldTake(*this->mtx_, plain_, where_);
}

_MutexHold::_MutexHold(const _MutexPtr& mtx_, const _Timeout* timeout_, native::Place where_) : mtx_(mtx_) {
    if (!this->mtx_) return;
    plain_ = IsPlainMutex(*this->mtx_);
    if (timeout_ == nullptr) {
        held_ = HoldTake(*this->mtx_, plain_, where_);
        return;
    }
    native::TakeSite site(where_);
    held_ = this->mtx_->TakeWait(*timeout_);
}

_MutexHold::_MutexHold(const _MutexPtr& mtx_, bool take_, native::Place where_) : mtx_(take_ ? mtx_ : nullptr) {
    if (!this->mtx_) return;
    plain_ = IsPlainMutex(*this->mtx_);
    held_ = HoldTake(*this->mtx_, plain_, where_);
}

void _MutexHold::Release() {
    if (!held_) return;
    held_ = false;
    HoldGive(*mtx_, plain_);
}

bool _MutexHold::Retake(native::Place where_) {
    if (!held_ && mtx_) held_ = HoldTake(*mtx_, plain_, where_);
    return held_;
}

_MutexHold::~_MutexHold() {
    if (!held_) return;
    try {
        HoldGive(*mtx_, plain_);
    } catch (nb::python_error& e) {
        e.discard_as_unraisable("giving back a framework mutex");
    } catch (...) {
    }
}

}  // namespace tarvikrte
