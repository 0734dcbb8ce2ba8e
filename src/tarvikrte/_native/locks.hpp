#pragma once
// Process-wide locks of the runtime.
//
// RecursiveLock is the lock the foundation builds on: re-entrant, and every wait releases the GIL
// (see gil.hpp). A waiter that held the GIL takes the lock only once it has the GIL back, so that
// no thread holds the lock while it waits for the GIL. Hold it through std::lock_guard /
// std::unique_lock so that a Python exception passing through C++ releases it. It is a capability
// for clang's thread-safety analysis (thread_annotations.hpp), and std::lock_guard over it a
// scoped hold, so members marked as guarded by one are checked at compile time.
//
// It survives fork() as the host's locks do: the child keeps the locks its forking thread held,
// with their hold counts, and a lock held by a thread that does not exist in the child is free
// there. The same holds at exit for threads that the runtime parked or the host ended. A lock
// knows its holder by thread tag (ThreadTag), so neither needs a registry or a fork handler: a
// waiter that finds the holder gone takes the lock over.
//
// Waits run in slices of at most 50 ms. Takes made for Python (TakeInterruptibly) let the host
// run its signal handlers on the main thread after every slice, so that Ctrl-C leaves the wait.
//
// A timed take may name a give-up flag: once the flag is set (and WakeAll called), the wait ends
// untaken, as when its time runs out. The owner of a lock that is being retired sets it so that
// no thread waits for ever for a lock nobody will give.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/thread_annotations.hpp"

namespace tarvikrte::native {

// How a wait for a lock kind ended.
enum class Take { eTaken, eTimedOut, eInterrupted };

// What the runtime's one wait needs of a lock kind (RecursiveLock, the semaphores).
class TARVIK_API Waitable {
public:
    // Takes one unit (a level, a count) for this thread; false when none is to be had now.
    virtual bool TryTakeForWait() = 0;
    // Whether a take could succeed now: a wait made only until then ends there, untaken.
    virtual bool IsReadyForWait() const = 0;
    // Whether a unit is left after a waiter gave up: its unused wake-up goes to the next waiter.
    virtual bool HasUnitLeft() const = 0;

protected:
    ~Waitable() = default;
};

// How a lock kind waits while its caller holds the GIL.
struct WaitPolicy {
    // On the main thread the host's signal handlers run after every slice (a take made for Python).
    bool interruptible = false;
    // Takes lost to threads running with the GIL before the waiter takes while it waits (0: always
    // in the wait).
    int lostTakesBeforeTakingInTheWait = 0;
};

// The waiters of one lock: they sleep on a sequence word that every give with waiters bumps.
// Acquire is the one wait of every lock kind, as the host has one acquire_timed: the deadline,
// slices of at most 50 ms (a holder gone meanwhile is seen, signals are run), wake-ups that find
// nothing (spurious, or taken by another thread first) and EINTR sleep again until the deadline,
// and the GIL is released for every sleep.
class TARVIK_API WaitQueue {
public:
    // Waits at most `timeout_` (negative: forever), and only while `giveUp_` is not set, for a
    // unit of `lock_` after its own take failed.
    Take Acquire(Waitable& lock_, std::chrono::nanoseconds timeout_, const WaitPolicy& policy_,
                 const std::atomic<bool>* giveUp_);
    // After a give: ends one waiter's sleep, when there is one.
    void WakeOne();
    // Ends every waiter's sleep; one whose give-up flag is set leaves untaken.
    void WakeAll();

private:
    using Deadline = std::chrono::steady_clock::time_point;
    bool WaitSlices(Waitable& lock_, Deadline deadline_, bool forever_, bool oneSlice_, bool take_,
                    const std::atomic<bool>* giveUp_);
    void PassOn(const Waitable& lock_);

    std::atomic<std::uint32_t> seq_{0};  // bumped at a give with waiters; they sleep on it
    std::atomic<std::uint32_t> waiters_{0};
};

class TARVIK_API TVK_CAPABILITY("mutex") RecursiveLock final : private Waitable {
public:
    using Take = native::Take;

    RecursiveLock() = default;
    RecursiveLock(const RecursiveLock&) = delete;
    RecursiveLock& operator=(const RecursiveLock&) = delete;

    void lock() TVK_ACQUIRE();
    bool try_lock() TVK_TRY_ACQUIRE(true);
    // Waits at most `timeout` (negative: forever), and only while `giveUp` is not set; answers
    // whether the lock was taken.
    bool try_lock_for(std::chrono::nanoseconds timeout, const std::atomic<bool>* giveUp = nullptr)
        TVK_TRY_ACQUIRE(true);
    // A thread that does not hold the lock releases nothing.
    void unlock() TVK_RELEASE() { (void)Release(); }

    // As try_lock_for, and on the main thread (with the GIL) the host's signal handlers run after
    // every slice: eInterrupted means a handler raised; its Python error is set and the lock was
    // not taken (the caller raises it, e.g. throw nanobind::python_error()).
    Take TakeInterruptibly(std::chrono::nanoseconds timeout, const std::atomic<bool>* giveUp = nullptr);
    // Wakes every waiter at once; one whose give-up flag is set leaves untaken.
    void WakeAll() { queue_.WakeAll(); }
    // One level less; false when the calling thread does not hold the lock.
    bool Release();
    bool IsHeldByThisThread() const;
    // The holder's number of levels; 0 when the lock is free.
    unsigned HoldCount() const;

private:
    bool TryTake(std::uint64_t me_);
    Take Wait(std::chrono::nanoseconds timeout_, bool interruptible_, const std::atomic<bool>* giveUp_);
    bool TryTakeForWait() override;
    bool IsReadyForWait() const override;
    bool HasUnitLeft() const override { return owner_.load() == 0; }

    std::atomic<std::uint64_t> owner_{0};  // the holder's thread tag, 0 when free
    std::atomic<unsigned> count_{0};       // written by the holder only
    WaitQueue queue_;
};

// Runs `fn` in the child after every fork. For singletons that own other process-wide state
// (for example a thread table).
TARVIK_API void AtForkChild(void (*fn)());

}  // namespace tarvikrte::native

// std::lock_guard over the runtime's lock, as the analysis sees it: a scoped hold of the lock.
// The same guard as the library's (take in the constructor, give in the destructor).
template <>
class TVK_SCOPED_CAPABILITY std::lock_guard<tarvikrte::native::RecursiveLock> {
public:
    using mutex_type = tarvikrte::native::RecursiveLock;
    explicit lock_guard(mutex_type& lock_) TVK_ACQUIRE(lock_) : held_(lock_) { held_.lock(); }
    lock_guard(mutex_type& lock_, std::adopt_lock_t) TVK_REQUIRES(lock_) : held_(lock_) {}
    ~lock_guard() TVK_RELEASE() { held_.unlock(); }
    lock_guard(const lock_guard&) = delete;
    lock_guard& operator=(const lock_guard&) = delete;

private:
    mutex_type& held_;
};
