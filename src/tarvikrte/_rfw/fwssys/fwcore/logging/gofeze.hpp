#pragma once
// The logging interface: one free function per kind of log, which every module calls.
//
// Each function looks the log manager up anew on every call (the singleton of _AbsFumut). While
// one is installed the request becomes one call of its `_AddLog`, made through Python attribute
// lookup so that any log manager object (a Python subclass included) is served alike; while none
// is installed the early console logger's function of the same name prints the request.
// _LogOEC, _LogKPI and _LogUrgentWarning always go to the early console logger.
//
// Fatal functions (_LogFatalEC, _XLogFatalEC, _LogBadUseEC, _LogImplErrorEC, _LogNotImplementedEC,
// _LogSysErrorEC) raise what the log manager answers (its log exception): a C++ caller sees it as
// nanobind::python_error and lets it propagate, so the exception reaches the Python code above.
// Whatever the log manager or the early console logger raises passes through unchanged (the early
// logger's virtual system exit included); the interface catches nothing.
//
// Threads: callable from any thread, with or without the GIL; every function takes the GIL for
// its duration. Once the interpreter is finalising a request is dropped: there is no log manager
// to reach any more and the console belongs to the host's shut-down.
//
// Arguments: error codes are _EFwErrorCode members, none, or (passed through from Python) any
// object; messages are texts, none, or any Python object (the printed exception of
// _PrintException is the message itself). The interface validates neither: that is the log
// manager's business. MsgArg and ErrCodeArg let C++ callers write the natural form:
//     gofeze::_LogErrorEC(_EFwErrorCode::VFE_00422);
//     gofeze::_LogFatalEC(_EFwErrorCode::VFE_00431, "bad clone source");   // may throw
//     gofeze::_LogWarning(std::string("...")); gofeze::_XLogInfo(nb::str("..."), true);
//     gofeze::_LogErrorEC(errCodeObj /* nb::handle */, msgObj /* nb::handle */);
#include <nanobind/nanobind.h>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/satobi.hpp"

namespace tarvikrte::gofeze {

// A message (or traceback text) argument: none (the default), a C++ text, or a Python object
// borrowed from the caller for the duration of the call (a null handle counts as none).
// Building one needs no GIL.
class TARVIK_API MsgArg {
public:
    MsgArg() = default;
    MsgArg(std::nullopt_t) {}
    MsgArg(const char* text_);  // nullptr counts as none
    MsgArg(const std::string& text_) : v_(text_) {}
    MsgArg(std::string&& text_) : v_(std::move(text_)) {}
    MsgArg(std::string_view text_) : v_(std::string(text_)) {}
    MsgArg(const std::optional<std::string>& text_);
    MsgArg(nb::handle obj_) : v_(obj_) {}

    bool isNone() const;
    // The Python value: a str (invalid UTF-8 decoded with replacement characters), the borrowed
    // object, or None. Needs the GIL.
    nb::object ToPython() const;

private:
    std::variant<std::monostate, std::string, nb::handle> v_;
};

// An error-code argument: none, a catalogue member, or a Python object borrowed from the caller
// (a null handle counts as none). Building one needs no GIL.
class TARVIK_API ErrCodeArg {
public:
    ErrCodeArg() = default;
    ErrCodeArg(std::nullopt_t) {}
    ErrCodeArg(_EFwErrorCode errCode_) : v_(errCode_) {}
    ErrCodeArg(std::optional<_EFwErrorCode> errCode_);
    ErrCodeArg(nb::handle obj_) : v_(obj_) {}

