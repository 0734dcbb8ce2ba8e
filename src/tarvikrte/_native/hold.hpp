#pragma once
// The one scoped hold of the runtime's locks, and the lock an object shares with the callers
// inside it.
//
// Every runtime lock (RecursiveLock) is held through a native::Hold for a scope: taken in its
// constructor, given back in its destructor, also when an exception passes. To clang's analysis
// (thread_annotations.hpp) a Hold is a scoped capability and the lock it names the capability, so
// members marked TVK_GUARDED_BY(lock) are reached only under a Hold of that very member:
//
//   native::RecursiveLock l_;                      // ...the lock's contract...
//   std::vector<int> items_ TVK_GUARDED_BY(l_);
//
//   native::Hold hold(l_);                         // waits as long as it takes
//   items_.clear();
//
// Every take books the place of its caller (a default argument fills it in) for the checked mode
// of the lock order (lockcheck.hpp).
//
// A take that may fail names the outcome through held(), which is the take to the analysis: the
// guarded data is reached only where it answered true (ask once per take; a whole take above needs
// no held()):
//
//   native::Hold hold(l_, std::chrono::milliseconds(200));
//   if (!hold.held()) return false;
//
// SharedLock is the lock of an object that lets go of it at its clean-up while callers may still be
// inside one of its operations or wait for it: the lock lives until the object and the last of them
// are done with it (each hold keeps its own reference), and a hold made after the object let go, or
// that waited while it let go, holds nothing (held() is false). It is made once and never replaced:
// a lock that may be held is never swapped for another under its holder. Its reference is written
// once, before the lock is published, and never changed after: a hold reads it without a lock of
// its own, so that no thread inside a take at a fork leaves a lock taken in the child. It cannot be copied: the analysis ties
// a hold to the member it names, so a copy locked through a local would be a lock it cannot see.
// Objects that own a lock together (an owner and the access point that installs its lock) each
// keep a SharedLock made from the one lock (Share, Make).
//
// The analysis knows no re-entrant take: a function that runs with the lock held already says so
// with TVK_REQUIRES instead of taking it again.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/locks.hpp"
#include "tarvikrte/_native/thread_annotations.hpp"

namespace tarvikrte::native {

class Hold;

// A lock of a unit's own at namespace scope, e.g. for a start lock:
//
//   constinit Lasting<RecursiveLock> g_startLockHome{LockRow::eStart};
//   RecursiveLock& g_startLock = g_startLockHome.value;
//
// constant-initialised (made before any code runs) and never destroyed, so a fork or a late thread
// during the exit finds it whole; its holds and guards name the reference.
template <class T>
union Lasting {
    template <class... Args>
    constexpr explicit Lasting(Args... args_) : value(args_...) {}
    ~Lasting() {}  // never destroyed: a thread may still take it while the process exits
    Lasting(const Lasting&) = delete;
    Lasting& operator=(const Lasting&) = delete;
    T value;
};

// How a take waits: with Interruptibly, on the main thread with the GIL the host's signal handlers
// run while it waits, and one that raises (Ctrl-C) ends the take with that error raised
// (nb::python_error), nothing held, as it ends a host lock's acquire.
struct Interruptibly {};
inline constexpr Interruptibly kInterruptibly{};

class TARVIK_API TVK_CAPABILITY("mutex") SharedLock {
public:
    // No lock yet: holds hold nothing until Make.
    SharedLock() = default;
    SharedLock(const SharedLock&) = delete;
    SharedLock& operator=(const SharedLock&) = delete;

    // Gives the object its lock, a new one of row `row_` or `lock_` that another owner shares;
    // once only (a lock is never replaced, and none comes back after Drop). Answers whether it did.
    bool Make(LockRow row_) { return Make(std::make_shared<RecursiveLock>(row_)); }
    bool Make(std::shared_ptr<RecursiveLock> lock_);
    // Lets go of the lock for good: a hold made from now on, or waiting now, holds nothing; a
    // holder keeps the lock until it gives it back. The objects that invalidate themselves under
    // their lock call it from under a hold.
    void Drop();
    // Whether the object has its lock (made and not dropped), and whether it let go of it.
    bool IsSet() const { return raw_.load(std::memory_order_acquire) != nullptr; }
    bool IsDropped() const { return made_.load() && !IsSet(); }
    // The lock, for another owner that shares it (its Make), or null.
    std::shared_ptr<RecursiveLock> Share() const;
    bool IsHeldByThisThread() const;
    // The holder's number of levels; 0 when the lock is free or let go of.
    unsigned HoldCount() const;

