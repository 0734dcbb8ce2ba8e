#pragma once
// The one way a deliverable finds a collaborator that another deliverable provides.
//
// The owner of an abstract interface declares its seam beside the interface and defines it once in
// its own unit (never destroyed: a fork or a late thread may still ask it during static
// destruction):
//
//     // bobnip.hpp
//     TARVIK_API native::Seam<std::shared_ptr<_ILcMonitorLink>>& _LcMonitorLinkSeam();
//     // bobnip.cpp
//     native::Seam<std::shared_ptr<_ILcMonitorLink>>& _LcMonitorLinkSeam() {
//         static auto* s = new native::Seam<std::shared_ptr<_ILcMonitorLink>>();
//         return *s;
//     }
//
// The implementing deliverable registers its instance when it exists (at injection or module
// initialisation) and removes it at its clean-up; callers ask the seam at the moment of use and
// keep the copy they get for the duration of the call, so a concurrent removal never pulls the
// collaborator from under them. Tests install a stand-in with Override, which hides the registered
// value until the override is cleared, without disturbing what the runtime registered.
//
// A slot is any copyable value whose default is "absent" and whose truth value says "present":
// std::shared_ptr<I> for an object, std::function<...> for a factory.
//
// The lock is the runtime's fork-safe recursive lock: a child forked while another thread was
// registering finds it free. The presence flag lets the common case of an absent collaborator
// answer without taking the lock. A value replaced or removed is handed back to the caller, which
// drops it outside the seam's lock (its destructor may run Python and take other locks).
#include <atomic>
#include <mutex>
#include <utility>
#include "tarvikrte/_native/locks.hpp"

namespace tarvikrte::native {

template <class T>
class Seam {
public:
    Seam() = default;
    Seam(const Seam&) = delete;
    Seam& operator=(const Seam&) = delete;

    // What callers use: the override while one is set, else the registered value; an empty value
    // when neither is there.
    T Get() const {
        if (!present_.load(std::memory_order_acquire)) return T();
        std::lock_guard g(lock_);
        return override_ ? override_ : value_;
    }
    bool IsPresent() const { return present_.load(std::memory_order_acquire); }

    // Installs `next_` (an empty value removes); answers the value it replaces.
    T Register(T next_) {
        std::lock_guard g(lock_);
        T previous = std::exchange(value_, std::move(next_));
        UpdatePresence();
        return previous;
    }
    // Removes `current_` only while it is still the registered value, so that a late clean-up of
    // an old instance never removes its successor. Answers whether it removed.
    template <class U>
    bool Withdraw(const U& current_) {
        T previous;
        {
            std::lock_guard g(lock_);
            if (!value_ || !(value_ == current_)) return false;
            previous = std::exchange(value_, T());
            UpdatePresence();
        }
        return true;
    }

    // For tests: sets (or, with an empty value, clears) the override; answers the one it replaces.
    T Override(T fake_) {
        std::lock_guard g(lock_);
        T previous = std::exchange(override_, std::move(fake_));
        UpdatePresence();
        return previous;
    }

private:
    void UpdatePresence() { present_.store(static_cast<bool>(value_) || static_cast<bool>(override_), std::memory_order_release); }

    mutable RecursiveLock lock_;
    std::atomic<bool> present_{false};
    T value_{};
    T override_{};
};

}  // namespace tarvikrte::native
