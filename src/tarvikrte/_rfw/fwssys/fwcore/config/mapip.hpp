#pragma once
// The start-up configuration (_Mapip), as far as the deliverables built so far use it.
//
// A query may answer nothing (an empty optional) when the configuration holds a value of the
// wrong kind; the reader treats that as a mismatch.
//
// Threads and the GIL: every query needs the GIL and may raise (nb::python_error).
#include <optional>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/fanibil.hpp"

namespace tarvikrte {

class TARVIK_API _Mapip {
public:
    virtual ~_Mapip() = default;

    // True while the configuration still holds its start-up policy.
    virtual bool _isValid() = 0;
    virtual std::optional<_ELogLevel> _fwLogLevel() = 0;
    virtual std::optional<_ELogLevel> _userLogLevel() = 0;
    // The release mode of the start-up policy.
    virtual std::optional<bool> _isReleaseModeEnabled() = 0;
    virtual bool _isSilentFwLogLevel() = 0;
    // On unless the start options disable them (false when the configuration is not valid).
    virtual bool _isLogTimestampEnabled() = 0;
    virtual bool _isLogCallstackEnabled() = 0;
    virtual bool _isLogHighlightingEnabled() = 0;
};

}  // namespace tarvikrte
