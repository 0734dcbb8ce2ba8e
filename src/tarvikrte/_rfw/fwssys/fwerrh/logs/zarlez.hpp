#pragma once
// Error logs: the log entry of an error (_Zarlez), with its error code, error impact, task
// instance and optional shared impact mutex, and the log entry of a fatal error (_FatalLog), with
// its call stack, wrapped system exception, enclosing log exception and clean-up permission.
//
// Construction is two steps like the log entry's (zitom.hpp): the C++ constructor empties the
// fields; _InitZarlez / _InitFatalLog run the checks and the set-up once the object is reachable
// from Python. C++ callers use the factories _Create, Python callers the classes.
//
// Collaborators that are handed in as Python objects and reached through their C++ interfaces:
// - the impact mutex: a synchronisation resource (_Mutex, duram.hpp: Take blocks, is re-entrant
//   for its holder and releases the GIL while it waits);
// - the task instance: a framework task, reached through its interface (_IKozofu, rimluf.hpp);
// - the enclosing log exception: a _Mepuzel (mepuzel.hpp).
//
// Locking: the impact and the impact mutex field are read and written under a small native guard
// of the entry (never held while Python code runs); a shared entry additionally takes its impact
// mutex (outermost) for every impact read and update, so that a holder of that mutex sees no
// change while it inspects the entry. Every hold is released by RAII, exceptions included.
//
// Threads and the GIL: every operation touches Python objects and requires the GIL.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/locks.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/duram.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/fanibil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/zitom.hpp"

namespace tarvikrte {

// Python name of the module that binds the classes.
inline constexpr const char* ZARLEZ_MODULE = "tarvikrte._rfw.fwssys.fwerrh.logs.zarlez";

// =============================================================================================
// _Zarlez: error log
// =============================================================================================
class TARVIK_API _Zarlez : public _Zitom {
public:
    _Zarlez();  // the five fields none (and the entry's fields none): an invalid entry
    ~_Zarlez() override;

    // The rest of the construction: the log type and error code checked, the entry set up, and the
    // code kept (a clone's comes from its source). Handles may be invalid (= None).
    // Never raises for bad arguments: refusals are reported through the early console logger
    // (which raises _VSystemExit for a fatal report while virtual-system-exit mode is on).
    void _InitZarlez(nb::handle errLogType_, nb::handle errCode_ = nb::handle(), nb::handle taskName_ = nb::handle(),
                     nb::handle taskID_ = nb::handle(), nb::handle shortMsg_ = nb::handle(),
                     nb::handle longMsg_ = nb::handle(), nb::handle cloneby_ = nb::handle(),
                     bool doSkipSetup_ = false, nb::handle xrn_ = nb::handle());

    // C++ factory: make_shared, then _InitZarlez. Needs the GIL.
    static std::shared_ptr<_Zarlez> _Create(nb::handle errLogType_, nb::handle errCode_ = nb::handle(),
                                            nb::handle taskName_ = nb::handle(), nb::handle taskID_ = nb::handle(),
                                            nb::handle shortMsg_ = nb::handle(), nb::handle longMsg_ = nb::handle(),
                                            nb::handle cloneby_ = nb::handle(), bool doSkipSetup_ = false,
                                            nb::handle xrn_ = nb::handle());

    // ---- overrides of the log entry --------------------------------------------------------
    bool _isClone() const override;
    bool _isPendingResolution() const override;
    bool hasErrorImpact() const override;
    bool hasNoErrorImpact() const override;
    bool hasNoImpactByFrcLinkage() const override;
    std::optional<_EErrorImpact> errorImpact() const override;  // under the entry's lock
    nb::object errorCode() const override;
    nb::object _errorCode2String() const override;
    nb::object _taskInstance() const override;
    std::shared_ptr<_Zitom> _Clone() override;
    void _CleanUp() override;

    // ---- own members -----------------------------------------------------------------------
    bool _isShared() const;
    bool isAnonymousError() const;
    // The log exception that encloses the entry: none for an error log.
    virtual nb::object _mepuzelEnclosedBy() const { return nb::none(); }

    void _SetTaskInstance(nb::handle tskInst_, bool bAdaptTaskInfo_ = false);
    // Any object as impact (refused unless an _EErrorImpact member), mutex none or a mutex.
    void _SetErrorImpact(nb::handle eErrImpact_, nb::handle mtxErrImpact_ = nb::handle());
    void _UpdateErrorImpact(nb::handle eErrImpact_);
    // C++ forms.
    void _SetErrorImpact(_EErrorImpact eErrImpact_, nb::handle mtxErrImpact_ = nb::handle());
    void _UpdateErrorImpact(_EErrorImpact eErrImpact_);
    // Completes a freshly built clone: task instance, clone flag, impact (none allowed).
    void _MakeClone(std::optional<_EErrorImpact> eErrorImpact_, nb::handle tskInst_);
    // Takes the impact mutex and answers it (the caller gives it back), or answers none.
    nb::object _LockInstance() const;
    // The impact mutex of a valid log, or none. Held (_MutexHold) from an impact's check to its
    // store, or to a copy of the log, it orders them against every other log that shares the
    // mutex; a hold of none holds nothing.
    _MutexPtr ImpactMutex() const;

