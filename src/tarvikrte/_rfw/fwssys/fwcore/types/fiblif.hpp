#pragma once
// Object foundation: the object protocol (explicit one-time clean-up, rendering as text,
// finalisation count, recursive deletion of containers), the owner-protected objects, the profile
// base, the atomic integer, the bit-mask operations and the serializer.
//
// Deriving from the protocol bases
// --------------------------------
// C++ classes of the runtime derive from _AbsObject or _AbsSlotsObject (or their protected
// variants) and override the hooks they define:
//
//     class _Foo : public _AbsSlotsObject {
//     public:
//         bool _HasHook(_EAOHook h_) const override { return h_ != _EAOHook::eCleanUp; }
//         void _CleanUp() override;
//     };
//
// A class defines a hook by overriding it AND answering true for it in _HasHook: the protocol
// only calls hooks that are present (the bases define none). A class that defines the two
// ordinary hooks, _CleanUp and _ToString, derives from _AOHooks<_AbsSlotsObject> (or of its
// base), which answers _HasHook for them; a protected class that defines every hook but _CleanUp
// derives from _ProtHooks. Such a class binds each hook it
// defines again on its own Python class with a qualified call (`self._Foo::_CleanUp()`), so that
// `super()._CleanUp()` from a Python subclass reaches the C++ implementation without dispatching
// back into Python.
//
// Python subclasses: every bound class of the protocol is bound with the trampoline
// _AOTrampoline<Cls> (nb::class_<_Foo, _AbsSlotsObject, _AOTrampoline<_Foo>>) and its __init__
// constructs through _AOInitInstance:
//
//     cls.def("__init__", [](nb::handle self, nb::handle arg) { _AOInitInstance<_Foo>(self, arg); });
//
// The trampoline answers the presence of a hook from the Python object (a member of that name
// whose value is not None, instance attributes included) and calls the Python override when the
// Python class (or the instance) defines one, else the C++ hook. A class with further virtual
// operations that Python may override derives its trampoline from _AOTrampoline<_Foo> and asks
// Override("name") (see _AbsFwProfileTrampoline). Objects created in C++ (std::make_shared) need
// no Python object: the protocol runs on the C++ hooks alone, and a Python object is made only
// when one is needed (_PySelf).
//
// Pickling: the bases define no pickling; a class whose objects are serialised defines its own
// __getstate__/__setstate__.
//
// Threads and the GIL: every operation that touches Python objects requires the GIL. The
// destructor of a protocol object does not: it only counts a missing clean-up (an atomic).
#include <nanobind/nanobind.h>
#include <nanobind/stl/shared_ptr.h>
#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <typeinfo>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/sharedslot.hpp"
#include "tarvikrte/_native/fwenum.hpp"
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/gil.hpp"
#include "tarvikrte/_native/hold.hpp"
#include "tarvikrte/_native/keptref.hpp"
#include "tarvikrte/_native/locks.hpp"
#include "tarvikrte/_native/pyclass.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/satobi.hpp"

namespace tarvikrte {

// Python name of this module.
inline constexpr const char* FIBLIF_MODULE = "tarvikrte._rfw.fwssys.fwcore.types.fiblif";

namespace fiblif_detail {
// The release of _ReleasePyRefs once one of the references is held.
TARVIK_API void ReleaseHeldPyRefs(std::initializer_list<nb::object*> refs_) noexcept;
}  // namespace fiblif_detail

// Drops Python references held by a C++ object whose destructor may run on any thread: the GIL is
// taken for the release; once the interpreter is finalising the references are left alone.
// Most owners arrive here with their fields emptied by their clean-up already: nothing to drop,
// and no need to ask which thread holds the GIL (the fields are the dying owner's own), which the
// caller finds out without a call.
inline void _ReleasePyRefs(std::initializer_list<nb::object*> refs_) noexcept {
    for (const nb::object* r : refs_)
        if (r->is_valid()) return fiblif_detail::ReleaseHeldPyRefs(refs_);
}

// =============================================================================================
// Object protocol
// =============================================================================================

// The hooks a protocol class may define.
enum class _EAOHook { eCleanUp, eCleanUpByOwnerRequest, eToString };

class _AbsObject;
class _AbsSlotsObject;
namespace fiblif_detail {
struct OwnerFaceNote;
}

// The C++ state both protocol bases share (the Python classes _AbsObject and _AbsSlotsObject have
// no common base; this one is not bound).
class TARVIK_API _AOObject : public std::enable_shared_from_this<_AOObject> {
public:
    virtual ~_AOObject();
    _AOObject(const _AOObject&) = delete;
    _AOObject& operator=(const _AOObject&) = delete;

    // The cleaned-up flag. A live C++ object is always constructed.
    bool _bCleanedUp() const { return bCleanedUp_; }

    // The protocol's clean-up without a method name (marks the object, runs _CleanUp once).
    // Protected objects replace it. Requires the GIL.
    virtual void CleanUp();
    // Sets the flag back to false: the next CleanUp runs the hook again.
    void ResetCleanupFlag() { bCleanedUp_ = false; }
    // The rendering: the answer of _ToString when it is a text, else the empty text
    // (VFE_00471 when the object has no _ToString). Requires the GIL.
    nb::object ToString(nb::args args_, nb::kwargs kwargs_);
    std::string ToString();

    // Hooks (see the file comment). The bases define none of them.
    virtual bool _HasHook(_EAOHook hook_) const;
    virtual void _CleanUp();
    virtual void _CleanUpByOwnerRequest();
    virtual nb::object _ToString(nb::args args_, nb::kwargs kwargs_);

    // The existing Python object of this C++ object, or an invalid handle.
    nb::object _PyFace() const;
    // The Python object that owns this C++ object (one made by its Python class or by
    // _NewInstance), or an invalid handle when no Python object owns it. Borrowed: it lives as
    // long as this object. Requires the GIL.
    nb::handle _OwnerFace() const;
    // The Python object of this C++ object, created when there is none yet.
    nb::object _PySelf();
    // The Python object that stands for this object where the runtime hands it out: its own
    // (_PySelf), unless it is the C++ state of a Python class made on a front-end base (pyclass.hpp),
    // which answers the instance that holds it.
    virtual nb::object _PyPublicFace() { return _PySelf(); }
    // The Python class this object is bound as (_AbsObject or _AbsSlotsObject).
    bool _isSlotsObject() const { return bSlots_; }

    // Counts this object as finalised without clean-up when its flag is false (once per object).
    void _Finalise() noexcept;

    // The protocol's clean-up (whatever a derived class makes of CleanUp) with a method name
    // (nullopt: the standard hook).
    void _ProtocolCleanUp(const std::optional<std::string>& cleanupMethodName_);

protected:
    explicit _AOObject(bool bSlots_);
    // Marks the object as cleaned up without running a hook: for a refused construction that has
    // released what it built itself, so that a later CleanUp does nothing.
    void _MarkCleanedUp() { bCleanedUp_ = true; }
    // _ReleasePyRefs for the destructor of a derived class. An object that a Python object owns
    // dies in that owner's deallocation, which holds the GIL: its references are dropped at once,
    // without asking which thread holds the GIL. Only a destructor may use it: elsewhere an owner
    // says nothing about the calling thread.
    void _ReleaseOwnPyRefs(std::initializer_list<nb::object*> refs_) const noexcept {
        if (ownerFace_ == nullptr) return _ReleasePyRefs(refs_);
        for (nb::object* r : refs_) r->reset();
    }

private:
    // The protocol's clean-up without a method name: marks the object and runs _CleanUp once.
    // CleanUp, asked of every object a finished task lets go of, runs it directly.
    void StandardCleanUp();

