#pragma once
// The framework main runnable (_Lanum): the runnable of the framework main task. At ready-to-run it
// takes the coordinated shut-down over at the monitor, waits for the proxy's normal mode and starts
// the framework services; every run cycle it steps its countdown once the countdown began, or
// processes the foreign fatal errors and updates the monitor (warning on each life-sign alarm
// report); once the coordinated shut-down is enabled its run phase ends and its prepare-ceasing
// callback passes the three gates through a shut-down coordinator when it manages the shut-down.
//
// The normal-mode wait also ends, answering stop with no service started, when its task has a
// pending stop or cancel request or the life cycle is no longer operable, so a failed start never
// leaves the main task polling.
//
// Foreign fatal errors: the main task's error handler hands the fatal errors of other tasks over
// (stored while none are stored); once the coordinated shut-down runs or has stopped each pending
// one is reported as a failure of its task. The stored list is read, pruned, extended and taken
// under the data mutex `_md` (a shut-down action processes it from another thread), and every
// clone taken is force-cleaned, reported or not.
//
// Threads and the GIL: the callbacks run on the main task's thread, the shut-down action on the
// requester's; every wait releases the GIL.
#include <nanobind/nanobind.h>
#include <memory>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/fws/zizuru.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/femeta.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/lcmn/sukigin.hpp"

namespace tarvikrte {

// Python name of this module.
inline constexpr const char* LANUM_MODULE = "tarvikrte._rfw.fwssys.fwcore.ipc.fws.lanum";

class TARVIK_API _Lanum : public _Zizuru {
public:
    // The normal-mode poll at ready-to-run.
    static constexpr long long NORMAL_MODE_POLL_MS = 20;

    _Lanum();
    ~_Lanum() override;
    // `lcMon_`: the life-cycle monitor (none: no monitor was given).
    void _ConstructLanum(std::shared_ptr<_LcMonitorImpl> lcMon_);

    std::shared_ptr<_LcMonitorImpl> _lcMonitorImpl() const;
    // `sdAction_` none: no shut-down request; `bFailedComp_`: a failed component was named.
    void _OnProcShutdownAction(std::optional<_ELcSDRequest> sdAction_, bool bFailedComp_ = false);
    nb::object _GetStoredFFEsList() const;
    void _UpdateSFFEsPS();
    // The error handler's processing point reads and prunes the stored list through these.
    nb::object _EhGetStoredFFEsList() override { return _GetStoredFFEsList(); }
    void _EhUpdateSFFEsPS() override { _UpdateSFFEsPS(); }

    // The callbacks of this class, which the engine calls through C++.
    _ERblApiFuncTag _NativeCallbacks() override;
    nb::object _CallNative(_ERblApiID id_, nb::handle a1_, nb::handle a2_, nb::handle a3_) override;
    _EExecutionCmdID _RunExecutable();
    // The main runnable takes no message of its own: `bCallback_`, a delivery callback came with it.
    _EExecutionCmdID _ProcessInternalMsg(bool bCallback_ = false);
    _EExecutionCmdID _ProcessExternalMsg(bool bCallback_ = false);
    // `eRunProgressID_` none: no run-progress identifier.
    _EExecutionCmdID _OnRunProgressNotification(std::optional<_ERunProgressID> eRunProgressID_);
    // The reason and the current fatal error as given (none: not given; refused: given as something
    // else than a reason, an error); `lstFFE_`: the foreign fatal errors as the engine passed them.
    using ReasonArg = _GivenArg<_EVotofCBID>;
    using ErrorArg = _GivenArg<std::shared_ptr<_Zitom>>;
    _EExecutionCmdID _ProcFwcErrorHandlerCallback(const ReasonArg& cbID_, const ErrorArg& curFE_ = {},
                                                  nb::handle lstFFE_ = nb::handle());
    void _PrepareCeasing();
    void _RunCeaseIteration() {}

    void __NotifyLcFailure(_ELcCompID failedCompID_, std::shared_ptr<_Zarlez> frcError_, std::shared_ptr<_IKozofu> atask_);
    _EExecutionCmdID __CheckProcessingFeasiblity(const ReasonArg& cbID_ = {}, const ErrorArg& curFE_ = {});
    // The arguments of the error-handler callback as Python passes them.
    static ReasonArg ReasonOf(nb::handle cbID_);
    static ErrorArg ErrorOf(nb::handle curFE_);
    _EExecutionCmdID __ProcFFErrors(nb::handle lstFFErrors_ = nb::handle(), bool bOnErrHdlrCallback_ = false,
                                    bool bIgnoreFeasibility_ = false);

    void _CleanUp() override;
    std::shared_ptr<_TlbSummary> _summary() const { return s_; }

    int _GcTraverse(visitproc visit_, void* arg_) const;
    void _GcClear();

private:
    _EExecutionCmdID Mapped();
    bool CsdsEnabled();
    std::shared_ptr<_LcMonitorImpl> Monitor() const;
    // Creates the implementation-error log of `code_` and reports it for the main component.
    _EExecutionCmdID ReportOwn(_EFwErrorCode code_);
    // Prunes the stored list.
    void PruneLocked() TVK_REQUIRES(_mdPtr());
    // Takes the candidates out of the stored list (clones; none when none was made).
    std::vector<std::shared_ptr<_Zitom>> TakeCandidates();
    bool StopRequested();

    // `__p`: the stored list (invalid: none). Its entries are read and changed only under the data
    // mutex (`_mdPtr()`); the field is set by the construction and emptied by the clean-up.
    nb::object p_;
    std::shared_ptr<_TlbSummary> s_;      // `__s`
    _PyHeld<_LcMonitorImpl> mi_;          // `__mi`
};

}  // namespace tarvikrte
