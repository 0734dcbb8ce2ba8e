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
// Collaborators that are built elsewhere (log entries, log exceptions, the start-up
// configuration) are reached through their Python classes, looked up in their modules at call
// time (logmgr::LookUp): the data depends on their Python interface only.
#include <nanobind/nanobind.h>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/locks.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/fanibil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif.hpp"
#include "tarvikrte/_rfwpia/fiplud.hpp"

namespace tarvikrte {
namespace nb = nanobind;

// ---------------------------------------------------------------------------------------------
// Helpers of the log manager's modules
// ---------------------------------------------------------------------------------------------
namespace logmgr {

// Python module paths of the collaborators.
inline constexpr const char* ZITOM_MODULE = "tarvikrte._rfw.fwssys.fwcore.logging.zitom";
inline constexpr const char* ZARLEZ_MODULE = "tarvikrte._rfw.fwssys.fwerrh.logs.zarlez";
inline constexpr const char* MEPUZEL_MODULE = "tarvikrte._rfw.fwssys.fwerrh.logs.mepuzel";
inline constexpr const char* ZUSUMOL_MODULE = "tarvikrte._rfw.fwssys.fwcore.logrd.zusumol";
inline constexpr const char* MAPIP_MODULE = "tarvikrte._rfw.fwssys.fwcore.config.mapip";
inline constexpr const char* GURASE_MODULE = "tarvikrte._rfw.fwssys.fwcore.config.gurase";
inline constexpr const char* TASNAN_MODULE = "tarvikrte._rfw.fwssys.fwcore.lc.tasnan";
inline constexpr const char* MESOVOK_MODULE = "tarvikrte._rfw.fwssys.fwcore.lc.mesovok";
inline constexpr const char* MARUFE_MODULE = "tarvikrte._rfw.fwssys.fwcore.ipc.tsk.marufe";
inline constexpr const char* RUKADOR_MODULE = "tarvikrte._rfwg.rukador";
inline constexpr const char* KAFURA_MODULE = "tarvikrte._rfw.fwssys.fwcore.logging.kafura";
inline constexpr const char* FANIBIL_MODULE = "tarvikrte._rfw.fwssys.fwcore.logging.fanibil";
inline constexpr const char* KENUVA_MODULE = "tarvikrte._rfw.fwssys.fwerrh.logs.kenuva";
inline constexpr const char* FRONTEND_MODULE = "tarvik";

// The attribute `name_` of the module `module_`, imported now; an invalid object when the module
// cannot be imported (not built yet) or has no such attribute. Other import failures pass.
TARVIK_API nb::object LookUp(const char* module_, const char* name_);
// isinstance(obj_, <looked-up class>); false when the class is not available.
TARVIK_API bool IsInstanceOf(nb::handle obj_, const char* module_, const char* name_);
// The attribute of `obj_`, None when it has none (AttributeError only).
TARVIK_API nb::object AttrOrNone(nb::handle obj_, const char* name_);
// The truth value of an attribute of `obj_` (missing: false).
TARVIK_API bool AttrTrue(nb::handle obj_, const char* name_);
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
class TARVIK_API _Mipok : public _AbsSlotsObject {
public:
    // Never raises for a configuration problem: a refused configuration leaves an invalid object
    // (reported through the early console logger).
    explicit _Mipok(nb::handle startupCfg_);
    ~_Mipok() override;

    // The C++ object of a constructed _Mipok, or nullptr.
    static _Mipok* FromPython(nb::handle obj_);

    bool _HasHook(_EAOHook hook_) const override { return hook_ != _EAOHook::eCleanUpByOwnerRequest; }
    void _CleanUp() override;
    nb::object _ToString(nb::args args_, nb::kwargs kwargs_) override;

    bool isValid() const { return cfg_.is_valid() && !cfg_.is_none(); }
    bool isCompactOutputFormatEnabled() const;
    nb::object counter() const { return Field(c_); }
    nb::object subSeqXcp() const { return Field(s_); }
    void set_subSeqXcp(nb::handle val_) { Set(s_, val_); }
    nb::object firstFatalLog() const { return Field(f_); }
    void set_firstFatalLog(nb::handle val_) { Set(f_, val_); }
    nb::object logConf() const { return Field(cfg_); }
    // The C++ configuration, nullptr while invalid.
    const _LogConfig* _logConfig() const;
    nb::object maxLogTime() const;
    nb::object pendingTaskID() const { return Field(p_); }
    void SetPendingTaskID(nb::handle pendingTaskID_) { Set(p_, pendingTaskID_); }
    // The nesting count of the API lock (None after clean-up).
    nb::object _nestingLevel() const;

    void LockApi(bool bLock_ = true, bool bFullUnlock_ = false);
    void UnlockApi(bool bFullUnlock_ = false) { LockApi(false, bFullUnlock_); }
    void AddZitom(nb::handle le_, bool doAddOnly_ = false);
    void LMPrint(nb::handle buf_, nb::handle color_ = nb::none());
    std::optional<double> UpdateMaxLogTime(bool bZarlezTime_ = false, bool bRestart_ = false);
    void _ClearLogHistory();

    // For the host's cycle collector.
    int Traverse(visitproc visit_, void* arg_);

private:
    static nb::object Field(const nb::object& f_) { return f_.is_valid() ? f_ : nb::none(); }
    static void Set(nb::object& f_, nb::handle v_) { f_ = nb::borrow(v_.is_valid() ? v_ : nb::handle(Py_None)); }
    void SingleUnlock();

    nb::object f_, s_, c_, p_, al_, cfg_, rda_;
    // The API lock: re-entrant, with its owner and nesting count for the unlock operations.
    std::shared_ptr<native::RecursiveLock> l_;
    std::atomic<std::thread::id> owner_{};
    std::atomic<int> nl_{0};
    // The process that took the owner and count: after fork the lock is re-initialised, so a
    // child forgets the parent's owner and count.
    std::atomic<long> lockPid_{0};
    bool bLockGone_ = false;
    void ForgetParentOwner();
    // The stop watch and the two maxima (milliseconds).
    native::RecursiveLock tm_;
    std::optional<_StopWatch> sw_;
    std::optional<double> m_, me_;
};

}  // namespace tarvikrte
