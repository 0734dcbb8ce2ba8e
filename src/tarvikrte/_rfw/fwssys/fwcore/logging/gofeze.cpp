#include "tarvikrte/_rfw/fwssys/fwcore/logging/gofeze.hpp"

#include <optional>
#include <utility>
#include "tarvikrte/_native/fwenum.hpp"
#include "tarvikrte/_native/gil.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/fanibil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/kafura.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/lomrud.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/logs/kenuva.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"

namespace tarvikrte::gofeze {

// ---------------------------------------------------------------------------------------------
// Arguments
// ---------------------------------------------------------------------------------------------

namespace {
// What both kinds of argument may hold besides a value of their own: nothing, or a Python object
// borrowed from the caller (a null handle counts as none).
template <typename V>
bool HoldsNone(const V& v_) {
    if (std::holds_alternative<std::monostate>(v_)) return true;
    if (auto h = std::get_if<nb::handle>(&v_)) return !h->is_valid() || h->is_none();
    return false;
}

template <typename V>
nb::object BorrowedOrNone(const V& v_) {
    if (auto h = std::get_if<nb::handle>(&v_); h && h->is_valid()) return nb::borrow(*h);
    return nb::none();
}
}  // namespace

MsgArg::MsgArg(const char* text_) {
    if (text_ != nullptr) v_ = std::string(text_);
}

MsgArg::MsgArg(const std::optional<std::string>& text_) {
    if (text_) v_ = *text_;
}

bool MsgArg::isNone() const { return HoldsNone(v_); }

nb::object MsgArg::ToPython() const {
    // A C++ text keeps a host text's lone surrogates as their bytes: they come back as they went
    // in, to be escaped where the line is written. Other bytes that are no valid UTF-8 still log,
    // as replacement characters.
    if (auto s = std::get_if<std::string>(&v_)) {
        const auto n = static_cast<Py_ssize_t>(s->size());
        PyObject* text = PyUnicode_DecodeUTF8(s->data(), n, "surrogatepass");
        if (text == nullptr && PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) {
            PyErr_Clear();
            text = PyUnicode_DecodeUTF8(s->data(), n, "replace");
        }
        if (text == nullptr) throw nb::python_error();
        return nb::steal(text);
    }
    return BorrowedOrNone(v_);
}

ErrCodeArg::ErrCodeArg(std::optional<_EFwErrorCode> errCode_) {
    if (errCode_) v_ = *errCode_;
}

bool ErrCodeArg::isNone() const { return HoldsNone(v_); }

nb::object ErrCodeArg::ToPython() const {
    if (auto c = std::get_if<_EFwErrorCode>(&v_)) return native::ToPy(*c);
    return BorrowedOrNone(v_);
}

namespace {

using tarvikrte::native::Truth;

// ---------------------------------------------------------------------------------------------
// The two roads
// ---------------------------------------------------------------------------------------------

// Holds the GIL for one request. Once the interpreter is finalising nothing may call Python any
// more: `usable` is false and the request is dropped.
class RequestScope {
public:
    RequestScope() : usable(native::PythonUsable()) {
        if (usable) gil_.emplace();
    }
    const bool usable;

private:
    std::optional<native::GilAcquire> gil_;
};

// The log manager of this moment (kept alive by `keep_`), or nullptr. Looked up anew for every
// request, never cached, so that installing or removing the log manager takes effect with the
// next call.
_AbsFumut* LogManager(nb::object& keep_) { return _AbsFumut::GetInstance(keep_); }

// The strict error-code match is asked for by option; no option otherwise.
std::optional<_EGofezeOperationOption> StrictMatchOption(bool bECSM_) {
    if (bECSM_) return _EGofezeOperationOption::eStrictEcMatch;
    return std::nullopt;
}

// Whether a message-only request of `logType_` is dropped now by the log manager `lm_` (nullptr:
// the early console logger); a dropped request has had done what a dropped request does. Needs a
// usable request scope.
bool Dropped(_ELogType logType_, _AbsFumut* lm_) {
    return lm_ == nullptr ? kafura::_IsDropped(logType_) : lm_->_DropsRequest(logType_);
}

// A message-only request: the log manager's type, or the early console logger's function. A
// request that will be dropped builds no Python object.
template <typename EarlyFn>
void MessageRequest(_ELogType logType_, const MsgArg& msg_, EarlyFn&& early_) {
    RequestScope scope;
    if (!scope.usable) return;
    nb::object keep;
    _AbsFumut* lm = LogManager(keep);
    if (Dropped(logType_, lm)) return;
    if (lm == nullptr) {
        early_(msg_.ToPython());
        return;
    }
    nb::object msg = msg_.ToPython();
    lm->_AddLogRequest({.logType = logType_, .msg_ = msg});
}

// An error or fatal request with code and message, and an option. A fatal request raises the
// answer of the log manager; without a log manager only the early console logger may raise.
template <typename EarlyFn>
void CodeRequest(_ELogType logType_, const ErrCodeArg& errCode_, const MsgArg& msg_, bool bRaise_,
                 std::optional<std::optional<_EGofezeOperationOption>> opt_, EarlyFn&& early_) {
    RequestScope scope;
    if (!scope.usable) return;
    nb::object keep;
    _AbsFumut* lm = LogManager(keep);
    if (lm == nullptr) {
        early_(errCode_.ToPython(), msg_.ToPython());
        return;
    }
    if (lm->_DropsRequest(logType_)) return;
    nb::object msg = msg_.ToPython(), code = errCode_.ToPython();
    _LogRequest req{.logType = logType_, .msg_ = msg, .errCode_ = code};
    if (opt_) req.Option(*opt_);
    nb::object answer = lm->_AddLogRequest(req);
    if (bRaise_) _LogUtil::_RaiseException(answer);
}

template <typename EarlyFn>
void CodeRequest(_ELogType logType_, const ErrCodeArg& errCode_, const MsgArg& msg_, bool bRaise_, EarlyFn&& early_) {
    CodeRequest(logType_, errCode_, msg_, bRaise_, std::optional<std::optional<_EGofezeOperationOption>>(),
                std::forward<EarlyFn>(early_));
}

// The same for the task-API error and fatal requests, which pass the strict-match option.
template <typename EarlyFn>
void XCodeRequest(_ELogType logType_, const ErrCodeArg& errCode_, const MsgArg& msg_, bool bECSM_, bool bRaise_,
                  EarlyFn&& early_) {
    CodeRequest(logType_, errCode_, msg_, bRaise_,
                std::optional<std::optional<_EGofezeOperationOption>>(StrictMatchOption(bECSM_)),
                std::forward<EarlyFn>(early_));
}

// The string form of a value: a text unchanged, anything else converted.
nb::str StringForm(nb::handle v_) {
    if (nb::isinstance<nb::str>(v_)) return nb::borrow<nb::str>(v_);
    return nb::str(v_);
}

// The text handed to the early console logger for a caught host exception: the exception and its
// traceback folded into the message. Without an exception the message stays as it is and the
// traceback is dropped.
nb::object FoldSysException(nb::handle msg_, nb::handle sysOpXcp_, nb::handle xcpTraceback_) {
    if (sysOpXcp_.is_none()) return nb::borrow(msg_);
    nb::object text;
    if (msg_.is_none())
        text = nb::str("sysOpXcp: {}").attr("format")(StringForm(sysOpXcp_));
    else
        text = StringForm(msg_) + nb::str("\nsysOpXcp: {}").attr("format")(StringForm(sysOpXcp_));
    if (!xcpTraceback_.is_none()) text = text + nb::str("\ntraceback: {}").attr("format")(StringForm(xcpTraceback_));
    return text;
}

const char* const kCaughtSysException = "Caught system exception";

// True for a wrapped system exception: an instance of its class whose isZunBaseXcp answers true.
// The class test stands for the recognising member that every wrapped system exception carries
// (the member the text database names): a host exception, a framework exception of another
// class (also one whose refused construction left it a base kind) and any other object are no
// wrapped system exception. A failure of the query passes.
bool IsWrappedSysException(nb::handle xcp_) {
    return _ZunBaseException::IsInstance(xcp_) && XcpView(xcp_).isZunBaseXcp();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// One function per log type
// ---------------------------------------------------------------------------------------------

void _LogOEC(bool bFatal_, ErrCodeArg errCode_) {
    RequestScope scope;
    if (!scope.usable) return;
    kafura::_LogOEC(bFatal_, errCode_.ToPython());
}

void _LogNewline() {
    RequestScope scope;
    if (!scope.usable) return;
    nb::object keep;
    _AbsFumut* lm = LogManager(keep);
    if (lm == nullptr) {
        kafura::_LogNewline();
        return;
    }
    if (lm->_DropsRequest(_ELogType::FREE)) return;
    nb::object lf = native::Str(_CommonDefines::_CHAR_SIGN_LF);
    lm->_AddLogRequest({.logType = _ELogType::FREE, .msg_ = lf});
}

void _LogFree(MsgArg msg_) {
    MessageRequest(_ELogType::FREE, msg_, [](nb::handle m) { kafura::_LogFree(m); });
}

void _XLogTrace(MsgArg msg_) {
    MessageRequest(_ELogType::XTRC, msg_, [](nb::handle m) { kafura::_XLogTrace(m); });
}

void _XLogDebug(MsgArg msg_) {
    MessageRequest(_ELogType::XDBG, msg_, [](nb::handle m) { kafura::_XLogDebug(m); });
}

void _LogInfo(MsgArg msg_) {
    MessageRequest(_ELogType::INF, msg_, [](nb::handle m) { kafura::_LogInfo(m); });
}

namespace {
// XINF / XWNG for the application; for framework code the framework type while the framework log
// level is silent, so that the framework log level filters the request.
_ELogType XInfoOrWarningType(bool bAC_, _ELogType apiType_, _ELogType fwType_) {
    if (bAC_) return apiType_;
    return _VLoggingImpl::_IsSilentFwLogLevel() ? fwType_ : apiType_;
}

// On the early road the early console logger makes the same choice itself.
template <typename EarlyFn>
void XInfoOrWarning(const MsgArg& msg_, bool bAC_, _ELogType apiType_, _ELogType fwType_, EarlyFn&& early_) {
    RequestScope scope;
    if (!scope.usable) return;
    const _ELogType logType = XInfoOrWarningType(bAC_, apiType_, fwType_);
    nb::object keep;
    _AbsFumut* lm = LogManager(keep);
    if (lm == nullptr) {
        if (kafura::_IsDropped(logType)) return;
        early_(msg_.ToPython(), bAC_);
        return;
    }
    if (lm->_DropsRequest(logType)) return;
    nb::object msg = msg_.ToPython();
    lm->_AddLogRequest({.logType = logType, .msg_ = msg});
}
}  // namespace

void _XLogInfo(MsgArg msg_, bool bAC_) {
    XInfoOrWarning(msg_, bAC_, _ELogType::XINF, _ELogType::INF,
                   [](nb::handle m, bool ac) { kafura::_XLogInfo(m, ac); });
}

void _LogKPI(MsgArg msg_) {
    RequestScope scope;
    if (!scope.usable) return;
    kafura::_LogKPI(msg_.ToPython(), true);
}

void _LogUrgentWarning(MsgArg msg_) {
    RequestScope scope;
    if (!scope.usable) return;
    kafura::_LogUrgentWarning(msg_.ToPython(), true);
}

void _LogWarning(MsgArg msg_) {
    MessageRequest(_ELogType::WNG, msg_, [](nb::handle m) { kafura::_LogWarning(m); });
}

bool _DropsWarning() {
    RequestScope scope;
    if (!scope.usable) return true;
    nb::object keep;
    return Dropped(_ELogType::WNG, LogManager(keep));
}

void _XLogWarning(MsgArg msg_, bool bAC_) {
    XInfoOrWarning(msg_, bAC_, _ELogType::XWNG, _ELogType::WNG,
                   [](nb::handle m, bool ac) { kafura::_XLogWarning(m, ac); });
}

// A request of a code and a message whose early road is the early console logger's request of the
// same name, one line each; the X forms carry the code's short-message flag on both roads.
#define TVK_GOFEZE_CODE_REQUEST(name_, logType_, bFatal_)                                           \
    void name_(ErrCodeArg errCode_, MsgArg msg_) {                                                  \
        CodeRequest(_ELogType::logType_, errCode_, msg_, bFatal_,                                   \
                    [](nb::handle c, nb::handle m) { kafura::name_(c, m); });                       \
    }
#define TVK_GOFEZE_XCODE_REQUEST(name_, logType_, bFatal_)                                          \
    void name_(ErrCodeArg errCode_, MsgArg msg_, bool bECSM_) {                                     \
        XCodeRequest(_ELogType::logType_, errCode_, msg_, bECSM_, bFatal_,                          \
                     [bECSM_](nb::handle c, nb::handle m) { kafura::name_(c, m, bECSM_); });        \
    }
TVK_GOFEZE_CODE_REQUEST(_LogErrorEC, ERR, false)
TVK_GOFEZE_XCODE_REQUEST(_XLogErrorEC, XERR, false)
TVK_GOFEZE_CODE_REQUEST(_LogNotSupportedEC, ERR_NSY, false)
TVK_GOFEZE_CODE_REQUEST(_XLogNotSupportedEC, XERR_NSY, false)
TVK_GOFEZE_CODE_REQUEST(_LogFatalEC, FTL, true)
TVK_GOFEZE_XCODE_REQUEST(_XLogFatalEC, XFTL, true)
TVK_GOFEZE_CODE_REQUEST(_LogBadUseEC, FTL_BU, true)
TVK_GOFEZE_CODE_REQUEST(_LogImplErrorEC, FTL_IE, true)
TVK_GOFEZE_CODE_REQUEST(_LogNotImplementedEC, FTL_NIY, true)
TVK_GOFEZE_CODE_REQUEST(_LogSysErrorEC, FTL_SOE, true)
#undef TVK_GOFEZE_CODE_REQUEST
#undef TVK_GOFEZE_XCODE_REQUEST

void _LogBadUseMsg(MsgArg msg_) {
    CodeRequest(_ELogType::FTL_BU, ErrCodeArg(), msg_, true,
                [](nb::handle, nb::handle m) { kafura::_VPrint(_ELogType::FTL, m, nb::none(), true, false); });
}

namespace {
// Both system-exception requests. The log manager's answer is dropped: the task's error handling
// escalates the caught exception later.
void SysExceptionRequest(bool bTaskApi_, const ErrCodeArg& errCode_, const MsgArg& msg_, nb::handle sysOpXcp_,
                         nb::handle xcpTraceback_, bool bECSM_) {
    nb::object keep;
    _AbsFumut* lm = LogManager(keep);
    nb::object code = errCode_.ToPython();
    nb::object msg = msg_.ToPython();
    nb::object xcp = native::OrNone(sysOpXcp_);
    nb::object tb = native::OrNone(xcpTraceback_);
    if (lm == nullptr) {
        nb::object text = FoldSysException(msg, xcp, tb);
        if (bTaskApi_)
            kafura::_LogSysExceptionEC(code, text, bECSM_);
        else
            kafura::_LogSysExceptionEC(code, text);
        return;
    }
    const _ELogType logType = bTaskApi_ ? _ELogType::XFTL_SOX : _ELogType::FTL_SOX;
    if (lm->_DropsRequest(logType)) return;
    if (msg.is_none()) msg = nb::str(kCaughtSysException);
    _LogRequest req{.logType = logType, .msg_ = msg, .errCode_ = code, .sysOpXcp_ = xcp, .xcpTraceback_ = tb};
    if (bTaskApi_) req.Option(StrictMatchOption(bECSM_));
    lm->_AddLogRequest(req);
}
}  // namespace

void _LogSysExceptionEC(ErrCodeArg errCode_, MsgArg msg_, nb::handle sysOpXcp_, MsgArg xcpTraceback_) {
    RequestScope scope;
    if (!scope.usable) return;
    nb::object tb = xcpTraceback_.ToPython();
    SysExceptionRequest(false, errCode_, msg_, sysOpXcp_, tb, false);
}

void _XLogSysExceptionEC(ErrCodeArg errCode_, MsgArg msg_, nb::handle sysOpXcp_, bool bECSM_) {
    RequestScope scope;
    if (!scope.usable) return;
    // The traceback of the exception being handled, taken before anything else can replace it.
    nb::object tb = _GetFormattedTraceback();
    SysExceptionRequest(true, errCode_, msg_, sysOpXcp_, tb, bECSM_);
}

// ---------------------------------------------------------------------------------------------
// Exceptions, summary and current task errors
// ---------------------------------------------------------------------------------------------

bool _IsReleaseModeEnabled() {
    RequestScope scope;
    // Without Python only the configuration itself can answer.
    if (!scope.usable) return _LogConfig().isReleaseModeEnabled().value_or(_LogConfig::__bRelMode);
    nb::object keep;
    _AbsFumut* lm = LogManager(keep);
    if (lm == nullptr) return kafura::_IsReleaseModeEnabled();
    return lm->_isReleaseModeEnabled();
}

void _PrintException(nb::handle anyXcp_) {
    RequestScope scope;
    if (!scope.usable) return;
    nb::object xcp = anyXcp_.is_valid() ? nb::borrow(anyXcp_) : nb::none();
    nb::object keep;
    _AbsFumut* lm = LogManager(keep);
    if (lm == nullptr) {
        kafura::_PrintException(xcp, false);
        return;
    }
    if (lm->_DropsRequest(_ELogType::FTL)) return;
    lm->_AddLogRequest(_LogRequest{.logType = _ELogType::FTL, .msg_ = xcp}.Option(_EGofezeOperationOption::ePrintXcpOnly));
}

void _PrintSummary() {
    RequestScope scope;
    if (!scope.usable) return;
    nb::object keep;
    if (_AbsFumut* lm = LogManager(keep)) lm->_PrintSummary();
}

nb::object _GetFormattedTraceback() {
    RequestScope scope;
    if (!scope.usable) return nb::object();  // no Python object can be made any more
    return _LogUtil::_GetFormattedTraceback();
}

nb::object _GetFormattedTracebackOf(nb::handle xcp_) {
    struct HandledException {
        PyObject* previous = PyErr_GetHandledException();  // new reference or NULL
        explicit HandledException(nb::handle xcp) { PyErr_SetHandledException(xcp.ptr()); }
        ~HandledException() {
            PyErr_SetHandledException(previous);
            Py_XDECREF(previous);
        }
    } handled(xcp_);
    nb::object tb = _GetFormattedTraceback();
    return tb.is_valid() ? tb : nb::none();
}

void _LogUnhandledZunBaseXcpEC(ErrCodeArg errCode_, nb::handle zunBaseXcp_) {
    RequestScope scope;
    if (!scope.usable) return;
    nb::object xcp = zunBaseXcp_.is_valid() ? nb::borrow(zunBaseXcp_) : nb::none();
    nb::object keep;
    _AbsFumut* lm = LogManager(keep);
    if (lm == nullptr) {
        kafura::_PrintException(xcp, true);
        return;
    }
    if (!IsWrappedSysException(xcp)) {
        kafura::_PrintException(xcp, true);
        kafura::_LogOEC(true, native::ToPy(_EFwErrorCode::VFE_00436));
        return;
    }
    nb::object code = errCode_.ToPython();
    lm->_AddLogRequest({.logType = _ELogType::FTL_SOX, .errCode_ = code, .unhZunBaseXcp_ = xcp});
}

namespace {
// A fatal entry made without being reported: the log manager's answer to a request of `logType_`
// with the creating option `opt_`. Without a log manager there is no entry: the early console
// logger reports the code and message as an implementation error instead.
nb::object CreateLogOnly(_ELogType logType_, const ErrCodeArg& errCode_, const MsgArg& msg_,
                         _EGofezeOperationOption opt_) {
    RequestScope scope;
    if (!scope.usable) return nb::none();
    nb::object keep;
    _AbsFumut* lm = LogManager(keep);
    nb::object code = errCode_.ToPython();
    nb::object msg = msg_.ToPython();
    if (lm == nullptr) {
        kafura::_LogImplErrorEC(code, msg);
        return nb::none();
    }
    return lm->_AddLogRequest(_LogRequest{.logType = logType_, .msg_ = msg, .errCode_ = code}.Option(opt_));
}
}  // namespace

nb::object _CreateLogFatalEC(bool bFW_, ErrCodeArg errCode_, MsgArg msg_, bool bDueToXCmdAbort_) {
    return CreateLogOnly(bFW_ ? _ELogType::FTL : _ELogType::XFTL, errCode_, msg_,
                         bDueToXCmdAbort_ ? _EGofezeOperationOption::eCreateLogOnlyByAbortCmd
                                          : _EGofezeOperationOption::eCreateLogOnly);
}

nb::object _CreateLogImplErrorEC(ErrCodeArg errCode_, MsgArg msg_) {
    return CreateLogOnly(_ELogType::FTL_IE, errCode_, msg_, _EGofezeOperationOption::eCreateLogOnly);
}

nb::object _GetCurrentXTaskError() {
    RequestScope scope;
    if (!scope.usable) return nb::none();
    nb::object keep;
    _AbsFumut* lm = LogManager(keep);
    return lm == nullptr ? nb::none() : lm->_GetCurrentXTaskError();
}

nb::object _GetCurrentXTaskErrorEntry(nb::handle xuErrUniqueID_) {
    RequestScope scope;
    if (!scope.usable) return nb::none();
    nb::object keep;
    _AbsFumut* lm = LogManager(keep);
    return lm == nullptr ? nb::none() : lm->_GetCurrentXTaskErrorEntry(native::OrNone(xuErrUniqueID_));
}

nb::object _GetCurrentXTaskErrorEntry(long long xuErrUniqueID_) {
    RequestScope scope;
    if (!scope.usable) return nb::none();
    return _GetCurrentXTaskErrorEntry(nb::int_(xuErrUniqueID_));
}

bool _ClearCurrentXTaskError() {
    RequestScope scope;
    if (!scope.usable) return false;
    nb::object keep;
    _AbsFumut* lm = LogManager(keep);
    return lm != nullptr && Truth(lm->_ClearCurrentXTaskError());
}

namespace {
void SetErrorOnly(_ELogType logType_, const ErrCodeArg& errCode_, const MsgArg& msg_) {
    RequestScope scope;
    if (!scope.usable) return;
    nb::object keep;
    _AbsFumut* lm = LogManager(keep);
    if (lm == nullptr) return;  // nothing printed, nothing recorded
    if (lm->_DropsRequest(logType_)) return;
    nb::object msg = msg_.ToPython(), code = errCode_.ToPython();
    lm->_AddLogRequest(
        _LogRequest{.logType = logType_, .msg_ = msg, .errCode_ = code}.Option(_EGofezeOperationOption::eSetErrorOnly));
}
}  // namespace

void _SetXErrorEC(ErrCodeArg errCode_, MsgArg msg_) { SetErrorOnly(_ELogType::XERR, errCode_, msg_); }

void _SetXFatalErrorEC(ErrCodeArg errCode_, MsgArg msg_) { SetErrorOnly(_ELogType::XFTL, errCode_, msg_); }

}  // namespace tarvikrte::gofeze
