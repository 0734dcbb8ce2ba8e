#pragma once
// Process-wide locks of the runtime.
//
// RecursiveLock is the lock the foundation builds on: re-entrant, and every wait releases the GIL
// (see gil.hpp). A waiter that held the GIL takes the lock only once it has the GIL back, so that
// no thread holds the lock while it waits for the GIL. Hold it through native::Hold (hold.hpp),
// the one scoped hold, so that a Python exception passing through C++ releases it. It is a
// capability for clang's thread-safety analysis (thread_annotations.hpp) and the hold a scoped
// one, so members marked as guarded by one are checked at compile time.
//
// It survives fork() as the host's locks do: the child keeps the locks its forking thread held,
// with their hold counts, and a lock held by a thread that does not exist in the child is free
// there. The same holds at exit for threads that the runtime parked or the host ended. A lock
// knows its holder by thread tag (ThreadTag), so neither needs a registry or a fork handler: a
// waiter that finds the holder gone takes the lock over.
//
// Waits sleep until what they wait for happens or their time is up, with no slice of their own:
// a give wakes a waiter, an event (WaitEvent) the waits that name it, and a holder that is gone
// every sleeping waiter of the process, to look again. Only the main thread, in a wait made for Python
// (TakeInterruptibly, the semaphores, Sleep), wakes every kSignalSlice to let the host run its
// signal handlers, so that Ctrl-C leaves the wait as it leaves a host lock's acquire.
//
// A timed take may name a give-up flag: once the flag is set (and WakeAll called), the wait ends
// untaken, as when its time runs out. The owner of a lock that is being retired sets it so that
// no thread waits for ever for a lock nobody will give.
//
// Every lock is made with its row of the lock order (lock_order.hpp), and every take names its
// place (a default argument fills in the caller's file and line): the checked mode (lockcheck.hpp)
// checks each take against the rows held, and reports a take-over of a gone holder's lock.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <type_traits>
#include <utility>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/gil.hpp"
#include "tarvikrte/_native/lock_order.hpp"
#include "tarvikrte/_native/lockcheck.hpp"
#include "tarvikrte/_native/thread_annotations.hpp"

namespace tarvikrte::native {

// How a wait ended: taken (or, for a wait on a condition, the condition holds), untaken (its
// time ran out, its give-up flag was set or its event was signalled), or interrupted by a signal
// handler that raised (its Python error is set).
enum class Take { eTaken, eTimedOut, eInterrupted };

// The longest sleep of the main thread in a wait made for Python: the host's signal handlers run
// between two of them. Other threads sleep until what they wait for happens.
inline constexpr std::chrono::milliseconds kSignalSlice{50};

// A process-wide event that ends the waits made until it: the life cycle's change of mode ends the
// sleeps of the tasks and their blocking pops, so that no task looks at the mode on a timer. A
// waiter reads the event's mark before it looks at what the event stands for, and hands the mark to
// its wait: a signal after that reading ends the wait, one before it was seen by the look. A signal
// wakes only the sleeping waiters of the queues that have waited for the event.
class TARVIK_API WaitEvent {
public:
    WaitEvent();
    WaitEvent(const WaitEvent&) = delete;
    WaitEvent& operator=(const WaitEvent&) = delete;

    std::uint32_t Mark() const { return n_.load(); }
    bool SignalledSince(std::uint32_t mark_) const { return n_.load() != mark_; }
    // Ends every wait that holds an earlier mark. The change it announces is made before.
    void Signal();

private:
    friend class WaitQueue;
    std::atomic<std::uint32_t> n_{0};
    const std::uint32_t bit_;  // the event's bit in a queue's interests; events live for good
};

// A wait's end at an event: the event and the mark its waiter read.
struct EventMark {
    const WaitEvent* event = nullptr;
    std::uint32_t mark = 0;
    bool Passed() const { return event != nullptr && event->SignalledSince(mark); }
};

// The end of a thread that used the runtime (its host thread state is gone by then, so the host
// reports it ended): for a wait that also ends when the thread it waits for ends without doing
// what it waits for.
TARVIK_API WaitEvent& ThreadEnds();

// Ends the sleep of every waiter of the process once: each looks again at what it waits for (a
// holder gone, an event signalled) and sleeps on when nothing changed for it.
TARVIK_API void WakeEveryWaiter();

// What the runtime's one wait needs of a lock kind (RecursiveLock, the semaphores) or a condition.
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
    // On the main thread the host's signal handlers run every kSignalSlice (a wait made for Python).
    bool interruptible = false;
    // Takes lost to threads running with the GIL before the waiter takes while it waits (0: always
    // in the wait).
    int lostTakesBeforeTakingInTheWait = 0;
};

