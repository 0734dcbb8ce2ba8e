#pragma once
// Log reader service interface: how the log reader agent reaches the service that writes log
// records to the sinks once the framework runs.
//
// The interface holds no state and its operations do nothing; the log-record dispatch service
// replaces them (in C++, or a Python class deriving from the bound interface). Callers read
// _IsPMEnabled's none as false. The agent hands over _Bopafe records and lists of them; the
// interface's Python face accepts whatever it is given and answers none.
#include <optional>
#include <vector>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/interface.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logrd/bopafe.hpp"

namespace tarvikrte {

class TARVIK_API _ILogRDService : public native::Interface {
public:
    _ILogRDService() = default;
    _ILogRDService(const _ILogRDService&) = delete;
    _ILogRDService& operator=(const _ILogRDService&) = delete;

    // Whether PM mode is on (every record written at once); the interface answers none.
    virtual std::optional<bool> _IsPMEnabled() { return std::nullopt; }
    // Takes one record; the caller cleans it up as soon as the call returns.
    virtual void _AddLR(const _BopafePtr& logRec_) {}
    // Sets up the sinks for `bHLEnabled_` and writes `backlog_` (oldest first); the caller cleans
    // the records up as soon as the call returns.
    virtual void _FlushBacklog(const std::vector<_BopafePtr>& backlog_, bool bHLEnabled_) {}
    // Switches PM mode on.
    virtual void _EnablePM() {}
};

}  // namespace tarvikrte
