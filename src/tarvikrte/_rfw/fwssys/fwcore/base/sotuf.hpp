#pragma once
// _Sotuf: the callback wrapper through which the framework holds, compares and calls every user
// or framework callback.
//
// A callback is given as a spec: a source object and, optionally, the name of an attribute of
// it. The wrapper evaluates the callback's spec once, in its constructor, into a kind
// (_ECIFSpecType), a source, the callable and a name, classifying user callables with the host's
// introspection (inspect.isfunction / ismethod / ismodule / isclass, sys.modules, callable()).
// A refused spec leaves an invalid wrapper (all four fields None); refusals are reported
// through the task API's logging interface (tomvar::_LogOEC) and never raise.
//
// The wrapper compares and hashes by its four fields, clones itself, and is called in place of
// the callback with any arguments; what the callee raises reaches the caller unchanged. Invoke
// takes the GIL itself, so worker threads may call a wrapper without holding it; its answer is
// a Python object, which such a caller keeps or drops only under the GIL.
//
// The wrapper is an object of the object protocol (_AbsSlotsObject): CleanUp runs _CleanUp once,
// ToString and the host's text conversion render through _ToString.
//
// Ownership: instances are shared (std::shared_ptr); the Python object and C++ owners share one
// wrapper. Threads: a wrapper holds no lock and is written only by its constructor and clean-up;
// it belongs to one owner at a time (clean-up while another thread calls it is not guarded).
// Everything but Invoke requires the GIL.
#include <nanobind/nanobind.h>
#include <memory>
#include <optional>
#include <utility>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/fwenum.hpp"
#include "tarvikrte/_native/gil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif.hpp"

namespace tarvikrte {

// Python name of the module that binds the class.
inline constexpr const char* SOTUF_MODULE = "tarvikrte._rfw.fwssys.fwcore.base.sotuf";

// The kinds of callback spec (on _FwIntEnum, unique values).
#define TVK_CIF_SPEC_TYPE_MEMBERS(X)                                                                   \
    X(eInvalid, 0) X(eByFunction, 1) X(eByModuleFunction, 2) X(eByStaticMethod, 3) X(eByInstanceMethod, 4) \
    X(eByCallableIF, 5) X(eByCallableInstance, 6) X(eByCallableClass, 7)
TARVIK_DECLARE_ENUM(_ECIFSpecType, int, FwIntEnum, true, TVK_CIF_SPEC_TYPE_MEMBERS)

class _Sotuf;
using _SotufPtr = std::shared_ptr<_Sotuf>;

class TARVIK_API _Sotuf : public _AOHooks<_AbsSlotsObject> {
public:
    // The evaluation result: (kind, source, callable, name). Refused: (eInvalid, None, None, None).
    struct TARVIK_API Spec {
        _ECIFSpecType st = _ECIFSpecType::eInvalid;
        nb::object s = nb::none();
        nb::object f = nb::none();
        nb::object fn = nb::none();
    };

    // Evaluates (`ifsource_`, `methodName_`) unless `cloneBy_` is given, which is copied instead
    // (a `cloneBy_` that is no valid wrapper is reported with FE_00070 and leaves the new wrapper
    // cleaned up). Null handles count as None. Requires the GIL.
    explicit _Sotuf(nb::handle ifsource_, nb::handle methodName_ = nb::handle(), bool bThrowx_ = true,
                    bool bWarn_ = true, nb::handle cloneBy_ = nb::handle());
    // A wrapper of a callback whose evaluation its maker knows already (what _EvaluateSpec answers
    // for the runtime's own bound methods, made in C++). Requires the GIL.
    explicit _Sotuf(const Spec& knownSpec_);
    ~_Sotuf() override;

    // ------------------------------------------------------------------------------------------
    // Class-level operations
    // ------------------------------------------------------------------------------------------
    static Spec _EvaluateSpec(nb::handle ifsource_, nb::handle methodName_ = nb::handle(), bool bThrowx_ = true,
                              bool bWarn_ = true);
    static bool IsValidCallableSpec(nb::handle ifsource_, nb::handle methodName_ = nb::handle(),
                                    bool bThrowx_ = false, bool bWarn_ = false);
    static _ECIFSpecType GetCallableSpecType(nb::handle ifsource_, nb::handle methodName_ = nb::handle(),
                                             bool bThrowx_ = false, bool bWarn_ = false);
    // A new valid wrapper (constructed without reports of the refusals that depend on bThrowx_),
    // or nullptr.
    static _SotufPtr CreateInstance(nb::handle ifsource_, nb::handle methodName_ = nb::handle(), bool bWarn_ = true);

