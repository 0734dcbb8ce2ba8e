#pragma once
// Process-wide locks of the runtime.
//
// RecursiveLock is the lock the foundation builds on: re-entrant, and every wait releases the GIL
// (see gil.hpp). A waiter that held the GIL takes the lock only once it has the GIL back, so that
// no thread holds the lock while it waits for the GIL. Hold it through std::lock_guard / std::unique_lock so that a Python exception
// passing through C++ releases it.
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
#include "tarvikrte/_native/export.hpp"

namespace tarvikrte::native {

class TARVIK_API RecursiveLock {
public:
    enum class Take { eTaken, eTimedOut, eInterrupted };

    RecursiveLock() = default;
    RecursiveLock(const RecursiveLock&) = delete;
    RecursiveLock& operator=(const RecursiveLock&) = delete;

    void lock();
    bool try_lock();
    // Waits at most `timeout` (negative: forever), and only while `giveUp` is not set; answers
    // whether the lock was taken.
    bool try_lock_for(std::chrono::nanoseconds timeout, const std::atomic<bool>* giveUp = nullptr);
    // A thread that does not hold the lock releases nothing.
    void unlock() { (void)Release(); }

    // As try_lock_for, and on the main thread (with the GIL) the host's signal handlers run after
    // every slice: eInterrupted means a handler raised; its Python error is set and the lock was
    // not taken (the caller raises it, e.g. throw nanobind::python_error()).
    Take TakeInterruptibly(std::chrono::nanoseconds timeout, const std::atomic<bool>* giveUp = nullptr);
    // Wakes every waiter at once; one whose give-up flag is set leaves untaken.
    void WakeAll();
    // One level less; false when the calling thread does not hold the lock.
    bool Release();
    bool IsHeldByThisThread() const;
    // The holder's number of levels; 0 when the lock is free.
    unsigned HoldCount() const;

private:
    bool TryTake(std::uint64_t me_);
    Take Wait(std::chrono::nanoseconds timeout_, bool interruptible_, const std::atomic<bool>* giveUp_);
    // Waits until the lock is taken (`take_`), or only until it is free; false when the time ran
    // out or the give-up flag was set first.
    bool WaitSlices(std::uint64_t me_, std::chrono::steady_clock::time_point deadline_, bool forever_,
                    bool oneSlice_, bool take_, const std::atomic<bool>* giveUp_);

    std::atomic<std::uint64_t> owner_{0};  // the holder's thread tag, 0 when free
    std::atomic<unsigned> count_{0};       // written by the holder only
    std::atomic<std::uint32_t> seq_{0};    // bumped at a release with waiters; they sleep on it
    std::atomic<std::uint32_t> waiters_{0};
};

// Runs `fn` in the child after every fork. For singletons that own other process-wide state
// (for example a thread table).
TARVIK_API void AtForkChild(void (*fn)());

}  // namespace tarvikrte::native
