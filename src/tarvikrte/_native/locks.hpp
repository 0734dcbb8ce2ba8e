#pragma once
// Process-wide locks of the runtime.
//
// RecursiveLock is the lock the foundation builds on: re-entrant, blocking waits release the GIL,
// and it survives fork(). After fork only the forking thread exists in the child, so a lock held by
// another parent thread would stay locked forever; every RecursiveLock registers itself and a
// pthread_atfork child handler re-initialises all of them. Hold it through std::lock_guard /
// std::unique_lock so that a Python exception passing through C++ releases it.
#include <chrono>
#include <mutex>
#include "tarvikrte/_native/export.hpp"

namespace tarvikrte::native {

class TARVIK_API RecursiveLock {
public:
    RecursiveLock();
    ~RecursiveLock();
    RecursiveLock(const RecursiveLock&) = delete;
    RecursiveLock& operator=(const RecursiveLock&) = delete;

    void lock();
    bool try_lock();
    // Waits at most `timeout` (negative: forever); answers whether the lock was taken.
    bool try_lock_for(std::chrono::nanoseconds timeout);
    void unlock();

    // Used by the fork handler only.
    void ReinitAfterFork();

private:
    std::recursive_timed_mutex mutex_;
    RecursiveLock* prev_ = nullptr;
    RecursiveLock* next_ = nullptr;
    friend struct LockRegistry;
};

// Runs `fn` in the child after every fork, after the registered locks are re-initialised.
// For singletons that own other process-wide state (for example a thread table).
TARVIK_API void AtForkChild(void (*fn)());

}  // namespace tarvikrte::native
