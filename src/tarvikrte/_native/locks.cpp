#include "tarvikrte/_native/locks.hpp"

#include <pthread.h>
#include <new>
#include <vector>
#include "tarvikrte/_native/gil.hpp"

namespace tarvikrte::native {

// Intrusive list of every live RecursiveLock; the registry mutex is held across fork so that
// the list is consistent in the child.
struct LockRegistry {
    std::mutex mutex;
    RecursiveLock* head = nullptr;
    std::vector<void (*)()> childHooks;

    static LockRegistry& Get() {
        static LockRegistry* registry = [] {
            auto* r = new LockRegistry();  // never destroyed: locks may outlive static destruction
            pthread_atfork(&Prepare, &Parent, &Child);
            return r;
        }();
        return *registry;
    }
    static void Prepare() { Get().mutex.lock(); }
    static void Parent() { Get().mutex.unlock(); }
    static void Child() {
        LockRegistry& r = Get();
        new (&r.mutex) std::mutex();
        for (RecursiveLock* l = r.head; l != nullptr; l = l->next_) l->ReinitAfterFork();
        for (auto fn : r.childHooks) fn();
    }
};

RecursiveLock::RecursiveLock() {
    LockRegistry& r = LockRegistry::Get();
    std::lock_guard g(r.mutex);
    next_ = r.head;
    if (r.head != nullptr) r.head->prev_ = this;
    r.head = this;
}

RecursiveLock::~RecursiveLock() {
    LockRegistry& r = LockRegistry::Get();
    std::lock_guard g(r.mutex);
    if (prev_ != nullptr) prev_->next_ = next_; else r.head = next_;
    if (next_ != nullptr) next_->prev_ = prev_;
}

void RecursiveLock::lock() {
    if (mutex_.try_lock()) return;
    GilRelease release;
    mutex_.lock();
}

bool RecursiveLock::try_lock() { return mutex_.try_lock(); }

bool RecursiveLock::try_lock_for(std::chrono::nanoseconds timeout) {
    if (mutex_.try_lock()) return true;
    if (timeout.count() == 0) return false;
    GilRelease release;
    if (timeout.count() < 0) {
        mutex_.lock();
        return true;
    }
    return mutex_.try_lock_for(timeout);
}

void RecursiveLock::unlock() { mutex_.unlock(); }

void RecursiveLock::ReinitAfterFork() { new (&mutex_) std::recursive_timed_mutex(); }

void AtForkChild(void (*fn)()) {
    LockRegistry& r = LockRegistry::Get();
    std::lock_guard g(r.mutex);
    r.childHooks.push_back(fn);
}

}  // namespace tarvikrte::native
