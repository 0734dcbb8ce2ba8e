#pragma once
// Exception types: the kind enumeration, the two roots, the framework exception, the wrapped
// system exception, the task exceptions and the predicates that tell them apart.
//
// The classes are real Python exception classes (built on the host's Exception when the module
// loads); their operations are C++ and their fields live in one bound state object per instance
// (_ZunXcpState). The framework exception answers its accessors through hooks that its
// subclasses serve (the log exceptions, the die exception, the virtual system exit, the wrapped
// system exception). Those are the hooks of _XcpHooks(): every class defines its own with
// PyClass::Hook, and C++ code asks them of an exception through XcpView, which runs the C++
// implementation of the instance's class directly and a Python override only where a Python
// subclass defines one.
//
// Raising from C++: build the instance by calling its class, then _LogUtil::_RaiseException or
// RaiseXcp() below; catching in C++: catch nb::python_error and test e.value() with the predicates.
#include <nanobind/nanobind.h>
// Every unit that includes this header converts std::string alike (one caster per program).
#include <nanobind/stl/string.h>
#include <cstddef>
#include <optional>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/fwenum.hpp"
#include "tarvikrte/_native/pyclass.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"

namespace tarvikrte {

// 10..13 framework kinds, 40/41 task kinds, 100..112 wrapped system exceptions.
#define TVK_EZUNXCPTYPE_MEMBERS(X)            \
    X(eVSystemExitException, 10)              \
    X(eDieException, 11)                      \
    X(eMepuzel, 12)                           \
    X(eInternalErrorException, 13)            \
    X(eXTaskException, 40)                    \
    X(eXTaskDieException, 41)                 \
    X(eBaseException, 100)                    \
    X(eBaseExceptionAssertionErrorr, 101)     \
    X(eBaseExceptionAttributeError, 102)      \
    X(eBaseExceptionNameError, 103)           \
    X(eBaseExceptionOSError, 104)             \
    X(eBaseExceptionPermissionError, 105)     \
    X(eBaseExceptionSyntaxError, 106)         \
    X(eBaseExceptionSystemError, 107)         \
    X(eBaseExceptionSystemExit, 108)          \
    X(eBaseExceptionTypeError, 109)           \
    X(eBaseExceptionFileNotFoundError, 110)   \
    X(eBaseExceptionKeyboardInterrupt, 111)   \
    X(eBaseExceptionVSystemExit, 112)
TARVIK_DECLARE_ENUM(_EZunXcpType, int, Enum, true, TVK_EZUNXCPTYPE_MEMBERS)

// --- _EZunXcpType ----------------------------------------------------------------------------

// The member name without "eBaseException" for the wrapped kinds above eBaseException, otherwise
// without its first character.
TARVIK_API std::string compactName(_EZunXcpType t_);
TARVIK_API const char* memberName(_EZunXcpType t_);
inline constexpr bool _isXTaskException(_EZunXcpType t_) { return t_ == _EZunXcpType::eXTaskException; }
inline constexpr bool _isXTaskDieException(_EZunXcpType t_) { return t_ == _EZunXcpType::eXTaskDieException; }
inline constexpr bool _isLogXcp(_EZunXcpType t_) { return t_ == _EZunXcpType::eMepuzel; }
inline constexpr bool _isDieXcp(_EZunXcpType t_) { return t_ == _EZunXcpType::eDieException; }
inline constexpr bool _isInternalErrorXcp(_EZunXcpType t_) { return t_ == _EZunXcpType::eInternalErrorException; }
inline constexpr bool _isVSystemExitXcp(_EZunXcpType t_) { return t_ == _EZunXcpType::eVSystemExitException; }
inline constexpr bool _isBaseException(_EZunXcpType t_) {
    return static_cast<int>(t_) >= static_cast<int>(_EZunXcpType::eBaseException);
}
inline constexpr bool _isBaseExceptionAtrributeError(_EZunXcpType t_) {
    return t_ == _EZunXcpType::eBaseExceptionAttributeError;
}

// --- Per-instance state ----------------------------------------------------------------------

// The fields of every class of the hierarchy. A null object is the empty value. A subclass built
// elsewhere may derive from it (bound with nb::class_<Derived, _ZunXcpState>) and set its own
// state before it calls the base initialiser, which then keeps it.
struct TARVIK_API _ZunXcpState {
    virtual ~_ZunXcpState() = default;

    // _ZunXcpRootImpl
    std::optional<_EZunXcpType> _eXcpType;
    nb::object _xcpMsg;
    nb::object _tb;
    nb::object _cst;
    // _Kenuva
    nb::object __enclXcp;
    // _ZunBaseException
    nb::object __taskID;
    nb::object __uniqueID;
    // _XTaskXcpImpl
    nb::object __ec;
    nb::object __uid;
    // _XTaskXcpBase
    nb::object __xcp;

