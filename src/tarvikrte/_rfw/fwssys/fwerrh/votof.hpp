#pragma once
// Task error handler: the base (_Votof) of every runnable, framework thread and framework task,
// between them and the life-cycle proxy client. It keeps the owner task's current error in an
// own error bin (_PcErrorBin), and, for a task with the foreign-error-listener right, the pending
// errors of the tasks it observes in a foreign error table (_PcFEBinTable, one foreign bin per
// observed task). At each processing point (_ProcErrors) of the owner it answers the execution
// command the owner goes on with, handing fatal own errors and changed sets of observed foreign
// fatal errors to the owner's error-handler callback (_ProcErrorHandlerCallback) with a reason of
// _EVotofCBID. _ProcUnhandledXcp decides what becomes of an exception that escaped a callback.
//
// A handler is constructed not set up; its owner sets it up once with its own data mutex
// (_SetUpPcEH), which becomes the handler mutex and the own bin's mutex. The table has a mutex of
// its own (lock_order.hpp, rows 6 and 7). Bins and the table are Python objects the handler
// owns (so that the cycle collector sees what they hold); every store into them happens under
// their mutex, and the handler holds what it works on for the duration of an operation, so a
// clean-up from another thread meanwhile leaves it operating on invalid objects, which answer
// neutrally.
//
// The owner's members the handler reads are the hooks _Eh...; the C++ owners override them, and
// for a Python subclass the handler reads the members that the text database names (the badge,
// run number and task error record) or that the subclass defines (its stored list of foreign fatal
// errors).
//
// Threads and the GIL: every operation needs the GIL; waits for the mutexes release it.
#include <nanobind/nanobind.h>
#include <atomic>
#include <memory>
#include <optional>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/fwenum.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/duram.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/pitsom.hpp"

namespace tarvikrte {

// Python name of this module.
inline constexpr const char* VOTOF_MODULE = "tarvikrte._rfw.fwssys.fwerrh.votof";

// The reasons the processing point hands to the owner's error-handler callback.
#define TVK_EVOTOFCBID_MEMBERS(X)                                                                  \
    X(eAbortTaskDueToUnexpectedCall, 3041) X(eProcessBeprakLcFailure, 3052)                       \
    X(eProcessObservedForeignFatalErrors, 3061) X(eAbortTaskDueToLcFailure, 3071)
TARVIK_DECLARE_ENUM(_EVotofCBID, int, FwIntEnum, true, TVK_EVOTOFCBID_MEMBERS)

// The answer of every attempt to store an error entry (nested in _PcErrorBin).
#define TVK_EERRBINOPRESULT_MEMBERS(X)                                                              \
    X(eErrBinOpResultOverwriteError, -4) X(eErrBinOpResultDuplicateInsertion, -3)                  \
    X(eErrBinOpResultInvalidObject, -2) X(eErrBinOpResultImplError, -1) X(eErrBinOpResultSuccess, 0) \
    X(eErrBinOpResultEntryAdded, 1)
TARVIK_DECLARE_ENUM(_EErrBinOpResult, int, FwIntEnum, true, TVK_EERRBINOPRESULT_MEMBERS)

struct TARVIK_API _ErrBinOpResults {
    using R = _EErrBinOpResult;
    static constexpr bool isErrBinOpResultSuccess(R r_) {
        return static_cast<int>(r_) > static_cast<int>(R::eErrBinOpResultImplError);
    }
    static constexpr bool isErrBinOpResultFailed(R r_) { return !isErrBinOpResultSuccess(r_); }
    static constexpr bool isErrBinOpResultDuplicateInsertionError(R r_) {
        return r_ == R::eErrBinOpResultDuplicateInsertion;
    }
};

enum class _EGilado : int;  // gilado.hpp
class _Nevlan;
class _Nisipi;
class _Zarlez;

// =============================================================================================
// Error bin: one task's error state as one owner task sees it
// =============================================================================================
class TARVIK_API _PcErrorBin : public _AOHooks<_AbsSlotsObject> {
public:
    using _EErrBinOpResult = tarvikrte::_EErrBinOpResult;

