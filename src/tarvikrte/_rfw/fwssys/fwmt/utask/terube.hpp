#pragma once
// The user-task runnable (_Terube) as the task manager sees it: a factory that builds the runnable
// of a user task from the task's connection, when the manager builds the task profile of the
// framework task that drives a user task with a message queue. The deliverable of the user-task
// runnable registers its factory with the seam when it loads; tests override it with stand-ins.
// Without a registered factory no runnable is built.
//
// The factory needs the GIL; it may raise.
#include <nanobind/nanobind.h>
#include <functional>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/seam.hpp"

namespace tarvikrte {
namespace nb = nanobind;

// Answers the new runnable (its Python object; a runnable that failed to set itself up answers no
// runnable type), or None when none was built.
using _TerubeFactory = std::function<nb::object(nb::handle utConn_)>;

// Its copies hold Python objects: asked and dropped with the GIL held.
TARVIK_API native::Seam<_TerubeFactory>& _TerubeFactorySeam();
// The runnable of the user task connected through `utConn_`, or None (also without a factory).
TARVIK_API nb::object _CreateTerube(nb::handle utConn_);

}  // namespace tarvikrte
