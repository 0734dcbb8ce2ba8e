#pragma once
// Runnable engine: the part of a runnable that the runnable callback guide uses so far.
//
// A runnable provides a callback by implementing it under one of the twelve runnable callback
// names (`_RunExecutable` ... `_ProcFwcErrorHandlerCallback`); the base runnable provides none.
// Runnables are protocol objects; a caller handed one as a Python object reaches this interface
// through _InterfaceOf<_IRblCallbacks> (fiblif.hpp). Every operation needs the GIL.
#include <nanobind/nanobind.h>
#include <string_view>
#include "tarvikrte/_native/export.hpp"

namespace tarvikrte {
namespace nb = nanobind;

class TARVIK_API _IRblCallbacks {
public:
    virtual ~_IRblCallbacks() = default;
    // The callback named `name_`, bound to the runnable, or None when the runnable provides none
    // under that name.
    virtual nb::object _GetCallback(std::string_view name_) = 0;
};

}  // namespace tarvikrte
