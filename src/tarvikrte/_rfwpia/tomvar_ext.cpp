// Python face of the task-API log reports: _LogOEC(bFatal_, errCode_), _LogErrorEC(errCode_, msg_)
// and _LogWarning(msg_).
// Each checks its arguments here, so that a wrong call answers a TypeError and never reaches C++.
#include <optional>
#include <string>
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_rfwpia/tomvar.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {

std::string TypeName(nb::handle obj) { return Py_TYPE(obj.ptr())->tp_name; }

bool FlagOf(nb::handle bFatal_) {
    int truth = PyObject_IsTrue(bFatal_.ptr());
    if (truth < 0) {
        nb::python_error cause;
        nb::raise_from(cause, PyExc_TypeError, "_LogOEC(): the fatal flag bFatal_ (%s) has no truth value",
                       TypeName(bFatal_).c_str());
    }
    return truth == 1;
}

_EFwErrorCode ErrorCodeOf(nb::handle errCode_, const char* fn_ = "_LogOEC") {
    long long value = 0;
    if (!native::EnumFromPython(native::InfoOf<_EFwErrorCode>(), errCode_, value))
        throw nb::type_error((std::string(fn_) + "(): errCode_ must be a member of _EFwErrorCode, not " +
                              TypeName(errCode_)).c_str());
    return static_cast<_EFwErrorCode>(value);
}

// The message as UTF-8; characters that cannot be encoded (lone surrogates) are escaped, so that
// a warning is written rather than refused.
std::string MessageOf(nb::handle msg_, const char* fn_ = "_LogWarning") {
    if (!PyUnicode_Check(msg_.ptr()))
        throw nb::type_error((std::string(fn_) + "(): msg_ must be a str, not " + TypeName(msg_)).c_str());
    nb::object bytes = nb::steal(PyUnicode_AsEncodedString(msg_.ptr(), "utf-8", "backslashreplace"));
    if (!bytes.is_valid()) throw nb::python_error();
    return std::string(PyBytes_AS_STRING(bytes.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.ptr())));
}

}  // namespace

TARVIK_MODULE(tomvar, m) {
    m.def(
        "_LogOEC",
        [](nb::handle bFatal_, nb::handle errCode_) {
            bool fatal = FlagOf(bFatal_);
            tomvar::_LogOEC(fatal, ErrorCodeOf(errCode_));
        },
        nb::arg("bFatal_"), nb::arg("errCode_"),
        "Reports the error code errCode_ (an _EFwErrorCode member), fatal when bFatal_ is true.");
    m.def(
        "_LogErrorEC",
        [](nb::handle errCode_, nb::handle msg_) {
            _EFwErrorCode code = ErrorCodeOf(errCode_, "_LogErrorEC");
            // A message text the text database could not give (None) reports the code alone.
            std::optional<std::string> msg;
            if (!msg_.is_none()) msg = MessageOf(msg_, "_LogErrorEC");
            tomvar::_LogErrorEC(code, msg);
        },
        nb::arg("errCode_"), nb::arg("msg_").none(),
        "Reports a user error with the error code errCode_ (an _EFwErrorCode member) and the text msg_.");
    m.def(
        "_LogWarning", [](nb::handle msg_) { tomvar::_LogWarning(MessageOf(msg_)); }, nb::arg("msg_"),
        "Reports the warning text msg_.");
}
