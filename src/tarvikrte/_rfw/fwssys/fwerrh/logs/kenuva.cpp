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
#include "tarvikrte/_rfw/fwssys/fwcore/logging/zitom.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_native/unitprelude.hpp"

namespace tarvikrte {

namespace {

// ---------------------------------------------------------------------------------------------
// Small helpers
// ---------------------------------------------------------------------------------------------

using H = _XcpHook;
bool IsEmpty(nb::handle o_) { return native::IsNone(o_); }
// The text form of an object for a message or a text form; an object whose own conversion fails
// (an application's exception with a __str__ that raises) is named by its class (native::TextOf).
nb::object Str(nb::handle o_) { return native::TextOf(o_); }
nb::object ClassName(nb::handle obj_) { return nb::borrow(reinterpret_cast<PyObject*>(Py_TYPE(obj_.ptr()))).attr("__name__"); }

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

// The error code of an enclosed fatal log, through the log entries' interface; an object that a
// Python override hands out instead answers through its attribute.
nb::object ErrorCodeOfEntry(nb::handle fe_) {
    if (IsEmpty(fe_)) return nb::none();
    if (std::shared_ptr<_Zitom> entry = _InterfaceOf<_Zitom>(fe_)) return entry->errorCode();
    return fe_.attr("errorCode");
}

nb::handle ClassNamed(const char* name_) { return native::FindClass(name_); }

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
    gofeze::_LogBadUseMsg(gofeze::MsgArg(what));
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
// Hooks
// ---------------------------------------------------------------------------------------------

native::HookTable& _XcpHooks() {
#define TVK_XCP_HOOK_P_(name) {#name, native::HookKind::Property, nullptr},
#define TVK_XCP_HOOK_M_(name) {#name, native::HookKind::Method, nullptr},
#define TVK_XCP_HOOK_M1_(name, arg) {#name, native::HookKind::Method1, #arg},
    static auto* table = new native::HookTable({TVK_XCP_HOOKS(TVK_XCP_HOOK_P_, TVK_XCP_HOOK_M_, TVK_XCP_HOOK_M1_)});
#undef TVK_XCP_HOOK_P_
#undef TVK_XCP_HOOK_M_
#undef TVK_XCP_HOOK_M1_
    return *table;
}

std::optional<_EZunXcpType> XcpView::xcpType() const { return KindOf(Call(_XcpHook::xcpType)); }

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
    return native::FindOrAttachState<_ZunXcpState>(self_);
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
    if (IsInstance(enclXcp_) && !XcpView(enclXcp_)._isLogXcp() && !XcpView(enclXcp_)._isVSystemExitXcp())
        return refuse(Fmt(_EGilado::eLogMsg_Kenuva_TID_005, name, Str(enclXcp_)));
    if (WouldEncloseItself(self_, enclXcp_)) {
        _ZunXcpRootImpl::Init(self_, nb::none(), nb::none(), nb::none(), nb::none());
        return RefuseSelfEnclosure(self_, enclXcp_);
    }

    // The message falls back on the enclosed exception's text, finally on "-".
    nb::object msg = nb::borrow(xcpMsg_);
    if (!enclXcp_.is_none() && xcpMsg_.is_none())
        msg = IsInstance(enclXcp_) ? Str(XcpView(enclXcp_).shortMessage()) : Str(enclXcp_);
    if (msg.is_none() || nb::len(msg) == 0) msg = nb::str(_CommonDefines::_CHAR_SIGN_DASH.data());

