#pragma once
// The life state of one child process as its parent sees it: the states (_EPState) and the state
// holder of one child (_Kizov).
//
// The holder stores whatever state its user sets (no transition rule applies) and, at every read,
// compares the aliveness that the host process object reports with the aliveness that the stored
// state implies; a mismatch only sets a flag. It never closes the host process object: a user
// that closes the object while the holder may still be read forgets it first (_UnsetHostProcess).
//
// Threads and the GIL: every operation needs the GIL. Reads and stores hold the holder's mutex
// (owned, or shared with its creator) from the read to the store; validity, forgetting the host
// process object and the clean-up take no lock.
#include <nanobind/nanobind.h>
#include <memory>
#include <optional>
#include <utility>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/fwenum.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/duram.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif.hpp"

namespace tarvikrte {


// Python name of this module.
inline constexpr const char* KIZOV_MODULE = "tarvikrte._rfw.fwssys.fwmp.kizov";

// Ascending from 30: the range queries below rely on the order.
#define TVK_EPSTATE_MEMBERS(X) X(ePInitialized, 30) X(ePRunning, 31) X(ePDone, 32) X(ePFailed, 33) X(ePTermByCmd, 34)
TARVIK_DECLARE_ENUM(_EPState, int, FwIntEnum, true, TVK_EPSTATE_MEMBERS)

// The queries of the members.
struct TARVIK_API _PStates {
    _PStates() = delete;
    static bool isPStarted(_EPState s_) { return s_ > _EPState::ePInitialized; }
    static bool isPRunning(_EPState s_) { return s_ == _EPState::ePRunning; }
    static bool isPDone(_EPState s_) { return s_ == _EPState::ePDone; }
    static bool isPFailed(_EPState s_) { return s_ == _EPState::ePFailed; }
    // Ended in any of the three ways.
    static bool isPTerminated(_EPState s_) { return s_ > _EPState::ePRunning; }
    static bool isPTerminatedByCmd(_EPState s_) { return s_ == _EPState::ePTermByCmd; }
};

class TARVIK_API _Kizov : public _AbsSlotsObject {
public:
    _Kizov() = default;  // invalid until constructed

    // The construction: `xpState_` an _EPState member (None: ePInitialized), `hostProc_` a host
    // process object or None, `mtx_` a framework mutex to share or None (one of its own). A
    // refused argument is reported by the instance check (FE_00103, which raises while a log
    // manager exists) and leaves the holder invalid. Outside the analysis, as a constructor is: it
    // runs before the holder is shared.
    void _Construct(nb::handle xpState_, nb::handle hostProc_, nb::handle mtx_) TVK_NO_THREAD_SAFETY_ANALYSIS;
    // A holder made in C++ on a host process object, with a mutex of its own: its Python object,
    // which owns it.
    static nb::object Create(nb::handle hostProc_);
    static _Kizov* FromPython(nb::handle obj_);

    bool isValid() const { return static_cast<bool>(ma_); }
    // The current state; nothing for an invalid holder.
    std::optional<_EPState> GetPStateID();
    // The same read, with the host process object's answer to it (true: alive; false also without
    // a host process object): a caller that needs both asks the host once.
    std::optional<std::pair<_EPState, bool>> GetPStateIDAndAliveness();
    // Stores `newState_` when it differs and answers the state after the store; nothing for an
    // invalid holder or a value that is no member (reported as a bad use).
    std::optional<_EPState> SetGetPStateID(nb::handle newState_);
    std::optional<_EPState> SetGetPStateID(_EPState newState_);
    // Later reads count the child as not alive and no longer ask the host process object.
    void _UnsetHostProcess();

    // The class-private parts: the read of state and aliveness, the aliveness check (their caller
    // holds the mutex), the mismatch flag (nothing after clean-up).
    std::pair<_EPState, bool> _GetPStateIDAlive() TVK_REQUIRES(ma_);
    void _CheckAM(bool alive_, _EPState eCurState_) TVK_REQUIRES(ma_);
    // The mutex, for the Python face that calls those two under it.
    const _MutexPtr& _ma() const TVK_RETURN_CAPABILITY(ma_) { return ma_; }
    std::optional<bool> _mismatch() const;
    nb::object _hostProcess() const { return h_.is_valid() ? h_ : nb::none(); }

    bool _HasHook(_EAOHook hook_) const override { return hook_ == _EAOHook::eCleanUp; }
    // Invalidates the holder under its mutex. Outside the analysis: a holder whose shared mutex its
    // creator cleaned up first is invalidated all the same.
    void _CleanUp() override TVK_NO_THREAD_SAFETY_ANALYSIS;

    int _GcTraverse(visitproc visit, void* arg) const;
    void _GcClear();

private:
    _EPState StateOf(const std::shared_ptr<_AtomicInteger>& st_) const;

    std::shared_ptr<_AtomicInteger> st_;  // __st
    // `__ma`: none exactly while invalid; owned or shared with the creator. Guards the state from a
    // read to its store. A leaf. GIL: a taker may hold it; the wait releases it.
    _MutexPtr ma_;
    nb::object h_;                        // __h
    std::optional<bool> bM_ TVK_GUARDED_BY(ma_);  // __bM
    std::optional<bool> bA_;              // __bA: the mutex is the holder's own
};

}  // namespace tarvikrte

TARVIK_ENUM_CASTER(tarvikrte::_EPState)
