#pragma once
// Common definitions: the enumeration bases of the system, the host shims, the execution
// commands, dependency-injection commands and subsystem identifiers, the shared constants, the
// version texts and the host queries.
#include <nanobind/nanobind.h>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/fwenum.hpp"
#include "tarvikrte/_native/interface.hpp"

namespace tarvikrte {

// Python name of this module; the host bindings made at import are looked up on it at call time.
inline constexpr const char* SIDALIR_MODULE = "tarvikrte._rfw.fwssys.fwcore.types.sidalir";

// ---------------------------------------------------------------------------------------------
// Enumeration bases and host shims
// ---------------------------------------------------------------------------------------------

// Index of the highest (bRightMostBitPos_ false) or lowest (true) set bit of a flag value;
// -1 for 0. Host exceptions of the integer conversion pass to the caller.
TARVIK_API long long _GetBitPosition(nb::handle intFlag_, bool bRightMostBitPos_);

// A member's name without its first character (host slicing of `name`; an unnamed flag value
// raises the host's type error).
TARVIK_API nb::object _GetCompactName(nb::handle member_);

// The host shims, bound once at import. With both host facilities present (the global-lock query
// of `sys` and `typing.override`) they are used; otherwise both fall-backs are installed.
struct TARVIK_API _HostShims {
    nb::object pyIsGilEnabled;  // callable without arguments answering a boolean
    nb::object override_;       // decorator
    bool bHostFacilities = false;
};
TARVIK_API _HostShims _BindHostShims(nb::handle module_);
// The `override` decorator the module bound at import (for C++ faces that decorate operations);
// a null handle before the module is loaded.
TARVIK_API nb::handle _OverrideDecorator();

// ---------------------------------------------------------------------------------------------
// Execution command identifiers
// ---------------------------------------------------------------------------------------------
#define TVK_EXECUTION_CMD_MEMBERS(X) \
    X(eAbortOrFailed, -1) X(eCancelOrNOK, 0) X(eStopOrNOK, 1) X(eContinueOrOK, 2)
TARVIK_DECLARE_ENUM(_EExecutionCmdID, int, IntEnum, true, TVK_EXECUTION_CMD_MEMBERS)

// The state of an execution instance as a C++ owner answers it: the state queries of the mapping, in
// its order. Implemented by the runnables of later subsystems.
struct TARVIK_API _IExecutionState : native::Interface {
    virtual bool _isInvalid() const = 0;
    virtual bool _isInLcCeaseMode() const = 0;
    // `_isEndingCease` of the ceasing life cycle's time-limited block; false without one.
    virtual bool _isEndingCease() const = 0;
    virtual bool isRunning() const = 0;
    virtual bool isAborting() const = 0;
    virtual bool isFailed() const = 0;
    virtual bool isCanceling() const = 0;
};

// An execution instance that answers the command its own state calls for (the owners of the task
// error handler: the tasks, the framework threads and the runnables); the mapping asks it first.
struct TARVIK_API _IExecStateOwner : native::Interface {
    virtual _EExecutionCmdID _MapOwnExecState() = 0;
};

// The state queries of the mapping, in the order it reads them.
enum class _EExecStateQuery { eInvalid, eInLcCeaseMode, eRunning, eAborting, eFailed, eCanceling };

struct TARVIK_API _ExecCmd {
    static bool isContinue(_EExecutionCmdID c_) { return c_ == _EExecutionCmdID::eContinueOrOK; }
    static bool isStop(_EExecutionCmdID c_) { return c_ == _EExecutionCmdID::eStopOrNOK; }
    static bool isCancel(_EExecutionCmdID c_) { return c_ == _EExecutionCmdID::eCancelOrNOK; }
    static bool isAbort(_EExecutionCmdID c_) { return c_ == _EExecutionCmdID::eAbortOrFailed; }
    static bool isOK(_EExecutionCmdID c_) { return isContinue(c_); }
    // Abort does not count as NOK.
    static bool isNOK(_EExecutionCmdID c_) { return isStop(c_) || isCancel(c_); }