    friend struct _AOCommon;
    friend class _ProtState;
    friend struct fiblif_detail::OwnerFaceNote;
    bool bCleanedUp_ = false;
    bool bSlots_ = false;
    // The Python object that owns this object, once a look-up found it (or _NewInstance made it):
    // the owner outlives the C++ object it holds, so later look-ups answer it without a search of
    // the binding's instance map. Never copied (a new C++ object starts without one). Guarded by
    // the GIL.
    mutable PyObject* ownerFace_ = nullptr;
    std::atomic<bool> bFinalised_{false};
};

// Base of objects that may carry further members set at run time.
class TARVIK_API _AbsObject : public _AOObject {
public:
    _AbsObject() : _AOObject(false) {}
    // The class-level constant naming the cleaned-up flag (fetched when the module loads).
    static const std::string& _AO_INIT_MEMBEER_VAR();
};

// Base of objects with a fixed field set.
class TARVIK_API _AbsSlotsObject : public _AOObject {
public:
    _AbsSlotsObject() : _AOObject(true) {}
};

namespace fiblif_detail {
// Tells a protocol object the Python object that was just made to own it (its construction in
// that object's storage has finished).
struct OwnerFaceNote {
    template <class T>
    static void Note(const T& obj_, nb::handle owner_) {
        if constexpr (std::is_base_of_v<_AOObject, T>) static_cast<const _AOObject&>(obj_).ownerFace_ = owner_.ptr();
    }
};
}  // namespace fiblif_detail

// A protocol class that defines every hook but one, by default the two ordinary hooks, _CleanUp and
// _ToString, and not _CleanUpByOwnerRequest (nearly every runtime class): it derives from
// _AOHooks<Base> instead of Base, which answers _HasHook so, and overrides the hooks it defines.
template <class Base, _EAOHook Without_ = _EAOHook::eCleanUpByOwnerRequest>
class TARVIK_API _AOHooks : public Base {
public:
    using Base::Base;
    bool _HasHook(_EAOHook hook_) const override { return hook_ != Without_; }
};

// The shared implementation of the protocol, and its class-level state.
struct TARVIK_API _AOCommon {
    _AOCommon() = delete;

    // The names of the protocol, taken from the text database when the module loads and
    // decrypted at their first read.
    static const std::string& _CLEANUP_METHOD_STD();
    static const std::string& _CLEANUP_METHOD_PROTECTED();
    static const std::string& _TOSTRING_METHOD_STD();
    // Takes the four names' entries (module initialisation; raises when one cannot be had).
    static void _LoadNames();

    // Number of constructed objects finalised while their flag was still false.
    static long long _totalNumMissingManagedCleanup();

    // Python-level operations; `self_` may be any object (an object of the protocol whose base
    // constructor never ran counts as not constructed).
    static nb::object BuiltinStr(nb::handle self_);
    static void BuiltinDel(nb::handle self_);
    // Registers the __del__ just bound on the base `base_` (module initialisation), so that the
    // finalisation of its instances calls the protocol's own directly (see BuiltinDel).
    static void _RegisterDel(nb::handle base_);
    static void Delete(nb::handle anobject_, nb::handle posFromOrKey_ = nb::handle(),
                       nb::handle posTo_ = nb::handle());
    static void ResetCleanupFlag(nb::handle self_);
    static nb::object ToString(nb::handle self_, nb::args args_, nb::kwargs kwargs_);
    static void CleanUp(nb::handle self_, nb::handle cleanupMethodName_ = nb::handle());

    // CleanUp and ToString of an object a runtime object holds: the C++ operations of a protocol
    // object, unless a Python subclass replaces the operation; the Python method of anything else
    // (an object of the application).
    static void _CleanUpHeld(nb::handle obj_);
    static nb::object _ToStringHeld(nb::handle obj_);

    // The C++ object of a constructed protocol object, or nullptr (not constructed / no object
    // of the protocol).
    static _AOObject* _Constructed(nb::handle self_);
    // True for an instance of _AbsObject or _AbsSlotsObject (constructed or not).
    static bool _IsProtocolObject(nb::handle obj_);
    // True when the object has a member `name_` whose value is not None.
    static bool _HasMember(nb::handle obj_, const std::string& name_);
    static bool _HasMember(_AOObject& obj_, const std::string& name_);
};

// ---------------------------------------------------------------------------------------------
// Python subclasses
// ---------------------------------------------------------------------------------------------
namespace fiblif_detail {
// The Python override of `name_` on the object: an instance attribute (not None), else the class
// attribute when the object's class does not inherit it from the bound C++ class `cppType_`.
// Answers the attribute value (a bound method, or a property's value), or an invalid object.
TARVIK_API nb::object FindOverride(nb::handle self_, nb::handle cppType_, const char* name_);
// Presence of a hook on a Python object (the protocol's names).
TARVIK_API bool HasHookOnPyObject(nb::handle self_, _EAOHook hook_);
TARVIK_API const char* HookName(_EAOHook hook_);
// The plain name of the cleaned-up flag, under which the flag is bound.
TARVIK_API const char* FlagName();
}  // namespace fiblif_detail

// Trampoline of the protocol's hooks for the Python subclasses of a bound protocol class B.
// The trampolines (this one and those derived from it) are hidden in each shared object that makes
// them: only the faces that bind a class construct its trampoline, so nothing else needs to find
// their vtables and type records by name. Exported, each was a symbol of the faces that the loader
// looked up by name for every pointer to it in the faces' tables, at every import (about 700 look-
// ups). A test of a type record against one of them still holds where another object makes the
// record too: type records compare by their names.
template <class B>
class TARVIK_LOCAL _AOTrampoline : public B {
public:
    using NBBase = B;
    using B::B;

    bool _HasHook(_EAOHook hook_) const override {
        nb::handle self = PyFace();
        if (!self.is_valid()) return B::_HasHook(hook_);
        return fiblif_detail::HasHookOnPyObject(self, hook_);
    }
    void _CleanUp() override {
        if (nb::object f = Override("_CleanUp"); f.is_valid()) f();
        else B::_CleanUp();
    }
    void _CleanUpByOwnerRequest() override {
        if (nb::object f = Override("_CleanUpByOwnerRequest"); f.is_valid()) f();
        else B::_CleanUpByOwnerRequest();
    }
    nb::object _ToString(nb::args args_, nb::kwargs kwargs_) override {
        if (nb::object f = Override("_ToString"); f.is_valid()) return f(*args_, **kwargs_);
        return B::_ToString(args_, kwargs_);
    }
    void CleanUp() override {
        if (nb::object f = Override("CleanUp"); f.is_valid()) f();
        else B::CleanUp();
    }

