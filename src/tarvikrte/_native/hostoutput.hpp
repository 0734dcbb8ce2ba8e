#pragma once
// The log's output to the host (a line printed to sys.stdout, a line handed to a host logger, a
// note on sys.stderr), written after the log's locks are given back.
//
// An application may replace sys.stdout, or give the file sink's logger handlers of its own, with
// code that logs again or takes locks of its own: such code must not run under a runtime lock. So
// the log's code that holds its locks (the log reader agent, the log-record dispatch service) opens
// an OutputScope before its first hold, and what its sinks write in it is handed to Post: it is
// queued, in order, and written once the thread's outermost scope ends, after its holds. One thread
// writes at a time, the queued lines in the order they came; a poster never waits for the writer
// (so a line written to an output that logs again, or that blocks, never waits for the log's
// locks), and a line posted by the writing thread from inside a write (an output that logs) is
// written after the one in progress. A writer's turn is a bounded batch of the queued lines, then
// it ends: a thread posting without end cannot keep another one writing for ever (an exit that logs
// while a daemon thread floods the log). What a turn leaves stays queued for the next writer, the
// next thread that posts (in such a flood, the flooding thread itself). Outside every scope, Post
// writes at once.
//
// A write's Python error is raised to the thread that wrote it at the end of its turn (the first
// one; the rest are reported as unraisable), also when the line was another thread's; a scope
// ended by an exception reports it as unraisable instead. A forked child drops what the parent had
// queued (kept for good, never written twice). Needs the GIL; nothing is written once the
// interpreter is finalising.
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
