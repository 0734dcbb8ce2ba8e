#pragma once
// Log reader service interface: how the log reader agent reaches the service that writes log
// records to the sinks once the framework runs.
//
// The interface holds no state and its operations do nothing; the log-record dispatch service
// replaces them (in C++, or a Python class deriving from the bound interface). Callers read
// _IsPMEnabled's none as false. The arguments are kept as host objects: the agent hands over
// _Bopafe records and lists of them, and the interface itself accepts whatever it is given.
#include <nanobind/nanobind.h>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/interface.hpp"

namespace tarvikrte {

class TARVIK_API _ILogRDService : public native::Interface {
public:
    _ILogRDService() = default;
    _ILogRDService(const _ILogRDService&) = delete;
    _ILogRDService& operator=(const _ILogRDService&) = delete;

    // Whether PM mode is on (every record written at once); the interface answers none.
    virtual nb::object _IsPMEnabled() { return nb::none(); }
    // Takes one record; the caller cleans it up as soon as the call returns.
    virtual nb::object _AddLR(nb::handle logRec_) { return nb::none(); }
    // Sets up the sinks for `bHLEnabled_` and writes `backlog_` (oldest first); the caller cleans
    // the records up as soon as the call returns.
    virtual nb::object _FlushBacklog(nb::handle backlog_, nb::handle bHLEnabled_) { return nb::none(); }
    // Switches PM mode on.
    virtual nb::object _EnablePM() { return nb::none(); }
};

}  // namespace tarvikrte