    // Set once by _AOInitInstance: the Python object, which owns this C++ object.
    void _SetPyObject(nb::handle self_) { pySelf_ = self_.ptr(); }

protected:
    nb::handle PyFace() const { return pySelf_; }
    nb::object Override(const char* name_) const {
        if (pySelf_ == nullptr) return {};
        return fiblif_detail::FindOverride(pySelf_, nb::type<B>(), name_);
    }

private:
    // Borrowed: the Python object owns this C++ object.
    PyObject* pySelf_ = nullptr;
};

// Constructs the C++ object of a Python instance of the bound class T (an _AOTrampoline<T> for a
// Python subclass) unless the instance is constructed already. Answers whether it constructed.
// Raises TypeError when the instance's nearest bound class is not T (its own constructor must run).
// The object is only ever placed in storage that holds it: nanobind sizes an instance's storage
// for the class as it was bound, so a Python subclass of a class bound without its trampoline gets
// a plain T (its Python overrides then do not reach C++ callers).
template <class T, class A = _AOTrampoline<T>, class... Args>
bool _AOInitInstance(nb::handle self_, Args&&... args_) {
    static_assert(std::is_base_of_v<T, A>, "the trampoline must derive from the class it serves");
    if (!self_.is_valid() || !nb::inst_check(self_)) throw nb::type_error("__init__(): not an instance of a bound class");
    if (nb::inst_ready(self_)) return false;
    if (nb::type_info(self_.type()) != typeid(T) || !native::StorageHolds<T>(self_))
        throw nb::type_error("__init__(): the object must be constructed by its own class's constructor");
    T* made = nullptr;
    if (nb::inst_python_derived(self_) && native::StorageHolds<A>(self_)) {
        A* p = new (nb::inst_ptr<void>(self_)) A(std::forward<Args>(args_)...);
        p->_SetPyObject(self_);
        made = p;
    } else {
        made = new (nb::inst_ptr<void>(self_)) T(std::forward<Args>(args_)...);
    }
    nb::inst_mark_ready(self_);
    fiblif_detail::OwnerFaceNote::Note(*made, self_);
    return true;
}

// =============================================================================================
// Owner-protected objects
// =============================================================================================

// Pass and ban flag of an owner-protected object, and the operations both classes share.
class TARVIK_API _ProtState {
public:
    // The owner pass (None when none) and the ban flag's truth value (nullopt when none).
    nb::object _myPPass() const;
    std::optional<bool> _isCUB() const { return bBC_; }
    // The ban flag as the constructor got it (None when none); requires the GIL.
    nb::object _isCUBObject() const;

    // For the host's cycle collector: the pass may be any object.
    int _GcTraverse(visitproc visit, void* arg) const {
        Py_VISIT(p_.ptr());
        return 0;
    }
    void _GcClear() { native::GcDrop(p_); }

protected:
    _ProtState() = default;
    ~_ProtState();
    // The owner pass of a new object (the base constructor has run; `obj_` is the object itself):
    // a pass that is no integer leaves the object cleaned up and is reported with `refusal_`. The
    // ban flag is kept as given and its truth value taken once.
    void _InitPass(_AOObject& obj_, nb::handle ppass_, nb::handle bBanCleanup_, _EFwErrorCode refusal_);
    // The replacement of the protocol's CleanUp, and the owner's clean-up.
    void _BannedCleanUp(_AOObject& obj_);
    void _OwnerCleanUp(_AOObject& obj_, nb::handle ppass_);

private:
    nb::object p_;
    nb::object bBCObj_;
    std::optional<bool> bBC_;
};

class TARVIK_API _ProtAbsObject : public _AbsObject, public _ProtState {
public:
    // `ppass_` must be a Python integer; any other object is refused (VFE_00485).
    explicit _ProtAbsObject(nb::handle ppass_, bool bBanCleanup_ = true);
    // The ban flag as any object (its truth value bans); kept as given.
    _ProtAbsObject(nb::handle ppass_, nb::handle bBanCleanup_);
    void CleanUp() override;
    void CleanUpByOwnerRequest(nb::handle ppass_);
};

class TARVIK_API _ProtAbsSlotsObject : public _AbsSlotsObject, public _ProtState {
public:
    explicit _ProtAbsSlotsObject(nb::handle ppass_, bool bBanCleanup_ = true);
    _ProtAbsSlotsObject(nb::handle ppass_, nb::handle bBanCleanup_);
    void CleanUp() override;
    void CleanUpByOwnerRequest(nb::handle ppass_);
};

// A protected class that defines _CleanUpByOwnerRequest and _ToString and no _CleanUp: its owner
// alone cleans it up.
using _ProtHooks = _AOHooks<_ProtAbsSlotsObject, _EAOHook::eCleanUp>;

// =============================================================================================
// Profile base
// =============================================================================================
#define TVK_PROFILE_TYPE_MEMBERS(X) X(eTimer, 0) X(eTask, 1) X(eThread, 2)
TARVIK_DECLARE_ENUM(_EProfileType, int, FwIntEnum, true, TVK_PROFILE_TYPE_MEMBERS)
#define TVK_VALIDATION_STATUS_MEMBERS(X) X(eNone, 0) X(eInvalid, 1) X(eValid, 2) X(eFrozen, 3)
TARVIK_DECLARE_ENUM(_EValidationStatus, int, FwIntEnum, true, TVK_VALIDATION_STATUS_MEMBERS)

// Creating a profile is two steps: the constructor (fields), then _ConstructProfile with the
// type and attribute dictionary (type test and validation), so that the validation reaches the
// derived class's _Validate. The module face and C++ factories of derived profiles do both.
class TARVIK_API _AbsFwProfile : public _AOHooks<_AbsSlotsObject> {
public:
    using _EProfileType = tarvikrte::_EProfileType;
    using _EValidationStatus = tarvikrte::_EValidationStatus;

    // One record of a handler list (a plain class with three fixed fields).
    class TARVIK_API _ProfileAttributeHandler {
    public:
        _ProfileAttributeHandler(nb::handle attrName_, nb::handle handler_, nb::handle optionaAttrsNames_);
        ~_ProfileAttributeHandler();
        nb::object attrName() const { return n_; }
        nb::object handler() const { return h_; }
        nb::object optAttrsNames() const { return an_; }

        // The C++ operation behind a handler that the runtime made from it, called with the
        // arguments the handler takes (the profile, the value, the companions' values) and doing
        // what a call of the handler does, its Python overrides included. Errors pass as the
        // handler's call would raise them.
        using NativeFn = void (*)(const void* ctx_, PyObject* const* args_, std::size_t n_);
        // Marks the record's handler as made from `fn_` (with `ctx_`, which outlives the record),
        // so that `_ApplyProfileHandlers` runs the operation without the host's call. Only the
        // code that made the handler sets it, right after making the record; the fields are never
        // set again, so the mark stays true of the handler the record holds.
        void _SetNative(NativeFn fn_, const void* ctx_) {
            nfn_ = fn_;
            nctx_ = ctx_;
        }
        // The mark, or nullptr (a handler of the application, or a record emptied by the
        // collector).
        NativeFn nativeFn() const { return h_.is_valid() ? nfn_ : nullptr; }
        const void* nativeCtx() const { return nctx_; }

