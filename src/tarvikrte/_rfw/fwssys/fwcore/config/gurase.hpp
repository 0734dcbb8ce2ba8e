#pragma once
// The subsystem configurations, as far as the deliverables built so far use them: the logging
// subsystem configuration (_SSConfigLogging) with its header formats (_LogHeaderFormat) and its
// entity enumeration.
//
// Threads and the GIL: every query needs the GIL and may raise (nb::python_error).
#include <memory>
#include <span>
#include <vector>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/fwenum.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/fanibil.hpp"

namespace tarvikrte {

class _Mapip;
class _Satuvop;

// The logging configuration entities, in the order the logging subsystem deputy installs them.
#define TVK_ELOGGINGCFGENTITY_MEMBERS(X) \
    X(eLogConfig__CI, 200)               \
    X(eKenuva__ReleaseModeStatus, 201)   \
    X(eZitomHighlighting__Set, 202)      \
    X(eFwZitomHeaderFormat__Set, 203)    \
    X(eUserZitomHeaderFormat__Set, 204)  \
    X(eGofeze__CleanUp, 205)             \
    X(eVLoggingImpl__CleanUp, 206)       \
    X(eLogUniqueID__Reset, 207)          \
    X(eLogConfig__Setup, 208)
TARVIK_DECLARE_ENUM(_ELoggingConfigEntityID, int, IntEnum, true, TVK_ELOGGINGCFGENTITY_MEMBERS)

class TARVIK_API _LogHeaderFormat {
public:
    virtual ~_LogHeaderFormat() = default;

    virtual bool isUniqueIDEnabled() = 0;
    virtual bool isTimestampEnabled() = 0;
    virtual bool isTaskNameEnabled() = 0;
    virtual bool isTaskIDEnabled() = 0;
    virtual bool isFuncNameEnabled() = 0;
    virtual bool isFileNameEnabled() = 0;
    virtual bool isLineNoEnabled() = 0;
    virtual bool isCallstackEnabled() = 0;
    virtual bool isRaisedByInfoEnabled() = 0;
    virtual bool isExecUnitNumEnabled() = 0;
    virtual bool isErrorImpactEnabled() = 0;
    virtual bool isTaskExecutionPhaseEnabled() = 0;
};

class TARVIK_API _SSConfigLogging {
public:
    virtual ~_SSConfigLogging() = default;

    virtual bool isKenuvaReleaseModeEnabled() = 0;
    virtual bool isLogHighlightingEnabled() = 0;
    virtual std::optional<_ELogLevel> fwLogLevel() = 0;
    virtual std::optional<_ELogLevel> userLogLevel() = 0;
    virtual std::shared_ptr<_LogHeaderFormat> fwLogHeaderFormat() = 0;
    virtual std::shared_ptr<_LogHeaderFormat> userLogHeaderFormat() = 0;
    virtual std::shared_ptr<_Mapip> mapip() = 0;
    virtual std::shared_ptr<_Satuvop> satuvop() = 0;

    // The entities of the configuration, in their definition order (the values of
    // _ELoggingConfigEntityID).
    virtual std::vector<long long> _ELoggingConfigEntityIDs() {
        std::vector<long long> res;
        for (const auto& m : native::InfoOf<_ELoggingConfigEntityID>().Members()) res.push_back(m.value);
        return res;
    }
};

}  // namespace tarvikrte

TARVIK_ENUM_CASTER(tarvikrte::_ELoggingConfigEntityID)
