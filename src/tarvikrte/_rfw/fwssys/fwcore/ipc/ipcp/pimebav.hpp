#pragma once
// Synchronisation resource base: the native lock primitives of the runtime, and the base of the
// framework mutex and semaphores (kind, counter, API lock, resource lock, the public take and give
// operations that report semaphore holds to the synchronisation resource guard, the guard switch).
//
// Native primitives
// -----------------
// The re-entrant lock is the runtime's native::RecursiveLock (locks.hpp): owned by a thread, a
// release by another thread refused, holders that are gone (not in a fork child, parked at exit)
// taken over. _SyncSemaphore (counting, or bounded by a maximum) keeps the host's Semaphore and
// BoundedSemaphore semantics; a release above the maximum is refused. Uncontended takes and gives
// are single atomic operations. Every blocking wait is the runtime's one wait (native::WaitQueue):
//  - releases the GIL when the calling thread holds it (native::GilRelease, which parks a thread
//    that can no longer take it back at exit), so a C++ caller may take and give with or without
//    the GIL;
//  - sleeps until a give, a holder gone or its time is up; on the main thread with the GIL, the
//    host's signal handlers run every native::kSignalSlice, and an exception they raise
//    (KeyboardInterrupt) leaves the wait as nanobind::python_error with nothing taken, as it leaves
//    a host lock's acquire.
// Fork: a semaphore keeps its value in the child; the framework mutex's bookkeeping follows its
// lock (see _SyncResCore).
//
// Resources
// ---------
// A resource's state (kind, counter, locks, mutex owner, initial count) lives in a shared core,
// _SyncResCore. Every operation holds the core for its duration, so a clean-up on another thread
// never takes a lock away from a caller inside an operation; the guard books cores, never Python
// objects, so the guard's bookkeeping needs no GIL. The protocol objects (_SyncResourceBase and
// the classes of duram.hpp) are the faces through which Python and C++ callers use a core.
// A clean-up retires the core first: every thread waiting in a take wakes and the take answers
// false, as a take on an invalid resource does, whoever still holds the resource.
//
// Lock order: lock_order.hpp, rows R1 and R2.
#include <nanobind/nanobind.h>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/fwenum.hpp"
#include "tarvikrte/_native/locks.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"

namespace tarvikrte {

class _Timeout;

// Python name of this module.
inline constexpr const char* PIMEBAV_MODULE = "tarvikrte._rfw.fwssys.fwcore.ipc.ipcp.pimebav";

// =============================================================================================
// Native primitives
// =============================================================================================

// Time-out of a wait in nanoseconds: below 0 waits without limit, 0 only tries.
inline constexpr std::int64_t _SYNC_WAIT_FOREVER = -1;

using _SyncRLock = native::RecursiveLock;

// The wait of _SyncTake once the lock could not be taken at once.
TARVIK_API bool _SyncTakeWaiting(_SyncRLock& lock_, std::int64_t timeoutNs_, const std::atomic<bool>* giveUp_)
    TVK_TRY_ACQUIRE(true, lock_);

// Takes one level of `lock_` (see the file comment for the wait); answers whether it was taken.
// The wait ends untaken once `giveUp_` is set and the lock's waiters are woken (WakeAll). A lock
// that is free or held by this thread is taken by the first try, with no look at the wait's kind.
inline bool _SyncTake(_SyncRLock& lock_, std::int64_t timeoutNs_, const std::atomic<bool>* giveUp_ = nullptr)
    TVK_TRY_ACQUIRE(true, lock_) TVK_NO_THREAD_SAFETY_ANALYSIS {
    if (lock_.try_lock()) return true;
    if (timeoutNs_ == 0) return false;
    return _SyncTakeWaiting(lock_, timeoutNs_, giveUp_);
}

// A counting semaphore, or with a maximum a bounded one.
class TARVIK_API _SyncSemaphore final : private native::Waitable {
public:
    // The text of the host's value error for a release above the maximum.
    static constexpr const char* TOO_MANY_RELEASES = "Semaphore released too many times";