    static _EExecutionCmdID Continue() { return _EExecutionCmdID::eContinueOrOK; }
    static _EExecutionCmdID Stop() { return _EExecutionCmdID::eStopOrNOK; }
    static _EExecutionCmdID Cancel() { return _EExecutionCmdID::eCancelOrNOK; }
    static _EExecutionCmdID Abort() { return _EExecutionCmdID::eAbortOrFailed; }
    static _EExecutionCmdID OK() { return Continue(); }
    static _EExecutionCmdID NOK() { return Stop(); }

    // The command a callback's answer stands for; never fails.
    static _EExecutionCmdID ConvertFrom(nb::handle xcmd_);
    // The value of a member of exactly the front end's command class (an integer enumeration that
    // is not the runtime's), or nothing for any other object.
    static std::optional<long long> FrontEndValue(nb::handle xcmd_);
    // The command of such a member's value, as ConvertFrom answers for the member (for a caller
    // that read the value already).
    static _EExecutionCmdID FromFrontEndValue(long long v_);
    // The command matching an execution instance's state. A runtime object answers through its
    // C++ interface; any other object (a stand-in of the tests, an object an application hands in)
    // through MapForeignExecState.
    static _EExecutionCmdID MapExecState2ExecCmdID(nb::handle xinst_);
    static _EExecutionCmdID MapExecState2ExecCmdID(const _IExecutionState& xinst_);
    // The command matching the state of an object the runtime does not own: its state queries read
    // by their names (`_isInvalid`, `_isInLcCeaseMode`, `_lcCeaseTLB` with its `_isEndingCease`,
    // `isRunning`, `isAborting`, `isFailed`, `isCanceling`), each at most once; host exceptions of
    // the reads pass to the caller.
    static _EExecutionCmdID MapForeignExecState(nb::handle xinst_);

    // The decision over any reading of the state queries: `flag_(query)` answers one query,
    // `bEndingCease_()` whether the instance's cease block is ending the cease (false without
    // one); each is asked only when the earlier ones did not decide.
    template <class Flag, class EndingCease>
    static _EExecutionCmdID MapExecState(Flag flag_, EndingCease bEndingCease_) {
        using Q = _EExecStateQuery;
        if (flag_(Q::eInvalid)) return Abort();
        if (flag_(Q::eInLcCeaseMode)) return bEndingCease_() ? Abort() : Stop();
        if (flag_(Q::eRunning)) return Continue();
        if (flag_(Q::eAborting) || flag_(Q::eFailed)) return Abort();
        if (flag_(Q::eCanceling)) return Cancel();
        return Stop();
    }
};

// ---------------------------------------------------------------------------------------------
// Limits, serialisation protocol versions, policy base
// ---------------------------------------------------------------------------------------------
struct TARVIK_API _Limits {
    // Follow the host's word size (the host's largest container size), read once.
    static long long MAX_INT();
    static long long MIN_INT();
};

#define TVK_PP_VERSION_MEMBERS(X) \
    X(eVersion0, 0) X(eVersion1, 1) X(eVersion2, 2) X(eVersion3, 3) X(eVersion4, 4) X(eVersion5, 5)
TARVIK_DECLARE_ENUM(_EPPVersion, int, Enum, true, TVK_PP_VERSION_MEMBERS)

// ---------------------------------------------------------------------------------------------
// Dependency-injection commands and subsystem identifiers
// ---------------------------------------------------------------------------------------------
#define TVK_DEP_INJ_CMD_MEMBERS(X) \
    X(eDontCare, 0) X(eInject, 1) X(eReInject, 2) X(eDeInject, 3) X(eFinalize, 4)
TARVIK_DECLARE_ENUM(_EDepInjCmd, int, FwIntEnum, true, TVK_DEP_INJ_CMD_MEMBERS)

#define TVK_SUBSYS_ID_MEMBERS(X)                                                              \
    X(eCore, 100) X(eLogging, 101) X(eIPC, 102) X(eSupervisor, 103) X(eErrH, 200) X(eTmr, 300) \
    X(eMsg, 400) X(eMP, 500)
TARVIK_DECLARE_ENUM(_ESubSysID, int, FwIntEnum, true, TVK_SUBSYS_ID_MEMBERS)

struct TARVIK_API _DepInj {
    static bool isInject(_EDepInjCmd c_) { return c_ == _EDepInjCmd::eInject; }
    static bool isReInject(_EDepInjCmd c_) { return c_ == _EDepInjCmd::eReInject; }
    static bool isDeInject(_EDepInjCmd c_) { return c_ == _EDepInjCmd::eDeInject; }
    static bool isFinalize(_EDepInjCmd c_) { return c_ == _EDepInjCmd::eFinalize; }

