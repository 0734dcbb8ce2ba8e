#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/logs/mepuzel.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include "tarvikrte/_native/pyclass.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/logs/zarlez.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_native/unitprelude.hpp"

namespace tarvikrte {

namespace {

// ---------------------------------------------------------------------------------------------
// Small helpers
// ---------------------------------------------------------------------------------------------

using H = _XcpHook;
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

// The fatal log of the field (always a fatal log, or none) as C++ sees it.
std::shared_ptr<_FatalLog> FatalLogOf(nb::handle fe_) { return _InterfaceOf<_FatalLog>(fe_); }

// A query of the fatal log that the hook _enclosedFatalEntry answers: the fatal log's own, asked in
// C++; an object that a Python override answers instead is asked for its attribute `name_`.
template <class Query>
nb::object AskEntry(nb::handle fe_, const char* name_, Query query_) {
    if (IsNone(fe_)) return nb::none();
    if (std::shared_ptr<_FatalLog> f = FatalLogOf(fe_)) return query_(*f);
    return fe_.attr(name_);
}

// The clone, and the clean-up, of an enclosed entry that is no fatal log of the runtime (what a
// Python override of the hook answers instead), through its own operations.
nb::object ForeignEntryClone(nb::handle fe_) { return fe_.attr("_Clone")(nb::arg("bCalledByLogXcp_") = true); }
void ForeignEntryCleanUp(nb::handle fe_) { fe_.attr("CleanUp")(); }

nb::object Py(std::optional<_ELogType> t_) { return t_ ? native::ToPy(*t_) : nb::none(); }
nb::object Py(std::optional<bool> b_) { return b_ ? nb::object(nb::bool_(*b_)) : nb::none(); }

// The fatal log's log type.
nb::object EntryLogType(nb::handle fe_) {
    return AskEntry(fe_, "logType", [](_FatalLog& f) { return Py(f.logType()); });
}

// The fatal log's text form.
nb::object EntryText(nb::handle fe_) {
    return AskEntry(fe_, "ToString", [](_FatalLog& f) {
        return f.ToString(nb::steal<nb::args>(PyTuple_New(0)), nb::steal<nb::kwargs>(PyDict_New()));
    });
}

// The text of the exception message: a log exception's message is always a text ("-" when the
// fatal log has none to give).
nb::object MessageOf(nb::handle fatalEntry_) {
    std::shared_ptr<_FatalLog> f = FatalLogOf(fatalEntry_);
    nb::object msg = f ? f->message() : nb::none();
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
    if (std::shared_ptr<_FatalLog> f = FatalLogOf(fatalEntry_)) f->_SetMepuzel(self_);
}

// The caused-by exception of a new fatal log: none, a wrapped system exception as it is, or a
// new wrapper of the host exception. A wrapper that refused its argument (no kind) wraps
// nothing: it is cleaned up and none is answered, so that an FTL_SOX log without a real cause
// is refused by the fatal log.
nb::object CausedBy(nb::handle sysOpXcp_, nb::handle xcpTraceback_, nb::handle taskID_) {
    if (sysOpXcp_.is_none()) return nb::none();
    if (_ZunBaseException::IsInstance(sysOpXcp_)) return nb::borrow(sysOpXcp_);
    nb::object wrapped = _ZunBaseException::Create(sysOpXcp_, xcpTraceback_, taskID_);
    if (!XcpView(wrapped).xcpType()) {
        XcpView(wrapped).CleanUp();
        return nb::none();
    }
    return wrapped;
}

// A new instance of the exception class `cls_` whose constructor has not run.
nb::object NewUninitialised(nb::handle cls_) {
    if (!PyType_Check(cls_.ptr())) throw nb::type_error("a log exception class is expected");
    auto* type = reinterpret_cast<PyTypeObject*>(cls_.ptr());
    nb::object noArgs = nb::steal(PyTuple_New(0));
    PyObject* obj = type->tp_new(type, noArgs.ptr(), nullptr);
    if (obj == nullptr) throw nb::python_error();
    return nb::steal(obj);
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
    return native::AttachState<_MepuzelState>(self_);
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
        } else if (std::shared_ptr<_FatalLog> f = FatalLogOf(initByFE_); !f || f->isInvalid()) {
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
        std::shared_ptr<_FatalLog> f = FatalLogOf(fatalEntry);
        if (!f || f->isInvalid()) {
            if (f) f->CleanUp();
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
    if (std::shared_ptr<_FatalLog> f = FatalLogOf(st->__f); f && f->isInvalid()) st->__f = nb::none();
    return OrNone(st->__f);
}

bool _Mepuzel::IsOfLogType(nb::handle self_, _ELogType logType_) {
    nb::object fe = XcpView(self_)._enclosedFatalEntry();
    return !fe.is_none() && LogTypeOf(EntryLogType(fe)) == logType_;
}

nb::object _Mepuzel::errorCode(nb::handle self_) {
    return AskEntry(XcpView(self_)._enclosedFatalEntry(), "errorCode", [](_FatalLog& f) { return f.errorCode(); });
}
nb::object _Mepuzel::shortMessage(nb::handle self_) {
    return AskEntry(XcpView(self_)._enclosedFatalEntry(), "shortMessage",
                    [](_FatalLog& f) { return f.shortMessage(); });
}
nb::object _Mepuzel::_uniqueID(nb::handle self_) {
    return AskEntry(XcpView(self_)._enclosedFatalEntry(), "uniqueID", [](_FatalLog& f) { return f.uniqueID(); });
}
nb::object _Mepuzel::_taskID(nb::handle self_) {
    return AskEntry(XcpView(self_)._enclosedFatalEntry(), "dtaskUID", [](_FatalLog& f) { return f.dtaskUID(); });
}
nb::object _Mepuzel::_taskName(nb::handle self_) {
    return AskEntry(XcpView(self_)._enclosedFatalEntry(), "dtaskName", [](_FatalLog& f) { return f.dtaskName(); });
}
nb::object _Mepuzel::_callstack(nb::handle self_) {
    return AskEntry(XcpView(self_)._enclosedFatalEntry(), "callstack", [](_FatalLog& f) { return f.callstack(); });
}
nb::object _Mepuzel::_causedBySystemException(nb::handle self_) {
    return AskEntry(XcpView(self_)._enclosedFatalEntry(), "_causedBySystemException",
                    [](_FatalLog& f) { return f._causedBySystemException(); });
}

bool _Mepuzel::_isClone(nb::handle self_) {
    nb::object fe = XcpView(self_)._enclosedFatalEntry();
    return Truth(AskEntry(fe, "isClone", [](_FatalLog& f) { return nb::bool_(f.isClone()); }));
}

nb::object _Mepuzel::_CloneBase(nb::handle cls_, nb::handle self_) {
    XcpView x(self_);
    nb::object fe = x._enclosedFatalEntry();
    if (fe.is_none()) return nb::none();
    std::shared_ptr<_FatalLog> f = FatalLogOf(fe);
    nb::object entryClone = f ? f->_ClonePy(true) : ForeignEntryClone(fe);
    if (entryClone.is_none()) return nb::none();

    nb::object clone;
    nb::object extra = nb::none();  // a part made only for the construction
    if (x.Test(H::isNestedErrorException)) {
        // The nested error's own constructor would prefix the short message a second time: the
        // clone adopts the entry clone as it is and encloses a clone of the nested exception.
        nb::object nested = x._nestedLogXcp();
        nb::object nestedClone = nested.is_none() ? nb::none() : XcpView(nested).Clone();
        clone = NewUninitialised(cls_);
        _MepuzelNestedError::InitClone(clone, entryClone, nestedClone);
    } else if (x.Test(H::isSystemOperationRaisedException)) {
        // The entry clone carries its own clone of the caused-by exception; the one passed here
        // only satisfies the constructor's check.
        nb::object cause = AskEntry(fe, "_causedBySystemException",
                                    [](_FatalLog& e) { return e._causedBySystemException(); });
        extra = cause.is_none() ? nb::none() : XcpView(cause).Clone();
        clone = cls_(extra, nb::none(), nb::arg("initByFE_") = entryClone);
    } else {
        clone = cls_(EntryLogType(fe), nb::arg("initByFE_") = entryClone);
    }
    if (!extra.is_none()) XcpView(extra).CleanUp();

    if (XcpView(clone)._enclosedFatalEntry().is_none()) {
        XcpView(clone).CleanUp();
        if (std::shared_ptr<_FatalLog> c = FatalLogOf(entryClone)) c->CleanUp();
        else ForeignEntryCleanUp(entryClone);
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
    std::shared_ptr<_FatalLog> fl = FatalLogOf(f);
    return fl && fl->_IsEqual(rf);
}

nb::object _Mepuzel::_DetachEnclosedFatalEntry(nb::handle self_) {
    nb::object f = FieldF(self_);
    if (f.is_none()) return nb::none();
    StateOrThrow(self_)->__f = nb::none();
    if (std::shared_ptr<_FatalLog> fl = FatalLogOf(f)) fl->_SetMepuzel(nb::none());
    return f;
}

nb::object _Mepuzel::_ToString(nb::handle self_) {
    nb::object fe = XcpView(self_)._enclosedFatalEntry();
    if (fe.is_none() || Truth(AskEntry(fe, "isInvalid", [](_FatalLog& f) { return nb::bool_(f.isInvalid()); })))
        return nb::none();

    nb::object logType = EntryLogType(fe);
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
    return Fmt(_EGilado::eMisc_Shared_FmtStr_009, _Runuti::GetText(*name), EntryText(fe));
}

void _Mepuzel::_CleanUp(nb::handle self_) {
    nb::object f = FieldF(self_);
    if (!f.is_none()) {
        if (std::shared_ptr<_FatalLog> fl = FatalLogOf(f)) fl->CleanUp();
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
    nb::object mainEntry = XcpView(mainXcp_)._enclosedFatalEntry();
    if (mainEntry.is_none()) return refuse(Fmt(_EGilado::eLogMsg_Mepuzel_TID_006, ClassName(mainXcp_)));
    if (!_Mepuzel::IsInstance(nestedXcp_))
        return refuse(Fmt(_EGilado::eLogMsg_Mepuzel_TID_007, ClassName(nestedXcp_)));
    if (XcpView(nestedXcp_)._enclosedFatalEntry().is_none()) return refuse(Fmt(_EGilado::eLogMsg_Mepuzel_TID_008));

    // Read before the fatal log is adapted.
    nb::object mainShortMsg = AskEntry(mainEntry, "shortMessage", [](_FatalLog& f) { return f.shortMessage(); });
    nb::object cleanupPermitted =
        AskEntry(mainEntry, "_isCleanupPermitted", [](_FatalLog& f) { return Py(f._isCleanupPermitted()); });

    nb::object none = nb::none();
    _Mepuzel::Init(self_, nb::cast(_ELogType::FTL_NERR), none, none, none, none, none, none, none, mainEntry, none);
    XcpView x(self_);
    if (!x.xcpType()) return;
    if (x._enclosedFatalEntry().is_none()) return;  // the base refused the main fatal log

    // Adopted, so a fatal log: its log type and short message change and its clean-up permission
    // is given again.
    nb::object shortMsg = Fmt(_EGilado::eMisc_Shared_FmtStr_009, ClassName(self_), mainShortMsg);
    if (std::shared_ptr<_FatalLog> f = FatalLogOf(mainEntry))
        f->_Adapt(nb::cast(_ELogType::FTL_NERR), shortMsg, nb::handle(), cleanupPermitted);
    x._SetEnclosedLogXcp(nestedXcp_);
}

void _MepuzelNestedError::InitClone(nb::handle self_, nb::handle entryClone_, nb::handle nestedClone_) {
    nb::object none = nb::none();
    _Mepuzel::Init(self_, nb::cast(_ELogType::FTL_NERR), none, none, none, none, none, none, none, entryClone_,
                   none);
    if (!nestedClone_.is_none()) XcpView(self_)._SetEnclosedLogXcp(nestedClone_);
}

nb::object _MepuzelNestedError::_nestedLogXcp(nb::handle self_) { return XcpView(self_)._enclosedLogXcp(); }

}  // namespace tarvikrte
