#pragma once
// Task state (_Fetuvu) and the task states (_EState, nested in _Fetuvu).
//
// Every framework task owns one state record. It holds the task's current state under the task's
// state mutex and reconciles it with the liveness of the task's host thread on every read: a task
// that encloses a thread that already ran and drives no execution unit reads as eDone once that
// thread has ended. Its own rules on changes are two: a stop or cancel request is dropped for a
// task that is terminated already or terminating, and every change to eRunning hands the host
// thread's native identifier to the task's badge.
//
// The record refers to its task without owning it: the task owns the record and detaches it when
// it goes. A record made from Python keeps the task object it was given.
//
// Threads and the GIL: every operation needs the GIL (a read asks the host thread whether it is
// alive). Reads and changes run whole under the state mutex, which is recursive and releases the
// GIL while it waits; the clean-up takes it too, so a reader never finds the record half cleaned.
#include <nanobind/nanobind.h>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/fwenum.hpp"
#include "tarvikrte/_native/locks.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/duram.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif.hpp"

namespace tarvikrte {

// Python name of this module.
inline constexpr const char* FETUVU_MODULE = "tarvikrte._rfw.fwssys.fwcore.ipc.tsk.fetuvu";

// ---------------------------------------------------------------------------------------------
// Task states: consecutive values; the groups are value ranges, so the order decides them.
// ---------------------------------------------------------------------------------------------
#define TVK_ESTATE_MEMBERS(X)                                                                      \
    X(eInitialized, 0) X(ePendingRun, 1) X(eRunning, 2) X(eDone, 3) X(eCanceled, 4) X(eFailed, 5)  \
    X(ePendingStopRequest, 6) X(ePendingCancelRequest, 7) X(eProcessingCanceled, 8)                \
    X(eProcessingStopped, 9) X(eFailedByXCmdReturn, 10) X(eRunProgressAborted, 11)                 \
    X(ePreRunAborted, 12) X(eSetupAborted, 13) X(eProcessingAborted, 14) X(eTeardownAborted, 15)   \
    X(eTimerProcessingAborted, 16)
TARVIK_DECLARE_ENUM(_EState, int, FwIntEnum, true, TVK_ESTATE_MEMBERS)

// The thirteen group queries; every bound is strict.
struct TARVIK_API _StateGroups {
    using S = _EState;
    _StateGroups() = delete;
    static constexpr int V(S s_) { return static_cast<int>(s_); }
    static constexpr bool isStarted(S s_) { return V(s_) > V(S::eInitialized); }
    static constexpr bool isPendingRun(S s_) { return s_ == S::ePendingRun; }
    static constexpr bool isRunning(S s_) { return s_ == S::eRunning; }
    static constexpr bool isDone(S s_) { return s_ == S::eDone; }
    static constexpr bool isCanceled(S s_) { return s_ == S::eCanceled; }
    static constexpr bool isFailed(S s_) { return s_ == S::eFailed; }
    static constexpr bool isTerminated(S s_) { return V(s_) > V(S::eRunning) && V(s_) < V(S::ePendingStopRequest); }
    static constexpr bool isTerminating(S s_) { return V(s_) > V(S::eFailed); }
    static constexpr bool isPendingStopRequest(S s_) { return s_ == S::ePendingStopRequest; }
    static constexpr bool isPendingCancelRequest(S s_) { return s_ == S::ePendingCancelRequest; }
    static constexpr bool isStopping(S s_) { return V(s_) > V(S::eFailed) && V(s_) < V(S::eFailedByXCmdReturn); }
    static constexpr bool isCanceling(S s_) {
        return V(s_) > V(S::ePendingStopRequest) && V(s_) < V(S::eProcessingStopped);
    }
    static constexpr bool isAborting(S s_) { return V(s_) > V(S::eProcessingStopped); }
};

// The thirteen queries by name, in their declaration order (for the Python faces and the tests).
#define TVK_ESTATE_GROUPS(X)                                                                       \
    X(isStarted) X(isPendingRun) X(isRunning) X(isDone) X(isCanceled) X(isFailed) X(isTerminated)  \
    X(isTerminating) X(isPendingStopRequest) X(isPendingCancelRequest) X(isStopping) X(isCanceling) \
    X(isAborting)

// ---------------------------------------------------------------------------------------------
// State record
// ---------------------------------------------------------------------------------------------
class _AbsKozofu;
class _Fetuvu;
using _FetuvuPtr = std::shared_ptr<_Fetuvu>;

class TARVIK_API _Fetuvu : public _AOHooks<_AbsSlotsObject> {
public:
    using _EState = tarvikrte::_EState;

