#pragma once
// The public API glue, as far as the deliverables built so far use it: the public form of a task
// exception (_HMCTX).
//
// The glue registers its implementation when it is loaded; until then a task exception has no
// public form other than itself.
#include <nanobind/nanobind.h>
#include <functional>
#include "tarvikrte/_native/export.hpp"

namespace tarvikrte::rukador {
namespace nb = nanobind;

using HMCTXFn = std::function<nb::object(nb::handle txcp_)>;

// The public form of the task exception implementation `txcp_`: an ITaskException of the front
// end; `txcp_` itself while no glue is registered. Needs the GIL; may raise.
TARVIK_API nb::object _HMCTX(nb::handle txcp_);
// Registers the glue's implementation (an empty function unregisters). Needs the GIL.
TARVIK_API void _RegisterHMCTX(HMCTXFn fn_);

}  // namespace tarvikrte::rukador
