#pragma once
// The start-method policy: which start method the host's child-process facility uses for new
// children, which one it uses by default on this host, and whether the start method in force has
// changed since it was first fixed. The policy only observes: its own query never fixes a start
// method.
//
// _EProcessStartMethodID takes the values of the front end's EProcessStartMethodID (checked when
// the module loads); its compact names are the facility's names of the start methods.
//
// The class-level state (the recorded start methods, the fatal and the change flags) belongs to
// the process image and is never reset. It is read and written under one fork-safe lock, so that
// the updates of one look-up and the detection of a change with its single warning are each one
// step, whatever thread asks; the facility is asked and messages are logged outside that lock.
//
// Threads and the GIL: every operation needs the GIL.
#include <nanobind/nanobind.h>
#include <optional>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/fwenum.hpp"

namespace tarvikrte {

// Python name of this module.
inline constexpr const char* KUNAD_MODULE = "tarvikrte._rfw.fwssys.fwmp.api.kunad";

// The values of the front end's members of the same names.
#define TVK_PROCESS_START_METHOD_ID_MEMBERS(X) X(eSystemDefault, -1) X(eSpawn, 0) X(eFork, 1) X(eForkServer, 2)
TARVIK_DECLARE_ENUM(_EProcessStartMethodID, int, FwIntEnum, true, TVK_PROCESS_START_METHOD_ID_MEMBERS)

struct TARVIK_API _Kunad {
    _Kunad() = delete;

    // The member name without its first character, in lower case ("spawn", "systemdefault").
    static nb::str CompactName(_EProcessStartMethodID smID_);

    // Whether `smID_` (an _EProcessStartMethodID member; UE_00119 otherwise) is the start method in
    // force; eSystemDefault never is.
    static bool _IsCurrentStartMethod(nb::handle smID_);
    // True once the start method in force has differed from the fixed one (a warning with
    // `bZarlezOnChange_`, once per process), and whenever it cannot be determined.
    static bool _IsStartMethodChanged(bool bZarlezOnChange_ = true);
    // eForkServer on Linux with a host that supports free threading, eFork on older Linux hosts,
    // eSpawn elsewhere.
    static _EProcessStartMethodID _GetSystemDefaultStartMethodID();
    // The compact names of the start methods this host offers.
    static nb::list _GetDefinedStartMethdsNameList();
    // The start method in force (the host's default while none is fixed), or nothing.
    static std::optional<_EProcessStartMethodID> _GetCurrentStartMethodID();
    // The member of a name as the facility writes it (blanks around it ignored), or nothing.
    static std::optional<_EProcessStartMethodID> _MapStartMethodToID(nb::handle smName_);
    // A one-line description of the recorded state; None once the fatal flag is set.
    static nb::object _ToString();

    // The class-private parts.
    static bool _IsEncounteredFatalError();
    static std::optional<_EProcessStartMethodID> _FetchCurrentStartMethodID();

    // The recorded state, for the tests of the policy.
    struct State {
        std::optional<_EProcessStartMethodID> init, cur, prv, fixed;
        bool bFatalError = false;
        bool bSmChangeDetected = false;
    };
    static State _GetState();

    // Checks the values against the front end's enumeration (module load).
    static void _CheckFrontEndValues();
};

}  // namespace tarvikrte

TARVIK_ENUM_CASTER(tarvikrte::_EProcessStartMethodID)
