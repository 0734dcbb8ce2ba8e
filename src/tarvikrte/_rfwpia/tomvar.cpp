#include "tarvikrte/_rfwpia/tomvar.hpp"

#include <cstdio>
#include <memory>
#include <nanobind/nanobind.h>
#include "tarvikrte/_native/gil.hpp"
#include "tarvikrte/_native/hostlocks.hpp"
#include "tarvikrte/_native/pyutil.hpp"

namespace tarvikrte::tomvar {
namespace nb = nanobind;

namespace {

// Last resort once Python must not run any more.
void WriteToFd2(const std::string& line) {
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

// Writes through the host's sys.stderr so that applications and tests capture it. Needs the GIL.
// Without a usable sys.stderr (None, or removed) the line goes to file descriptor 2.
void WriteToSysStderr(const std::string& line) {
    PyObject* stream = PySys_GetObject("stderr");  // borrowed
    if (stream == nullptr || stream == Py_None) {
        WriteToFd2(line);
        return;
    }
    // Held through the write: it gives the GIL up, and another thread may replace sys.stderr and
    // so free the stream meanwhile.
    nb::object err = nb::borrow(stream);
    native::HostOutputCall call;  // the flush too: a fork waits until the stream's lock is free
    native::WriteText(err, nb::str(line.c_str(), line.size()));
    if (nb::hasattr(err, "flush")) err.attr("flush")();
}

}  // namespace

// Never destroyed: reports may come during shut-down.
HandlerSeam<LogOECHandler>& LogOECHandlerSeam() {
    static auto* s = new HandlerSeam<LogOECHandler>();
    return *s;
}

HandlerSeam<LogErrorECHandler>& LogErrorECHandlerSeam() {
    static auto* s = new HandlerSeam<LogErrorECHandler>();
    return *s;
}

HandlerSeam<LogWarningHandler>& LogWarningHandlerSeam() {
    static auto* s = new HandlerSeam<LogWarningHandler>();
    return *s;
}

std::string FormatOECLine(bool bFatal_, _EFwErrorCode errCode_) {
    const char* name = ErrorCodeName(errCode_);
    std::string line = bFatal_ ? "[tomvar] FATAL: error code " : "[tomvar] ERROR (non-fatal): error code ";
    line += name != nullptr ? name : "<no member of _EFwErrorCode>";
    line += " (" + toStr(errCode_) + ")\n";
    return line;
}

std::string FormatErrorECLine(_EFwErrorCode errCode_, const std::optional<std::string>& msg_) {
    const char* name = ErrorCodeName(errCode_);
    std::string line = "[tomvar] ERROR: error code ";
    line += name != nullptr ? name : "<no member of _EFwErrorCode>";
    line += " (" + toStr(errCode_) + ")";
    if (msg_) line += ": " + *msg_;
    return line + "\n";
}

std::string FormatWarningLine(const std::string& msg_) { return "[tomvar] WARNING: " + msg_ + "\n"; }

void _LogOEC(bool bFatal_, _EFwErrorCode errCode_) {
    if (!native::PythonUsable()) {
        WriteToFd2(FormatOECLine(bFatal_, errCode_));
        return;
    }
    auto handler = LogOECHandlerSeam().Get();
    native::GilAcquire gil;
    if (handler)
        (*handler)(bFatal_, errCode_);
    else
        WriteToSysStderr(FormatOECLine(bFatal_, errCode_));
}

void _LogErrorEC(_EFwErrorCode errCode_, const std::optional<std::string>& msg_) {
    if (!native::PythonUsable()) {
        WriteToFd2(FormatErrorECLine(errCode_, msg_));
        return;
    }
    auto handler = LogErrorECHandlerSeam().Get();
    native::GilAcquire gil;
    if (handler)
        (*handler)(errCode_, msg_);
    else
        WriteToSysStderr(FormatErrorECLine(errCode_, msg_));
}

void _LogWarning(const std::string& msg_) {
    if (!native::PythonUsable()) {
        WriteToFd2(FormatWarningLine(msg_));
        return;
    }
    auto handler = LogWarningHandlerSeam().Get();
    native::GilAcquire gil;
    if (handler)
        (*handler)(msg_);
    else
        WriteToSysStderr(FormatWarningLine(msg_));
}

}  // namespace tarvikrte::tomvar
