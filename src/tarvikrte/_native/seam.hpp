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
// initialisation) and withdraws it at its clean-up; callers ask the seam at the moment of use and
// keep the copy they get for the duration of the call, so a concurrent removal never pulls the
// collaborator from under them. A singleton registers itself with RegisterFirst (the first of
// several concurrent constructions wins) or is made on first use with GetOrCreate.
//
// Tests install a stand-in with Override, which hides the registered value until EndOverride,
// without disturbing what the runtime registered; an empty override stands for "no collaborator".
//
// A slot is any copyable value whose default is "absent" and whose truth value says "present":
// std::shared_ptr<I> for an object, std::function<...> for a factory, a plain pointer for a
// function or an object owned elsewhere. A slot that holds Python objects (a function capturing
// one) is copied and dropped with the GIL held: callers of Get hold it, and so does whoever drops
// a value that Register, Withdraw or Override hands back.
//
// Every change of a registration or override moves the framework's state epoch (epoch.hpp), so a
// reader that keeps what it found at a seam notices the change.
//
// The lock is the runtime's fork-safe recursive lock: a child forked while another thread was
// registering finds it free. The presence flag lets the common case of an absent collaborator
// answer without taking the lock; the override flag lets a registered value's own published
// answer stand without it. A value replaced or removed is handed back to the caller, which
// drops it outside the seam's lock (its destructor may run Python and take other locks).
#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include "tarvikrte/_native/epoch.hpp"
#include "tarvikrte/_native/hold.hpp"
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
        native::Hold g(lock_);
        return overriding_ ? override_ : value_;
    }
    bool IsPresent() const { return present_.load(std::memory_order_acquire); }
    // Whether a test's override hides the registered value, read without the lock: a reader that
    // keeps a lock-free answer of the registered value's own (published by it) asks it first.
    bool IsOverridden() const { return overridden_.load(std::memory_order_acquire); }

    // Installs `next_` (an empty value removes); answers the value it replaces.
    T Register(T next_) {
        native::Hold g(lock_);
        T previous = std::exchange(value_, std::move(next_));
        UpdatePresence();
        return previous;
    }
    // Installs `next_` only while nothing is registered; answers whether it did.
    bool RegisterFirst(T next_) {
        native::Hold g(lock_);
        if (static_cast<bool>(value_)) return false;
        value_ = std::move(next_);
        UpdatePresence();
        return true;
    }
    // The value in use; while nothing is registered (and no override is set), registers `make_()`
    // first. `make_` runs under the seam's lock, so concurrent first calls make one value; a value
    // that `make_` itself registered meanwhile (the lock is re-entrant) stays, and the one made
    // is dropped, outside the lock.
    template <class Make>
    T GetOrCreate(Make&& make_) {
        T made;
        native::Hold g(lock_);
        if (overriding_) return override_;
        if (!static_cast<bool>(value_)) {
            made = std::forward<Make>(make_)();
            if (!static_cast<bool>(value_)) value_ = std::move(made);
            UpdatePresence();
        }
        return value_;
    }
    // The value in use as GetOrCreate finds it (made first while there is none), handed to
    // `read_` under the seam's lock instead of copied out: a read of the value's own fields needs
    // no shared hold of it. `read_` runs as a leaf of this lock: it takes no lock and runs no
    // Python; it is handed an empty value while an empty override is set.
    template <class Make, class Read>
    auto ReadOrCreate(Make&& make_, Read&& read_) {
        T made;
        native::Hold g(lock_);
        if (overriding_) return read_(override_);
        if (!static_cast<bool>(value_)) {
            made = std::forward<Make>(make_)();
            if (!static_cast<bool>(value_)) value_ = std::move(made);
            UpdatePresence();
        }
        return read_(value_);
    }
    // Removes `current_` (a value of the slot, or a plain pointer to the registered object) only
    // while it is still the registered value, so that a late clean-up of an old instance never
    // removes its successor. Answers the value it removed (empty when it removed nothing): the
    // caller drops it, which may end the object that withdraws itself.
    template <class U>
    T Withdraw(const U& current_) {
        native::Hold g(lock_);
        if (!static_cast<bool>(value_) || !Holds(value_, current_)) return T();
        T previous = std::exchange(value_, T());
        UpdatePresence();
        return previous;
    }

    // For a forked child that forgets a foreign run (locks.hpp): nothing is registered from now on,
    // and the value that was is kept for good, neither dropped nor cleaned up. A test's override
    // stays.
    void Forget() {
        native::Hold g(lock_);
        KeepForGood(std::exchange(value_, T()));
        UpdatePresence();
    }

    // For tests: from now on Get answers `fake_` (an empty value: no collaborator) instead of the
    // registered value, until EndOverride; answers the override it replaces.
    T Override(T fake_) {
        native::Hold g(lock_);
        T previous = std::exchange(override_, std::move(fake_));
        overriding_ = true;
        UpdatePresence();
        return previous;
    }
    // Ends the override: Get answers the registered value again. Answers the override it ends.
    T EndOverride() {
        native::Hold g(lock_);
        T previous = std::exchange(override_, T());
        overriding_ = false;
        UpdatePresence();
        return previous;
    }

private:
    template <class U>
    static bool Holds(const T& value_, const U& u_) {
        if constexpr (requires { value_ == u_; })
            return value_ == u_;
        else
            return std::to_address(value_) == u_;  // a shared pointer and a plain pointer to its object
    }
    // Every change of what Get answers passes here: it moves the state epoch (epoch.hpp).
    void UpdatePresence() TVK_REQUIRES(lock_) {
        present_.store(static_cast<bool>(overriding_ ? override_ : value_), std::memory_order_release);
        overridden_.store(overriding_, std::memory_order_release);
        BumpStateEpoch();
    }

    // Guards the registration and the override; `present_` is written under it and read without. A
    // leaf: nothing is taken under it. GIL: a taker may hold it; the wait releases it.
    mutable RecursiveLock lock_{LockRow::eSeam};
    std::atomic<bool> present_{false};
    std::atomic<bool> overridden_{false};  // `overriding_`, written under the lock, read without
    bool overriding_ TVK_GUARDED_BY(lock_) = false;
    T value_ TVK_GUARDED_BY(lock_){};
    T override_ TVK_GUARDED_BY(lock_){};
};

// A seam whose registration belongs to a run of the framework (the run's singleton): a child forked
// while the run exists forgets what is registered (Forget). Made once, never destroyed:
//
//     static auto* s = native::NewRunSeam<std::shared_ptr<_IBiblum>>();
template <class T>
Seam<T>* NewRunSeam() {
    auto* s = new Seam<T>();
    AtForkChildOfRun([](void* seam_) { static_cast<Seam<T>*>(seam_)->Forget(); }, s);
    return s;
}

}  // namespace tarvikrte::native
