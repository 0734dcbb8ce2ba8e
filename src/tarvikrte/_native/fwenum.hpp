#pragma once
// The one way the runtime declares an enumeration.
//
// 1. Declare it once in C++ (in the deliverable's header, inside namespace tarvikrte):
//      #define TVK_EXAMPLE_MEMBERS(X) X(eAbort, -1) X(eCancel, 0) X(eStop, 1)
//      TARVIK_DECLARE_ENUM(_EExample, int, IntEnum, true, TVK_EXAMPLE_MEMBERS)
//    and, after the namespace, TARVIK_ENUM_CASTER(tarvikrte::_EExample).
//    This gives the `enum class`, its member table and a converter between the C++ value and
//    the Python member for every function bound with nanobind.
// 2. In the module face: `auto cls = native::BindEnum<_EExample>(m);` builds the real Python
//    enumeration class on the named base (`_FwEnum`, `_FwIntEnum`, `_FwIntFlag` or the host's
//    `Enum`, `IntEnum`, `IntFlag`), registers it, and sets it on the module. Extra properties and
//    static operations are attached with AddProperty / AddStatic.
#include <nanobind/nanobind.h>
#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <utility>
#include "tarvikrte/_native/export.hpp"

namespace tarvikrte::native {

struct EnumMember {
    const char* name;
    long long value;
};

// The class an enumeration derives from. The framework bases are made by the common definitions
// module and registered with RegisterEnumBase before any enumeration on them is built.
enum class EnumBase { FwEnum, FwIntEnum, FwIntFlag, Enum, IntEnum, IntFlag };

// The conversion tables of a bound enumeration class (value -> member, member -> value), built
// once when the class is built.
struct EnumTable;

struct EnumInfo {
    const char* name;
    EnumBase base;
    bool unique;
    const EnumMember* members;
    std::size_t count;
    // The tables of the bound class, found by name on the first conversion through this copy of
    // the declaration (every module that converts the enumeration may hold its own copy).
    mutable std::atomic<const EnumTable*> table{nullptr};
    std::span<const EnumMember> Members() const { return {members, count}; }
};

TARVIK_API void RegisterEnumBase(EnumBase which, nb::handle cls);
TARVIK_API nb::handle EnumBaseClass(EnumBase which);

// Creates an enumeration class without members on a host enum class (`Enum`, `IntEnum`, `IntFlag`
// of the `enum` module), for use as a base of other enumerations.
TARVIK_API nb::object CreateEnumBase(nb::handle module, const char* name, const char* hostBase);

// Builds the Python class of `info`, registers it under its name and sets it on `module`.
TARVIK_API nb::object BuildEnum(nb::handle module, const EnumInfo& info);
// The same on another enumeration class without members (e.g. a policy base of its own); the
// base named in `info` is then not consulted.
TARVIK_API nb::object BuildEnumOn(nb::handle module, const EnumInfo& info, nb::handle base);
// The registered class of an enumeration, or a null handle.
TARVIK_API nb::handle FindEnumClass(const char* name);
// The same for a declaration, through the tables it found before (no look-up by name after the
// first).
TARVIK_API nb::handle EnumClassOf(const EnumInfo& info);

// For an enumeration of many members that a run may never hand to Python (the error codes, the
// text identifiers): registers the class of `info` to be built on `module` when it is first needed
// instead of now, with `extras` (what a face attaches after BindEnum) run on it right after. Needed
// is: the first read of the module's attribute (or of a module's that offers it, see OfferEnum), the
// first conversion of a member to Python, FindEnumClass. A conversion from Python needs a member,
// which only the built class has, so it builds nothing. The build runs no Python code (the garbage
// collector is held off meanwhile), so no other thread can see it half done; `extras` must keep
// it so: SetEnumClassAttr, AddProperty and AddStatic only. The module's attribute is offered by a
// module `__getattr__` that passes every other name to the one the module had (LazyAttributes goes
// first, then).
TARVIK_API void BindEnumWhenNeeded(nb::handle module, const EnumInfo& info, void (*extras)(nb::handle cls));
// Gives `module` the class of `info` as an attribute too (a module that re-exports it): now when
// it is built already, else when it is.
TARVIK_API void OfferEnum(nb::handle module, const EnumInfo& info);
// Sets a class attribute as the enumeration metaclass lets one be set (never over a member), in C.
TARVIK_API void SetEnumClassAttr(nb::handle cls, const char* name, nb::handle value);

// Attaches a read-only property / static operation / class attribute implemented in C++.
TARVIK_API void AddProperty(nb::handle cls, const char* name, nb::object getter);
TARVIK_API void AddStatic(nb::handle cls, const char* name, nb::object function);

// Member <-> value, used by the converter; usable directly where a binding takes nb::handle.
// Both look the tables up without building any object or text; only a value that is no single
// member (an IntFlag combination) is handed to the enumeration class itself.
TARVIK_API nb::object EnumToPython(const EnumInfo& info, long long value);
// True and the value when `obj` is an instance of the enumeration's class.
TARVIK_API bool EnumFromPython(const EnumInfo& info, nb::handle obj, long long& value);

// A read-only property of the members of E, computed by f(member).
template <typename E, typename F>
void AddMemberProperty(nb::handle cls, const char* name, F f) {
    AddProperty(cls, name, nb::cpp_function([f](E e) { return f(e); }));
}

// The property `name` answers whether a member is `which`.
template <typename E>
void AddMemberTest(nb::handle cls, const char* name, E which) {
    AddMemberProperty<E>(cls, name, [which](E e) { return e == which; });
}

// The same for a table: each property answers whether the member is the one beside its name.
template <typename E>
void AddMemberTests(nb::handle cls, std::initializer_list<std::pair<const char*, E>> tests) {
    for (const auto& [name, which] : tests) AddMemberTest(cls, name, which);
}

// Each property of the table answers the predicate beside its name for the member.
template <typename E>
void AddMemberPredicates(nb::handle cls, std::initializer_list<std::pair<const char*, bool (*)(E)>> preds) {
    for (const auto& [name, pred] : preds) AddMemberProperty<E>(cls, name, pred);
}

template <typename E>
const EnumInfo& InfoOf() {
    return FwEnumInfo(static_cast<E*>(nullptr));
}

// The registered class of the enumeration E, or a null handle.
template <typename E>
nb::handle EnumClass() {
    return EnumClassOf(InfoOf<E>());
}

// The member `obj_` stands for, or nothing when it is no member of E (or no object).
template <typename E>
std::optional<E> MemberOf(nb::handle obj_) {
    long long v = 0;
    if (!obj_.is_valid() || !EnumFromPython(InfoOf<E>(), obj_, v)) return std::nullopt;
    return static_cast<E>(v);
}

// The member of an argument that must be one of E or None (nullopt); anything else is a TypeError
// naming the argument.
template <class E>
std::optional<E> NeedMember(nb::handle v_, const char* what_) {
    if (!v_.is_valid() || v_.is_none()) return std::nullopt;
    std::optional<E> e = MemberOf<E>(v_);
    if (!e) {
        PyErr_Format(PyExc_TypeError, "%s: not a member of its enumeration: '%s'", what_, Py_TYPE(v_.ptr())->tp_name);
        throw nb::python_error();
    }
    return e;
}

template <typename E>
nb::object BindEnum(nb::handle module) {
    return BuildEnum(module, InfoOf<E>());
}

template <typename E>
void BindEnumWhenNeeded(nb::handle module, void (*extras)(nb::handle cls)) {
    BindEnumWhenNeeded(module, InfoOf<E>(), extras);
}

template <typename E>
void OfferEnum(nb::handle module) {
    OfferEnum(module, InfoOf<E>());
}

// Moves an enumeration class that BindEnum built on `module` into the class `cls` that nests it in
// Python: an attribute of `cls` under its own name, no longer one of the module, and qualified by
// the nesting class ("_Outer._EInner"), which is where the host's serialiser looks its members up.
// Answers the enumeration class.
TARVIK_API nb::object NestEnum(nb::handle module, nb::handle cls, nb::handle en);

template <typename E>
nb::object ToPy(E value) {
    return EnumToPython(InfoOf<E>(), static_cast<long long>(value));
}

// The declared name of the member of `value` ("" for a value that is no single member).
TARVIK_API const char* MemberName(const EnumInfo& info, long long value);
template <typename E>
const char* MemberName(E value) {
    return MemberName(InfoOf<E>(), static_cast<long long>(value));
}
// The compact name that the framework enumeration bases give a member: its name without the
// first character. (Enumerations with a rule of their own declare their own compactName.)
template <typename E>
nb::str FwCompactName(E value) {
    const char* name = MemberName(value);
    return nb::str(name[0] == '\0' ? name : name + 1);
}

}  // namespace tarvikrte::native

