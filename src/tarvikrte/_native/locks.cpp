#include "tarvikrte/_native/locks.hpp"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sched.h>
#include <unistd.h>
#include <algorithm>
#include <bit>
#include <climits>
#include <ctime>
#include <iterator>
#include <mutex>
#include <new>
#include <vector>
#include "tarvikrte/_native/epoch.hpp"
#include "tarvikrte/_native/gil.hpp"

namespace tarvikrte::native {

namespace {

using Clock = std::chrono::steady_clock;

// Sleeps while `word_` holds `expected_`, at most `timeout_` (nullptr: without limit). A wake-up,
// a changed word, EINTR and the end of the time all end it alike: the caller looks again.
void FutexWait(std::atomic<std::uint32_t>& word_, std::uint32_t expected_, const std::chrono::nanoseconds* timeout_) {
    timespec ts{};
    if (timeout_ != nullptr) {
        const long long ns = std::max<long long>(timeout_->count(), 0);
        ts = {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    }
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word_), FUTEX_WAIT_PRIVATE, expected_,
            timeout_ != nullptr ? &ts : nullptr, nullptr, 0);
}

void FutexWakeOne(std::atomic<std::uint32_t>& word_) {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void FutexWakeAll(std::atomic<std::uint32_t>& word_) {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word_), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

// Whether a waiter's give-up flag is set.
bool GivenUp(const std::atomic<bool>* giveUp_) { return giveUp_ != nullptr && giveUp_->load(); }

// Whether a wait ends untaken before its time: its give-up flag, or its event.
bool EndsEarly(const std::atomic<bool>* giveUp_, const EventMark* until_) {
    return GivenUp(giveUp_) || (until_ != nullptr && until_->Passed());
}

// Child handlers of AtForkChild. Its mutex is held across fork, so the list is whole in the child.
struct ForkHooks {
    // Guards `fns` and `runFns`. A plain mutex: held across fork itself, where no wait may release
    // the GIL. A leaf. GIL: either; held only for a few instructions, so no taker waits long with it.
    std::mutex mutex;
    std::vector<void (*)()> fns;
    // The forgetters of a foreign run (AtForkChildOfRun): a function, or one with its object.
    struct Forgetter {
        void (*fn)() = nullptr;
        void (*fnOf)(void*) = nullptr;
        void* object = nullptr;
        bool operator==(const Forgetter&) const = default;
    };
    std::vector<Forgetter> runFns;
    // Whether a run of the framework exists in this process (MarkRunInProcess). Read in the child
    // handler, where the forking thread is the only one.
    std::atomic<bool> bRun{false};

    static ForkHooks& Get() {
        static ForkHooks* hooks = [] {
            auto* h = new ForkHooks();  // never destroyed: a fork may come during static destruction
            pthread_atfork(&Prepare, &Parent, &Child);
            return h;
        }();
        return *hooks;
    }
    static void Prepare() { Get().mutex.lock(); }
    static void Parent() { Get().mutex.unlock(); }
    static void Child() {
        ForkHooks& h = Get();
        new (&h.mutex) std::mutex();
        lockcheck::InForkChild(true);
        for (auto fn : h.fns) fn();
        // The parent's run is foreign here: its state is forgotten, and the child has no run.
        if (h.bRun.exchange(false)) {
            for (const Forgetter& f : h.runFns) {
                if (f.fn != nullptr) f.fn();
                else f.fnOf(f.object);
            }
            // What a reader kept of the run's state is read anew.
            BumpStateEpoch();
            BumpDispatchAgentEpoch();
        }
        lockcheck::InForkChild(false);
    }
};

}  // namespace

bool RecursiveLock::TryTake(std::uint64_t me_) {
    std::uint64_t holder = owner_.load();
    if (holder == me_) {
        count_.store(count_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        return true;
    }
    // A holder that is gone (not in this forked child, or parked or ended at exit) will never
    // release: its lock is taken over as if free.
    if (holder != 0 && !IsThreadGone(holder)) return false;
    if (!owner_.compare_exchange_strong(holder, me_)) return false;
    count_.store(1, std::memory_order_relaxed);
    if (holder != 0 && lockcheck::On()) lockcheck::TakenOver(this, row_, heldAt_, heldForApplication_, holder);
    return true;
}

bool RecursiveLock::TryTakeForWait() { return TryTake(ThreadTag()); }

bool RecursiveLock::IsReadyForWait() const {
    const std::uint64_t holder = owner_.load();
    return holder == 0 || holder == ThreadTag() || IsThreadGone(holder);
}

// ---------------------------------------------------------------------------------------------
// The queues that WakeEveryWaiter and the events' signals reach
// ---------------------------------------------------------------------------------------------
// Every queue that has had a sleeping waiter, from its first sleep until its destruction. Listing
// costs one hold of the mutex per queue, not per wait; a wait adds nothing to it.
struct WaitRegistry {
    // Guards the list (every listed queue's links). A plain mutex: held across fork (the prepare
    // handler takes it, the child makes it anew), where no wait may release the GIL. A leaf: a
    // wake-up under it takes nothing. GIL: either; held only while the list is walked or changed.
    std::mutex mutex;
    WaitQueue* head = nullptr;
    // The queues that have a waiter whose wait names an event, while it waits, by the event's bit,
    // and those of mixed events last: a signal wakes only those of its event, however many queues
    // are listed or wait for another event (every task's thread has some).
    static constexpr int kMixed = 32;
    WaitQueue* eventHeads[kMixed + 1] = {};
    std::uint32_t nextEventBit = 1;  // the bit of the next event made
    // The listing's generation: a fork child begins a new one (never 0, the mark of a queue that
    // was never listed).
    std::atomic<std::uint32_t> generation{1};

    static WaitRegistry& Get() {
        static WaitRegistry* r = [] {
            auto* reg = new WaitRegistry();  // never destroyed: queues end after static destruction
            pthread_atfork(&Prepare, &Parent, &Child);
            return reg;
        }();
        return *r;
    }
    static void Prepare() { Get().mutex.lock(); }
    static void Parent() { Get().mutex.unlock(); }
    // The child starts with an empty list: every sleeping waiter was another thread's (the forking
    // thread sleeps in no wait), and a list may name memory that the child reuses (the thread-
    // local queue of a thread that does not exist there). A queue of a former listing counts as
    // unlisted (its generation is past) and lists itself again at its next sleep.
    static void Child() {
        WaitRegistry& r = Get();
        new (&r.mutex) std::mutex();
        r.head = nullptr;
        std::fill(std::begin(r.eventHeads), std::end(r.eventHeads), nullptr);
        r.generation.fetch_add(1);
    }

    // Events are few and made once, for good: a bit each. Should they ever be more than the bits,
    // the later ones share every bit (a signal of theirs wakes every queue that waited for one).
    std::uint32_t NewEventBit() {
        std::lock_guard g(mutex);
        const std::uint32_t b = nextEventBit != 0 ? nextEventBit : ~0U;
        nextEventBit <<= 1;
        return b;
    }

    bool IsListed(const WaitQueue& q_) const { return q_.listed_.load() == generation.load(); }
    void Add(WaitQueue* q_) {
        std::lock_guard g(mutex);
        if (IsListed(*q_)) return;
        q_->prev_ = nullptr;
        q_->next_ = head;
        if (head != nullptr) head->prev_ = q_;
        head = q_;
        q_->listed_.store(generation.load());
    }
    void Remove(WaitQueue* q_) {
        std::lock_guard g(mutex);
        if (!IsListed(*q_)) return;
        if (q_->prev_ != nullptr) q_->prev_->next_ = q_->next_;
        else head = q_->next_;
        if (q_->next_ != nullptr) q_->next_->prev_ = q_->prev_;
        q_->listed_.store(0);
    }
    // A waiter whose wait names an event enters before it first reads the sequence and leaves
    // once it no longer sleeps; its queue is then in the list of that event. A queue whose waiters
    // name different events at once (or an event without a bit of its own) is in the mixed list,
    // which every signal walks. A count of a former listing (before a fork) counts as none.
    static int SlotOf(std::uint32_t bit_) { return std::has_single_bit(bit_) ? std::countr_zero(bit_) : kMixed; }
    void Link(WaitQueue* q_, int slot_) {
        q_->eventSlot_ = slot_;
        q_->eventPrev_ = nullptr;
        q_->eventNext_ = eventHeads[slot_];
        if (q_->eventNext_ != nullptr) q_->eventNext_->eventPrev_ = q_;
        eventHeads[slot_] = q_;
    }
    void Unlink(WaitQueue* q_) {
        if (q_->eventPrev_ != nullptr) q_->eventPrev_->eventNext_ = q_->eventNext_;
        else eventHeads[q_->eventSlot_] = q_->eventNext_;
        if (q_->eventNext_ != nullptr) q_->eventNext_->eventPrev_ = q_->eventPrev_;
    }
    void EnterEventWait(WaitQueue* q_, std::uint32_t bit_) {
        std::lock_guard g(mutex);
        if (q_->eventListed_ != generation.load()) {
            q_->eventWaits_ = 0;
            q_->eventListed_ = generation.load();
        }
        const int slot = SlotOf(bit_);
        if (q_->eventWaits_++ == 0) return Link(q_, slot);
        if (q_->eventSlot_ == slot || q_->eventSlot_ == kMixed) return;
        Unlink(q_);
        Link(q_, kMixed);
    }
    void LeaveEventWait(WaitQueue* q_) {
        std::lock_guard g(mutex);
        if (q_->eventListed_ != generation.load() || q_->eventWaits_ == 0 || --q_->eventWaits_ != 0) return;
        Unlink(q_);
    }
    static void Wake(WaitQueue* q_) {
        q_->seq_.fetch_add(1);
        FutexWakeAll(q_->seq_);
    }
    void WakeEventList(int slot_, std::uint32_t interest_) {
        for (WaitQueue* q = eventHeads[slot_]; q != nullptr; q = q->eventNext_)
            if ((q->interests_.load() & interest_) != 0) Wake(q);
    }
    // Wakes the listed queues that have sleeping waiters, or, with `interest_`, the queues whose
    // waiters wait now for the event of that bit. A waiter counts itself (and records its interest
    // and enters) before it reads the sequence, and a gone holder or a signal is recorded before
    // this walk: a waiter not counted yet sees the change when it looks.
    void WakeAll(std::uint32_t interest_ = 0) {
        std::lock_guard g(mutex);
        if (interest_ != 0) {
            const int slot = SlotOf(interest_);
            for (int i = 0; i < kMixed; ++i)
                if (slot == kMixed || i == slot) WakeEventList(i, interest_);
            WakeEventList(kMixed, interest_);
            return;
        }
        for (WaitQueue* q = head; q != nullptr; q = q->next_)
            if (q->waiters_.load() != 0) Wake(q);
    }
};

void WakeEveryWaiter() { WaitRegistry::Get().WakeAll(); }

WaitEvent::WaitEvent() : bit_(WaitRegistry::Get().NewEventBit()) {}

void WaitEvent::Signal() {
    n_.fetch_add(1);
    WaitRegistry::Get().WakeAll(bit_);
}

WaitEvent& ThreadEnds() {
    static auto* event = new WaitEvent();  // never destroyed: threads end after static destruction
    return *event;
}

WaitQueue::~WaitQueue() {
    if (listed_.load() != 0) WaitRegistry::Get().Remove(this);
}

void WaitQueue::List() { WaitRegistry::Get().Add(this); }

// ---------------------------------------------------------------------------------------------
// The wait
// ---------------------------------------------------------------------------------------------
bool WaitQueue::Block(Waitable& lock_, Deadline deadline_, bool forever_, bool oneSlice_, bool take_,
                      const std::atomic<bool>* giveUp_, const EventMark* until_) {
    if (!WaitRegistry::Get().IsListed(*this)) List();
    // Its interest in its event, before it first looks at the event's mark.
    const bool bEvent = until_ != nullptr && until_->event != nullptr;
    if (bEvent && (interests_.load() & until_->event->bit_) == 0) interests_.fetch_or(until_->event->bit_);
    if (bEvent) WaitRegistry::Get().EnterEventWait(this, until_->event->bit_);
    waiters_.fetch_add(1);
    // Without `take_` the wait ends as soon as a take could succeed, untaken.
    auto ready = [&] { return take_ ? lock_.TryTakeForWait() : lock_.IsReadyForWait(); };
    bool done = false;
    for (;;) {
        // The flag and the event are read after the sequence: a WakeAll after this reading changes
        // the sequence, so the sleep below cannot miss it.
        const std::uint32_t seen = seq_.load();
        if (EndsEarly(giveUp_, until_)) break;
        if (ready()) {
            done = true;
            break;
        }
        const auto now = Clock::now();
        if (!forever_ && now >= deadline_) break;
        std::chrono::nanoseconds left = forever_ ? std::chrono::nanoseconds::max() : deadline_ - now;
        if (oneSlice_) left = std::min<std::chrono::nanoseconds>(left, kSignalSlice);
        FutexWait(seq_, seen, left == std::chrono::nanoseconds::max() ? nullptr : &left);
        if (oneSlice_) {
            done = ready();
            break;
        }
    }
    waiters_.fetch_sub(1);
    if (bEvent) WaitRegistry::Get().LeaveEventWait(this);
    if (!done) PassOn(lock_);
    return done;
}

// A wake-up a waiter did not use goes on to the next waiter.
void WaitQueue::PassOn(const Waitable& lock_) {
    if (lock_.HasUnitLeft() && waiters_.load() > 0) FutexWakeOne(seq_);
}

Take WaitQueue::Acquire(Waitable& lock_, std::chrono::nanoseconds timeout_, const WaitPolicy& policy_,
                        const std::atomic<bool>* giveUp_, const EventMark* until_) {
    const bool forever = timeout_.count() < 0;
    const auto now = Clock::now();
    // Far beyond any real wait: a longer time-out waits without limit.
    const bool unbounded = forever || timeout_ >= Clock::time_point::max() - now;
    const auto deadline = unbounded ? Clock::time_point::max() : now + timeout_;
    // A thread without the GIL waits for the lock and takes it in one go.
    if (!HoldsGil())
        return Block(lock_, deadline, unbounded, false, true, giveUp_, until_) ? Take::eTaken : Take::eTimedOut;
    // A thread with the GIL takes a lock only once it has the GIL back (unless the policy says
    // otherwise). Taken while the waiter waits for the GIL, the lock would be held meanwhile, and
    // every thread that runs with the GIL and comes to the lock would give the GIL up in turn: a
    // convoy of two thread switches for every take, which lasts for as long as the lock is in
    // demand.
    // That take can be lost again and again to threads that run with the GIL (a sender in a tight
    // loop never lets the waiter in): after a few lost takes the waiter takes the lock while it
    // waits, as a thread without the GIL does, so that every waiter gets the lock in the end.
    // From here on the thread holds the GIL at the top of each round: the release below gives it
    // back before the round goes on, or parks the thread for good.
    const bool bSignals = policy_.interruptible && IsMainThreadHoldingGil();
    int lost = 0;
    for (;;) {
        const bool bTakeInWait = lost >= policy_.lostTakesBeforeTakingInTheWait;
        bool ended = false;
        {
            GilRelease release{GilRelease::Held()};
            ended = Block(lock_, deadline, unbounded, bSignals, bTakeInWait, giveUp_, until_);
        }
        if (bTakeInWait && ended) return Take::eTaken;
        if (lock_.TryTakeForWait()) return Take::eTaken;
        if (ended) ++lost;
        // A signal that came in the last sleep is handled before the wait ends either way.
        if (bSignals && PyErr_CheckSignals() != 0) {
            PassOn(lock_);
            return Take::eInterrupted;
        }
        if (EndsEarly(giveUp_, until_) || (!unbounded && Clock::now() >= deadline)) {
            PassOn(lock_);
            return Take::eTimedOut;
        }
    }
}

// A waiter counts itself before it looks at the lock, so one that found it taken is counted by
// the give's look (WakeOne), and the bump ends its sleep.
void WaitQueue::WakeSleeper() {
    seq_.fetch_add(1);
    FutexWakeOne(seq_);
}

void WaitQueue::WakeAll() {
    // As WakeOne: a waiter not counted yet looks after the change its waker made (the fence orders
    // that change, which may be a plain write under a lock, before the count is read).
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (waiters_.load() > 0) {
        seq_.fetch_add(1);
        FutexWakeAll(seq_);
    }
}

Take Sleep(std::chrono::nanoseconds span_, bool interruptible_) {
    if (span_.count() <= 0) return Take::eTimedOut;
    // Nothing ends the sleep but its time (and, on the main thread, a signal handler that raises).
    struct Never final : Waitable {
        bool TryTakeForWait() override { return false; }
        bool IsReadyForWait() const override { return false; }
        bool HasUnitLeft() const override { return false; }
    };
    static Never never;
    thread_local WaitQueue queue;  // one per thread: listed once, not at every sleep
    return queue.Acquire(never, span_, WaitPolicy{interruptible_, 0}, nullptr, nullptr);
}

// ---------------------------------------------------------------------------------------------
// The re-entrant lock
// ---------------------------------------------------------------------------------------------
RecursiveLock::Take RecursiveLock::Wait(std::chrono::nanoseconds timeout_, bool interruptible_,
                                        const std::atomic<bool>* giveUp_) {
    // A waiter that lost this many takes to threads running with the GIL takes in the wait, so
    // that a thread taking and giving in a tight loop cannot keep it out for ever.
    constexpr int kLostTakesBeforeTakingInTheWait = 4;
    return queue_.Acquire(*this, timeout_, WaitPolicy{interruptible_, kLostTakesBeforeTakingInTheWait}, giveUp_);
}

RecursiveLock::Take RecursiveLock::PlainAcquire(std::chrono::nanoseconds timeout_, bool interruptible_,
                                                const std::atomic<bool>* giveUp_) {
    if (TryTake(ThreadTag())) return Take::eTaken;
    if (timeout_.count() == 0) return Take::eTimedOut;
    return Wait(timeout_, interruptible_, giveUp_);
}

// The checked mode's take: checked before it may wait, booked once taken.
RecursiveLock::Take RecursiveLock::CheckedAcquire(std::chrono::nanoseconds timeout_, bool interruptible_,
                                                  const std::atomic<bool>* giveUp_, Place where_) {
    const bool again = owner_.load() == ThreadTag();
    const Place at = lockcheck::BeforeTake(this, row_, where_, again, timeout_.count() != 0);
    const Take t = PlainAcquire(timeout_, interruptible_, giveUp_);
    if (t == Take::eTaken && !again) {
        heldAt_ = at;
        heldForApplication_ = lockcheck::Taken(this, row_, at);
    }
    return t;
}

RecursiveLock::Take RecursiveLock::Acquire(std::chrono::nanoseconds timeout_, bool interruptible_,
                                           const std::atomic<bool>* giveUp_, Place where_) {
    if (lockcheck::On()) [[unlikely]]
        return CheckedAcquire(timeout_, interruptible_, giveUp_, where_);
    // Not taken by TakeQuickly: a thread without a tag yet (its first take) gets it here.
    return PlainAcquire(timeout_, interruptible_, giveUp_);
}

bool RecursiveLock::IsHeldByThisThread() const { return owner_.load() == ThreadTag(); }

unsigned RecursiveLock::HoldCount() const {
    return owner_.load() == 0 ? 0 : count_.load(std::memory_order_relaxed);
}

void TagSpin::lock() noexcept {
    // Free at once, nearly always: taken without the spin's set-up.
    std::uint64_t free = 0;
    if (const std::uint64_t me = ThreadTagIfAny();
        me != 0 && holder_.compare_exchange_strong(free, me, std::memory_order_acquire)) [[likely]]
        return;
    Spin(ThreadTag());
}

void TagSpin::Spin(std::uint64_t me_) noexcept {
    for (unsigned spins = 0;; ++spins) {
        std::uint64_t holder = 0;
        if (holder_.compare_exchange_weak(holder, me_, std::memory_order_acquire)) return;
        // A holder that is gone never lets go: its stretch ended with it.
        if (holder != 0 && spins % 64 == 63 && IsThreadGone(holder) &&
            holder_.compare_exchange_strong(holder, me_, std::memory_order_acquire))
            return;
        if (spins % 64 == 63) sched_yield();
    }
}

void AtForkChild(void (*fn)()) {
    ForkHooks& h = ForkHooks::Get();
    std::lock_guard g(h.mutex);
    h.fns.push_back(fn);
}

void MarkRunInProcess(bool bRun_) { ForkHooks::Get().bRun.store(bRun_); }

namespace {
void AddForgetter(const ForkHooks::Forgetter& f_) {
    ForkHooks& h = ForkHooks::Get();
    std::lock_guard g(h.mutex);
    if (std::find(h.runFns.begin(), h.runFns.end(), f_) == h.runFns.end()) h.runFns.push_back(f_);
}
}  // namespace

void AtForkChildOfRun(void (*forget_)()) { AddForgetter({forget_, nullptr, nullptr}); }

void AtForkChildOfRun(void (*forget_)(void*), void* object_) { AddForgetter({nullptr, forget_, object_}); }

}  // namespace tarvikrte::native