    // The wrapper held by a Python object (of this class or a derived one), or nullptr.
    static _Sotuf* FromPython(nb::handle obj_);

    // ------------------------------------------------------------------------------------------
    // Comparison, hash, call
    // ------------------------------------------------------------------------------------------
    // True when any of the four fields differs by the host's `!=` (all four are compared).
    bool NotEqual(const _Sotuf& other_) const;
    // The host's hash of the wrapping sum of the four fields' hashes; nullopt when invalid.
    // Errors of the fields' hashes (an unhashable callable) pass to the caller.
    std::optional<Py_hash_t> Hash() const;

    // Calls the callback with the arguments; None after a refused call (FE_00071, FE_00562,
    // FE_00931).
    nb::object Call(nb::args args_, nb::kwargs kwargs_) const;
    // Call from any thread: builds the arguments and calls under the GIL, which it takes for the
    // call. The answer is a Python object: a caller without the GIL keeps or drops it only under
    // the GIL (native::GilAcquire). Once the interpreter is finalising, a thread without the GIL
    // may not take it: nothing is called and the answer is an empty (null) object.
    template <typename... Args>
    nb::object Invoke(Args&&... args_) const {
        if (!native::HoldsGil() && !native::PythonUsable()) return nb::object();
        native::GilAcquire gil;
        nb::tuple args = nb::make_tuple(std::forward<Args>(args_)...);
        return Call(nb::borrow<nb::args>(args), nb::kwargs());
    }

    // ------------------------------------------------------------------------------------------
    // Properties
    // ------------------------------------------------------------------------------------------
    bool isValid() const { return st_.has_value(); }
    std::optional<_ECIFSpecType> ifSpecType() const { return st_; }
    bool isSpecifiedByStaticMethod() const { return Is(_ECIFSpecType::eByStaticMethod); }
    bool isSpecifiedByInstanceMethod() const { return Is(_ECIFSpecType::eByInstanceMethod); }
    bool isSpecifiedByCallableInstance() const { return Is(_ECIFSpecType::eByCallableInstance); }
    bool isSpecifiedByCallableClass() const { return Is(_ECIFSpecType::eByCallableClass); }
    bool isSpecifiedByFunction() const { return Is(_ECIFSpecType::eByFunction); }
    bool isSpecifiedByModuleFunction() const { return Is(_ECIFSpecType::eByModuleFunction); }
    const nb::object& ifsoruce() const { return s_; }
    const nb::object& callbackName() const { return fn_; }
    const nb::object& _callbackFunction() const { return f_; }

    // ------------------------------------------------------------------------------------------
    // Clone, clean-up, text form
    // ------------------------------------------------------------------------------------------
    // A new valid wrapper with the same four fields, or nullptr for an invalid one.
    _SotufPtr Clone() const;

    // Hooks of the object protocol: the clean-up empties the four fields; the rendering is the
    // text eMisc_Shared_FmtStr_005 with the class name (that of the wrapper's Python object, so a
    // derived class's name) and the kind's compact name, followed, with a callback name, by
    // eSotuf_ToString_01 with that name. An invalid wrapper renders with the kind eInvalid.
    void _CleanUp() override;
    nb::object _ToString(nb::args args_, nb::kwargs kwargs_) override;

    // The Python object of the kind, or None.
    nb::object SpecTypeObject() const;

    // For the garbage collector: visits the Python objects the wrapper holds.
    int Traverse(visitproc visit_, void* arg_) const;
    void Clear();

private:
    // The copy of `cloneBy_` (the constructor's clone path, also used by Clone).
    explicit _Sotuf(const _Sotuf* cloneBy_);
    void CloneFrom(const _Sotuf* cloneBy_);
    bool Is(_ECIFSpecType which_) const { return st_.has_value() && *st_ == which_; }
    void Store(const Spec& spec_);
    void CopyFrom(const _Sotuf& other_);

    nb::object f_ = nb::none();   // `__f`: the object a call invokes
    nb::object s_ = nb::none();   // `__s`: the source of the callback
    std::optional<_ECIFSpecType> st_;  // `__st`: the kind; nullopt (None) when invalid
    nb::object fn_ = nb::none();  // `__fn`: the callback's name
};

}  // namespace tarvikrte

TARVIK_ENUM_CASTER(tarvikrte::_ECIFSpecType)
