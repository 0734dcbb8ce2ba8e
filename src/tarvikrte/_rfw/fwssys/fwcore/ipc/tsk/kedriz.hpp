#pragma once
// Task execution card (_Kedriz): the timing record of one task: its unique name, the run-phase
// period, the maximum processing time of one run-phase cycle, the cease period, the permission to
// report life-cycle failures, a strict-timing flag, the start arguments, and the revised processing
// time per life-cycle monitor cycle that the monitor reads when it judges the task's life sign.
//
// Time values are whole milliseconds: an integer counts as milliseconds, a floating-point number as
// seconds, a _Timeout by its span; 0 (an infinite time-out) is a run-phase period of a single cycle
// but never a processing time or cease period. Every change of a time recomputes the revised time.
//
// One value is shared by all cards: the life-cycle monitor's run pause, installed and removed by
// the IPC subsystem deputy through the dependency injection. A card made while none is installed
// rests on the default pause and is recalculated at its first check after one was installed.
//
// Threads and the GIL: a card belongs to its owner and takes no lock; creating, converting and
// rendering need the GIL. The run pause is an atomic value.
#include <nanobind/nanobind.h>
#include <memory>
#include <optional>
#include <string>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/taskargs.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"

namespace tarvikrte {

namespace native {
class SharedArena;  // arena.hpp
}

// Python name of this module.
inline constexpr const char* KEDRIZ_MODULE = "tarvikrte._rfw.fwssys.fwcore.ipc.tsk.kedriz";

class _Mekotu;
class _Kedriz;
using _KedrizPtr = std::shared_ptr<_Kedriz>;

class TARVIK_API _Kedriz : public _AOHooks<_AbsSlotsObject> {
public:
    // The class constants (class-private names in Python).
    static constexpr bool bDEFAULT_STRICT_TIMING = false;
    static constexpr bool bDEFAULT_LC_FAILURE_REPORT_PERMISSION = true;
    static constexpr long long DEFAULT_CEASE_CYCLE_TIMESPAN_MS = 20;
    static constexpr long long DEFAULT_CYCLIC_RUN_PAUSE_TIMESPAN_MS = 200;
    static constexpr long long PROC_TIMESPAN_DEVIATION_FACTOR = 10;
    static constexpr long long PROC_TIMESPAN_DEVIATION_MIN_THRESHOLD = 5;
    static constexpr long long LC_MONITOR_CYCLIC_MAX_PROC_TIMESPAN_MS = 20;
    static constexpr long long DEFAULT_LC_MONITOR_CYCLIC_RUN_PAUSE_TIMESPAN_MS = 50;

    // The parameters of a new card, as Python values (an invalid handle is None).
    struct Args {
        std::optional<std::string> uniqueName_;  // none, or empty: the class's name
        nb::handle runPhaseFreqMS_, runPhaseMPTMS_, cceaseFreqMS_, bStrictTiming_, bFRPermission_;
        bool bLcMonitor_ = false;
        std::shared_ptr<_Mekotu> xtPrfExt_;
        // The copy source: a card (copied when valid; its holder keeps it alive for the
        // construction), or none; `bCloneByNoCard_`: a Python caller gave an object that is no card
        // (reported, and the card built anew).
        _Kedriz* cloneByCard_ = nullptr;
        bool bCloneByNoCard_ = false;
        // The name a card takes without a unique name: its class's (a Python subclass's own).
        std::string className_ = "_Kedriz";
    };

    explicit _Kedriz(const Args& args_);
    ~_Kedriz() override;

    // The card of a Python object, or nullptr.
    static _Kedriz* FromPython(nb::handle obj_);

