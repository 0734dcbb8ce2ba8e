// Python face of the log exceptions: real exception classes on the framework exception _Kenuva.
#include <nanobind/stl/string.h>
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyclass.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/logs/mepuzel.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {

using H = _XcpHook;

native::HookTable& Hooks() { return _XcpHooks(); }

// --- state object and the host's cycle collector ----------------------------------------------

// --- _Mepuzel -----------------------------------------------------------------------------------

template <_ELogType T>
bool Is(nb::handle self) { return _Mepuzel::IsOfLogType(self, T); }

nb::object BindMepuzel(nb::module_& m) {
    using M = _Mepuzel;
    nb::object cls =
        native::PyClass(m, "_Mepuzel", _KenuvaClass())
            .Method("__init__", &M::Init,
                    Arg("logType_") = nb::none(), Arg("errCode_") = nb::none(), Arg("taskName_") = nb::none(),
                    Arg("taskID_") = nb::none(), Arg("shortMsg_") = nb::none(), Arg("longMsg_") = nb::none(),
                    Arg("sysOpXcp_") = nb::none(), Arg("xcpTraceback_") = nb::none(), Arg("initByFE_") = nb::none(),
                    Arg("xrn_") = nb::none())
            .Property("isFatalException", [](nb::handle self) { return Is<_ELogType::FTL>(self); })
            .Property("isBadUseException", [](nb::handle self) { return Is<_ELogType::FTL_BU>(self); })
            .Property("isImplErrorException", [](nb::handle self) { return Is<_ELogType::FTL_IE>(self); })
            .Property("isNotImplementedException", [](nb::handle self) { return Is<_ELogType::FTL_NIY>(self); })
            .Property("isSystemOperationErrorException", [](nb::handle self) { return Is<_ELogType::FTL_SOE>(self); })
            .Hook(Hooks(), H::isSystemOperationRaisedException, [](nb::handle self) { return Is<_ELogType::FTL_SOX>(self); })
            .Hook(Hooks(), H::isNestedErrorException, [](nb::handle self) { return Is<_ELogType::FTL_NERR>(self); })
            .Hook(Hooks(), H::errorCode, [](nb::handle self) { return M::errorCode(self); })
            .Hook(Hooks(), H::shortMessage, [](nb::handle self) { return M::shortMessage(self); })
            .ClassMethod(
                "_CloneBase", [](nb::handle, nb::handle cls_, nb::handle self_) { return M::_CloneBase(cls_, self_); },
                nb::arg("klass"), Arg("cls_"), Arg("self_"))
            .Hook(Hooks(), H::_enclosedFatalEntry, [](nb::handle self) { return M::_enclosedFatalEntry(self); })
            .Hook(Hooks(), H::_isClone, [](nb::handle self) { return M::_isClone(self); })
            .Hook(Hooks(), H::_uniqueID, [](nb::handle self) { return M::_uniqueID(self); })
            .Hook(Hooks(), H::_taskID, [](nb::handle self) { return M::_taskID(self); })
            .Hook(Hooks(), H::_taskName, [](nb::handle self) { return M::_taskName(self); })
            .Hook(Hooks(), H::_callstack, [](nb::handle self) { return M::_callstack(self); })
            .Hook(Hooks(), H::_IsEqual, [](nb::handle self, nb::handle rhs_) { return M::_IsEqual(self, rhs_); })
            .Method("_DetachEnclosedFatalEntry", [](nb::handle self) { return M::_DetachEnclosedFatalEntry(self); })
            .Hook(Hooks(), H::_ToString, [](nb::handle self) { return M::_ToString(self); })
            .Hook(Hooks(), H::_CleanUp, [](nb::handle self) { M::_CleanUp(self); })
            .Finish();
    // Comparison by content makes instances unhashable unless the class says otherwise: a log
    // exception hashes by identity, as every exception does.
    nb::setattr(cls, "__hash__", nb::handle(PyExc_Exception).attr("__hash__"));
    _RegisterMepuzelClass("_Mepuzel", cls);
    return cls;
}

// --- kinds ----------------------------------------------------------------------------------------

// The clone hook of a kind: _CloneBase of the instance's class.
nb::object CloneOwnKind(nb::handle self) {
    nb::handle cls(reinterpret_cast<PyObject*>(Py_TYPE(self.ptr())));
    return _Mepuzel::_CloneBase(cls, self);
}

// The five kinds with the common parameter list; `fwApi_` is the type for bFwApiLog_ true.
void BindCommonKind(nb::module_& m, nb::handle base, const char* name, _ELogType logType, _ELogType fwApi) {
    nb::object cls =
        native::PyClass(m, name, base)
            .Method(
                "__init__",
                [logType, fwApi](nb::handle self, nb::handle errCode_, nb::handle taskName_, nb::handle taskID_,
                                 nb::handle shortMsg_, nb::handle longMsg_, nb::handle xrn_, nb::handle initByFE_,
                                 Truthy bFwApiLog_) {
                    _ELogType t = bFwApiLog_ ? fwApi : logType;
                    nb::object none = nb::none();
                    _Mepuzel::Init(self, nb::cast(t), errCode_, taskName_, taskID_, shortMsg_, longMsg_, none, none,
                                   initByFE_, xrn_);
                },
                Arg("errCode_") = nb::none(), Arg("taskName_") = nb::none(), Arg("taskID_") = nb::none(),
                Arg("shortMsg_") = nb::none(), Arg("longMsg_") = nb::none(), Arg("xrn_") = nb::none(),
                Arg("initByFE_") = nb::none(), Arg("bFwApiLog_") = false)
            .Hook(Hooks(), H::_Clone, [](nb::handle self) { return CloneOwnKind(self); })
            .Finish();
    _RegisterMepuzelClass(name, cls);
}

void BindSystemOpXCP(nb::module_& m, nb::handle base) {
    nb::object cls =
        native::PyClass(m, "_MepuzelSystemOpXCP", base)
            .Method(
                "__init__",
                [](nb::handle self, nb::handle sysOpXcp_, nb::handle xcpTraceback_, nb::handle errCode_,
                   nb::handle taskName_, nb::handle taskID_, nb::handle shortMsg_, nb::handle longMsg_,
                   nb::handle xrn_, nb::handle initByFE_, Truthy bFwApiLog_) {
                    _ELogType t = bFwApiLog_ ? _ELogType::XFTL_SOX : _ELogType::FTL_SOX;
                    _Mepuzel::Init(self, nb::cast(t), errCode_, taskName_, taskID_, shortMsg_, longMsg_, sysOpXcp_,
                                   xcpTraceback_, initByFE_, xrn_);
                },
                Arg("sysOpXcp_"), Arg("xcpTraceback_") = nb::none(), Arg("errCode_") = nb::none(),
                Arg("taskName_") = nb::none(), Arg("taskID_") = nb::none(), Arg("shortMsg_") = nb::none(),
                Arg("longMsg_") = nb::none(), Arg("xrn_") = nb::none(), Arg("initByFE_") = nb::none(),
                Arg("bFwApiLog_") = false)
            .Property("_causedBySystemException",
                      [](nb::handle self) { return _Mepuzel::_causedBySystemException(self); })
            .Hook(Hooks(), H::_Clone, [](nb::handle self) { return CloneOwnKind(self); })
            .Finish();
    _RegisterMepuzelClass("_MepuzelSystemOpXCP", cls);
}

void BindNestedError(nb::module_& m, nb::handle base) {
    nb::object cls = native::PyClass(m, "_MepuzelNestedError", base)
                         .Method("__init__", &_MepuzelNestedError::Init, Arg("mainXcp_"), Arg("nestedXcp_"))
                         .Hook(Hooks(), H::_nestedLogXcp, [](nb::handle self) { return _MepuzelNestedError::_nestedLogXcp(self); })
                         .Hook(Hooks(), H::_Clone, [](nb::handle self) { return CloneOwnKind(self); })
                         .Finish();
    _RegisterMepuzelClass("_MepuzelNestedError", cls);
}

}  // namespace

TARVIK_MODULE(mepuzel, m) {
    // The module of the base class, and of the state's base.
    nb::module_::import_("tarvikrte._rfw.fwssys.fwerrh.logs.kenuva");
    using S = _MepuzelState;
    nb::class_<S, _ZunXcpState>(m, "_MepuzelState", nb::type_slots(native::GcSlots<S, &S::Traverse, &S::Clear>()));

    nb::object base = BindMepuzel(m);
    BindCommonKind(m, base, "_MepuzelFatal", _ELogType::FTL, _ELogType::XFTL);
    BindCommonKind(m, base, "_MepuzelBadUse", _ELogType::FTL_BU, _ELogType::FTL_BU);
    BindCommonKind(m, base, "_MepuzelImplError", _ELogType::FTL_IE, _ELogType::FTL_IE);
    BindCommonKind(m, base, "_MepuzelNotImplemented", _ELogType::FTL_NIY, _ELogType::FTL_NIY);
    BindCommonKind(m, base, "_MepuzelSystemOpERR", _ELogType::FTL_SOE, _ELogType::FTL_SOE);
    BindSystemOpXCP(m, base);
    BindNestedError(m, base);
}
