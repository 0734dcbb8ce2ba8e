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

// The runtime's calls into the host's output: a write to a host stream (sys.stdout, sys.stderr)
// or to a host logger and its handlers, a handler's close. The host's streams keep a lock of their
// own (a buffered stream's) that they hold while they write, and a child forked meanwhile would
// find it held for ever by a thread it does not have: its exit, which flushes the stream, would
// never end. Every such call of the runtime is made inside a HostOutputCall, and a thread that
// forks waits, before the fork, until none is under way (at most 2 s: a call still under way then
// waits for something else than its output, such as an application's handler waiting for the
// forking thread, and the fork goes on) (the output gate, a leaf of
// lock_order.hpp, held across the fork by handlers registered with os.register_at_fork after the
// host's logging registered its own, so that its lock is taken after the gate and a writer that
// needs it is never waited for while it is held). A thread of the application that writes to the
// same stream is the application's to keep clear of its forks, as with any host program.
//
// Re-entrant; the wait releases the GIL. Nothing but host code runs inside one. Needs the GIL.
class TARVIK_API HostOutputCall {
public:
    HostOutputCall();
    ~HostOutputCall();
    HostOutputCall(const HostOutputCall&) = delete;
    HostOutputCall& operator=(const HostOutputCall&) = delete;
};

}  // namespace tarvikrte::native
