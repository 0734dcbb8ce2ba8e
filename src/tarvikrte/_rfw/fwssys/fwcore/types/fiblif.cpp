#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>
#include "tarvikrte/_native/gil.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/geziner.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/gofeze.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/kafura.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_rfwpia/tomvar.hpp"
#include "tarvikrte/_native/unitprelude.hpp"

namespace tarvikrte {

namespace {

using E = _EFwErrorCode;

// Reports of the object protocol and the protected objects go to the early console logger,
// every other report of this module to the task-API log.
void ReportAO(E code_) { kafura::_LogOEC(true, code_); }
void ReportTV(E code_) { tomvar::_LogOEC(true, code_); }

nb::object Text(_EGilado id_) { return _Runuti::GetText(id_); }

// getattr(obj_, name_, None) of the host: only AttributeError becomes None.
nb::object GetAttrOrNone(nb::handle obj_, nb::handle name_) {
    PyObject* r = PyObject_GetAttr(obj_.ptr(), name_.ptr());
    if (r != nullptr) return nb::steal(r);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw nb::python_error();
    PyErr_Clear();
    return nb::none();
}

nb::handle IntType() { return reinterpret_cast<PyObject*>(&PyLong_Type); }
nb::handle ListType() { return reinterpret_cast<PyObject*>(&PyList_Type); }

// ---------------------------------------------------------------------------------------------
// Texts taken when the module loads, decrypted at their first read
// ---------------------------------------------------------------------------------------------
// The protocol's names: the flag's (twice: once for the constant of _AbsObject, once for the field
// of _AbsSlotsObject; both must be the same text), then the three hooks'.
enum ProtocolName : std::size_t { eFlag, eSlotFlag, eCleanUpName, eToStringName, eProtectedName, eProtocolNames };

void CheckProtocolNames(const std::array<std::string, eProtocolNames>& t_) {
    // The hooks are called under their plain names and the flag is bound under its plain name,
    // and all are looked up under these texts: a text that differs would make a hook silently
    // absent.
    if (t_[eFlag] != t_[eSlotFlag] || t_[eFlag] != fiblif_detail::FlagName() ||
        t_[eCleanUpName] != fiblif_detail::HookName(_EAOHook::eCleanUp) ||
        t_[eToStringName] != fiblif_detail::HookName(_EAOHook::eToString) ||
        t_[eProtectedName] != fiblif_detail::HookName(_EAOHook::eCleanUpByOwnerRequest))
        throw std::runtime_error("fiblif: the texts of the object protocol's names do not match its members");
}

const _TextsAtFirstUse<eProtocolNames>& ProtocolNames() {
    static const _TextsAtFirstUse<eProtocolNames> names(
        {_EGilado::ePreDefinedMethod_CleanedUp, _EGilado::ePreDefinedMethod_CleanedUp,
         _EGilado::ePreDefinedMethod_CleanUp, _EGilado::ePreDefinedMethod_ToString,
         _EGilado::ePreDefinedMethod_CleanUpByOwnerRequest},
        &CheckProtocolNames);
    return names;
}

constexpr std::size_t kAttrKeys = 7;
static_assert(kAttrKeys == static_cast<std::size_t>(_AbsFwProfile::_ECommonKey::count_), "one text per common key");

void CheckAttrKeys(const std::array<std::string, kAttrKeys>& keys_) {
    for (std::size_t i = 0; i < keys_.size(); ++i)
        for (std::size_t j = i + 1; j < keys_.size(); ++j)
            if (keys_[i] == keys_[j]) throw std::runtime_error("fiblif: two profile attribute keys share one text");
}

// The profile's attribute keys, in the order of their accessors.
const _TextsAtFirstUse<kAttrKeys>& AttrKeys() {
    static const _TextsAtFirstUse<kAttrKeys> keys(
        {_EGilado::eAbsFwP_AN_ATTR_KEY_ARGS, _EGilado::eAbsFwP_AN_ATTR_KEY_AUTO_START_ENCLOSED_PYTHREAD,
         _EGilado::eAbsFwP_AN_ATTR_KEY_ENCLOSED_PYTHREAD, _EGilado::eAbsFwP_AN_ATTR_KEY_KWARGS,
         _EGilado::eAbsFwP_AN_ATTR_KEY_TASK_NAME, _EGilado::eAbsFwP_AN_ATTR_KEY_TASK_RIGHTS,
         _EGilado::eAbsFwP_AN_ATTR_KEY_TASK_ID},
        &CheckAttrKeys);
    return keys;
}

std::atomic<long long> g_missingCleanUps{0};

// The interned text of a member name: the host's type look-ups keep their answers for interned
// names only, and the protocol asks for the same few names of every object it cleans up or renders.
// Made once per name and kept for the process; read and extended with the GIL held.
PyObject* Interned(const char* name_) {
    static auto* names = new std::unordered_map<std::string, PyObject*>();
    auto it = names->find(name_);
    if (it != names->end()) return it->second;
    PyObject* s = PyUnicode_InternFromString(name_);
    if (s == nullptr) throw nb::python_error();
    names->emplace(name_, s);
    return s;
}

// The member of the instance's own attribute dictionary named `name_` (not None), or invalid. An
// instance without one (or with an empty one) has none, and gets none made for it.
nb::object InstanceAttr(nb::handle self_, const char* name_) {
    PyObject** dp = _PyObject_GetDictPtr(self_.ptr());
    if (dp == nullptr || *dp == nullptr || PyDict_GET_SIZE(*dp) == 0) return {};
    PyObject* v = PyDict_GetItemWithError(*dp, Interned(name_));  // borrowed
    if (v == nullptr && PyErr_Occurred()) throw nb::python_error();
    if (v == nullptr || v == Py_None) return {};
    return nb::borrow(v);
}

// Whether reading `key_` of `obj_` binds a method of its class, which is never None: the object
// holds no attribute of its own, its class reads attributes the generic way, and the member its
// class holds under that name is a method. The protocol asks this of every object it cleans up,
// and so answers it without making the bound method. False where only the read can tell.
bool IsMethodOfClass(nb::handle obj_, PyObject* key_) {
    PyTypeObject* type = Py_TYPE(obj_.ptr());
    if (type->tp_getattro != PyObject_GenericGetAttr) return false;
    if (type->tp_dictoffset != 0 || (type->tp_flags & Py_TPFLAGS_MANAGED_DICT) != 0) {
        PyObject** dp = _PyObject_GetDictPtr(obj_.ptr());
        if (dp != nullptr && *dp != nullptr && PyDict_GET_SIZE(*dp) != 0) return false;
    }
    PyObject* member = _PyType_Lookup(type, key_);  // borrowed
    return member != nullptr && (Py_TYPE(member)->tp_flags & Py_TPFLAGS_METHOD_DESCRIPTOR) != 0;
}

}  // namespace

namespace fiblif_detail {

void ReleaseHeldPyRefs(std::initializer_list<nb::object*> refs_) noexcept {
    // The thread that holds the GIL drops the references at once, also the thread that finalises
    // the interpreter while it tears the remaining objects down: references kept then would keep
    // their objects alive past the end. (Py_IsInitialized() is false already while the finalising
    // thread clears the modules; a thread state that holds the GIL exists until the interpreter is
    // gone.) Other threads take the GIL while Python is usable, and otherwise let go of the
    // references without touching Python.
    if (native::HoldsGil()) {
        for (nb::object* r : refs_) r->reset();
        return;
    }
    if (!native::PythonUsable()) {
        for (nb::object* r : refs_) (void)r->release();
        return;
    }
    native::GilAcquire gil;
    for (nb::object* r : refs_) r->reset();
}

}  // namespace fiblif_detail

// =============================================================================================
// Object protocol
// =============================================================================================
namespace fiblif_detail {

const char* FlagName() { return "_bCleanedUp"; }

const char* HookName(_EAOHook hook_) {
    switch (hook_) {
        case _EAOHook::eCleanUp: return "_CleanUp";
        case _EAOHook::eCleanUpByOwnerRequest: return "_CleanUpByOwnerRequest";
        case _EAOHook::eToString: return "_ToString";
    }
    return "";
}

nb::object FindOverride(nb::handle self_, nb::handle cppType_, const char* name_) {
    if (nb::object v = InstanceAttr(self_, name_); v.is_valid()) return v;
    PyObject* key = Interned(name_);
    PyObject* mine = _PyType_Lookup(Py_TYPE(self_.ptr()), key);
    if (mine == nullptr || mine == Py_None) return {};
    PyObject* inherited = _PyType_Lookup(reinterpret_cast<PyTypeObject*>(cppType_.ptr()), key);
    if (mine == inherited) return {};
    return nb::getattr(self_, key);
}

bool HasHookOnPyObject(nb::handle self_, _EAOHook hook_) {
    switch (hook_) {
        case _EAOHook::eCleanUp: return _AOCommon::_HasMember(self_, _AOCommon::_CLEANUP_METHOD_STD());
        case _EAOHook::eCleanUpByOwnerRequest:
            return _AOCommon::_HasMember(self_, _AOCommon::_CLEANUP_METHOD_PROTECTED());
        case _EAOHook::eToString: return _AOCommon::_HasMember(self_, _AOCommon::_TOSTRING_METHOD_STD());
    }
    return false;
}

}  // namespace fiblif_detail

_AOObject::_AOObject(bool bSlots_) : bSlots_(bSlots_) {}

_AOObject::~_AOObject() { _Finalise(); }

void _AOObject::_Finalise() noexcept {
    if (bFinalised_.exchange(true)) return;
    if (!bCleanedUp_) g_missingCleanUps.fetch_add(1);
}

nb::object _AOObject::_PyFace() const {
    if (ownerFace_ != nullptr) return nb::borrow(ownerFace_);
    auto* self = const_cast<_AOObject*>(this);
    nb::object face = bSlots_ ? nb::find(static_cast<_AbsSlotsObject*>(self)) : nb::find(static_cast<_AbsObject*>(self));
    if (face.is_valid() && native::OwnsCppObject(face.ptr())) ownerFace_ = face.ptr();
    return face;
}

nb::handle _AOObject::_OwnerFace() const {
    if (ownerFace_ == nullptr) (void)_PyFace();
    return ownerFace_;
}

nb::object _AOObject::_PySelf() {
    if (ownerFace_ != nullptr) return nb::borrow(ownerFace_);
    if (bSlots_) return nb::cast(static_cast<_AbsSlotsObject*>(this), nb::rv_policy::reference);
    return nb::cast(static_cast<_AbsObject*>(this), nb::rv_policy::reference);
}

// The bases define no hook; an instance attribute of that name counts (objects with dynamic
// attributes), which the base versions below call.
bool _AOObject::_HasHook(_EAOHook hook_) const {
    nb::object face = _PyFace();
    return face.is_valid() && InstanceAttr(face, fiblif_detail::HookName(hook_)).is_valid();
}

void _AOObject::_CleanUp() {
    if (nb::object face = _PyFace(); face.is_valid())
        if (nb::object f = InstanceAttr(face, "_CleanUp"); f.is_valid()) f();
}

void _AOObject::_CleanUpByOwnerRequest() {
    if (nb::object face = _PyFace(); face.is_valid())
        if (nb::object f = InstanceAttr(face, "_CleanUpByOwnerRequest"); f.is_valid()) f();
}

nb::object _AOObject::_ToString(nb::args args_, nb::kwargs kwargs_) {
    if (nb::object face = _PyFace(); face.is_valid())
        if (nb::object f = InstanceAttr(face, "_ToString"); f.is_valid()) return f(*args_, **kwargs_);
    return nb::none();
}

void _AOObject::CleanUp() { StandardCleanUp(); }

void _AOObject::StandardCleanUp() {
    if (bCleanedUp_) return;
    // Marked before any hook runs: a CleanUp from inside the hook does nothing, and the flag
    // stays true if the hook fails.
    bCleanedUp_ = true;
    // The standard hook, asked by its kind (the name's comparisons would answer the same).
    if (_HasHook(_EAOHook::eCleanUp)) _CleanUp();
}

void _AOObject::_ProtocolCleanUp(const std::optional<std::string>& cleanupMethodName_) {
    if (!cleanupMethodName_) return StandardCleanUp();
    if (bCleanedUp_) return;
    bCleanedUp_ = true;  // as in StandardCleanUp: before the hook
    if (!_AOCommon::_HasMember(*this, *cleanupMethodName_)) return;
    if (*cleanupMethodName_ == _AOCommon::_CLEANUP_METHOD_PROTECTED()) _CleanUpByOwnerRequest();
    else ReportAO(E::VFE_00473);
}

nb::object _AOObject::ToString(nb::args args_, nb::kwargs kwargs_) {
    return _AOCommon::ToString(_PySelf(), args_, kwargs_);
}

std::string _AOObject::ToString() {
    nb::object s = _AOCommon::ToString(_PySelf(), nb::steal<nb::args>(PyTuple_New(0)),
                                       nb::steal<nb::kwargs>(PyDict_New()));
    return native::Utf8Of(s);
}

const std::string& _AbsObject::_AO_INIT_MEMBEER_VAR() { return ProtocolNames()[eFlag]; }

const std::string& _AOCommon::_CLEANUP_METHOD_STD() { return ProtocolNames()[eCleanUpName]; }
const std::string& _AOCommon::_CLEANUP_METHOD_PROTECTED() { return ProtocolNames()[eProtectedName]; }
const std::string& _AOCommon::_TOSTRING_METHOD_STD() { return ProtocolNames()[eToStringName]; }

void _AOCommon::_LoadNames() { ProtocolNames().Take(); }

long long _AOCommon::_totalNumMissingManagedCleanup() { return g_missingCleanUps.load(); }

bool _AOCommon::_IsProtocolObject(nb::handle obj_) {
    return obj_.is_valid() && (nb::isinstance<_AbsObject>(obj_) || nb::isinstance<_AbsSlotsObject>(obj_));
}

_AOObject* _AOCommon::_Constructed(nb::handle self_) {
    // Read as the binding's cast reads it, without its look-up of the class by the C++ type's name
    // (every delivered message and its header pass here, from their clean-up and their deletion).
    if (_AbsObject* a = native::NativeOf<_AbsObject>(self_)) return a;
    if (_AbsSlotsObject* s = native::NativeOf<_AbsSlotsObject>(self_)) return s;
    return nullptr;
}

bool _AOCommon::_HasMember(nb::handle obj_, const std::string& name_) {
    PyObject* key = Interned(name_.c_str());
    if (IsMethodOfClass(obj_, key)) return true;
    return !GetAttrOrNone(obj_, key).is_none();
}

bool _AOCommon::_HasMember(_AOObject& obj_, const std::string& name_) {
    if (name_ == _CLEANUP_METHOD_STD()) return obj_._HasHook(_EAOHook::eCleanUp);
    if (name_ == _CLEANUP_METHOD_PROTECTED()) return obj_._HasHook(_EAOHook::eCleanUpByOwnerRequest);
    if (name_ == _TOSTRING_METHOD_STD()) return obj_._HasHook(_EAOHook::eToString);
    nb::object face = obj_._PyFace();
    return face.is_valid() && _HasMember(face, name_);
}

nb::object _AOCommon::BuiltinStr(nb::handle self_) { return self_.attr("ToString")(); }

namespace {
// The host's finalizer of a class whose __del__ is a Python-level member (it looks the member up
// and calls it through Python), and the bases' own __del__ (borrowed: their classes keep them).
destructor g_hostFinalize = nullptr;
PyObject* g_protocolDels[2] = {nullptr, nullptr};
PyObject* g_delKey = nullptr;  // "__del__", interned

// The finalizer of a protocol class: the protocol's own __del__, where the object's class inherits
// it, is run as the host's finalizer would run it (with the pending exception kept aside, a failure
// reported as unraisable), without its call through Python; any other __del__ goes the host's way.
void ProtocolFinalize(PyObject* self_) {
    // An object may die while an exception is pending (its owner's call failed): it is kept aside
    // before the look-up, which would take a pending exception for its own failure and clear it.
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyObject* del = _PyType_Lookup(Py_TYPE(self_), g_delKey);  // borrowed
    if (del == nullptr || (del != g_protocolDels[0] && del != g_protocolDels[1])) {
        PyErr_Restore(type, value, traceback);
        return g_hostFinalize(self_);
    }
    try {
        _AOCommon::BuiltinDel(self_);
    } catch (nb::python_error& e) {
        e.restore();
        PyErr_WriteUnraisable(del);
    } catch (...) {
        PyErr_SetString(PyExc_RuntimeError, "the object's finalisation failed");
        PyErr_WriteUnraisable(del);
    }
    PyErr_Restore(type, value, traceback);
}
}  // namespace

void _AOCommon::_RegisterDel(nb::handle base_) {
    PyTypeObject* base = reinterpret_cast<PyTypeObject*>(base_.ptr());
    g_delKey = Interned("__del__");
    PyObject* del = _PyType_Lookup(base, g_delKey);
    if (del == nullptr || base->tp_finalize == nullptr) return;
    g_hostFinalize = base->tp_finalize;
    g_protocolDels[g_protocolDels[0] == nullptr ? 0 : 1] = del;
}

void _AOCommon::BuiltinDel(nb::handle self_) {
    // Once the interpreter is finalising no Python runs; the destructor still counts.
    if (!native::PythonUsable()) return;
    // The object's class takes the protocol's finalizer from its first finalisation on, where it has
    // the host's (a class made later, or whose __del__ is replaced, is given the host's anew).
    PyTypeObject* type = Py_TYPE(self_.ptr());
    if (g_hostFinalize != nullptr && type->tp_finalize == g_hostFinalize && (type->tp_flags & Py_TPFLAGS_HEAPTYPE))
        type->tp_finalize = ProtocolFinalize;
    if (_AOObject* obj = _Constructed(self_)) {
        obj->_Finalise();
        return;
    }
    ReportAO(E::VFE_00470);
}

void _AOCommon::ResetCleanupFlag(nb::handle self_) {
    if (_AOObject* obj = _Constructed(self_)) obj->ResetCleanupFlag();
}

nb::object _AOCommon::ToString(nb::handle self_, nb::args args_, nb::kwargs kwargs_) {
    nb::object rendering = nb::none();
    if (_AOObject* obj = _Constructed(self_)) {
        if (_HasMember(*obj, _TOSTRING_METHOD_STD()))
            rendering = obj->_ToString(args_, kwargs_);
        else
            ReportAO(E::VFE_00471);
    } else {
        // The flag is not consulted: an unconstructed object is rendered by its hook as well.
        if (_HasMember(self_, _TOSTRING_METHOD_STD()))
            rendering = self_.attr("_ToString")(*args_, **kwargs_);
        else
            ReportAO(E::VFE_00471);
    }
    if (nb::isinstance<nb::str>(rendering)) return rendering;
    return nb::str(_CommonDefines::_STR_EMPTY.data(), _CommonDefines::_STR_EMPTY.size());
}

void _AOCommon::CleanUp(nb::handle self_, nb::handle cleanupMethodName_) {
    _AOObject* obj = _Constructed(self_);
    if (obj == nullptr) {
        ReportAO(E::VFE_00472);
        return;
    }
    if (IsNone(cleanupMethodName_)) {
        obj->_ProtocolCleanUp(std::nullopt);
    } else if (nb::isinstance<nb::str>(cleanupMethodName_)) {
        obj->_ProtocolCleanUp(nb::cast<std::string>(cleanupMethodName_));
    } else {
        // Something that is no text names no member: the object is marked, and no hook runs.
        obj->bCleanedUp_ = true;
    }
}

namespace {
// The C++ object of a constructed protocol object whose Python class does not replace the operation
// `name_` (a Python subclass may); nullptr otherwise.
_AOObject* WithOwnOperation(nb::handle obj_, const char* name_) {
    _AOObject* obj = _AOCommon::_Constructed(obj_);
    if (obj == nullptr || !nb::inst_python_derived(obj_)) return obj;
    auto* bound = Py_TYPE(obj_.ptr());
    while (bound != nullptr && !nb::type_check(reinterpret_cast<PyObject*>(bound))) bound = bound->tp_base;
    if (bound == nullptr) return nullptr;
    return fiblif_detail::FindOverride(obj_, reinterpret_cast<PyObject*>(bound), name_).is_valid() ? nullptr : obj;
}
}  // namespace

void _AOCommon::_CleanUpHeld(nb::handle obj_) {
    if (_AOObject* obj = WithOwnOperation(obj_, "CleanUp"))
        obj->CleanUp();
    else
        obj_.attr("CleanUp")();
}

nb::object _AOCommon::_ToStringHeld(nb::handle obj_) {
    if (WithOwnOperation(obj_, "ToString") != nullptr)
        return ToString(obj_, nb::steal<nb::args>(PyTuple_New(0)), nb::steal<nb::kwargs>(PyDict_New()));
    return obj_.attr("ToString")();
}

// ---------------------------------------------------------------------------------------------
// Delete
// ---------------------------------------------------------------------------------------------
namespace {

// A list position given as an integer or as the empty text (the last position). Answers false
// when the value is neither; `pos_` is the position after the rules for negatives and "".
bool ListPosition(nb::handle value_, Py_ssize_t len_, long long& pos_, bool& bTooLarge_) {
    bTooLarge_ = false;
    if (!native::IsInt(value_)) {
        if (!nb::isinstance<nb::str>(value_) || nb::len(value_) != 0) return false;
        pos_ = static_cast<long long>(len_) - 1;
        return true;
    }
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(value_.ptr(), &overflow);
    if (v == -1 && PyErr_Occurred()) throw nb::python_error();
    if (overflow > 0) {
        bTooLarge_ = true;
        pos_ = static_cast<long long>(len_) + 1;
        return true;
    }
    pos_ = (overflow < 0 || v < 0) ? static_cast<long long>(len_) - 1 : v;
    return true;
}

void RemoveKeyOrRange(nb::handle anobj_, nb::handle posFromOrKey2_, nb::handle posTo2_) {
    bool bList = PyList_Check(anobj_.ptr());
    bool bDict = PyDict_Check(anobj_.ptr());
    if (!bList && !bDict) return ReportAO(E::VFE_00474);
    Py_ssize_t len = PyObject_Length(anobj_.ptr());
    if (len < 0) throw nb::python_error();
    if (len == 0) return ReportAO(E::VFE_00476);

    if (bDict) {
        int has = PyDict_Contains(anobj_.ptr(), posFromOrKey2_.ptr());
        if (has < 0) throw nb::python_error();
        if (has == 0) return ReportAO(E::VFE_00477);
        if (!IsNone(posTo2_)) return ReportAO(E::VFE_00478);
        nb::object value = anobj_.attr("pop")(posFromOrKey2_);
        _AOCommon::Delete(value);
        return;
    }

    long long start = 0, end = 0;
    bool bTooLarge = false;
    if (!ListPosition(posFromOrKey2_, len, start, bTooLarge)) return ReportAO(E::VFE_00479);
    if (start >= len) return ReportAO(E::VFE_00481);
    if (IsNone(posTo2_)) {
        end = start + 1;
    } else {
        if (!ListPosition(posTo2_, len, end, bTooLarge)) return ReportAO(E::VFE_00482);
        if (end > len) return ReportAO(E::VFE_00484);
    }
    if (end < start) std::swap(start, end);
    // Removing at `start` again and again takes the positions start..end-1 as they stood before.
    for (long long i = start; i < end; ++i) {
        nb::object element = anobj_.attr("pop")(start);
        _AOCommon::Delete(element);
    }
}

}  // namespace

void _AOCommon::Delete(nb::handle anobject_, nb::handle posFromOrKey_, nb::handle posTo_) {
    if (IsNone(anobject_)) return;
    // Nested containers recurse: the host's recursion limit ends a too deep walk with
    // RecursionError instead of exhausting the native stack.
    if (Py_EnterRecursiveCall(" while deleting nested containers") != 0) throw nb::python_error();
    struct Leave {
        ~Leave() { Py_LeaveRecursiveCall(); }
    } leave;
    if (!IsNone(posFromOrKey_)) {
        RemoveKeyOrRange(anobject_, posFromOrKey_, posTo_);
        return;
    }
    Py_ssize_t len = 0;
    if (PyList_Check(anobject_.ptr()) || PyDict_Check(anobject_.ptr())) {
        len = PyObject_Length(anobject_.ptr());
        if (len < 0) throw nb::python_error();
    }
    if (PyList_Check(anobject_.ptr()) && len > 0) {
        for (Py_ssize_t i = 0; i < len; ++i) {
            nb::object element = anobject_[i];
            anobject_[i] = nb::none();
            Delete(element);
        }
        anobject_.attr("clear")();
        Delete(anobject_);
    } else if (PyDict_Check(anobject_.ptr()) && len > 0) {
        nb::list keys = nb::list(anobject_.attr("keys")());
        nb::list values = nb::list(anobject_.attr("values")());
        for (nb::handle k : keys) Delete(k);
        for (nb::handle v : values) Delete(v);
        anobject_.attr("clear")();
        Delete(anobject_);
    } else if (_IsProtocolObject(anobject_)) {
        // The object's own CleanUp, so that an override (a protected object's ban) applies.
        anobject_.attr("CleanUp")();
    }
}

// =============================================================================================
// Owner-protected objects
// =============================================================================================
_ProtState::~_ProtState() { _ReleasePyRefs({&p_, &bBCObj_}); }

nb::object _ProtState::_myPPass() const { return p_.is_valid() ? p_ : nb::none(); }

nb::object _ProtState::_isCUBObject() const { return bBC_ && bBCObj_.is_valid() ? bBCObj_ : nb::none(); }

void _ProtState::_InitPass(_AOObject& obj_, nb::handle ppass_, nb::handle bBanCleanup_, _EFwErrorCode refusal_) {
    p_ = nb::none();
    bBCObj_ = nb::none();
    bBC_.reset();
    if (!native::IsInt(ppass_)) {
        // A refused pass marks the object cleaned up without running a hook: the derived part of
        // the object is not built yet.
        obj_.bCleanedUp_ = true;
        ReportAO(refusal_);
        return;
    }
    bBC_ = Truth(bBanCleanup_);
    p_ = nb::borrow(ppass_);
    bBCObj_ = nb::borrow(bBanCleanup_);
}

void _ProtState::_BannedCleanUp(_AOObject& obj_) {
    if (bBC_.value_or(false)) return;
    if (!_AOCommon::_HasMember(obj_, _AOCommon::_CLEANUP_METHOD_STD())) return;
    obj_._ProtocolCleanUp(std::nullopt);
}

void _ProtState::_OwnerCleanUp(_AOObject& obj_, nb::handle ppass_) {
    if (IsNone(p_)) return;
    if (IsNone(ppass_) || !p_.equal(ppass_)) return;
    obj_._ProtocolCleanUp(_AOCommon::_CLEANUP_METHOD_PROTECTED());
    p_ = nb::none();
    bBCObj_ = nb::none();
    bBC_.reset();
}

namespace {
nb::handle BoolObject(bool b_) { return b_ ? Py_True : Py_False; }
}  // namespace

_ProtAbsObject::_ProtAbsObject(nb::handle ppass_, bool bBanCleanup_) : _ProtAbsObject(ppass_, BoolObject(bBanCleanup_)) {}
_ProtAbsObject::_ProtAbsObject(nb::handle ppass_, nb::handle bBanCleanup_) {
    _InitPass(*this, ppass_, bBanCleanup_, E::VFE_00485);
}
void _ProtAbsObject::CleanUp() { _BannedCleanUp(*this); }
void _ProtAbsObject::CleanUpByOwnerRequest(nb::handle ppass_) { _OwnerCleanUp(*this, ppass_); }

_ProtAbsSlotsObject::_ProtAbsSlotsObject(nb::handle ppass_, bool bBanCleanup_)
    : _ProtAbsSlotsObject(ppass_, BoolObject(bBanCleanup_)) {}
_ProtAbsSlotsObject::_ProtAbsSlotsObject(nb::handle ppass_, nb::handle bBanCleanup_) {
    _InitPass(*this, ppass_, bBanCleanup_, E::VFE_00486);
}
void _ProtAbsSlotsObject::CleanUp() { _BannedCleanUp(*this); }
void _ProtAbsSlotsObject::CleanUpByOwnerRequest(nb::handle ppass_) { _OwnerCleanUp(*this, ppass_); }

// =============================================================================================
// Profile base
// =============================================================================================
namespace {

nb::dict& RegistryDict() {
    static auto* d = new nb::dict();  // never destroyed: a process-wide registry
    return *d;
}

template <typename En>
nb::object Member(En e_) { return native::ToPy(e_); }

// An empty attribute dictionary with room for what a task's profile holds once frozen (its
// runnable or thread, rights, queues, identifier, name and start arguments: about ten items), so
// that filling it never grows it: a dictionary made empty grows on the way, at its sixth item.
constexpr Py_ssize_t kAttrsRoom = 10;
nb::dict NewAttrs() {
    PyObject* d = _PyDict_NewPresized(kAttrsRoom);
    if (d == nullptr) throw nb::python_error();
    return nb::steal<nb::dict>(d);
}

// Whether `d_` is a plain dictionary that is empty and held by its profile alone: no one could
// tell it from a new one.
bool IsUnsharedEmptyDict(const nb::object& d_) {
    return d_.is_valid() && PyDict_CheckExact(d_.ptr()) && Py_REFCNT(d_.ptr()) == 1 && PyDict_GET_SIZE(d_.ptr()) == 0;
}

// The arguments of one handler's call, each held (one reference) until the call is over: in
// place up to kInPlace of them, beyond that in an allocated list.
class HeldArgs {
public:
    HeldArgs() = default;
    HeldArgs(const HeldArgs&) = delete;
    HeldArgs& operator=(const HeldArgs&) = delete;
    ~HeldArgs() {
        PyObject* const* held = data();
        for (std::size_t i = 0; i < n_; ++i) Py_DECREF(held[i]);
    }
    void Add(nb::object o_) {
        if (n_ < kInPlace) {
            inPlace_[n_] = o_.release().ptr();
        } else {
            if (n_ == kInPlace) more_.assign(inPlace_.begin(), inPlace_.end());
            more_.push_back(o_.ptr());
            o_.release();  // held by the list now
        }
        ++n_;
    }
    PyObject* const* data() const { return n_ > kInPlace ? more_.data() : inPlace_.data(); }
    std::size_t size() const { return n_; }

private:
    static constexpr std::size_t kInPlace = 8;
    std::array<PyObject*, kInPlace> inPlace_{};
    std::vector<PyObject*> more_;  // all of them, once they are more than kInPlace
    std::size_t n_ = 0;
};

bool PyEq(nb::handle a_, nb::handle b_) {
    int r = PyObject_RichCompareBool(a_.ptr(), b_.ptr(), Py_EQ);
    if (r < 0) throw nb::python_error();
    return r == 1;
}

}  // namespace

_AbsFwProfile::_ProfileAttributeHandler::_ProfileAttributeHandler(nb::handle attrName_, nb::handle handler_,
                                                                    nb::handle optionaAttrsNames_)
    : n_(nb::borrow(attrName_)), h_(nb::borrow(handler_)),
      an_(IsNone(optionaAttrsNames_) ? nb::none() : nb::borrow(optionaAttrsNames_)) {}

_AbsFwProfile::_ProfileAttributeHandler::~_ProfileAttributeHandler() { _ReleasePyRefs({&n_, &h_, &an_}); }

_AbsFwProfile::_AbsFwProfile() : pt_(nb::none()), ps_(Member(_EValidationStatus::eNone)), aa_(NewAttrs()) {}

_AbsFwProfile::~_AbsFwProfile() { _ReleaseOwnPyRefs({&pt_, &ps_, &aa_}); }

nb::dict _AbsFwProfile::_Registry() { return RegistryDict(); }

void _AbsFwProfile::_ClearRegistry() { RegistryDict().clear(); }

void _AbsFwProfile::_LoadAttrKeys() { AttrKeys().Take(); }

nb::handle _AbsFwProfile::_KeyObj(const std::string& keptText_) {
    // Asked many times by every profile's construction and queries: a small table indexed by the
    // text's place answers most asks before the map does. A text's object never changes, so a
    // slot is only ever replaced by another text's. Read and changed with the GIL held.
    struct Slot {
        const std::string* text;
        PyObject* obj;
    };
    static constexpr std::size_t kSlots = 64;
    static Slot front[kSlots] = {};
    // The texts lie in tables of std::string: their places differ by at least sizeof(std::string).
    Slot& slot = front[(reinterpret_cast<std::uintptr_t>(&keptText_) / sizeof(std::string)) % kSlots];
    if (slot.text == &keptText_) return slot.obj;
    // Never destroyed: the texts stay for the life of the process.
    static auto* kept = new std::unordered_map<const std::string*, PyObject*>();
    PyObject* s = nullptr;
    if (auto it = kept->find(&keptText_); it != kept->end()) {
        s = it->second;
    } else {
        s = PyUnicode_FromStringAndSize(keptText_.data(), static_cast<Py_ssize_t>(keptText_.size()));
        if (s == nullptr) throw nb::python_error();
        PyUnicode_InternInPlace(&s);
        kept->emplace(&keptText_, s);
    }
    slot = {&keptText_, s};
    return s;
}

namespace {
nb::object AttrKey(std::size_t i_) { return nb::borrow(_AbsFwProfile::_KeyObj(AttrKeys()[i_])); }
}  // namespace

const std::string& _AbsFwProfile::_KeyText(_ECommonKey k_) { return AttrKeys()[static_cast<std::size_t>(k_)]; }

nb::object _AbsFwProfile::_ATTR_KEY_ARGS() { return AttrKey(0); }
nb::object _AbsFwProfile::_ATTR_KEY_AUTO_START_ENCLOSED_PYTHREAD() { return AttrKey(1); }
nb::object _AbsFwProfile::_ATTR_KEY_ENCLOSED_PYTHREAD() { return AttrKey(2); }
nb::object _AbsFwProfile::_ATTR_KEY_KWARGS() { return AttrKey(3); }
nb::object _AbsFwProfile::_ATTR_KEY_TASK_NAME() { return AttrKey(4); }
nb::object _AbsFwProfile::_ATTR_KEY_TASK_RIGHTS() { return AttrKey(5); }
nb::object _AbsFwProfile::_ATTR_KEY_TASK_ID() { return AttrKey(6); }

bool _AbsFwProfile::_BeginProfile(nb::handle ptype_) {
    pt_ = nb::none();
    ptOf_ = kNoneHeld;
    // A new empty dictionary; the one the object was made with serves while no one else has it.
    if (!IsUnsharedEmptyDict(aa_)) aa_ = NewAttrs();
    PutStatus(_EValidationStatus::eNone);
    long long v = 0;
    // A member of the enumeration only: an integer of the same value is not one.
    if (!ptype_.is_valid() || !native::EnumFromPython(native::InfoOf<_EProfileType>(), ptype_, v)) {
        ReportTV(E::FE_00416);
        return false;
    }
    pt_ = nb::borrow(ptype_);
    ptOf_ = static_cast<int>(v);
    return true;
}

void _AbsFwProfile::_ConstructProfile(nb::handle ptype_, nb::handle profileAttrs_) {
    if (_BeginProfile(ptype_)) _Validate(profileAttrs_);
}

void _AbsFwProfile::_ConstructProfile(_EProfileType ptype_, nb::handle profileAttrs_) {
    _ConstructProfile(Member(ptype_), profileAttrs_);
}

bool _AbsFwProfile::isValid() const {
    if (psOf_ != kOtherHeld) return psOf_ >= static_cast<int>(_EValidationStatus::eValid);
    if (IsNone(ps_)) return false;
    int r = PyObject_RichCompareBool(ps_.ptr(), Member(_EValidationStatus::eValid).ptr(), Py_GE);
    if (r < 0) throw nb::python_error();
    return r == 1;
}
bool _AbsFwProfile::isFrozen() const {
    if (psOf_ != kOtherHeld) return psOf_ == static_cast<int>(_EValidationStatus::eFrozen);
    return !IsNone(ps_) && PyEq(ps_, Member(_EValidationStatus::eFrozen));
}
// The type is only ever a member or None (set by the construction alone).
bool _AbsFwProfile::isTimerProfile() const { return ptOf_ == static_cast<int>(_EProfileType::eTimer); }
bool _AbsFwProfile::isTaskProfile() const { return ptOf_ == static_cast<int>(_EProfileType::eTask); }
bool _AbsFwProfile::isThreadProfile() const { return ptOf_ == static_cast<int>(_EProfileType::eThread); }

void _AbsFwProfile::PutStatus(_EValidationStatus st_) {
    ps_ = Member(st_);
    psOf_ = static_cast<int>(st_);
}

void _AbsFwProfile::setProfileStatus(nb::handle status_) {
    ps_ = nb::borrow(status_);
    long long v = 0;
    if (IsNone(ps_)) psOf_ = kNoneHeld;
    else if (native::EnumFromPython(native::InfoOf<_EValidationStatus>(), ps_, v)) psOf_ = static_cast<int>(v);
    else psOf_ = kOtherHeld;
}

std::string _AbsFwProfile::_ClassName() { return nb::cast<std::string>(_ClassNameObj()); }

nb::object _AbsFwProfile::_ClassNameObj() { return _PySelf().type().attr(TVK_ATTR_NAME("__name__")); }

nb::object _AbsFwProfile::_GetProfileHandlersListOf(nb::handle className_) {
    PyObject* v = PyDict_GetItemWithError(RegistryDict().ptr(), className_.ptr());  // borrowed
    if (v == nullptr) {
        if (PyErr_Occurred()) throw nb::python_error();
        return nb::none();
    }
    return nb::borrow(v);
}

nb::object _AbsFwProfile::_GetProfileHandlersList() { return _GetProfileHandlersListOf(_ClassNameObj()); }

bool _AbsFwProfile::_SetProfileHandlersList(nb::handle className_, nb::handle profileHandlersList_) {
    if (!_Geziner::_IsInstance(profileHandlersList_, ListType(), true)) return false;
    if (!IsNone(_GetProfileHandlersListOf(className_))) {
        ReportTV(E::FE_00826);
        return false;
    }
    RegistryDict()[className_] = profileHandlersList_;
    return true;
}

bool _AbsFwProfile::_CheckMutuallyExclusiveAttrs(nb::handle dictAttrs_, nb::handle mutuallyExclusiveAttrs_) {
    if (!Truth(dictAttrs_) || !Truth(mutuallyExclusiveAttrs_)) return true;
    int count = 0;
    for (nb::handle key : mutuallyExclusiveAttrs_)
        if (Contains(dictAttrs_, key)) ++count;
    bool res = count < 2;
    if (!res) ReportTV(E::FE_00418);
    return res;
}

bool _AbsFwProfile::_CheckMutuallyExclusiveKeys(nb::handle dictAttrs_, std::initializer_list<nb::handle> keys_) {
    if (!Truth(dictAttrs_) || keys_.size() == 0) return true;
    int count = 0;
    for (nb::handle key : keys_)
        if (Contains(dictAttrs_, key)) ++count;
    bool res = count < 2;
    if (!res) ReportTV(E::FE_00418);
    return res;
}

void _AbsFwProfile::_Validate(nb::handle dictAttrs_) {
    if (IsNone(_GetProfileHandlersList())) {
        PutStatus(_EValidationStatus::eInvalid);
        ReportTV(E::FE_00419);
        return;
    }
    if (IsNone(ps_) || !PyEq(ps_, Member(_EValidationStatus::eNone))) {
        PutStatus(_EValidationStatus::eInvalid);
        ReportTV(E::FE_00827);
        return;
    }
    if (IsNone(dictAttrs_) || !Truth(dictAttrs_)) return;

    _ApplyProfileHandlers(_GetProfileHandlersList(), dictAttrs_);
}

void _AbsFwProfile::_ApplyProfileHandlers(nb::handle handlers_, nb::handle dictAttrs_, nb::handle drivingKey_) {
    nb::object self = _PySelf();
    const bool bSkipDriving = drivingKey_.is_valid() && Contains(dictAttrs_, _ATTR_KEY_ENCLOSED_PYTHREAD());
    // A record of the class itself is read from its fields; one of a Python subclass through its
    // attributes, which the subclass may answer otherwise.
    const auto* recType = reinterpret_cast<PyTypeObject*>(nb::type<_ProfileAttributeHandler>().ptr());
    auto apply = [&](nb::handle rec) {
        const _ProfileAttributeHandler* own =
            Py_TYPE(rec.ptr()) == recType && nb::inst_ready(rec) ? nb::inst_ptr<_ProfileAttributeHandler>(rec) : nullptr;
        nb::object attrName = own != nullptr ? own->attrName() : rec.attr("attrName");
        nb::object value;
        if (PyDict_CheckExact(dictAttrs_.ptr())) {
            // A plain dictionary answers presence and value in one look-up.
            PyObject* v = PyDict_GetItemWithError(dictAttrs_.ptr(), attrName.ptr());  // borrowed
            if (v == nullptr) {
                if (PyErr_Occurred()) throw nb::python_error();
                return;
            }
            value = nb::borrow(v);
        } else if (!Contains(dictAttrs_, attrName)) {
            return;
        }
        if (bSkipDriving && attrName.equal(drivingKey_)) return;
        if (!value.is_valid()) value = dictAttrs_[attrName];
        nb::object handler = own != nullptr ? own->handler() : rec.attr("handler");
        nb::object names = own != nullptr ? own->optAttrsNames() : rec.attr("optAttrsNames");
        // The call's arguments: the profile, the value, then each companion's value (held here
        // for the call; a handful, so a list of the usual length needs no allocation).
        HeldArgs args;
        args.Add(self);
        args.Add(std::move(value));
        if (PyTuple_CheckExact(names.ptr())) {  // the usual form, read in place
            for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(names.ptr()); ++i)
                args.Add(native::GetOrNone(dictAttrs_, PyTuple_GET_ITEM(names.ptr(), i)));
        } else if (!IsNone(names)) {
            for (nb::handle key : names) args.Add(native::GetOrNone(dictAttrs_, key));
        }
        // A handler the runtime made from a C++ operation runs that operation with the same
        // arguments, as its call would, without the host's call and argument parsing.
        if (own != nullptr)
            if (const _ProfileAttributeHandler::NativeFn fn = own->nativeFn(); fn != nullptr) {
                fn(own->nativeCtx(), args.data(), args.size());
                return;
            }
        nb::object res = nb::steal(PyObject_Vectorcall(handler.ptr(), args.data(), args.size(), nullptr));
        if (!res.is_valid()) throw nb::python_error();
    };
    if (PyList_CheckExact(handlers_.ptr())) {
        // A plain list is read by place, as its iterator reads it: a handler that changes the list
        // changes what comes next; the list and each record are held while a record is applied.
        const nb::object list = nb::borrow(handlers_);
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.ptr()); ++i) apply(nb::borrow(PyList_GET_ITEM(list.ptr(), i)));
    } else {
        for (nb::handle rec : handlers_) apply(rec);
    }
}

