// Python face of the object foundation.
//
// The protocol's operations take the instance as a plain handle: an object whose derived
// constructor never ran the base constructor has no C++ object yet, and the protocol still
// answers for it (it is "not constructed"). Hooks bound here call the C++ implementation of
// their own class (qualified), so that super() from a Python override never dispatches back.
#include <cmath>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>
#include "tarvikrte/_native/gcclass.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyclass.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif.hpp"
#include "tarvikrte/_native/faceprelude.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif_keys.hpp"

#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif_init.hpp"

namespace {

using tarvikrte::native::Str;

void SetClassMethod(nb::handle cls, const char* name, nb::object f) {
    nb::setattr(cls, name, nb::steal(PyClassMethod_New(f.ptr())));
}

// ---------------------------------------------------------------------------------------------
// Object protocol
// ---------------------------------------------------------------------------------------------
void BindAOCommon(nb::module_& m) {
    nb::class_<_AOCommon> cls(m, "_AOCommon");
    cls.def_prop_ro_static("_CLEANUP_METHOD_STD", [](nb::handle) { return Str(_AOCommon::_CLEANUP_METHOD_STD()); });
    cls.def_prop_ro_static("_CLEANUP_METHOD_PROTECTED", [](nb::handle) { return Str(_AOCommon::_CLEANUP_METHOD_PROTECTED()); });
    cls.def_prop_ro_static("_AOCommon__TOSTRING_METHOD_STD", [](nb::handle) { return Str(_AOCommon::_TOSTRING_METHOD_STD()); });
    cls.def_prop_ro_static("_AOCommon__totalNumMissingManagedCleanup",
                           [](nb::handle) { return _AOCommon::_totalNumMissingManagedCleanup(); });
    cls.def_static("BuiltinStr", &_AOCommon::BuiltinStr, Arg("self_"));
    cls.def_static("BuiltinDel", &_AOCommon::BuiltinDel, Arg("self_"));
    cls.def_static(
        "Delete", [](nb::handle a, nb::handle p, nb::handle t) { _AOCommon::Delete(a, p, t); }, Arg("anobject_"),
        Arg("posFromOrKey_", nb::none()), Arg("posTo_", nb::none()));
    cls.def_static("ResetCleanupFlag", &_AOCommon::ResetCleanupFlag, Arg("self_"));
    cls.def_static(
        "ToString", [](nb::handle self, nb::args a, nb::kwargs k) { return _AOCommon::ToString(self, a, k); },
        Arg("self_"), nb::arg("args"), nb::arg("kwargs"));
    cls.def_static(
        "CleanUp", [](nb::handle self, nb::handle name) { _AOCommon::CleanUp(self, name); }, Arg("self_"),
        Arg("cleanupMethodName_", nb::none()));
}

// The operations both bases define, forwarding to _AOCommon.
template <typename T, typename Cls>
void BindProtocolOps(Cls& cls) {
    cls.def("__init__", [](nb::handle self) { _AOInitInstance<T>(self); });
    cls.def("__str__", [](nb::handle self) { return _AOCommon::BuiltinStr(self); });
    cls.def("__del__", [](nb::handle self) { _AOCommon::BuiltinDel(self); });
    SetClassMethod(cls, "_DepInjection",
                   nb::cpp_function(
                       [](nb::handle klass, nb::args a, nb::kwargs k) {
                           return klass.attr("_ClsDepInjection")(*a, **k);
                       },
                       nb::name("_DepInjection")));
    cls.def_static(
        "Delete", [](nb::handle a, nb::handle p, nb::handle t) { _AOCommon::Delete(a, p, t); }, Arg("anobject_"),
        Arg("posFromOrKey_", nb::none()), Arg("posTo_", nb::none()));
    cls.def("ToString",
            [](nb::handle self, nb::args a, nb::kwargs k) { return _AOCommon::ToString(self, a, k); });
    cls.def("CleanUp", [](nb::handle self) {
        if (_AOObject* obj = _AOCommon::_Constructed(self))
            obj->_AOObject::CleanUp();
        else
            _AOCommon::CleanUp(self);
    });
    cls.def("ResetCleanupFlag", [](nb::handle self) { _AOCommon::ResetCleanupFlag(self); });
    // The cleaned-up flag, under its plain name (the text database's, as the first read of the
    // protocol's names checks); it does not exist until the base constructor has run.
    nb::object getter = nb::cpp_function([](nb::handle self) -> bool {
        _AOObject* obj = _AOCommon::_Constructed(self);
        if (obj == nullptr) throw nb::attribute_error(_AbsObject::_AO_INIT_MEMBEER_VAR().c_str());
        return obj->_bCleanedUp();
    });
    nb::setattr(cls, fiblif_detail::FlagName(), native::PyClass::Builtin("property")(getter));
}

void BindBases(nb::module_& m) {
    nb::class_<_AbsObject, _AOTrampoline<_AbsObject>> ao(m, "_AbsObject", nb::dynamic_attr());
    ao.def_prop_ro_static("_AO_INIT_MEMBEER_VAR", [](nb::handle) { return Str(_AbsObject::_AO_INIT_MEMBEER_VAR()); });
    BindProtocolOps<_AbsObject>(ao);
    _AOCommon::_RegisterDel(ao);

    nb::class_<_AbsSlotsObject, _AOTrampoline<_AbsSlotsObject>> aso(m, "_AbsSlotsObject");
    BindProtocolOps<_AbsSlotsObject>(aso);
    _AOCommon::_RegisterDel(aso);
}

// ---------------------------------------------------------------------------------------------
// Owner-protected objects
// ---------------------------------------------------------------------------------------------
template <typename T, typename Base>
void BindProtected(nb::module_& m, const char* name) {
    nb::class_<T, Base, _AOTrampoline<T>> cls(
        m, name, nb::type_slots(native::GcSlots<T, &_ProtState::_GcTraverse, &_ProtState::_GcClear>()));
    // Constructed already: pass and ban flag keep their values. The flag is kept as given.
    native::DefForwardInit<T>(cls, Arg("ppass_"), Arg("bBanCleanup_", true));
    cls.def("CleanUp", [](nb::handle self) {
        if (T* obj = native::NativeOf<T>(self))
            obj->T::CleanUp();
        // Not constructed: no ban flag; without a _CleanUp the call ends silently, as for a
        // constructed object, else the protocol's clean-up reports the unconstructed object.
        else if (_AOCommon::_HasMember(self, _AOCommon::_CLEANUP_METHOD_STD()))
            _AOCommon::CleanUp(self);
    });
    cls.def(
        "CleanUpByOwnerRequest",
        [](nb::handle self, nb::handle ppass) {
            if (T* obj = native::NativeOf<T>(self)) obj->T::CleanUpByOwnerRequest(ppass);
        },
        Arg("ppass_"));
    cls.def_prop_ro("_isCUB", [](nb::handle self) -> nb::object {
        if (T* obj = native::NativeOf<T>(self)) return obj->_isCUBObject();
        return nb::none();
    });
    cls.def_prop_ro("_myPPass", [](nb::handle self) -> nb::object {
        if (T* obj = native::NativeOf<T>(self)) return obj->_myPPass();
        return nb::none();
    });
}

// ---------------------------------------------------------------------------------------------
// Profile base
// ---------------------------------------------------------------------------------------------
void BindProfile(nb::module_& m) {
    using P = _AbsFwProfile;
    using H = P::_ProfileAttributeHandler;
    auto cls = native::GcClass<P, _AbsSlotsObject, _AbsFwProfileTrampoline<P>>(m, "_AbsFwProfile");

    native::NestEnum(m, cls, native::BindEnum<_EProfileType>(m));
    native::NestEnum(m, cls, native::BindEnum<_EValidationStatus>(m));

    native::GcClass<H>(cls, "_ProfileAttributeHandler")
        .def(nb::init<nb::handle, nb::handle, nb::handle>(), Arg("attrName_"), Arg("handler_"),
             Arg("optionaAttrsNames_", nb::none()))
        .def_prop_ro("attrName", &H::attrName)
        .def_prop_ro("handler", &H::handler)
        .def_prop_ro("optAttrsNames", &H::optAttrsNames);

    native::BindCommonProfileKeys<P>(cls, "_ATTR_KEY_TASK_ID");

    cls.def(
        "__init__",
        [](nb::handle self, nb::handle ptype, nb::handle attrs) {
            _AOInitInstance<P, _AbsFwProfileTrampoline<P>>(self);
            nb::cast<P*>(self)->_ConstructProfile(ptype, attrs);
        },
        Arg("ptype_"), Arg("profileAttrs_", nb::none()));

    cls.def_prop_ro("isValid", &P::isValid);
    cls.def_prop_ro("isFrozen", &P::isFrozen);
    cls.def_prop_ro("isTimerProfile", &P::isTimerProfile);
    cls.def_prop_ro("isTaskProfile", &P::isTaskProfile);
    cls.def_prop_ro("isThreadProfile", &P::isThreadProfile);
    cls.def_prop_ro("isDrivingXTaskTaskProfile", [](P& p) { return p.isDrivingXTaskTaskProfile(); });
    cls.def_prop_ro("_isDrivingXTaskTaskProfile", [](P& p) { return p.P::_isDrivingXTaskTaskProfile(); });
    cls.def_prop_ro("internalQueue", [](P& p) { return p.P::internalQueue(); });
    cls.def_prop_ro("externalQueue", [](P& p) { return p.P::externalQueue(); });
    cls.def_prop_rw(
        "profileStatus", [](P& p) { return p.profileStatus(); },
        [](P& p, nb::handle v) { p.setProfileStatus(v); }, nb::arg("value").none());
    cls.def_prop_rw(
        "profileAttributes", [](P& p) { return p.profileAttributes(); },
        [](P& p, nb::handle v) { p.setProfileAttributes(v); }, nb::arg("value").none());

    cls.def("Freeze", [](P& p, nb::args) { return p.P::Freeze(); });
    cls.def_static("_IsAutoGeneratedTaskNameEnabled", &P::_IsAutoGeneratedTaskNameEnabled);
    cls.def_static("_SetProfileHandlersList", &P::_SetProfileHandlersList, Arg("className_"),
                   Arg("profileHandlersList_"));
    cls.def_static("_CheckMutuallyExclusiveAttrs", &P::_CheckMutuallyExclusiveAttrs, Arg("dictAttrs_"),
                   Arg("mutuallyExclusiveAttrs_"));
    cls.def_static("_AbsFwProfile__GetProfileHandlersList", &P::_GetProfileHandlersListOf, Arg("className_"));
    // Derived constructors ask before they run the base constructor: the class name is enough.
    cls.def("_GetProfileHandlersList",
            [](nb::handle self) { return P::_GetProfileHandlersListOf(self.type().attr("__name__")); });
    cls.def(
        "_GetProfileAttr", [](P& p, nb::handle name, Truthy ignore) { return p._GetProfileAttr(name, ignore); },
        Arg("attrName_"), Arg("bIgnoreStatus_", false));
    cls.def("_ToString", [](P& p) { return p.P::_ToString(nb::steal<nb::args>(PyTuple_New(0)), nb::steal<nb::kwargs>(PyDict_New())); });
    cls.def("_CleanUp", [](P& p) { p.P::_CleanUp(); });
    cls.def("_Validate", [](P& p, nb::handle d) { p.P::_Validate(d); }, Arg("dictAttrs_"));

    nb::module_::import_("atexit").attr("register")(nb::cpp_function([] { P::_ClearRegistry(); }));
}

// ---------------------------------------------------------------------------------------------
// Atomic integer
// ---------------------------------------------------------------------------------------------
// The host's locks refuse these time-outs, and so does the atomic integer's lock: a NaN would
// otherwise wait for ever.
void CheckLockTimeout(double timeout_) {
    if (std::isnan(timeout_)) throw nb::value_error("Invalid value NaN (not a number)");
    if (timeout_ < 0 && timeout_ != -1) throw nb::value_error("timeout value must be positive");
    // Beyond what a time in nanoseconds can hold (the host's limit, TIMEOUT_MAX, lies just below).
    if (timeout_ > 9223372036.0) {
        PyErr_SetString(PyExc_OverflowError, "timeout value is too large");
        throw nb::python_error();
    }
}

void BindAtomicInteger(nb::module_& m) {
    using L = _AtomicIntegerLock;
    // Python takes and gives the lock as it takes and gives its own locks: the hold spans Python
    // code, outside the analysis (the lock's own operations, as lock() and unlock() are).
    nb::class_<L>(m, "_AtomicIntegerLock")
        .def(
            "acquire",
            [](L& l, Truthy blocking, double timeout) TVK_NO_THREAD_SAFETY_ANALYSIS {
                native::ApplicationTake app;  // Python's take: its own code runs under it
                if (!blocking) {
                    if (timeout != -1) throw nb::value_error("can't specify a timeout for a non-blocking call");
                    return l.try_lock();
                }
                CheckLockTimeout(timeout);
                return l.try_lock_for(timeout);
            },
            nb::arg("blocking") = true, nb::arg("timeout") = -1.0)
        .def("release", &L::unlock)
        .def("__enter__", [](L& l) TVK_NO_THREAD_SAFETY_ANALYSIS {
            native::ApplicationTake app;
            return l.try_lock_for(-1);
        })
        .def("__exit__", [](L& l, nb::args) TVK_NO_THREAD_SAFETY_ANALYSIS { l.unlock(); })
        .def("_is_owned", &L::_is_owned);

    using A = _AtomicInteger;
    auto cls = native::GcClass<A>(m, "_AtomicInteger");
    cls.def("__init__", [](A* a, nb::handle v) { new (a) A(v); }, Arg("value_", 0));
    cls.def_prop_ro("value", &A::value);
    cls.def_prop_ro("name", &A::name);
    cls.def("Increment", &A::Increment);
    cls.def("Decrement", &A::Decrement);
    cls.def("SetValue", &A::SetValue, Arg("value_"));
    cls.def("CleanUp", &A::CleanUp);
    cls.def("ToString", &A::ToString);
    cls.def("__str__", &A::ToString);
    cls.def("__eq__", &A::eq, Arg("other_"));
    cls.def("__ne__", &A::ne, Arg("other_"));
    cls.def("__lt__", &A::lt, Arg("other_"));
    cls.def("__le__", &A::le, Arg("other_"));
    cls.def("__gt__", &A::gt, Arg("other_"));
    cls.def("__ge__", &A::ge, Arg("other_"));
    cls.def_prop_ro("_lock", &A::_lock);
    cls.def("_AtomicInteger__Compare", &A::_Compare, Arg("other_"));
    // Equality without hashing: an atomic integer is no dictionary key.
    cls.attr("__hash__") = nb::none();
}

// ---------------------------------------------------------------------------------------------
// Bit-mask operations
// ---------------------------------------------------------------------------------------------
void BindBitMask(nb::module_& m) {
    using B = _BitMaskOps;
    native::BindEnumWhenNeeded<_EBitMask>(m, [](nb::handle cls) {
        native::AddStatic(cls, "GetIntegerBitFlagsList",
                          nb::cpp_function(&B::GetIntegerBitFlagsList, nb::name("GetIntegerBitFlagsList"), Arg("iBitMask_")));
        native::AddStatic(cls, "IsEnumBitFlagSet",
                          nb::cpp_function(
                              [](nb::handle m_, nb::handle f_, Truthy c_, Truthy a_) {
                                  return B::IsEnumBitFlagSet(m_, f_, c_, a_);
                              },
                              nb::name("IsEnumBitFlagSet"), Arg("eBitMask_"), Arg("eBitFlags_"),
                              Arg("bCheckTypeMatch_", true), Arg("bAny_", false)));
        native::AddStatic(cls, "IsAnyEnumBitFlagSet",
                          nb::cpp_function(
                              [](nb::handle m_, nb::handle f_, Truthy c_) {
                                  return B::IsAnyEnumBitFlagSet(m_, f_, c_);
                              },
                              nb::name("IsAnyEnumBitFlagSet"), Arg("eBitMask_"), Arg("eBitFlags_"),
                              Arg("bCheckTypeMatch_", true)));
        native::AddStatic(cls, "IsIntegerBitFlagSet",
                          nb::cpp_function(&B::IsIntegerBitFlagSet, nb::name("IsIntegerBitFlagSet"), Arg("iBitMask_"),
                                           Arg("iBitFlags_")));
        native::AddStatic(cls, "AddEnumBitFlag",
                          nb::cpp_function(
                              [](nb::handle m_, nb::handle f_, Truthy c_) { return B::AddEnumBitFlag(m_, f_, c_); },
                              nb::name("AddEnumBitFlag"), Arg("eBitMask_"), Arg("eBitFlags_"), Arg("bCheckTypeMatch_", true)));
        native::AddStatic(cls, "AddIntegerBitFlag",
                          nb::cpp_function(&B::AddIntegerBitFlag, nb::name("AddIntegerBitFlag"), Arg("iBitMask_"),
                                           Arg("iBitFlags_")));
        native::AddStatic(cls, "RemoveEnumBitFlag",
                          nb::cpp_function(
                              [](nb::handle m_, nb::handle f_, Truthy c_) {
                                  return B::RemoveEnumBitFlag(m_, f_, c_);
                              },
                              nb::name("RemoveEnumBitFlag"), Arg("eBitMask_"), Arg("eBitFlags_"),
                              Arg("bCheckTypeMatch_", true)));
        native::AddStatic(cls, "RemoveIntegerBitFlag",
                          nb::cpp_function(&B::RemoveIntegerBitFlag, nb::name("RemoveIntegerBitFlag"), Arg("iBitMask_"),
                                           Arg("iBitFlags_")));
    });
}

// ---------------------------------------------------------------------------------------------
// Serializer
// ---------------------------------------------------------------------------------------------
void BindSerDes(nb::module_& m) {
    using S = _SerDes;
    auto cls = native::GcClass<S, _AbsObject, _AOTrampoline<S>>(m, "_SerDes");
    cls.attr("_SerDes__ppVersion") = S::_ppVersion();
    cls.def(
        "__init__",
        [](nb::handle self, nb::handle path, Truthy binary) { _AOInitInstance<S>(self, path, binary); },
        Arg("filePath_", nb::none()), Arg("binaryFormat_", true));
    cls.def_prop_ro("filePath", &S::filePath);
    cls.def_prop_ro("isBinaryFormat", &S::isBinaryFormat);
    cls.def_static("IsNoneDump", &S::IsNoneDump, Arg("data_"));
    cls.def_static(
        "SerializeObject",
        [](nb::handle o, Truthy u, Truthy n) { return S::SerializeObject(o, u, n); },
        Arg("obj_"), Arg("bTreatAsUserError_", false), Arg("bAllowNone_", false));
    cls.def_static(
        "DeserializeData", [](nb::handle d, Truthy u) { return S::DeserializeData(d, u); }, Arg("data_"),
        Arg("bTreatAsUserError_", false));
    cls.def("Serialize", &S::Serialize, Arg("obj_"));
    cls.def("Deserialize", &S::Deserialize, Arg("data_"));
    cls.def(
        "SerializeToFile", [](S& s, nb::handle o, Truthy a) { return s.SerializeToFile(o, a); }, Arg("obj_"),
        Arg("autoCloseFile_", true));
    cls.def(
        "DeserializeFromFile", [](S& s, Truthy a) { return s.DeserializeFromFile(a); },
        Arg("autoCloseFile_", true));
    cls.def("CloseFile", &S::CloseFile);
    cls.def(
        "_ToString", [](S& s, Truthy p) { return s.S::_ToStringText(p); }, Arg("bPropsOnly_", false));
    cls.def("_CleanUp", [](S& s) { s.S::_CleanUp(); });
    cls.def(
        "_SerDes__OpenFile", [](S& s, Truthy w) { return s._OpenFile(w); }, Arg("writeMode_"));
    cls.def(
        "_SerDes__IsFileOpen", [](S& s, Truthy w) { return s._IsFileOpen(w); }, Arg("writeMode_"));
}

}  // namespace

TARVIK_MODULE(fiblif, m) {
    // Bases of the classes bound here: the enumeration bases of the common definitions.
    nb::module_::import_("tarvikrte._rfw.fwssys.fwcore.types.sidalir");

    // The entries of the class-level constants' texts, taken once: the protocol's names (the
    // flag's twice), then the profile's attribute keys; each is decrypted at its first read.
    _AOCommon::_LoadNames();
    _AbsFwProfile::_LoadAttrKeys();
    _SerDes::_LoadPPVersion();

    BindAOCommon(m);
    BindBases(m);
    BindProtected<_ProtAbsObject, _AbsObject>(m, "_ProtAbsObject");
    BindProtected<_ProtAbsSlotsObject, _AbsSlotsObject>(m, "_ProtAbsSlotsObject");
    BindProfile(m);
    BindAtomicInteger(m);
    BindBitMask(m);
    BindSerDes(m);
}