        // For the host's cycle collector: the handler is a callable of the application.
        int _GcTraverse(visitproc visit, void* arg) const {
            for (const nb::object* o : {&n_, &h_, &an_}) Py_VISIT(o->ptr());
            return 0;
        }
        void _GcClear() {
            for (nb::object* o : {&n_, &h_, &an_}) native::GcDrop(*o);
            nfn_ = nullptr;
        }

    private:
        nb::object n_, h_, an_;
        NativeFn nfn_ = nullptr;
        const void* nctx_ = nullptr;
    };

    _AbsFwProfile();
    ~_AbsFwProfile() override;

    // The construction of the profile's common part: type none, a new empty attribute dictionary,
    // status eNone; then the type test (FE_00416) and the validation through the derived _Validate.
    void _ConstructProfile(nb::handle ptype_, nb::handle profileAttrs_);
    // The same for a derived profile of type `ptype_`.
    void _ConstructProfile(_EProfileType ptype_, nb::handle profileAttrs_);

    // The seven attribute keys (taken when the module loads, decrypted at the first read of any of
    // them, in this order).
    static nb::object _ATTR_KEY_ARGS();
    static nb::object _ATTR_KEY_AUTO_START_ENCLOSED_PYTHREAD();
    static nb::object _ATTR_KEY_ENCLOSED_PYTHREAD();
    static nb::object _ATTR_KEY_KWARGS();
    static nb::object _ATTR_KEY_TASK_NAME();
    static nb::object _ATTR_KEY_TASK_RIGHTS();
    static nb::object _ATTR_KEY_TASK_ID();
    static void _LoadAttrKeys();
    // The same seven keys as their texts, for C++ code that names an attribute.
    enum class _ECommonKey : unsigned char {
        eArgs, eAutoStartEnclosedPyThread, eEnclosedPyThread, eKwargs, eTaskName, eTaskRights, eTaskID, count_
    };
    static const std::string& _KeyText(_ECommonKey k_);
    // The Python text of a key whose text lives as long as the process (one of a key table's:
    // the texts are looked up by their place), made at its first use and kept, interned, so that
    // the attribute dictionaries' look-ups find it by identity with its hash known. GIL.
    static nb::handle _KeyObj(const std::string& keptText_);

    bool isValid() const;
    bool isFrozen() const;
    bool isTimerProfile() const;
    bool isTaskProfile() const;
    bool isThreadProfile() const;
    bool isDrivingXTaskTaskProfile() { return _isDrivingXTaskTaskProfile(); }

    // Overridable.
    virtual nb::object internalQueue() { return nb::none(); }
    virtual nb::object externalQueue() { return nb::none(); }
    virtual bool _isDrivingXTaskTaskProfile() { return false; }
    virtual void _Validate(nb::handle dictAttrs_);

    // The status, type and attribute dictionary as stored (None after clean-up).
    nb::object profileStatus() const { return ps_; }
    void setProfileStatus(nb::handle status_);
    nb::object profileType() const { return pt_; }
    nb::object profileAttributes() const { return aa_; }
    void setProfileAttributes(nb::handle attrs_) { aa_ = nb::borrow(attrs_); }

    bool Freeze();
    static bool _IsAutoGeneratedTaskNameEnabled() { return true; }
    static bool _SetProfileHandlersList(nb::handle className_, nb::handle profileHandlersList_);
    static bool _CheckMutuallyExclusiveAttrs(nb::handle dictAttrs_, nb::handle mutuallyExclusiveAttrs_);
    // The same check of keys that a C++ caller names (no container is made for them).
    static bool _CheckMutuallyExclusiveKeys(nb::handle dictAttrs_, std::initializer_list<nb::handle> keys_);
    // The handler list registered under the name of this profile's (Python) class, or None.
    nb::object _GetProfileHandlersList();
    static nb::object _GetProfileHandlersListOf(nb::handle className_);
    nb::object _GetProfileAttr(nb::handle attrName_, bool bIgnoreStatus_ = false);
    // The name of the profile's class.
    std::string _ClassName();
    // The same name as the class holds it (a text), for the look-ups keyed by it.
    nb::object _ClassNameObj();
    // Runs each handler of `handlers_` whose attribute `dictAttrs_` holds, with its value and the
    // values of its companion attributes (None when absent). `drivingKey_` (when given) is skipped
    // while the dictionary also names an enclosed thread, whose handler takes the driving value along.
    void _ApplyProfileHandlers(nb::handle handlers_, nb::handle dictAttrs_, nb::handle drivingKey_ = nb::handle());

    // Hooks of the protocol.
    void _CleanUp() override;
    nb::object _ToString(nb::args args_, nb::kwargs kwargs_) override;

    // The process-wide handler registry (class name -> handler list).
    static nb::dict _Registry();
    // Empties the registry; the module face runs it when the interpreter exits, so that no
    // handler outlives the interpreter.
    static void _ClearRegistry();

    // For the host's cycle collector: the attributes hold objects of the application (a derived
    // profile with fields of its own extends both).
    virtual int _GcTraverse(visitproc visit, void* arg) const {
        for (const nb::object* o : {&pt_, &ps_, &aa_}) Py_VISIT(o->ptr());
        return 0;
    }
    virtual void _GcClear() {
        for (nb::object* o : {&pt_, &ps_, &aa_}) native::GcDrop(*o);
        psOf_ = ptOf_ = kNoneHeld;
    }

protected:
    // The status as a member (nothing after clean-up), and its setter.
    std::optional<_EValidationStatus> Status() const;
    void SetStatus(_EValidationStatus st_);
    // Sets the attribute `key_` to None on the way to this base's clean-up, which empties the
    // attributes: a plain dictionary keeps the item until it is emptied whole there, a moment
    // later (only the clean-ups of the values run in between), and ends as it would have; any
    // other mapping is told at once, as its own operations may notice. For the clean-ups of
    // derived profiles only, each followed by _AbsFwProfile::_CleanUp. GIL.
    void _NoneAttrBeforeCleanUp(nb::handle key_);
    // The construction's first part alone: the common part and the type test (false after its
    // report), without the validation. For a derived profile that applies attributes it made
    // itself through its own handlers, which is what the validation would do with them.
    bool _BeginProfile(nb::handle ptype_);

private:
    // Stores the status (a member) in both forms.
    void PutStatus(_EValidationStatus st_);

