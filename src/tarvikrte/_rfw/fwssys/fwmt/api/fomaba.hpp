#pragma once
// The logging face of the public task API: forwards the task API's logging and task-error
// requests (message first, error code second) to the logging interface (error code first) and
// marks every request as the application's: info and warning keep their task-API log type
// (bAC_ true) and errors ask for the strict error-code match (bECSM_ true).
//
// Stateless; every function runs in the caller's thread and takes the GIL for its duration.
// _XLogFatal and _XLogFatalEC let the log exception of the log manager through (as
// nanobind::python_error in C++); nothing else here raises a log exception.
#include <nanobind/nanobind.h>
#include <optional>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/seam.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/gofeze.hpp"

namespace tarvikrte::fomaba {
using gofeze::ErrCodeArg;
using gofeze::MsgArg;

TARVIK_API void _XLogTrace(MsgArg msg_);
TARVIK_API void _XLogDebug(MsgArg msg_);
TARVIK_API void _XLogInfo(MsgArg msg_);
TARVIK_API void _XLogWarning(MsgArg msg_);
TARVIK_API void _XLogError(MsgArg msg_);
TARVIK_API void _XLogErrorEC(MsgArg msg_, ErrCodeArg errCode_ = {});
// May throw nb::python_error (the log exception answered by the log manager).
TARVIK_API void _XLogFatal(MsgArg msg_);
TARVIK_API void _XLogFatalEC(MsgArg msg_, ErrCodeArg errCode_ = {});
// A caught host exception; never raises a log exception.
TARVIK_API void _XMepuzel(MsgArg msg_, nb::handle xcp_);
TARVIK_API void _XMepuzelEC(MsgArg msg_, nb::handle xcp_, ErrCodeArg errCode_);
// The calling task's current user / fatal error, set without a log line.
TARVIK_API void _XSetError(MsgArg msg_);
TARVIK_API void _XSetErrorEC(MsgArg msg_, ErrCodeArg errCode_);
TARVIK_API void _XSetFatalError(MsgArg msg_);
TARVIK_API void _XSetFatalErrorEC(MsgArg msg_, ErrCodeArg errCode_);
// The current error in its public task-error form, or None.
TARVIK_API nb::object _XGetCurrentError();
TARVIK_API bool _XClearCurrentError();
// True when the calling task has no current error / no current fatal error (also without a log
// manager, for a caller that is no user task, and in life-cycle cease mode).
TARVIK_API bool _XIsErrorFree();
TARVIK_API bool _XIsFatalErrorFree();

// Whether the public task error `xte_` is fatal, read from the record that the runtime's own
// public task error keeps; none for any other object (a stand-in the log manager answers). The
// API glue registers it with the public task error's class.
using XTaskErrorFatalFn = std::optional<bool> (*)(nb::handle xte_);
TARVIK_API native::Seam<XTaskErrorFatalFn>& _XTaskErrorFatalSeam();

}  // namespace tarvikrte::fomaba