    explicit _SyncSemaphore(long long value_, std::optional<long long> maxValue_ = std::nullopt)
        : v_(value_), max_(maxValue_.value_or(-1)) {}
    _SyncSemaphore(const _SyncSemaphore&) = delete;
    _SyncSemaphore& operator=(const _SyncSemaphore&) = delete;

    // A wait ends untaken once `giveUp_` is set and the waiters are woken (WakeAll), and once the
    // event of `until_` is signalled after its mark.
    bool Acquire(std::int64_t timeoutNs_ = _SYNC_WAIT_FOREVER, const std::atomic<bool>* giveUp_ = nullptr,
                 const native::EventMark* until_ = nullptr) {
        if (TryTake()) return true;
        if (timeoutNs_ == 0) return false;
        return Wait(timeoutNs_, giveUp_, until_);
    }
    // False (nothing changes) when a bounded semaphore is at its maximum.
    bool Release();
    // Wakes every waiter at once; one whose give-up flag is set leaves untaken.
    void WakeAll() { queue_.WakeAll(); }
    long long Value() const { return v_.load(std::memory_order_relaxed); }
    bool IsBounded() const { return max_ >= 0; }

private:
    bool TryTake() {
        long long v = v_.load(std::memory_order_relaxed);
        while (v > 0)
            if (v_.compare_exchange_weak(v, v - 1)) return true;
        return false;
    }
    bool Wait(std::int64_t timeoutNs_, const std::atomic<bool>* giveUp_, const native::EventMark* until_);
    bool TryTakeForWait() override { return TryTake(); }
    bool IsReadyForWait() const override { return HasUnitLeft(); }
    bool HasUnitLeft() const override { return v_.load() > 0; }

    std::atomic<long long> v_;
    const long long max_;
    native::WaitQueue queue_;
};

// =============================================================================================
// Resources
// =============================================================================================
#define TVK_DURAM_TYPE_MEMBERS(X) X(eMutex, 0) X(eSemaphore, 1) X(eBoundedSemaphore, 2)
TARVIK_DECLARE_ENUM(_EDuramType, int, Enum, true, TVK_DURAM_TYPE_MEMBERS)

class _SyncResourceBase;

// The shared state of one resource. Fields that a clean-up empties are kept (so a caller
// inside an operation keeps using them) and marked absent instead. Fork: in the child, a mutex
// held by the forking thread keeps its owner (under the child's thread identifier) and hold
// count; one held by a thread that does not exist there is free.
class TARVIK_API _SyncResCore {
public:
    // "none" of the counter and of the initial count.
    static constexpr long long NONE = std::numeric_limits<long long>::min();
    // "none" of the mutex's owner slot (the free marker, the invalid task identifier, is the
    // smallest integer; runtime thread identifiers are positive).
    static constexpr long long OWNER_NONE = std::numeric_limits<long long>::max();

    _SyncResCore() = default;  // invalid until Init
    ~_SyncResCore();
    _SyncResCore(const _SyncResCore&) = delete;
    _SyncResCore& operator=(const _SyncResCore&) = delete;

    // The set-up once the arguments passed their checks: the resource lock of the kind, the
    // counter, the kind (valid from here on) and the API lock. A mutex's core is listed for fork
    // (its owner slot follows its lock into a child); a semaphore's has nothing to put right there.
    void Init(_EDuramType type_, long long initialCount_);

    // Kind, -1 while invalid (never valid, or cleaned up).
    int type() const { return t_.load(std::memory_order_acquire); }
    bool isValid() const { return type() >= 0; }
    bool isMutex() const { return type() == static_cast<int>(_EDuramType::eMutex); }
    bool isBounded() const { return type() == static_cast<int>(_EDuramType::eBoundedSemaphore); }
    void SetInvalid() { t_.store(-1, std::memory_order_release); }