    nb::object pt_, ps_, aa_;
    // What `ps_` and `pt_` hold, kept beside them so that the status and type tests, asked many
    // times by every task's construction, compare integers instead of Python objects: the
    // member's value, kNoneHeld for None, kOtherHeld for an object of another kind (set from
    // Python), which the tests compare as the host does.
    static constexpr int kNoneHeld = -1, kOtherHeld = -2;
    int psOf_ = static_cast<int>(_EValidationStatus::eNone);
    int ptOf_ = kNoneHeld;
};

// Trampoline of the profile base: the protocol's hooks plus the profile's overridables.
template <class B>
class TARVIK_LOCAL _AbsFwProfileTrampoline : public _AOTrampoline<B> {
public:
    using _AOTrampoline<B>::_AOTrampoline;
    nb::object internalQueue() override {
        if (nb::object v = this->Override("internalQueue"); v.is_valid()) return v;
        return B::internalQueue();
    }
    nb::object externalQueue() override {
        if (nb::object v = this->Override("externalQueue"); v.is_valid()) return v;
        return B::externalQueue();
    }
    bool _isDrivingXTaskTaskProfile() override {
        if (nb::object v = this->Override("_isDrivingXTaskTaskProfile"); v.is_valid())
            return native::Truth(v);  // an answer without a truth value raises, never stays pending
        return B::_isDrivingXTaskTaskProfile();
    }
    void _Validate(nb::handle dictAttrs_) override {
        if (nb::object f = this->Override("_Validate"); f.is_valid()) f(dictAttrs_);
        else B::_Validate(dictAttrs_);
    }
};

// =============================================================================================
// Atomic integer
// =============================================================================================

// The re-entrant lock of an atomic integer as Python takes it, like threading.RLock (acquire/release,
// context manager): a native::RecursiveLock (fork-safe, waits release the GIL) that the atomic
// integer shares and holds through its own SharedLock. A release by a thread that does not hold it
// is refused. A lock for the analysis too; its operations are the inner lock's (not followed
// inside).
class TARVIK_API TVK_CAPABILITY("mutex") _AtomicIntegerLock {
public:
    _AtomicIntegerLock() = default;
    _AtomicIntegerLock(const _AtomicIntegerLock&) = delete;
    _AtomicIntegerLock& operator=(const _AtomicIntegerLock&) = delete;

    void lock() TVK_ACQUIRE() TVK_NO_THREAD_SAFETY_ANALYSIS { l_->lock(); }
    bool try_lock() TVK_TRY_ACQUIRE(true) TVK_NO_THREAD_SAFETY_ANALYSIS { return l_->try_lock(); }
    // Waits at most `timeout_` seconds (negative: forever). A take for Python: on the main thread
    // a signal handler that raises (Ctrl-C) ends the wait with its exception.
    bool try_lock_for(double timeout_) TVK_TRY_ACQUIRE(true);
    // Throws std::runtime_error when the calling thread does not hold the lock.
    void unlock() TVK_RELEASE();
    bool _is_owned() const { return l_->IsHeldByThisThread(); }
    // The lock itself, for the atomic integer's SharedLock.
    std::shared_ptr<native::RecursiveLock> Shared() const { return l_; }

private:
    // The lock this object is (the atomic integer's lock handed to Python), made with it and never
    // replaced. What it guards is its holders'. GIL: a taker may hold it; the wait releases it.
    const std::shared_ptr<native::RecursiveLock> l_ = std::make_shared<native::RecursiveLock>(native::LockRow::eAtomicInteger);
};
using _AtomicIntegerLockPtr = std::shared_ptr<_AtomicIntegerLock>;

class TARVIK_API _AtomicInteger {
public:
    // `value_`: an integer, None (0) or an object carrying an integer attribute `value`.
    explicit _AtomicInteger(nb::handle value_ = nb::handle());
    explicit _AtomicInteger(long long value_);
    ~_AtomicInteger();
    _AtomicInteger(const _AtomicInteger&) = delete;
    _AtomicInteger& operator=(const _AtomicInteger&) = delete;

    // Every operation below but CleanUp and _lock takes the lock; after CleanUp they raise
    // RuntimeError (there is no lock any more), also one that waited for the lock meanwhile.
    nb::object value();
    nb::object name();
    nb::object Increment();
    nb::object Decrement();
    nb::object SetValue(nb::handle value_);
    nb::object ToString();
    // Comparison results: -1, 0, 1; -2 (other side None), -3 (other side no integer).
    int _Compare(nb::handle other_);
    bool eq(nb::handle other_);
    bool ne(nb::handle other_);
    bool lt(nb::handle other_);
    bool le(nb::handle other_);
    bool gt(nb::handle other_);
    bool ge(nb::handle other_);
    void CleanUp();
    // The lock as Python takes it; None once cleaned up.
    _AtomicIntegerLockPtr _lock() const;
    bool _isWrapped() const { return bA_; }

private:
    nb::object ValueOf() const TVK_REQUIRES(l_);
    // The value as held now, read under the lock.
    nb::object Held() TVK_EXCLUDES(l_);
    nb::object OtherValue(nb::handle other_, int& status_) TVK_EXCLUDES(l_);  // before the own lock
    nb::object Step(bool bIncrement_);
    int CompareValues(nb::handle own_, nb::handle other_);

    // The value's lock, shared with Python (pyLock_), which may hold it across calls: guards `v_`;
    // another atomic integer's value is read before it is taken. Let go of at the clean-up, while a
    // holder keeps it until it gives it back. GIL: a taker may hold it; the wait releases it.
    native::SharedLock l_;
    // Python's face of the same lock, set once and cleared at the clean-up (a slot a forked child
    // finds whole: sharedslot.hpp).
    native::SharedSlot<_AtomicIntegerLock> pyLock_;
    bool bA_ = false;  // set by the constructor only
    nb::object v_ TVK_GUARDED_BY(l_);

public:
    // For the host's cycle collector (a value may be an instance of an int subclass): the collector
    // runs with the GIL and may not wait for a lock that a thread without the GIL holds.
    int _GcTraverse(visitproc visit, void* arg) const TVK_NO_THREAD_SAFETY_ANALYSIS {
        Py_VISIT(v_.ptr());
        return 0;
    }
    void _GcClear() TVK_NO_THREAD_SAFETY_ANALYSIS { native::GcDrop(v_); }
};

// =============================================================================================
// Bit-mask operations
// =============================================================================================
#define TVK_BIT_MASK_MEMBERS(X) X(eNone, 0)
TARVIK_DECLARE_ENUM(_EBitMask, int, IntFlag, true, TVK_BIT_MASK_MEMBERS)

struct TARVIK_API _BitMaskOps {
    _BitMaskOps() = delete;
    static nb::object GetIntegerBitFlagsList(nb::handle iBitMask_);
    static bool IsEnumBitFlagSet(nb::handle eBitMask_, nb::handle eBitFlags_, bool bCheckTypeMatch_ = true,
                                 bool bAny_ = false);
    static bool IsAnyEnumBitFlagSet(nb::handle eBitMask_, nb::handle eBitFlags_, bool bCheckTypeMatch_ = true);
    static bool IsIntegerBitFlagSet(nb::handle iBitMask_, nb::handle iBitFlags_);
    static nb::object AddEnumBitFlag(nb::handle eBitMask_, nb::handle eBitFlags_, bool bCheckTypeMatch_ = true);
    static nb::object AddIntegerBitFlag(nb::handle iBitMask_, nb::handle iBitFlags_);
    static nb::object RemoveEnumBitFlag(nb::handle eBitMask_, nb::handle eBitFlags_, bool bCheckTypeMatch_ = true);
    static nb::object RemoveIntegerBitFlag(nb::handle iBitMask_, nb::handle iBitFlags_);
};

// =============================================================================================
// Serializer
// =============================================================================================
class TARVIK_API _SerDes : public _AOHooks<_AbsObject> {
public:
    // `binaryFormat_` is accepted and not used: a serializer always works in binary format.
    explicit _SerDes(nb::handle filePath_ = nb::handle(), bool binaryFormat_ = true);
    ~_SerDes() override;