    // The access key of a class whose class-level references only the deputy that owns them may
    // set (the class's injection hook refuses any other key): the hash of the class's name mixed
    // with a salt drawn once per process image. The deputy and the class both ask it here; it is
    // never handed to Python, so application code cannot come by it. Any thread, no GIL.
    static long long _AccessKey(std::string_view className_);
};

struct TARVIK_API _SubSys {
    static bool _isSupervisor(_ESubSysID s_) { return s_ == _ESubSysID::eSupervisor; }
    static bool _isIPC(_ESubSysID s_) { return s_ == _ESubSysID::eIPC; }
    static bool _isLogging(_ESubSysID s_) { return s_ == _ESubSysID::eLogging; }
    static bool _isTmr(_ESubSysID s_) { return s_ == _ESubSysID::eTmr; }
    static bool _isMsg(_ESubSysID s_) { return s_ == _ESubSysID::eMsg; }
    static bool _isMP(_ESubSysID s_) { return s_ == _ESubSysID::eMP; }
    static bool _isTLSubsystem(_ESubSysID s_) {
        return s_ == _ESubSysID::eCore || s_ == _ESubSysID::eErrH || _isTmr(s_) || _isMsg(s_) || _isMP(s_);
    }
    static bool _isPublicSubsystem(_ESubSysID s_) { return _isMsg(s_) || _isMP(s_) || _isTmr(s_); }
    // Both bounds exclusive: eCore itself is no core member.
    static bool _isCoreMember(_ESubSysID s_) {
        return static_cast<int>(_ESubSysID::eCore) < static_cast<int>(s_) &&
               static_cast<int>(s_) < static_cast<int>(_ESubSysID::eErrH);
    }
    // Computed from the values, not counted.
    static int _GetCoreMembersCount() {
        return static_cast<int>(_ESubSysID::eSupervisor) - static_cast<int>(_ESubSysID::eCore);
    }
};

// ---------------------------------------------------------------------------------------------
// Common defines and version information
// ---------------------------------------------------------------------------------------------
struct TARVIK_API _CommonDefines {
    static constexpr std::string_view _CHAR_SIGN_LF = "\n";
    static constexpr std::string_view _CHAR_SIGN_CR = "\r";
    static constexpr std::string_view _CHAR_SIGN_BAR = "|";
    static constexpr std::string_view _CHAR_SIGN_DOT = ".";
    static constexpr std::string_view _CHAR_SIGN_TAB = "\t";
    static constexpr std::string_view _CHAR_SIGN_DASH = "-";
    static constexpr std::string_view _CHAR_SIGN_HASH = "#";
    static constexpr std::string_view _CHAR_SIGN_COLON = ":";
    static constexpr std::string_view _CHAR_SIGN_COMMA = ",";
    static constexpr std::string_view _CHAR_SIGN_SLASH = "/";
    static constexpr std::string_view _CHAR_SIGN_SPACE = " ";
    static constexpr std::string_view _CHAR_SIGN_ESCAP = "\\";
    static constexpr std::string_view _CHAR_SIGN_UNDERSCORE = "_";
    static constexpr std::string_view _CHAR_SIGN_APOSTROPHE = "'";
    static constexpr std::string_view _CHAR_SIGN_LEFT_BRACE = "{";
    static constexpr std::string_view _CHAR_SIGN_RIGHT_BRACE = "}";
    static constexpr std::string_view _CHAR_SIGN_LESS_THAN = "<";
    static constexpr std::string_view _CHAR_SIGN_LARGER_THAN = ">";
    static constexpr std::string_view _CHAR_SIGN_LEFT_PARANTHESIS = "(";
    static constexpr std::string_view _CHAR_SIGN_RIGHT_PARANTHESIS = ")";
    static constexpr std::string_view _CHAR_SIGN_LEFT_SQUARED_BRACKET = "[";
    static constexpr std::string_view _CHAR_SIGN_RIGHT_SQUARED_BRACKET = "]";
    static constexpr std::string_view _CHAR_SIGN_FILE_MODE_READ = "r";
    static constexpr std::string_view _CHAR_SIGN_FILE_MODE_WRITE = "w";
    static constexpr std::string_view _CHAR_SIGN_FILE_MODE_APPEND = "a";
    static constexpr std::string_view _CHAR_SIGN_FILE_MODE_BINARY = "b";
    static constexpr std::string_view _STR_NONE = "None";
    static constexpr std::string_view _STR_EMPTY = "";
    static constexpr std::string_view _STR_TIME_UNIT_MS = "ms";
    static constexpr std::string_view _STR_ENCODING_UTF8 = "utf-8";

