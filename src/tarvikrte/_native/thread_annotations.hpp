#pragma once
// Lock contracts the compiler checks. Under clang (-Wthread-safety, run by the test command over
// every unit that takes a lock) these mark the runtime's lock types as capabilities, their holds
// as scoped holds, and members as guarded by a lock; under any other compiler they are nothing.
//
// Put them on the declarations:
//   native::RecursiveLock lock_ TVK_ACQUIRED_AFTER(other_);  // ...the lock's contract...
//   std::vector<int> items_ TVK_GUARDED_BY(lock_);
//   void Drop() TVK_REQUIRES(lock_);       // called with lock_ held
//   void Fill() TVK_EXCLUDES(lock_);       // takes lock_ itself
// A runtime lock is held through the one scoped hold, native::Hold (hold.hpp), over a plain
// RecursiveLock member or global, or over a native::SharedLock (the lock of an object that lets go
// of it at its clean-up while callers may still be inside); the hold names the very member, so a
// copy of a lock's pointer locked through a local is no hold the analysis accepts. The framework
// mutex is a capability too: an owner's _MutexPtr member, held through a _MutexHold whose held()
// is the try-acquire (duram.hpp). A standard hold (std::lock_guard) over a RecursiveLock is no hold
// to the analysis.
//
// The test command runs the analysis over every unit that takes a lock, as scripts/thread_safety.py
// finds them in the sources, and a unit of deliberately wrong code (tests/native/tsa_violation.cpp)
// that must fail it. Lock order (TVK_ACQUIRED_AFTER) is checked where a lock is taken whole (a
// hold's constructor over a plain lock); a take that may fail (held(), try_lock, a shared lock) is
// not ordered by the analysis, so for those the written order (_native/lock_order.hpp) is their
// contract, checked by review.

#if defined(__clang__)
#define TVK_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TVK_THREAD_ANNOTATION(x)
#endif

// A type whose objects are locks.
#define TVK_CAPABILITY(name) TVK_THREAD_ANNOTATION(capability(name))
// A type whose objects hold a lock for their lifetime (RAII guards).
#define TVK_SCOPED_CAPABILITY TVK_THREAD_ANNOTATION(scoped_lockable)

// Data read and written only with the lock held.
#define TVK_GUARDED_BY(x) TVK_THREAD_ANNOTATION(guarded_by(x))
// Data behind a pointer read and written only with the lock held (the pointer itself is free).
#define TVK_PT_GUARDED_BY(x) TVK_THREAD_ANNOTATION(pt_guarded_by(x))

// Lock order: this lock is taken only after (before) the named ones, never the other way round.
#define TVK_ACQUIRED_AFTER(...) TVK_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define TVK_ACQUIRED_BEFORE(...) TVK_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))

// Functions: called with the locks held / not held (they take them themselves).
#define TVK_REQUIRES(...) TVK_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define TVK_EXCLUDES(...) TVK_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

// Functions that take or give a lock (the lock operations themselves and the guards).
#define TVK_ACQUIRE(...) TVK_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define TVK_RELEASE(...) TVK_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TVK_TRY_ACQUIRE(...) TVK_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// A function that answers a lock (a member's, for a face or a stand-in that holds it around a call
// of a step that requires it): to the analysis the answer is that member.
#define TVK_RETURN_CAPABILITY(x) TVK_THREAD_ANNOTATION(lock_returned(x))
// A function that answers whether the lock is held, asserting it to the analysis.
#define TVK_ASSERT_CAPABILITY(x) TVK_THREAD_ANNOTATION(assert_capability(x))

// A function the analysis leaves out: its locking is right for reasons it cannot follow (a lock
// handed over across a fork, a hold that depends on a run-time answer). Say why where it is used.
#define TVK_NO_THREAD_SAFETY_ANALYSIS TVK_THREAD_ANNOTATION(no_thread_safety_analysis)