std::optional<_EValidationStatus> _AbsFwProfile::Status() const {
    if (psOf_ >= 0) return static_cast<_EValidationStatus>(psOf_);
    return psOf_ == kNoneHeld ? std::nullopt : native::MemberOf<_EValidationStatus>(ps_);
}

void _AbsFwProfile::SetStatus(_EValidationStatus st_) { PutStatus(st_); }

bool _AbsFwProfile::Freeze() {
    if (!isValid()) {
        ReportTV(E::FE_00417);
        return false;
    }
    if (isFrozen()) return true;
    PutStatus(_EValidationStatus::eFrozen);
    return true;
}

nb::object _AbsFwProfile::_GetProfileAttr(nb::handle attrName_, bool bIgnoreStatus_) {
    if (!(isValid() || bIgnoreStatus_) || IsNone(aa_)) return nb::none();
    // A plain dictionary answers its item in one look-up; any other mapping is asked as it asks.
    if (PyDict_CheckExact(aa_.ptr())) {
        PyObject* v = PyDict_GetItemWithError(aa_.ptr(), attrName_.ptr());  // borrowed
        if (v == nullptr && PyErr_Occurred()) throw nb::python_error();
        return v == nullptr ? nb::none() : nb::borrow(v);
    }
    if (Contains(aa_, attrName_)) return aa_[attrName_];
    return nb::none();
}

