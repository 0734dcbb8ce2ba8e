#pragma once
// The user task runnable (_Terube): the runnable the engine drives for a user task whose driver is
// a framework task. Each of its five callbacks calls the matching callback of the application's
// task object (SetUpXTask, RunXTask, TearDownXTask, ProcessExternalMessage, or the callback
// registered with a message) and hands its answer to the engine unchanged.
//
// The phase callbacks are called only while the task runs; the message callback also while the
// task stops or is cancelled, so that the messages it accepted are delivered before it ends.
//
// At construction it reads the user task's configuration once: the runnable type (main user task
// or user task), the exclusion mask of the callbacks the engine never calls for this task, and
// four flags by which it refuses a call the configuration does not allow.
//
// The task manager creates one through the factory registered here (the seam below), whenever it
// creates the framework task that drives a user task with a message queue.
//
// Threads and the GIL: construction on the thread that starts the user task, the callbacks on the
// task's own thread, one at a time, with the GIL held. No lock of its own.
#include <nanobind/nanobind.h>
#include <functional>
#include <optional>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/seam.hpp"

namespace tarvikrte {

// Python name of this module.
inline constexpr const char* TERUBE_MODULE = "tarvikrte._rfw.fwssys.fwmt.utask.terube";

// The factory of user-task runnables, as the task manager sees it: the runnable of the user task
// connected through `utConn_` (its Python object; a runnable that failed to set itself up answers
// no runnable type), or None when none was built. The user-task runnable's module registers it when
// it loads; tests override it with stand-ins. Without a registered factory no runnable is built.
// The factory needs the GIL; it may raise.
using _TerubeFactory = std::function<nb::object(nb::handle utConn_)>;

// Its copies hold Python objects: asked and dropped with the GIL held.
TARVIK_API native::Seam<_TerubeFactory>& _TerubeFactorySeam();
// The runnable of the user task connected through `utConn_`, or None (also without a factory).
TARVIK_API nb::object _CreateTerube(nb::handle utConn_);

}  // namespace tarvikrte
