#pragma once
// The shared subsystem state, as far as the deliverables built so far use it: whether messaging
// is disabled, the messaging feature checks, the process-wide life-cycle run state, and the
// booking of keyboard interrupts that reach a wait or a callback of the framework.
//
// The feature checks read the built-in feature mask of the shared state, which holds only the
// automatic creation of message clusters; every other messaging feature is off, and all of them
// are off while messaging is disabled. Whether messaging is disabled comes from the runtime
// configuration: its owner registers the query (_RegisterSubsysMsgDisabledQuery); until then
// messaging is enabled. The run state is the one the life-cycle manager registers (_HMDivCG);
// until then a default run state answers false to every query.
//
// Threads and the GIL: the checks may be called from any thread; a registered query or run state
// may need the GIL (callers of the run state's queries hold it, see deznob.hpp).
#include <nanobind/nanobind.h>
#include <functional>
#include <memory>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/deznob.hpp"

namespace tarvikrte::pufum {

// Messaging disabled by the runtime configuration.
TARVIK_API bool _IsSubsysMsgDisabled();
// The built-in feature mask holds the flag (only automatic cluster creation does); the last four
// also require messaging to be enabled.
TARVIK_API bool _IsAutoCreateClusterEnabled();
TARVIK_API bool _IsAnonymousAddressingEnabled();
TARVIK_API bool _IsSelfExternalMessagingEnabled();
TARVIK_API bool _IsSenderExternalQueueSupportMandatory();
// Negative (broadcast) dispatch filters: anonymous addressing and the filter flag.
TARVIK_API bool _IsNegativeDispatchFiltersEnabled();

// The registered life-cycle run state, or the default one; never nullptr.
TARVIK_API std::shared_ptr<_HCSLZ> _HMDivCF();
// Registers the run state (nullptr: back to the default one).
TARVIK_API void _HMDivCG(std::shared_ptr<_HCSLZ> runState_);

// Registers the query of the runtime configuration behind _IsSubsysMsgDisabled (an empty
// function: messaging enabled).
TARVIK_API void _RegisterSubsysMsgDisabledQuery(std::function<bool()> query_);

// Books a keyboard interrupt: prints `wngMsg_` as an urgent warning whatever the log level (unless
// `bIgnoreWng_`) and counts it; answers the count after this booking. Needs the GIL.
TARVIK_API long long _BookKBI(nanobind::handle wngMsg_, bool bIgnoreWng_ = false);
// The number of keyboard interrupts booked so far.
TARVIK_API long long _GetNumKBI();

}  // namespace tarvikrte::pufum
