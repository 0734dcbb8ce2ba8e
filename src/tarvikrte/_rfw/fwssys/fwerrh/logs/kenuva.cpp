#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/logs/kenuva.hpp"

#include <nanobind/stl/string.h>
#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <vector>
#include "tarvikrte/_native/frontend.hpp"
#include "tarvikrte/_native/pyclass.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/fanibil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/gofeze.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"

namespace tarvikrte {

namespace {

// ---------------------------------------------------------------------------------------------
// Small helpers
// ---------------------------------------------------------------------------------------------

using native::IsStr;
using native::OrNone;
using native::Truth;
bool IsEmpty(nb::handle o_) { return native::IsNone(o_); }
nb::object Get(nb::handle self_, const char* name_) { return self_.attr(name_); }
nb::object Str(nb::handle o_) { return nb::str(o_); }

// The text of `id_` with its positional fields filled. A text the database cannot serve (None)
// is answered as it is.
template <typename... Args>
nb::object Fmt(_EGilado id_, Args&&... args_) {
    return FormatText(id_, std::forward<Args>(args_)...);
}
// The same for a text that is concatenated: an unserved text contributes nothing.
template <typename... Args>
nb::object FmtPart(_EGilado id_, Args&&... args_) {
    nb::object txt = Fmt(id_, std::forward<Args>(args_)...);
    return IsStr(txt) ? txt : nb::str("");
}

std::optional<_EZunXcpType> KindOf(nb::handle obj_) { return native::MemberOf<_EZunXcpType>(obj_); }

nb::handle ClassNamed(const char* name_) { return native::FindClass(name_); }
using native::IsInstanceOf;

// Release mode of all exception classes (`__bRM` of _Kenuva).
std::atomic<bool> g_bRM{true};

// Whether enclosing `enclXcp_` would make `self_` enclose itself: `enclXcp_` is `self_`, or the
// chain of framework exceptions it encloses reaches `self_`. Clean-up, text forms and clones
// follow that chain, so a loop in it would never end. The chain is read from the fields, not
// through overridable hooks, and a loop already in it (which nothing lets form) ends the walk.
bool WouldEncloseItself(nb::handle self_, nb::handle enclXcp_) {
    std::vector<PyObject*> seen;
    for (nb::object x = nb::borrow(enclXcp_); _Kenuva::IsInstance(x); ) {
        if (x.is(self_)) return true;
        if (std::find(seen.begin(), seen.end(), x.ptr()) != seen.end()) return false;
        seen.push_back(x.ptr());
        XcpStateRef st = native::FindState<_ZunXcpState>(x);
        if (!st || !st->__enclXcp.is_valid()) return false;
        x = st->__enclXcp;
    }
    return false;
}

// Refuses an enclosure that would close a loop, with a bad-use report (which raises the log
// manager's log exception while there is one).
void RefuseSelfEnclosure(nb::handle self_, nb::handle enclXcp_) {
    std::string what = std::string(Py_TYPE(self_.ptr())->tp_name) + ": refused to enclose a " +
                       Py_TYPE(enclXcp_.ptr())->tp_name + ": the log exception would enclose itself.";
    gofeze::_LogBadUseEC(gofeze::ErrCodeArg(), gofeze::MsgArg(what));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// _EZunXcpType
// ---------------------------------------------------------------------------------------------

const char* memberName(_EZunXcpType t_) {
    for (const native::EnumMember& m : native::InfoOf<_EZunXcpType>().Members())
        if (m.value == static_cast<long long>(t_)) return m.name;
    return "";
}

std::string compactName(_EZunXcpType t_) {
    std::string name = memberName(t_);
    const std::string base = memberName(_EZunXcpType::eBaseException);
    if (static_cast<int>(t_) > static_cast<int>(_EZunXcpType::eBaseException) && name.rfind(base, 0) == 0)
        return name.substr(base.size());
    return name.substr(1);
}

// ---------------------------------------------------------------------------------------------
// State and classes
// ---------------------------------------------------------------------------------------------

int _ZunXcpState::Traverse(visitproc visit, void* arg) {  // Py_VISIT names them
    for (nb::object* o : {&_xcpMsg, &_tb, &_cst, &__enclXcp, &__taskID, &__uniqueID, &__ec, &__uid, &__xcp})
        Py_VISIT(o->ptr());
    return 0;
}

void _ZunXcpState::Clear() {
    for (nb::object* o : {&_xcpMsg, &_tb, &_cst, &__enclXcp, &__taskID, &__uniqueID, &__ec, &__uid, &__xcp})
        o->reset();
}

XcpStateRef XcpState(nb::handle self_) {
    nb::handle root = _ZunXcpRootBaseClass();
    auto* rootType = reinterpret_cast<PyTypeObject*>(root.ptr());
    if (!root.is_valid() || !self_.is_valid() || !PyObject_TypeCheck(self_.ptr(), rootType)) {
        PyErr_Format(PyExc_TypeError, "'%s' object is no framework exception",
                     self_.is_valid() ? Py_TYPE(self_.ptr())->tp_name : "NULL");
        throw nb::python_error();
    }
    if (XcpStateRef st = native::FindState<_ZunXcpState>(self_)) return st;
    auto* fresh = new _ZunXcpState();
    nb::object st = nb::cast(fresh, nb::rv_policy::take_ownership);
    native::SetState(self_, st);
    return {std::move(st), fresh};
}

void _RegisterXcpClass(const char* name_, nb::handle cls_) { native::RegisterClass(name_, cls_); }

nb::handle _ZunXcpRootBaseClass() { return ClassNamed("_ZunXcpRootBase"); }
nb::handle _ZunXcpRootImplClass() { return ClassNamed("_ZunXcpRootImpl"); }
nb::handle _KenuvaClass() { return ClassNamed("_Kenuva"); }
nb::handle _ZunBaseExceptionClass() { return ClassNamed("_ZunBaseException"); }
nb::handle _XTaskXcpImplClass() { return ClassNamed("_XTaskXcpImpl"); }
nb::handle _XTaskXcpBaseClass() { return ClassNamed("_XTaskXcpBase"); }

void RaiseXcp(nb::handle xcp_) {
    _LogUtil::_RaiseException(xcp_);
    throw nb::type_error("no exception to raise");  // None: nothing was raised
}

// ---------------------------------------------------------------------------------------------
// Roots
// ---------------------------------------------------------------------------------------------

void _ZunXcpRootBase::Init(nb::handle self_, nb::handle xcpMsg_) {
    nb::handle(PyExc_Exception).attr("__init__")(self_, xcpMsg_);
}

void _ZunXcpRootImpl::Init(nb::handle self_, nb::handle eXcpType_, nb::handle xcpMsg_, nb::handle tb_,
                           nb::handle cst_) {
    XcpStateRef st = XcpState(self_);
    st->_tb = nb::borrow(tb_);
    st->_cst = nb::borrow(cst_);
    st->_xcpMsg = nb::borrow(xcpMsg_);
    std::optional<_EZunXcpType> kind = KindOf(eXcpType_);
    st->_eXcpType = kind ? *kind : _EZunXcpType::eBaseException;
    _ZunXcpRootBase::Init(self_, xcpMsg_);
}

// ---------------------------------------------------------------------------------------------
// _Kenuva
// ---------------------------------------------------------------------------------------------

bool _Kenuva::IsInstance(nb::handle obj_) { return IsInstanceOf(obj_, _KenuvaClass()); }

void _Kenuva::_RaiseSystemExit(nb::handle msg_) {
    if (g_bRM.load()) return;
    PyErr_SetObject(PyExc_SystemExit, msg_.ptr());
    throw nb::python_error();
}

void _Kenuva::_DepInjection(_EDepInjCmd, bool bRelMode_) { g_bRM.store(bRelMode_); }
bool _Kenuva::_IsReleaseModeEnabled() { return g_bRM.load(); }

void _Kenuva::Init(nb::handle self_, nb::handle eXcpType_, nb::handle xcpMsg_, nb::handle tb_, nb::handle enclXcp_) {
    XcpStateRef st = XcpState(self_);
    st->__enclXcp = nb::none();

    // A broken precondition leaves the root with its defaults, then is reported.
    auto refuse = [&](nb::object report_) {
        _ZunXcpRootImpl::Init(self_, nb::none(), nb::none(), nb::none(), nb::none());
        _RaiseSystemExit(report_);
    };
    std::optional<_EZunXcpType> kind = KindOf(eXcpType_);
    if (!kind) return refuse(Fmt(_EGilado::eLogMsg_Kenuva_TID_001, Str(eXcpType_)));
    nb::str name(memberName(*kind));
    if (!xcpMsg_.is_none() && !IsStr(xcpMsg_))
        return refuse(Fmt(_EGilado::eLogMsg_Kenuva_TID_002, name, Str(xcpMsg_)));
    if (!tb_.is_none() && !IsStr(tb_)) return refuse(Fmt(_EGilado::eLogMsg_Kenuva_TID_003, name, Str(tb_)));
    if (!enclXcp_.is_none() && !PyExceptionInstance_Check(enclXcp_.ptr()))
        return refuse(Fmt(_EGilado::eLogMsg_Kenuva_TID_004, name, Str(enclXcp_)));
    if (IsInstance(enclXcp_) && !Truth(Get(enclXcp_, "_isLogXcp")) && !Truth(Get(enclXcp_, "_isVSystemExitXcp")))
        return refuse(Fmt(_EGilado::eLogMsg_Kenuva_TID_005, name, Str(enclXcp_)));
    if (WouldEncloseItself(self_, enclXcp_)) {
        _ZunXcpRootImpl::Init(self_, nb::none(), nb::none(), nb::none(), nb::none());
        return RefuseSelfEnclosure(self_, enclXcp_);
    }

    // The message falls back on the enclosed exception's text, finally on "-".
    nb::object msg = nb::borrow(xcpMsg_);
    if (!enclXcp_.is_none() && xcpMsg_.is_none())
        msg = IsInstance(enclXcp_) ? Str(Get(enclXcp_, "shortMessage")) : Str(enclXcp_);
    if (msg.is_none() || nb::len(msg) == 0) msg = nb::str(_CommonDefines::_CHAR_SIGN_DASH.data());

    st->__enclXcp = nb::borrow(enclXcp_);
    _ZunXcpRootImpl::Init(self_, nb::cast(*kind), msg, tb_, nb::none());
}

bool _Kenuva::isZunBaseXcp(nb::handle self_) {
    std::optional<_EZunXcpType> kind = KindOf(Get(self_, "xcpType"));
    return kind && _isBaseException(*kind);
}

bool _Kenuva::KindPredicate(nb::handle self_, bool (*pred_)(_EZunXcpType)) {
    std::optional<_EZunXcpType> kind = KindOf(Get(self_, "xcpType"));
    return kind && pred_(*kind);
}

nb::object _Kenuva::errorCode(nb::handle self_) {
    if (Get(self_, "uniqueID").is_none()) return nb::none();
    if (Truth(Get(self_, "_isLogXcp"))) {
        nb::object fe = Get(self_, "_enclosedFatalEntry");
        return fe.is_none() ? nb::none() : Get(fe, "errorCode");
    }
    if (Truth(Get(self_, "_isDieXcp"))) {
        nb::object lx = Get(self_, "_enclosedLogXcp");
        return lx.is_none() ? nb::none() : Get(lx, "errorCode");
    }
    return nb::none();
}

bool _Kenuva::Equals(nb::handle self_, nb::handle rhs_) {
    // The content comparison is a method whose name the text database holds.
    nb::object name = _Runuti::GetText(_EGilado::ePreDefinedMethod_IsEqual);
    if (IsStr(name) && nb::len(name) > 0 && nb::hasattr(self_, name))
        return Truth(self_.attr(name)(rhs_));
    return self_.is(rhs_);
}

void _Kenuva::_SetEnclosedLogXcp(nb::handle self_, nb::handle enclXcp_) {
    XcpStateRef st = XcpState(self_);
    if (!IsEmpty(st->__enclXcp)) {
        _RaiseSystemExit(Fmt(_EGilado::eLogMsg_Kenuva_TID_006, Get(self_, "ToString")()));
        return;
    }
    if (!IsInstance(enclXcp_) || !Truth(Get(enclXcp_, "_isLogXcp"))) {
        std::optional<_EZunXcpType> kind = KindOf(Get(self_, "xcpType"));
        nb::object kindName = kind ? nb::object(nb::str(compactName(*kind).c_str())) : nb::none();
        _RaiseSystemExit(Fmt(_EGilado::eLogMsg_Kenuva_TID_007, kindName, Str(enclXcp_)));
        return;
    }
    if (WouldEncloseItself(self_, enclXcp_)) return RefuseSelfEnclosure(self_, enclXcp_);
    st->__enclXcp = nb::borrow(enclXcp_);
}

nb::object _Kenuva::_enclosedFatalEntry(nb::handle self_) {
    nb::object lx = Get(self_, "_enclosedLogXcp");
    return lx.is_none() ? nb::none() : Get(lx, "_enclosedFatalEntry");
}

nb::object _Kenuva::_enclosedXcp(nb::handle self_) {
    XcpStateRef st = XcpState(self_);
    // An enclosed framework exception without a unique identifier has been cleaned up.
    if (IsInstance(st->__enclXcp) && Get(st->__enclXcp, "uniqueID").is_none()) st->__enclXcp = nb::none();
    return OrNone(st->__enclXcp);
}

nb::object _Kenuva::_enclosedLogXcp(nb::handle self_) {
    nb::object x = Get(self_, "_enclosedXcp");
    return IsInstance(x) ? x : nb::none();
}

void _Kenuva::_CleanUp(nb::handle self_) {
    XcpStateRef st = XcpState(self_);
    if (!st->_eXcpType) return;  // clean-up runs once
    nb::object encl = OrNone(st->__enclXcp);
    if (IsInstance(encl)) {
        // A long chain of enclosed exceptions ends in a RecursionError, not in a stack overflow.
        if (Py_EnterRecursiveCall(" while cleaning up enclosed exceptions") != 0) throw nb::python_error();
        try {
            Get(encl, "CleanUp")();
        } catch (...) {
            Py_LeaveRecursiveCall();
            throw;
        }
        Py_LeaveRecursiveCall();
    }
    st->_tb = nb::none();
    st->_xcpMsg = nb::none();
    st->_eXcpType.reset();
    st->__enclXcp = nb::none();
}

// ---------------------------------------------------------------------------------------------
// _ZunBaseException
// ---------------------------------------------------------------------------------------------

_EZunXcpType _ZunBaseException::MapKind(nb::handle baseXcp_) {
    // First match wins: PermissionError and FileNotFoundError derive from OSError.
    static const std::pair<PyObject**, _EZunXcpType> table[] = {
        {&PyExc_AssertionError, _EZunXcpType::eBaseExceptionAssertionErrorr},
        {&PyExc_AttributeError, _EZunXcpType::eBaseExceptionAttributeError},
        {&PyExc_PermissionError, _EZunXcpType::eBaseExceptionPermissionError},
        {&PyExc_NameError, _EZunXcpType::eBaseExceptionNameError},
        {&PyExc_FileNotFoundError, _EZunXcpType::eBaseExceptionFileNotFoundError},
        {&PyExc_OSError, _EZunXcpType::eBaseExceptionOSError},
        {&PyExc_SyntaxError, _EZunXcpType::eBaseExceptionSyntaxError},
        {&PyExc_SystemError, _EZunXcpType::eBaseExceptionSystemError},
        {&PyExc_SystemExit, _EZunXcpType::eBaseExceptionSystemExit},
        {&PyExc_TypeError, _EZunXcpType::eBaseExceptionTypeError},
        {&PyExc_KeyboardInterrupt, _EZunXcpType::eBaseExceptionKeyboardInterrupt},
    };
    for (const auto& [cls, kind] : table)
        if (IsInstanceOf(baseXcp_, *cls)) return kind;
    return _EZunXcpType::eBaseException;
}

nb::object _ZunBaseException::Create(nb::handle baseXcp_, nb::handle tb_, nb::handle taskID_) {
    return _ZunBaseExceptionClass()(baseXcp_, tb_, taskID_);
}

void _ZunBaseException::Init(nb::handle self_, nb::handle baseXcp_, nb::handle tb_, nb::handle taskID_) {
    XcpStateRef st = XcpState(self_);
    st->__taskID = nb::none();
    st->__uniqueID = nb::none();

    bool isFwXcp = _Kenuva::IsInstance(baseXcp_);
    // Only the virtual system exit may be wrapped of the framework's own exceptions.
    if (isFwXcp && !Truth(Get(baseXcp_, "_isVSystemExitXcp"))) {
        _Kenuva::_RaiseSystemExit(Fmt(_EGilado::eLogMsg_Kenuva_TID_008, Str(baseXcp_)));
        return;
    }
    if (!baseXcp_.is_valid() || !PyExceptionInstance_Check(baseXcp_.ptr())) {
        _Kenuva::_RaiseSystemExit(Fmt(_EGilado::eLogMsg_Kenuva_TID_009, Str(baseXcp_)));
        return;
    }
    st->__taskID = nb::borrow(taskID_);
    st->__uniqueID = nb::int_(_LogUniqueID::_GetNextUniqueID());
    _EZunXcpType kind = isFwXcp ? _EZunXcpType::eBaseExceptionVSystemExit : MapKind(baseXcp_);
    _Kenuva::Init(self_, nb::cast(kind), nb::none(), tb_, baseXcp_);
}

bool _ZunBaseException::_IsEqual(nb::handle self_, nb::handle rhs_) {
    if (!rhs_.is_valid() || rhs_.is_none()) return false;
    // The right-hand side is compared field by field also when its kind is empty (a cleaned-up
    // exception is then unequal to a live one); an object without the four queries is unequal.
    static const char* const queries[] = {"xcpType", "message", "traceback", "_enclosedXcp"};
    bool equal = true;
    for (const char* q : queries) {
        if (!nb::hasattr(rhs_, q)) return false;
        bool same = Get(self_, q).equal(Get(rhs_, q));  // every comparison is made
        equal = equal && same;
    }
    return equal;
}

void _ZunBaseException::_SetTaskID(nb::handle self_, nb::handle taskID_) {
    XcpStateRef st = XcpState(self_);
    if (IsEmpty(st->__taskID)) st->__taskID = nb::borrow(taskID_);
}

nb::object _ZunBaseException::_Clone(nb::handle self_) {
    if (!XcpState(self_)->_eXcpType) return nb::none();
    nb::object clone = Create(Get(self_, "_enclosedXcp"), Get(self_, "traceback"), Get(self_, "dtaskUID"));
    if (Get(clone, "xcpType").is_none()) {
        Get(clone, "CleanUp")();
        return nb::none();
    }
    // The clone carries the identifiers of its source; the number it drew is dropped.
    XcpStateRef cst = XcpState(clone);
    cst->__taskID = Get(self_, "dtaskUID");
    cst->__uniqueID = Get(self_, "uniqueID");
    return clone;
}

nb::object _ZunBaseException::_ToString(nb::handle self_) {
    nb::object uid = Get(self_, "uniqueID");
    nb::object taskID = Get(self_, "dtaskUID");
    nb::object res = FmtPart(_EGilado::eMisc_Shared_FmtStr_010, uid);
    if (!taskID.is_none()) res = res + FmtPart(_EGilado::eMisc_Shared_FmtStr_010, taskID);

    nb::object encl = Get(self_, "_enclosedXcp");
    nb::object name = nb::none();
    if (!encl.is_none()) {
        name = nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(encl.ptr()))).attr("__name__");
    } else if (std::optional<_EZunXcpType> kind = KindOf(Get(self_, "xcpType"))) {
        name = nb::str(compactName(*kind).c_str());
    }
    nb::object tb = Get(self_, "traceback");
    if (tb.is_none() || (IsStr(tb) && nb::len(tb) == 0)) tb = nb::str(_CommonDefines::_CHAR_SIGN_DASH.data());
    return res + FmtPart(_EGilado::eKenuva_ZunBaseException_ToString_01, name, Get(self_, "message"), tb);
}

void _ZunBaseException::_CleanUp(nb::handle self_) {
    XcpStateRef st = XcpState(self_);
    if (IsEmpty(st->__uniqueID)) return;
    st->__taskID = nb::none();
    st->__uniqueID = nb::none();
    _Kenuva::_CleanUp(self_);
}

// ---------------------------------------------------------------------------------------------
// Task exceptions
// ---------------------------------------------------------------------------------------------

void _XTaskXcpImpl::Init(nb::handle self_, nb::handle uid_, nb::handle xm_, nb::handle ec_, nb::handle tb_,
                         nb::handle cst_, nb::handle clone_, nb::handle bDieXcp_) {
    XcpStateRef st = XcpState(self_);
    st->__ec = nb::none();
    st->__uid = nb::none();

    nb::object msg, ec, tb, cst, uid;
    bool die = false;
    if (!clone_.is_none()) {
        // The values come from the clone source; the other arguments are ignored.
        msg = Get(clone_, "_message");
        ec = Get(clone_, "errorCode");
        tb = Get(clone_, "_traceback");
        cst = Get(clone_, "_callstack");
        uid = Get(clone_, "uniqueID");
        die = Truth(Get(clone_, "_isXTaskDieException"));
    } else {
        msg = nb::borrow(xm_);
        ec = nb::borrow(ec_);
        tb = nb::borrow(tb_);
        cst = nb::borrow(cst_);
        uid = nb::borrow(uid_);
        die = Truth(bDieXcp_);
    }
    st->__ec = ec;
    st->__uid = uid;
    _EZunXcpType kind = die ? _EZunXcpType::eXTaskDieException : _EZunXcpType::eXTaskException;
    _ZunXcpRootImpl::Init(self_, nb::cast(kind), msg, tb, cst);
}

nb::object _XTaskXcpImpl::ToString(nb::handle self_) {
    nb::object res = FmtPart(_EGilado::eKenuva_XTaskExceptionBase_ToString_01, Get(self_, "_uniqueID"));
    nb::object ec = Get(self_, "_errorCode");
    if (!ec.is_none() && !_LogErrorCode::_IsAnonymousErrorCode(ec))
        res = res + nb::str("[") + Str(ec) + nb::str("]");
    res = res + nb::str(_CommonDefines::_CHAR_SIGN_SPACE.data()) + Str(Get(self_, "_message"));
    nb::object cst = Get(self_, "_callstack");
    if (!cst.is_none()) res = res + FmtPart(_EGilado::eZitom_ToString_01, Str(cst).attr("rstrip")());
    return res;
}

nb::object _XTaskXcpBase::__Validate(nb::handle xcp_) {
    if (IsInstanceOf(xcp_, _XTaskXcpImplClass())) return nb::borrow(xcp_);
    nb::dict kw;
    kw["xm_"] = Str(xcp_);
    return _XTaskXcpImplClass()(**kw);
}

void _XTaskXcpBase::Init(nb::handle self_, nb::handle xcp_) {
    XcpState(self_)->__xcp = __Validate(xcp_);
    _ZunXcpRootBase::Init(self_, nb::none());
}

nb::object _XTaskXcpBase::Wrapped(nb::handle self_) { return OrNone(XcpState(self_)->__xcp); }

// ---------------------------------------------------------------------------------------------
// Predicates
// ---------------------------------------------------------------------------------------------

bool _HMETA(nb::handle xcp_) {
    nb::handle iface = native::ITaskExceptionClass();
    if (!iface.is_valid() || !IsInstanceOf(xcp_, iface)) return false;
    nb::object qualname = nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(xcp_.ptr()))).attr("__qualname__");
    nb::object first = qualname.attr("split")(nb::str(_CommonDefines::_CHAR_SIGN_DOT.data())).attr("__getitem__")(0);
    return first.equal(_Runuti::GetText(_EGilado::eLogMsg_Kenuva_TID_010));
}

bool _IsLogXcp(nb::handle xx_) { return _Kenuva::IsInstance(xx_) && Truth(Get(xx_, "_isLogXcp")); }

bool _IsXTXcp(nb::handle xx_) { return _HMETA(xx_) || IsInstanceOf(xx_, _XTaskXcpBaseClass()); }

bool _IsXTDieXcp(nb::handle xx_) {
    // A public task exception answers with its own die query (an operation), as the wrapper
    // answers with its die flag: not every public task exception is a die exception.
    if (_HMETA(xx_)) return nb::hasattr(xx_, "isDieException") && Truth(Get(xx_, "isDieException")());
    return IsInstanceOf(xx_, _XTaskXcpBaseClass()) && Truth(Get(xx_, "_isDieXcp"));
}

}  // namespace tarvikrte