    // C++ construction by the task itself: `taskInst_` (not owned; the task detaches the record
    // when it goes), its state mutex and the initial state (eInitialized). A missing mutex leaves
    // an invalid record (bad-use report of the argument check).
    _Fetuvu(_AbsKozofu* taskInst_, std::shared_ptr<_Mutex> mtx_, _EState eStateID_ = _EState::eInitialized);
    // Python construction: the task a Python caller gave (kept; nullptr for a value that is no
    // task), the mutex and the initial state as the face's checks of them answered (nothing for
    // either: refused, an invalid record).
    _Fetuvu(std::shared_ptr<_AbsKozofu> taskInst_, std::shared_ptr<_Mutex> mtx_, std::optional<_EState> eStateID_);
    ~_Fetuvu() override;

    // The record of a Python object, or nullptr.
    static _Fetuvu* FromPython(nb::handle obj_);

    bool isValid() const { return ma_ != nullptr; }
    // The group query of the reconciled current state (false while invalid).
    template <bool (*Group)(_EState)>
    bool Is() {
        std::optional<_EState> s = _GetStateID();
        return s && Group(*s);
    }
#define TVK_FETUVU_QUERY_(name) \
    bool name() { return Is<&_StateGroups::name>(); }
    TVK_ESTATE_GROUPS(TVK_FETUVU_QUERY_)
#undef TVK_FETUVU_QUERY_

    // The reconciled current state, or nothing while invalid.
    std::optional<_EState> _GetStateID();
    // The same, in `out_`, where it needs no reconciling: the one atomic word, read without the
    // mutex as _GetStateID reads it first (nothing while invalid). False where only the reconciled
    // read answers. Takes no lock and runs no host code. Inline: every task state query of the
    // framework task goes through here, many on each operation and run cycle.
    bool _QuickStateID(std::optional<_EState>& out_) const {
        out_ = std::nullopt;
        if (!ma_) return true;
        // A read that has nothing to reconcile is the one atomic word, read without the mutex: a
        // change under the mutex stores the word last of what it changes (UpdateState), so a
        // reader that sees the new word sees the rest of the change.
        if (const auto state = static_cast<_EState>(ai_.load()); state == _EState::eInitialized ||
                                                                  _StateGroups::isTerminated(state) ||
                                                                  encl_.load(std::memory_order_relaxed) == 0) {
            out_ = state;
            return true;
        }
        return false;
    }
    // The state as stored, read without the mutex (one atomic word) and not reconciled with an
    // enclosed host thread: for readers on hot paths that ask about a task enclosing none.
    // Nothing while invalid.
    std::optional<_EState> _StoredStateID() const {
        if (!ma_) return std::nullopt;
        return static_cast<_EState>(ai_.load(std::memory_order_acquire));
    }
    // Sets the requested state under the record's rules and answers the state in force afterwards;
    // the request itself while the record is invalid.
    _EState _SetGetStateID(_EState eNewStateID_);
    // The same for a caller that holds `held_` already: a task changes its state under its
    // task-state mutex, which is the one this record was made with, and takes it once for the
    // change and its reactions. A record made with another mutex takes its own.
    _EState _SetGetStateIDUnder(const _MutexPtr& held_, _EState eNewStateID_) TVK_REQUIRES(held_);
    // The count of the record's changes (every stored state, the clean-up, a change announced by
    // NotifyChange): a waiter reads it, looks at the state (with the GIL), and then waits for the
    // next change with AwaitChange, which cannot miss one made after the reading.
    std::uint32_t ChangeMark() const { return changes_.load(); }
    // Sleeps with the GIL released until a change after `mark_`, at most `timeout_` (negative:
    // forever), and only until the event of `until_` when given. eTaken: changed; on the main
    // thread the host's signal handlers run meanwhile (eInterrupted: one raised, its Python error
    // set).
    native::Take AwaitChange(std::uint32_t mark_, std::chrono::nanoseconds timeout_,
                             const native::EventMark* until_ = nullptr);
    // The same for a waiter that looks only for the task's end (a join): the count of the changes
    // that may end its wait, which are the stored terminated states, the clean-up and every change
    // announced by NotifyChange. A state on the way to the end (a stop request, its processing)
    // does not wake such a waiter: it would only look, find the task still running and sleep again,
    // after a wait for the GIL that the changing thread holds.
    std::uint32_t EndMark() const { return ends_.load(); }
    native::Take AwaitEnd(std::uint32_t mark_, std::chrono::nanoseconds timeout_,
                          const native::EventMark* until_ = nullptr);
    // Announces a change that concerns the record's waiters without a state of its own: the
    // joining task was asked to stop (every waiter), or, without `bEnds_`, the user task of the
    // driving task was detached (the waiters for any change: a join looks at the driver's end, not
    // at the detachment).
    void NotifyChange(bool bEnds_ = true) { Changed(bEnds_); }
    // The current state's compact name, or the empty text while invalid.
    std::string _ToStringText();

