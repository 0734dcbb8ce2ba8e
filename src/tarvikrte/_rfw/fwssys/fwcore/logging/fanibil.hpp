#pragma once
// Log definitions: log levels, log types, error impacts and the operation options of log
// requests; the logging configuration, the unique-identifier counter, the log utilities and the
// classes of error codes.
//
// The enumerations are plain integer enumerations of the host (no framework base); the log
// types take their base values from the record types of the log reader.
#include <nanobind/nanobind.h>
// Every unit that includes this header converts std::string alike (one caster per program).
#include <nanobind/stl/string.h>
#include <cstdint>
#include <optional>
#include <string>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/fwenum.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logrd/bopafe.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"

namespace tarvikrte {

// ---------------------------------------------------------------------------------------------
// Enumerations
// ---------------------------------------------------------------------------------------------

// A larger level means more output.
#define TVK_ELOGLEVEL_MEMBERS(X) \
    X(eFatal, 0)                 \
    X(eError, 1)                 \
    X(eWarning, 2)               \
    X(eKPI, 3)                   \
    X(eInfo, 4)                  \
    X(eDebug, 5)                 \
    X(eTrace, 6)
TARVIK_DECLARE_ENUM(_ELogLevel, int, IntEnum, true, TVK_ELOGLEVEL_MEMBERS)

// Framework types 0 to 76, then the task-API types: the negated values of ten framework types.
#define TVK_LR_(m) static_cast<int>(_ELRType::m)
#define TVK_ELOGTYPE_MEMBERS(X)          \
    X(FREE, TVK_LR_(LR_FREE))            \
    X(TRC, TVK_LR_(LR_TRC))              \
    X(DBG, TVK_LR_(LR_DBG))              \
    X(INF, TVK_LR_(LR_INF))              \
    X(KPI, TVK_LR_(LR_KPI))              \
    X(WNG, TVK_LR_(LR_WNG))              \
    X(WNG_URGENT, TVK_LR_(LR_WNG) + 1)   \
    X(ERR, TVK_LR_(LR_ERR))              \
    X(ERR_NSY, TVK_LR_(LR_ERR) + 1)      \
    X(FTL, TVK_LR_(LR_FTL))              \
    X(FTL_BU, TVK_LR_(LR_FTL) + 1)       \
    X(FTL_IE, TVK_LR_(LR_FTL) + 2)       \
    X(FTL_NIY, TVK_LR_(LR_FTL) + 3)      \
    X(FTL_SOE, TVK_LR_(LR_FTL) + 4)      \
    X(FTL_SOX, TVK_LR_(LR_FTL) + 5)      \
    X(FTL_NERR, TVK_LR_(LR_FTL) + 6)     \
    X(XTRC, -TVK_LR_(LR_TRC))            \
    X(XDBG, -TVK_LR_(LR_DBG))            \
    X(XINF, -TVK_LR_(LR_INF))            \
    X(XKPI, -TVK_LR_(LR_KPI))            \
    X(XWNG, -TVK_LR_(LR_WNG))            \
    X(XWNG_URGENT, -(TVK_LR_(LR_WNG) + 1)) \
    X(XERR, -TVK_LR_(LR_ERR))            \
    X(XERR_NSY, -(TVK_LR_(LR_ERR) + 1))  \
    X(XFTL, -TVK_LR_(LR_FTL))            \
    X(XFTL_SOX, -(TVK_LR_(LR_FTL) + 5))
TARVIK_DECLARE_ENUM(_ELogType, int, IntEnum, true, TVK_ELOGTYPE_MEMBERS)

// Values below eByUserError: the error did not become its task's error (eNIBy...: the reason).
#define TVK_EERRORIMPACT_MEMBERS(X)    \
    X(eNoImpact, 0)                    \
    X(eNIByProcessingFailure, 3824)    \
    X(eNIByLogTypePrecedence, 3825)    \
    X(eNIByExistingFatalError, 3826)   \
    X(eNIByExistingUserError, 3827)    \
    X(eNIByOwnerCondition, 3828)       \
    X(eNIBySharedCleanup, 3829)        \
    X(eNIByFrcLinkage, 3830)           \
    X(eNIByFrcLinkageDueAbortCmd, 3831) \
    X(eByUserError, 3832)              \
    X(eByFatalError, 3833)             \
    X(eByAbortCmd, 3834)
TARVIK_DECLARE_ENUM(_EErrorImpact, int, IntEnum, true, TVK_EERRORIMPACT_MEMBERS)

// The two create-only options are the highest values: "create only" is value > eSetErrorOnly.
#define TVK_EGOFEZEOPOPTION_MEMBERS(X) \
    X(eDontCare, 0)                    \
    X(ePrintXcpOnly, 6704)             \
    X(eStrictEcMatch, 6804)            \
    X(eSetErrorOnly, 6904)             \
    X(eCreateLogOnly, 6905)            \
    X(eCreateLogOnlyByAbortCmd, 6906)
TARVIK_DECLARE_ENUM(_EGofezeOperationOption, int, IntEnum, true, TVK_EGOFEZEOPOPTION_MEMBERS)

// --- _ELogLevel ------------------------------------------------------------------------------

// Display name of the level (text database; the member name without its "e" when it has none).
// The display names ask the text database: they need the GIL.
TARVIK_API std::string compactName(_ELogLevel level_);
// True when `loglevel_` is not above `level_`.
inline constexpr bool IsEnclosing(_ELogLevel level_, _ELogLevel loglevel_) {
    return static_cast<int>(loglevel_) <= static_cast<int>(level_);
}
// Any object: false for everything that is not an _ELogLevel member (plain integers included).
TARVIK_API bool IsEnclosing(_ELogLevel level_, nb::handle loglevel_);
// The level whose display name equals `code_` ignoring case (the host's lower-casing, no
// trimming); empty for no match and for an object that is not a text. Needs the GIL.
TARVIK_API std::optional<_ELogLevel> DecodeLogLevel(nb::handle code_);  // Decode of _ELogLevel

// --- _ELogType -------------------------------------------------------------------------------

inline constexpr int _absValue(_ELogType t_) {
    return static_cast<int>(t_) < 0 ? -static_cast<int>(t_) : static_cast<int>(t_);
}
inline constexpr bool isFwApiLogType(_ELogType t_) { return static_cast<int>(t_) < 0; }
inline constexpr bool isFree(_ELogType t_) { return t_ == _ELogType::FREE; }
inline constexpr bool isKPI(_ELogType t_) { return _absValue(t_) == static_cast<int>(_ELogType::KPI); }
inline constexpr bool isWarning(_ELogType t_) {
    return static_cast<int>(_ELogType::KPI) < _absValue(t_) && _absValue(t_) < static_cast<int>(_ELogType::ERR);
}
inline constexpr bool isUrgentWarning(_ELogType t_) {
    return _absValue(t_) == static_cast<int>(_ELogType::WNG_URGENT);
}
inline constexpr bool isNonError(_ELogType t_) { return _absValue(t_) < static_cast<int>(_ELogType::ERR); }
inline constexpr bool isError(_ELogType t_) { return _absValue(t_) >= static_cast<int>(_ELogType::ERR); }
inline constexpr bool isFatal(_ELogType t_) { return _absValue(t_) >= static_cast<int>(_ELogType::FTL); }
// The record type of the type's group.
TARVIK_API _ELRType _toLRLogType(_ELogType t_);
// Display name of the type: a task-API type names itself like its framework twin; the member's
// own name when the text database has none (FREE always).
TARVIK_API std::string compactName(_ELogType t_);
// The member's own name ("XTRC").
TARVIK_API const char* memberName(_ELogType t_);

// --- _EErrorImpact ---------------------------------------------------------------------------

// The member name without its first character ("ByUserError").
TARVIK_API std::string compactName(_EErrorImpact impact_);
// True for the three impacts (the error became its task's error).
inline constexpr bool HasImpact(_EErrorImpact impact_) {
    return static_cast<int>(impact_) >= static_cast<int>(_EErrorImpact::eByUserError);
}

// ---------------------------------------------------------------------------------------------
// _LogConfig: the one current logging configuration and its copies
// ---------------------------------------------------------------------------------------------

// A reader constructs a configuration without arguments and reads its accessors; a writer
// constructs one with the values it changes, and the construction writes them into the current
// configuration. The current configuration lives for the whole process and is never emptied.
class TARVIK_API _LogConfig {
public:
    _LogConfig(std::optional<bool> bRelMode_ = std::nullopt, std::optional<_ELogLevel> eLogLevel_ = std::nullopt,
               std::optional<_ELogLevel> eUserLogLevel_ = std::nullopt, std::optional<bool> bVSEMode_ = std::nullopt);