    // The protocol number every serialisation uses (the _EPPVersion member of the host's highest
    // protocol, set when the module loads).
    static nb::object _ppVersion();
    static void _LoadPPVersion();

    nb::object filePath() const { return filePath_; }
    bool isBinaryFormat() const { return binaryFormat_; }

    static bool IsNoneDump(nb::handle data_);
    static nb::object SerializeObject(nb::handle obj_, bool bTreatAsUserError_ = false, bool bAllowNone_ = false);
    static nb::object DeserializeData(nb::handle data_, bool bTreatAsUserError_ = false);
    // Reports `e_`, raised while rebuilding an object from what a dump held, as DeserializeData
    // reports a dump it cannot load; passes on what is no ordinary exception (KeyboardInterrupt).
    static void ReportLoadFailure(nb::python_error& e_, bool bTreatAsUserError_);
    nb::object Serialize(nb::handle obj_);
    nb::object Deserialize(nb::handle data_);
    bool SerializeToFile(nb::handle obj_, bool autoCloseFile_ = true);
    nb::object DeserializeFromFile(bool autoCloseFile_ = true);
    void CloseFile();

    std::string _ToStringText(bool bPropsOnly_ = false);
    void _CleanUp() override;
    nb::object _ToString(nb::args args_, nb::kwargs kwargs_) override;

    bool _OpenFile(bool writeMode_);
    bool _IsFileOpen(bool writeMode_) const { return writeMode_ ? writeOpened_ : readOpened_; }

    // For the host's cycle collector: the file object and the path object as passed.
    int _GcTraverse(visitproc visit, void* arg) const {
        Py_VISIT(fh_.ptr());
        Py_VISIT(filePath_.ptr());
        return 0;
    }
    void _GcClear() {
        native::GcDrop(fh_);
        native::GcDrop(filePath_);
    }

private:
    nb::object fh_;
    nb::object filePath_;
    bool writeOpened_ = false;
    bool readOpened_ = false;
    bool binaryFormat_ = true;
};

// =============================================================================================
// Interfaces of other deliverables
// =============================================================================================
// A collaborator that another deliverable owns is reached through an abstract C++ class, its
// interface, declared by that deliverable; the objects that implement an interface are protocol
// objects (multiple inheritance stays inside C++). These two bridge a Python object and the
// interface it implements. Need the GIL.

namespace fiblif_detail {
// The cast of a protocol object to the interface I, remembered by the object's C++ class: where I
// lies inside an object (or that it is not there) depends on that class alone, and the cast
// itself walks the class's bases by their type records on every call. A few dozen classes
// implement an interface; one past the table's room is cast every time.
// Hidden: each shared object that casts keeps its own table, a memo that needs no sharing (the
// same class gives the same answer in every table). Exported, its three statics were unique
// symbols that the loader looked up by name and entered in its table of unique symbols at every
// import, about 1,200 of them for the runtime and its faces.
template <class I, class B>
class TARVIK_LOCAL CrossCast {
public:
    static I* Of(B* p_) {
        if (p_ == nullptr) return nullptr;
        const std::type_info* t = &typeid(*p_);
        const std::size_t n = n_.load(std::memory_order_acquire);
        for (std::size_t i = 0; i < n; ++i)
            if (slots_[i].t == t) return slots_[i].ok ? reinterpret_cast<I*>(reinterpret_cast<char*>(p_) + slots_[i].off) : nullptr;
        I* q = dynamic_cast<I*>(p_);
        Remember(t, q != nullptr ? reinterpret_cast<char*>(q) - reinterpret_cast<char*>(p_) : 0, q != nullptr);
        return q;
    }

private:
    struct Slot {
        const std::type_info* t;
        std::ptrdiff_t off;
        bool ok;
    };
    static constexpr std::size_t kRoom = 64;
    // Slots are written once, before the count that publishes them; writers take turns.
    static void Remember(const std::type_info* t_, std::ptrdiff_t off_, bool ok_) {
        static std::atomic_flag busy = ATOMIC_FLAG_INIT;
        if (busy.test_and_set(std::memory_order_acquire)) return;  // another writer: cast next time
        const std::size_t n = n_.load(std::memory_order_relaxed);
        bool known = false;
        for (std::size_t i = 0; i < n; ++i) known = known || slots_[i].t == t_;
        if (!known && n < kRoom) {
            slots_[n] = Slot{t_, off_, ok_};
            n_.store(n + 1, std::memory_order_release);
        }
        busy.clear(std::memory_order_release);
    }
    static inline Slot slots_[kRoom]{};
    static inline std::atomic<std::size_t> n_{0};
};
template <class I, class B>
std::shared_ptr<I> CastShared(std::shared_ptr<B>&& s_) {
    I* p = CrossCast<I, B>::Of(s_.get());
    return p != nullptr ? std::shared_ptr<I>(std::move(s_), p) : nullptr;
}
}  // namespace fiblif_detail

// The interface `I` of a Python object, or nullptr when it is none or implements no `I`. Holding
// the answer holds the Python object.
template <class I>
std::shared_ptr<I> _InterfaceOf(nb::handle obj_) {
    using fiblif_detail::CastShared;
    if (std::shared_ptr<_AbsSlotsObject> s = native::SharedOf<_AbsSlotsObject>(obj_)) return CastShared<I>(std::move(s));
    if (std::shared_ptr<_AbsObject> a = native::SharedOf<_AbsObject>(obj_)) return CastShared<I>(std::move(a));
    // An instance of a Python class made on a front-end base implements its interfaces through the
    // C++ state it holds (pyclass.hpp).
    if (obj_.is_valid() && !obj_.is_none() && !nb::inst_check(obj_)) {
        nb::object st = native::GetState(obj_);
        if (std::shared_ptr<_AbsSlotsObject> s = native::SharedOf<_AbsSlotsObject>(st)) return CastShared<I>(std::move(s));
    }
    return nullptr;
}

// The same interface as a plain pointer, for a read under the GIL while a reference the caller
// holds keeps the object alive (its owner's field, a local object): no ownership is taken, so the
// pointer must not outlive that reference nor be kept across anything that may run Python.
template <class I>
I* _InterfaceNow(nb::handle obj_) {
    using fiblif_detail::CrossCast;
    if (native::IsReadyInstanceOf<_AbsSlotsObject>(obj_))
        return CrossCast<I, _AbsSlotsObject>::Of(nb::inst_ptr<_AbsSlotsObject>(obj_));
    if (native::IsReadyInstanceOf<_AbsObject>(obj_)) return CrossCast<I, _AbsObject>::Of(nb::inst_ptr<_AbsObject>(obj_));
    if (obj_.is_valid() && !obj_.is_none() && !nb::inst_check(obj_)) {
        // The state a front-end object holds lives as long as the object keeps it.
        nb::object st = native::GetState(obj_);
        if (native::IsReadyInstanceOf<_AbsSlotsObject>(st))
            return CrossCast<I, _AbsSlotsObject>::Of(nb::inst_ptr<_AbsSlotsObject>(st));
    }
    return nullptr;
}

// The interface `I` of a Python object with a reference to the Python object that holds its C++
// object (the object itself, or the state a front-end object holds), kept as native::KeptRef keeps
// it.
template <class I>
using _InterfaceRef = native::KeptRef<I>;

template <class I>
_InterfaceRef<I> _InterfaceRefOf(nb::handle obj_) {
    using fiblif_detail::CrossCast;
    if (native::IsReadyInstanceOf<_AbsSlotsObject>(obj_))
        return {nb::borrow(obj_), CrossCast<I, _AbsSlotsObject>::Of(nb::inst_ptr<_AbsSlotsObject>(obj_))};
    if (native::IsReadyInstanceOf<_AbsObject>(obj_))
        return {nb::borrow(obj_), CrossCast<I, _AbsObject>::Of(nb::inst_ptr<_AbsObject>(obj_))};
    if (obj_.is_valid() && !obj_.is_none() && !nb::inst_check(obj_)) {
        nb::object st = native::GetState(obj_);
        if (native::IsReadyInstanceOf<_AbsSlotsObject>(st)) {
            I* p = CrossCast<I, _AbsSlotsObject>::Of(nb::inst_ptr<_AbsSlotsObject>(st));
            return {std::move(st), p};
        }
    }
    return {};
}

// The interface `I` of an argument that must implement it or be None (nullptr); anything else is
// a TypeError naming the argument.
template <class I>
std::shared_ptr<I> _NeedInterfaceOf(nb::handle obj_, const char* what_) {
    if (native::IsNone(obj_)) return nullptr;
    std::shared_ptr<I> p = _InterfaceOf<I>(obj_);
    if (!p) {
        PyErr_Format(PyExc_TypeError, "%s: wrong kind of object '%s'", what_, Py_TYPE(obj_.ptr())->tp_name);
        throw nb::python_error();
    }
    return p;
}

// The protocol object that implements an interface, or nullptr (none, or no protocol object): the
// cast remembered by the object's class (CrossCast).
template <class I>
_AOObject* _AOObjectOf(I* iface_) {
    return fiblif_detail::CrossCast<_AOObject, I>::Of(iface_);
}

// The class or interface `I` of an object reached as a `B` (a protocol object, an interface), or
// nullptr: the same cast, remembered by the object's class (a cross cast through the type records
// walks the class's bases at every call).
template <class I, class B>
I* _CrossCastOf(B* obj_) {
    return fiblif_detail::CrossCast<I, B>::Of(obj_);
}

// The Python object of an interface's implementation; None for nullptr.
template <class I>
nb::object _PyFaceOf(I* iface_) {
    _AOObject* obj = _AOObjectOf(iface_);
    return obj != nullptr ? obj->_PyPublicFace() : nb::none();
}
template <class I>
nb::object _PyFaceOf(const std::shared_ptr<I>& iface_) {
    return _PyFaceOf(iface_.get());
}

// An object made in C++ in shared ownership (std::make_shared, std::allocate_shared), in a type
// that says so: no Python object owns it, nor can one come to own it (a Python object made for it
// later only refers to it), so a hold takes it in shared ownership without looking for an owning
// Python object in the binding's instance map (_PyHeld::Set). Made by Make and Allocate, or by
// Adopt from an owner of an object that one of them made (a copy that its maker kept); copies,
// and the object as its base or interface, keep the claim.
template <class T>
class _CppMade {
public:
    _CppMade() = default;
    template <class D, class = std::enable_if_t<!std::is_same_v<D, T> && std::is_convertible_v<D*, T*>>>
    _CppMade(_CppMade<D> derived_) : p_(std::move(derived_).shared()) {}

