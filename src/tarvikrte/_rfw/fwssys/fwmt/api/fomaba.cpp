#include "tarvikrte/_rfw/fwssys/fwmt/api/fomaba.hpp"

#include <optional>
#include "tarvikrte/_native/gil.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/satobi.hpp"
#include "tarvikrte/_rfw/fwtdb/gilado.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"

namespace tarvikrte::fomaba {

// Requests of the application: info and warning keep their task-API type (bAC_), errors ask for
// the strict error-code match (bECSM_).
namespace {
using tarvikrte::native::Truth;

constexpr bool kByApplication = true;
constexpr bool kStrictEcMatch = true;

// Whether a current error that is no public task error of the runtime (a log manager's stand-in)
// is fatal, as its own property answers it.
bool ForeignIsFatal(nb::handle err_) { return Truth(err_.attr("isFatalError")); }
}  // namespace

void _XLogTrace(MsgArg msg_) { gofeze::_XLogTrace(msg_); }
void _XLogDebug(MsgArg msg_) { gofeze::_XLogDebug(msg_); }
void _XLogInfo(MsgArg msg_) { gofeze::_XLogInfo(msg_, kByApplication); }
void _XLogWarning(MsgArg msg_) { gofeze::_XLogWarning(msg_, kByApplication); }

void _XLogError(MsgArg msg_) { gofeze::_XLogErrorEC(std::nullopt, msg_, kStrictEcMatch); }
void _XLogErrorEC(MsgArg msg_, ErrCodeArg errCode_) { gofeze::_XLogErrorEC(errCode_, msg_, kStrictEcMatch); }
void _XLogFatal(MsgArg msg_) { gofeze::_XLogFatalEC(std::nullopt, msg_, kStrictEcMatch); }
void _XLogFatalEC(MsgArg msg_, ErrCodeArg errCode_) { gofeze::_XLogFatalEC(errCode_, msg_, kStrictEcMatch); }

namespace {
// A log exception reports a caught exception instance. Anything else (None, a text such as
// str(e), an exception class) is refused here with a line that names the parameter and what it
// got, as a wrong error code is refused: passed on, it would only make the log manager's fatal
// log without its exception fail, a report of the framework's own fault that names nothing.
bool RefusedXcp(nb::handle xcp_) {
    if (xcp_.is_valid() && PyExceptionInstance_Check(xcp_.ptr())) return false;
    nb::object xcp = native::OrNone(xcp_);
    nb::object repr = nb::steal(PyObject_Repr(xcp.ptr()));
    if (!repr.is_valid()) {
        if (!PyErr_ExceptionMatches(PyExc_Exception)) throw nb::python_error();
        PyErr_Clear();
        repr = native::TextOf(xcp);
    }
    gofeze::_XLogErrorEC(_EFwErrorCode::UE_00269,
                         FormatText(_EGilado::eLogMsg_Kenuva_TID_009, nb::str("xcp_"), native::TypeName(xcp), repr));
    return true;
}
}  // namespace

void _XMepuzel(MsgArg msg_, nb::handle xcp_) {
    if (RefusedXcp(xcp_)) return;
    gofeze::_XLogSysExceptionEC(std::nullopt, msg_, xcp_, kStrictEcMatch);
}
void _XMepuzelEC(MsgArg msg_, nb::handle xcp_, ErrCodeArg errCode_) {
    if (RefusedXcp(xcp_)) return;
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
    std::optional<bool> fatal;
    if (XTaskErrorFatalFn own = _XTaskErrorFatalSeam().Get()) fatal = own(err);
    return !(fatal ? *fatal : ForeignIsFatal(err));
}

native::Seam<XTaskErrorFatalFn>& _XTaskErrorFatalSeam() {
    static auto* s = new native::Seam<XTaskErrorFatalFn>();
    return *s;
}

}  // namespace tarvikrte::fomaba