// The waiters of one lock, semaphore or condition: they sleep on a sequence word that every give
// with waiters bumps. Acquire is the one wait of the runtime, as the host has one acquire_timed:
// the deadline, the events that end it early (a give, the give-up flag, an event mark), wake-ups
// that find nothing (spurious, taken by another thread first, an event of another waiter) and
// EINTR sleep again until the deadline, and the GIL is released for every sleep. A queue that has
// had a sleeping waiter is listed process-wide until it is destroyed, so that WakeEveryWaiter and
// the signals of the events its waits named reach it.
class TARVIK_API WaitQueue {
public:
    WaitQueue() = default;
    ~WaitQueue();
    WaitQueue(const WaitQueue&) = delete;
    WaitQueue& operator=(const WaitQueue&) = delete;

    // Waits at most `timeout_` (negative: forever), and only while `giveUp_` is not set and the
    // event of `until_` (when given) has not been signalled since its mark, for a unit of `lock_`
    // after its own take failed.
    Take Acquire(Waitable& lock_, std::chrono::nanoseconds timeout_, const WaitPolicy& policy_,
                 const std::atomic<bool>* giveUp_, const EventMark* until_ = nullptr);
    // After a give: ends one waiter's sleep, when there is one (a give without waiters only reads
    // their count).
    void WakeOne() {
        if (waiters_.load() > 0) WakeSleeper();
    }
    // Ends every waiter's sleep (each looks again); one whose give-up flag is set leaves untaken.
    void WakeAll();

private:
    friend struct WaitRegistry;
    using Deadline = std::chrono::steady_clock::time_point;
    bool Block(Waitable& lock_, Deadline deadline_, bool forever_, bool oneSlice_, bool take_,
               const std::atomic<bool>* giveUp_, const EventMark* until_);
    void PassOn(const Waitable& lock_);
    void List();
    void WakeSleeper();

    std::atomic<std::uint32_t> seq_{0};  // bumped at a give with waiters; they sleep on it
    std::atomic<std::uint32_t> waiters_{0};
    std::atomic<std::uint32_t> listed_{0};  // the generation of its listing (WaitRegistry), 0: none
    // The events its waits have named (their bits): a signal wakes the queues that have the event's
    // bit. Kept once set: a wake-up for an event a later wait does not name only makes it look again.
    std::atomic<std::uint32_t> interests_{0};
    WaitQueue* prev_ = nullptr;          // the list's links, under the registry's mutex
    WaitQueue* next_ = nullptr;
    // Its place among the queues with a waiter on an event, under the registry's mutex: the
    // waiters that wait for an event now, the generation of that count (0: none), the list it is
    // in and its links there.
    std::uint32_t eventWaits_ = 0;
    std::uint32_t eventListed_ = 0;
    int eventSlot_ = 0;
    WaitQueue* eventPrev_ = nullptr;
    WaitQueue* eventNext_ = nullptr;
};

// Waits until `ready_()` answers true, at most `timeout_` (negative: forever), sleeping on `queue_`,
// whose owner calls WakeAll after what `ready_` reads changed; `until_` ends it at its event.
// `ready_` runs without the GIL and must not touch Python. eTaken: the condition holds.
template <class Ready>
Take WaitFor(WaitQueue& queue_, Ready&& ready_, std::chrono::nanoseconds timeout_, const EventMark* until_ = nullptr,
             bool interruptible_ = true) {
    struct Condition final : Waitable {
        explicit Condition(Ready& r_) : r(r_) {}
        bool TryTakeForWait() override { return r(); }
        bool IsReadyForWait() const override { return r(); }
        bool HasUnitLeft() const override { return false; }
        Ready& r;
    } cond(ready_);
    if (ready_()) return Take::eTaken;
    if (timeout_.count() == 0 || (until_ != nullptr && until_->Passed())) return Take::eTimedOut;
    return queue_.Acquire(cond, timeout_, WaitPolicy{interruptible_, 0}, nullptr, until_);
}

// Sleeps `span_` with the GIL released, woken by nothing; with `interruptible_` the main thread
// runs the host's signal handlers every kSignalSlice and leaves at the first that raises
// (eInterrupted, its Python error set).
TARVIK_API Take Sleep(std::chrono::nanoseconds span_, bool interruptible_ = true);