    // The counter (NONE: none).
    std::atomic<long long> c{NONE};
    // The API lock: guards the bookkeeping of a semaphore's take or give (the counter), a clean-up
    // and the text form (lock_order.hpp, row R2); a mutex's take and give keep their count and
    // owner slot under the mutex itself (duram.cpp). Absent after clean-up (`apiLockPresent`), alive with the core.
    // GIL: a taker may hold it; the wait releases it.
    native::RecursiveLock apiLock{native::LockRow::eResourceApi};
    std::atomic<bool> apiLockPresent{false};
    std::atomic<bool> resLockPresent{false};
    // The resource lock of a mutex (the framework mutex itself; its place in the lock order is the
    // row of lock_order.hpp that names the mutex): what it guards is the caller's. Absent after
    // clean-up (`resLockPresent`), alive with the core; a retired core's waits end untaken. GIL: a
    // taker may hold it; the wait releases it. Made by Init inside the core's own allocation (none
    // of a refused construction), and never replaced: a caller inside an operation keeps it.
    std::optional<native::RecursiveLock> resRLock;
    // The resource lock of a semaphore; the same contract as `resRLock`.
    std::optional<_SyncSemaphore> resSemaphore;
    // Semaphores: the accepted initial count (NONE: none).
    std::atomic<long long> ic{NONE};
    // Mutex: the owner slot, a runtime thread identifier or the free marker (OWNER_NONE: none).
    std::atomic<long long> owner{OWNER_NONE};
    // Set when the clean-up begins, never cleared: every wait for the resource lock ends untaken,
    // and a take that gets through anyway gives back what it took and answers false.
    std::atomic<bool> retired{false};
    // The free marker of the owner slot (set by the mutex).
    std::atomic<long long> freeOwner{OWNER_NONE};

    // The protocol object of the core (nullptr once it is gone); see _SyncResourceBase::_PyFace.
    std::atomic<_SyncResourceBase*> face{nullptr};
    // The class name that text forms show.
    std::atomic<const char*> className{"_SyncResourceBase"};

    // Marks the core retired and wakes every thread waiting for its resource lock.
    void Retire();

    // The semaphore's release on behalf of a holder (counting phase under the API lock, releases
    // after it); the number of releases counted. A mutex answers 0.
    long long TryRelease(long long maxTryNum_);
    // The text forms, or None on an invalid core. Need the GIL.
    nb::object SemaphoreText();
    nb::object MutexText();

private:
    friend struct _SyncForkRegistry;
    std::atomic<int> t_{-1};
    // Its links in the fork registry's list while `forkListed_` (a mutex's core from Init on),
    // under the registry's mutex.
    bool forkListed_ = false;
    _SyncResCore* prev_ = nullptr;
    _SyncResCore* next_ = nullptr;
};
using _SyncResCorePtr = std::shared_ptr<_SyncResCore>;

// The API lock of a core held for a scope, when the core still has one.
class TARVIK_API _SyncApiGuard {
public:
    explicit _SyncApiGuard(_SyncResCore& core_);
    ~_SyncApiGuard();
    _SyncApiGuard(const _SyncApiGuard&) = delete;
    _SyncApiGuard& operator=(const _SyncApiGuard&) = delete;
    bool held() const { return held_; }

private:
    _SyncResCore& core_;
    bool held_ = false;
};

class TARVIK_API _SyncResourceBase : public _AOHooks<_AbsSlotsObject> {
public:
    using _EDuramType = tarvikrte::_EDuramType;

    // Construction with the host's values (checks reported through _Geziner; a refused value
    // leaves an invalid object). Needs the GIL.
    _SyncResourceBase(nb::handle eDuramType_, nb::handle initialCount_);
    // The same checks for C++ values.
    _SyncResourceBase(_EDuramType eDuramType_, long long initialCount_);
    ~_SyncResourceBase() override;

    // ---- kind and counter queries --------------------------------------------------------------
    bool isMutex() const { return core_->isMutex(); }
    bool isSemaphore() const { return core_->type() == static_cast<int>(_EDuramType::eSemaphore); }
    bool isBoundedSemaphore() const { return core_->isBounded(); }
    bool isBinarySemaphore() const;
    std::optional<long long> initialCount() const;
    std::optional<long long> counter() const;