    // A bin of `binTID_` owned by `ownerTID_`, with `errorEntry_` current, guarded by the owner's
    // mutex `ma_` (shared, not owned). An entry the registration check refuses leaves an invalid
    // bin (already cleaned up): the owners read it back and drop it.
    _PcErrorBin(nb::handle ownerTID_, nb::handle binTID_, std::shared_ptr<_Mutex> ma_, nb::handle errorEntry_);
    ~_PcErrorBin() override;

    bool isValid() const { return !ht_.is_none(); }
    bool isForeignBin() const;
    nb::object ownerTaskID() const { return ht_; }
    nb::object binTaskID() const { return bt_; }
    // The clone of the first fatal entry stored; None when invalid or none.
    nb::object firstFatalError();
    // The current entry itself after the pending-resolution check (a resolved one is dropped).
    nb::object currentError();
    _EErrBinOpResult SetCurrentError(nb::handle errorEntry_, bool bForce_ = false);
    // Drops the current entry when the pending-resolution check does.
    void ClearCurError();
    // Whether an entry may be current, read without the mutex (see `holds_`): false only while
    // none is.
    bool _mayHoldEntry() const { return holds_.load(std::memory_order_acquire); }
    // The registration check (reports each refusal through the early console logger).
    static bool _IsRegistrableEE(nb::handle ownerTID_, nb::handle ee_, nb::handle binTID_ = nb::handle());

    // Invalidates the bin under its owner's mutex. Outside the analysis: a bin whose owner cleaned
    // the mutex up first is invalidated all the same.
    void _CleanUp() override TVK_NO_THREAD_SAFETY_ANALYSIS;
    nb::object _ToString(nb::args args_, nb::kwargs kwargs_) override;

    // Outside the analysis: the collector may not wait for the mutex; it runs with the GIL, which
    // every store into the bin holds too.
    int _GcTraverse(visitproc visit_, void* arg_) const TVK_NO_THREAD_SAFETY_ANALYSIS;
    void _GcClear() TVK_NO_THREAD_SAFETY_ANALYSIS;

private:
    // `__CheckOnPendingResolution`.
    void CheckOnPendingResolution() TVK_REQUIRES(ma_);
    // Every change of the current entry: `entry_` becomes current, the one before is answered.
    nb::object ExchangeCurrent(nb::object entry_) TVK_REQUIRES(ma_);

    nb::object ht_;               // `__ht`: owner task; none marks the bin invalid
    nb::object bt_;               // `__bt`: bin task
    // `__ma`: the owner's mutex (the handler mutex). Guards every store into this bin
    // (lock_order.hpp, row 6). GIL: a taker may hold it; the wait releases it.
    _MutexPtr ma_;
    nb::object b_ TVK_GUARDED_BY(ma_);  // `__b`: the current entry, owned
    // Whether `b_` may hold an entry, for a reader without the mutex (the handler's processing
    // point). Written under `ma_` with every change of `b_`: set before an entry is stored, cleared
    // only once `b_` is none, so that false is never answered while an entry is current.
    std::atomic<bool> holds_{false};
    nb::object f_ TVK_GUARDED_BY(ma_);  // `__f`: clone of the first fatal entry
    nb::object p_ TVK_GUARDED_BY(ma_);  // `__p`: clone of the fatal entry the bin was created with
};

// =============================================================================================
// Foreign error table: one foreign bin per observed task, in insertion order
// =============================================================================================
class TARVIK_API _PcFEBinTable : public _AOHooks<_AbsSlotsObject> {
public:
    // `ma_` must be a framework mutex (VFE_00512), `ownerTID_` an integer (VFE_00511); a refused
    // table is invalid (already cleaned up).
    _PcFEBinTable(nb::handle ownerTID_, nb::handle ma_);
    ~_PcFEBinTable() override;

