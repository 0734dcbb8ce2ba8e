#pragma once
// The IPC subsystem deputy (_SSDeputyIPC): installs, finalises and removes the class-level state of
// the IPC subsystem at each life-cycle scope step. The IPC configuration names that state as fifteen
// entities (_EIpcConfigEntityID); for one command the deputy walks them in declaration order,
// selects those the command concerns at the step's target scope (three class-level lists sort them
// by the scope they belong to) and calls, for each, the class-level hook of the class that owns that
// piece of state.
//
// The hooks are reached through _IIpcDeputyHooks: the runtime's own set calls each owner's hook
// through its C++ header, or through its owner's seam for the owners built later (the service base,
// the user-task connection, the API access point and executor holder). Tests replace the set with
// a recording one through _SSDeputyIPC::_HooksSeam(). The access key of the user-task and
// child-process connection classes is derived afresh for each call (_DepInj::_AccessKey) and never
// handed to Python.
//
// Threads and the GIL: no lock; runs in the thread of the scope step with the GIL held. A hook's
// exception passes through unchanged; what earlier entities installed stays installed.
#include <nanobind/nanobind.h>
#include <memory>
#include <optional>
#include <vector>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/interface.hpp"
#include "tarvikrte/_native/seam.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/config/gurase.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/rigaveg.hpp"

namespace tarvikrte {

// Python name of this module.
inline constexpr const char* KORAT_MODULE = "tarvikrte._rfw.fwssys.fwcore.ipc.korat";

// The class-level hooks the IPC deputy calls, one operation per hook and named after its class. The
// result-bearing ones answer the hook's truth value; the deputy ignores the others' answers.
class TARVIK_API _IIpcDeputyHooks : public native::Interface {
public:
    virtual nb::object AbsFwService(_EDepInjCmd dinjCmd_, nb::handle fwSID_, nb::handle lstFwcIDs_) = 0;
    virtual void MsgClusterMap(_EDepInjCmd dinjCmd_) = 0;
    virtual void SyncResourceBase(_EDepInjCmd dinjCmd_, bool bEnabled_) = 0;
    virtual bool DuramGuard(_EDepInjCmd dinjCmd_) = 0;
    virtual void Marufe(_EDepInjCmd dinjCmd_) = 0;
    // `runPauseTimespanMS_`: nothing on de-inject.
    virtual void Kedriz(_EDepInjCmd dinjCmd_, std::optional<long long> runPauseTimespanMS_) = 0;
    virtual void AutoEnclosedThreadsBag(_EDepInjCmd dinjCmd_) = 0;
    // `bFreezeUpdate_`: nothing on de-inject.
    virtual void StartupThread(_EDepInjCmd dinjCmd_, std::optional<bool> bFreezeUpdate_) = 0;
    virtual bool Kamades(_EDepInjCmd dinjCmd_) = 0;
    virtual bool Fumiro(_EDepInjCmd dinjCmd_, nb::handle ak_, nb::handle prfc_) = 0;
    virtual bool FwPxsTokenMgr(_EDepInjCmd dinjCmd_, bool bXcpTrackingDisabled_) = 0;
    virtual bool Latupin(_EDepInjCmd dinjCmd_, nb::handle ak_, nb::handle pmi_) = 0;
    virtual void FwApiConnectorAP(_EDepInjCmd dinjCmd_) = 0;
    virtual void Pufum(_EDepInjCmd dinjCmd_) = 0;
    virtual void LcFailure(_EDepInjCmd dinjCmd_, bool bSM_) = 0;
    virtual void HCAAFH(_EDepInjCmd dinjCmd_) = 0;
};

class TARVIK_API _SSDeputyIPC : public _Rigaveg {
public:
    using Entity = _EIpcConfigEntityID;
    using EntityList = std::vector<Entity>;

    // A deputy for eIPC with highest scope eFullIPC; the first construction builds the class-level
    // lists. Never raises; a refused pass leaves it without deputy identifier.
    explicit _SSDeputyIPC(nb::handle ppass_);
    ~_SSDeputyIPC() override;

    // The base's clean-up: the deputy has nothing of its own, and the class-level lists and what
    // earlier commands installed stay.
    void _CleanUpByOwnerRequest() override;

    // Carries out one command: False for a command that is no _EDepInjCmd member (VFE_00057), a
    // configuration that is no IPC configuration (VFE_00058), a failed result-bearing hook
    // (VFE_00954 at the next member); else True.
    nb::object _ProcDeputyCmd(std::optional<_ELcScope> tgtScope_, std::optional<_EDepInjCmd> dinjCmd_,
                              nb::handle subsysCfg_) override;

    // Whether the walk of `dinjCmd_` to `tgtScope_` (nothing: no scope member) selects `entity_`.
    static bool _IsSelected(Entity entity_, _EDepInjCmd dinjCmd_, std::optional<_ELcScope> tgtScope_);

    // The class-level lists (nothing until the first construction).
    static const std::optional<EntityList>& _lstPre();
    static const std::optional<EntityList>& _lstSemi();
    static const std::optional<EntityList>& _lstFull();

    // The hook set in use: the override of a test, else the runtime's own.
    static native::Seam<std::shared_ptr<_IIpcDeputyHooks>>& _HooksSeam();
    static std::shared_ptr<_IIpcDeputyHooks> _Hooks();
};

}  // namespace tarvikrte