    // ---- queries and settable values --------------------------------------------------------
    bool isValid() const { return bR_.has_value(); }
    std::optional<bool> isLcFailureReportPermissionEnabled() const { return bP_; }
    void setLcFailureReportPermissionEnabled(bool bEnabled_);
    // The start arguments; an empty tuple / a new empty dictionary is stored first when none is.
    nb::tuple args();
    nb::dict kwargs();
    const std::optional<std::string>& uniqueName() const { return un_; }
    std::optional<long long> runPhaseFreqMS() const { return rf_; }
    std::optional<long long> runPhaseMaxProcTimeMS() const { return mp_; }
    std::optional<long long> cyclicCeaseTimespanMS() const { return cf_; }
    std::optional<bool> isStrictTiming() const { return bS_; }
    std::optional<bool> _isRecalculationPending() const { return bR_; }
    std::optional<long long> _revisedProcTimespanMS() const { return rmp2_; }
    // Revised total processing time per monitor cycle (`__rmp2` plus the run-phase period);
    // nothing on an invalid card.
    std::optional<long long> _revisedPerLcMonCycleTotalProcTimespanMS() const;

    // Setters of the three periods: a time value; nothing on an invalid card or for a value that
    // cannot be converted (reported by the conversion). A maximum processing time of 0 is refused
    // (VFE_00193) as at construction.
    void setRunPhaseFreqMS(nb::handle timespanMS_);
    void setRunPhaseMaxProcTimeMS(nb::handle timespanMS_);
    void setCyclicCeaseTimespanMS(nb::handle timespanMS_);

    // ---- operations ---------------------------------------------------------------------------
    void _SetStartArgs(nb::args args_, nb::kwargs kwargs_);
    // None or an empty name leaves the name as it is.
    void _UpdateUniqueName(const std::optional<std::string>& uniqueName_);
    // A copy, or nullptr when no valid copy can be made; made in `arena_` when one is given (the
    // copy that a holder makes together with other objects of its own).
    _KedrizPtr _Clone(bool bPrint_ = false, native::SharedArena* arena_ = nullptr);
    // A copy as a Python object of its own, for a holder that keeps its own card (None when no
    // valid copy can be made). The card's module must be loaded.
    nb::object _ClonePy();

    void _CleanUp() override;
    nb::object _ToString(nb::args, nb::kwargs) override;

    // ---- class level ----------------------------------------------------------------------------
    // The installed monitor run pause, or nothing.
    static std::optional<long long> _GetLcMonitorCyclicRunPauseTimespanMS();
    // Installs (any command but de-inject, with an integer above 0) or removes (de-inject) the
    // monitor run pause. An installed pause stays until it is removed: a further install answers
    // false and changes nothing.
    // `runPauseTimespanMS_`: nothing for a value that is no integer of 64 bits.
    static bool _ClsDepInjection(_EDepInjCmd dinjCmd_, std::optional<long long> runPauseTimespanMS_ = std::nullopt);
    // The deviated time span (`__GetDeviatedTimespan`).
    static long long _GetDeviatedTimespan(long long timespan_);

    int _GcTraverse(visitproc visit_, void* arg_) const;
    void _GcClear();

private:
    static long long GetLcMonCyclicRunPauseTimespanMS();  // `__GetLcMonCyclicRunPauseTimespanMS`
    bool Construct(const Args& args_);
    bool CopyFrom(_Kedriz& src_);
    void CheckForReCalculation();      // `__CheckForReCalculation`
    void RecalculateRevisedAttributes();  // `__RecalculateRevisedAttributes`
    void ClearFields();

    std::optional<nb::tuple> a_;      // `__a`: positional start arguments
    std::optional<nb::dict> k_;       // `__k`: keyword start arguments
    std::optional<bool> bR_;          // `__bR`: recalculation pending (none: invalid card)
    std::optional<std::string> un_;   // `__un`: unique name
    std::optional<long long> cf_;     // `__cf`: cease period
    std::optional<long long> mp_;     // `__mp`: maximum processing time
    std::optional<long long> rf_;     // `__rf`: run-phase period
    std::optional<bool> bS_;          // `__bS`: strict timing
    std::optional<bool> bP_;          // `__bP`: failure report permission
    std::optional<long long> rmp2_;   // `__rmp2`: revised processing time per monitor cycle
};

}  // namespace tarvikrte