    bool isValid() const { return !ht_.is_none(); }
    nb::object ownerTaskID() const { return ht_; }
    // Whether the table may hold a bin, read without the mutex (see `hasBins_`): false only while
    // it holds none.
    bool _mayHoldBins() const { return hasBins_.load(std::memory_order_acquire); }
    long long feeBinTableSize();
    bool isEmpty() { return feeBinTableSize() == 0; }
    _EErrBinOpResult AddForeginErrorEntry(nb::handle fee_, bool bForce_ = false);
    // The pending errors, one per observed task in the order their bins were stored; None when
    // there is none (or the table is invalid).
    nb::object GetAllPending(bool bFatalErrorsOnly_ = true);

    // Invalidates the table under its mutex. Outside the analysis, as the bin's clean-up is.
    void _CleanUp() override TVK_NO_THREAD_SAFETY_ANALYSIS;
    nb::object _ToString(nb::args args_, nb::kwargs kwargs_) override;

    // Outside the analysis, as the bin's are.
    int _GcTraverse(visitproc visit_, void* arg_) const TVK_NO_THREAD_SAFETY_ANALYSIS;
    void _GcClear() TVK_NO_THREAD_SAFETY_ANALYSIS;

private:
    struct Entry {
        nb::object tid;  // the observed task's UID
        nb::object bin;  // its _PcErrorBin
    };
    // Removes the bin of `tid_` from the map, then cleans it up.
    void DropBin(nb::handle tid_) TVK_REQUIRES(ma_);
    // The add of a checked entry of the task `tid_`.
    _EErrBinOpResult AddLocked(nb::handle fee_, bool bForce_, nb::handle tid_) TVK_REQUIRES(ma_);

    nb::object ht_;                        // `__ht`
    // `__ma`: the table's mutex (not owned). Guards the entries `__t` (lock_order.hpp, row 7).
    // GIL: a taker may hold it; the wait releases it.
    _MutexPtr ma_;
    std::optional<std::vector<Entry>> t_ TVK_GUARDED_BY(ma_);  // `__t`: unallocated until the first bin
    // Whether `t_` may hold a bin, for a reader without the mutex (the handler's processing point).
    // Written under `ma_`: set before a bin is stored, cleared only once `t_` holds none.
    std::atomic<bool> hasBins_{false};
};

// =============================================================================================
// Task error handler
// =============================================================================================
class TARVIK_API _Votof : public _Pitsom, public _IExecStateOwner {
public:
    _Votof();
    ~_Votof() override;

    // The handler is set up while it holds its owner's data mutex.
    bool _isSetUp() const { return ma_ != nullptr; }
    // Sets the handler up with the owner's data mutex `ma_` (a _Mutex; a bad use otherwise):
    // refused with VFE_00499 / VFE_00500 / VFE_00501 when the owner has no badge, no task error
    // record or no run number; a second set-up is refused (VFE_00498) and changes nothing. The
    // badge's foreign-error-listener right gives the handler its table and the table's mutex.
    void _SetUpPcEH(nb::handle ma_);
    void _SetUpPcEH(const std::shared_ptr<_Mutex>& mtx_);
    // Nothing while not set up; else whether the owner's badge has the foreign-error-listener right.
    std::optional<bool> _isForeignErrorListener();
    // The own current error (None also while its impact is due to a failure-record linkage).
    nb::object _curOwnError();
    // Hands an error entry to the own bin or, for another task's entry, to the table; never forced.
    // True when stored (or already current); a keyboard interrupt meanwhile is booked (false).
    virtual bool _AddError(nb::handle euEEntry_, bool bForceOperation_ = false);
    // The owner's answer to the processing point: the default reports VFE_00487 and answers abort.
    virtual _EExecutionCmdID _ProcErrorHandlerCallback(nb::handle cbID_, nb::handle curFE_ = nb::handle(),
                                                       nb::handle lstFFE_ = nb::handle());
    // An exception that escaped one of the task's callbacks: true when it was logged as the task's
    // fatal error FE_00018 (a wrapped host exception); false otherwise, after the report of what
    // does not agree with the task's errors.
    virtual bool _ProcUnhandledXcp(nb::handle xcp_);
    // The processing point: the execution command the task follows (abort while not set up).
    virtual _EExecutionCmdID _ProcErrors(bool bCheckForFEOnly_ = false);