class TARVIK_API TVK_CAPABILITY("mutex") RecursiveLock final : private Waitable {
public:
    using Take = native::Take;

    // `row_`: the lock's row of the lock order (eNone for an application's lock).
    explicit constexpr RecursiveLock(LockRow row_) : row_(row_) {}
    RecursiveLock(const RecursiveLock&) = delete;
    RecursiveLock& operator=(const RecursiveLock&) = delete;

    LockRow Row() const { return row_; }
    // For a lock made by a part that does not know its use (a framework mutex's own lock): its
    // maker gives it its row before the lock is shared.
    void SetRow(LockRow row_) { this->row_ = row_; }

    // A take that finds the lock free, or held by this thread, takes it inline (TakeQuickly);
    // only a lock held by another thread (or the checked mode) goes on to Acquire and the wait.
    void lock(Place where_ = Place()) TVK_ACQUIRE() TVK_NO_THREAD_SAFETY_ANALYSIS {
        if (TakeQuickly()) [[likely]]
            return;
        (void)Acquire(std::chrono::nanoseconds(-1), false, nullptr, where_);
    }
    bool try_lock(Place where_ = Place()) TVK_TRY_ACQUIRE(true) TVK_NO_THREAD_SAFETY_ANALYSIS {
        if (TakeQuickly()) [[likely]]
            return true;
        return Acquire(std::chrono::nanoseconds(0), false, nullptr, where_) == Take::eTaken;
    }
    // Waits at most `timeout` (negative: forever), and only while `giveUp` is not set; answers
    // whether the lock was taken.
    bool try_lock_for(std::chrono::nanoseconds timeout, const std::atomic<bool>* giveUp = nullptr,
                      Place where_ = Place()) TVK_TRY_ACQUIRE(true) TVK_NO_THREAD_SAFETY_ANALYSIS {
        if (TakeQuickly()) [[likely]]
            return true;
        return Acquire(timeout, false, giveUp, where_) == Take::eTaken;
    }
    // A thread that does not hold the lock releases nothing.
    void unlock() TVK_RELEASE() { (void)Release(); }

    // As try_lock_for, and on the main thread (with the GIL) the host's signal handlers run every
    // kSignalSlice: eInterrupted means a handler raised; its Python error is set and the lock was
    // not taken (the caller raises it, e.g. throw nanobind::python_error()).
    Take TakeInterruptibly(std::chrono::nanoseconds timeout, const std::atomic<bool>* giveUp = nullptr,
                           Place where_ = Place()) {
        if (TakeQuickly()) [[likely]]
            return Take::eTaken;
        return Acquire(timeout, true, giveUp, where_);
    }
    // Wakes every waiter at once; one whose give-up flag is set leaves untaken.
    void WakeAll() { queue_.WakeAll(); }
    // One level less; false when the calling thread does not hold the lock. Inline: a thread
    // without a tag has taken no lock, so it gives nothing back and needs none made.
    bool Release() {
        const std::uint64_t me = ThreadTagIfAny();
        if (owner_.load() != me || me == 0) return false;
        const unsigned levels = count_.load(std::memory_order_relaxed);
        if (levels > 1) {
            count_.store(levels - 1, std::memory_order_relaxed);
            return true;
        }
        LetGo();
        return true;
    }
    bool IsHeldByThisThread() const;
    // The holder's number of levels; 0 when the lock is free.
    unsigned HoldCount() const;

private:
    // The take without a call, for the usual case: the checked mode is off, this thread has its
    // tag (a thread's first take makes it in Acquire) and the lock is free or held by this thread.
    // False sends the take on to Acquire, which tries again on its own way.
    bool TakeQuickly() {
        if (lockcheck::On()) [[unlikely]]
            return false;
        const std::uint64_t me = ThreadTagIfAny();
        return me != 0 && TakeAtOnce(me);
    }
    // Every take that TakeQuickly did not take: checked (in the checked mode), then at once, or
    // waiting as `timeout_` says (0: not at all).
    Take Acquire(std::chrono::nanoseconds timeout_, bool interruptible_, const std::atomic<bool>* giveUp_, Place where_);
    // The take without a wait when the lock is free or `me_` (this thread's tag) holds it already;
    // false for anything else, which TryTake and the wait look at (a holder that is gone included).
    bool TakeAtOnce(std::uint64_t me_) {
        std::uint64_t holder = owner_.load();
        if (holder == me_) {
            count_.store(count_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
            return true;
        }
        if (holder != 0 || !owner_.compare_exchange_strong(holder, me_)) return false;
        count_.store(1, std::memory_order_relaxed);
        return true;
    }
    Take CheckedAcquire(std::chrono::nanoseconds timeout_, bool interruptible_, const std::atomic<bool>* giveUp_,
                        Place where_);
    Take PlainAcquire(std::chrono::nanoseconds timeout_, bool interruptible_, const std::atomic<bool>* giveUp_);
    bool TryTake(std::uint64_t me_);
    // The give of the last level: the lock is free from here on, and a waiter is woken. The
    // owner's store and the waiters' count read after it (WakeOne) are both sequentially
    // consistent: a waiter counts itself before it looks at the owner, so either it sees the lock
    // free or this give sees it counted and wakes it.
    void LetGo() {
        count_.store(0, std::memory_order_relaxed);
        if (lockcheck::On()) [[unlikely]]
            lockcheck::Given(this, row_);
        owner_.store(0);
        queue_.WakeOne();
    }
    Take Wait(std::chrono::nanoseconds timeout_, bool interruptible_, const std::atomic<bool>* giveUp_);
    bool TryTakeForWait() override;
    bool IsReadyForWait() const override;
    bool HasUnitLeft() const override { return owner_.load() == 0; }

    std::atomic<std::uint64_t> owner_{0};  // the holder's thread tag, 0 when free
    std::atomic<unsigned> count_{0};       // written by the holder only
    LockRow row_;
    // In the checked mode, where its holder took it and whether for the application (written by
    // the holder, read by a take-over).
    Place heldAt_{nullptr, 0};
    bool heldForApplication_ = false;
    WaitQueue queue_;
};

// A lock for a few instructions that wait for nothing (a shared pointer's copy or swap): a taker
// spins while another thread holds it, and takes it over when that holder is gone, as a
// RecursiveLock does, so that a forked child finds it free when the fork came while another
// thread was inside. Not re-entrant, no row (nothing is taken under it); GIL: either.
class TARVIK_API TagSpin {
public:
    void lock() noexcept;
    void unlock() noexcept { holder_.store(0, std::memory_order_release); }

private:
    // The wait of a take that did not find the spin free at once.
    void Spin(std::uint64_t me_) noexcept;