void _AbsFwProfile::_NoneAttrBeforeCleanUp(nb::handle key_) {
    if (IsNone(aa_) || PyDict_CheckExact(aa_.ptr())) return;
    aa_[key_] = nb::none();
}

void _AbsFwProfile::_CleanUp() {
    if (IsNone(aa_)) return;
    // A plain dictionary is emptied as its own `clear` empties it; any other mapping is asked.
    if (PyDict_CheckExact(aa_.ptr())) PyDict_Clear(aa_.ptr());
    else aa_.attr("clear")();
    aa_ = nb::none();
    ps_ = nb::none();
    pt_ = nb::none();
    psOf_ = ptOf_ = kNoneHeld;
}

nb::object _AbsFwProfile::_ToString(nb::args, nb::kwargs) { return _PySelf().type().attr("__name__"); }

// =============================================================================================
// Atomic integer
// =============================================================================================
bool _AtomicIntegerLock::try_lock_for(double timeout_) {
    using R = native::RecursiveLock::Take;
    const std::chrono::nanoseconds t = timeout_ < 0 ? std::chrono::nanoseconds(-1)
                                                    : std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                          std::chrono::duration<double>(timeout_));
    const R res = l_->TakeInterruptibly(t);
    if (res == R::eInterrupted) throw nb::python_error();
    return res == R::eTaken;
}

