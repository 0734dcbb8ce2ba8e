#include "tarvikrte/_native/hold.hpp"

#include <nanobind/nanobind.h>
#include <utility>

namespace tarvikrte::native {

namespace {

// Takes `lock_` for good; with `interruptibly_`, a signal handler that raised ends the wait with its
// error, nothing taken.
void TakeWhole(RecursiveLock& lock_, bool interruptibly_) TVK_NO_THREAD_SAFETY_ANALYSIS {
    if (!interruptibly_) {
        lock_.lock();
        return;
    }
    if (lock_.TakeInterruptibly(std::chrono::nanoseconds(-1)) == RecursiveLock::Take::eInterrupted)
        throw nanobind::python_error();
}

}  // namespace

// ---- SharedLock -------------------------------------------------------------------------------

bool SharedLock::Make(std::shared_ptr<RecursiveLock> lock_) {
    if (!lock_ || made_.exchange(true)) return false;
    RecursiveLock* raw = lock_.get();
    this->lock_.store(std::move(lock_), std::memory_order_release);
    raw_.store(raw, std::memory_order_release);
    return true;
}

void SharedLock::Drop() {
    made_.store(true);
    raw_.store(nullptr, std::memory_order_release);
    // The last reference may go with this store: a hold still inside keeps its own.
    lock_.store(nullptr, std::memory_order_release);
}

bool SharedLock::IsHeldByThisThread() const {
    std::shared_ptr<RecursiveLock> l = lock_.load(std::memory_order_acquire);
    return l && l->IsHeldByThisThread();
}

unsigned SharedLock::HoldCount() const {
    std::shared_ptr<RecursiveLock> l = lock_.load(std::memory_order_acquire);
    return l ? l->HoldCount() : 0;
}

bool SharedLock::TakeLevel() TVK_NO_THREAD_SAFETY_ANALYSIS { return TakeOneLevel(false); }

bool SharedLock::TakeLevel(Interruptibly) TVK_NO_THREAD_SAFETY_ANALYSIS { return TakeOneLevel(true); }

bool SharedLock::TakeOneLevel(bool interruptibly_) TVK_NO_THREAD_SAFETY_ANALYSIS {
    std::shared_ptr<RecursiveLock> l = lock_.load(std::memory_order_acquire);
    if (!l) return false;
    TakeWhole(*l, interruptibly_);
    if (raw_.load(std::memory_order_acquire) == l.get()) return true;
    l->unlock();  // let go of while this take waited
    return false;
}

bool SharedLock::GiveLevel() TVK_NO_THREAD_SAFETY_ANALYSIS {
    std::shared_ptr<RecursiveLock> l = lock_.load(std::memory_order_acquire);
    return l && l->Release();
}

// ---- Hold -------------------------------------------------------------------------------------
// The lock operations below are the hold's own: the analysis sees them through the annotations of
// the declarations.

Hold::Hold(RecursiveLock& lock_) : lock_(&lock_) {
    TakeWhole(lock_, false);
    held_ = true;
}

Hold::Hold(RecursiveLock& lock_, Interruptibly) : lock_(&lock_) {
    TakeWhole(lock_, true);
    held_ = true;
}

Hold::Hold(RecursiveLock& lock_, std::chrono::nanoseconds timeout_, const std::atomic<bool>* giveUp_)
    : lock_(&lock_) {
    held_ = lock_.try_lock_for(timeout_, giveUp_);
}

Hold::Hold(RecursiveLock& lock_, std::adopt_lock_t) : lock_(&lock_), held_(true) {}

Hold::Hold(const SharedLock& lock_) { TakeShared(lock_, false); }

Hold::Hold(const SharedLock& lock_, Interruptibly) { TakeShared(lock_, true); }

Hold::Hold(const SharedLock& lock_, bool take_) {
    owner_ = &lock_;
    if (take_) TakeShared(lock_, false);
}

void Hold::TakeShared(const SharedLock& lock_, bool interruptibly_) TVK_NO_THREAD_SAFETY_ANALYSIS {
    owner_ = &lock_;
    shared_ = lock_.lock_.load(std::memory_order_acquire);
    if (!shared_) return;
    TakeWhole(*shared_, interruptibly_);
    // Let go of while this take waited: the object is invalid now, and its lock no longer guards.
    if (lock_.raw_.load(std::memory_order_acquire) != shared_.get()) {
        shared_->unlock();
        shared_.reset();
        return;
    }
    this->lock_ = shared_.get();
    held_ = true;
}

void Hold::Release() TVK_NO_THREAD_SAFETY_ANALYSIS {
    if (!held_) return;
    held_ = false;
    lock_->unlock();
}

bool Hold::Retake() TVK_NO_THREAD_SAFETY_ANALYSIS {
    if (held_) return true;
    if (owner_ != nullptr) {
        // A shared lock is taken again only while its object has it.
        shared_.reset();
        lock_ = nullptr;
        TakeShared(*owner_, false);
        return held_;
    }
    if (lock_ == nullptr) return false;
    lock_->lock();
    held_ = true;
    return true;
}

Hold::~Hold() TVK_NO_THREAD_SAFETY_ANALYSIS {
    if (held_) lock_->unlock();
}

}  // namespace tarvikrte::native
