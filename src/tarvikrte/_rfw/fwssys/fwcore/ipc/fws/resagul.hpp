#pragma once
// Runnable engine: the part of a runnable that the runnable callback guide uses so far.
//
// A runnable provides a callback by implementing it under one of the twelve runnable callback
// names (`_RunExecutable` ... `_ProcFwcErrorHandlerCallback`); the base runnable provides none.
// Registration: a module that binds runnables to Python registers a look-up that answers the
// runnable a Python object stands for; tests register fakes the same way.
#include <nanobind/nanobind.h>
#include <string_view>
#include "tarvikrte/_native/export.hpp"

namespace tarvikrte {
namespace nb = nanobind;

class TARVIK_API _IRblCallbacks {
public:
    virtual ~_IRblCallbacks() = default;
    // The callback named `name_`, bound to the runnable, or None when the runnable provides none
    // under that name. Requires the GIL.
    virtual nb::object _GetCallback(std::string_view name_) const = 0;

    // Answers the runnable `obj_` stands for, or nullptr; the answer lives as long as `obj_`.
    using Lookup = const _IRblCallbacks* (*)(nb::handle obj_);
    static void _RegisterLookup(Lookup lookup_);
    // The runnable of `obj_` by the registered look-ups, or nullptr. Requires the GIL.
    static const _IRblCallbacks* _FromPython(nb::handle obj_);
};

}  // namespace tarvikrte