    // For the host's cycle collector.
    virtual int Traverse(visitproc visit_, void* arg_);
    virtual void Clear();
};

// The state of `self`, created on first use; a TypeError for an object outside the hierarchy.
// The reference keeps the state alive while it is held.
using XcpStateRef = native::StateRef<_ZunXcpState>;
TARVIK_API XcpStateRef XcpState(nb::handle self_);

// --- Hooks -----------------------------------------------------------------------------------

// The queries and operations that the runtime asks of an exception and that a subclass may serve
// itself: P a read-only property, M an operation without arguments, M1 one with the argument named.
#define TVK_XCP_HOOKS(P, M, M1)                                                                      \
    /* the roots and the task exceptions */                                                         \
    P(_isDieXcp) P(uniqueID) P(message) P(errorCode) P(callstack) P(traceback)                       \
    P(_isXTaskDieException) P(_message) P(_callstack) P(_traceback) P(_exceptionTypeName)            \
    P(_eExceptionType) P(_errorCode)                                                                 \
    /* the framework exception */                                                                   \
    P(isZunBaseXcp) P(dtaskUID) P(xcpType) P(shortMessage) P(_isLogXcp) P(_isVSystemExitXcp)         \
    P(_isClone) P(_uniqueID) P(_taskID) P(_taskName) P(_enclosedFatalEntry) P(_enclosedXcp)          \
    P(_enclosedLogXcp) P(_nestedLogXcp)                                                              \
    M(Clone) M(ToString) M(CleanUp) M(_ToString) M(_CleanUp) M(_Clone)                               \
    M1(_SetEnclosedLogXcp, enclXcp_) M1(_IsEqual, rhs_)                                              \
    /* the log exceptions */                                                                        \
    P(isNestedErrorException) P(isSystemOperationRaisedException)

#define TVK_XCP_HOOK_ID_(name, ...) name,
enum class _XcpHook : std::size_t { TVK_XCP_HOOKS(TVK_XCP_HOOK_ID_, TVK_XCP_HOOK_ID_, TVK_XCP_HOOK_ID_) };
#undef TVK_XCP_HOOK_ID_

// The table of the hooks, shared by every module that binds an exception class.
TARVIK_API native::HookTable& _XcpHooks();

// An exception (or any object) as C++ code asks it: each query or operation reaches what the
// host would reach for `xcp_.name`, the C++ implementation directly unless the object's class
// serves the hook in Python (an object outside the hierarchy answers through its attributes).
// Needs the GIL; what a Python override raises passes as nb::python_error.
class TARVIK_API XcpView {
public:
    explicit XcpView(nb::handle xcp_) : x_(xcp_) {}

    nb::object Call(_XcpHook h_, nb::handle arg_ = nb::handle()) const {
        return _XcpHooks().Call(x_, static_cast<std::size_t>(h_), arg_);
    }
    bool Test(_XcpHook h_, nb::handle arg_ = nb::handle()) const { return native::Truth(Call(h_, arg_)); }
    // Whether the object has the hook at all (the comparison hook is optional).
    bool Has(_XcpHook h_) const { return _XcpHooks().Has(x_, static_cast<std::size_t>(h_)); }

    nb::object uniqueID() const { return Call(_XcpHook::uniqueID); }
    nb::object dtaskUID() const { return Call(_XcpHook::dtaskUID); }
    nb::object message() const { return Call(_XcpHook::message); }
    nb::object shortMessage() const { return Call(_XcpHook::shortMessage); }
    nb::object errorCode() const { return Call(_XcpHook::errorCode); }
    nb::object traceback() const { return Call(_XcpHook::traceback); }
    nb::object callstack() const { return Call(_XcpHook::callstack); }
    // The kind: nothing when empty (or no member).
    std::optional<_EZunXcpType> xcpType() const;
    bool isZunBaseXcp() const { return Test(_XcpHook::isZunBaseXcp); }
    bool _isLogXcp() const { return Test(_XcpHook::_isLogXcp); }
    bool _isDieXcp() const { return Test(_XcpHook::_isDieXcp); }
    bool _isVSystemExitXcp() const { return Test(_XcpHook::_isVSystemExitXcp); }
    nb::object _enclosedXcp() const { return Call(_XcpHook::_enclosedXcp); }
    nb::object _enclosedLogXcp() const { return Call(_XcpHook::_enclosedLogXcp); }
    nb::object _enclosedFatalEntry() const { return Call(_XcpHook::_enclosedFatalEntry); }
    nb::object _nestedLogXcp() const { return Call(_XcpHook::_nestedLogXcp); }