    std::optional<bool> isReleaseModeEnabled() const { return __bRM; }
    std::optional<bool> isVSystemExistEnabled() const { return __bVSEM; }
    std::optional<_ELogLevel> logLevel() const { return __eLL; }
    std::optional<_ELogLevel> userLogLevel() const { return __eULL; }
    bool isDieModeEnabled() const { return true; }
    bool isExceptionModeEnabled() const { return true; }

    std::string ToString() const;
    // Empties a copy; the current configuration is never emptied.
    void CleanUp();
    // Sets this configuration and the current one back to the class defaults.
    void _RestoreDefault();

    // The logging subsystem deputy installs the start-up values; the command is not consulted.
    // Without a release mode only makes sure the current configuration exists.
    static void _DepInjection(_EDepInjCmd dinjCmd_, std::optional<bool> bRelMode_ = std::nullopt,
                              std::optional<_ELogLevel> eLogLevel_ = std::nullopt,
                              std::optional<_ELogLevel> eUserLogLevel_ = std::nullopt,
                              std::optional<bool> bVSEMode_ = std::nullopt);

    // Class defaults.
    static constexpr bool __bRelMode = true;
    static constexpr bool __bVSEMode = !__bRelMode;
    static constexpr _ELogLevel __logLevel = _ELogLevel::eError;
    static constexpr _ELogLevel __ulogLevel = _ELogLevel::eInfo;

private:
    // Copies the current configuration's fields into this one, and this one's into the current.
    void __AssignFromCurrent();
    void __AssignToCurrent() const;

