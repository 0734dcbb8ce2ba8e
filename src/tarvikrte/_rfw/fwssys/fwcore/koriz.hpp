#pragma once
// The supervisor subsystem deputy (_SSDeputySupervisor): the one object through which the dependency
// manager moves every subsystem deputy from one life-cycle scope to the next. It is a process-wide
// singleton (registered at the end of a successful construction, unregistered by its own clean-up)
// that creates and owns the logging and IPC deputies. For each step it looks up, in a fixed map,
// which subsystems the step concerns and asks their deputies in the order logging, IPC, itself,
// stopping at the first that fails.
//
// Tests make the other deputies through _DeputyFactorySeam() (recording stand-ins); without an
// override the runtime's own deputies are made.
//
// Threads and the GIL: no lock; its caller (the dependency manager) constructs it, switches scopes
// and releases it from one thread at a time, with the GIL held. Exceptions of a deputy pass through.
#include <nanobind/nanobind.h>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/fwenum.hpp"
#include "tarvikrte/_native/seam.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/config/gurase.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/rigaveg.hpp"

namespace tarvikrte {

// Python name of this module.
inline constexpr const char* KORIZ_MODULE = "tarvikrte._rfw.fwssys.fwcore.koriz";

// The single scope steps: an upward step is 11000 plus the scope it enters, a downward one the
// negated 11000 plus the scope it leaves, a re-entry 11000.
#define TVK_ESINGLESCOPETRANSID_MEMBERS(X)                                          \
    X(ePreIPC_2_Idle, -11001) X(eSemiIPC_2_PreIPC, -11002) X(eFullIPC_2_SemiIPC, -11003) \
    X(eReEnter, 11000) X(eIdle_2_PreIPC, 11001) X(ePreIPC_2_SemiIPC, 11002) X(eSemiIPC_2_FullIPC, 11003)
TARVIK_DECLARE_ENUM(_ESingleScopeTransID, int, FwIntEnum, true, TVK_ESINGLESCOPETRANSID_MEMBERS)

class TARVIK_API _SSDeputySupervisor : public _Rigaveg {
public:
    static constexpr int _KEY_BASE = 11000;
    // A transition key with the subsystems whose deputies it asks, in asking order.
    using TransEntry = std::pair<int, std::vector<_ESubSysID>>;

    // A deputy for eSupervisor with highest scope eFullIPC over `ssysCfgSupv_` (a
    // _SSConfigSupervisor): refused (released, no deputy identifier) when the base refuses, another
    // supervisor deputy is registered (VFE_00001), the configuration is of another kind
    // (VFE_00002) or a deputy cannot be made (VFE_00006). Never raises for them.
    _SSDeputySupervisor(nb::handle ppass_, nb::handle ssysCfgSupv_);
    ~_SSDeputySupervisor() override;

    // 0 while the deputy has no identifier, else the number of deputies it owns.
    long long numSubsystems() const;
    // One scope step or re-entry through every deputy it concerns; false without identifier, when
    // a deputy is failed at its turn (VFE_00003), has no configuration (VFE_00004), or its update
    // fails (VFE_00005). Scopes that are no _ELcScope members raise KeyError (no such step).
    bool SwitchLcScope(nb::handle tgtScope_, nb::handle srcScope_, bool bForceReinject_ = false,
                       bool bFinalize_ = false);
    // The key of a step (see the enumeration).
    static int _TransKey(_ELcScope tgtScope_, _ELcScope srcScope_);
    // The single-step transition map, in its definition order.
    static const std::vector<TransEntry>& _SINGLE_STEP_TRANS_MAP_TO_SSYS();

    // The registered instance (nullptr while none is).
    static native::Seam<_SSDeputySupervisor*>& _SgltnSeam();
    // How the deputies of logging and IPC are made: the answer is a deputy's Python object (or
    // None), made with the given pass. Empty: the runtime's own deputies.
    using DeputyFactory = std::function<nb::object(_ESubSysID eSSysID_, nb::handle ppass_)>;
    static native::Seam<DeputyFactory>& _DeputyFactorySeam();

    // The deputies under their subsystem values, in creation order (for the module face).
    std::vector<std::pair<long long, nb::object>> _DeputyFaces() const;
    nb::object _configFace() const { return s_.face(); }
    bool _hasDeputyMap() const { return ad_.has_value(); }

    void _CleanUpByOwnerRequest() override;
    nb::object _ToString(nb::args args_, nb::kwargs kwargs_) override;

    int _GcTraverse(visitproc visit, void* arg) const override;
    void _GcClear() override;

private:
    using Held = std::shared_ptr<_PyHeld<_Rigaveg>>;
    bool CreateDeputies();
    std::shared_ptr<_Rigaveg> MakeDeputy(_ESubSysID id_, nb::handle ppass_);
    std::shared_ptr<_Rigaveg> HeldDeputy(_ESubSysID id_) const;

    std::optional<std::vector<std::pair<long long, Held>>> ad_;
    _PyHeld<_SSConfigSupervisor> s_;
};

}  // namespace tarvikrte

TARVIK_ENUM_CASTER(tarvikrte::_ESingleScopeTransID)
