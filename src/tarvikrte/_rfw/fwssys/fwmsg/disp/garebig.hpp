#pragma once
// The framework queue _Garebig: the container of every task's internal and external message queue
// and of the dispatcher's back-log. Bounded (capacity 2 or more) or unbounded (capacity 0), FIFO
// or LIFO, plain, blocking on size or raising on size.
//
// Entries are Python objects; the queue holds a reference to each until a pop hands it on. No push
// or pop waits for room or for an entry: a full queue refuses a push at once, an empty queue
// answers a pop at once. The queue has one lock, held only while an entry is added or removed and
// the size and destructor state are tested, with no Python code running under it. A wait for it
// releases the GIL; a push or pop that does not wait therefore fails only on a full or empty queue,
// never because another thread is inside the queue at that instant.
//
// A queue blocking on size offers the polling pop PopBlockingQueue: an entry at once, or none after
// one sleep slice; the slice ends early when an entry arrives, which is then answered, and when the
// queue's owner interrupts it (InterruptBlockingPop: its task is asked to end), which answers none.
// The runnable engine's pop of the same kind waits without a slice, until an entry, an interrupt
// or the life cycle's change of mode.
//
// A pop frees its entry's room in the queue: the capacity bounds what waits in the queue, not
// what its owner took out and is still delivering.
//
// Native callers (the runnable engine, the dispatcher) use PushEntry / PopEntry / PopBlocking,
// which tell an empty queue from a taken None entry and never raise for a full or empty queue.
//
// A queue may be closed for new entries (CloseIntake) while its entries are still taken out. Once
// the framework's shut-down has begun, every push and pop is refused, except the pops of a closed
// queue: its owner drains what it accepted before (delivers it, or reports what it drops).
//
// Clean-up (CleanUp, once, by the owner): the entries are taken out under the lock and the state
// becomes the destructor state, in which every push and pop refuses; framework objects among the
// entries are cleaned up, the others dropped, outside the lock. That runs arbitrary Python, which
// may come back into the queue (an entry that is the queue itself or holds it, an entry's __del__):
// a clean-up that finds the destructor state leaves at once. The queue's C++ object lives as long
// as its Python object, so an operation of another thread during or after the clean-up finds the
// destructor state or the cleaned-up state and refuses.
//
// Threads and the GIL: every operation needs the GIL (entries are Python references; the shut-down
// query of the life-cycle run state needs it). Waits release it.
#include <nanobind/nanobind.h>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/fwenum.hpp"
#include "tarvikrte/_native/locks.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/duram.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif.hpp"
#include "tarvikrte/_rfw/fwtdb/gilado.hpp"

namespace tarvikrte {

// Python name of this module.
inline constexpr const char* GAREBIG_MODULE = "tarvikrte._rfw.fwssys.fwmsg.disp.garebig";

// The size behaviour of a queue, and its state (nested in _Garebig in Python).
#define TVK_EQOPTION_MEMBERS(X) X(eNone, 0) X(eExceptionOnQueueSize, 1) X(eBlockOnQueueSize, 2)
TARVIK_DECLARE_ENUM(EQOption, int, IntFlag, true, TVK_EQOPTION_MEMBERS)
#define TVK_EQSTATE_MEMBERS(X) X(eIdle, 0) X(eEmpty, 1) X(eFull, 2) X(eDtor, 4)
TARVIK_DECLARE_ENUM(EQState, int, IntFlag, true, TVK_EQSTATE_MEMBERS)

// A scope in which the pushes of the calling thread leave their wake-up of a taker sleeping in
// PopBlocking for the end of the scope: a send that hands its message over wakes the receiver as
// its last step, so that the receiver does not wake only to wait for the GIL while the sender
// finishes its send. An entry is in its queue at once (a pop finds it); only the wake-up waits,
// and never longer than the scope. Scopes nest: the outermost one wakes. Made and ended with the
// GIL held (it keeps the queues alive until then).
class TARVIK_API _DeferredWakes {
public:
    _DeferredWakes();
    ~_DeferredWakes();
    _DeferredWakes(const _DeferredWakes&) = delete;
    _DeferredWakes& operator=(const _DeferredWakes&) = delete;
};

class TARVIK_API _Garebig : public _AOHooks<_AbsSlotsObject> {
public:
    using EQOption = tarvikrte::EQOption;
    using EQState = tarvikrte::EQState;

    // The outcome of a native push or pop.
    enum class _EQResult { eDone, eFull, eEmpty, eRefused };
    // How a push or pop waits for the queue's lock: without limit, at most a time-out, or not
    // at all (the lock is never held for longer than one step, so all three take it).
    enum class _EWait { eBlock, eTimed, eNowait };