#define TARVIK_ENUM_ITEM_(n, v) n = (v),
#define TARVIK_ENUM_ROW_(n, v) {#n, static_cast<long long>(v)},

#define TARVIK_DECLARE_ENUM(E, U, BASE, UNIQUE, LIST)                                            \
    enum class E : U { LIST(TARVIK_ENUM_ITEM_) };                                                \
    inline const ::tarvikrte::native::EnumInfo& FwEnumInfo(E*) {                                 \
        static const ::tarvikrte::native::EnumMember members_[] = {LIST(TARVIK_ENUM_ROW_)};      \
        static const ::tarvikrte::native::EnumInfo info_{                                        \
            #E, ::tarvikrte::native::EnumBase::BASE, UNIQUE, members_, std::size(members_)};     \
        return info_;                                                                            \
    }

// Converter between a declared enumeration and its Python members; place at global scope.
#define TARVIK_ENUM_CASTER(E)                                                                    \
    namespace nanobind::detail {                                                                 \
    template <>                                                                                  \
    struct type_caster<E> {                                                                      \
        NB_TYPE_CASTER(E, const_name(#E))                                                        \
        bool from_python(handle src, uint8_t, cleanup_list*) noexcept {                          \
            long long v = 0;                                                                     \
            if (!::tarvikrte::native::EnumFromPython(::tarvikrte::native::InfoOf<E>(), src, v))  \
                return false;                                                                    \
            value = static_cast<E>(v);                                                           \
            return true;                                                                         \
        }                                                                                        \
        static handle from_cpp(E v, rv_policy, cleanup_list*) noexcept {                         \
            try {                                                                                \
                return ::tarvikrte::native::ToPy<E>(v).release();                                \
            } catch (python_error& e) {                                                          \
                e.restore();                                                                     \
                return handle();                                                                 \
            } catch (...) {                                                                      \
                return handle();                                                                 \
            }                                                                                    \
        }                                                                                        \
    };                                                                                           \
    }
