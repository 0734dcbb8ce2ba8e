#include "tarvikrte/_rfwpia/tomvar.hpp"

#include <cstdio>
#include <memory>
#include <mutex>
#include <nanobind/nanobind.h>
#include "tarvikrte/_native/gil.hpp"
#include "tarvikrte/_native/locks.hpp"

namespace tarvikrte::tomvar {
namespace nb = nanobind;

namespace {

// The installed handlers. The lock (fork-safe) guards only the swap and the copy of a pointer;
// a handler runs on its own copy, so it may install another handler or report again.
struct Handlers {
    native::RecursiveLock lock;
    std::shared_ptr<const LogOECHandler> oec;
    std::shared_ptr<const LogErrorECHandler> errorEC;
    std::shared_ptr<const LogWarningHandler> warning;
};

Handlers& TheHandlers() {
    static auto* h = new Handlers();  // never destroyed: reports may come during shut-down
    return *h;
}

template <typename Fn>
Fn Swap(std::shared_ptr<const Fn>& slot, Fn fn) {
    auto next = fn ? std::make_shared<const Fn>(std::move(fn)) : nullptr;
    std::lock_guard guard(TheHandlers().lock);
    Fn previous = slot ? *slot : Fn();
    slot = std::move(next);
    return previous;
}

template <typename Fn>
std::shared_ptr<const Fn> Current(const std::shared_ptr<const Fn>& slot) {
    std::lock_guard guard(TheHandlers().lock);
    return slot;
}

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
    nb::handle err(stream);
    err.attr("write")(nb::str(line.c_str(), line.size()));
    if (nb::hasattr(err, "flush")) err.attr("flush")();
}

}  // namespace

LogOECHandler SetLogOECHandler(LogOECHandler fn_) { return Swap(TheHandlers().oec, std::move(fn_)); }

LogErrorECHandler SetLogErrorECHandler(LogErrorECHandler fn_) {
    return Swap(TheHandlers().errorEC, std::move(fn_));
}

LogWarningHandler SetLogWarningHandler(LogWarningHandler fn_) {
    return Swap(TheHandlers().warning, std::move(fn_));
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
    auto handler = Current(TheHandlers().oec);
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
    auto handler = Current(TheHandlers().errorEC);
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
    auto handler = Current(TheHandlers().warning);
    native::GilAcquire gil;
    if (handler)
        (*handler)(msg_);
    else
        WriteToSysStderr(FormatWarningLine(msg_));
}

}  // namespace tarvikrte::tomvar
