#pragma once
// A shared pointer that threads read and replace at once, and that a forked child finds whole.
//
// The standard ways to share one (std::atomic<std::shared_ptr>, std::atomic_load on a shared
// pointer) guard each read with a short lock of their own: libstdc++'s atomic<shared_ptr> a bit in
// the pointer, atomic_load a mutex of a pool shared by the whole process. A thread inside such a
// read at the instant of a fork leaves that lock taken in the child, where no thread gives it back:
// the child's next read of the slot (or, for the pool, of any shared pointer whose mutex it shares)
// waits for ever. A SharedSlot guards its reads and writes with a TagSpin (locks.hpp) instead, which
// a child takes over from a holder that is gone, and changes only one plain pointer under it: the
// value a read copies is never half written. A reader that a fork cut off inside a copy leaves at
// most a reference that is never given back.
//
//     native::SharedSlot<const Mapping> table_;
//     std::shared_ptr<const Mapping> t = table_.Load();
//     table_.Store(std::move(next));  // the replaced value is released here, outside the spin
//
// GIL: either; a caller that drops the last reference of a value holding Python objects holds it.
#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include "tarvikrte/_native/locks.hpp"

namespace tarvikrte::native {

template <class T>
class SharedSlot {
public:
    SharedSlot() = default;
    explicit SharedSlot(std::shared_ptr<T> value_) : node_(value_ ? new Node{std::move(value_)} : nullptr) {}
    ~SharedSlot() { delete node_.load(); }
    SharedSlot(const SharedSlot&) = delete;
    SharedSlot& operator=(const SharedSlot&) = delete;

    std::shared_ptr<T> Load() const {
        std::lock_guard hold(spin_);
        const Node* n = node_.load(std::memory_order_relaxed);
        return n != nullptr ? n->value : nullptr;
    }
    // Installs `value_`; answers the value it replaces, released by the caller.
    std::shared_ptr<T> Exchange(std::shared_ptr<T> value_) {
        Node* fresh = value_ ? new Node{std::move(value_)} : nullptr;
        Node* old = nullptr;
        {
            std::lock_guard hold(spin_);
            old = node_.exchange(fresh, std::memory_order_relaxed);
        }
        std::shared_ptr<T> res = old != nullptr ? std::move(old->value) : nullptr;
        delete old;
        return res;
    }
    void Store(std::shared_ptr<T> value_) { (void)Exchange(std::move(value_)); }
    // For a forked child that forgets a foreign run (locks.hpp): empty from now on, the value it
    // held kept for good. The child's only thread calls it; the spin may be a gone thread's.
    void Forget() {
        if (Node* old = node_.exchange(nullptr)) KeepForGood(std::move(old->value));
    }

private:
    struct Node {
        std::shared_ptr<T> value;  // set once; a node is replaced whole
    };
    mutable TagSpin spin_;
    std::atomic<Node*> node_{nullptr};
};

}  // namespace tarvikrte::native
