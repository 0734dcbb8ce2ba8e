#pragma once
// Task error (_Nevlan) and its variant for foreign-error listeners (_TaskErrorExtended).
//
// Every task owns one error record: the place where the task's current error lives. The record
// holds at most one current error entry (_Zarlez) and admits new ones only through the log
// manager's notification, by the entry's error impact: an entry with effect (eByUserError or
// above) may become current; a current user error gives way to a newer error; a current fatal
// error with effect refuses every new own error and is kept by ClearError; an entry whose impact
// was lowered below effect is dropped at the next access, unless it was lowered for its linkage
// to the failure record. Every accepted error goes to the owner's error callback. The extended
// variant also hands errors of other tasks to the callback (they never become current).
//
// The record holds the owner's task data mutex and badge (not owned) and owns its callback.
//
// Threads and the GIL: every operation needs the GIL. Every access to the current error holds the
// owner's data mutex (recursive; it releases the GIL while it waits); the error callback runs
// once it is given back, in the thread that reports the error. A callback that raises is reported as a warning
// (a keyboard interrupt is booked, a system exit passes on); its notification answers false.
#include <nanobind/nanobind.h>
#include <atomic>
#include <memory>
#include <optional>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/duram.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/marufe.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/femeta.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/gofeze.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif.hpp"

namespace tarvikrte {

// Python name of this module.
inline constexpr const char* NEVLAN_MODULE = "tarvikrte._rfw.fwssys.fwcore.ipc.tsk.nevlan";

class _Nisipi;
class _Sotuf;
class _Zarlez;

// The log manager sees the record through _ITaskErrorRecord (femeta.hpp).
class TARVIK_API _Nevlan : public _AOHooks<_AbsSlotsObject>, public _ITaskErrorRecord {
public:
    // C++ construction by the task: its data mutex, its badge and its error callback (or none).
    // Refused arguments (VFE_00255, VFE_00256, or a missing mutex or badge) leave a refused record.
    _Nevlan(std::shared_ptr<_Mutex> ma_, std::shared_ptr<_Nisipi> nisipi_, std::shared_ptr<_Sotuf> teCBIF_ = nullptr);
    // The same with the callback (or none) as its maker holds it: a callback its Python object
    // owns is held as that object, without a shared owner of it.
    _Nevlan(std::shared_ptr<_Mutex> ma_, std::shared_ptr<_Nisipi> nisipi_, const _PyHeld<_Sotuf>::Pin& teCBIF_);
    // Python construction: the same, with the arguments as the face's instance checks answered them
    // (a refused mutex or badge is none, already reported).
    _Nevlan(std::shared_ptr<_Mutex> ma_, std::shared_ptr<_Nisipi> nisipi_, _GivenArg<std::shared_ptr<_Sotuf>> teCBIF_);
    ~_Nevlan() override;

    // ---- queries (fallbacks while refused or cleaned up) ----------------------------------------
    bool isErrorFree();
    bool isUserError();
    virtual bool isFatalError();
    bool isNoImpactFatalErrorByFrcLinkage();
    std::shared_ptr<_Nisipi> nisipi() const { return tb_; }
    std::optional<long long> dtaskUID() const;
    std::optional<std::string> dtaskName() const;
    virtual nb::object currentErrorUniqueID();
    nb::object currentErrorShortMessage();
    nb::object currentErrorCode();
    std::shared_ptr<_Mutex> _apiMutex() const { return ma_; }
    // The current entry itself (shared), or nullptr.
    virtual std::shared_ptr<_Zarlez> _currentErrorEntry();

    // ---- operations ---------------------------------------------------------------------------
    // True when nothing is left current; a fatal error is kept, with a warning.
    virtual bool ClearError();
    // An error the log manager settled for this task (nullptr: no error log entry). Answers false
    // when refused, else what the error callback answered (false without callback, or when it
    // raised).
    virtual nb::object _OnErrorNotification(const std::shared_ptr<_Zarlez>& errLog_);
    // Whether the entry may be taken as an own (true) or foreign (false) error; each refusal
    // prints its code.
    bool _PreCheckNotification(const std::shared_ptr<_Zarlez>& errLog_, bool bOwnError_ = true);
    nb::object _CallOnTaskErrorIF(const std::shared_ptr<_Zarlez>& errLog_);
    // The text form, or None while refused or cleaned up. The current entry is taken under the
    // data mutex and rendered after it (its messages are the application's objects).
    nb::object _ToStringText();

    void _CleanUp() override;
    nb::object _ToString(nb::args args_, nb::kwargs kwargs_) override { return _ToStringText(); }