    static constexpr long long FINITE_QUEUE_MIN_SIZE = 2;
    static constexpr long long FINITE_QUEUE_DEFAULT_SIZE = 200;
    static constexpr long long BLOCKING_QUEUE_DEFAULT_WAIT_TIMEOUT_MS = 50;

    // A queue with all fields none; _Construct validates the arguments and makes it work.
    _Garebig();
    ~_Garebig() override;
    // The checks (the option flags, the size for the kind of queue), then the set-up: the FIFO
    // flag, the semaphore, the options and the size. A refused construction cleans the object up
    // and leaves every field none; a bad-use report may raise the log manager's log exception,
    // which leaves the queue refused without clean-up.
    void _Construct(nb::handle optFlags_, nb::handle maxSize_, nb::handle bFIFO_);

    // Factories: a new queue (a Python object), or None when the arguments are refused.
    static nb::object CreateInstance(nb::handle maxSize_ = nb::handle(), nb::handle bFIFO_ = nb::handle());
    static nb::object CreateInstanceBlockingOnSize(nb::handle maxSize_ = nb::handle(), nb::handle bFIFO_ = nb::handle());
    static nb::object CreateInstanceExceptionOnSize(nb::handle maxSize_ = nb::handle(), nb::handle bFIFO_ = nb::handle());
    // The queue of a Python object, or nullptr.
    static _Garebig* FromPython(nb::handle obj_);

    // ---- native push and pop -----------------------------------------------------------------
    // eDone: the queue holds a new reference to `elem_` (None included). eFull: a bounded queue
    // at its capacity. eRefused: shut-down begun, destructor state or cleaned up, or the lock not
    // taken within `timeoutNs_` (eTimed).
    _EQResult PushEntry(nb::handle elem_, _EWait wait_ = _EWait::eNowait, std::int64_t timeoutNs_ = 0);
    // eDone: `out_` holds the entry taken (possibly None). eEmpty: nothing queued.
    _EQResult PopEntry(nb::object& out_, _EWait wait_ = _EWait::eNowait, std::int64_t timeoutNs_ = 0);
    // Every entry present, in one hold of the lock, appended to `out_` in the order PopEntry takes
    // them (None entries are taken and left out); what PopEntry refuses takes nothing. The number
    // of entries taken (None ones included).
    std::size_t PopPresent(std::vector<nb::object>& out_);
    // The pop of a queue blocking on size: eDone with the entry; eEmpty after `sleepTimeMS_` ms
    // without entry (50 when 0; without limit when negative), at once after an interrupt, or once
    // the event of `until_` (when given) is signalled after its mark; eRefused at once for a queue
    // that does not block on size (VFE_00529), or after the wait when the queue refused the pop.
    _EQResult PopBlocking(nb::object& out_, long long sleepTimeMS_ = 0, const native::EventMark* until_ = nullptr);
    // Ends the sleep of a PopBlocking at once, or, when none sleeps, the next one as soon as it
    // finds the queue empty: that pop answers eEmpty. The owner calls it when its task is asked to
    // end, so that the task reads its state again instead of sleeping on.
    void InterruptBlockingPop();
    // Closes the queue for new entries: every push from then on answers eRefused, while the
    // entries already in stay and pops go on (also once the shut-down has begun). The owner of a task's queue closes it when the run
    // that processes the queue ends, so that a push either lands before the last entries are
    // taken or is refused; both are decided under the queue's lock. Never opened again.
    void CloseIntake();
    bool isIntakeClosed() const { return closed_.load(std::memory_order_acquire); }

    // ---- the Python-facing operations (a queue raising on size raises ValueError) -----------
    // Their face converts the time-outs once (a finite _Timeout is its span, None waits without
    // limit; a time-out that is not finite is refused there, with its report).
    struct _Wait {
        _EWait mode = _EWait::eNowait;
        std::chrono::nanoseconds span{0};  // of eTimed
    };
    bool Push(nb::handle elem_) { return _Push(elem_, _Wait{_EWait::eBlock}); }
    bool PushNowait(nb::handle elem_) { return _Push(elem_, _Wait{}); }
    // PushWait / PopWait with a finite time-out of `span_`.
    bool PushWait(nb::handle elem_, std::chrono::nanoseconds span_) { return _Push(elem_, _Wait{_EWait::eTimed, span_}); }
    nb::object Pop() { return _Pop(_Wait{_EWait::eBlock}); }
    nb::object PopNowait() { return _Pop(_Wait{}); }
    nb::object PopWait(std::chrono::nanoseconds span_) { return _Pop(_Wait{_EWait::eTimed, span_}); }
    // One sleep slice of `sleep_` (0: the default slice).
    nb::object PopBlockingQueue(std::chrono::milliseconds sleep_ = std::chrono::milliseconds(0));
    // The two workers.
    bool _Push(nb::handle elem_, _Wait wait_);
    nb::object _Pop(_Wait wait_);

