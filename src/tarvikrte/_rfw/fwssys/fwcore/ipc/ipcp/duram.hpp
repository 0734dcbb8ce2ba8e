#pragma once
// The framework's semaphores and mutex.
//
// The semaphores (counting, bounded, binary) keep the base's counter in step with their native
// semaphore, refuse a give above a bounded semaphore's initial count, give back outstanding takes
// at clean-up and release on behalf of an ended holder (the guard's _TryRelease). The binary
// semaphore, created taken unless asked otherwise, is the start and stop handshake between two
// threads. The mutex is re-entrant and owned by a thread (its runtime identifier); only its owner
// may give it, and it is never booked with the guard: a mutex whose holder ended stays held.
// A clean-up of either wakes every thread waiting in a take, and each take answers false.
//
// C++ users create them with std::make_shared and use the base's public operations (pimebav.hpp)
// from any thread, with or without the GIL; errors are reported through the logging interface
// (tomvar) only while the base's gate _HelperA is open.
#include <memory>
#include <optional>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/pimebav.hpp"

namespace tarvikrte {

// Python name of this module.
inline constexpr const char* DURAM_MODULE = "tarvikrte._rfw.fwssys.fwcore.ipc.ipcp.duram";

class TARVIK_API _SemaphoreBase : public _SyncResourceBase {
public:
    // Python construction (the base checks the count); `bBounded_` by its truth value.
    _SemaphoreBase(nb::handle initialCount_, bool bBounded_);
    _SemaphoreBase(long long initialCount_, bool bBounded_);

    std::optional<bool> _Take() override;
    std::optional<bool> _TakeNowait() override;
    std::optional<bool> _Give() override;
    long long _TryRelease(long long maxTryNum_ = 1) override;
    std::optional<long long> _initialCount() const override;

    void _CleanUp() override;
    nb::object _ToString(nb::args args_, nb::kwargs kwargs_) override;

protected:
    std::optional<bool> _TakeWaitNS(std::int64_t timeoutNs_) override;
    std::optional<bool> _TakeUntil(const native::EventMark& until_) override;

private:
    void Accept();  // a valid semaphore keeps its counter as its initial count
    // Takes a count (waiting as `timeoutNs_` says, and only until the event of `until_` when
    // given) and books it; false when none was taken.
    bool AcquireCount(std::int64_t timeoutNs_, const native::EventMark* until_ = nullptr);
};

class TARVIK_API _Semaphore : public _SemaphoreBase {
public:
    explicit _Semaphore(nb::handle initialCount_);
    explicit _Semaphore(long long initialCount_ = 1);
};

class TARVIK_API _BoundedSemaphore : public _SemaphoreBase {
public:
    explicit _BoundedSemaphore(nb::handle initialCount_);
    explicit _BoundedSemaphore(long long initialCount_);
    // The public initial count: none once invalid.
    std::optional<long long> maxCount() const { return initialCount(); }
};

class TARVIK_API _BinarySemaphore : public _BoundedSemaphore {
public:
    // Bounded with count 1; taken at once when `take_`, a take booked with no task.
    explicit _BinarySemaphore(bool take_ = true);
};

// A capability for clang's thread-safety analysis (thread_annotations.hpp): the data an owner
// guards with its mutex names the owner's _MutexPtr member, and is reached under a _MutexHold.
class TARVIK_API TVK_CAPABILITY("mutex") _Mutex : public _SyncResourceBase {
public:
    // `row_`: the mutex's row of the lock order (native::LockRow::eNone for one the application
    // made); `take_`: the constructing thread takes the mutex (owner, hold count 1).
    explicit _Mutex(native::LockRow row_, bool take_ = false);

    // The free marker of the owner slot (the invalid task identifier), fixed when duram loads.
    static long long _INVALID_TID();
    static void _LoadInvalidTID();

    // The owner slot: a runtime thread identifier, the free marker, or none.
    std::optional<long long> _owner() const;

    // The takes (_TakeNowait, _TakeWaitNS) are outside the analysis: they leave the resource lock
    // taken for their caller, the mutex's holder from then on (who holds it through a _MutexHold).
    std::optional<bool> _Take() override;
    std::optional<bool> _TakeNowait() override TVK_NO_THREAD_SAFETY_ANALYSIS;
    std::optional<bool> _Give() override;
    // For a hold that ends after another thread cleaned the mutex up: gives back this thread's
    // level of the lock itself (the mutex counts nothing any more), so that the thread holds no
    // lock of the cleaned-up mutex from then on.
    void _LeaveCleanedUp() TVK_NO_THREAD_SAFETY_ANALYSIS;

