#pragma once
// Scopes shared by the operations of the concrete framework tasks (the framework task and the
// framework thread): the calling task's API bookmark for the span of a start, stop or join, the
// operation's pre-check, and the set of tasks whose thread body runs now. Internal to the library.

#include <nanobind/nanobind.h>
#include <algorithm>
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
// a user task; restored on every path (also when an exception passes).
class TARVIK_LOCAL BookmarkScope {
public:
    BookmarkScope(bool bDriving_, const std::shared_ptr<_IKozofu>& curTask_) {
        if (!bDriving_ || !curTask_) return;
        cur_ = fiblif_detail::CrossCast<_AbsKozofu, _IKozofu>::Of(curTask_.get());  // remembered per class
        if (cur_ == nullptr) return;
        keep_ = curTask_;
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
    std::shared_ptr<_IKozofu> keep_;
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
// destroyed: bodies may end after static destruction.
template <typename T>
class TARVIK_LOCAL LiveSet {
public:
    static void Add(T* t_) {
        native::Hold g(Get().lock_);
        Get().items_.push_back(t_);
    }
    static void Remove(T* t_) {
        native::Hold g(Get().lock_);
        auto& v = Get().items_;
        v.erase(std::remove(v.begin(), v.end(), t_), v.end());
    }
    static bool Contains(const T* t_) {
        native::Hold g(Get().lock_);
        const auto& v = Get().items_;
        return std::find(v.begin(), v.end(), t_) != v.end();
    }
    static void ForgetInChild() { Get().items_.clear(); }
    // The running tasks, each held (the GIL held: a hold may take the task's Python object).
    static std::vector<std::shared_ptr<T>> Tasks() {
        std::vector<std::shared_ptr<T>> tasks;
        native::Hold g(Get().lock_);
        for (T* t : Get().items_) tasks.push_back(t->_SharedSelf());
        return tasks;
    }

private:
    static LiveSet& Get() {
        static auto* l = new LiveSet();
        return *l;
    }
    // Guards `items_`. A leaf: the tasks' holds are made under it, with the GIL. GIL: a taker may
    // hold it; the wait releases it.
    native::RecursiveLock lock_{native::LockRow::eLiveTasks};
    std::vector<T*> items_;
};

}  // namespace tarvikrte::tsk_detail