void _AtomicIntegerLock::unlock() {
    if (!l_->Release()) throw std::runtime_error("cannot release un-acquired lock");
}

_AtomicInteger::_AtomicInteger(long long value_) : _AtomicInteger(nb::int_(value_)) {}

_AtomicInteger::_AtomicInteger(nb::handle value_) : v_(nb::none()) {
    nb::object value;
    if (IsNone(value_)) {
        value = nb::int_(0);
    } else if (native::IsInt(value_)) {
        // Integers, booleans and members of integer enumerations are kept as they are.
        value = nb::borrow(value_);
    } else if (GetAttrOrNone(value_, Text(_EGilado::eMisc_Value)).is_none()) {
        value = nb::none();
        ReportTV(E::FE_00420);
    } else {
        (void)_Geziner::_IsInstance(value_.attr("value"), IntType(), true);
        bA_ = true;
        value = nb::borrow(value_);
    }
    v_ = value;
    auto lock = std::make_shared<_AtomicIntegerLock>();
    l_.Make(lock->Shared());
    pyLock_.Store(std::move(lock));
}

_AtomicInteger::~_AtomicInteger() { _ReleasePyRefs({&v_}); }

namespace {

[[noreturn]] void RaiseCleanedUp() {
    throw std::runtime_error("_AtomicInteger: cleaned up, the atomic integer has no lock any more");
}

}  // namespace