    std::optional<bool> __bRM;
    std::optional<bool> __bVSEM;
    std::optional<_ELogLevel> __eLL;
    std::optional<_ELogLevel> __eULL;
};

// ---------------------------------------------------------------------------------------------
// _LogUniqueID: the process-wide counter of unique identifiers (1, 2, 3, ...)
// ---------------------------------------------------------------------------------------------

class TARVIK_API _LogUniqueID {
public:
    // Thread-safe: no identifier is handed out twice between two resets.
    static long long _GetNextUniqueID();
    // Resets the counter: the next draw answers 1. The command is not consulted.
    static void _DepInjection(_EDepInjCmd dinjCmd_ = _EDepInjCmd::eDontCare);
};

// ---------------------------------------------------------------------------------------------
// _LogUtil and _LogErrorCode
// ---------------------------------------------------------------------------------------------

class TARVIK_API _LogUtil {
public:
    static constexpr long long GetInvalidUniqueID() { return -1; }

    // Time of day "HH:MM:SS.mmm" of `tstamp_` (a host date-time) or of now. Needs the GIL.
    static nb::object GetLogTimestamp(nb::handle tstamp_ = nb::none(), nb::handle bUS_ = nb::handle(Py_False));
    // Time of day of now. With the GIL it first checks whether the host still has its date-time
    // facility (gone during interpreter shut-down) and answers the placeholder text if not;
    // without the GIL it only reads the clock.
    static std::string GetLogTimestamp();
    // The current local date and time as the host's naive date-time (datetime.now()), or None
    // while the host's date-time module is not loaded. Needs the GIL.
    static nb::object _LocalNow();

    // FTL, ERR or WNG by absolute value, otherwise the framework type of the same absolute value.
    static _ELogType GetLogTypeGroup(_ELogType logType_);
    // The group when `logType_` is enabled at `eCurLL_`, otherwise empty.
    static std::optional<_ELogType> GetEnabledLogTypeGroup(_ELogType logType_, _ELogLevel eCurLL_);
    // Same, for a level given by its numeric value (a value of no member enables FREE only).
    static std::optional<_ELogType> GetEnabledLogTypeGroup(_ELogType logType_, long long eCurLL_);

    // The host traceback of the exception being handled, one tab in front of every line; None
    // when the host gives none. Needs the GIL.
    static nb::object _GetFormattedTraceback();

    // Raises `xx_` (an exception object, or an exception class after constructing it); does
    // nothing for None. Throws nb::python_error carrying the raised exception.
    static void _RaiseException(nb::handle xx_);
};

class TARVIK_API _LogErrorCode {
public:
    static constexpr long long _RESERVED_FW_FATAL_ERR_CODE_MAX = -1001;
    static constexpr long long _RESERVED_FW_FATAL_ERR_CODE_MIN = -2999;
    static constexpr long long _RESERVED_FW_USER_ERR_CODE_MAX = -3001;
    static constexpr long long _RESERVED_FW_USER_ERR_CODE_MIN = -4999;
    static constexpr long long _REGULAR_FW_ERR_CODE_MAX = -10001;

    static constexpr long long _GetInvalidErrorCode() { return 0; }
    // The most negative value of the host's signed size type.
    static long long _GetAnonymousErrorCode();

    // Any object: integers (integer enumeration members included) are classified, everything
    // else is no code. Need the GIL.
    static bool _IsInvalidErrorCode(nb::handle errCode_);
    static bool _IsValidFwErrorCode(nb::handle errCode_);
    static bool _IsValidApiErrorCode(nb::handle errCode_);
    static bool _IsAnonymousErrorCode(nb::handle errCode_);

    static bool _IsInvalidErrorCode(long long errCode_) { return errCode_ == _GetInvalidErrorCode(); }
    static bool _IsValidFwErrorCode(long long errCode_) { return errCode_ < _GetInvalidErrorCode(); }
    static bool _IsValidApiErrorCode(long long errCode_) { return errCode_ > _GetInvalidErrorCode(); }
    static bool _IsAnonymousErrorCode(long long errCode_) { return errCode_ == _GetAnonymousErrorCode(); }
};

}  // namespace tarvikrte

TARVIK_ENUM_CASTER(tarvikrte::_ELogLevel)
TARVIK_ENUM_CASTER(tarvikrte::_ELogType)
TARVIK_ENUM_CASTER(tarvikrte::_EErrorImpact)
TARVIK_ENUM_CASTER(tarvikrte::_EGofezeOperationOption)
