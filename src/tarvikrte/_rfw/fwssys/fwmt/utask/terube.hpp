#pragma once
// The user-task runnable (_Terube) as the task manager sees it: a factory that builds the runnable
// of a user task from the task's connection, when the manager builds the task profile of the
// framework task that drives a user task with a message queue. The deliverable of the user-task
// runnable registers its factory when it loads; tests register stand-ins through the same seam.
// Without a registered factory no runnable is built.
//
// The factory needs the GIL; it may raise.
#include <nanobind/nanobind.h>
#include <functional>
#include "tarvikrte/_native/export.hpp"

namespace tarvikrte {
namespace nb = nanobind;

// Answers the new runnable (its Python object; a runnable that failed to set itself up answers no
// runnable type), or None when none was built.
using _TerubeFactory = std::function<nb::object(nb::handle utConn_)>;

// The runnable of the user task connected through `utConn_`, or None (also without a factory).
TARVIK_API nb::object _CreateTerube(nb::handle utConn_);
// Registers the factory (an empty function removes it); answers the one it replaces.
TARVIK_API _TerubeFactory _RegisterTerubeFactory(_TerubeFactory factory_);

}  // namespace tarvikrte