    // ---- the owner's members ------------------------------------------------------------------
    // What the owner (the task, framework thread or runnable deriving from the handler) answers
    // through C++; a Python subclass answers through its members of the same names (the
    // trampoline). A handler without an owner has none of them.
    // Its badge, task error record, run number.
    virtual std::shared_ptr<_Nisipi> _EhNisipi() { return nullptr; }
    // Whether the owner has a badge (asked at every processing point; an owner may answer it
    // without handing the badge out).
    virtual bool _EhHasNisipi() { return _EhNisipi() != nullptr; }
    virtual std::shared_ptr<_Nevlan> _EhTaskError() { return nullptr; }
    // Whether the owner has a task error record (a Python owner may hold any object as one).
    virtual bool _EhHasTaskError() { return _EhTaskError() != nullptr; }
    virtual std::optional<long long> _EhXRNumber() { return std::nullopt; }
    // Whether the owner is aborting.
    virtual bool _EhIsAborting() { return false; }
    // The command the owner's execution state calls for: an owner that implements the execution
    // state answers through it; without an owner's state, abort (as for an invalid instance).
    virtual _EExecutionCmdID _EhMapExecState();
    _EExecutionCmdID _MapOwnExecState() override { return _EhMapExecState(); }
    // The badge a Python owner holds (nullptr for anything that is no badge).
    static std::shared_ptr<_Nisipi> _BadgeOf(nb::handle obj_);
    // The stored list of foreign fatal errors of a foreign-error listener (`_GetStoredFFEsList`:
    // the list object itself, or None) and its update (`_UpdateSFFEsPS`).
    virtual nb::object _EhGetStoredFFEsList() { return nb::none(); }
    virtual void _EhUpdateSFFEsPS() {}

    // ---- class-private members, for the module face ---------------------------------------
    // The handler's name in its reports: the badge's task name, else the owner's class name.
    nb::object _EhUniqueName();
    std::shared_ptr<_Mutex> _handlerMutex() const { return ma_; }
    std::shared_ptr<_Mutex> _tableMutex() const { return md_; }
    nb::object _ownBin() const;
    nb::object _feBinTable() const { return fb_; }

    // The base's clean-up first (the proxy and the mode seen are forgotten); then the table, its
    // mutex and the own bin are cleaned up; the owner's data mutex is only dropped. Outside the
    // analysis: it takes no lock of the handler's own; the table's and the bin's clean-ups hold
    // their mutexes (the same two) against the stores of other threads.
    void _CleanUp() override TVK_NO_THREAD_SAFETY_ANALYSIS;
    nb::object _ToString(nb::args args_, nb::kwargs kwargs_) override;

    // Outside the analysis, as the bin's are.
    int _GcTraverse(visitproc visit_, void* arg_) const TVK_NO_THREAD_SAFETY_ANALYSIS;
    void _GcClear() TVK_NO_THREAD_SAFETY_ANALYSIS;

private:
    _EErrBinOpResult AddErrorEntry(nb::handle euEEntry_);
    // `__SetOwnErrorEntry`.
    _EErrBinOpResult SetOwnErrorEntry(nb::handle ownErrorEntry_, bool bForceOperation_) TVK_REQUIRES(ma_);
    // The owner's conditions that make a processing point an unexpected call, each read once.
    struct Unexpected {
        bool bInvalidBadge, bInvalidPxy, bAborting, bPxyUnavailable;
    };
    std::optional<Unexpected> UnexpectedNow();
    // Whether neither the own bin nor the foreign error table holds an entry, read without the
    // handler mutex (the processing point's answer then needs no survey; see _ProcErrors).
    bool NothingStored() const;
    // The processing point's unexpected-call path and its foreign-error steps.
    _EExecutionCmdID UnexpectedCall(bool bInvalidBadge_, bool bInvalidPxy_, bool bAborting_, bool bPxyUnavailable_);
    _EExecutionCmdID ForeignErrors(nb::handle pending_);

