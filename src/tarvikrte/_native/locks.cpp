#include "tarvikrte/_native/locks.hpp"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <algorithm>
#include <climits>
#include <ctime>
#include <mutex>
#include <new>
#include <vector>
#include "tarvikrte/_native/gil.hpp"

namespace tarvikrte::native {

namespace {

using Clock = std::chrono::steady_clock;

// The longest sleep of a waiter: it then looks again for a holder that is gone, and a take made
// for Python lets the host's signal handlers run.
constexpr std::chrono::milliseconds kSlice{50};

void FutexWait(std::atomic<std::uint32_t>& word_, std::uint32_t expected_, std::chrono::nanoseconds timeout_) {
    const long long ns = std::max<long long>(timeout_.count(), 0);
    timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word_), FUTEX_WAIT_PRIVATE, expected_, &ts, nullptr, 0);
}

void FutexWakeOne(std::atomic<std::uint32_t>& word_) {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void FutexWakeAll(std::atomic<std::uint32_t>& word_) {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word_), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

// Whether a waiter's give-up flag is set.
bool GivenUp(const std::atomic<bool>* giveUp_) { return giveUp_ != nullptr && giveUp_->load(); }

// Child handlers of AtForkChild. Its mutex is held across fork, so the list is whole in the child.
struct ForkHooks {
    // Guards `fns`. A plain mutex: held across fork itself, where no wait may release the GIL.
    // A leaf. GIL: either; held only for a few instructions, so no taker waits long with it.
    std::mutex mutex;
    std::vector<void (*)()> fns;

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
        for (auto fn : h.fns) fn();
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
    return true;
}

bool RecursiveLock::TryTakeForWait() { return TryTake(ThreadTag()); }

bool RecursiveLock::IsReadyForWait() const {
    const std::uint64_t holder = owner_.load();
    return holder == 0 || holder == ThreadTag() || IsThreadGone(holder);
}

// ---------------------------------------------------------------------------------------------
// The wait
// ---------------------------------------------------------------------------------------------
bool WaitQueue::WaitSlices(Waitable& lock_, Deadline deadline_, bool forever_, bool oneSlice_, bool take_,
                           const std::atomic<bool>* giveUp_) {
    waiters_.fetch_add(1);
    // Without `take_` the wait ends as soon as a take could succeed, untaken.
    auto ready = [&] { return take_ ? lock_.TryTakeForWait() : lock_.IsReadyForWait(); };
    bool done = false;
    for (;;) {
        // The flag is read after the sequence: a WakeAll after this reading changes the sequence,
        // so the sleep below cannot miss it.
        const std::uint32_t seen = seq_.load();
        if (GivenUp(giveUp_)) break;
        if (ready()) {
            done = true;
            break;
        }
        const auto now = Clock::now();
        if (!forever_ && now >= deadline_) break;
        std::chrono::nanoseconds slice = kSlice;
        if (!forever_) slice = std::min<std::chrono::nanoseconds>(slice, deadline_ - now);
        // A wake-up for nothing, EINTR or a changed word all end here; the loop looks again.
        FutexWait(seq_, seen, slice);
        if (oneSlice_) {
            done = ready();
            break;
        }
    }
    waiters_.fetch_sub(1);
    if (!done) PassOn(lock_);
    return done;
}

// A wake-up a waiter did not use goes on to the next waiter.
void WaitQueue::PassOn(const Waitable& lock_) {
    if (lock_.HasUnitLeft() && waiters_.load() > 0) FutexWakeOne(seq_);
}

Take WaitQueue::Acquire(Waitable& lock_, std::chrono::nanoseconds timeout_, const WaitPolicy& policy_,
                        const std::atomic<bool>* giveUp_) {
    const bool forever = timeout_.count() < 0;
    const auto deadline = forever ? Clock::time_point::max() : Clock::now() + timeout_;
    // A thread without the GIL waits for the lock and takes it in one go.
    if (!HoldsGil()) return WaitSlices(lock_, deadline, forever, false, true, giveUp_) ? Take::eTaken : Take::eTimedOut;
    // A thread with the GIL takes a lock only once it has the GIL back (unless the policy says
    // otherwise). Taken while the waiter waits for the GIL, the lock would be held meanwhile, and
    // every thread that runs with the GIL and comes to the lock would give the GIL up in turn: a
    // convoy of two thread switches for every take, which lasts for as long as the lock is in
    // demand.
    // That take can be lost again and again to threads that run with the GIL (a sender in a tight
    // loop never lets the waiter in): after a few lost takes the waiter takes the lock while it
    // waits, as a thread without the GIL does, so that every waiter gets the lock in the end.
    const bool bSignals = policy_.interruptible && IsMainThread();
    int lost = 0;
    for (;;) {
        const bool bTakeInWait = lost >= policy_.lostTakesBeforeTakingInTheWait;
        bool ended = false;
        {
            GilRelease release;
            ended = WaitSlices(lock_, deadline, forever, bSignals, bTakeInWait, giveUp_);
        }
        if (bTakeInWait && ended) return Take::eTaken;
        if (lock_.TryTakeForWait()) return Take::eTaken;
        if (ended) ++lost;
        if (GivenUp(giveUp_) || (!forever && Clock::now() >= deadline)) {
            PassOn(lock_);
            return Take::eTimedOut;
        }
        if (bSignals && PyErr_CheckSignals() != 0) return Take::eInterrupted;
    }
}

void WaitQueue::WakeOne() {
    // A waiter counts itself before it looks at the lock, so one that found it taken is counted
    // here, and the bump ends its sleep.
    if (waiters_.load() > 0) {
        seq_.fetch_add(1);
        FutexWakeOne(seq_);
    }
}

void WaitQueue::WakeAll() {
    seq_.fetch_add(1);
    FutexWakeAll(seq_);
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

void RecursiveLock::lock() {
    if (!TryTake(ThreadTag())) (void)Wait(std::chrono::nanoseconds(-1), false, nullptr);
}

bool RecursiveLock::try_lock() { return TryTake(ThreadTag()); }

bool RecursiveLock::try_lock_for(std::chrono::nanoseconds timeout, const std::atomic<bool>* giveUp) {
    if (TryTake(ThreadTag())) return true;
    if (timeout.count() == 0) return false;
    return Wait(timeout, false, giveUp) == Take::eTaken;
}

RecursiveLock::Take RecursiveLock::TakeInterruptibly(std::chrono::nanoseconds timeout, const std::atomic<bool>* giveUp) {
    if (TryTake(ThreadTag())) return Take::eTaken;
    if (timeout.count() == 0) return Take::eTimedOut;
    return Wait(timeout, true, giveUp);
}

bool RecursiveLock::Release() {
    if (owner_.load() != ThreadTag()) return false;
    const unsigned levels = count_.load(std::memory_order_relaxed);
    if (levels > 1) {
        count_.store(levels - 1, std::memory_order_relaxed);
        return true;
    }
    count_.store(0, std::memory_order_relaxed);
    owner_.store(0);
    queue_.WakeOne();
    return true;
}

bool RecursiveLock::IsHeldByThisThread() const { return owner_.load() == ThreadTag(); }

unsigned RecursiveLock::HoldCount() const {
    return owner_.load() == 0 ? 0 : count_.load(std::memory_order_relaxed);
}

void AtForkChild(void (*fn)()) {
    ForkHooks& h = ForkHooks::Get();
    std::lock_guard g(h.mutex);
    h.fns.push_back(fn);
}

}  // namespace tarvikrte::native
