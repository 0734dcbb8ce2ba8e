#pragma once
// One allocation for a few objects that are made together in shared ownership and mostly go
// together: each is made by std::allocate_shared with an ArenaAllocator of the same arena, so it
// keeps its own shared-ownership record (its owners, its enable_shared_from_this link, its end
// when its last owner lets go), and only the memory is shared. The arena goes back to the heap
// once the maker and every object made in it are gone, whichever goes last and on whatever thread.
//
//     native::ArenaMaker arena(native::ArenaBytes<_Foo, _Bar>());
//     auto foo = std::allocate_shared<_Foo>(arena.Allocator<_Foo>(), ...);
//     auto bar = std::allocate_shared<_Bar>(arena.Allocator<_Bar>(), ...);
//
// Why: the heap's own allocation of a small object costs a few hundred instructions where the
// thread that frees it is not the one that made it (its free lists are per thread); one allocation
// for the objects of one record costs that once.
//
// Threads: the maker takes memory on its own thread, before it lets go of its hold; the memory of
// an object is given back on any thread (an atomic count). No lock and no Python: fork-safe, GIL
// either way.
#include <atomic>
#include <cstddef>
#include <memory>
#include <new>
#include <utility>

namespace tarvikrte::native {

// The pieces start right after the arena's own fields, at an alignment every object allows (that of
// the heap's allocations).
class alignas(std::max_align_t) SharedArena {
public:
    // An arena of `capacity_` bytes, held once by its caller (who gives the hold back with Give).
    static SharedArena* New(std::size_t capacity_) {
        void* mem = ::operator new(sizeof(SharedArena) + capacity_);
        return ::new (mem) SharedArena(capacity_);
    }
    // The allocations of objects that did not fit. Out of line, so that the compiler does not
    // take the heap's release of such an object for a release of the arena's own memory.
    [[gnu::noinline]] static void* TakeFromHeap(std::size_t size_) { return ::operator new(size_); }
    [[gnu::noinline]] static void GiveToHeap(void* p_) noexcept { ::operator delete(p_); }
    SharedArena(const SharedArena&) = delete;
    SharedArena& operator=(const SharedArena&) = delete;

    // `size_` bytes aligned to `align_` (at most the heap's alignment), or nullptr when the rest is
    // too small. Each piece taken holds the arena until it is given back. Only the maker takes,
    // while it holds the arena.
    void* Take(std::size_t size_, std::size_t align_) {
        const std::size_t at = (used_ + align_ - 1) / align_ * align_;
        if (at + size_ > capacity_) return nullptr;
        used_ = at + size_;
        holds_.fetch_add(1, std::memory_order_relaxed);
        return Storage() + at;
    }
    // Whether `p_` is a piece of this arena.
    bool Holds(const void* p_) const {
        const auto* p = static_cast<const unsigned char*>(p_);
        return p >= Storage() && p < Storage() + capacity_;
    }
    // One hold fewer (a piece given back, or the maker's); the last one frees the arena.
    void Give() noexcept {
        if (holds_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
        this->~SharedArena();
        ::operator delete(static_cast<void*>(this));
    }

private:
    explicit SharedArena(std::size_t capacity_) : capacity_(capacity_) {}
    ~SharedArena() = default;
    unsigned char* Storage() const {
        return reinterpret_cast<unsigned char*>(const_cast<SharedArena*>(this)) + sizeof(SharedArena);
    }

    std::atomic<std::size_t> holds_{1};
    std::size_t used_ = 0;
    const std::size_t capacity_;
};

// The allocator of std::allocate_shared that takes from an arena; once the arena is full it takes
// from the heap (an object then simply has an allocation of its own).
template <class T>
class ArenaAllocator {
public:
    using value_type = T;
    static_assert(alignof(T) <= alignof(std::max_align_t), "the arena aligns as the heap does");

    explicit ArenaAllocator(SharedArena* arena_) : arena_(arena_) {}
    template <class U>
    ArenaAllocator(const ArenaAllocator<U>& other_) : arena_(other_.arena()) {}

    T* allocate(std::size_t n_) {
        void* p = arena_->Take(n_ * sizeof(T), alignof(T));
        return static_cast<T*>(p != nullptr ? p : SharedArena::TakeFromHeap(n_ * sizeof(T)));
    }
    void deallocate(T* p_, std::size_t) noexcept {
        if (arena_->Holds(p_)) return arena_->Give();
        SharedArena::GiveToHeap(p_);
    }
    SharedArena* arena() const { return arena_; }
    friend bool operator==(const ArenaAllocator& a_, const ArenaAllocator& b_) { return a_.arena_ == b_.arena_; }

private:
    SharedArena* arena_;
};

// Room for one object of each type with its shared-ownership record (the record's counts, its
// vtable pointer and the allocator), with slack for alignment.
template <class... Ts>
constexpr std::size_t ArenaBytes() {
    return ((sizeof(Ts) + alignof(Ts) + 4 * sizeof(void*)) + ... + 0);
}

// A new T in shared ownership, made in `arena_` when one is given, else on the heap.
template <class T, class... A>
std::shared_ptr<T> MakeShared(SharedArena* arena_, A&&... args_) {
    if (arena_ == nullptr) return std::make_shared<T>(std::forward<A>(args_)...);
    return std::allocate_shared<T>(ArenaAllocator<T>(arena_), std::forward<A>(args_)...);
}

// The maker's hold of a new arena, given back when the maker's scope ends.
class ArenaMaker {
public:
    explicit ArenaMaker(std::size_t capacity_) : arena_(SharedArena::New(capacity_)) {}
    ~ArenaMaker() { arena_->Give(); }
    ArenaMaker(const ArenaMaker&) = delete;
    ArenaMaker& operator=(const ArenaMaker&) = delete;

    template <class T>
    ArenaAllocator<T> Allocator() const {
        return ArenaAllocator<T>(arena_);
    }
    SharedArena* get() const { return arena_; }

private:
    SharedArena* arena_;
};

}  // namespace tarvikrte::native