    // The lock's own operations, for an owner whose levels are handed over between the steps of
    // a request instead of held for a scope (the log manager's API lock); everywhere else a Hold.
    // TakeLevel waits as long as it takes; a signal handler that raises ends the wait with its
    // error (see Interruptibly), and it answers false once the object let go of the lock.
    // GiveLevel gives one level back; false when this thread held none or the lock is let go of
    // (its holders' levels went with it).
    bool TakeLevel(Place where_ = Place()) TVK_TRY_ACQUIRE(true);
    bool TakeLevel(Interruptibly, Place where_ = Place()) TVK_TRY_ACQUIRE(true);
    bool GiveLevel() TVK_RELEASE();

private:
    friend class Hold;
    bool TakeOneLevel(bool interruptibly_, Place where_);
    // The lock while the object has it (published), else null; a holder keeps its own reference.
    std::shared_ptr<RecursiveLock> Published() const;

    // The lock, written once by Make before `raw_` publishes it, and kept after Drop until the
    // object ends (a hold that copied it keeps its own reference for longer).
    std::shared_ptr<RecursiveLock> lock_;
    // The same lock as a plain pointer while the object has it: set by Make after `lock_`, cleared
    // by Drop. What a take reads first and looks at again once it has the lock.
    std::atomic<RecursiveLock*> raw_{nullptr};
    std::atomic<bool> made_{false};
};

class TARVIK_API TVK_SCOPED_CAPABILITY Hold {
public:
    // Takes `lock_`, waiting as long as it takes. Made and ended where it is used (a hold of a
    // plain lock is the lock's take and give, nothing more).
    explicit Hold(RecursiveLock& lock_, Place where_ = Place()) TVK_ACQUIRE(lock_) : lock_(&lock_), held_(true) {
        lock_.lock(where_);
    }
    // The same; a signal handler that raises ends the wait with its error (see Interruptibly).
    Hold(RecursiveLock& lock_, Interruptibly, Place where_ = Place()) TVK_ACQUIRE(lock_);
    // Takes `lock_`, waiting at most `timeout_` (negative: forever) and only while `giveUp_` is
    // unset; held() says whether it did.
    Hold(RecursiveLock& lock_, std::chrono::nanoseconds timeout_, const std::atomic<bool>* giveUp_ = nullptr,
         Place where_ = Place()) TVK_EXCLUDES(lock_);
    // Takes this thread's level of `lock_`, already taken (lock()), to give it back at the end.
    Hold(RecursiveLock& lock_, std::adopt_lock_t) TVK_REQUIRES(lock_) : lock_(&lock_), held_(true) {}
    // Takes `lock_` while its object has it, waiting as long as it takes; held() says whether it
    // did (false once the object let go of it, also when it did so during the wait).
    explicit Hold(const SharedLock& lock_, Place where_ = Place()) TVK_EXCLUDES(lock_);
    Hold(const SharedLock& lock_, Interruptibly, Place where_ = Place()) TVK_EXCLUDES(lock_);
    // The same only when `take_` (a caller that holds the lock some other way already passes
    // false); held() says whether it took it.
    Hold(const SharedLock& lock_, bool take_, Place where_ = Place()) TVK_EXCLUDES(lock_);
    // The analysis sees the give through the annotation; the body gives only what was taken.
    ~Hold() TVK_RELEASE() TVK_NO_THREAD_SAFETY_ANALYSIS {
        if (held_) lock_->unlock();
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

    // Whether the take succeeded. To the analysis each true answer is a take: ask once per take.
    bool held() const TVK_TRY_ACQUIRE(true) { return held_; }
    // The same as a plain answer, no take to the analysis: for code that keeps track of holds
    // opened elsewhere (an outer call's hold that a nested call ends).
    bool IsHolding() const { return held_; }
    // Gives the lock back before the scope ends (nothing when not held), for a call that must not
    // run under it; Retake takes it again (waiting as long as it takes, and for a shared lock only
    // while its object has it) and answers as held() does.
    void Release() TVK_RELEASE();
    bool Retake(Place where_ = Place()) TVK_TRY_ACQUIRE(true);

private:
    void TakeShared(const SharedLock& lock_, bool interruptibly_, Place where_);

    RecursiveLock* lock_ = nullptr;           // the lock taken, or null
    std::shared_ptr<RecursiveLock> shared_;   // a shared lock's own reference, kept until given back
    const SharedLock* owner_ = nullptr;       // the shared lock's holder object
    bool held_ = false;
};

}  // namespace tarvikrte::native
