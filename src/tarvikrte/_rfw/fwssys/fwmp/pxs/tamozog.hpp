#pragma once
// The exceptions of the process data exchange: _PxsException and its parent-side (_PxsPSException)
// and child-side (_PxsTSException) variants, real exception classes on the host's Exception.
//
// A child-side exception travels to the parent serialised inside the result token, so an
// exception keeps its own serialised size within a maximum: it shortens its message and, when
// needed, replaces the exception that caused it by a shortened text of it. Every size is measured
// with the host's pickle, never estimated.
//
// Fields. The four fields live in the instance dictionary under their class-private names
// (_PxsException__msg, __code, __rsn, __rsnt), and the argument list of the base exception holds
// only the object's class name, so that the host's own exception pickling carries the fields and
// restores them over whatever the restoring process's constructor recorded.
//
// Parent-side exceptions always record their message and code: they never travel in a token, so
// without a class-wide maximum in force (exception tracking of child processes off) they bound
// themselves by the token guide's exception payload size. Building a child-side exception never
// raises because its cause cannot be serialised (or restored): the cause then becomes its
// shortened text, so a child still writes its outcome.
//
// Threads: every operation needs the GIL; construction runs host code (pickling of the cause).
#include <nanobind/nanobind.h>
#include <optional>
#include <string_view>
#include "tarvikrte/_native/export.hpp"

namespace tarvikrte {

// The token guide's exception payload size while exception tracking of child processes is on;
// also the bound of a parent-side exception without a class-wide maximum in force.
inline constexpr long long kPxsMaxXcpPayloadSize = 9728;

enum class _EPxsXcpKind { eBase, eParentSide, eTargetSide };

struct TARVIK_API _PxsException {
    // Measured against the maximum: 256 bytes set aside first, 512 bytes of message when a cause
    // is recorded, 32 characters cut per shortening step, three dots appended.
    static constexpr long long kReserve = 256;
    static constexpr long long kMsgBoundWithCause = 512;
    static constexpr long long kCutChars = 32;

    // The class of a kind, set when the module loads (a null handle before).
    static nb::handle Class(_EPxsXcpKind kind_);
    static void _SetClass(_EPxsXcpKind kind_, nb::handle cls_);
    // A new exception of that kind, built with the keyword arguments given (an invalid handle
    // stands for an argument left out). A parent-side exception takes no maximum.
    static nb::object Create(_EPxsXcpKind kind_, nb::handle msg_, nb::handle code_, nb::handle xcp_ = nb::handle(),
                             nb::handle maxXPS_ = nb::handle());
    // Sets the Python error to `xcp_` (an exception object); the caller then throws
    // nanobind::python_error.
    static void SetError(nb::handle xcp_);
    static bool IsInstance(nb::handle obj_, _EPxsXcpKind kind_ = _EPxsXcpKind::eBase);

    // The constructors: `self_` is an instance of the class whose __init__ runs.
    static void Init(nb::handle self_, nb::handle msg_, nb::handle code_, nb::handle xcp_, nb::handle maxXPS_,
                     bool bParentSide_);

    static nb::object message(nb::handle self_);
    static nb::object code(nb::handle self_);
    static void SetCode(nb::handle self_, nb::handle code_);
    static nb::object reason(nb::handle self_);
    static nb::object reasonType(nb::handle self_);
    static bool isCausedByException(nb::handle self_);
    // The bytes of the exception in the host's serialisation, or None when serialising raises.
    static nb::object _Serialize(nb::handle self_);
    // The text form.
    static nb::object ToString(nb::handle self_);

    // The class-wide default maximum (none until injected, or while its value is no integer),
    // per process. Its Python face is the base class's attribute _PxsException__MAX_XPS, which
    // keeps the value as given: setting or deleting that attribute on the base class (the
    // injection does the same) sets the maximum; on a derived class it stays that class's own.
    static std::optional<long long> MaxXPS();
    static void _DepInjection(nb::handle maxXPS_);
    // The base classes' metaclass hook after the attribute `name_` of `cls_` was set to `value_`
    // (an invalid handle: deleted).
    static void _ClassAttrChanged(nb::handle cls_, nb::handle name_, nb::handle value_);

    // Shorten: `text_` cut by 32 characters per step, with three dots appended, until its
    // serialised size is within `bound_`; answers the text kept and its serialised size. A text
    // that cannot be serialised is replaced by `typeName_` + " " + the not-serialisable text.
    // Ends for every bound: one whose dots alone do not fit answers the dots.
    struct Shortened {
        nb::object text;
        long long size;
    };
    static Shortened Shorten(nb::handle text_, long long bound_, nb::handle typeName_ = nb::handle());
};

// The host's pickle.dumps with its default protocol, and pickle.loads (the GIL held).
TARVIK_API nb::bytes PxsDumps(nb::handle obj_);
TARVIK_API nb::object PxsLoads(nb::handle data_);

}  // namespace tarvikrte
