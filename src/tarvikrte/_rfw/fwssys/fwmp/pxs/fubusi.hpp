#pragma once
// What a child process and its parent agree on: the catalogue of outcomes and exit statuses
// (_EPxsTXErrorID) and the runtime seed (_PxsSeed) that tells the master process from the child
// processes the framework starts.
//
// _EPxsTXErrorID crosses the process boundary (as an exit status, and as a member inside exit
// data and exceptions), so it derives from the host's IntEnum directly and comes back from a
// serialisation as the same member.
//
// The seed's class-level decision (the seed value and the master flag of the process image) is
// made once per process image: a child started as a copy of the parent inherits it, a child
// started fresh begins undecided. It is guarded by a fork-safe runtime lock, so that concurrent
// first creations come to one decision.
#include <nanobind/nanobind.h>
#include <optional>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/fwenum.hpp"

namespace tarvikrte {

// No member has a value from 1 to 39; the error members follow eDontCare consecutively.
#define TVK_PXS_TX_ERROR_ID_MEMBERS(X)                                                              \
    X(eSuccess, 0) X(eDontCare, 40) X(eLowLevelTokenError, 41) X(eInvalidXprocessTarget, 42)       \
    X(eInvalidDXParam, 43) X(eAttchToChildProcess, 44) X(eCreateRteToken, 45) X(eOpenRteToken, 46) \
    X(eWriteRteToken, 47) X(eUnlinkRteToken, 48) X(eUnexpectedTokenPayload, 49)                    \
    X(eInvalidExitCodeByHostProc, 50) X(eDetachedFromFW, 51) X(eDisallowedXcpDataType, 52)         \
    X(eDisallowedSuppliedDataType, 53) X(eSysExitXcpByChildProcess, 54) X(eOtherXcpByChildProcess, 55)
TARVIK_DECLARE_ENUM(_EPxsTXErrorID, int, IntEnum, true, TVK_PXS_TX_ERROR_ID_MEMBERS)

// Queries and static operations of _EPxsTXErrorID.
struct TARVIK_API _PxsTXErrorIDs {
    // The member name without its first character.
    static nb::str compactName(_EPxsTXErrorID e_);
    static bool _isSuccess(_EPxsTXErrorID e_) { return e_ == _EPxsTXErrorID::eSuccess; }
    static bool _isDontCare(_EPxsTXErrorID e_) { return e_ == _EPxsTXErrorID::eDontCare; }
    static bool _isLowLevelTokenError(_EPxsTXErrorID e_) { return e_ == _EPxsTXErrorID::eLowLevelTokenError; }
    // The member of an integer value: 0 and the range eDontCare..eOtherXcpByChildProcess.
    static std::optional<_EPxsTXErrorID> FromValue(long long v_);
    // `errID_` when it is a member, the member of an integer value, else `default_`.
    static nb::object _FromInt(nb::handle errID_, nb::handle default_);
    // The log text of an exit status: "<n>:<compact name>" for a member's value, "<n>:<text>" for a
    // process ended by SIGTERM or SIGKILL, the decimal text for any other integer, the plain text
    // of anything else.
    static nb::object _FromInt2Str(nb::handle val_);
    // The host's SIGTERM and SIGKILL numbers (SIGKILL equal to SIGTERM where the platform has
    // none), read once when the module loads.
    static void _SetSignalNumbers(int sigTerm_, int sigKill_);
};

// The runtime seed: an operating-system process ID and whether that process is the master.
class TARVIK_API _PxsSeed {
public:
    // A new seed of the current process image (deciding the class-level state when undecided).
    _PxsSeed();

    // A new seed, after deciding the master flag in favour of this process if still undecided.
    static _PxsSeed CheckCreateMasterSeed();
    // Makes the class-level state undecided again.
    static void _Reset();
    // The restoration of a serialised seed: the class-level decision first, then the fields.
    static _PxsSeed Restored(long long s_, bool bM_);

    long long seed() const { return s_; }
    bool _isMaster() const { return bM_; }
    // A clone of this seed as it is; this seed then stands for the current process, not master.
    _PxsSeed CloneAndUpdateChild();

private:
    _PxsSeed(long long s_, bool bM_) : bM_(bM_), s_(s_) {}
    bool bM_ = false;
    long long s_ = 0;
};

}  // namespace tarvikrte

TARVIK_ENUM_CASTER(tarvikrte::_EPxsTXErrorID)