    void _CleanUp() override;
    nb::object _ToString(nb::args args_, nb::kwargs kwargs_) override;

protected:
    std::optional<bool> _TakeWaitNS(std::int64_t timeoutNs_) override TVK_NO_THREAD_SAFETY_ANALYSIS;
};

// A framework mutex as its owner keeps it: shared ownership, and for the analysis the lock
// itself, so that an owner's members name it in their contracts:
//   _MutexPtr ma_;                          // the API mutex: ...
//   _MutexPtr md_ TVK_ACQUIRED_AFTER(ma_);  // the data mutex, taken inside ma_ where both are held
//   std::vector<Entry> table_ TVK_GUARDED_BY(md_);
//   void Drop() TVK_REQUIRES(md_);
// It converts to and from std::shared_ptr<_Mutex>; a local copy of the pointer is no member the
// analysis knows, so a hold names the member itself (the hold keeps its own copy alive).
class TVK_CAPABILITY("mutex") _MutexPtr : public std::shared_ptr<_Mutex> {
public:
    using std::shared_ptr<_Mutex>::shared_ptr;
    _MutexPtr(std::shared_ptr<_Mutex> mtx_) noexcept : std::shared_ptr<_Mutex>(std::move(mtx_)) {}
};

// A framework mutex held for a scope: Take at the start, Give at the end while the mutex is still
// valid, also when an exception passes. An empty pointer holds nothing. The hold keeps its own
// reference to the mutex until it has given it back, so the mutex outlives the hold whatever
// another thread does meanwhile to the member it was taken from (an owner's clean-up empties it).
// A Give that raises at the end of the scope is reported as unraisable.
//
// The take may fail (an empty pointer, a clean-up that ended the wait): for the analysis the hold
// is a scoped capability whose held() is the try-acquire, so guarded data is reached only where
// held() answered true:
//   _MutexHold hold(md_);
//   if (!hold.held()) return false;
//   table_.clear();
// The analysis knows no re-entrant take: a function that runs with the mutex held already says
// so with TVK_REQUIRES instead of taking it again.
class TARVIK_API TVK_SCOPED_CAPABILITY _MutexHold {
public:
    explicit _MutexHold(const _MutexPtr& mtx_, native::Place where_ = native::Place()) TVK_EXCLUDES(mtx_);
    // The same, waiting at most `timeout_` (nullptr: without limit); a time-out is a failed take.
    _MutexHold(const _MutexPtr& mtx_, const _Timeout* timeout_, native::Place where_ = native::Place())
        TVK_EXCLUDES(mtx_);
    // The same only when `take_` (a caller that needs no mutex for its request passes false);
    // held() says whether it took it.
    _MutexHold(const _MutexPtr& mtx_, bool take_, native::Place where_ = native::Place()) TVK_EXCLUDES(mtx_);
    ~_MutexHold() TVK_RELEASE();
    _MutexHold(const _MutexHold&) = delete;
    _MutexHold& operator=(const _MutexHold&) = delete;
    // Whether the take succeeded (false for an empty pointer, and when a clean-up of the mutex
    // ended the wait). Ask once per take: to the analysis each true answer is a take.
    bool held() const TVK_TRY_ACQUIRE(true) { return held_; }
    // Gives the mutex back before the scope ends (nothing when not held), for a call that must
    // not run under it; Retake takes it again and answers as held() does.
    void Release() TVK_RELEASE();
    bool Retake(native::Place where_ = native::Place()) TVK_TRY_ACQUIRE(true);
    // The same as Release for a hold handed on to the steps of a request, which give the mutex
    // back early on their own ways: outside the analysis, which cannot follow a hold handed on (a
    // mutex held so guards no data).
    void GiveBack() TVK_NO_THREAD_SAFETY_ANALYSIS { Release(); }

private:
    // The mutex held (when `held_`); kept alive until it is given back.
    std::shared_ptr<_Mutex> mtx_;
    bool held_ = false;
    // The mutex is of no subclass: the hold runs the mutex's own take and give inline (duram.cpp).
    bool plain_ = false;
};

using _SemaphorePtr = std::shared_ptr<_Semaphore>;
using _BoundedSemaphorePtr = std::shared_ptr<_BoundedSemaphore>;
using _BinarySemaphorePtr = std::shared_ptr<_BinarySemaphore>;

}  // namespace tarvikrte