    // For the host's cycle collector (see _Zitom::_GcTraverse): the entry's references, then the
    // Python objects this class adds.
    int _GcTraverse(visitproc visit_, void* arg_) override;
    void _GcClear() override;

protected:
    // The impact mutex, or none.
    nb::object _impactMutex() const;

private:
    // Sets the impact under both locks; answers the refusal code, if any.
    std::optional<_EFwErrorCode> __StoreFirstImpact(_EErrorImpact eErrImpact_, nb::handle mtxErrImpact_);

    nb::object __c;                       // error code, or none
    std::optional<_EErrorImpact> __ei TVK_GUARDED_BY(__guard);  // error impact
    // The impact mutex, or none (the collector visits it too): a leaf of lock_order.hpp (row 10);
    // nothing that waits for other tasks runs under it.
    nb::object __m;
    nb::object __i;                       // task instance, or none
    std::optional<bool> __bC;             // clone flag: true or none

    // Guards __ei and __m; held only around their reads and writes (no Python inside), so it is a
    // leaf (lock_order.hpp). GIL: a taker may hold it; the wait releases it.
    mutable native::RecursiveLock __guard{native::LockRow::eErrorLogFields};
};

// =============================================================================================
// _FatalLog: fatal error log
// =============================================================================================
class TARVIK_API _FatalLog : public _Zarlez {
public:
    _FatalLog();
    ~_FatalLog() override;

    // The checks and the set-up; handles may be invalid (= None). Never raises for bad
    // arguments (see _InitZarlez).
    void _InitFatalLog(nb::handle logType_, nb::handle errCode_ = nb::handle(), nb::handle taskName_ = nb::handle(),
                       nb::handle taskID_ = nb::handle(), nb::handle shortMsg_ = nb::handle(),
                       nb::handle longMsg_ = nb::handle(), nb::handle zunBaseXcp_ = nb::handle(),
                       nb::handle cloneby_ = nb::handle(), nb::handle xrn_ = nb::handle());

    static std::shared_ptr<_FatalLog> _Create(nb::handle logType_, nb::handle errCode_ = nb::handle(),
                                              nb::handle taskName_ = nb::handle(), nb::handle taskID_ = nb::handle(),
                                              nb::handle shortMsg_ = nb::handle(), nb::handle longMsg_ = nb::handle(),
                                              nb::handle zunBaseXcp_ = nb::handle(),
                                              nb::handle cloneby_ = nb::handle(), nb::handle xrn_ = nb::handle());

    // ---- overrides ---------------------------------------------------------------------------
    nb::object callstack() const override { return __cs.is_valid() ? __cs : nb::none(); }
    nb::object _nestedLogXcp() const override;
    nb::object _mepuzelEnclosedBy() const override { return __lx.is_valid() ? __lx : nb::none(); }
    nb::object _causedBySystemException() const override { return __bx.is_valid() ? __bx : nb::none(); }
    void _CleanUp() override;
    void _SetCleanUpPermission(bool bCleanupPermitted_) override { __bP = bCleanupPermitted_; }
    void _ForceCleanUp() override;
    std::shared_ptr<_Zitom> _Clone() override { return _Clone(false); }

    // ---- own members -------------------------------------------------------------------------
    std::shared_ptr<_Zitom> _Clone(bool bCalledByLogXcp_);
    // The Python form: a cloned log exception's fatal log, a _FatalLog, or none.
    nb::object _ClonePy(bool bCalledByLogXcp_);
    std::optional<bool> _isCleanupPermitted() const { return __bP; }
    // Equal when the same log, the same unique ID other than -1, or one is a clone of the other.
    bool _IsEqual(nb::handle rhs_) const;
    void _SetMepuzel(nb::handle logXcp_) { __lx = logXcp_.is_valid() ? nb::borrow(logXcp_) : nb::none(); }

    int _GcTraverse(visitproc visit_, void* arg_) override;
    void _GcClear() override;

    // The call stack text of the calling thread, cut after the oldest frame that contains one of
    // the marker words (the text identifier's words), followed by the note when cut.
    static nb::object _CaptureCallstack();
    // The cut of a list of frame texts (oldest first).
    static nb::object _CutCallstack(nb::handle frames_);

private:
    nb::object __bx;            // wrapped system exception, or none
    nb::object __cs;            // call stack text, or none
    nb::object __lx;            // enclosing log exception, or none
    std::optional<bool> __bP;   // clean-up permission

    // What makes a log and its clones one error: assigned to a log built from a report, copied
    // by its clones; 0 for none.
    std::uint64_t __origin = 0;
};

// The Python classes (valid once the module has loaded) and the class tests; need the GIL.
TARVIK_API nb::handle _ZarlezClass();
TARVIK_API nb::handle _FatalLogClass();
TARVIK_API bool IsErrorLog(nb::handle obj_);
TARVIK_API bool IsFatalLog(nb::handle obj_);

}  // namespace tarvikrte