nb::object _AtomicInteger::ValueOf() const { return bA_ ? v_.attr("value") : v_; }

nb::object _AtomicInteger::Held() {
    native::Hold hold(l_);
    if (!hold.held()) RaiseCleanedUp();
    return v_;
}

// A wrapped object's value and name are read once the lock is given back: reading them runs Python,
// and so may a collection it sets off, which must not meet the atomic integer's lock held.
nb::object _AtomicInteger::value() {
    nb::object v = Held();
    return bA_ ? v.attr("value") : v;
}

nb::object _AtomicInteger::name() {
    nb::object v = Held();
    if (bA_ && !GetAttrOrNone(v, Text(_EGilado::eMisc_Name)).is_none()) return v.attr("name");
    return nb::str(v);
}

nb::object _AtomicInteger::Step(bool bIncrement_) {
    // The wrapped test needs no lock: it never changes after construction.
    if (bA_) {
        ReportTV(bIncrement_ ? E::FE_00421 : E::FE_00422);
        return nb::none();
    }
    native::Hold hold(l_);
    if (!hold.held()) RaiseCleanedUp();
    nb::int_ one(1);
    PyObject* r = bIncrement_ ? PyNumber_Add(v_.ptr(), one.ptr()) : PyNumber_Subtract(v_.ptr(), one.ptr());
    if (r == nullptr) throw nb::python_error();
    v_ = nb::steal(r);
    return v_;
}

