#pragma once
// Task-API log reports: a refused call is reported with its error code through _LogOEC, a user
// error with its code and message through _LogErrorEC, a plain notice through _LogWarning.
//
// Until a logger takes over, a report becomes one line on the host's sys.stderr. A logger takes
// over by registering its handlers; a handler may raise (throw nanobind::python_error), and the
// exception passes through _LogOEC to the reporting caller unchanged.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/seam.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/satobi.hpp"

namespace tarvikrte::tomvar {

using LogOECHandler = std::function<void(bool bFatal_, _EFwErrorCode errCode_)>;
using LogErrorECHandler = std::function<void(_EFwErrorCode errCode_, const std::optional<std::string>& msg_)>;
using LogWarningHandler = std::function<void(const std::string& msg_)>;

// The handler that receives every report, registered with its seam (an empty seam: the built-in
// line on sys.stderr). Handlers run in the reporting thread with the GIL held; once the
// interpreter is finalising, reports bypass them (see below). A handler is held through a shared
// pointer, so that a report takes its copy without the GIL; drop a replaced handler that holds
// Python objects with the GIL held.
template <typename Fn>
using HandlerSeam = native::Seam<std::shared_ptr<const Fn>>;
TARVIK_API HandlerSeam<LogOECHandler>& LogOECHandlerSeam();
TARVIK_API HandlerSeam<LogErrorECHandler>& LogErrorECHandlerSeam();
TARVIK_API HandlerSeam<LogWarningHandler>& LogWarningHandlerSeam();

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
