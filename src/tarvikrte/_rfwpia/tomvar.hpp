#pragma once
// Task-API log reports: a refused call is reported with its error code through _LogOEC, a user
// error with its code and message through _LogErrorEC, a plain notice through _LogWarning.
//
// Until a logger takes over, a report becomes one line on the host's sys.stderr. A logger takes
// over by installing its handlers; a handler may raise (throw nanobind::python_error), and the
// exception passes through _LogOEC to the reporting caller unchanged.
#include <functional>
#include <optional>
#include <string>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/satobi.hpp"

namespace tarvikrte::tomvar {

using LogOECHandler = std::function<void(bool bFatal_, _EFwErrorCode errCode_)>;
using LogErrorECHandler = std::function<void(_EFwErrorCode errCode_, const std::optional<std::string>& msg_)>;
using LogWarningHandler = std::function<void(const std::string& msg_)>;

// Installs the handler that receives every report from now on and answers the one it replaces.
// An empty handler restores the built-in line on sys.stderr. Handlers run in the reporting thread
// with the GIL held; once the interpreter is finalising, reports bypass them (see below).
// A replaced handler is destroyed inside this call: install a handler that holds Python objects
// only with the GIL held.
TARVIK_API LogOECHandler SetLogOECHandler(LogOECHandler fn_);
TARVIK_API LogErrorECHandler SetLogErrorECHandler(LogErrorECHandler fn_);
TARVIK_API LogWarningHandler SetLogWarningHandler(LogWarningHandler fn_);

// Reports the error code `errCode_`, fatal or not. Callable with or without the GIL. Once the
// interpreter is finalising, no Python runs: the built-in line goes straight to file descriptor 2,
// so a report is never lost.
TARVIK_API void _LogOEC(bool bFatal_, _EFwErrorCode errCode_);
// Reports a user error with its code and message (UTF-8; nullopt: no message). Same rules as
// _LogOEC.
TARVIK_API void _LogErrorEC(_EFwErrorCode errCode_, const std::optional<std::string>& msg_);
// Reports a warning text (UTF-8). Same rules as _LogOEC.
TARVIK_API void _LogWarning(const std::string& msg_);

// The built-in lines, newline included:
//   "[tomvar] FATAL: error code FE_00416 (0xA417)\n"
//   "[tomvar] ERROR (non-fatal): error code VUE_00002 (0x1F42)\n"
//   "[tomvar] ERROR: error code UE_00098 (0x4E82): <msg_>\n"   (without a message: no ": <msg_>")
//   "[tomvar] WARNING: <msg_>\n"
TARVIK_API std::string FormatOECLine(bool bFatal_, _EFwErrorCode errCode_);
TARVIK_API std::string FormatErrorECLine(_EFwErrorCode errCode_, const std::optional<std::string>& msg_);
TARVIK_API std::string FormatWarningLine(const std::string& msg_);

}  // namespace tarvikrte::tomvar
