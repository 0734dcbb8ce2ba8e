#pragma once
// Shared subsystem state: what several subsystems share and none of them owns.
//
//   _Pufum  the process-wide holder (class-level state, static operations): the main executable
//           task, the record of public subsystems already reported as disabled, the count of
//           keyboard interrupts booked, and the life-cycle run state (a default one answering no
//           failure and no shut-down until the life-cycle manager registers its own).
//   _SSC    the feature flags: the built-in feature mask (_ESSCF) and, for the public subsystems
//           messaging and multiprocessing, the runtime configuration, read anew at every query.
//   pufum:: the module functions through which the other subsystems reach both.
//
// A child forked while a run exists answers as a process without a run: the default run state, no
// main task, nothing warned, no keyboard interrupt counted (locks.hpp, AtForkChildOfRun).
//
// Timers are never configured (the built-in mask has no timer-manager flag); messaging and
// multiprocessing are disabled by runtime policy. A disabled public subsystem is reported once per
// run (until the next de-inject) as a user error, or again when forced.
//
// Threads and the GIL: any thread may call. The share lock (re-entrant, its waits release the
// GIL; one for the life of the process) guards the main task and the warned-subsystems record. It
// is a leaf: a warning is decided under it and logged after it, and the main task's attachment
// query (the application's) runs without it. The keyboard-interrupt count and the mark of the
// run's end are atomic. The run state is published as one atomic reference. The feature queries and the run-state reference of C++ callers need no GIL;
// everything that touches Python objects does.
#include <nanobind/nanobind.h>
#include <memory>
#include <optional>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/fwenum.hpp"
#include "tarvikrte/_native/locks.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/deznob.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"
#include "tarvikrte/_rfw/fwtdb/gilado.hpp"
#include "tarvikrte/_rfwa/gunim.hpp"

namespace tarvikrte {

// The feature flags (nested in _SSC in Python). Bit 0 belongs to no feature.
#define TVK_ESSCF_MEMBERS(X)                                                                      \
    X(eNone, 0) X(eSubsysTmrMgr, 2) X(eIntQueueSupport, 4) X(eSelfExtMessaging, 8)                \
    X(eAutoCreateCluster, 16) X(eAnonymousAddressing, 32) X(eCustomPayloadSerDes, 64)              \
    X(eNegativeDispatchFilters, 128) X(eMandatorySenderExtQueue, 256)
TARVIK_DECLARE_ENUM(_ESSCF, unsigned, IntFlag, true, TVK_ESSCF_MEMBERS)

struct TARVIK_API _SSC {
    // The built-in feature mask: fixed in the code, nothing changes it.
    static constexpr unsigned _SUBSYSTEM_CONFIG_BM = static_cast<unsigned>(_ESSCF::eAutoCreateCluster);

    // The flag test of a mask and flags given as Python objects (a mask of the host's IntFlag, one
    // flag or a list of flags, each of exactly the mask's type with a bit in the mask; an empty
    // list passes).
    static bool _IsSubsysFlagSet(nb::handle eSubsysMask_, nb::handle eBitFlags_);
    static bool IsBuiltIn(_ESSCF flag_) { return (_SUBSYSTEM_CONFIG_BM & static_cast<unsigned>(flag_)) != 0; }

    // Runtime policies, read from the runtime configuration at every query.
    static bool _IsSubsysXMsgEnabled();
    static bool _IsSubsysXmpEnabled();
    static bool _IsSubsysXmpXcpTrackingDisabled();
    // Built in, and (all but the timer and cluster queries) only while messaging is enabled.
    static bool _IsSubsysTmrConfigured();
    static bool _IsInternalQueueSupportEnabled();
    static bool _IsSelfExternalMessagingEnabled();
    static bool _IsAnonymousAddressingEnabled();
    static bool _IsAutoCreateClusterEnabled();
    static bool _IsNegativeDispatchFiltersEnabled();
    static bool _IsCustomPayloadSerDesEnabled();
    static bool _IsSenderExternalQueueSupportMandatory();
};

class TARVIK_API _Pufum {
public:
    _Pufum() = delete;

    // The run state: its C++ view (never null: the default until one is registered; a registered
    // object without a C++ run state is seen with the default answers) and its Python object.
    static std::shared_ptr<_HCSLZ> _HMDivCE();
    static nb::object _HMDivCEObject();
    // Registers `rs_` as the run state, unchecked.
    static void _HMDivCG(nb::handle rs_);
    // Registers a C++ run state (Python sees its Python object); nullptr restores the default.
    static void _HMDivCG(std::shared_ptr<_HCSLZ> rs_);

    // The main executable task (a public task object, stored unchanged), or none; a registered
    // task that is no longer attached to the framework is forgotten at the look-up.
    static nb::object _GetMainXTask();
    static void _SetMainXTask(nb::handle mainXT_);

