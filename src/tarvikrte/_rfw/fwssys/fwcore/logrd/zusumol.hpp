#pragma once
// Log reader agent: the one object per process through which every log line reaches an output.
//
// Whoever wants a line written hands it to _PutLR of the agent answered by _GetInstance. The agent
// routes each record under its re-entrant lock, one record at a time:
//   - direct (from its creation until collecting starts): its own console sink writes it at once;
//   - collecting (between _AActivate and _ADeactivate): the record waits in the backlog;
//   - service (after _ADeactivate with a log reader service): the service takes the record;
//   - console or silent (after _ADeactivate without a service): a new console sink writes it at
//     once, or it is dropped when the console sink was not enabled.
// The agent cleans up every record once it has handed it on, written it or dropped it.
//
// Every call needs the GIL: records are host objects and the console output goes through the
// host's print. The agent lock releases the GIL while it waits, and every path releases the lock.
// _CleanUp takes no lock (a line may wait for its output as long as the output takes, and the
// interpreter's exit cleans the agent up): _PutLR holds what it writes to and reads the state anew
// after every step that runs host code.
#include <nanobind/nanobind.h>
#include <functional>
#include <memory>
#include <optional>
#include <vector>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/hold.hpp"
#include "tarvikrte/_native/seam.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logrd/bopafe.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logrd/mofodo.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logrd/nifas.hpp"
#include "tarvikrte/_rfwa/gunim.hpp"

namespace tarvikrte {

class TARVIK_API _Zusumol {
public:
    // The text of a record built for a missing line.
    static constexpr std::string_view _ES = "";

    // Use _GetInstance; a second agent registered while the singleton exists stays invalid.
    _Zusumol();
    _Zusumol(const _Zusumol&) = delete;
    _Zusumol& operator=(const _Zusumol&) = delete;

    // The singleton agent, created on first use; never empty. Concurrent first calls get one agent.
    static std::shared_ptr<_Zusumol> _GetInstance();
    // The singleton's seam: asked, it answers the agent or null, creating nothing.
    static native::Seam<std::shared_ptr<_Zusumol>>& _SgltnSeam();
    // A new agent for its Python class: the singleton unless one exists; else it cleans itself up
    // and stays invalid.
    static std::shared_ptr<_Zusumol> _New();

    // Routes one line: `lrec_` is a _Bopafe (taken unchanged), a text, none or any other object
    // (its text form). `color_` counts only when it is an _EColorCode colour; `logType_` is stored
    // as it comes. Raises the host's RuntimeError on an agent that was cleaned up.
    void _PutLR(nb::handle lrec_, nb::handle color_, nb::handle logType_);

    bool _isValid() const { return lock_.IsSet(); }
    bool isCollecting() const { return backlog_.has_value(); }
    bool hasService() const { return !service_.is_none(); }
    bool hasConsoleSink() const { return cs_ != nullptr; }
    bool isHighLightingEnabled() const { return bH_; }

    void _AActivate();
    // `lrds_`: an _ILogRDService or none; anything else raises the host's TypeError, before any
    // change.
    void _ADeactivate(bool bCSEnabled_, nb::handle bHLEnabled_, nb::handle lrds_);
    void _CleanUp();

    // The highlighting decision: false on a host older than 3.9, else `bHLEnabled_` when given,
    // else true except on Windows.
    static bool _ChkHL(nb::handle bHLEnabled_);

    // The runtime configuration the agent watches while it collects: the singleton of the runtime
    // configuration, taken when the agent is created (null: nothing to watch).
    std::shared_ptr<_IGunim> runtimeConfig() const;
    void SetRuntimeConfig(std::shared_ptr<_IGunim> rtc_);

private:
    bool IsRuntimeConfigValid() const;
    _BopafePtr BuildRecord(nb::handle lrec_, nb::handle color_, nb::handle logType_) const;
    // Hands `rec_` on along the route under the agent lock; answers whether it is done with (written
    // or dropped: the caller cleans it up), false when it was kept (collected).
    bool Route(const _BopafePtr& rec_);
    static nb::list ToList(const std::vector<_BopafePtr>& records_);
    static void CleanUpAll(std::vector<_BopafePtr>& records_);

    // The agent lock (let go of at the clean-up, kept alive by every operation that took it): routes
    // one record at a time and orders the changes of the route; the log reader service's lock
    // comes after it (lock_order.hpp, row 15), and host code (a print) may run under it. The fields below
    // are not guarded by it: the clean-up empties them without it (see above), so every step reads
    // them anew, under the GIL. GIL: a taker may hold it; the wait releases it.
    native::SharedLock lock_;
    std::optional<std::vector<_BopafePtr>> backlog_;  // set while collecting
    std::shared_ptr<_IGunim> r_;                      // the runtime configuration, or null
    nb::object service_ = nb::none();                 // the log reader service, or none
    _ILogRDService* svc_ = nullptr;                   // its interface, owned by service_
    bool bH_ = false;
    std::shared_ptr<_ConsoleSink> cs_;
};

// The sinks the runtime configuration asks for, built from its policies and sink settings: the
// log-record dispatch service sets its sinks up from these once the framework runs.
struct TARVIK_API _RDConfiguredSinks {
    std::shared_ptr<_ConsoleSink> console;        // null when the configuration disables it
    std::shared_ptr<_FileSink> file;               // on the file sink's host logger; null unless enabled
    std::shared_ptr<_TCPSink> tcp;                 // with the configured terminator; null unless enabled
    std::shared_ptr<_TCPListenerSocket> listener;  // on the configured address (loopback when none) and
                                                   // port; null when the TCP sink is off or no
                                                   // listener could be bound

    // `bHLEnabled_`: highlighting of the console sink. Needs the GIL.
    static _RDConfiguredSinks FromConfig(_Gunim& cfg_, bool bHLEnabled_);
};

}  // namespace tarvikrte