nb::object _AtomicInteger::Increment() { return Step(true); }
nb::object _AtomicInteger::Decrement() { return Step(false); }

nb::object _AtomicInteger::SetValue(nb::handle value_) {
    native::Hold hold(l_);
    if (!hold.held()) RaiseCleanedUp();
    nb::object value = value_.is_valid() ? nb::borrow(value_) : nb::none();
    if (bA_) (void)_Geziner::_GetAttribute(value, Text(_EGilado::eMisc_Value), true);
    v_ = value;
    return bA_ ? value.attr("value") : value;
}

// As value() and name(): the held object is read under the lock, its value, name and text after.
nb::object _AtomicInteger::ToString() {
    nb::object held = Held();
    nb::object v = bA_ ? held.attr("value") : held;
    if (bA_) {
        nb::object nm = GetAttrOrNone(held, Text(_EGilado::eMisc_Name));
        if (!nm.is_none()) return FormatText(_EGilado::eMisc_Shared_FmtStr_011, held.attr("name"), v);
    }
    return FormatText(_EGilado::eMisc_Shared_FmtStr_006, v);
}

// The other side's value, read before this object's lock is taken, so that two atomic integers
// compared in opposite directions never wait for each other. `status_`: 0 usable, -2 none,
// -3 no integer.
nb::object _AtomicInteger::OtherValue(nb::handle other_, int& status_) {
    status_ = 0;
    if (IsNone(other_)) {
        ReportTV(E::FE_00423);
        status_ = -2;
        return {};
    }
    if (GetAttrOrNone(other_, Text(_EGilado::eMisc_Value)).is_none()) {
        if (!_Geziner::_IsInstance(other_, IntType(), true)) {
            status_ = -3;
            return {};
        }
        return nb::borrow(other_);
    }
    return other_.attr("value");
}

int _AtomicInteger::CompareValues(nb::handle own_, nb::handle other_) {
    int lt = PyObject_RichCompareBool(own_.ptr(), other_.ptr(), Py_LT);
    if (lt < 0) throw nb::python_error();
    if (lt == 1) return -1;
    int gt = PyObject_RichCompareBool(own_.ptr(), other_.ptr(), Py_GT);
    if (gt < 0) throw nb::python_error();
    return gt == 1 ? 1 : 0;
}

int _AtomicInteger::_Compare(nb::handle other_) {
    _AtomicInteger* same = nullptr;
    if (other_.is_valid() && nb::try_cast<_AtomicInteger*>(other_, same) && same == this) {
        native::Hold hold(l_);
        if (!hold.held()) RaiseCleanedUp();
        // The lock is re-entrant: reading the own property again takes it once more.
        nb::object ov = other_.attr("value");
        return CompareValues(ValueOf(), ov);
    }
    // A cleaned-up object fails before anything is read or reported; its lock is taken only after
    // the other side is read.
    if (!l_.IsSet()) RaiseCleanedUp();
    int status = 0;
    nb::object ov = OtherValue(other_, status);
    native::Hold hold(l_);
    if (!hold.held()) RaiseCleanedUp();
    if (status != 0) return status;
    return CompareValues(ValueOf(), ov);
}

// An unusable other side (-2, -3) is unequal and neither less nor greater.
bool _AtomicInteger::eq(nb::handle other_) { return _Compare(other_) == 0; }
bool _AtomicInteger::ne(nb::handle other_) { return _Compare(other_) != 0; }
bool _AtomicInteger::lt(nb::handle other_) { return _Compare(other_) == -1; }
bool _AtomicInteger::le(nb::handle other_) {
    int r = _Compare(other_);
    return r == -1 || r == 0;
}
bool _AtomicInteger::gt(nb::handle other_) { return _Compare(other_) == 1; }
bool _AtomicInteger::ge(nb::handle other_) {
    int r = _Compare(other_);
    return r == 1 || r == 0;
}

// A holder inside an operation keeps the lock until it gives it back; Python keeps its face of it
// for as long as it holds one.
void _AtomicInteger::CleanUp() {
    l_.Drop();
    pyLock_.Store(nullptr);
}

_AtomicIntegerLockPtr _AtomicInteger::_lock() const { return pyLock_.Load(); }

