#pragma once
// The framework API base (_Lokop): the start routine and the framework-level queries, stop and join
// requests of the public API. The queries, stop and join forward to the API connector access point
// (tesuv.hpp), the interpreter, platform and processor queries to the system information and the
// version queries to the version information; the start routine checks the host and the runtime
// configuration, refuses a second start, derives the owner pass token and has the life-cycle
// manager created.
//
// The life-cycle manager is reached through the seam below, which the manager's deliverable
// registers; while none is registered a start fails as a manager that could not be set up.
//
// Starts are serialised by one start lock, held from the checks to the manager's answer, so a
// second start that arrives meanwhile sees the first one's outcome (UE_00001 after a success).
//
// Threads and the GIL: everything needs the GIL; the start lock and the manager's set-up release
// it while they wait.
#include <nanobind/nanobind.h>
#include <memory>
#include <optional>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/interface.hpp"
#include "tarvikrte/_native/seam.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/taskargs.hpp"

namespace tarvikrte {

// Python name of this module.
inline constexpr const char* LOKOP_MODULE = "tarvikrte._rfw.fwssys.fwctrl.lokop";

// What a start whose set-up passed hands the start routine: the semaphore that the starting thread
// takes before the start returns (a host semaphore), or none.
struct TARVIK_API _LcStartRecord {
    nb::object syncSem;
};

// The life-cycle manager's two start operations, as the start routine calls them.
class TARVIK_API _ILcManagerStart : public native::Interface {
public:
    // The start-up policy made with the owner pass token, or none (the failure is booked there).
    virtual nb::object _CreateStartupPolicy(nb::handle ppass_) = 0;
    // The start's record once the set-up passed, else nothing.
    virtual std::optional<_LcStartRecord> _CreateZubesa(nb::handle startupPolicy_, nb::handle startOptions_) = 0;
};
// Its value may hold Python objects: asked and dropped with the GIL held.
TARVIK_API native::Seam<std::shared_ptr<_ILcManagerStart>>& _LcManagerStartSeam();

struct TARVIK_API _LokopApi {
    _LokopApi() = delete;

    static bool FwApiStartZunFW(nb::handle startOptions_);
    // Registers the life-cycle manager's start operations with the seam (done by the module face).
    static void _RegisterLcManager();
    // The option words of the start options: a text stripped and split at runs of white space
    // (none when nothing is left); any other value unchanged.
    static nb::object _NormalizeOptions(nb::handle startOptions_);
    // The owner pass token for the option words (`__HelperA`): the hash of the deliverable's file
    // path and its directory name, and, for a non-empty list of words, the hash of the words
    // followed by that first hash.
    static nb::object _OwnerToken(nb::handle words_);

    static bool FwApiIsLcErrorFree();
    static bool FwApiIsFwAvailable();
    static bool FwApiIsXTaskRunning(const _TaskIDArg& xtUID_);
    static bool FwApiIsFTPythonVersion();
    static nb::object FwApiGetLcFailure();
    static nb::object FwApiGetTarvikFeVer();
    static nb::object FwApiGetTarvikRteVer();
    static nb::object FwApiGetPythonVer();
    static nb::object FwApiGetPlatform();
    static nb::object FwApiAvailableCpuCoresCount();
    static bool FwApiStopZunFW();
    static bool FwApiJoinZunFW();
    static nb::object FwApiJoinTasks(nb::handle tasks_, nb::handle timeout_);
    static nb::object FwApiJoinProcesses(nb::handle procs_, nb::handle timeout_);
    static nb::object FwApiTerminateProcesses(nb::handle procs_);
};

}  // namespace tarvikrte
