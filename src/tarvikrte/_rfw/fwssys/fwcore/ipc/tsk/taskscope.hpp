#pragma once
// Scopes shared by the operations of the concrete framework tasks (the framework task and the
// framework thread): the calling task's API bookmark for the span of a start, stop or join, the
// operation's pre-check, and the set of tasks whose thread body runs now. Internal to the library.

#include <nanobind/nanobind.h>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/hold.hpp"
#include "tarvikrte/_native/locks.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/gomure.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/zatek.hpp"

namespace tarvikrte::tsk_detail {


// The calling task's API bookmark for the duration of a start, stop or join of a task that drives
// a user task; restored on every path (also when an exception passes). The calling task is the
// operation's `curTask_`, which the operation's caller keeps alive for the whole operation (the
// scope lives inside it): the scope only borrows it.
class TARVIK_LOCAL BookmarkScope {
public:
    BookmarkScope(bool bDriving_, _IKozofu* curTask_) {
        if (!bDriving_ || curTask_ == nullptr) return;
        cur_ = fiblif_detail::CrossCast<_AbsKozofu, _IKozofu>::Of(curTask_);  // remembered per class
        if (cur_ == nullptr) return;
        saved_ = cur_->fwApiBookmarkID();
    }
    ~BookmarkScope() { Restore(); }
    BookmarkScope(const BookmarkScope&) = delete;
    BookmarkScope& operator=(const BookmarkScope&) = delete;
    void Set(_EFwApiBookmarkID bm_) {
        if (cur_ == nullptr || !saved_) return;
        cur_->_SetFwApiBookmark(bm_);
        set_ = true;
    }
    void Restore() noexcept {
        if (!set_) return;
        set_ = false;
        try {
            cur_->_SetFwApiBookmark(*saved_);
        } catch (nb::python_error& e) {
            e.discard_as_unraisable("restoring a task's API bookmark");
        } catch (...) {
        }
    }

private:
    _AbsKozofu* cur_ = nullptr;
    std::optional<_EFwApiBookmarkID> saved_;
    bool set_ = false;
};

// A pre-check handed in (evaluated again for the operation) or one of the operation's own
// (cleaned up when the scope ends).
class TARVIK_LOCAL PreCheck {
public:
    PreCheck(const std::shared_ptr<_ZatekPreCheck>& given_, _EZatekID op_, _AbsKozofu& task_) : pc_(given_) {
        if (pc_) {
            pc_->Update(op_, true);
            return;
        }
        own_ = true;
        pc_ = std::make_shared<_ZatekPreCheck>(op_, task_._tskState(), task_._dHThrd(),
                                               task_.isEnclosingPyThread(), true);
    }
    ~PreCheck() {
        if (!own_ || !pc_) return;
        try {
            pc_->CleanUp();
        } catch (nb::python_error& e) {
            e.discard_as_unraisable("cleaning a task-operation pre-check up");
        }
    }
    PreCheck(const PreCheck&) = delete;
    PreCheck& operator=(const PreCheck&) = delete;
    _ZatekPreCheck& operator*() const { return *pc_; }
    _ZatekPreCheck* operator->() const { return pc_.get(); }

private:
    std::shared_ptr<_ZatekPreCheck> pc_;
    bool own_ = false;
};

// The tasks of one kind whose thread body runs now, for the host's thread shut-down hook. Never
// destroyed: bodies may end after static destruction. Each running body owns one Entry, linked in
// the order the bodies began (the order the hook asks them in): a body that ends unlinks its own
// entry, so that an end costs the same at any number of bodies running.
template <typename T>
class TARVIK_LOCAL LiveSet {
public:
    // One body's place in the set. Linked by Add; unlinked by Remove, or at the latest when it goes
    // away. Only the body's own thread adds and removes it, so that thread reads `gen_` without
    // the lock (the lock guards the links).
    class Entry {
    public:
        explicit Entry(T& task_) : task_(task_) {}
        ~Entry() { LiveSet::Remove(*this); }
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;

    private:
        friend class LiveSet;
        T& task_;
        Entry* prev_ = nullptr;
        Entry* next_ = nullptr;
        // The generation of the set it was linked in; 0 while it is not linked. An entry of an
        // older generation belongs to a list a forked child forgot.
        std::uint64_t gen_ = 0;
    };

    static void Add(Entry& e_) {
        LiveSet& s = Get();
        native::Hold g(s.lock_);
        if (e_.gen_ != 0) return;
        e_.gen_ = s.gen_;
        e_.prev_ = s.tail_;
        e_.next_ = nullptr;
        (s.tail_ != nullptr ? s.tail_->next_ : s.head_) = &e_;
        s.tail_ = &e_;
    }
    static void Remove(Entry& e_) {
        if (e_.gen_ == 0) return;  // not linked (read by the owning thread alone)
        LiveSet& s = Get();
        native::Hold g(s.lock_);
        if (e_.gen_ == s.gen_) {
            (e_.prev_ != nullptr ? e_.prev_->next_ : s.head_) = e_.next_;
            (e_.next_ != nullptr ? e_.next_->prev_ : s.tail_) = e_.prev_;
        }
        e_.prev_ = e_.next_ = nullptr;
        e_.gen_ = 0;
    }
    // In a forked child, with no other thread: the bodies that ran in the parent do not run here.
    // Their entries are left as they are (a thread may have been inside the lock); the new
    // generation tells them apart.
    static void ForgetInChild() {
        LiveSet& s = Get();
        s.head_ = s.tail_ = nullptr;
        ++s.gen_;
    }
    // The running tasks, each held (the GIL held: a hold may take the task's Python object).
    static std::vector<std::shared_ptr<T>> Tasks() {
        std::vector<std::shared_ptr<T>> tasks;
        LiveSet& s = Get();
        native::Hold g(s.lock_);
        for (Entry* e = s.head_; e != nullptr; e = e->next_) tasks.push_back(e->task_._SharedSelf());
        return tasks;
    }

private:
    static LiveSet& Get() {
        static auto* l = new LiveSet();
        return *l;
    }
    // Guards the list (`head_`, `tail_`, every linked entry's links) and `gen_`. A leaf: the tasks'
    // holds are made under it, with the GIL. GIL: a taker may hold it; the wait releases it.
    native::RecursiveLock lock_{native::LockRow::eLiveTasks};
    Entry* head_ = nullptr;
    Entry* tail_ = nullptr;
    std::uint64_t gen_ = 1;
};

}  // namespace tarvikrte::tsk_detail