    template <class... A>
    static _CppMade Make(A&&... args_) {
        return _CppMade(std::make_shared<T>(std::forward<A>(args_)...));
    }
    template <class Alloc, class... A>
    static _CppMade Allocate(const Alloc& alloc_, A&&... args_) {
        return _CppMade(std::allocate_shared<T>(alloc_, std::forward<A>(args_)...));
    }

    // An owner of an object that Make or Allocate made (none: empty). The caller answers for the
    // claim: an object any Python object owns must never come here.
    static _CppMade Adopt(std::shared_ptr<T> made_) { return _CppMade(std::move(made_)); }

    T* get() const { return p_.get(); }
    T* operator->() const { return p_.get(); }
    explicit operator bool() const { return p_ != nullptr; }
    // The shared owner (moved out of an rvalue).
    const std::shared_ptr<T>& shared() const& { return p_; }
    std::shared_ptr<T> shared() && { return std::move(p_); }

private:
    explicit _CppMade(std::shared_ptr<T> p_) : p_(std::move(p_)) {}
    std::shared_ptr<T> p_;
};

// A collaborator held by a runtime object. An object owned by its Python object (made by its Python
// class) is held as that Python object alone, so that the cycle collector sees the hold
// (Traverse/Clear from the holder's _GcTraverse/_GcClear); any other object is held in shared
// ownership. Needs the GIL for everything but the emptiness test and the raw pointer.
template <class I>
class TARVIK_API _PyHeld {
public:
    // A use of the held object that keeps it alive for its scope.
    class TARVIK_API Pin {
    public:
        I* operator->() const { return p_; }
        I& operator*() const { return *p_; }
        I* get() const { return p_; }
        explicit operator bool() const { return p_ != nullptr; }
        // An owning pointer, for a caller that hands the object on to one that keeps it: made as
        // _PyHeld::get makes it, so a use that only reads the object through the pin costs none.
        std::shared_ptr<I> owner() const { return _PyHeld::OwnerOf(keep_, sp_, p_); }

    private:
        friend class _PyHeld;
        nb::object keep_;
        std::shared_ptr<I> sp_;
        I* p_ = nullptr;
    };

    _PyHeld() = default;
    ~_PyHeld() {
        _ReleasePyRefs({&obj_});
        // Whatever the shared object holds is released with the GIL only.
        if (sp_ && !native::HoldsGil()) new std::shared_ptr<I>(std::move(sp_));
    }
    _PyHeld(const _PyHeld&) = delete;
    _PyHeld& operator=(const _PyHeld&) = delete;