    // ---- public operations ------------------------------------------------------------------
    // `syncPeer_`: none (invalid handle) or a resource; anything else is reported (VFE_00173)
    // after the take. The Python face passes every object as given; C++ callers pass none or a
    // resource. Answers what the concrete take answered (nullopt: none), false when invalid.
    std::optional<bool> Take(nb::handle syncPeer_ = nb::handle());
    std::optional<bool> TakeWait(nb::handle timeout_);
    std::optional<bool> TakeNowait();
    bool Give();
    // C++ callers: a timed take with a time-out object.
    bool TakeWait(const _Timeout& timeout_);
    // C++ callers: a semaphore's take without limit that also ends, untaken, once the event of
    // `until_` is signalled after its mark (the caller then looks at what the event stands for).
    // A mutex answers false.
    bool TakeUntil(const native::EventMark& until_);
    // C++ callers: TakeUntil for the end of a handshake, whose give comes from the other thread
    // (often before the take): never booked with the guard, since the taker holds nothing once it
    // has taken it (a booked take would be given back at the taker's end, leaving the semaphore
    // given for the next handshake).
    bool TakeHandshakeUntil(const native::EventMark& until_);

    // ---- protected-by-convention members (single-underscore names) -----------------------------
    bool _isValid() const { return core_->isValid(); }
    virtual std::optional<long long> _initialCount() const { return 0; }
    std::optional<long long> _counter() const;
    void _SetCounter(std::optional<long long> value_);
    void _IncCounter();
    void _DecCounter();
    static bool _IsDuramGuardEnabled();
    // Open while a task manager exists and the framework is not shutting down.
    static bool _HelperA();
    static void _DepInjection(_EDepInjCmd dinjCmd_, bool bEnabled_);

    // The concrete operations (the base has no body for the first four: NotImplementedError).
    virtual std::optional<bool> _Take();
    // The Python-facing timed take: the _Timeout check (FE_00083), then _TakeWaitNS.
    virtual std::optional<bool> _TakeWait(nb::handle timeout_);
    virtual std::optional<bool> _TakeNowait();
    virtual std::optional<bool> _Give();
    virtual long long _TryRelease(long long maxTryNum_ = 1);

    // The protocol's hooks: _CleanUp (base clean-up) and _ToString, which answers none in the base
    // (so a bare resource renders as the empty text, with nothing reported).
    void _CleanUp() override;
    nb::object _ToString(nb::args args_, nb::kwargs kwargs_) override;

    // The core of this resource (never null).
    const _SyncResCorePtr& _core() const { return core_; }
    // The Python object of `core_`'s resource, or None when it has none (GIL).
    static nb::object _PyFace(const _SyncResCore& core_);
    // The resource a Python object is, or nullptr (GIL).
    static _SyncResourceBase* _FromPython(nb::handle obj_);

protected:
    // A concrete timed take of `timeoutNs_` (0: without limit, like a _Timeout of 0 ns).
    virtual std::optional<bool> _TakeWaitNS(std::int64_t timeoutNs_);
    // The concrete take of TakeUntil (none in the base).
    virtual std::optional<bool> _TakeUntil(const native::EventMark& until_) { return false; }
    // The class name shown in text forms.
    void _SetClassName(const char* name_) { core_->className.store(name_); }
    // The base clean-up's steps, for a derived clean-up that ends while it holds this resource's
    // API lock (`api_`, taken on `_core()`): the same steps as _CleanUp without a second take of
    // the (recursive) lock.
    void _CleanUpUnder(const _SyncApiGuard& api_);

private:
    void Construct(std::optional<_EDuramType> type_, nb::handle initialCount_, long long count_);
    // The last step of a clean-up, under the API lock: no count, and neither lock is present.
    void ClearCounters();
    // The report of a take (true) or give to the guard; `badPeer_` when the peer was no resource.
    void __NotifyDuramGuard(bool bAdding_, const _SyncResCorePtr& syncPeer_, bool badPeer_);

    _SyncResCorePtr core_;
};

}  // namespace tarvikrte

TARVIK_ENUM_CASTER(tarvikrte::_EDuramType)
