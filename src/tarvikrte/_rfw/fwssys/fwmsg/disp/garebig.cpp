#include "tarvikrte/_rfw/fwssys/fwmsg/disp/garebig.hpp"

#include <algorithm>
#include <chrono>
#include <climits>
#include <exception>
#include <mutex>
#include <optional>
#include <vector>
#include "tarvikrte/_native/gil.hpp"
#include "tarvikrte/_native/hold.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/assys/pufum.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/geziner.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/ladin.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/marufe.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/gofeze.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_native/unitprelude.hpp"

namespace tarvikrte {

using EC = _EFwErrorCode;
using R = _Garebig::_EQResult;
using W = _Garebig::_EWait;

namespace {

constexpr int kIdle = static_cast<int>(EQState::eIdle);
constexpr int kDtor = static_cast<int>(EQState::eDtor);

PyObject* g_invalidQEntry = nullptr;  // never released: lives as long as the process

using pufum::ShutdownBegun;

// Drops the references of `entries_` as _ReleasePyRefs drops fields: at once with the GIL, under
// the GIL taken while Python is usable, else without touching Python.
void Drop(std::deque<nb::object>& entries_) noexcept {
    if (entries_.empty()) return;
    if (native::HoldsGil()) {
        entries_.clear();
        return;
    }
    if (!native::PythonUsable()) {
        for (nb::object& e : entries_) (void)e.release();
        entries_.clear();
        return;
    }
    native::GilAcquire gil;
    entries_.clear();
}

}  // namespace

// =============================================================================================
// Construction
// =============================================================================================
_Garebig::_Garebig() = default;

_Garebig::~_Garebig() {
    Drop(q_);
    _ReleaseOwnPyRefs({&mObj_, &bF_});
}

void _Garebig::Refuse() { CleanUp(); }

void _Garebig::_Construct(nb::handle optFlags_, nb::handle maxSize_, nb::handle bFIFO_) {
    int opt = 0;
    if (!IsNone(optFlags_)) {
        nb::object mask = _BitMaskOps::AddEnumBitFlag(native::ToPy(EQOption::eNone), optFlags_);
        if (mask.is_none()) return Refuse();  // FE_00425 reported by the bit-mask operation
        opt = nb::cast<int>(nb::int_(mask));
    }
    Construct(opt, maxSize_, bFIFO_);
}

void _Garebig::Construct(int opt, nb::handle maxSize_, nb::handle bFIFO_) {
    nb::object maxSize = native::OrNone(maxSize_);
    const int both = static_cast<int>(EQOption::eBlockOnQueueSize) | static_cast<int>(EQOption::eExceptionOnQueueSize);
    if (opt == 0) {
        if (maxSize.is_none()) maxSize = nb::int_(0);
    } else {
        if (maxSize.is_none()) maxSize = nb::int_(FINITE_QUEUE_MIN_SIZE);
        if ((opt & both) == both) opt &= ~static_cast<int>(EQOption::eExceptionOnQueueSize);
    }
    if (!_Geziner::_IsInstance(maxSize, nb::handle(reinterpret_cast<PyObject*>(&PyLong_Type)))) return Refuse();
    if (!_Geziner::_CheckMinRange(maxSize, nb::int_(0))) return Refuse();
    long long cap = 0;
    int overflow = 0;
    cap = PyLong_AsLongLongAndOverflow(maxSize.ptr(), &overflow);
    if (cap == -1 && PyErr_Occurred()) throw nb::python_error();
    if (overflow > 0) cap = LLONG_MAX;
    if (cap == 1) {
        gofeze::_LogBadUseEC(EC::FE_00454, gofeze::MsgArg(nb::handle(_Runuti::GetText(_EGilado::eLogMsg_Garebig_TID_005))));
        return Refuse();
    }
    if (opt != 0 && cap == 0) {
        gofeze::_LogBadUseEC(EC::FE_00455, gofeze::MsgArg(nb::handle(_Runuti::GetText(_EGilado::eLogMsg_Garebig_TID_006))));
        return Refuse();
    }
    bF_ = nb::borrow(native::OrNone(bFIFO_));
    fifo_ = native::Truth(bF_);
    s_ = std::make_shared<_BinarySemaphore>();
    mp_ = opt;
    m_ = cap;
    mObj_ = maxSize;
    st_.store(kIdle, std::memory_order_release);
}

nb::object _Garebig::Create(EQOption opt_, nb::handle maxSize_, nb::handle bFIFO_) {
    nb::object q = _NewInstance<_Garebig>();
    nb::object fifo = bFIFO_.is_valid() ? nb::borrow(bFIFO_) : nb::object(nb::bool_(true));
    nb::inst_ptr<_Garebig>(q)->Construct(static_cast<int>(opt_), maxSize_, fifo);
    return nb::inst_ptr<_Garebig>(q)->_stateMask().has_value() ? q : nb::none();
}

nb::object _Garebig::CreateInstance(nb::handle maxSize_, nb::handle bFIFO_) {
    return Create(EQOption::eNone, maxSize_, bFIFO_);
}
nb::object _Garebig::CreateInstanceBlockingOnSize(nb::handle maxSize_, nb::handle bFIFO_) {
    return Create(EQOption::eBlockOnQueueSize, maxSize_, bFIFO_);
}
nb::object _Garebig::CreateInstanceExceptionOnSize(nb::handle maxSize_, nb::handle bFIFO_) {
    return Create(EQOption::eExceptionOnQueueSize, maxSize_, bFIFO_);
}

_Garebig* _Garebig::FromPython(nb::handle obj_) {
    return native::NativeOf<_Garebig>(obj_);
}

// =============================================================================================
// Push and pop
// =============================================================================================
bool _Garebig::TakeLock(W wait_, std::int64_t timeoutNs_) {
    if (wait_ == W::eTimed) return lock_.try_lock_for(std::chrono::nanoseconds(timeoutNs_));
    lock_.lock();
    return true;
}

namespace {
// The calling thread's open _DeferredWakes scopes and the queues whose wake-up waits for the end of
// the outermost one (held alive until then), in one record read once per operation. The list is
// empty outside a scope and goes with its thread; a thread that the host ends inside a scope leaves
// what the list still holds (no Python may be touched then). The lists keep their room from one
// send to the next: a send allocates nothing for its wake-ups.
// A queue whose wake-up waits: its C++ object, kept alive by its Python object.
struct Deferred {
    nb::object keep;
    _Garebig* queue = nullptr;
};
struct DeferredQueues {
    int depth = 0;
    std::vector<Deferred> queues;
    std::vector<Deferred> waking;  // the ones being woken (swapped with `queues`)
    ~DeferredQueues() {
        for (Deferred& q : queues) (void)q.keep.release();
        for (Deferred& q : waking) (void)q.keep.release();
    }
};
thread_local DeferredQueues t_deferred;
}  // namespace

_DeferredWakes::_DeferredWakes() { ++t_deferred.depth; }

_DeferredWakes::~_DeferredWakes() {
    DeferredQueues& d = t_deferred;
    if (--d.depth > 0 || d.queues.empty()) return;
    // Woken from the other list: a queue released below may, at its end, come back here.
    std::swap(d.queues, d.waking);
    for (const Deferred& q : d.waking) q.queue->Wake();
    d.waking.clear();
}

void _Garebig::Wake() {
    if (sleepers_.load(std::memory_order_acquire) == 0) return;
    DeferredQueues& d = t_deferred;
    if (d.depth > 0) {
        std::vector<Deferred>& deferred = d.queues;
        for (const Deferred& q : deferred)
            if (q.queue == this) return;  // already waiting for the end of the scope
        if (nb::object self = _PySelf(); self.is_valid()) {
            deferred.push_back(Deferred{std::move(self), this});
            return;
        }
    }
    wake_.Release();
}

R _Garebig::PushEntry(nb::handle elem_, W wait_, std::int64_t timeoutNs_) {
    if (ShutdownBegun()) return R::eRefused;
    nb::object entry = nb::borrow(elem_.is_valid() ? elem_ : nb::handle(Py_None));
    if (!TakeLock(wait_, timeoutNs_)) return R::eRefused;
    {
        native::Hold guard(lock_, std::adopt_lock);
        if (st_.load(std::memory_order_relaxed) != kIdle || closed_.load(std::memory_order_relaxed)) return R::eRefused;
        if (IsFullLocked()) return R::eFull;
        if (fifo_) q_.push_back(std::move(entry));
        else q_.push_front(std::move(entry));
    }
    Wake();
    return R::eDone;
}

void _Garebig::CloseIntake() {
    native::Hold guard(lock_);
    closed_.store(true, std::memory_order_release);
}

R _Garebig::PopEntry(nb::object& out_, W wait_, std::int64_t timeoutNs_) {
    // Once the shut-down has begun a queue hands nothing out, except what its owner drains after it
    // closed the intake: those entries were accepted, and nothing new comes in any more.
    if (!closed_.load(std::memory_order_acquire) && ShutdownBegun()) return R::eRefused;
    if (!TakeLock(wait_, timeoutNs_)) return R::eRefused;
    nb::object taken;
    {
        native::Hold guard(lock_, std::adopt_lock);
        if (st_.load(std::memory_order_relaxed) != kIdle) return R::eRefused;
        if (q_.empty()) return R::eEmpty;
        taken = std::move(q_.front());
        q_.pop_front();
    }
    out_ = std::move(taken);  // the previous value of out_ is dropped without the lock
    return R::eDone;
}

std::size_t _Garebig::PopPresent(std::vector<nb::object>& out_) {
    // The refusals of PopEntry. The entries are moved under the lock (no reference changes), the
    // None ones dropped once it is let go.
    if (!closed_.load(std::memory_order_acquire) && ShutdownBegun()) return 0;
    const std::size_t from = out_.size();
    {
        native::Hold guard(lock_);
        if (st_.load(std::memory_order_relaxed) != kIdle || q_.empty()) return 0;
        out_.reserve(from + q_.size());
        for (nb::object& e : q_) out_.push_back(std::move(e));
        q_.clear();
    }
    const std::size_t n = out_.size() - from;
    out_.erase(std::remove_if(out_.begin() + static_cast<std::ptrdiff_t>(from), out_.end(),
                              [](const nb::object& e_) { return e_.is_none(); }),
               out_.end());
    return n;
}

void _Garebig::InterruptBlockingPop() {
    interrupt_.store(true, std::memory_order_release);
    wake_.Release();  // false when a permit is pending already: that one wakes the sleeper as well
}

R _Garebig::PopBlocking(nb::object& out_, long long sleepTimeMS_, const native::EventMark* until_) {
    if (!isBlockingOnQueueSize()) {
        gofeze::_LogOEC(true, EC::VFE_00529);
        return R::eRefused;
    }
    // An entry is answered before an interrupt: the caller sees the same answers, sooner.
    R res = PopEntry(out_, W::eNowait, 0);
    if (res == R::eDone) return res;
    if (res == R::eEmpty && interrupt_.exchange(false, std::memory_order_acq_rel)) return res;
    // Nothing of the wait touches Python (the queue's lock, the permit and the sleeper count are
    // native), so away from the main thread the GIL is given up before the sleeper's bookkeeping
    // and taken back only after the pop that follows a wake: a sender that woke another taker gets
    // to its own wait sooner, and a woken taker asks for the GIL with its entry in hand. The entry
    // is taken into an empty object and handed to `out_` once the GIL is back. On the main thread
    // the wait keeps the GIL's way, which lets the host's signal handlers run while it waits.
    nb::object taken;
    {
        std::optional<native::GilRelease> withoutGil;
        if (native::HoldsGilOffMainThread()) withoutGil.emplace(native::GilRelease::Held());
        res = WaitAndPop(taken, res, sleepTimeMS_, until_);
    }
    if (res == R::eDone) out_ = std::move(taken);
    return res;
}

R _Garebig::WaitAndPop(nb::object& taken_, R res_, long long sleepTimeMS_, const native::EventMark* until_) {
    auto interrupted = [this] { return interrupt_.exchange(false, std::memory_order_acq_rel); };
    using clock = std::chrono::steady_clock;
    const bool bForever = sleepTimeMS_ < 0;
    const long long ms = sleepTimeMS_ > 0 ? sleepTimeMS_ : BLOCKING_QUEUE_DEFAULT_WAIT_TIMEOUT_MS;
    const auto deadline = clock::now() + std::chrono::milliseconds(std::min<long long>(ms, 1LL << 40));
    struct Sleeper {
        std::atomic<int>& n;
        explicit Sleeper(std::atomic<int>& n_) : n(n_) { n.fetch_add(1, std::memory_order_acq_rel); }
        ~Sleeper() { n.fetch_sub(1, std::memory_order_acq_rel); }
    } sleeper(sleepers_);
    R res = res_;
    // An entry pushed between the first pop and the registration as a sleeper: no permit for it.
    if (res == R::eEmpty && (res = PopEntry(taken_, W::eNowait, 0)) == R::eDone) return res;
    for (;;) {
        if (res == R::eEmpty && interrupted()) return res;
        std::int64_t waitNs = _SYNC_WAIT_FOREVER;
        if (!bForever) {
            const auto remaining = deadline - clock::now();
            if (remaining.count() <= 0) return res;
            waitNs = std::chrono::duration_cast<std::chrono::nanoseconds>(remaining).count();
        }
        // Woken by a push, an interrupt, the clean-up or the event; only its time or its event ends it.
        if (!wake_.Acquire(waitNs, nullptr, until_)) return res;
        res = PopEntry(taken_, W::eNowait, 0);
        if (res != R::eEmpty) return res;  // the entry, or a queue that refuses from now on
    }
}

bool _Garebig::_Push(nb::handle elem_, _Wait wait_) {
    if (ShutdownBegun()) return false;
    switch (PushEntry(elem_, wait_.mode, wait_.span.count())) {
        case R::eDone: return true;
        case R::eFull:
            if (isRaisingExceptionOnQueueSize()) RaiseSizeError(_EGilado::eLogMsg_Garebig_TID_003);
            return false;
        default: return false;
    }
}

nb::object _Garebig::_Pop(_Wait wait_) {
    if (ShutdownBegun()) return nb::none();
    nb::object entry;
    switch (PopEntry(entry, wait_.mode, wait_.span.count())) {
        case R::eDone: return entry;
        case R::eEmpty:
            if (isRaisingExceptionOnQueueSize()) RaiseSizeError(_EGilado::eLogMsg_Garebig_TID_004);
            return nb::none();
        default: return nb::none();
    }
}

void _Garebig::RaiseSizeError(_EGilado textID_) {
    nb::object text = FormatText(textID_, ToString(nb::steal<nb::args>(PyTuple_New(0)), nb::steal<nb::kwargs>(PyDict_New())));
    PyErr_SetObject(PyExc_ValueError, text.ptr());
    throw nb::python_error();
}

nb::object _Garebig::PopBlockingQueue(std::chrono::milliseconds sleep_) {
    const long long ms = sleep_.count();
    nb::object entry;
    const R res = PopBlocking(entry, ms);
    if (res != R::eDone) return nb::none();
    // A taken None is answered like no entry, after the slice the caller would have slept.
    if (entry.is_none()) _Marufe::SleepMS(ms > 0 ? ms : BLOCKING_QUEUE_DEFAULT_WAIT_TIMEOUT_MS);
    return entry;
}

// =============================================================================================
// Queries
// =============================================================================================
long long _Garebig::qsize() {
    native::Hold guard(lock_);
    return static_cast<long long>(st_.load(std::memory_order_relaxed) == kStateNone ? 0 : q_.size());
}

bool _Garebig::isFull() {
    native::Hold guard(lock_);
    return st_.load(std::memory_order_relaxed) != kStateNone && IsFullLocked();
}

std::optional<int> _Garebig::_stateMask() const {
    const int st = st_.load(std::memory_order_acquire);
    return st == kStateNone ? std::nullopt : std::optional<int>(st);
}

// =============================================================================================
// Clean-up, text form, the garbage collector
// =============================================================================================
nb::handle _Garebig::_theInvalidQEntry() { return g_invalidQEntry; }

void _Garebig::_SetInvalidQEntry(nb::handle marker_) {
    if (g_invalidQEntry == nullptr) g_invalidQEntry = marker_.inc_ref().ptr();
}

void _Garebig::_CleanUp() {
    // First phase, under the lock: the entries leave from the back, the marker stays alone, the
    // destructor state refuses every push and pop from here on. Only one clean-up passes: a
    // nested one (an entry that holds this queue, directly or through another queue, or whose
    // release cleans it up) finds the destructor state and leaves, and this one goes on.
    std::vector<nb::object> removed;  // allocates nothing for a queue found empty, the usual case
    bool wasBlocking = false;
    {
        native::Hold guard(lock_);
        const int st = st_.load(std::memory_order_relaxed);
        if (st == kStateNone || st == kDtor) return;
        wasBlocking = st == kIdle;
        while (!q_.empty()) {
            removed.push_back(std::move(q_.back()));
            q_.pop_back();
        }
        q_.push_back(nb::borrow(g_invalidQEntry != nullptr ? nb::handle(g_invalidQEntry) : nb::handle(Py_None)));
        st_.store(kDtor, std::memory_order_release);
    }
    if (wasBlocking && s_) s_->Give();
    wake_.Release();  // a polling pop ends its slice: the queue refuses from now on

    // Framework objects among the entries are cleaned up, the others dropped, all outside the
    // lock: either runs arbitrary Python, which may come back into this queue. A failing clean-up
    // does not stop the queue's own.
    std::exception_ptr failure;
    for (nb::object& e : removed) {
        if (!_AOCommon::_IsProtocolObject(e)) continue;
        try {
            _AOCommon::_CleanUpHeld(e);
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    removed.clear();

    // No settling checks of the entries: pushes and pops refuse in the destructor state, so the
    // marker stays alone (only the collector's clear, which takes the marker too, changes the
    // entries from here on), and a push or pop that still holds the lock, having found that
    // state, is waited for by the take of the lock below that takes the marker out. Checks of the
    // entry count in a row before it would find the same one entry each time.

    // Second phase: the fields are emptied first and their old values dropped afterwards, so that
    // a release that comes back into the queue finds it cleaned up.
    _BinarySemaphorePtr sem = std::move(s_);
    if (sem) sem->CleanUp();
    // The marker is alone (or the collector took it): it is taken out on its own, without a new
    // set of entries made for the queue to keep until its end.
    nb::object marker;
    std::optional<std::deque<nb::object>> rest;
    {
        native::Hold guard(lock_);
        if (q_.size() == 1) {
            marker = std::move(q_.front());
            q_.pop_front();
        } else if (!q_.empty()) {
            rest.emplace().swap(q_);
        }
    }
    nb::object cap = std::move(mObj_), fifo = std::move(bF_);
    mObj_ = nb::none();
    bF_ = nb::none();
    m_.reset();
    mp_.reset();
    st_.store(kStateNone, std::memory_order_release);
    marker.reset();
    rest.reset();
    cap.reset();
    fifo.reset();
    if (failure) std::rethrow_exception(failure);
}

nb::object _Garebig::_ToString(nb::args, nb::kwargs) { return nb::str(""); }

// Outside the analysis: the collector reads the entries without the lock, which it may not wait
// for; pushes and pops hold the GIL while they change the entries, as does the collector.
int _Garebig::Traverse(visitproc visit, void* arg) const {
    for (const nb::object& e : q_) Py_VISIT(e.ptr());
    Py_VISIT(mObj_.ptr());
    Py_VISIT(bF_.ptr());
    return 0;
}

void _Garebig::Clear() {
    std::deque<nb::object> entries;
    {
        native::Hold guard(lock_);
        entries.swap(q_);
    }
    entries.clear();
    mObj_ = nb::none();
    bF_ = nb::none();
}

}  // namespace tarvikrte