    // An object made in C++: held in shared ownership, as Set holds an object no Python object
    // owns, without the search for one.
    template <class D>
    void Set(_CppMade<D> made_) {
        std::shared_ptr<I> p = std::move(made_).shared();
        I* raw = p.get();
        Hold(nb::object(), raw, std::move(p));
    }
    void Set(std::shared_ptr<I> p_) {
        nb::handle face;
        if (_AOObject* o = _AOObjectOf(p_.get())) face = o->_OwnerFace();
        if (face.is_valid()) {
            Hold(nb::borrow(face), p_.get(), nullptr);
            return;
        }
        I* raw = p_.get();
        Hold(nb::object(), raw, std::move(p_));
    }
    // `p_`, the interface I of `obj_` (or of the state it holds), reached through a reference that
    // keeps it alive for the call (an _InterfaceRef): held as Set holds it, without the shared
    // owner that Set is handed and drops when the object's Python face owns it (a new
    // shared-ownership record each time); any other object is held as _InterfaceOf's owner.
    void SetReached(I* p_, nb::handle obj_) {
        nb::handle face;
        if (_AOObject* o = _AOObjectOf(p_)) face = o->_OwnerFace();
        if (face.is_valid()) {
            Hold(nb::borrow(face), p_, nullptr);
            return;
        }
        Set(p_ != nullptr ? _InterfaceOf<I>(obj_) : nullptr);
    }
    // A Python object: held when it implements I (answers whether it does; None holds nothing).
    // The interface is reached without a shared owner (the caller's reference keeps the object
    // alive meanwhile): an object its Python face owns is held as that face, as Set would hold it.
    bool SetPy(nb::handle obj_) {
        I* p = _InterfaceNow<I>(obj_);
        if (p == nullptr) {
            reset();
            return obj_.is_valid() && obj_.is_none();
        }
        SetReached(p, obj_);
        return true;
    }
    // What a pin of another hold keeps, held as that hold holds it (its owning Python object, or
    // its shared owner): the hold Set would make of that hold's owner, without making the owner.
    void SetAs(const Pin& pin_) { Hold(pin_.keep_, pin_.p_, pin_.sp_); }
    void reset() { Hold(nb::object(), nullptr, nullptr); }
    explicit operator bool() const { return raw_ != nullptr; }
    I* raw() const { return raw_; }
    Pin pin() const {
        Pin p;
        p.keep_ = obj_;
        p.sp_ = sp_;
        p.p_ = raw_;
        return p;
    }
    // Empties the hold and answers a pin that holds what it held: the hold's own references move
    // into the pin, so no count goes up for the pin only to come down for the emptied hold. The
    // held object's life is the same as a pin followed by a reset would give it.
    Pin take() {
        Pin p;
        p.keep_ = std::move(obj_);
        p.sp_ = std::move(sp_);
        p.p_ = std::exchange(raw_, nullptr);
        return p;
    }
    // An owning pointer for callers that keep it (made from the Python object when one is held).
    std::shared_ptr<I> get() const { return OwnerOf(obj_, sp_, raw_); }
    // The Python object: the one held, or the C++ object's own face; None for none.
    nb::object face() const {
        if (obj_.is_valid()) return obj_;
        return raw_ != nullptr ? _PyFaceOf(raw_) : nb::none();
    }

    int Traverse(visitproc visit, void* arg) const {
        if (obj_.is_valid()) Py_VISIT(obj_.ptr());
        return 0;
    }
    void Clear() {
        if (obj_.is_valid()) reset();
    }

private:
    // The owning pointer of a hold: its shared owner, or one made from its Python object.
    static std::shared_ptr<I> OwnerOf(const nb::object& obj_, const std::shared_ptr<I>& sp_, I* raw_) {
        if (sp_ || raw_ == nullptr) return sp_;
        // An object that has a shared owner already shares that owner's record: the held pointer
        // is the interface, no look-up through the Python object is needed.
        if (_AOObject* o = _AOObjectOf(raw_))
            if (std::shared_ptr<_AOObject> s = o->weak_from_this().lock()) return std::shared_ptr<I>(std::move(s), raw_);
        return _InterfaceOf<I>(obj_);
    }
    // The previous holds are released after the new one is in place.
    void Hold(nb::object obj_, I* raw_, std::shared_ptr<I> sp_) {
        nb::object oldObj = std::move(this->obj_);
        std::shared_ptr<I> oldSp = std::move(this->sp_);
        this->obj_ = std::move(obj_);
        this->sp_ = std::move(sp_);
        this->raw_ = raw_;
    }

    nb::object obj_;
    std::shared_ptr<I> sp_;
    I* raw_ = nullptr;
};

// A clean-up that must not let go of Python objects under a lock takes them out under it and lets
// them go after it: _TakeHeld empties a hold and answers a pin that keeps its object alive, _LetGo
// lets go of a part (a pin, a shared owner) at the point its caller chooses. Both need the GIL.
template <class I>
typename _PyHeld<I>::Pin _TakeHeld(_PyHeld<I>& held_) {
    return held_.take();
}
template <class T>
void _LetGo(T& part_) {
    T gone = std::move(part_);
    part_ = T();
}

// A new Python instance of the bound class T whose C++ object is constructed in place from
// `args_`: the Python object owns it. The caller completes the construction (as T's __init__
// would), without a call through the Python class.
template <class T, class... Args>
nb::object _NewInstance(Args&&... args_) {
    nb::handle cls = nb::type<T>();
    if (!cls.is_valid()) throw nb::type_error("the class is not bound yet: its module is not loaded");
    nb::object obj = nb::inst_alloc(cls);
    T* p = new (nb::inst_ptr<T>(obj)) T(std::forward<Args>(args_)...);
    nb::inst_mark_ready(obj);
    fiblif_detail::OwnerFaceNote::Note(*p, obj);
    return obj;
}

// A runtime object of the bound class T held as the Python object that owns it (one made by T's
// Python class or by _NewInstance<T>): the hold keeps it alive, reaches the C++ object without a
// look-up and hands the Python object on where Python takes it. Copies hold the same object;
// empty holds none. Needs the GIL but for get() and the emptiness test.
template <class T>
class TARVIK_API _PyOwned {
public:
    _PyOwned() = default;
    // The same object held as its base or interface T.
    template <class D, class = std::enable_if_t<!std::is_same_v<D, T> && std::is_convertible_v<D*, T*>>>
    _PyOwned(const _PyOwned<D>& derived_) : obj_(derived_.object()), p_(derived_.get()) {}
    // A new instance of T constructed from `args_`.
    template <class... A>
    static _PyOwned New(A&&... args_) {
        _PyOwned h;
        h.obj_ = _NewInstance<T>(std::forward<A>(args_)...);
        h.p_ = nb::inst_ptr<T>(h.obj_);
        return h;
    }
    // `obj_` together with `p_`, the object (or the interface of the object) that lives in it;
    // empty for a null `p_`.
    static _PyOwned Holding(nb::handle obj_, T* p_) {
        _PyOwned h;
        if (p_ != nullptr) {
            h.obj_ = nb::borrow(obj_);
            h.p_ = p_;
        }
        return h;
    }
    // `obj_` when it is an instance of T (as T::FromPython tells); empty otherwise.
    static _PyOwned Of(nb::handle obj_) {
        _PyOwned h;
        if ((h.p_ = T::FromPython(obj_)) != nullptr) h.obj_ = nb::borrow(obj_);
        return h;
    }

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // The Python object (None when empty).
    const nb::object& object() const { return obj_; }

    // Empty again; the object is let go.
    void reset() {
        p_ = nullptr;
        obj_ = nb::none();
    }
    int Traverse(visitproc visit, void* arg) const {
        Py_VISIT(obj_.ptr());
        return 0;
    }
    // Lets the object go as a destructor of its holder must (_ReleasePyRefs: also without the GIL).
    void ReleaseRef() noexcept {
        p_ = nullptr;
        _ReleasePyRefs({&obj_});
    }

private:
    nb::object obj_ = nb::none();
    T* p_ = nullptr;
};

}  // namespace tarvikrte

TARVIK_ENUM_CASTER(tarvikrte::_EProfileType)
TARVIK_ENUM_CASTER(tarvikrte::_EValidationStatus)
TARVIK_ENUM_CASTER(tarvikrte::_EBitMask)
