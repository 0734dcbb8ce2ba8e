#pragma once
// The log's output to the host (a line printed to sys.stdout, a line handed to a host logger, a
// note on sys.stderr), written after the log's locks are given back.
//
// An application may replace sys.stdout, or give the file sink's logger handlers of its own, with
// code that logs again or takes locks of its own: such code must not run under a runtime lock. So
// the log's code that holds its locks (the log reader agent, the log-record dispatch service) opens
// an OutputScope before its first hold, and what its sinks write in it is handed to Post: it is
// queued, in order, and written once the thread's outermost scope ends, after its holds. Outside
// every scope, Post writes at once.
//
// One thread writes at a time, every queued line in the order it came, whoever posted it. A poster
// never waits for another thread's write (it may hold the application's locks that the output
// takes): while another thread writes, its line is queued and it goes on; a line posted by the
// writing thread from inside a write (an output that logs) is written after the one in progress.
// A thread's own lines, when no other thread posts meanwhile, are all written by itself before its
// scope (or its post) ends. Each write gives the GIL up, so other threads may post faster than the
// writer writes: once a turn has written a batch of lines (64) during which other threads posted,
// it hands the rest to the runtime's native writer and ends, so that no poster keeps a thread (an
// exiting main thread) writing for ever. The native writer is a thread of the runtime started on
// its first hand-off, woken by it; it takes the GIL as a runtime scope does, writes the queue in
// the same order and gives the role back once the queue is empty. It never keeps the process
// alive, runs no Python once the runtime has closed for exit, and parks (for good) where the host
// would end it. A forked child has none until its own first hand-off.
//
// The exit: before the runtime closes for exit, the exiting thread sees every line posted so far
// written, by the writer of the moment (it waits for it, as long as that writer writes at all) or by
// itself. Only lines posted after that, while the runtime closes and the interpreter finalises (a
// daemon thread flooding the log to the end), may be dropped.
//
// A poster's write raises its Python error to the thread that wrote it at the end of its turn (the
// first one; the rest are reported as unraisable), also when the line was another thread's; a scope
// ended by an exception, the native writer and the exit report it as unraisable instead. A forked
// child drops what the parent had queued (kept for good, never written twice). Needs the GIL;
// nothing is written once the interpreter is finalising.
#include <functional>
#include "tarvikrte/_native/export.hpp"

namespace tarvikrte::native {

class TARVIK_API OutputScope {
public:
    OutputScope();
    ~OutputScope() noexcept(false);
    OutputScope(const OutputScope&) = delete;
    OutputScope& operator=(const OutputScope&) = delete;

private:
    int uncaught_;  // exceptions in flight when the scope began
};

// Writes `write_` (with the GIL) after the log's locks: at once outside every OutputScope of this
// thread, else when the outermost one ends.
TARVIK_API void PostOutput(std::function<void()> write_);

}  // namespace tarvikrte::native