    static constexpr int _SIZE__DASH_LINE_LONG = 80;
    static constexpr int _SIZE__DASH_LINE_SHORT = 5;
    static const std::string _DASH_LINE_LONG;
    static const std::string _DASH_LINE_SHORT;

    // True, false or none (not a boolean text); with bOneWayMatch_ always a boolean.
    static std::optional<bool> _StrToBool(nb::handle str_, bool bOneWayMatch_ = false);
    static std::optional<bool> _StrToBool(std::string_view str_, bool bOneWayMatch_ = false);

    struct Entry {
        const char* name;
        std::string_view value;
    };
    // Every public text constant with its name, for the module face.
    static std::span<const Entry> _TextConstants();
};

struct TARVIK_API _FwVersion {
    static std::string _GetFeVersionInfo(bool bShort_ = false, bool bSkipPrefix_ = false);
    static std::string _GetRteVersionInfo(bool bShort_ = false, bool bSkipPrefix_ = false);
    static std::string _GetVersionInfo(nb::handle rawInfo_, bool bShort_ = false, bool bSkipPrefix_ = false);
    static nb::tuple _GetRteVersionRawInfo();
    static void _SetFeVersionRawInfo(nb::handle feVersion_);

    // The stored raw information (none, or a tuple of three items) and the fixed (1, 0, none).
    static nb::object _VerRawInfoFE();
    static nb::object _VerRawInfoRTE();

    // Renders a version text; host exceptions for unusable raw information pass.
    static std::string _GetVInfo(nb::handle rawInfo_, bool bShort_ = false, bool bSkipPrefix_ = false);
};

// ---------------------------------------------------------------------------------------------
// System information
// ---------------------------------------------------------------------------------------------
struct TARVIK_API _SystemInfo {
    static bool _IsBigEndian();
    static bool _IsLittleEndian();
    static bool _IsPlatformLinux();
    static bool _IsPlatformMacOS();
    static bool _IsPlatformWindows();
    static bool _IsGilDisabled();
    static bool _IsPyVersionSupported();
    static bool _IsPyVersionSupportedFTPython();
    static bool _IsPyVersionSupportedOfficialFTPython();
    // Major and minor are compared each on its own; arguments of the wrong type answer false.
    static bool _IsPythonVersionCompatible(nb::handle verMajor_, nb::handle verMinor_, bool bExactMatch_ = false);
    static bool _IsPythonVersionCompatible(long long verMajor_, std::optional<long long> verMinor_ = std::nullopt,
                                           bool bExactMatch_ = false);
    static std::string _GetPythonVer();
    static nb::tuple _GetPythonVerInfo();
    static std::string _GetPlatform();
    static nb::object _GetCpuCoresCount();
    // Whole-name match of the host's platform name, case ignored (pattern compiled per call).
    static bool _IsPlatform(nb::handle platformName_);
};

}  // namespace tarvikrte

TARVIK_ENUM_CASTER(tarvikrte::_EExecutionCmdID)
TARVIK_ENUM_CASTER(tarvikrte::_EPPVersion)
TARVIK_ENUM_CASTER(tarvikrte::_EDepInjCmd)
TARVIK_ENUM_CASTER(tarvikrte::_ESubSysID)