    // The task (nullptr when none or detached) and its mutex.
    _AbsKozofu* _task() const;
    std::shared_ptr<_Mutex> _mutex() const { return ma_; }
    // Forgets the task (its owner calls it when it goes), under the state mutex. Outside the
    // analysis: a task that goes is forgotten also when the take fails, which it does only once
    // the mutex was cleaned up, and from then on no operation reads the task.
    void _DetachTask(const _AbsKozofu* taskInst_) TVK_NO_THREAD_SAFETY_ANALYSIS;

    // Invalidates the record under the state mutex. Outside the analysis for the same reason as
    // _DetachTask: the record is invalidated also when the mutex was cleaned up first.
    void _CleanUp() override TVK_NO_THREAD_SAFETY_ANALYSIS;
    nb::object _ToString(nb::args args_, nb::kwargs kwargs_) override { return nb::cast(_ToStringText()); }

    int _GcTraverse(visitproc visit_, void* arg_) const;
    // Outside the analysis: the collector may not wait for the mutex.
    void _GcClear() TVK_NO_THREAD_SAFETY_ANALYSIS;

private:
    // The reconciled read (`__GetState`): the state and whether the host thread is alive (asked
    // only for a task that encloses a thread and may end with it; true otherwise); nothing while
    // invalid. Takes the mutex where the state needs reconciling.
    std::optional<std::pair<_EState, bool>> GetState();
    std::optional<std::pair<_EState, bool>> GetStateLocked() TVK_REQUIRES(ma_);
    // The store step (`__UpdateState`).
    void UpdateState(_EState newState_) TVK_REQUIRES(ma_);
    // The change of _SetGetStateID once the mutex is held.
    _EState SetGetLocked(_EState eNewStateID_) TVK_REQUIRES(ma_);
    // Counts a change and wakes its waiters: those for any change, and with `bEnds_` those for
    // the end as well.
    void Changed(bool bEnds_);
    // What a hold of `held_` means here once the caller found it to be this record's own mutex
    // (the analysis cannot see that the two names are one mutex).
    void HeldAs(const _MutexPtr& held_) const TVK_REQUIRES(held_) TVK_ASSERT_CAPABILITY(ma_);

    // `__ma`: the task's state mutex (not owned). Guards the task and the state `__ai`: changes
    // run whole under it, the clean-up too; a read that has nothing to reconcile reads the state
    // word alone without it (GetState) (lock_order.hpp, row 8). GIL: a taker may hold it; the
    // wait releases it.
    _MutexPtr ma_;
    _AbsKozofu* t_ TVK_GUARDED_BY(ma_) = nullptr;  // `__t`: the task (not owned)
    // The task it was made for, as its changes name it to the dispatch agents' epoch (epoch.hpp);
    // kept after the task let go of it. Set once, at construction.
    const void* agentKey_ = nullptr;
    // The task a Python caller handed in, kept alive; the clean-up empties it under `ma_` and lets
    // go of the task after the hold (its last reference runs the application's finaliser).
    _PyHeld<_AbsKozofu> tHeld_;
    std::atomic<int> ai_{0};          // `__ai`: the current state (written under `ma_`)
    std::atomic<std::uint32_t> changes_{0};  // see ChangeMark
    std::atomic<std::uint32_t> ends_{0};     // see EndMark
    // The waiters for a change, and those for the end alone. GIL: the waits release it.
    native::WaitQueue changed_;
    native::WaitQueue ended_;
    std::atomic<int> encl_{-1};       // 0 once the valid task answered that it encloses no thread
};

}  // namespace tarvikrte

TARVIK_ENUM_CASTER(tarvikrte::_EState)
