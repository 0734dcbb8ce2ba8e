#pragma once
// Log exceptions: the framework exception that encloses one fatal log (_Mepuzel) and its seven
// kinds, one per group of fatal log types.
//
// The classes are real Python exception classes on _Kenuva (built when the module loads); their
// operations are C++ and their one field (the enclosed fatal log) lives in the instance's state
// object, a _MepuzelState. Like the framework exception, they serve the exception hooks
// (_XcpHooks(), kenuva.hpp) and ask hooks through XcpView, so a Python subclass overrides a hook
// by defining it on its class. The enclosed fatal log is asked through its C++ class.
//
// Creating one from C++ (the log manager): call its class, for example
//     nb::object lx = _MepuzelKindOf(_ELogType::FTL_BU)(nb::arg("errCode_") = code, ...);
// then raise it with RaiseXcp (kenuva.hpp). A Python `except _Mepuzel` catches it.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/fanibil.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/logs/kenuva.hpp"

namespace tarvikrte {

// The state of a log exception: the framework exception's fields and the enclosed fatal log.
struct TARVIK_API _MepuzelState : _ZunXcpState {
    nb::object __f;  // the enclosed _FatalLog, or none

    int Traverse(visitproc visit_, void* arg_) override;
    void Clear() override;
};

// The state of `self_` (created on first use; empty for an object that is no log exception, or
// whose state is a plain _ZunXcpState). The reference keeps the state alive while it is held.
using MepuzelStateRef = native::StateRef<_MepuzelState>;
TARVIK_API MepuzelStateRef MepuzelState(nb::handle self_);

class TARVIK_API _Mepuzel {
public:
    // The constructor; every argument may be none. A broken precondition is reported through
    // _Kenuva::_RaiseSystemExit (silent in release mode: no fatal log then, message "-").
    static void Init(nb::handle self_, nb::handle logType_, nb::handle errCode_, nb::handle taskName_,
                     nb::handle taskID_, nb::handle shortMsg_, nb::handle longMsg_, nb::handle sysOpXcp_,
                     nb::handle xcpTraceback_, nb::handle initByFE_, nb::handle xrn_);
    static bool IsInstance(nb::handle obj_);

    // The enclosed fatal log; one that has become invalid is dropped first (not cleaned up).
    static nb::object _enclosedFatalEntry(nb::handle self_);
    // Whether the enclosed fatal log has the log type `logType_` (the seven kind predicates).
    static bool IsOfLogType(nb::handle self_, _ELogType logType_);
    // Queries answered by the enclosed fatal log; none without a fatal log.
    static nb::object errorCode(nb::handle self_);
    static nb::object shortMessage(nb::handle self_);
    static nb::object _uniqueID(nb::handle self_);
    static nb::object _taskID(nb::handle self_);
    static nb::object _taskName(nb::handle self_);
    static nb::object _callstack(nb::handle self_);
    static nb::object _causedBySystemException(nb::handle self_);
    static bool _isClone(nb::handle self_);

    // A new log exception of class `cls_` around a clone of `self_`'s fatal log, or none.
    static nb::object _CloneBase(nb::handle cls_, nb::handle self_);
    static bool _IsEqual(nb::handle self_, nb::handle rhs_);
    static nb::object _DetachEnclosedFatalEntry(nb::handle self_);
    static nb::object _ToString(nb::handle self_);
    static void _CleanUp(nb::handle self_);
};

class TARVIK_API _MepuzelNestedError {
public:
    // Adopts the fatal log of `mainXcp_` (retyped FTL_NERR, short message prefixed) and encloses
    // `nestedXcp_`. After a failed check it ends as a log exception without a fatal log.
    static void Init(nb::handle self_, nb::handle mainXcp_, nb::handle nestedXcp_);
    // The clone's construction: adopts `entryClone_` as it is and encloses `nestedClone_` (may
    // be none).
    static void InitClone(nb::handle self_, nb::handle entryClone_, nb::handle nestedClone_);
    static nb::object _nestedLogXcp(nb::handle self_);
};

// The Python classes, available once the module has loaded (invalid handles before).
TARVIK_API nb::handle _MepuzelClass();
TARVIK_API nb::handle _MepuzelFatalClass();
TARVIK_API nb::handle _MepuzelBadUseClass();
TARVIK_API nb::handle _MepuzelImplErrorClass();
TARVIK_API nb::handle _MepuzelNotImplementedClass();
TARVIK_API nb::handle _MepuzelSystemOpERRClass();
TARVIK_API nb::handle _MepuzelSystemOpXCPClass();
TARVIK_API nb::handle _MepuzelNestedErrorClass();
// Registers a class under its name (done by the module face).
TARVIK_API void _RegisterMepuzelClass(const char* name_, nb::handle cls_);

// The class map of the error-report processor: the kind created for a fatal log type (FTL, FTL_BU,
// FTL_IE, FTL_NIY, FTL_SOE, FTL_SOX, XFTL, XFTL_SOX); an invalid handle for every other type
// (FTL_NERR included: nested errors are built from two log exceptions).
TARVIK_API nb::handle _MepuzelKindOf(_ELogType logType_);

}  // namespace tarvikrte
