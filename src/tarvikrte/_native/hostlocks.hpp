#pragma once
// Locks of the host that a forked child of this process takes.
//
// The host makes only some of its own locks anew in a forked child (the import lock, threading's
// and logging's). Any other host lock that another parent thread held at the fork stays held in
// the child for ever, and a child that takes it never ends. HoldAcrossForks makes one such lock
// safe: handlers registered with the host once per lock (os.register_at_fork) take it in the
// forking thread just before every fork and give it back just after, in the parent and in the
// child, so that the child finds it as its only thread left it: free, or held by that thread with
// the levels it held before.
//
// Contract of a lock registered here: its holders hold it for a short stretch of host code and
// never wait, while holding it, for anything a forking thread may hold (the runtime's locks
// included). The take before a fork waits without the GIL (the host lock releases it), so the
// holder can always finish. A take that fails (a keyboard interrupt during that wait, which the
// host then reports as ignored) lets the fork go on without it, and the gives after it do nothing.
//
// Threads and the GIL: needs the GIL.
#include <nanobind/nanobind.h>
#include "tarvikrte/_native/export.hpp"

namespace tarvikrte::native {

// `lock_`: an object with acquire() and release(), such as a threading.Lock or RLock. A lock
// already registered is left as it is.
TARVIK_API void HoldAcrossForks(nb::handle lock_);

}  // namespace tarvikrte::native
