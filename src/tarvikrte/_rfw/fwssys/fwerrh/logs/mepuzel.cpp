#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/logs/mepuzel.hpp"

#include <map>
#include <optional>
#include <string>
#include "tarvikrte/_native/pyclass.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/logs/zarlez.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"

namespace tarvikrte {

namespace {

// ---------------------------------------------------------------------------------------------
// Small helpers
// ---------------------------------------------------------------------------------------------

using native::IsInstanceOf;
using native::IsStr;
using native::OrNone;
using native::Truth;
nb::object Get(nb::handle self_, const char* name_) { return self_.attr(name_); }
nb::object ClassName(nb::handle obj_) {
    return nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(obj_.ptr()))).attr("__name__");
}

// The text of `id_` with its positional fields filled; a text the database cannot serve is
// answered as it comes.
template <typename... Args>
nb::object Fmt(_EGilado id_, Args&&... args_) {
    return FormatText(id_, std::forward<Args>(args_)...);
}

std::optional<_ELogType> LogTypeOf(nb::handle obj_) { return native::MemberOf<_ELogType>(obj_); }

nb::handle ClassNamed(const char* name_) { return native::FindClass(name_); }

MepuzelStateRef StateOrThrow(nb::handle self_) {
    MepuzelStateRef st = MepuzelState(self_);
    if (!st) throw nb::type_error("not a log exception");
    return st;
}

// The fatal log read directly from the field (no drop of an invalid one).
nb::object FieldF(nb::handle obj_) {
    MepuzelStateRef st = MepuzelState(obj_);
    return st ? OrNone(st->__f) : nb::none();
}

// The text of the exception message: a log exception's message is always a text ("-" when the
// fatal log has none to give).
nb::object MessageOf(nb::handle fatalEntry_) {
    if (fatalEntry_.is_none()) return nb::str(_CommonDefines::_CHAR_SIGN_DASH.data());
    nb::object msg = Get(fatalEntry_, "message");
    if (msg.is_none()) return nb::str(_CommonDefines::_CHAR_SIGN_DASH.data());
    return IsStr(msg) ? msg : nb::str(msg);
}

// The last step of every construction: the framework exception with the message of the fatal
// log that `self_` now holds.
void InitFrameworkException(nb::handle self_) {
    _Kenuva::Init(self_, nb::cast(_EZunXcpType::eMepuzel), MessageOf(FieldF(self_)), nb::none(), nb::none());
}

// Takes `fatalEntry_` (none allowed) into the field and links it back.
void Enclose(nb::handle self_, nb::handle fatalEntry_) {
    StateOrThrow(self_)->__f = nb::borrow(fatalEntry_);
    if (!fatalEntry_.is_none()) Get(fatalEntry_, "_SetMepuzel")(self_);
}

