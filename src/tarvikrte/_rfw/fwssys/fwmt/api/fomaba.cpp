#include "tarvikrte/_rfw/fwssys/fwmt/api/fomaba.hpp"

#include <optional>
#include "tarvikrte/_native/gil.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"

namespace tarvikrte::fomaba {

// Requests of the application: info and warning keep their task-API type (bAC_), errors ask for
// the strict error-code match (bECSM_).
namespace {
using tarvikrte::native::Truth;

constexpr bool kByApplication = true;
constexpr bool kStrictEcMatch = true;
}  // namespace

void _XLogTrace(MsgArg msg_) { gofeze::_XLogTrace(msg_); }
void _XLogDebug(MsgArg msg_) { gofeze::_XLogDebug(msg_); }
void _XLogInfo(MsgArg msg_) { gofeze::_XLogInfo(msg_, kByApplication); }
void _XLogWarning(MsgArg msg_) { gofeze::_XLogWarning(msg_, kByApplication); }

void _XLogError(MsgArg msg_) { gofeze::_XLogErrorEC(std::nullopt, msg_, kStrictEcMatch); }
void _XLogErrorEC(MsgArg msg_, ErrCodeArg errCode_) { gofeze::_XLogErrorEC(errCode_, msg_, kStrictEcMatch); }
void _XLogFatal(MsgArg msg_) { gofeze::_XLogFatalEC(std::nullopt, msg_, kStrictEcMatch); }
void _XLogFatalEC(MsgArg msg_, ErrCodeArg errCode_) { gofeze::_XLogFatalEC(errCode_, msg_, kStrictEcMatch); }

void _XMepuzel(MsgArg msg_, nb::handle xcp_) {
    gofeze::_XLogSysExceptionEC(std::nullopt, msg_, xcp_, kStrictEcMatch);
}
void _XMepuzelEC(MsgArg msg_, nb::handle xcp_, ErrCodeArg errCode_) {
    gofeze::_XLogSysExceptionEC(errCode_, msg_, xcp_, kStrictEcMatch);
}

void _XSetError(MsgArg msg_) { gofeze::_SetXErrorEC(std::nullopt, msg_); }
void _XSetErrorEC(MsgArg msg_, ErrCodeArg errCode_) { gofeze::_SetXErrorEC(errCode_, msg_); }
void _XSetFatalError(MsgArg msg_) { gofeze::_SetXFatalErrorEC(std::nullopt, msg_); }
void _XSetFatalErrorEC(MsgArg msg_, ErrCodeArg errCode_) { gofeze::_SetXFatalErrorEC(errCode_, msg_); }

nb::object _XGetCurrentError() { return gofeze::_GetCurrentXTaskError(); }
bool _XClearCurrentError() { return gofeze::_ClearCurrentXTaskError(); }

bool _XIsErrorFree() {
    if (!native::PythonUsable()) return true;
    native::GilAcquire gil;
    return gofeze::_GetCurrentXTaskError().is_none();
}

// A current user error leaves the task free of fatal errors; a current fatal error does not.
bool _XIsFatalErrorFree() {
    if (!native::PythonUsable()) return true;
    native::GilAcquire gil;
    nb::object err = gofeze::_GetCurrentXTaskError();
    if (err.is_none()) return true;
    return !Truth(err.attr("isFatalError"));
}

}  // namespace tarvikrte::fomaba
