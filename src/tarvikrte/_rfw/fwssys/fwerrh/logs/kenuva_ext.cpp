// Python face of the exception types: real exception classes on the host's Exception.
#include <nanobind/stl/string.h>
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyclass.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/logs/kenuva.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {

using tarvikrte::native::OrNone;
using H = _XcpHook;

native::HookTable& Hooks() { return _XcpHooks(); }
nb::object KindOrNone(const _ZunXcpState& st_) { return st_._eXcpType ? nb::cast(*st_._eXcpType) : nb::none(); }

// --- state object and the host's cycle collector ----------------------------------------------

void BindState(nb::module_& m) {
    using S = _ZunXcpState;
    nb::class_<S>(m, "_ZunXcpState", nb::type_slots(native::GcSlots<S, &S::Traverse, &S::Clear>()));
}

// --- _EZunXcpType -----------------------------------------------------------------------------

void BindKind(nb::module_& m) {
    native::BindEnumWhenNeeded<_EZunXcpType>(m, [](nb::handle cls) {
        auto prop = [&](const char* name, bool (*f)(_EZunXcpType)) {
            native::AddProperty(cls, name, nb::cpp_function([f](_EZunXcpType t) { return f(t); }));
        };
        native::AddProperty(cls, "compactName", nb::cpp_function([](_EZunXcpType t) { return compactName(t); }));
        prop("_isXTaskException", [](_EZunXcpType t) { return _isXTaskException(t); });
        prop("_isXTaskDieException", [](_EZunXcpType t) { return _isXTaskDieException(t); });
        prop("_isLogXcp", [](_EZunXcpType t) { return _isLogXcp(t); });
        prop("_isDieXcp", [](_EZunXcpType t) { return _isDieXcp(t); });
        prop("_isInternalErrorXcp", [](_EZunXcpType t) { return _isInternalErrorXcp(t); });
        prop("_isVSystemExitXcp", [](_EZunXcpType t) { return _isVSystemExitXcp(t); });
        prop("_isBaseException", [](_EZunXcpType t) { return _isBaseException(t); });
        prop("_isBaseExceptionAtrributeError", [](_EZunXcpType t) { return _isBaseExceptionAtrributeError(t); });
    });
}

// --- roots --------------------------------------------------------------------------------------

nb::object BindRootBase(nb::module_& m) {
    nb::object cls =
        native::PyClass(m, "_ZunXcpRootBase", nb::handle(PyExc_Exception))
            .Method("__init__", &_ZunXcpRootBase::Init, nb::arg("xcpMsg_").none() = nb::none())
            .Hook(Hooks(), H::_isDieXcp, [](nb::handle) { return nb::none(); })
            .Hook(Hooks(), H::uniqueID, [](nb::handle) { return nb::none(); })
            .Hook(Hooks(), H::message, [](nb::handle) { return nb::none(); })
            .Hook(Hooks(), H::errorCode, [](nb::handle) { return nb::none(); })
            .Hook(Hooks(), H::callstack, [](nb::handle) { return nb::none(); })
            .Hook(Hooks(), H::traceback, [](nb::handle) { return nb::none(); })
            .Finish();
    _RegisterXcpClass("_ZunXcpRootBase", cls);
    return cls;
}

// Getter and setter of a read/write field of the state.
template <nb::object _ZunXcpState::*F>
auto FieldGet() {
    return [](nb::handle self) { return OrNone((*XcpState(self)).*F); };
}
template <nb::object _ZunXcpState::*F>
auto FieldSet() {
    return [](nb::handle self, nb::handle v) { (*XcpState(self)).*F = nb::borrow(v); };
}

nb::object BindRootImpl(nb::module_& m, nb::handle base) {
    nb::object cls =
        native::PyClass(m, "_ZunXcpRootImpl", base)
            .Method("__init__", &_ZunXcpRootImpl::Init,
                    nb::arg("eXcpType_").none() = nb::none(), nb::arg("xcpMsg_").none() = nb::none(),
                    nb::arg("tb_").none() = nb::none(), nb::arg("cst_").none() = nb::none())
            .Property(
                "_eXcpType", [](nb::handle self) { return KindOrNone(*XcpState(self)); },
                [](nb::handle self, nb::handle v) {
                    long long x = 0;
                    if (v.is_none()) XcpState(self)->_eXcpType.reset();
                    else if (native::EnumFromPython(native::InfoOf<_EZunXcpType>(), v, x))
                        XcpState(self)->_eXcpType = static_cast<_EZunXcpType>(x);
                    else throw nb::type_error("_eXcpType takes an _EZunXcpType member or None");
                })
            .Property("_xcpMsg", FieldGet<&_ZunXcpState::_xcpMsg>(), FieldSet<&_ZunXcpState::_xcpMsg>())
            .Property("_tb", FieldGet<&_ZunXcpState::_tb>(), FieldSet<&_ZunXcpState::_tb>())
            .Property("_cst", FieldGet<&_ZunXcpState::_cst>(), FieldSet<&_ZunXcpState::_cst>())
            .Property("_isXTaskException",
                      [](nb::handle self) {
                          XcpStateRef st = XcpState(self);
                          return st->_eXcpType && (_isXTaskException(*st->_eXcpType) || _isXTaskDieException(*st->_eXcpType));
                      })
            .Hook(Hooks(), H::_isXTaskDieException,
                  [](nb::handle self) {
                      XcpStateRef st = XcpState(self);
                      return st->_eXcpType && _isXTaskDieException(*st->_eXcpType);
                  })
            .Hook(Hooks(), H::_message, [](nb::handle self) { return OrNone(XcpState(self)->_xcpMsg); })
            .Hook(Hooks(), H::_callstack, [](nb::handle self) { return OrNone(XcpState(self)->_cst); })
            .Hook(Hooks(), H::_traceback, [](nb::handle self) { return OrNone(XcpState(self)->_tb); })
            .Hook(Hooks(), H::_exceptionTypeName,
                  [](nb::handle self) -> nb::object {
                      XcpStateRef st = XcpState(self);
                      if (!st->_eXcpType) return nb::none();
                      return nb::str(compactName(*st->_eXcpType).c_str());
                  })
            .Hook(Hooks(), H::_eExceptionType, [](nb::handle self) { return KindOrNone(*XcpState(self)); })
            .Finish();
    _RegisterXcpClass("_ZunXcpRootImpl", cls);
    return cls;
}

// --- _Kenuva ------------------------------------------------------------------------------------

nb::object BindKenuva(nb::module_& m, nb::handle base) {
    using K = _Kenuva;
    nb::object cls =
        native::PyClass(m, "_Kenuva", base)
            .Method("__init__", &K::Init,
                    nb::arg("eXcpType_").none() = nb::none(), nb::arg("xcpMsg_").none() = nb::none(),
                    nb::arg("tb_").none() = nb::none(), nb::arg("enclXcp_").none() = nb::none())
            // An exception without a text form (refused, or cleaned up) shows its message, else "-",
            // so that the host can always print it.
            .Method("__str__", [](nb::handle self) { return K::__str__(self); })
            .Method("__eq__", [](nb::handle self, nb::handle rhs_) { return K::Equals(self, rhs_); },
                    nb::arg("rhs_").none())
            // public accessors
            .Hook(Hooks(), H::isZunBaseXcp, [](nb::handle self) { return K::isZunBaseXcp(self); })
            .Property("isClone", [](nb::handle self) { return XcpView(self).Call(H::_isClone); })
            .Hook(Hooks(), H::uniqueID, [](nb::handle self) { return XcpView(self).Call(H::_uniqueID); })
            .Hook(Hooks(), H::dtaskUID, [](nb::handle self) { return XcpView(self).Call(H::_taskID); })
            .Property("dtaskName", [](nb::handle self) { return XcpView(self).Call(H::_taskName); })
            .Property("xcpTypeName", [](nb::handle self) { return XcpView(self).Call(H::_exceptionTypeName); })
            .Hook(Hooks(), H::xcpType, [](nb::handle self) { return XcpView(self).Call(H::_eExceptionType); })
            .Hook(Hooks(), H::message, [](nb::handle self) { return XcpView(self).Call(H::_message); })
            .Hook(Hooks(), H::shortMessage, [](nb::handle self) { return OrNone(XcpState(self)->_xcpMsg); })
            .Hook(Hooks(), H::traceback, [](nb::handle self) { return XcpView(self).Call(H::_traceback); })
            .Hook(Hooks(), H::callstack, [](nb::handle self) { return XcpView(self).Call(H::_callstack); })
            .Hook(Hooks(), H::errorCode, [](nb::handle self) { return K::errorCode(self); })
            // operations
            .Hook(Hooks(), H::Clone, [](nb::handle self) { return XcpView(self).Call(H::_Clone); })
            .Hook(Hooks(), H::ToString, [](nb::handle self) { return XcpView(self).Call(H::_ToString); })
            .Hook(Hooks(), H::CleanUp, [](nb::handle self) { XcpView(self).Call(H::_CleanUp); })
            .Static("_RaiseSystemExit", [](nb::handle msg_) { K::_RaiseSystemExit(msg_); }, nb::arg("msg_").none())
            .Static(
                "_DepInjection",
                [](nb::handle dinjCmd_, nb::handle bRelMode_) {
                    int on = PyObject_IsTrue(bRelMode_.ptr());
                    if (on < 0) throw nb::python_error();
                    K::_DepInjection(_EDepInjCmd::eDontCare, on == 1);
                },
                nb::arg("dinjCmd_").none(), nb::arg("bRelMode_").none())
            .Hook(Hooks(), H::_SetEnclosedLogXcp, [](nb::handle self, nb::handle x) { K::_SetEnclosedLogXcp(self, x); })
            // kind predicates
            .Hook(Hooks(), H::_isLogXcp, [](nb::handle self) { return K::KindPredicate(self, &_isLogXcp); })
            .Hook(Hooks(), H::_isDieXcp, [](nb::handle self) { return K::KindPredicate(self, &_isDieXcp); })
            .Property("_isInternalErrorXcp", [](nb::handle self) { return K::KindPredicate(self, &_isInternalErrorXcp); })
            .Hook(Hooks(), H::_isVSystemExitXcp, [](nb::handle self) { return K::KindPredicate(self, &_isVSystemExitXcp); })
            // hooks
            .Hook(Hooks(), H::_isClone, [](nb::handle) { return false; })
            .Hook(Hooks(), H::_uniqueID, [](nb::handle) { return nb::none(); })
            .Hook(Hooks(), H::_taskID, [](nb::handle) { return nb::none(); })
            .Hook(Hooks(), H::_taskName, [](nb::handle) { return nb::none(); })
            .Hook(Hooks(), H::_enclosedFatalEntry, [](nb::handle self) { return K::_enclosedFatalEntry(self); })
            .Hook(Hooks(), H::_enclosedXcp, [](nb::handle self) { return K::_enclosedXcp(self); })
            .Hook(Hooks(), H::_enclosedLogXcp, [](nb::handle self) { return K::_enclosedLogXcp(self); })
            .Hook(Hooks(), H::_nestedLogXcp, [](nb::handle) { return nb::none(); })
            .Hook(Hooks(), H::_ToString, [](nb::handle self) { return XcpView(self).message(); })
            .Hook(Hooks(), H::_CleanUp, [](nb::handle self) { K::_CleanUp(self); })
            .Hook(Hooks(), H::_Clone, [](nb::handle) { return nb::none(); })
            .Static("_IsReleaseModeEnabled", &K::_IsReleaseModeEnabled)
            .Finish();
    _RegisterXcpClass("_Kenuva", cls);
    return cls;
}

// --- _ZunBaseException -----------------------------------------------------------------------

void BindZunBaseException(nb::module_& m, nb::handle base) {
    using Z = _ZunBaseException;
    nb::object cls =
        native::PyClass(m, "_ZunBaseException", base)
            .Method("__init__", &Z::Init,
                    nb::arg("baseXcp_").none(), nb::arg("tb_").none() = nb::none(),
                    nb::arg("taskID_").none() = nb::none())
            .Hook(Hooks(), H::_uniqueID, [](nb::handle self) { return OrNone(XcpState(self)->__uniqueID); })
            .Hook(Hooks(), H::_taskID, [](nb::handle self) { return OrNone(XcpState(self)->__taskID); })
            .Hook(Hooks(), H::_IsEqual, [](nb::handle self, nb::handle rhs_) { return Z::_IsEqual(self, rhs_); })
            .Method("_SetTaskID", [](nb::handle self, nb::handle taskID_) { Z::_SetTaskID(self, taskID_); },
                    nb::arg("taskID_").none())
            .Hook(Hooks(), H::_Clone, [](nb::handle self) { return Z::_Clone(self); })
            .Hook(Hooks(), H::_ToString, [](nb::handle self) { return Z::_ToString(self); })
            .Hook(Hooks(), H::_CleanUp, [](nb::handle self) { Z::_CleanUp(self); })
            .Finish();
    _RegisterXcpClass("_ZunBaseException", cls);
}

// --- task exceptions -----------------------------------------------------------------------------

// The implementation a wrapper holds; it keeps the wrapper's reference alive while it is asked.
struct WrappedXcp {
    nb::object impl;
    nb::object Call(H h) const { return XcpView(impl).Call(h); }
};
WrappedXcp Wrapped(nb::handle self) { return {_XTaskXcpBase::Wrapped(self)}; }

void BindTaskExceptions(nb::module_& m, nb::handle rootBase, nb::handle rootImpl) {
    nb::object impl =
        native::PyClass(m, "_XTaskXcpImpl", rootImpl)
            .Method("__init__", &_XTaskXcpImpl::Init,
                    nb::kw_only(), nb::arg("uid_").none() = nb::none(), nb::arg("xm_").none() = nb::none(),
                    nb::arg("ec_").none() = nb::none(), nb::arg("tb_").none() = nb::none(),
                    nb::arg("cst_").none() = nb::none(), nb::arg("clone_").none() = nb::none(),
                    nb::arg("bDieXcp_").none() = false)
            .Method("__str__", [](nb::handle self) { return _XTaskXcpImpl::ToString(self); })
            .Hook(Hooks(), H::_isDieXcp, [](nb::handle self) { return XcpView(self).Call(H::_isXTaskDieException); })
            .Hook(Hooks(), H::_uniqueID, [](nb::handle self) { return OrNone(XcpState(self)->__uid); })
            .Hook(Hooks(), H::_errorCode, [](nb::handle self) { return OrNone(XcpState(self)->__ec); })
            .Finish();
    _RegisterXcpClass("_XTaskXcpImpl", impl);

    nb::object wrapper =
        native::PyClass(m, "_XTaskXcpBase", rootBase)
            .Method("__init__", &_XTaskXcpBase::Init, nb::arg("xcp_").none())
            .Method("__str__", [](nb::handle self) { return nb::str(_XTaskXcpBase::Wrapped(self)); })
            .Hook(Hooks(), H::_isDieXcp, [](nb::handle self) { return Wrapped(self).Call(H::_isDieXcp); })
            .Hook(Hooks(), H::uniqueID, [](nb::handle self) { return Wrapped(self).Call(H::_uniqueID); })
            .Hook(Hooks(), H::message,
                  [](nb::handle self) -> nb::object {
                      nb::object msg = Wrapped(self).Call(H::_message);
                      if (msg.is_none()) return nb::str(_CommonDefines::_STR_NONE.data());
                      return msg;
                  })
            .Hook(Hooks(), H::errorCode, [](nb::handle self) { return Wrapped(self).Call(H::_errorCode); })
            .Hook(Hooks(), H::callstack, [](nb::handle self) { return Wrapped(self).Call(H::_callstack); })
            .Hook(Hooks(), H::traceback, [](nb::handle self) { return Wrapped(self).Call(H::_traceback); })
            .Static("_XTaskXcpBase__Validate", [](nb::handle xcp_) { return _XTaskXcpBase::__Validate(xcp_); },
                    nb::arg("xcp_").none())
            .Finish();
    _RegisterXcpClass("_XTaskXcpBase", wrapper);
}

}  // namespace

TARVIK_MODULE(kenuva, m) {
    BindState(m);
    BindKind(m);
    nb::object rootBase = BindRootBase(m);
    nb::object rootImpl = BindRootImpl(m, rootBase);
    nb::object kenuva = BindKenuva(m, rootImpl);
    BindZunBaseException(m, kenuva);
    BindTaskExceptions(m, rootBase, rootImpl);

    m.def("_HMETA", [](nb::handle xcp_) { return _HMETA(xcp_); }, nb::arg("xcp_").none());
    m.def("_IsLogXcp", [](nb::handle xx_) { return _IsLogXcp(xx_); }, nb::arg("xx_").none());
    m.def("_IsXTXcp", [](nb::handle xx_) { return _IsXTXcp(xx_); }, nb::arg("xx_").none());
    m.def("_IsXTDieXcp", [](nb::handle xx_) { return _IsXTDieXcp(xx_); }, nb::arg("xx_").none());
}