// The caused-by exception of a new fatal log: none, a wrapped system exception as it is, or a
// new wrapper of the host exception. A wrapper that refused its argument (no kind) wraps
// nothing: it is cleaned up and none is answered, so that an FTL_SOX log without a real cause
// is refused by the fatal log.
nb::object CausedBy(nb::handle sysOpXcp_, nb::handle xcpTraceback_, nb::handle taskID_) {
    if (sysOpXcp_.is_none()) return nb::none();
    if (IsInstanceOf(sysOpXcp_, _ZunBaseExceptionClass())) return nb::borrow(sysOpXcp_);
    nb::object wrapped = _ZunBaseException::Create(sysOpXcp_, xcpTraceback_, taskID_);
    if (Get(wrapped, "xcpType").is_none()) {
        Get(wrapped, "CleanUp")();
        return nb::none();
    }
    return wrapped;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// State and classes
// ---------------------------------------------------------------------------------------------

int _MepuzelState::Traverse(visitproc visit, void* arg) {  // Py_VISIT names them
    Py_VISIT(__f.ptr());
    return _ZunXcpState::Traverse(visit, arg);
}

void _MepuzelState::Clear() {
    __f.reset();
    _ZunXcpState::Clear();
}

MepuzelStateRef MepuzelState(nb::handle self_) {
    nb::handle cls = _MepuzelClass();
    if (!cls.is_valid() || !self_.is_valid() ||
        !PyObject_TypeCheck(self_.ptr(), reinterpret_cast<PyTypeObject*>(cls.ptr())))
        return {};  // no log exception
    if (MepuzelStateRef st = native::FindState<_MepuzelState>(self_)) return st;
    if (!native::GetState(self_).is_none()) return {};  // the state of another class
    auto* fresh = new _MepuzelState();
    nb::object st = nb::cast(fresh, nb::rv_policy::take_ownership);
    native::SetState(self_, st);
    return {std::move(st), fresh};
}

void _RegisterMepuzelClass(const char* name_, nb::handle cls_) { native::RegisterClass(name_, cls_); }

nb::handle _MepuzelClass() { return ClassNamed("_Mepuzel"); }
nb::handle _MepuzelFatalClass() { return ClassNamed("_MepuzelFatal"); }
nb::handle _MepuzelBadUseClass() { return ClassNamed("_MepuzelBadUse"); }
nb::handle _MepuzelImplErrorClass() { return ClassNamed("_MepuzelImplError"); }
nb::handle _MepuzelNotImplementedClass() { return ClassNamed("_MepuzelNotImplemented"); }
nb::handle _MepuzelSystemOpERRClass() { return ClassNamed("_MepuzelSystemOpERR"); }
nb::handle _MepuzelSystemOpXCPClass() { return ClassNamed("_MepuzelSystemOpXCP"); }
nb::handle _MepuzelNestedErrorClass() { return ClassNamed("_MepuzelNestedError"); }

nb::handle _MepuzelKindOf(_ELogType logType_) {
    switch (logType_) {
        case _ELogType::FTL:
        case _ELogType::XFTL: return _MepuzelFatalClass();
        case _ELogType::FTL_BU: return _MepuzelBadUseClass();
        case _ELogType::FTL_IE: return _MepuzelImplErrorClass();
        case _ELogType::FTL_NIY: return _MepuzelNotImplementedClass();
        case _ELogType::FTL_SOE: return _MepuzelSystemOpERRClass();
        case _ELogType::FTL_SOX:
        case _ELogType::XFTL_SOX: return _MepuzelSystemOpXCPClass();
        default: return nb::handle();
    }
}

// ---------------------------------------------------------------------------------------------
// _Mepuzel
// ---------------------------------------------------------------------------------------------

bool _Mepuzel::IsInstance(nb::handle obj_) { return IsInstanceOf(obj_, _MepuzelClass()); }

void _Mepuzel::Init(nb::handle self_, nb::handle logType_, nb::handle errCode_, nb::handle taskName_,
                    nb::handle taskID_, nb::handle shortMsg_, nb::handle longMsg_, nb::handle sysOpXcp_,
                    nb::handle xcpTraceback_, nb::handle initByFE_, nb::handle xrn_) {
    MepuzelStateRef st = StateOrThrow(self_);
    st->__f = nb::none();

    nb::object logType = logType_.is_none() ? nb::cast(_ELogType::FTL) : nb::borrow(logType_);

    // Preconditions; each failed one is reported (silently in release mode).
    bool passed = true;
    if (!initByFE_.is_none()) {
        if (!IsFatalLog(initByFE_)) {
            passed = false;
            _Kenuva::_RaiseSystemExit(Fmt(_EGilado::eLogMsg_Mepuzel_TID_001, ClassName(initByFE_)));
        } else if (Truth(Get(initByFE_, "isInvalid"))) {
            passed = false;
            _Kenuva::_RaiseSystemExit(Fmt(_EGilado::eLogMsg_Mepuzel_TID_002));
        }
    }
    if (LogTypeOf(logType) == _ELogType::FTL_SOX && sysOpXcp_.is_none()) {
        passed = false;
        _Kenuva::_RaiseSystemExit(Fmt(_EGilado::eLogMsg_Mepuzel_TID_003));
    }

    nb::object fatalEntry = nb::none();
    if (passed && !initByFE_.is_none()) {
        fatalEntry = nb::borrow(initByFE_);  // adopted as it is
    } else if (passed) {
        nb::object cause = CausedBy(sysOpXcp_, xcpTraceback_, taskID_);
        fatalEntry = _FatalLogClass()(logType, nb::arg("errCode_") = errCode_, nb::arg("taskName_") = taskName_,
                                      nb::arg("taskID_") = taskID_, nb::arg("shortMsg_") = shortMsg_,
                                      nb::arg("longMsg_") = longMsg_, nb::arg("zunBaseXcp_") = cause,
                                      nb::arg("cloneby_") = nb::none(), nb::arg("xrn_") = xrn_);
        if (Truth(Get(fatalEntry, "isInvalid"))) {
            Get(fatalEntry, "CleanUp")();
            fatalEntry = nb::none();
        }
    }
    Enclose(self_, fatalEntry);
    InitFrameworkException(self_);
}

nb::object _Mepuzel::_enclosedFatalEntry(nb::handle self_) {
    MepuzelStateRef st = MepuzelState(self_);
    if (!st) return nb::none();
    // A fatal log cleaned up elsewhere is dropped; it is neither cleaned up nor unlinked here.
    if (st->__f.is_valid() && !st->__f.is_none() && Truth(Get(st->__f, "isInvalid"))) st->__f = nb::none();
    return OrNone(st->__f);
}

bool _Mepuzel::IsOfLogType(nb::handle self_, _ELogType logType_) {
    nb::object fe = Get(self_, "_enclosedFatalEntry");
    return !fe.is_none() && LogTypeOf(Get(fe, "logType")) == logType_;
}

nb::object _Mepuzel::FromFatalEntry(nb::handle self_, const char* member_) {
    nb::object fe = Get(self_, "_enclosedFatalEntry");
    return fe.is_none() ? nb::none() : Get(fe, member_);
}

bool _Mepuzel::_isClone(nb::handle self_) {
    nb::object fe = Get(self_, "_enclosedFatalEntry");
    return !fe.is_none() && Truth(Get(fe, "isClone"));
}

nb::object _Mepuzel::_CloneBase(nb::handle cls_, nb::handle self_) {
    nb::object fe = Get(self_, "_enclosedFatalEntry");
    if (fe.is_none()) return nb::none();
    nb::object entryClone = Get(fe, "_Clone")(nb::arg("bCalledByLogXcp_") = true);
    if (entryClone.is_none()) return nb::none();

    nb::object clone;
    nb::object extra = nb::none();  // a part made only for the construction
    if (Truth(Get(self_, "isNestedErrorException"))) {
        // The nested error's own constructor would prefix the short message a second time: the
        // clone adopts the entry clone as it is and encloses a clone of the nested exception.
        nb::object nested = Get(self_, "_nestedLogXcp");
        nb::object nestedClone = nested.is_none() ? nb::none() : Get(nested, "Clone")();
        clone = cls_.attr("__new__")(cls_);
        _MepuzelNestedError::InitClone(clone, entryClone, nestedClone);
    } else if (Truth(Get(self_, "isSystemOperationRaisedException"))) {
        // The entry clone carries its own clone of the caused-by exception; the one passed here
        // only satisfies the constructor's check.
        nb::object cause = Get(fe, "_causedBySystemException");
        extra = cause.is_none() ? nb::none() : Get(cause, "Clone")();
        clone = cls_(extra, nb::none(), nb::arg("initByFE_") = entryClone);
    } else {
        clone = cls_(Get(fe, "logType"), nb::arg("initByFE_") = entryClone);
    }
    if (!extra.is_none()) Get(extra, "CleanUp")();

    if (Get(clone, "_enclosedFatalEntry").is_none()) {
        Get(clone, "CleanUp")();
        Get(entryClone, "CleanUp")();
        return nb::none();
    }
    return clone;
}

bool _Mepuzel::_IsEqual(nb::handle self_, nb::handle rhs_) {
    if (!IsInstance(rhs_)) return false;
    if (self_.is(rhs_)) return true;
    nb::object f = FieldF(self_);
    nb::object rf = FieldF(rhs_);
    if (f.is_none()) return rf.is_none();
    return Truth(Get(f, "_IsEqual")(rf));
}

nb::object _Mepuzel::_DetachEnclosedFatalEntry(nb::handle self_) {
    nb::object f = FieldF(self_);
    if (f.is_none()) return nb::none();
    StateOrThrow(self_)->__f = nb::none();
    Get(f, "_SetMepuzel")(nb::none());
    return f;
}

nb::object _Mepuzel::_ToString(nb::handle self_) {
    nb::object fe = Get(self_, "_enclosedFatalEntry");
    if (fe.is_none() || Truth(Get(fe, "isInvalid"))) return nb::none();

    nb::object logType = Get(fe, "logType");
    std::optional<_EGilado> name;
    if (std::optional<_ELogType> lt = LogTypeOf(logType)) {
        switch (*lt) {
            case _ELogType::FTL: name = _EGilado::eMepuzel_TypeName_Fatal; break;
            case _ELogType::FTL_BU: name = _EGilado::eMepuzel_TypeName_BadUse; break;
            case _ELogType::FTL_IE: name = _EGilado::eMepuzel_TypeName_ImplError; break;
            case _ELogType::FTL_NIY: name = _EGilado::eMepuzel_TypeName_NotImplemented; break;
            case _ELogType::FTL_SOE: name = _EGilado::eMepuzel_TypeName_SystemOpERR; break;
            case _ELogType::FTL_SOX: name = _EGilado::eMepuzel_TypeName_SystemOpXCP; break;
            case _ELogType::FTL_NERR: name = _EGilado::eMepuzel_TypeName_NestedError; break;
            default: break;
        }
    }
    if (!name) {
        _Kenuva::_RaiseSystemExit(Fmt(_EGilado::eLogMsg_Mepuzel_TID_004, logType));
        return nb::none();
    }
    return Fmt(_EGilado::eMisc_Shared_FmtStr_009, _Runuti::GetText(*name), Get(fe, "ToString")());
}

void _Mepuzel::_CleanUp(nb::handle self_) {
    nb::object f = FieldF(self_);
    if (!f.is_none()) {
        Get(f, "CleanUp")();
        StateOrThrow(self_)->__f = nb::none();
    }
    _Kenuva::_CleanUp(self_);
}

// ---------------------------------------------------------------------------------------------
// _MepuzelNestedError
// ---------------------------------------------------------------------------------------------

void _MepuzelNestedError::Init(nb::handle self_, nb::handle mainXcp_, nb::handle nestedXcp_) {
    // The first failed check ends the checking, and the construction: a nested error without its
    // main fatal log has nothing to adopt and nothing to adapt, so it stays a log exception
    // without a fatal log (outside release mode the report has left already).
    auto refuse = [&](nb::object report_) {
        StateOrThrow(self_)->__f = nb::none();
        _Kenuva::_RaiseSystemExit(report_);
        InitFrameworkException(self_);
    };
    if (!_Mepuzel::IsInstance(mainXcp_))
        return refuse(Fmt(_EGilado::eLogMsg_Mepuzel_TID_005, ClassName(mainXcp_)));
    nb::object mainEntry = Get(mainXcp_, "_enclosedFatalEntry");
    if (mainEntry.is_none()) return refuse(Fmt(_EGilado::eLogMsg_Mepuzel_TID_006, ClassName(mainXcp_)));
    if (!_Mepuzel::IsInstance(nestedXcp_))
        return refuse(Fmt(_EGilado::eLogMsg_Mepuzel_TID_007, ClassName(nestedXcp_)));
    if (Get(nestedXcp_, "_enclosedFatalEntry").is_none()) return refuse(Fmt(_EGilado::eLogMsg_Mepuzel_TID_008));

    // Read before the fatal log is adapted.
    nb::object mainShortMsg = Get(mainEntry, "shortMessage");
    nb::object cleanupPermitted = Get(mainEntry, "_isCleanupPermitted");

    nb::object none = nb::none();
    _Mepuzel::Init(self_, nb::cast(_ELogType::FTL_NERR), none, none, none, none, none, none, none, mainEntry, none);
    if (Get(self_, "xcpType").is_none()) return;
    if (Get(self_, "_enclosedFatalEntry").is_none()) return;  // the base refused the main fatal log

    nb::object shortMsg = Fmt(_EGilado::eMisc_Shared_FmtStr_009, ClassName(self_), mainShortMsg);
    Get(mainEntry, "_Adapt")(nb::arg("logType_") = nb::cast(_ELogType::FTL_NERR), nb::arg("shortMsg_") = shortMsg,
                             nb::arg("bCleanupPermitted_") = cleanupPermitted);
    Get(self_, "_SetEnclosedLogXcp")(nestedXcp_);
}

void _MepuzelNestedError::InitClone(nb::handle self_, nb::handle entryClone_, nb::handle nestedClone_) {
    nb::object none = nb::none();
    _Mepuzel::Init(self_, nb::cast(_ELogType::FTL_NERR), none, none, none, none, none, none, none, entryClone_,
                   none);
    if (!nestedClone_.is_none()) Get(self_, "_SetEnclosedLogXcp")(nestedClone_);
}

nb::object _MepuzelNestedError::_nestedLogXcp(nb::handle self_) { return Get(self_, "_enclosedLogXcp"); }

}  // namespace tarvikrte