    bool isNone() const;
    // The Python value: the _EFwErrorCode member, the borrowed object, or None. Needs the GIL.
    nb::object ToPython() const;

private:
    std::variant<std::monostate, _EFwErrorCode, nb::handle> v_;
};

// ---------------------------------------------------------------------------------------------
// One function per log type
// ---------------------------------------------------------------------------------------------

// Internal fault by code: always the early console logger (fatal: type FTL, else ERR).
TARVIK_API void _LogOEC(bool bFatal_, ErrCodeArg errCode_);

// Log manager: FREE with a line feed as message. Early logger: its empty line.
TARVIK_API void _LogNewline();
TARVIK_API void _LogFree(MsgArg msg_);
TARVIK_API void _XLogTrace(MsgArg msg_);
TARVIK_API void _XLogDebug(MsgArg msg_);
TARVIK_API void _LogInfo(MsgArg msg_);
// XINF; or INF when not `bAC_` and the framework log level is silent.
TARVIK_API void _XLogInfo(MsgArg msg_, bool bAC_ = false);
// Always the early console logger, forced (printed whatever the level).
TARVIK_API void _LogKPI(MsgArg msg_);
TARVIK_API void _LogUrgentWarning(MsgArg msg_);
TARVIK_API void _LogWarning(MsgArg msg_);
// Whether a warning (_LogWarning) made now is dropped by its level: a caller whose text costs
// something to make asks first and makes it only for a warning that is put out. A dropped warning
// has had done what a dropped request does, so the caller makes no _LogWarning after true.
TARVIK_API bool _DropsWarning();
// XWNG; or WNG when not `bAC_` and the framework log level is silent.
TARVIK_API void _XLogWarning(MsgArg msg_, bool bAC_ = false);

// Errors: ERR, XERR (strict error-code match requested with `bECSM_`), ERR_NSY, XERR_NSY.
TARVIK_API void _LogErrorEC(ErrCodeArg errCode_, MsgArg msg_ = {});
TARVIK_API void _XLogErrorEC(ErrCodeArg errCode_, MsgArg msg_ = {}, bool bECSM_ = false);
TARVIK_API void _LogNotSupportedEC(ErrCodeArg errCode_, MsgArg msg_ = {});
TARVIK_API void _XLogNotSupportedEC(ErrCodeArg errCode_, MsgArg msg_ = {});

// Fatal errors: FTL, XFTL, FTL_BU, FTL_IE, FTL_NIY, FTL_SOE. Throw nb::python_error carrying the
// log exception that the log manager answers; return normally when it answers none, and without
// a log manager (unless the early console logger itself raises).
TARVIK_API void _LogFatalEC(ErrCodeArg errCode_, MsgArg msg_ = {});
TARVIK_API void _XLogFatalEC(ErrCodeArg errCode_, MsgArg msg_ = {}, bool bECSM_ = false);
TARVIK_API void _LogBadUseEC(ErrCodeArg errCode_, MsgArg msg_ = {});
// A bad use that no code of the catalogue names: the log manager gets it as _LogBadUseEC without a
// code; the early console logger prints its message as a forced fatal line in both modes (the
// auto-generated line of release mode would show nothing but the missing code).
TARVIK_API void _LogBadUseMsg(MsgArg msg_);
TARVIK_API void _LogImplErrorEC(ErrCodeArg errCode_, MsgArg msg_ = {});
TARVIK_API void _LogNotImplementedEC(ErrCodeArg errCode_, MsgArg msg_ = {});
TARVIK_API void _LogSysErrorEC(ErrCodeArg errCode_, MsgArg msg_ = {});

// A caught host exception (FTL_SOX / XFTL_SOX). Never raise the log manager's answer: the
// task's error handling escalates later. `sysOpXcp_` may be null/None. The task-API variant
// takes the traceback of the exception being handled itself.
TARVIK_API void _LogSysExceptionEC(ErrCodeArg errCode_, MsgArg msg_, nb::handle sysOpXcp_, MsgArg xcpTraceback_);
TARVIK_API void _XLogSysExceptionEC(ErrCodeArg errCode_, MsgArg msg_, nb::handle sysOpXcp_, bool bECSM_ = false);

// ---------------------------------------------------------------------------------------------
// Exceptions, summary and current task errors
// ---------------------------------------------------------------------------------------------

// Release mode of the log manager, or of the early console logger without one.
TARVIK_API bool _IsReleaseModeEnabled();
// Prints `anyXcp_` (any object, the exception itself is the message) as one line.
TARVIK_API void _PrintException(nb::handle anyXcp_);
// The log manager's summary; nothing without a log manager.
TARVIK_API void _PrintSummary();
// The host's formatted traceback of the exception being handled (None when the host gives none);
// a null object once the interpreter is finalising.
TARVIK_API nb::object _GetFormattedTraceback();
// The same for `xcp_`, made the exception being handled for the duration of the call (None
// instead of a null object).
TARVIK_API nb::object _GetFormattedTracebackOf(nb::handle xcp_);
// An exception that escaped a task or thread, held as a wrapped system exception; anything not
// recognised as one is printed (forced) and reported with VFE_00436. Never raises the answer.
TARVIK_API void _LogUnhandledZunBaseXcpEC(ErrCodeArg errCode_, nb::handle zunBaseXcp_);
// Create-only fatal logs: the log manager's answer unprinted and not raised (None without a log
// manager, after the early console logger's implementation-error report).
TARVIK_API nb::object _CreateLogFatalEC(bool bFW_, ErrCodeArg errCode_, MsgArg msg_ = {}, bool bDueToXCmdAbort_ = false);
TARVIK_API nb::object _CreateLogImplErrorEC(ErrCodeArg errCode_, MsgArg msg_ = {});

// The calling task's current error (public task-error form) / error entry, or None.
TARVIK_API nb::object _GetCurrentXTaskError();
TARVIK_API nb::object _GetCurrentXTaskErrorEntry(nb::handle xuErrUniqueID_);
TARVIK_API nb::object _GetCurrentXTaskErrorEntry(long long xuErrUniqueID_);
// False without a log manager, else its answer.
TARVIK_API bool _ClearCurrentXTaskError();
// Make the error the calling task's current user / fatal error without a log line; nothing
// without a log manager; a log exception handed back is dropped.
TARVIK_API void _SetXErrorEC(ErrCodeArg errCode_, MsgArg msg_ = {});
TARVIK_API void _SetXFatalErrorEC(ErrCodeArg errCode_, MsgArg msg_ = {});

}  // namespace tarvikrte::gofeze
