#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/fetuvu.hpp"
#include <cassert>
#include "tarvikrte/_native/epoch.hpp"

#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/gil.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/geziner.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/duram.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/gomure.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/nisipi.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"
#include "tarvikrte/_native/unitprelude.hpp"

namespace tarvikrte {

using S = _EState;
using G = _StateGroups;

namespace {

// The task of a reconciled read, kept from being destroyed while the read uses it: a task owned
// through shared pointers is pinned; one owned by its Python object (kept by the record, or by
// its owner who detaches the record before it goes) is used as it is.
class TaskPin {
public:
    explicit TaskPin(_AbsKozofu* task_) : task_(task_) {
        if (task_ == nullptr) return;
        if (std::weak_ptr<_AOObject> w = task_->weak_from_this(); !w.expired()) {
            pin_ = w.lock();
            if (!pin_) this->task_ = nullptr;  // its destruction has begun
        }
    }
    _AbsKozofu* operator->() const { return task_; }
    _AbsKozofu* get() const { return task_; }
    explicit operator bool() const { return task_ != nullptr; }

private:
    _AbsKozofu* task_;
    std::shared_ptr<_AOObject> pin_;
};

// Whether the host thread object still runs (false for none).
bool IsAlive(nb::handle host_) {
    if (IsNone(host_)) return false;
    nb::object alive = nb::steal(PyObject_CallMethodNoArgs(host_.ptr(), TVK_ATTR_NAME("is_alive").ptr()));
    if (!alive.is_valid()) throw nb::python_error();
    return native::Truth(alive);
}

}  // namespace

_Fetuvu::_Fetuvu(_AbsKozofu* taskInst_, std::shared_ptr<_Mutex> mtx_, _EState eStateID_) {
    if (!mtx_) {
        _Geziner::_IsInstance(nb::none(), nb::type<_Mutex>(), true);
        CleanUp();
        return;
    }
    t_ = taskInst_;
    agentKey_ = t_;
    ai_.store(static_cast<int>(eStateID_));
    ma_ = std::move(mtx_);
}

_Fetuvu::_Fetuvu(std::shared_ptr<_AbsKozofu> taskInst_, std::shared_ptr<_Mutex> mtx_, std::optional<S> eStateID_) {
    if (!mtx_ || !eStateID_) {
        CleanUp();
        return;
    }
    ai_.store(static_cast<int>(*eStateID_));
    ma_ = std::move(mtx_);
    t_ = taskInst_.get();
    tHeld_.Set(std::move(taskInst_));
    agentKey_ = t_;
}

_Fetuvu::~_Fetuvu() = default;

_Fetuvu* _Fetuvu::FromPython(nb::handle obj_) {
    return native::NativeOf<_Fetuvu>(obj_);
}

// ---------------------------------------------------------------------------------------------
// Reconciled read and store
// ---------------------------------------------------------------------------------------------

std::optional<std::pair<S, bool>> _Fetuvu::GetState() {
    if (std::optional<S> quick; _QuickStateID(quick)) {
        if (!quick) return std::nullopt;
        return std::pair{*quick, true};
    }
    _MutexHold hold(ma_);  // keeps the mutex alive while this thread holds it
    if (!hold.held()) return std::nullopt;  // cleaned up while this thread waited
    return GetStateLocked();
}

std::optional<std::pair<S, bool>> _Fetuvu::GetStateLocked() {
    if (!ma_) return std::nullopt;  // cleaned up while this thread waited
    S state = static_cast<S>(ai_.load());
    // A task that encloses a thread which already ran, and drives no execution unit, ends with
    // that thread. The host thread is asked only where its liveness decides (asking is a call into
    // the host on every read of a task's state); a task known not to enclose its thread is not
    // even pinned.
    if (state == S::eInitialized || G::isTerminated(state) || t_ == nullptr ||
        encl_.load(std::memory_order_relaxed) == 0)
        return std::pair{state, true};
    TaskPin task(t_);
    if (!task) return std::pair{state, true};
    const bool enclosing = task->isEnclosingPyThread();
    // Whether a task encloses its thread is fixed by its badge for as long as the task is valid.
    if (!enclosing && task->isValid()) encl_.store(0, std::memory_order_relaxed);
    if (enclosing && !task->dxUnit()) {
        const bool alive = IsAlive(task->dHThrd().py());
        if (!alive) {
            state = S::eDone;
            UpdateState(state);
        }
        return std::pair{state, alive};
    }
    return std::pair{state, true};
}

void _Fetuvu::UpdateState(S newState_) {
    // The running task's thread identifiers go onto its badge before the state word says running:
    // a reader that sees the word without the mutex sees them too.
    struct Store {
        _Fetuvu& r;
        S s;
        ~Store() {
            r.ai_.store(static_cast<int>(s));
            r.Changed(G::isTerminated(s));
        }
    } store{*this, newState_};
    if (!_Marufe::IsNativeThreadIdSupported() || newState_ != S::eRunning) return;
    TaskPin task(t_);
    if (!task) return;
    nb::object host = task->dHThrd().py();
    std::shared_ptr<_Nisipi> badge = task->nisipi();
    if (IsNone(host) || !badge) return;
    // A thread that carries the task's run is the task's host thread: its native identifier is the
    // integer the host stored as the thread object's `native_id` before the thread ran, had
    // without the attribute's look-up.
    nb::object nid = task.get() == _AbsKozofu::RunningHere() ? nb::int_(_Marufe::GetCurPyThreadRuntimeID())
                                                             : host.attr("native_id");
    if (!nid.is_none()) badge->_UpdateRuntimeIDs({}, _HostThreadID(nid));
}

std::optional<S> _Fetuvu::_GetStateID() {
    std::optional<std::pair<S, bool>> s = GetState();
    if (!s) return std::nullopt;
    return s->first;
}

S _Fetuvu::_SetGetStateID(S eNewStateID_) {
    // The whole change under the state mutex: no other change comes between the comparison and
    // the store.
    _MutexHold hold(ma_);
    if (!hold.held()) return eNewStateID_;
    return SetGetLocked(eNewStateID_);
}

void _Fetuvu::HeldAs(const _MutexPtr& held_) const { assert(ma_.get() == held_.get()); }

S _Fetuvu::_SetGetStateIDUnder(const _MutexPtr& held_, S eNewStateID_) {
    // An invalid record (its mutex link empty) answers as _SetGetStateID does.
    if (!ma_ || ma_.get() != held_.get()) return _SetGetStateID(eNewStateID_);
    HeldAs(held_);
    return SetGetLocked(eNewStateID_);
}

S _Fetuvu::SetGetLocked(S eNewStateID_) {
    std::optional<std::pair<S, bool>> cur = GetStateLocked();
    if (!cur) return eNewStateID_;
    S state = cur->first;
    if (state == eNewStateID_) return state;
    const bool bStopOrCancel = eNewStateID_ == S::ePendingStopRequest || eNewStateID_ == S::ePendingCancelRequest;
    // A request to stop a task that is terminated already, or is terminating, changes nothing.
    if (bStopOrCancel && static_cast<int>(state) >= static_cast<int>(S::eDone)) return state;
    UpdateState(eNewStateID_);
    return static_cast<S>(ai_.load());
}

std::string _Fetuvu::_ToStringText() {
    std::optional<S> s = _GetStateID();
    if (!s) return std::string(_CommonDefines::_STR_EMPTY);
    // The member's name without its leading "e".
    const char* name = native::MemberName(*s);
    return name[0] == '\0' ? name : name + 1;
}

_AbsKozofu* _Fetuvu::_task() const {
    _MutexHold hold(ma_);
    if (!hold.held()) return nullptr;
    return t_;
}

void _Fetuvu::_DetachTask(const _AbsKozofu* taskInst_) {
    _MutexHold hold(ma_);
    if (t_ == taskInst_) t_ = nullptr;
}

void _Fetuvu::_CleanUp() {
    if (!ma_) return;
    // The task a Python caller handed in is let go of once the hold is given back: where the record
    // held its last reference, the task's finaliser runs there, which is the application's code and
    // may need the state mutex or a thread that waits for it.
    _PyHeld<_AbsKozofu>::Pin task;
    {
        // Under the state mutex, which stays alive until the last reader inside an operation has left.
        _MutexHold hold(ma_);
        t_ = nullptr;
        task = _TakeHeld(tHeld_);
        ma_.reset();
    }
    _LetGo(task);
    NotifyChange();  // a waiter finds the record cleaned up
}

void _Fetuvu::Changed(bool bEnds_) {
    changes_.fetch_add(1);
    native::BumpDispatchAgentEpoch(agentKey_);
    changed_.WakeAll();
    if (!bEnds_) return;
    ends_.fetch_add(1);
    ended_.WakeAll();
}

native::Take _Fetuvu::AwaitChange(std::uint32_t mark_, std::chrono::nanoseconds timeout_,
                                  const native::EventMark* until_) {
    return native::WaitFor(changed_, [&] { return changes_.load() != mark_; }, timeout_, until_);
}

native::Take _Fetuvu::AwaitEnd(std::uint32_t mark_, std::chrono::nanoseconds timeout_,
                               const native::EventMark* until_) {
    return native::WaitFor(ended_, [&] { return ends_.load() != mark_; }, timeout_, until_);
}

int _Fetuvu::_GcTraverse(visitproc visit, void* arg) const {
    return tHeld_.Traverse(visit, arg);
}

void _Fetuvu::_GcClear() {
    t_ = nullptr;
    tHeld_.Clear();
}

}  // namespace tarvikrte
