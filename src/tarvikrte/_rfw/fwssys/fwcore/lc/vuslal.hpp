#pragma once
// The dependency manager (_LcDepManager) and the framework configuration (_FwConfig).
//
// The life-cycle manager constructs one dependency manager per start, during its set-up. The
// construction prints the start preamble, parses the start options, builds the framework
// configuration (which locates the runtime's core and configuration directories and builds the
// start-up configuration), the supervisor subsystem configuration and the supervisor deputy, steps
// the life-cycle scope from idle to pre-IPC and checks that the logging configuration took over the
// start-up policy's release mode. It ends with a registered manager in pre-IPC, or with a manager
// that cleaned itself up and a set-up failure booked; no exception leaves it (any exception becomes
// FE_LCSF_088, reported as VFE_00323), but the virtual system exit of that final report.
//
// Afterwards UpdateLcScope is the only place where the scope changes: one admitted step (or
// re-entry) at a time through the supervisor deputy, answered OK or NOK, never raising.
//
// Ownership: the manager derives a pass token of its own from its class name and creates, and
// releases, everything it owns with it; the guard is borrowed.
//
// Threads and the GIL: no lock; the construction and every step run in the life-cycle manager's
// thread, one request at a time, with the GIL held.
#include <nanobind/nanobind.h>
#include <memory>
#include <optional>
#include <string>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/seam.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/config/gurase.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/config/kugorun.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/config/mapip.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/koriz.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/tasnan.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"

namespace tarvikrte {

// Python name of this module.
inline constexpr const char* VUSLAL_MODULE = "tarvikrte._rfw.fwssys.fwcore.lc.vuslal";

class _ISatuvop;

// =============================================================================================
// Framework configuration
// =============================================================================================
// The core directory of the runtime package and the start-up configuration; owns the parsed start
// options once the start-up configuration was built. Valid exactly while it holds the core
// directory's path.
class TARVIK_API _FwConfig : public _ProtHooks {
public:
    // Missing directories give fatal lines (FE_00903 or FE_00904, then FE_00902) and an invalid,
    // released configuration; an invalid start-up configuration a silent one. Exceptions of the path
    // operations or of the start-up configuration pass to the caller.
    // `suPolicy_` the start-up policy (the face refuses anything else), `fwSOpt_` the start
    // options as given (the start-up configuration judges them).
    _FwConfig(nb::handle ppass_, const std::shared_ptr<_ISatuvop>& suPolicy_, nb::handle fwSOpt_);
    ~_FwConfig() override;

    bool isValid() const { return cdp_.has_value(); }
    // The core directory's path (the host's text as its bytes; a lone surrogate kept), or nothing.
    const std::optional<std::string>& fwCoreDirPath() const { return cdp_; }
    // The start options and the start-up configuration as held (their Python objects: face()).
    const _PyHeld<_Kugorun>& fwStartOptions() const { return so_; }
    const _PyHeld<_Mapip>& mapip() const { return suc_; }

    // The relative path of the configuration subdirectory as the last construction fetched it.
    static std::optional<std::string> _CFG_DIR_REL_PATH();

    void _CleanUpByOwnerRequest() override;
    nb::object _ToString(nb::args args_, nb::kwargs kwargs_) override;

    int _GcTraverse(visitproc visit, void* arg) const;
    void _GcClear();

private:
    // Steps of the construction: locates the directories (true when both exist).
    bool LocateCoreDir(const _ISatuvop& policy_);

    _PyHeld<_Kugorun> so_;
    std::optional<std::string> cdp_;
    _PyHeld<_Mapip> suc_;
};

// =============================================================================================
// Dependency manager
// =============================================================================================
class TARVIK_API _LcDepManager : public _ProtHooks {
public:
    // `suPolicy_` the start-up policy, `konuko_` the life-cycle guard (null: none, a refusal),
    // `startOptions_` the list of start option texts. Never raises but for the report of a failed
    // construction while the virtual system exit is on.
    _LcDepManager(nb::handle ppass_, const std::shared_ptr<_ISatuvop>& suPolicy_,
                  const std::shared_ptr<_IKonuko>& konuko_, nb::handle startOptions_);
    ~_LcDepManager() override;

    std::optional<_ELcScope> lcScope() const { return s_; }
    // The collaborators as held (their Python objects: face()).
    const _PyHeld<_FwConfig>& fwConfig() const { return c_; }
    const _PyHeld<_SSConfigSupervisor>& subsystemConfigSupervisor() const { return sc_; }
    // The fields as stored (for the module face).
    nb::object _passToken() const { return native::OrNone(h_); }
    const _PyHeld<_IKonuko>& _guard() const { return g_; }
    const _PyHeld<_SSDeputySupervisor>& _deputy() const { return sd_; }
    bool _isInvalid() const { return native::IsNone(h_); }

    // One scope step to `tgtScope_`, or a re-entry of the current scope with a flag set: OK when
    // carried out (or nothing to do), NOK when refused or failed. Never raises for either.
    // A target of nothing (no scope member) is refused (FE_LCSF_032).
    _EExecutionCmdID UpdateLcScope(std::optional<_ELcScope> tgtScope_, bool bForceReinject_ = false,
                                   bool bFinalize_ = false);

    // The registered manager (nullptr while none is).
    static native::Seam<_LcDepManager*>& _SgltnSeam();

    void _CleanUpByOwnerRequest() override;
    nb::object _ToString(nb::args args_, nb::kwargs kwargs_) override;

    int _GcTraverse(visitproc visit, void* arg) const;
    void _GcClear();

private:
    // The construction once the pass is accepted: the checks (one manager per process, a policy, a
    // guard), the start options and the framework configuration, the supervisor's configuration
    // and deputy, the walk to the first scope; then the manager registers itself. A refusal cleans
    // it up. Start options that no framework configuration took over are left in `loose_` for
    // the caller to release with `token_`.
    void Construct(nb::handle ppass_, const std::shared_ptr<_ISatuvop>& suPolicy_,
                   const std::shared_ptr<_IKonuko>& konuko_, nb::handle startOptions_, _PyOwned<_Kugorun>& loose_,
                   nb::object& token_);
    // The start options, after the start preamble; empty when there are none.
    _PyOwned<_Kugorun> StartOptions(nb::handle token_, _ISatuvop& policy_, nb::handle startOptions_);
    // The name of the object's class.
    std::string ClassName() const;

    nb::object h_ = nb::none();
    std::optional<_ELcScope> s_;
    _PyHeld<_IKonuko> g_;
    _PyHeld<_FwConfig> c_;
    _PyHeld<_SSDeputySupervisor> sd_;
    _PyHeld<_SSConfigSupervisor> sc_;
};

}  // namespace tarvikrte
