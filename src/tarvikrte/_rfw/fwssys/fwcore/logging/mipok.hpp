#pragma once
// The log manager data: the one object that holds the mutable state of the log manager (its
// re-entrant API lock with the nesting count, the counts per log type group, the kept error
// entries with their unique identifiers, the first fatal log, the pending task, a subsequent log
// exception, the longest log times, the logging configuration) and its one road to the log reader
// agent (LMPrint).
//
// Python shape: _Mipok is an object of the object protocol (_AbsSlotsObject); it is created
// through its Python class, which owns it. C++ users (the log manager) keep the Python object
// and reach the C++ object through FromPython.
//
// Threads and the GIL: every operation needs the GIL, except the API lock's own bookkeeping.
// LockApi waits for the lock with the GIL released (a holder may need the GIL to finish), waking
// regularly so that signals reach the main thread. Single reads and writes of the fields and the
// increments of the counter are made with the GIL held and no Python code in between, so none is
// torn and no count is lost.
//
// Collaborators are reached through their C++ headers: the log entries (zitom.hpp), the log reader
// agent (zusumol.hpp) and the start-up configuration (mapip.hpp), which the constructor receives
// as its Python object.
#include <nanobind/nanobind.h>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/hold.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/fanibil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logrd/bopafe.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif.hpp"
#include "tarvikrte/_rfwpia/fiplud.hpp"

namespace tarvikrte {

// ---------------------------------------------------------------------------------------------
// Helpers of the log manager's modules
// ---------------------------------------------------------------------------------------------
namespace logmgr {

using native::IsNone;
// The _ELogType member of `obj_`, empty for anything else.
TARVIK_API std::optional<_ELogType> LogTypeOf(nb::handle obj_);
// Drops Python references held by a C++ object of the log manager. Its destructor runs when its
// Python object is deallocated (the GIL is held, also while the interpreter finalises, when the
// references must go too so that nothing leaks); anywhere else without the GIL the references are
// left alone.
TARVIK_API void ReleaseRefs(std::initializer_list<nb::object*> refs_) noexcept;
// `fmt_` (a text) formatted with the positional arguments, through the host's str.format.
template <typename... Args>
nb::object Format(nb::handle fmt_, Args&&... args_) {
    return fmt_.attr("format")(std::forward<Args>(args_)...);
}

}  // namespace logmgr

// ---------------------------------------------------------------------------------------------
// _Mipok
// ---------------------------------------------------------------------------------------------
class _Zusumol;

class TARVIK_API _Mipok : public _AOHooks<_AbsSlotsObject> {
public:
    // Never raises for a configuration problem: a refused configuration leaves an invalid object
    // (reported through the early console logger).
    explicit _Mipok(nb::handle startupCfg_);
    ~_Mipok() override;

    // The C++ object of a constructed _Mipok, or nullptr.
    static _Mipok* FromPython(nb::handle obj_);

    void _CleanUp() override;
    nb::object _ToString(nb::args args_, nb::kwargs kwargs_) override;

    bool isValid() const { return cfgPtr_ != nullptr; }
    bool isCompactOutputFormatEnabled() const;
    nb::object counter() const { return Field(c_); }
    nb::object subSeqXcp() const { return Field(s_); }
    void set_subSeqXcp(nb::handle val_) { Set(s_, val_); }
    nb::object firstFatalLog() const { return Field(f_); }
    void set_firstFatalLog(nb::handle val_) { Set(f_, val_); }
    nb::object logConf() const { return Field(cfg_); }
    // The C++ configuration, nullptr while invalid.
    const _LogConfig* _logConfig() const { return cfgPtr_; }
    nb::object maxLogTime() const;
    nb::object pendingTaskID() const { return Field(p_); }
    void SetPendingTaskID(nb::handle pendingTaskID_) { Set(p_, pendingTaskID_); }
    // The nesting count of the API lock (None after clean-up).
    nb::object _nestingLevel() const;

    // The API lock's levels, taken by one step of a log request and given back by another (the log
    // manager's requests hand them over, also to the error-report processor): outside the
    // analysis, as the lock's own operations are. Nothing once the lock is let go of.
    void LockApi(bool bLock_ = true, bool bFullUnlock_ = false) TVK_NO_THREAD_SAFETY_ANALYSIS;
    void UnlockApi(bool bFullUnlock_ = false) { LockApi(false, bFullUnlock_); }
    void AddZitom(nb::handle le_, bool doAddOnly_ = false);
    // Hands `buf_` to the log reader agent: a log entry (its record) or a log exception (its fatal
    // entry's record), a text, None (the empty text) or anything else (its text form).
    void LMPrint(nb::handle buf_, std::optional<_EColorCode> color_ = std::nullopt);
    std::optional<double> UpdateMaxLogTime(bool bZarlezTime_ = false, bool bRestart_ = false);
    void _ClearLogHistory();

    // For the host's cycle collector.
    int Traverse(visitproc visit_, void* arg_);
    void Clear();

private:
    static nb::object Field(const nb::object& f_) { return f_.is_valid() ? f_ : nb::none(); }
    static void Set(nb::object& f_, nb::handle v_) { f_ = nb::borrow(v_.is_valid() ? v_ : nb::handle(Py_None)); }

    nb::object f_, s_, c_, p_, al_, cfg_;
    const _LogConfig* cfgPtr_ = nullptr;  // the C++ face of cfg_, valid while cfg_ holds it
    std::shared_ptr<_Zusumol> rda_;
    // The API lock: re-entrant; it knows its holder and nesting count (also in a forked child).
    // Guards the log manager's state. A request holds it while it notifies the task's error record;
    // it is given back before the log manager reports a failure to the life cycle (lock_order.hpp,
    // row 5). Let go of at the clean-up (a holder's levels go with it). LockApi waits for it with
    // the GIL released.
    native::SharedLock l_;
    // Guards the stop watch and the two maxima (milliseconds). A leaf (lock_order.hpp). GIL: a taker
    // may hold it; the wait releases it.
    mutable native::RecursiveLock tm_{native::LockRow::eLogManagerTime};
    std::optional<_StopWatch> sw_ TVK_GUARDED_BY(tm_);
    std::optional<double> m_ TVK_GUARDED_BY(tm_), me_ TVK_GUARDED_BY(tm_);
};

}  // namespace tarvikrte