    // ---- queries -------------------------------------------------------------------------------
    // A refused or cleaned-up queue holds no entries: qsize 0, isEmpty true, isFull false.
    nb::object isFIFO() const { return bF_; }
    long long qsize();
    bool isEmpty() { return qsize() == 0; }
    bool isFull();
    nb::object capacity() const { return mObj_; }
    bool hasInfiniteSize() const { return m_.has_value() && *m_ == 0; }
    bool hasFiniteSize() const { return m_.has_value() && *m_ != 0; }
    bool isBlockingOnQueueSize() const { return HasOption(EQOption::eBlockOnQueueSize); }
    bool isRaisingExceptionOnQueueSize() const { return HasOption(EQOption::eExceptionOnQueueSize); }
    // The option and state masks as stored (nullopt: none).
    std::optional<int> _optionMask() const { return mp_; }
    std::optional<int> _stateMask() const;

    // ---- object protocol -------------------------------------------------------------------------
    void _CleanUp() override;
    nb::object _ToString(nb::args args_, nb::kwargs kwargs_) override;

    // The destruction marker that clean-up leaves as the only entry between its two phases (an
    // instance of the nested class __InvalidQueueEntry, shared by all queues).
    static nb::handle _theInvalidQEntry();
    static void _SetInvalidQEntry(nb::handle marker_);

    // The garbage collector's view: the entries and the two fields of the caller's objects.
    int Traverse(visitproc visit_, void* arg_) const TVK_NO_THREAD_SAFETY_ANALYSIS;
    void Clear();

private:
    static constexpr int kStateNone = -1;
    static nb::object Create(EQOption opt_, nb::handle maxSize_, nb::handle bFIFO_);
    // _Construct with the option mask as its value (a factory's kind needs no flag arithmetic).
    void Construct(int opt_, nb::handle maxSize_, nb::handle bFIFO_);
    bool HasOption(EQOption flag_) const { return mp_.has_value() && (*mp_ & static_cast<int>(flag_)) != 0; }
    // Takes `lock_` as `wait_` says; false when the wait ended without it.
    bool TakeLock(_EWait wait_, std::int64_t timeoutNs_) TVK_TRY_ACQUIRE(true, lock_);
    bool IsFullLocked() const TVK_REQUIRES(lock_) {
        return m_.has_value() && *m_ != 0 && static_cast<long long>(q_.size()) >= *m_;
    }
    void Refuse();
    // PopBlocking's wait and the pops after it (`res_`: the answer of the pop before), with or
    // without the GIL: `taken_` is empty on entry and gets the entry taken, nothing else touches
    // Python.
    _EQResult WaitAndPop(nb::object& taken_, _EQResult res_, long long sleepTimeMS_, const native::EventMark* until_);
    void RaiseSizeError(_EGilado textID_);
    void Wake();
    friend class _DeferredWakes;

    // The queue's lock (both its access and its data mutex): guards the entries and the settings
    // below. A leaf: no Python code runs under it, a wake of the sleepers comes after it. GIL: a
    // taker may hold it; the wait releases it.
    native::RecursiveLock lock_{native::LockRow::eQueue};
    std::deque<nb::object> q_ TVK_GUARDED_BY(lock_);  // the entries
    std::atomic<int> st_{kStateNone}; // the state mask: eIdle, eDtor, or none
    std::atomic<bool> closed_{false}; // closed for new entries (written under the lock)
    std::optional<int> mp_;           // the option mask
    std::optional<long long> m_;      // the capacity (0: unbounded)
    nb::object mObj_ = nb::none();    // the capacity as given
    nb::object bF_ = nb::none();      // the FIFO flag as given
    bool fifo_ = true;                // its truth value
    // Created taken, given once at clean-up: a signal, not a lock. GIL: a taker may hold it; the
    // wait releases it.
    _BinarySemaphorePtr s_;
    // PopBlockingQueue's sleepers and the permit a push leaves them (bounded at one).
    std::atomic<int> sleepers_{0};
    // Set by InterruptBlockingPop, taken by the pop it ends.
    std::atomic<bool> interrupt_{false};
    // The permit a push leaves the sleepers: a signal, not a lock; given after `lock_` is let go.
    // GIL: a taker may hold it; the wait releases it.
    _SyncSemaphore wake_{0, 1};
};

}  // namespace tarvikrte

TARVIK_ENUM_CASTER(tarvikrte::EQOption)
TARVIK_ENUM_CASTER(tarvikrte::EQState)