    st->__enclXcp = nb::borrow(enclXcp_);
    _ZunXcpRootImpl::Init(self_, nb::cast(*kind), msg, tb_, nb::none());
}

bool _Kenuva::isZunBaseXcp(nb::handle self_) {
    std::optional<_EZunXcpType> kind = XcpView(self_).xcpType();
    return kind && _isBaseException(*kind);
}

bool _Kenuva::KindPredicate(nb::handle self_, bool (*pred_)(_EZunXcpType)) {
    std::optional<_EZunXcpType> kind = XcpView(self_).xcpType();
    return kind && pred_(*kind);
}

nb::object _Kenuva::errorCode(nb::handle self_) {
    XcpView x(self_);
    if (x.uniqueID().is_none()) return nb::none();
    if (x._isLogXcp()) return ErrorCodeOfEntry(x._enclosedFatalEntry());
    if (x._isDieXcp()) {
        nb::object lx = x._enclosedLogXcp();
        return lx.is_none() ? nb::none() : XcpView(lx).errorCode();
    }
    return nb::none();
}

bool _Kenuva::Equals(nb::handle self_, nb::handle rhs_) {
    // The content comparison is a method whose name the text database holds: the comparison hook,
    // which only some classes have, under the name the classes of the runtime use.
    nb::object name = _Runuti::GetText(_EGilado::ePreDefinedMethod_IsEqual);
    if (!IsStr(name) || nb::len(name) == 0) return self_.is(rhs_);
    if (name.equal(nb::str(_XcpHooks().Name(static_cast<std::size_t>(H::_IsEqual))))) {
        XcpView x(self_);
        return x.Has(H::_IsEqual) ? x.Test(H::_IsEqual, rhs_) : self_.is(rhs_);
    }
    if (nb::hasattr(self_, name)) return Truth(self_.attr(name)(rhs_));
    return self_.is(rhs_);
}

nb::object _Kenuva::__str__(nb::handle self_) {
    XcpView x(self_);
    nb::object s = x.ToString();
    if (IsStr(s)) return s;
    nb::object msg = x.message();
    return msg.is_none() ? nb::str(_CommonDefines::_CHAR_SIGN_DASH.data()) : Str(msg);
}

void _Kenuva::_SetEnclosedLogXcp(nb::handle self_, nb::handle enclXcp_) {
    XcpStateRef st = XcpState(self_);
    if (!IsEmpty(st->__enclXcp)) {
        _RaiseSystemExit(Fmt(_EGilado::eLogMsg_Kenuva_TID_006, XcpView(self_).ToString()));
        return;
    }
    if (!IsInstance(enclXcp_) || !XcpView(enclXcp_)._isLogXcp()) {
        std::optional<_EZunXcpType> kind = XcpView(self_).xcpType();
        nb::object kindName = kind ? nb::object(nb::str(compactName(*kind).c_str())) : nb::none();
        _RaiseSystemExit(Fmt(_EGilado::eLogMsg_Kenuva_TID_007, kindName, Str(enclXcp_)));
        return;
    }
    if (WouldEncloseItself(self_, enclXcp_)) return RefuseSelfEnclosure(self_, enclXcp_);
    st->__enclXcp = nb::borrow(enclXcp_);
}

nb::object _Kenuva::_enclosedFatalEntry(nb::handle self_) {
    nb::object lx = XcpView(self_)._enclosedLogXcp();
    return lx.is_none() ? nb::none() : XcpView(lx)._enclosedFatalEntry();
}

nb::object _Kenuva::_enclosedXcp(nb::handle self_) {
    XcpStateRef st = XcpState(self_);
    // An enclosed framework exception without a unique identifier has been cleaned up.
    if (IsInstance(st->__enclXcp) && XcpView(st->__enclXcp).uniqueID().is_none()) st->__enclXcp = nb::none();
    return OrNone(st->__enclXcp);
}

nb::object _Kenuva::_enclosedLogXcp(nb::handle self_) {
    nb::object x = XcpView(self_)._enclosedXcp();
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
            XcpView(encl).CleanUp();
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

bool _ZunBaseException::IsInstance(nb::handle obj_) { return IsInstanceOf(obj_, _ZunBaseExceptionClass()); }

nb::object _ZunBaseException::Create(nb::handle baseXcp_, nb::handle tb_, nb::handle taskID_) {
    return _ZunBaseExceptionClass()(baseXcp_, tb_, taskID_);
}

void _ZunBaseException::Init(nb::handle self_, nb::handle baseXcp_, nb::handle tb_, nb::handle taskID_) {
    XcpStateRef st = XcpState(self_);
    st->__taskID = nb::none();
    st->__uniqueID = nb::none();

    bool isFwXcp = _Kenuva::IsInstance(baseXcp_);
    // Only the virtual system exit may be wrapped of the framework's own exceptions.
    if (isFwXcp && !XcpView(baseXcp_)._isVSystemExitXcp()) {
        _Kenuva::_RaiseSystemExit(Fmt(_EGilado::eLogMsg_Kenuva_TID_008, Str(baseXcp_)));
        return;
    }
    if (!baseXcp_.is_valid() || !PyExceptionInstance_Check(baseXcp_.ptr())) {
        _Kenuva::_RaiseSystemExit(
            Fmt(_EGilado::eLogMsg_Kenuva_TID_009, nb::str("baseXcp_"), native::TypeName(baseXcp_), Str(baseXcp_)));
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
    static const H queries[] = {H::xcpType, H::message, H::traceback, H::_enclosedXcp};
    XcpView x(self_), r(rhs_);
    bool equal = true;
    for (H q : queries) {
        if (!r.Has(q)) return false;
        bool same = x.Call(q).equal(r.Call(q));  // every comparison is made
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
    XcpView x(self_);
    nb::object clone = Create(x._enclosedXcp(), x.traceback(), x.dtaskUID());
    XcpView c(clone);
    if (c.Call(H::xcpType).is_none()) {
        c.CleanUp();
        return nb::none();
    }
    // The clone carries the identifiers of its source; the number it drew is dropped.
    XcpStateRef cst = XcpState(clone);
    cst->__taskID = x.dtaskUID();
    cst->__uniqueID = x.uniqueID();
    return clone;
}

nb::object _ZunBaseException::_ToString(nb::handle self_) {
    XcpView x(self_);
    nb::object uid = x.uniqueID();
    nb::object taskID = x.dtaskUID();
    nb::object res = FmtPart(_EGilado::eMisc_Shared_FmtStr_010, uid);
    if (!taskID.is_none()) res = res + FmtPart(_EGilado::eMisc_Shared_FmtStr_010, taskID);

    nb::object encl = x._enclosedXcp();
    nb::object name = nb::none();
    if (!encl.is_none()) {
        name = ClassName(encl);
    } else if (std::optional<_EZunXcpType> kind = x.xcpType()) {
        name = nb::str(compactName(*kind).c_str());
    }
    nb::object tb = x.traceback();
    if (tb.is_none() || (IsStr(tb) && nb::len(tb) == 0)) tb = nb::str(_CommonDefines::_CHAR_SIGN_DASH.data());
    return res + FmtPart(_EGilado::eKenuva_ZunBaseException_ToString_01, name, x.message(), tb);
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
        XcpView c(clone_);
        msg = c.Call(H::_message);
        ec = c.errorCode();
        tb = c.Call(H::_traceback);
        cst = c.Call(H::_callstack);
        uid = c.uniqueID();
        die = c.Test(H::_isXTaskDieException);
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
    XcpView x(self_);
    nb::object res = FmtPart(_EGilado::eKenuva_XTaskExceptionBase_ToString_01, x.Call(H::_uniqueID));
    nb::object ec = x.Call(H::_errorCode);
    if (!ec.is_none() && !_LogErrorCode::_IsAnonymousErrorCode(ec))
        res = res + nb::str("[") + Str(ec) + nb::str("]");
    res = res + nb::str(_CommonDefines::_CHAR_SIGN_SPACE.data()) + Str(x.Call(H::_message));
    nb::object cst = x.Call(H::_callstack);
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

bool _IsLogXcp(nb::handle xx_) { return _Kenuva::IsInstance(xx_) && XcpView(xx_)._isLogXcp(); }

bool _IsXTXcp(nb::handle xx_) { return _HMETA(xx_) || IsInstanceOf(xx_, _XTaskXcpBaseClass()); }

namespace {
// Filled once, while the package loads; only read afterwards.
PyTypeObject* g_publicXcpCls = nullptr;
Py_ssize_t g_publicXcpWrapperSlot = 0;

// The wrapper a public task exception of the runtime's own class keeps; null for any other object
// (a Python subclass may answer its die query its own way) and while the slot is empty.
PyObject* PublicXcpWrapper(nb::handle xx_) {
    if (g_publicXcpCls == nullptr || Py_TYPE(xx_.ptr()) != g_publicXcpCls) return nullptr;
    PyObject* w = *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(xx_.ptr()) + g_publicXcpWrapperSlot);
    return w != nullptr && IsInstanceOf(w, _XTaskXcpBaseClass()) ? w : nullptr;
}

// The die query of a public task exception that is none of the runtime's own (a front end's or a
// test's class of that name), as its own operation answers it.
bool ForeignDieQuery(nb::handle xx_) {
    return nb::hasattr(xx_, "isDieException") && Truth(xx_.attr("isDieException")());
}
}  // namespace

void _RegisterPublicTaskXcpLayout(PyTypeObject* cls_, Py_ssize_t wrapperSlot_) {
    g_publicXcpCls = cls_;
    g_publicXcpWrapperSlot = wrapperSlot_;
}

bool _IsXTDieXcp(nb::handle xx_) {
    // A public task exception answers with its wrapper's die flag: not every public task
    // exception is a die exception.
    if (_HMETA(xx_)) {
        if (PyObject* w = PublicXcpWrapper(xx_)) return XcpView(nb::handle(w))._isDieXcp();
        return ForeignDieQuery(xx_);
    }
    return IsInstanceOf(xx_, _XTaskXcpBaseClass()) && XcpView(xx_)._isDieXcp();
}

}  // namespace tarvikrte
