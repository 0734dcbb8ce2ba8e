#pragma once
// The process-wide run state (_HCLZ): how far the framework's life cycle has come. A bit mask of
// _HCLZK flags (normal or failed; the manager's shut-down stage running or expired; the
// coordinated shut-down running or stopped), the current shut-down phase and the flag telling
// whether that phase was recorded while the framework main runnable manages the shut-down.
//
// Only the life-cycle manager and the life-cycle monitor write it, through its one update
// _HMLZBC; every other subsystem reads it through the shared subsystem state (_HCSLZ, deznob.hpp).
// Its queries sit on the hot paths (every queue push and pop, every send, every self-check), so
// they read one atomic mask and take no lock: a query sees the mask from before or after a whole
// update, never a partly applied one. Updates, and the phase with its flag, are serialised by the
// run state's own re-entrant lock (fork-safe).
//
// The first run state constructed in the process is the singleton that _HMLZBA answers; a run
// state that the shared subsystem state registers later takes its place (a framework started
// again after a completed run marks the run state of that run). The singleton lives until the
// interpreter exits.
//
// Threads and the GIL: the boolean queries need no GIL; construction, the phase and the update
// need it (the phase is a Python object).
#include <nanobind/nanobind.h>
#include <atomic>
#include <optional>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/fwenum.hpp"
#include "tarvikrte/_native/locks.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/deznob.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/femeta.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif.hpp"

namespace tarvikrte {

// Python name of this module.
inline constexpr const char* ZUKILA_MODULE = "tarvikrte._rfw.fwssys.fwcore.lc.zukila";

// The flags of the run-state mask (nested in _HCLZ); `eRStCsdsRnunning` is the flag's name.
#define TVK_HCLZK_MEMBERS(X)                                                                         \
    X(eRStIdle, 0) X(eRStLcNormal, 1) X(eRStLcFailure, 2) X(eRStFwSSMRunning, 4) X(eRStFwSSMExpired, 8) \
    X(eRStCsdsRnunning, 16) X(eRStCsdsStopped, 32)
TARVIK_DECLARE_ENUM(_HCLZK, int, FwIntFlag, true, TVK_HCLZK_MEMBERS)

class TARVIK_API _HCLZ : public _AbsSlotsObject, public _HCSLZ {
public:
    // Idle: mask eRStIdle, no phase, the managed-by-main-runnable flag true. The Python face makes
    // the first one the singleton; C++ callers construct through _Create.
    _HCLZ();
    ~_HCLZ() override;

    // A new run state owned by its Python object (the first one becomes the singleton).
    static std::shared_ptr<_HCLZ> _Create();
    // The singleton, constructed when there is none yet (its Python object: _PyFaceOf).
    static std::shared_ptr<_HCLZ> _HMLZBA();
    // Makes the run state of a Python object the singleton when it is none yet (`bReplace_`: in
    // any case). The class's constructor and the shared subsystem state's registration call it.
    static void _SetSingleton(nb::handle rs_, bool bReplace_);
    // Lets go of the singleton while the interpreter still runs (the module face registers it
    // with the host's atexit); a later _HMLZBA makes a new one.
    static void _ReleaseSingletonAtExit();

    // ---- queries (one atomic read each) --------------------------------------------------------
    bool _HMLZAA() override { return IsSet(_HCLZK::eRStLcNormal); }
    bool _HMLZAB() override { return IsSet(_HCLZK::eRStLcFailure); }
    bool _HMLZAC() override;
    bool _HMLZAD() override;
    bool _HMLZAE() override { return IsSet(_HCLZK::eRStFwSSMRunning); }
    bool _HMLZAF() override { return IsSet(_HCLZK::eRStFwSSMExpired); }
    bool _HMLZAG() override;
    bool _HMLZAH() override { return IsSet(_HCLZK::eRStCsdsRnunning); }
    bool _HMLZAJ() override { return IsSet(_HCLZK::eRStCsdsStopped); }
    // The current shut-down phase (an _ELcSDRequest member), or None. Needs the GIL.
    nb::object _HMLZAK() override;
    // The same as a C++ value (nothing while none was recorded).
    std::optional<_ELcSDRequest> _phase();
    // A shut-down activity still runs: the manager's stage or the coordinated shut-down.
    bool _HMLZBB();

    // The update, the only writer of the mask (see the state rules in zukila.cpp). `sdPhase_`:
    // nothing leaves the phase and its flag as they are.
    void _HMLZBC(bool bFailure_ = false, bool bFwssmEnabled_ = false, bool bFwssmExpired_ = false,
                 bool bCsdsEnabled_ = false, bool bCsdsStopped_ = false,
                 std::optional<_ELcSDRequest> sdPhase_ = std::nullopt, bool bSDByMR = true);

    // The mask and the managed-by-main-runnable flag as they stand (the fields `__bm`, `__bMR`).
    int _mask() const { return static_cast<int>(bm_.load(std::memory_order_acquire)); }
    bool _isManagedByMR();

    // The text form is the empty text; there is no clean-up.
    bool _HasHook(_EAOHook hook_) const override { return hook_ == _EAOHook::eToString; }
    nb::object _ToString(nb::args args_, nb::kwargs kwargs_) override;

    // The lock of the updates (for drivers of tests that hold it across a fork).
    native::RecursiveLock& _lock() { return l_; }

    int _GcTraverse(visitproc visit_, void* arg_) const;
    void _GcClear();

private:
    bool IsSet(_HCLZK flag_) const { return (_mask() & static_cast<int>(flag_)) != 0; }
    // The update's work under the lock; true when the mask changed.
    bool Update(bool bFailure_, bool bFwssmEnabled_, bool bFwssmExpired_, bool bCsdsEnabled_, bool bCsdsStopped_,
                std::optional<_ELcSDRequest> sdPhase_, bool bSDByMR) TVK_REQUIRES(l_);

    // `__l`: guards the phase `__cph` and `__bMR`, and serialises the updates of the mask `__bm`
    // (which the boolean queries read without it). A leaf.
    // GIL: a taker may hold it; the wait releases it.
    native::RecursiveLock l_{native::LockRow::eRunState};
    std::atomic<unsigned> bm_{0};          // `__bm`
    std::optional<_ELcSDRequest> cph_ TVK_GUARDED_BY(l_);  // `__cph`: the phase, nothing while none was recorded
    bool bMR_ TVK_GUARDED_BY(l_) = true;   // `__bMR`
};

}  // namespace tarvikrte

TARVIK_ENUM_CASTER(tarvikrte::_HCLZK)