    // `__ma`, the handler mutex: the owner's data mutex once set up (also the own bin's). Guards
    // the handler's state and the own bin. The processing point gives it back before it hands an
    // own failure or the foreign errors to the callback (lock_order.hpp, row 6). GIL: a taker may
    // hold it; the wait releases it.
    _MutexPtr ma_;
    // `__md`: the table's mutex (also the table's own). Guards the entries of the foreign error
    // table `__fb`, which is set once at the set-up (lock_order.hpp, row 7). GIL: a taker may hold it;
    // the wait releases it.
    _MutexPtr md_ TVK_ACQUIRED_AFTER(ma_);
    nb::object b_ TVK_GUARDED_BY(ma_);  // `__b`: the own bin
    nb::object fb_;               // `__fb`: the foreign error table
};

// Trampoline of the handler's operations for Python subclasses (and classes derived from it).
template <class B>
class TARVIK_LOCAL _VotofTrampoline : public _PitsomTrampoline<B> {
public:
    using _PitsomTrampoline<B>::_PitsomTrampoline;
    bool _ProcUnhandledXcp(nb::handle xcp_) override {
        if (nb::object v = this->Override("_ProcUnhandledXcp"); v.is_valid()) return native::Truth(v(xcp_));
        return B::_ProcUnhandledXcp(xcp_);
    }
    _EExecutionCmdID _ProcErrors(bool bCheckForFEOnly_) override {
        if (nb::object v = this->Override("_ProcErrors"); v.is_valid())
            return _ExecCmd::ConvertFrom(v(nb::arg("bCheckForFEOnly_") = bCheckForFEOnly_));
        return B::_ProcErrors(bCheckForFEOnly_);
    }
    _EExecutionCmdID _ProcErrorHandlerCallback(nb::handle cbID_, nb::handle curFE_, nb::handle lstFFE_) override {
        if (nb::object v = this->Override("_ProcErrorHandlerCallback"); v.is_valid())
            return _ExecCmd::ConvertFrom(v(nb::arg("cbID_") = cbID_, nb::arg("curFE_") = curFE_,
                                           nb::arg("lstFFE_") = lstFFE_));
        return B::_ProcErrorHandlerCallback(cbID_, curFE_, lstFFE_);
    }
    nb::object _EhGetStoredFFEsList() override {
        if (nb::object v = this->Override("_GetStoredFFEsList"); v.is_valid()) return v();
        return B::_EhGetStoredFFEsList();
    }
    void _EhUpdateSFFEsPS() override {
        if (nb::object v = this->Override("_UpdateSFFEsPS"); v.is_valid()) v();
        else B::_EhUpdateSFFEsPS();
    }
    // The owner's members a Python subclass defines itself.
    std::shared_ptr<_Nisipi> _EhNisipi() override {
        if (nb::object v = this->Override("nisipi"); v.is_valid()) return _Votof::_BadgeOf(v);
        return B::_EhNisipi();
    }
    bool _EhHasNisipi() override {
        if (this->Override("nisipi").is_valid()) return _EhNisipi() != nullptr;
        return B::_EhHasNisipi();
    }
    bool _EhHasTaskError() override {
        if (this->Override("taskError").is_valid()) return true;  // any object not None serves
        return B::_EhHasTaskError();
    }
    std::optional<long long> _EhXRNumber() override {
        nb::object v = this->Override("xrNumber");
        if (!v.is_valid()) return B::_EhXRNumber();
        long long n = 0;
        return nb::try_cast<long long>(v, n) ? n : 0;  // any other value counts as present
    }
    bool _EhIsAborting() override {
        if (nb::object v = this->Override("isAborting"); v.is_valid()) return native::Truth(v);
        return B::_EhIsAborting();
    }
    // A Python subclass that answers the execution state's queries itself (a stand-in of the
    // tests) has them read by their names.
    _EExecutionCmdID _EhMapExecState() override {
        if (this->Override("_isInvalid").is_valid() || this->Override("isRunning").is_valid())
            return _ExecCmd::MapForeignExecState(this->PyFace());
        return B::_EhMapExecState();
    }
};

}  // namespace tarvikrte

TARVIK_ENUM_CASTER(tarvikrte::_EVotofCBID)
TARVIK_ENUM_CASTER(tarvikrte::_EErrBinOpResult)
