#include "tarvikrte/_native/hold.hpp"

#include <nanobind/nanobind.h>
#include <utility>

namespace tarvikrte::native {

namespace {

// Takes `lock_` for good; with `interruptibly_`, a signal handler that raised ends the wait with its
// error, nothing taken.
void TakeWhole(RecursiveLock& lock_, bool interruptibly_, Place where_) TVK_NO_THREAD_SAFETY_ANALYSIS {
    if (!interruptibly_) {
        lock_.lock(where_);
        return;
    }
    if (lock_.TakeInterruptibly(std::chrono::nanoseconds(-1), nullptr, where_) == RecursiveLock::Take::eInterrupted)
        throw nanobind::python_error();
}

}  // namespace

// ---- SharedLock -------------------------------------------------------------------------------

bool SharedLock::Make(std::shared_ptr<RecursiveLock> lock_) {
    if (!lock_ || made_.exchange(true)) return false;
    RecursiveLock* raw = lock_.get();
    this->lock_ = std::move(lock_);
    raw_.store(raw, std::memory_order_release);  // published: `lock_` is whole from here on
    return true;
}

void SharedLock::Drop() {
    made_.store(true);
    raw_.store(nullptr, std::memory_order_release);
}

std::shared_ptr<RecursiveLock> SharedLock::Published() const {
    if (raw_.load(std::memory_order_acquire) == nullptr) return nullptr;
    return lock_;  // written before it was published, never after
}

std::shared_ptr<RecursiveLock> SharedLock::Share() const { return Published(); }

bool SharedLock::IsHeldByThisThread() const {
    const RecursiveLock* l = raw_.load(std::memory_order_acquire);
    return l != nullptr && l->IsHeldByThisThread();
}

unsigned SharedLock::HoldCount() const {
    const RecursiveLock* l = raw_.load(std::memory_order_acquire);
    return l != nullptr ? l->HoldCount() : 0;
}

bool SharedLock::TakeLevel(Place where_) TVK_NO_THREAD_SAFETY_ANALYSIS { return TakeOneLevel(false, where_); }

bool SharedLock::TakeLevel(Interruptibly, Place where_) TVK_NO_THREAD_SAFETY_ANALYSIS {
    return TakeOneLevel(true, where_);
}

bool SharedLock::TakeOneLevel(bool interruptibly_, Place where_) TVK_NO_THREAD_SAFETY_ANALYSIS {
    std::shared_ptr<RecursiveLock> l = Published();
    if (!l) return false;
    TakeWhole(*l, interruptibly_, where_);
    if (raw_.load(std::memory_order_acquire) == l.get()) return true;
    l->unlock();  // let go of while this take waited
    return false;
}

bool SharedLock::GiveLevel() TVK_NO_THREAD_SAFETY_ANALYSIS {
    RecursiveLock* l = raw_.load(std::memory_order_acquire);
    return l != nullptr && l->Release();
}

// ---- Hold -------------------------------------------------------------------------------------
// The lock operations below are the hold's own: the analysis sees them through the annotations of
// the declarations.

Hold::Hold(RecursiveLock& lock_, Interruptibly, Place where_) : lock_(&lock_) {
    TakeWhole(lock_, true, where_);
    held_ = true;
}

Hold::Hold(RecursiveLock& lock_, std::chrono::nanoseconds timeout_, const std::atomic<bool>* giveUp_, Place where_)
    : lock_(&lock_) {
    held_ = lock_.try_lock_for(timeout_, giveUp_, where_);
}

Hold::Hold(const SharedLock& lock_, Place where_) { TakeShared(lock_, false, where_); }

Hold::Hold(const SharedLock& lock_, Interruptibly, Place where_) { TakeShared(lock_, true, where_); }

Hold::Hold(const SharedLock& lock_, bool take_, Place where_) {
    owner_ = &lock_;
    if (take_) TakeShared(lock_, false, where_);
}

void Hold::TakeShared(const SharedLock& lock_, bool interruptibly_, Place where_) TVK_NO_THREAD_SAFETY_ANALYSIS {
    owner_ = &lock_;
    shared_ = lock_.Published();
    if (!shared_) return;
    TakeWhole(*shared_, interruptibly_, where_);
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

bool Hold::Retake(Place where_) TVK_NO_THREAD_SAFETY_ANALYSIS {
    if (held_) return true;
    if (owner_ != nullptr) {
        // A shared lock is taken again only while its object has it.
        shared_.reset();
        lock_ = nullptr;
        TakeShared(*owner_, false, where_);
        return held_;
    }
    if (lock_ == nullptr) return false;
    lock_->lock(where_);
    held_ = true;
    return true;
}

}  // namespace tarvikrte::native