    nb::object Clone() const { return Call(_XcpHook::Clone); }
    nb::object ToString() const { return Call(_XcpHook::ToString); }
    void CleanUp() const { Call(_XcpHook::CleanUp); }
    void _SetEnclosedLogXcp(nb::handle enclXcp_) const { Call(_XcpHook::_SetEnclosedLogXcp, enclXcp_); }

private:
    nb::handle x_;
};

// --- Classes ---------------------------------------------------------------------------------

// The Python classes, available once the module has loaded.
TARVIK_API nb::handle _ZunXcpRootBaseClass();
TARVIK_API nb::handle _ZunXcpRootImplClass();
TARVIK_API nb::handle _KenuvaClass();
TARVIK_API nb::handle _ZunBaseExceptionClass();
TARVIK_API nb::handle _XTaskXcpImplClass();
TARVIK_API nb::handle _XTaskXcpBaseClass();

class TARVIK_API _ZunXcpRootBase {
public:
    // The host exception's argument list becomes (xcpMsg_,).
    static void Init(nb::handle self_, nb::handle xcpMsg_);
};

class TARVIK_API _ZunXcpRootImpl {
public:
    static void Init(nb::handle self_, nb::handle eXcpType_, nb::handle xcpMsg_, nb::handle tb_, nb::handle cst_);
};

class TARVIK_API _Kenuva {
public:
    // Checked construction; a broken precondition is reported through _RaiseSystemExit.
    static void Init(nb::handle self_, nb::handle eXcpType_, nb::handle xcpMsg_, nb::handle tb_,
                     nb::handle enclXcp_);
    static bool IsInstance(nb::handle obj_);

    // Silent in release mode; otherwise raises the host's SystemExit with `msg_`.
    static void _RaiseSystemExit(nb::handle msg_);
    static void _DepInjection(_EDepInjCmd dinjCmd_, bool bRelMode_);
    static bool _IsReleaseModeEnabled();  // `__bRM`

    // The framework exception's own accessors and operations (the implementations its class
    // defines; each asks the hooks of `self_` through XcpView).
    static bool isZunBaseXcp(nb::handle self_);
    static nb::object errorCode(nb::handle self_);
    // The answer of `pred_` for the kind, false without a kind.
    static bool KindPredicate(nb::handle self_, bool (*pred_)(_EZunXcpType));
    static bool Equals(nb::handle self_, nb::handle rhs_);
    // The text conversion: ToString; the message when that is no text; "-" without a message.
    static nb::object __str__(nb::handle self_);
    static void _SetEnclosedLogXcp(nb::handle self_, nb::handle enclXcp_);

    // The framework exception's own hooks (what a subclass falls back on).
    static nb::object _enclosedFatalEntry(nb::handle self_);
    static nb::object _enclosedXcp(nb::handle self_);
    static nb::object _enclosedLogXcp(nb::handle self_);
    static void _CleanUp(nb::handle self_);
};

class TARVIK_API _ZunBaseException {
public:
    // A new wrapper of the caught host exception `baseXcp_` (a call of the Python class).
    static nb::object Create(nb::handle baseXcp_, nb::handle tb_ = nb::none(), nb::handle taskID_ = nb::none());
    static void Init(nb::handle self_, nb::handle baseXcp_, nb::handle tb_, nb::handle taskID_);
    static bool IsInstance(nb::handle obj_);
    // The kind of a caught host exception that is no framework exception.
    static _EZunXcpType MapKind(nb::handle baseXcp_);

    static bool _IsEqual(nb::handle self_, nb::handle rhs_);
    static void _SetTaskID(nb::handle self_, nb::handle taskID_);
    static nb::object _Clone(nb::handle self_);
    static nb::object _ToString(nb::handle self_);
    static void _CleanUp(nb::handle self_);
};

class TARVIK_API _XTaskXcpImpl {
public:
    static void Init(nb::handle self_, nb::handle uid_, nb::handle xm_, nb::handle ec_, nb::handle tb_,
                     nb::handle cst_, nb::handle clone_, nb::handle bDieXcp_);
    static nb::object ToString(nb::handle self_);
};

class TARVIK_API _XTaskXcpBase {
public:
    static void Init(nb::handle self_, nb::handle xcp_);
    // An _XTaskXcpImpl unchanged; anything else becomes a task exception with its text as message.
    static nb::object __Validate(nb::handle xcp_);
    // The wrapped implementation.
    static nb::object Wrapped(nb::handle self_);
};

// Registers the Python class of the hierarchy named `name_` (done by the module face).
TARVIK_API void _RegisterXcpClass(const char* name_, nb::handle cls_);

// Raises `xcp_` (an exception instance) as a Python exception from C++.
[[noreturn]] TARVIK_API void RaiseXcp(nb::handle xcp_);

// --- Predicates ------------------------------------------------------------------------------

TARVIK_API bool _HMETA(nb::handle xcp_);
TARVIK_API bool _IsLogXcp(nb::handle xx_);
TARVIK_API bool _IsXTXcp(nb::handle xx_);
TARVIK_API bool _IsXTDieXcp(nb::handle xx_);

// The public task exception's class and where an instance keeps the wrapper (_XTaskXcpBase) it
// answers from (the byte offset of its slot), registered once by the API glue's face: the die
// query of such an exception asks its wrapper.
TARVIK_API void _RegisterPublicTaskXcpLayout(PyTypeObject* cls_, Py_ssize_t wrapperSlot_);

}  // namespace tarvikrte

TARVIK_ENUM_CASTER(tarvikrte::_EZunXcpType)