// =============================================================================================
// Bit-mask operations
// =============================================================================================
namespace {

nb::list FlagList(nb::handle flags_) {
    if (_Geziner::_IsInstance(flags_, ListType(), false)) return nb::borrow<nb::list>(flags_);
    nb::list l;
    l.append(flags_);
    return l;
}

bool SameType(nb::handle a_, nb::handle b_) { return Py_TYPE(a_.ptr()) == Py_TYPE(b_.ptr()); }

// (mask AND flag) differs from the value of eNone.
bool SharesBit(nb::handle mask_, nb::handle flag_) {
    PyObject* r = PyNumber_And(mask_.ptr(), flag_.ptr());
    if (r == nullptr) throw nb::python_error();
    nb::object res = nb::steal(r);
    return !PyEq(res, Member(_EBitMask::eNone));
}

nb::object Or(nb::handle a_, nb::handle b_) {
    PyObject* r = PyNumber_Or(a_.ptr(), b_.ptr());
    if (r == nullptr) throw nb::python_error();
    return nb::steal(r);
}

nb::object AndNot(nb::handle a_, nb::handle b_) {
    PyObject* inv = PyNumber_Invert(b_.ptr());
    if (inv == nullptr) throw nb::python_error();
    nb::object invObj = nb::steal(inv);
    PyObject* r = PyNumber_And(a_.ptr(), invObj.ptr());
    if (r == nullptr) throw nb::python_error();
    return nb::steal(r);
}

// Add or remove on an enum mask; `code_` reports a type mismatch.
nb::object EnumAddRemove(nb::handle mask_, nb::handle flags_, bool bCheckTypeMatch_, bool bAdd_, E code_) {
    if (!_Geziner::_IsInstance(mask_, native::IntFlagClass(), true)) return nb::none();
    nb::object mask = nb::borrow(mask_);
    for (nb::handle flag : FlagList(flags_)) {
        if (!_Geziner::_IsInstance(flag, native::IntFlagClass(), true)) return nb::none();
        if (bCheckTypeMatch_ && !SameType(flag, mask_)) {
            ReportTV(code_);
            return nb::none();
        }
        mask = bAdd_ ? Or(mask, flag) : AndNot(mask, flag);
    }
    return mask;
}

nb::object IntAddRemove(nb::handle mask_, nb::handle flags_, bool bAdd_) {
    if (!_Geziner::_IsInstance(mask_, IntType(), true)) return nb::none();
    nb::object mask = nb::borrow(mask_);
    for (nb::handle flag : FlagList(flags_)) {
        if (!_Geziner::_IsInstance(flag, IntType(), true)) return nb::none();
        mask = bAdd_ ? Or(mask, flag) : AndNot(mask, flag);
    }
    return mask;
}

}  // namespace

nb::object _BitMaskOps::GetIntegerBitFlagsList(nb::handle iBitMask_) {
    nb::list types;
    types.append(IntType());
    types.append(native::IntFlagClass());
    if (!_Geziner::_IsInstance(iBitMask_, types, true)) return nb::none();
    nb::object mask = nb::borrow(iBitMask_);
    if (nb::isinstance(mask, native::IntFlagClass())) {
        PyObject* v = PyNumber_Long(mask.ptr());
        if (v == nullptr) throw nb::python_error();
        mask = nb::steal(v);
    }
    nb::list res;
    nb::int_ zero(0);
    if (PyEq(mask, zero)) return res;
    PyObject* mag = PyNumber_Absolute(mask.ptr());
    if (mag == nullptr) throw nb::python_error();
    long long n = nb::cast<long long>(nb::steal(mag).attr("bit_length")());
    for (long long p = 0; p < n; ++p) {
        nb::object b = nb::steal(PyNumber_Lshift(nb::int_(1).ptr(), nb::int_(p).ptr()));
        if (!b.is_valid()) throw nb::python_error();
        PyObject* a = PyNumber_And(b.ptr(), mask.ptr());
        if (a == nullptr) throw nb::python_error();
        if (!PyEq(nb::steal(a), zero)) res.append(b);
    }
    return res;
}

bool _BitMaskOps::IsEnumBitFlagSet(nb::handle eBitMask_, nb::handle eBitFlags_, bool bCheckTypeMatch_, bool bAny_) {
    if (!_Geziner::_IsInstance(eBitMask_, native::IntFlagClass(), true)) return false;
    for (nb::handle flag : FlagList(eBitFlags_)) {
        if (bCheckTypeMatch_ && !SameType(flag, eBitMask_)) {
            ReportTV(E::FE_00424);
            return false;
        }
        if (!_Geziner::_IsInstance(flag, native::IntFlagClass(), true)) return false;
        bool hit = SharesBit(eBitMask_, flag);
        if (bAny_ && hit) return true;
        if (!bAny_ && !hit) return false;
    }
    return !bAny_;
}

bool _BitMaskOps::IsAnyEnumBitFlagSet(nb::handle eBitMask_, nb::handle eBitFlags_, bool bCheckTypeMatch_) {
    return IsEnumBitFlagSet(eBitMask_, eBitFlags_, bCheckTypeMatch_, true);
}

bool _BitMaskOps::IsIntegerBitFlagSet(nb::handle iBitMask_, nb::handle iBitFlags_) {
    if (!_Geziner::_IsInstance(iBitMask_, IntType(), true)) return false;
    for (nb::handle flag : FlagList(iBitFlags_)) {
        if (!_Geziner::_IsInstance(flag, IntType(), true)) return false;
        if (!SharesBit(iBitMask_, flag)) return false;
    }
    return true;
}

nb::object _BitMaskOps::AddEnumBitFlag(nb::handle eBitMask_, nb::handle eBitFlags_, bool bCheckTypeMatch_) {
    return EnumAddRemove(eBitMask_, eBitFlags_, bCheckTypeMatch_, true, E::FE_00425);
}

nb::object _BitMaskOps::RemoveEnumBitFlag(nb::handle eBitMask_, nb::handle eBitFlags_, bool bCheckTypeMatch_) {
    return EnumAddRemove(eBitMask_, eBitFlags_, bCheckTypeMatch_, false, E::FE_00426);
}

nb::object _BitMaskOps::AddIntegerBitFlag(nb::handle iBitMask_, nb::handle iBitFlags_) {
    return IntAddRemove(iBitMask_, iBitFlags_, true);
}

nb::object _BitMaskOps::RemoveIntegerBitFlag(nb::handle iBitMask_, nb::handle iBitFlags_) {
    return IntAddRemove(iBitMask_, iBitFlags_, false);
}

// =============================================================================================
// Serializer
// =============================================================================================
namespace {

nb::object& PPVersion() {
    static auto* v = new nb::object();  // never destroyed: a class constant
    return *v;
}

// Host facilities of the serializer, each looked up once. The serialiser is the host's C pickler,
// which `pickle` re-exports (its dump, dumps, load and loads are these): the Python module around
// it costs more to import than the rest of the serializer's host facilities together.
native::HostRef g_pickle{native::HostRef::kOnFirstUseOrFork, "_pickle"};
// The two the runtime calls on every message it carries, looked up once.
native::HostRef g_dumps{native::HostRef::kOnFirstUseOrFork, "_pickle", "dumps"};
native::HostRef g_loads{native::HostRef::kOnFirstUseOrFork, "_pickle", "loads"};
native::HostRef g_dirname{"os.path", "dirname"};
native::HostRef g_fspath{"os", "fspath"};
native::HostRef g_open{"builtins", "open"};

nb::handle Pickle() { return g_pickle(); }
// The protocol number of the class constant, read once: every dump names it.
nb::object& ProtocolNumber() {
    static auto* v = new nb::object();  // never destroyed: a class constant
    return *v;
}
nb::handle Protocol() {
    if (!ProtocolNumber().is_valid()) ProtocolNumber() = PPVersion().attr("value");
    return ProtocolNumber();
}

// A call of the host's function `fn_` with the positional arguments `args_`, straight through the
// host's vectorcall (no argument tuple, no keyword dictionary, no reference taken on the
// arguments, which the caller holds); what it raises passes as nanobind::python_error.
template <std::size_t N>
nb::object CallHost(nb::handle fn_, PyObject* const (&args_)[N]) {
    PyObject* r = PyObject_Vectorcall(fn_.ptr(), args_, N, nullptr);
    if (r == nullptr) throw nb::python_error();
    return nb::steal(r);
}

// Only the host's ordinary exceptions count as caught; anything else (KeyboardInterrupt,
// SystemExit) passes on.
void RethrowUnlessCaught(nb::python_error& e_) {
    if (!e_.matches(PyExc_Exception)) throw;
}


void ReportSysException(E code_, nb::handle msg_, nb::python_error& e_) {
    nb::object tb = gofeze::_GetFormattedTracebackOf(e_.value());
    gofeze::_LogSysExceptionEC(code_, gofeze::MsgArg(msg_), e_.value(), gofeze::MsgArg(nb::handle(tb)));
}

nb::object Tid002() { return Text(_EGilado::eLogMsg_SerDes_TID_002); }

}  // namespace

