#include "tarvikrte/_rfw/fwssys/fwcore/logrd/bopafe.hpp"

#include "tarvikrte/_native/gil.hpp"

namespace tarvikrte {

std::string_view code(_EColorCode c_) {
    if (!isColor(c_)) return isEnd(c_) ? std::string_view("\x1b[0m") : std::string_view();
    if (isGreen(c_)) return "\x1b[32m";
    if (isBlue(c_)) return "\x1b[34m";
    if (isRed(c_)) return "\x1b[31m";
    return "\x1b[33m";  // YELLOW, the last colour
}

// ---------------------------------------------------------------------------------------------
// _IRDLogRP
// ---------------------------------------------------------------------------------------------
namespace {

// The Python class of the interface: a strong reference kept for the life of the process, like
// the module that defines it.
PyObject* g_providerClass = nullptr;

nb::object OrDefault(nb::handle h_, nb::object dflt_) {
    if (!h_.is_valid()) return dflt_;
    return nb::borrow(h_);
}

}  // namespace

void _IRDLogRP::_SetPyClass(nb::handle cls_) {
    if (g_providerClass != nullptr || !cls_.is_valid()) return;
    g_providerClass = nb::borrow(cls_).release().ptr();
}

nb::handle _IRDLogRP::_PyClass() { return g_providerClass; }

bool _IRDLogRP::_IsProvider(nb::handle obj_) {
    if (g_providerClass == nullptr || !obj_.is_valid()) return false;
    int r = PyObject_IsInstance(obj_.ptr(), g_providerClass);
    if (r < 0) throw nb::python_error();
    return r == 1;
}

void _IRDLogRP::_RegisterRecordProvider(nb::handle cls_) {
    if (g_providerClass == nullptr) return;
    nb::handle(g_providerClass).attr("register")(cls_);
}

// ---------------------------------------------------------------------------------------------
// _Bopafe
// ---------------------------------------------------------------------------------------------
_Bopafe::_Bopafe(nb::handle rec_, nb::handle color_, nb::handle logType_)
    : c_(OrDefault(color_, native::ToPy(_EColorCode::NONE))),
      r_(rec_.is_valid() ? nb::borrow(rec_) : nb::none()),
      t_(OrDefault(logType_, native::ToPy(_ELRType::LR_FREE))) {}

_BopafePtr _Bopafe::Create(nb::handle rec_, _EColorCode color_, _ELRType logType_) {
    return std::make_shared<_Bopafe>(rec_, native::ToPy(color_), native::ToPy(logType_));
}

nb::object _Bopafe::CreateOwned(nb::handle rec_, _EColorCode color_, _ELRType logType_, _IRDLogRP* provider_) {
    nb::handle cls = nb::type<_Bopafe>();
    if (!cls.is_valid()) {
        PyErr_SetString(PyExc_RuntimeError, "the log record class is not loaded");
        throw nb::python_error();
    }
    // Constructed in place, as the class's constructor does.
    nb::object obj = nb::inst_alloc(cls);
    _Bopafe* rec = new (nb::inst_ptr<_Bopafe>(obj)) _Bopafe(rec_, native::ToPy(color_), native::ToPy(logType_));
    nb::inst_mark_ready(obj);
    rec->p_ = rec_.is_valid() && !rec_.is_none() ? provider_ : nullptr;
    return obj;
}

_BopafePtr _Bopafe::Copy(const _Bopafe& logRec_) {
    nb::object txt = logRec_._recToStr();
    // A provider that renders something other than a text is queued as that rendering's text form:
    // kept as it came, the copy would be taken for a provider and fail at every write.
    if (!PyUnicode_Check(txt.ptr())) txt = nb::str(txt);
    return std::make_shared<_Bopafe>(txt, logRec_.c_, logRec_.t_);
}

nb::object _Bopafe::_recToStr() const {
    if (r_.is_none()) {
        PyErr_SetString(PyExc_RuntimeError, "the log record holds no item");
        throw nb::python_error();
    }
    if (PyUnicode_Check(r_.ptr())) return r_;
    if (p_ != nullptr) return p_->_recStr();
    return r_.attr("_recStr");  // a provider written in Python
}

bool _IsErrorRecType(nb::handle type_) {
    if (!type_.is_valid() || type_.is_none()) return false;
    _ELRType t;
    if (nb::try_cast<_ELRType>(type_, t)) return isError(t);
    if (!nb::hasattr(type_, "isError")) return false;
    int r = PyObject_IsTrue(nb::object(type_.attr("isError")).ptr());
    if (r < 0) throw nb::python_error();
    return r == 1;
}

bool _Bopafe::IsErrorType() const { return _IsErrorRecType(t_); }

int _Bopafe::_TraverseHostRefs(visitproc visit, void* arg, bool bOwnedByPy_) const {  // Py_VISIT names them
    if (!bOwnedByPy_ && !isOwnedByHostOnly()) return 0;
    Py_VISIT(c_.ptr());
    Py_VISIT(r_.ptr());
    Py_VISIT(t_.ptr());
    return 0;
}

void _Bopafe::_ClearHostRefs(bool bOwnedByPy_) {
    if (!bOwnedByPy_ && !isOwnedByHostOnly()) return;
    nb::object c = std::move(c_), r = std::move(r_), t = std::move(t_);
    p_ = nullptr;
    c_ = nb::none();
    r_ = nb::none();
    t_ = nb::none();
}

_EColorCode _Bopafe::ColorCode() const {
    _EColorCode c;
    if (nb::try_cast<_EColorCode>(c_, c)) return c;
    return _EColorCode::NONE;
}

void _Bopafe::_CleanUp() {
    if (r_.is_none()) return;
    // The provider may fail: the record then keeps its three fields. Cleaning the provider up may
    // release this record's other owner: the provider stays referenced until the end.
    nb::object provider = r_;
    if (!IsErrorType()) {
        if (p_ != nullptr)
            p_->_CleanUpLE();
        else if (_IRDLogRP::_IsProvider(r_))
            r_.attr("_CleanUpLE")();  // a provider written in Python
    }
    p_ = nullptr;
    c_ = nb::none();
    r_ = nb::none();
    t_ = nb::none();
}

}  // namespace tarvikrte