    // For the host's cycle collector: the callback and the current entry when their Python objects
    // own them (an entry refers to its task, a callback to its owner).
    // Outside the analysis: the collector may not wait for the mutex; it runs with the GIL, which
    // every change of the entry holds too.
    int _GcTraverse(visitproc visit_, void* arg_) const TVK_NO_THREAD_SAFETY_ANALYSIS;
    void _GcClear() TVK_NO_THREAD_SAFETY_ANALYSIS;

    // The text prefix (`__msgPrefix`).
    std::optional<std::string> _msgPrefix() const;
    // The fatal-error test (`__IsFatalError`).
    bool _IsFatalError(bool bCheckNoImpactByFrcLinkage_ = false);

protected:
    _Nevlan();  // a refused record, for stand-ins of tests

private:
    // Takes the mutex and badge when the callback `teCBIF_` (given or not) is acceptable; the
    // caller then holds the callback.
    bool Accept(std::shared_ptr<_Mutex> ma_, std::shared_ptr<_Nisipi> nisipi_, const _Sotuf* teCBIF_, bool bCbGiven_);
    // What the record takes out of itself under the data mutex, let go of once the hold is given
    // back: the entry a change or the drop rule let go of (cleaned up first when a clear cleared
    // it; a fatal error kept by the record's clean-up, or one the drop rule dropped, is let go of
    // as it is), and the warning a clear of a kept fatal error gives. Cleaning an entry up, and
    // letting go of its last reference, lets go of the application's objects it holds (its text,
    // its error object), whose finalisers may need the data mutex or a thread that waits for it;
    // a warning goes to the log manager, which may run the application's handlers. A caller
    // declares one before its hold, and it is released (Release, or its end) once the hold is
    // given back: the warning first, then the entry. It holds one entry: a hold lets go of one at
    // most (a drop or a clear empties the place a newer error would fill). Needs the GIL.
    struct Outgoing {
        _PyHeld<_Zarlez>::Pin entry;
        bool cleanUp = false;
        std::optional<gofeze::MsgArg> warning;
        Outgoing() = default;
        Outgoing(const Outgoing&) = delete;
        Outgoing& operator=(const Outgoing&) = delete;
        ~Outgoing() { Release(); }
        // Takes an entry the record let go of (none: nothing).
        void Keep(_PyHeld<_Zarlez>::Pin gone_) {
            if (gone_) entry = std::move(gone_);
        }
        void Release();
    };
    // The drop rule (`__CheckResetCurError`): an entry it drops goes to `out_`.
    void CheckResetCurError(Outgoing& out_) TVK_REQUIRES(ma_);
    // The clear procedure (`__ClearError`); what it lets go of, and its warning, go to `out_`.
    bool ClearErrorImpl(bool bOnCleanup_, Outgoing& out_) TVK_REQUIRES(ma_);
    // The queries with the mutex held: the current entry after the drop rule, and the fatal-error
    // and user-error tests. What the drop rule drops goes to `out_`, declared before the hold.
    _PyHeld<_Zarlez>::Pin CurrentEntry(Outgoing& out_) TVK_REQUIRES(ma_);
    bool IsFatalLocked(bool bCheckNoImpactByFrcLinkage_, Outgoing& out_) TVK_REQUIRES(ma_);
    bool IsUserErrorLocked(Outgoing& out_) TVK_REQUIRES(ma_);

    // `__ma`: the owner's data mutex (not owned). Guards the current error (lock_order.hpp, row 6);
    // the error callback runs after it is given back, and so do the clean-up of a cleared entry, the
    // release of an entry the clear, the clean-up, the drop rule or a newer error let go of, the
    // warning of a clear (Outgoing) and the rendering of the text form. GIL: a taker may hold it;
    // the wait releases it.
    _MutexPtr ma_;
    std::shared_ptr<_Nisipi> tb_;     // `__tb`: the task's badge
    _PyHeld<_Sotuf> cbi_;             // `__cbi`: the error callback
    _PyHeld<_Zarlez> cee_ TVK_GUARDED_BY(ma_);  // `__cee`: the current error entry
    // No entry was left current by the last change of cee_ that completed: stored (release) under
    // ma_ by each change that sets or empties cee_, read without it by isErrorFree and
    // _IsFatalError (see isErrorFree).
    // The collector's clear leaves it as it is: a false answer only sends the query to the mutex.
    std::atomic<bool> free_{true};
};

class TARVIK_API _TaskErrorExtended : public _Nevlan {
public:
    using _Nevlan::_Nevlan;
    // An own error goes the base's way; a foreign one, when admitted, only to the callback.
    nb::object _OnErrorNotification(const std::shared_ptr<_Zarlez>& errLog_) override;
};

using _NevlanPtr = std::shared_ptr<_Nevlan>;

}  // namespace tarvikrte
