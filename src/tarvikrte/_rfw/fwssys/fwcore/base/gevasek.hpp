#pragma once
// _Gevasek: the command-line parser behind the start options. It is a real subclass of the host's
// argparse.ArgumentParser (argparse itself calls the replaced `error` and `exit`), built at import
// with native::PyClass; its operations are the static functions below, each taking the instance
// first. A parse error does not end the process unless the parser was built to exit on errors:
// the parser records it (an error count and the last message) and the caller asks afterwards.
//
// _ParsedNamespace: the object the parsed values land in; the host parser sets one attribute per
// declared option on it.
//
// Threads: no lock and no thread; every operation runs in the caller's thread with the GIL held.
#include <nanobind/nanobind.h>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/pyclass.hpp"
#include "tarvikrte/_native/seam.hpp"

namespace tarvikrte {

// Python name of the module that binds both classes.
inline constexpr const char* GEVASEK_MODULE = "tarvikrte._rfw.fwssys.fwcore.base.gevasek";

// A plain object without fields of its own; it takes attributes at run time.
struct TARVIK_API _ParsedNamespace {};

class TARVIK_API _Gevasek {
public:
    // The fixed field set of a parser, held by the instance as its C++ state.
    struct TARVIK_API State {
        long long c = 0;          // `__c`: errors recorded since construction or ClearError
        nb::object m = nb::none();  // `__m`: text of the last recorded error, or None
        bool bX = false;          // `__bX`: exit on error

        // For the host's cycle collector.
        int _GcTraverse(visitproc visit, void* arg) const {
            Py_VISIT(m.ptr());
            return 0;
        }
        void _GcClear() { native::GcDrop(m); }
    };

    // The keywords of the constructor, in their order (the module face supplies the defaults);
    // a null handle stands for None.
    struct TARVIK_API Options {
        nb::handle prog_, usage_, description_, epilog_, parents_, formatterClass_, prefixChars_,
            fromfilePrefixChars_, argumentDefault_, conflictHandler_;
        bool bAddHelp_ = false;
        bool bAllowAbbrev_ = false;
        bool bExitOnError_ = false;
    };

    // Records the fields, then initialises the host parser (with `exit_on_error` on hosts 3.9
    // and later).
    static void Init(nb::handle self_, const Options& opts_);
    // A new parser built with `opts_` (null handles take the constructor's defaults), for C++
    // callers. The class is built on first use by the builder that the module face registers
    // (until it is loaded this raises RuntimeError).
    static nb::object _New(const Options& opts_);
    using ClassBuilder = nb::object (*)();
    static native::Seam<ClassBuilder>& _ClassBuilderSeam();

    static bool isErrorFree(nb::handle self_);
    static nb::object errorMessage(nb::handle self_);
    // The recorded error count (`__c`).
    static long long errorCount(nb::handle self_);

    static nb::object GetUsage(nb::handle self_);
    static nb::object GetHelp(nb::handle self_);
    // Hands everything to the host's add_argument; its result is not passed on.
    static void AddArgument(nb::handle self_, nb::args args_, nb::kwargs kwargs_);
    // Parses `args_` (None: the process's own arguments) into `namespace_` (None: a new
    // _ParsedNamespace). Only the host's ArgumentError is caught and recorded.
    static nb::object Parse(nb::handle self_, nb::handle args_, nb::handle namespace_);
    static void ClearError(nb::handle self_);

    // The replaced host operations. `error` records the message and raises a plain Exception
    // (or, exiting on errors, prints the usage and exits with status 2); `exit` prints a
    // non-empty message and ends the process only when exiting on errors.
    static void error(nb::handle self_, nb::handle message_);
    static void exit(nb::handle self_, nb::handle status_, nb::handle message_);

    // The state of a constructed parser; a TypeError for anything else.
    static native::StateRef<State> StateOf(nb::handle self_);
};

}  // namespace tarvikrte