void _SerDes::_LoadPPVersion() {
    if (PPVersion().is_valid()) return;
    // The host's highest protocol (pickle.HIGHEST_PROTOCOL), the same for every host version the
    // module can be built for: known without importing the pickler at load, which an import of
    // the package that serialises nothing never needs (a test compares it with the host's).
    // A host beyond the versions known here fails the build instead of answering a stale number.
    static_assert(PY_VERSION_HEX >= 0x03080000 && PY_VERSION_HEX < 0x030F0000,
                  "the host's highest protocol is 5 from 3.8 to 3.14: check it for this host");
    PPVersion() = native::ToPy(static_cast<_EPPVersion>(5));
}

nb::object _SerDes::_ppVersion() { return PPVersion(); }

_SerDes::_SerDes(nb::handle filePath_, bool) : fh_(nb::none()), filePath_(nb::none()) {
    if (!IsNone(filePath_)) this->filePath_ = nb::borrow(filePath_);
    binaryFormat_ = true;
}

_SerDes::~_SerDes() { _ReleasePyRefs({&fh_, &filePath_}); }

bool _SerDes::IsNoneDump(nb::handle data_) {
    if (!data_.is_valid() || !PyBytes_Check(data_.ptr())) return false;
    try {
        return Pickle().attr("loads")(data_).is_none();
    } catch (nb::python_error& e) {
        RethrowUnlessCaught(e);
        return false;
    }
}

nb::object _SerDes::SerializeObject(nb::handle obj_, bool bTreatAsUserError_, bool bAllowNone_) {
    if (IsNone(obj_) && !bAllowNone_) {
        ReportTV(E::FE_00932);
        return nb::none();
    }
    try {
        PyObject* const args[] = {obj_.is_valid() ? obj_.ptr() : Py_None, Protocol().ptr()};
        return CallHost(g_dumps(), args);
    } catch (nb::python_error& e) {
        RethrowUnlessCaught(e);
        nb::object msg = FormatText(_EGilado::eLogMsg_SerDes_TID_003, Tid002(), e.value());
        if (bTreatAsUserError_)
            gofeze::_LogErrorEC(E::UE_00111, gofeze::MsgArg(nb::handle(msg)));
        else
            gofeze::_LogFatalEC(E::FE_00045, gofeze::MsgArg(nb::handle(msg)));
        return nb::none();
    }
}

nb::object _SerDes::DeserializeData(nb::handle data_, bool bTreatAsUserError_) {
    if (!data_.is_valid() || !PyBytes_Check(data_.ptr())) {
        ReportTV(E::FE_00434);
        return nb::none();
    }
    try {
        PyObject* const args[] = {data_.ptr()};
        return CallHost(g_loads(), args);
    } catch (nb::python_error& e) {
        ReportLoadFailure(e, bTreatAsUserError_);
        return nb::none();
    }
}

void _SerDes::ReportLoadFailure(nb::python_error& e_, bool bTreatAsUserError_) {
    RethrowUnlessCaught(e_);
    nb::object msg = FormatText(_EGilado::eLogMsg_SerDes_TID_004, Tid002(), e_.value());
    if (bTreatAsUserError_)
        gofeze::_LogErrorEC(E::UE_00112, gofeze::MsgArg(nb::handle(msg)));
    else
        gofeze::_LogFatalEC(E::FE_00046, gofeze::MsgArg(nb::handle(msg)));
}

nb::object _SerDes::Serialize(nb::handle obj_) {
    if (IsNone(obj_)) {
        ReportTV(E::FE_00435);
        return nb::none();
    }
    try {
        return Pickle().attr("dumps")(obj_, Protocol());
    } catch (nb::python_error& e) {
        RethrowUnlessCaught(e);
        nb::object msg = FormatText(_EGilado::eLogMsg_SerDes_TID_005, Tid002(), _PySelf());
        ReportSysException(E::FE_00006, msg, e);
        return nb::none();
    }
}

nb::object _SerDes::Deserialize(nb::handle data_) {
    if (IsNone(data_)) {
        ReportTV(E::FE_00436);
        return nb::none();
    }
    try {
        return Pickle().attr("loads")(data_);
    } catch (nb::python_error& e) {
        RethrowUnlessCaught(e);
        nb::object msg = FormatText(_EGilado::eLogMsg_SerDes_TID_006, Tid002(), _PySelf());
        ReportSysException(E::FE_00007, msg, e);
        return nb::none();
    }
}

bool _SerDes::SerializeToFile(nb::handle obj_, bool autoCloseFile_) {
    if (IsNone(obj_)) {
        ReportTV(E::FE_00437);
        return false;
    }
    if (!IsNone(filePath_)) {
        // A path without a directory part needs no directory (and the empty text is no path).
        nb::object dir = g_dirname()(filePath_);
        if (Truth(dir)) (void)_Geziner::_MkDir(dir);
    }
    if (!_IsFileOpen(true) && !_OpenFile(true)) return false;
    try {
        Pickle().attr("dump")(obj_, fh_, Protocol());
    } catch (nb::python_error& e) {
        RethrowUnlessCaught(e);
        nb::object msg = FormatText(_EGilado::eLogMsg_SerDes_TID_007, Tid002(), _PySelf());
        ReportSysException(E::FE_00008, msg, e);
        CloseFile();
        return false;
    }
    if (autoCloseFile_) CloseFile();
    return true;
}

nb::object _SerDes::DeserializeFromFile(bool autoCloseFile_) {
    if (!_IsFileOpen(false) && !_OpenFile(false)) return nb::none();
    nb::object res = nb::none();
    try {
        res = Pickle().attr("load")(fh_);
    } catch (nb::python_error& e) {
        if (!e.matches(PyExc_EOFError)) {
            RethrowUnlessCaught(e);
            nb::object msg = FormatText(_EGilado::eLogMsg_SerDes_TID_008, Tid002(), _PySelf());
            ReportSysException(E::FE_00009, msg, e);
        }
        res = nb::none();
    }
    if (autoCloseFile_ || res.is_none()) CloseFile();
    return res;
}

bool _SerDes::_OpenFile(bool writeMode_) {
    if (IsNone(filePath_)) {
        ReportTV(E::FE_00438);
        return false;
    }
    if (_IsFileOpen(!writeMode_)) {
        if (writeOpened_)
            gofeze::_LogImplErrorEC(E::FE_00828, gofeze::MsgArg(nb::handle(FormatText(_EGilado::eLogMsg_SerDes_TID_009, _PySelf()))));
        else
            gofeze::_LogImplErrorEC(E::FE_00829, gofeze::MsgArg(nb::handle(FormatText(_EGilado::eLogMsg_SerDes_TID_010, _PySelf()))));
        return false;
    }
    if (_IsFileOpen(writeMode_)) return true;
    std::string mode(writeMode_ ? _CommonDefines::_CHAR_SIGN_FILE_MODE_WRITE : _CommonDefines::_CHAR_SIGN_FILE_MODE_READ);
    mode += _CommonDefines::_CHAR_SIGN_FILE_MODE_BINARY;
    try {
        // Only a path opens a file: the host's open would take an integer as a file descriptor
        // of the process (and close it with the serializer), so the path goes through fspath.
        nb::object path = g_fspath()(filePath_);
        fh_ = g_open()(path, nb::str(mode.c_str()));
    } catch (nb::python_error& e) {
        RethrowUnlessCaught(e);
        nb::object msg = FormatText(_EGilado::eLogMsg_SerDes_TID_011, Tid002(), _PySelf());
        ReportSysException(E::FE_00010, msg, e);
        return false;
    }
    if (writeMode_)
        writeOpened_ = true;
    else
        readOpened_ = true;
    return true;
}

void _SerDes::CloseFile() {
    if (!writeOpened_ && !readOpened_) return;
    fh_.attr("close")();
    fh_ = nb::none();
    writeOpened_ = false;
    readOpened_ = false;
}

std::string _SerDes::_ToStringText(bool bPropsOnly_) {
    nb::object res = IsNone(filePath_) ? FormatText(_EGilado::eSerDes_ToString_03, nb::bool_(binaryFormat_))
                                       : FormatText(_EGilado::eSerDes_ToString_04, nb::bool_(binaryFormat_), filePath_);
    if (!bPropsOnly_) res = FormatText(_EGilado::eSerDes_ToString_02, res);
    return native::Utf8Of(res);  // a file path may hold a character that UTF-8 cannot carry
}

nb::object _SerDes::_ToString(nb::args args_, nb::kwargs kwargs_) {
    if (nb::len(args_) > 1) throw nb::type_error("_ToString() takes at most one argument (bPropsOnly_)");
    bool propsOnly = false;
    if (nb::len(args_) == 1) propsOnly = Truth(args_[0]);
    for (auto [k, v] : kwargs_) {
        if (native::Utf8Of(k) != "bPropsOnly_" || nb::len(args_) == 1)
            throw nb::type_error("_ToString() got an unexpected keyword argument");
        propsOnly = Truth(v);
    }
    std::string s = _ToStringText(propsOnly);
    return nb::str(s.c_str(), s.size());
}

void _SerDes::_CleanUp() {
    CloseFile();
    filePath_ = nb::none();
}

}  // namespace tarvikrte
