#pragma once
// Callback signature checks: whether a user callback's parameter list fits the way the framework
// will call it, with an optional user-error log (UE_00034) about the mismatch.
//
// _CallableSignature is a real subclass of the host's inspect.Signature, built with native::PyClass
// when it is first used (importing inspect is left to the processes that check callbacks): the host's factory `from_callable` is called on it, so the host builds every
// record through this class's constructor. The class adds one slot, the callback kind the record
// was made for (`_CallableSignature__cid`). Every check introspects the callable anew; nothing is
// cached and nothing raises an error of its own. Errors of the host's introspection (no signature
// can be determined) and of arguments of the wrong type pass to the caller unchanged.
//
// Threads: no state; every operation runs in the caller's thread and requires the GIL.
#include <nanobind/nanobind.h>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/fwenum.hpp"

namespace tarvikrte {

// Python name of the module that binds the class.
inline constexpr const char* MUZUK_MODULE = "tarvikrte._rfw.fwssys.fwcore.base.muzuk";

// The predefined callback kinds (a host IntEnum with unique values).
#define TVK_PREDEFINED_CALLABLE_ID_MEMBERS(X)                                                      \
    X(eDontCare, 0) X(eSetupXtbl, 1) X(eTearDownXtbl, 2) X(eRunXtbl, 3) X(eProcExtMsg, 4) X(eProcIntMsg, 5) \
    X(eXProcessTgt, 6)
TARVIK_DECLARE_ENUM(_EPredefinedCallableID, int, IntEnum, true, TVK_PREDEFINED_CALLABLE_ID_MEMBERS)

class TARVIK_API _CallableSignature {
public:
    _CallableSignature() = delete;

    // The Python class (built on first use).
    static nb::handle Class();

    // Constructor of the Python class: `__cid` None, then the base's initialisation.
    static void Init(nb::handle self_, nb::handle parameters_, nb::handle returnAnnotation_,
                     nb::handle validateParameters_);
    // "<compact name of the kind><parameter list>"; without a kind, the parameter list alone.
    static nb::object ToStr(nb::handle self_);
    // `__cid`: the kind the record was made for, or None.
    static nb::object callableID(nb::handle self_);

    static bool IsCallback(nb::handle callable_, bool bCheckOnMethodOrFunc_ = true);
    static bool IsFunction(nb::handle callable_);
    static bool IsInstanceMethod(nb::handle callable_);

    static bool IsSignatureMatchingRunExecutableCallback(nb::handle callable_, bool bDoLogOnError_ = true);
    static bool IsSignatureMatchingSetupExecutableCallback(nb::handle callable_, bool bDoLogOnError_ = true);
    static bool IsSignatureMatchingTearDownExecutableCallback(nb::handle callable_, bool bDoLogOnError_ = true);
    static bool IsSignatureMatchingProcessExternalMessageCallback(nb::handle callable_, bool bDoLogOnError_ = true);
    static bool IsSignatureMatchingProcessInternalMessageCallback(nb::handle callable_, bool bDoLogOnError_ = true);
    static bool IsSignatureMatchingXProcessTargetCallback(nb::handle callable_, bool bDoLogOnError_ = true);

    // `callableID_` is taken on trust (a member of _EPredefinedCallableID): anything else makes
    // the host fail on first use. The C++ overload names the member directly.
    static bool CheckSignature(nb::handle callableID_, nb::handle callable_, bool bDoLogOnError_ = true);
    static bool CheckSignature(_EPredefinedCallableID callableID_, nb::handle callable_, bool bDoLogOnError_ = true);
    // `minPosParamsCount_` is compared with the host's comparison (an integer, taken on trust).
    static bool CheckSignatureParamsCount(nb::handle callable_, nb::handle minPosParamsCount_, bool bIgnoreTail_,
                                          bool bDoLogOnError_ = false);

    // The class-private operations (`_CallableSignature__X` in Python).
    static bool _IsParamOptional(nb::handle param_);
    static nb::object _CreateInstance(nb::handle callableID_, nb::handle callable_, bool bCheckOnMethodOrFunc_ = true);
    static void _DoLogError(nb::handle callableID_, nb::handle callable_, bool bCheckOnMethodOrFunc_ = true);
    static nb::object _GetParameter(nb::handle self_, nb::handle idx_);
    static bool _CheckSignature(nb::handle self_);
    static bool _CheckSignatureParamsCount(nb::handle self_, nb::handle minPosParamsCount_, bool bIgnoreTail_);

    // Set once by the module face when it has built the class.
    static void _SetClass(nb::handle cls_);
};

}  // namespace tarvikrte

TARVIK_ENUM_CASTER(tarvikrte::_EPredefinedCallableID)