    // Whether a subsystem is disabled: true for a value that is no subsystem identifier, false for
    // a subsystem that is not public. The warning variant reports a disabled public subsystem once
    // per run (user error UE_00239 timers, UE_00240 multiprocessing, UE_00241 messaging), again
    // with `bForce_`; `annexID_` (a text identifier) names the refused operation.
    static bool _IsSubsysDisabled(nb::handle eSSysID_);
    static bool _IsSubsysDisabled(_ESubSysID eSSysID_);
    static bool _WarnOnDisabledSubsys(nb::handle eSSysID_, bool bForce_ = false, nb::handle annexID_ = nb::handle());
    static bool _WarnOnDisabledSubsys(_ESubSysID eSSysID_, bool bForce_ = false,
                                      std::optional<_EGilado> annexID_ = std::nullopt);

    // Books a keyboard interrupt, printing `wngMsg_` as an urgent warning unless `bIgnoreWng_`;
    // answers the count after this booking. The count comes first: a keyboard interrupt raised
    // while the warning goes out passes to the caller, with this one already counted.
    static long long _BookKBI(nb::handle wngMsg_, bool bIgnoreWng_ = false);

    // The end of a run counts the keyboard interrupts from its beginning (its first stop request
    // or join, whichever came first: `_MarkRunEnd`, which only the first call sets): the first one
    // ends the wait it lands in and the orderly end goes on; from the second on the run is given
    // up (`_IsRunGivenUp`), and every wait of its end that a keyboard interrupt can land in leaves
    // at once. The next injection forgets the mark.
    static void _MarkRunEnd();
    static bool _IsRunGivenUp();

    // De-inject forgets the warnings and the main task; every other command resets the count and
    // forgets the mark of the run's end.
    static void _DepInjection(_EDepInjCmd dinjCmd_);

    // The warned-subsystems record (none, or a list of subsystem values) and the count, as stored.
    static nb::object _lstWng();
    static long long _numKBI();
    // The share lock, for the tests' stand-ins that hold it around a call.
    static native::RecursiveLock& _lock();

private:
    static bool CheckOnDisabledSubsys(_ESubSysID eSSysID_, bool bWarn_, bool bForce_, std::optional<_EGilado> annexID_);
};

// The module functions.
namespace pufum {
TARVIK_API std::shared_ptr<_HCSLZ> _HMDivCF();
// Registers a C++ run state (its Python face becomes the Python run state); nullptr restores the
// default.
TARVIK_API void _HMDivCG(std::shared_ptr<_HCSLZ> runState_);
TARVIK_API nb::object _HMDivCFObject();
// What the registered run state answers, by its meaning (deznob.hpp).
inline bool ShutdownBegun() {
    std::shared_ptr<_HCSLZ> rs = _HMDivCF();
    return rs && rs->ShutdownBegun();
}
inline bool CoordinatedShutdownBegun() {
    std::shared_ptr<_HCSLZ> rs = _HMDivCF();
    return rs && rs->CoordinatedShutdownBegun();
}
TARVIK_API bool _IsRteCfgFrozen();
TARVIK_API bool _IsLogRDConsoleSinkEnabled();
TARVIK_API bool _IsLogRDActiveServiceRequired();
TARVIK_API std::shared_ptr<_Gunim> _GetRteConfig();
TARVIK_API bool _IsSubsysTmrDisabled();
TARVIK_API bool _WarnOnDisabledSubsysTmr(bool bForce_ = false, std::optional<_EGilado> annexID_ = std::nullopt);
TARVIK_API bool _IsSubsysMPDisabled();
TARVIK_API bool _WarnOnDisabledSubsysMP(bool bForce_ = false, std::optional<_EGilado> annexID_ = std::nullopt);
TARVIK_API bool _IsSubsysMPXcpTrackingDisabled();
TARVIK_API bool _IsSubsysMsgDisabled();
TARVIK_API bool _WarnOnDisabledSubsysMsg(bool bForce_ = false, std::optional<_EGilado> annexID_ = std::nullopt);
TARVIK_API long long _BookKBI(nb::handle wngMsg_, bool bIgnoreWng_ = false);
// The number of keyboard interrupts booked since the last injection.
TARVIK_API long long _GetNumKBI();
TARVIK_API void _MarkRunEnd();
TARVIK_API bool _IsRunGivenUp();
TARVIK_API bool _IsInternalQueueSupportEnabled();
TARVIK_API bool _IsSenderExternalQueueSupportMandatory();
TARVIK_API bool _IsCustomPayloadSerDesEnabled();
TARVIK_API bool _IsAutoCreateClusterEnabled();
TARVIK_API bool _IsAnonymousAddressingEnabled();
TARVIK_API bool _IsSelfExternalMessagingEnabled();
TARVIK_API bool _IsNegativeDispatchFiltersEnabled();
}  // namespace pufum

}  // namespace tarvikrte

TARVIK_ENUM_CASTER(tarvikrte::_ESSCF)