    std::atomic<std::uint64_t> holder_{0};  // the holder's thread tag, 0 when free
};

// Runs `fn` in the child after every fork. For singletons that own other process-wide state
// (for example a thread table).
TARVIK_API void AtForkChild(void (*fn)());

// A run of the framework belongs to the process that started it. A child forked while it exists
// has none of its threads: there the run is foreign, and the child answers as a process in which
// no run exists, and may start one of its own. The run's root marks the process from the run's
// creation to its release (MarkRunInProcess). In a child forked meanwhile, every owner of
// process-wide state of the run forgets it (AtForkChildOfRun), after the handlers of AtForkChild:
// its slot answers as when no run exists, and what it held is kept for good (KeepForGood) instead
// of being released, since a clean-up would wait for threads that do not exist in the child or
// release what the parent still uses (its shared-memory blocks, child processes, files, sockets).
// A forgetter runs before the host has made its own state anew in the child, as every child
// handler does: it calls no Python, drops no Python object and waits for nothing. The run's mark
// is cleared in the child.
TARVIK_API void MarkRunInProcess(bool bRun_);
TARVIK_API void AtForkChildOfRun(void (*forget_)());
// The same for one object of the run's state: `forget_(object_)`.
TARVIK_API void AtForkChildOfRun(void (*forget_)(void*), void* object_);

// Keeps `value_` for good, never destroyed: what a forked child forgets of a foreign run (a
// shared pointer, a Python reference) is neither released nor cleaned up there.
template <class T>
void KeepForGood(T&& value_) {
    (void)new std::decay_t<T>(std::forward<T>(value_));
}

// Registers `slot_`, a process-wide slot of a run's state (a Python reference, a shared pointer),
// to be emptied in a child forked while the run exists, its value kept for good; answers `slot_`:
//
//     static auto* s = native::RunSlot(new nb::object());
template <class T>
T* RunSlot(T* slot_) {
    AtForkChildOfRun(
        [](void* p_) {
            T& slot = *static_cast<T*>(p_);
            KeepForGood(std::move(slot));
            slot = T();
        },
        slot_);
    return slot_;
}

}  // namespace tarvikrte::native
