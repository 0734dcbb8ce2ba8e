#pragma once
// The log's output to the host (a line printed to sys.stdout, a line handed to a host logger, a
// note on sys.stderr), written after the log's locks are given back.
//
// An application may replace sys.stdout, or give the file sink's logger handlers of its own, with
// code that logs again or takes locks of its own: such code must not run under a runtime lock. So
// the log's code that holds its locks (the log reader agent, the log-record dispatch service) opens
// an OutputScope before its first hold, and what its sinks write in it is handed to PostOutput: it
// is queued, numbered in the order it came, and each thread remembers the number of its last line.
// Outside every scope, and when the thread's outermost scope ends, after its holds, the thread sees
// its lines written before it goes on:
//   - One thread writes at a time, in a turn: the queued lines in order, whoever posted them, up to
//     its own last line and no further (lines it posts from inside a write, an output that logs,
//     extend its turn). So a thread that posts without end (a daemon thread flooding the log) never
//     keeps another one (an exiting main thread) writing for ever: each writes only what came
//     before its own.
//   - While another thread writes, a poster waits, without the GIL, until its own last line is
//     written or that turn ends (or the writer's thread is gone: parked or ended at exit, or not in
//     this forked child); then it writes the rest itself. The wait ends on the output's own wake-ups
//     (after each line written, at the end of every turn) and on the end of any thread; never on a
//     timer.
// So every line is written, in order, by the time its poster goes on, and nothing is left queued
// for a later post. Once the runtime has closed for exit (for this thread) or the interpreter is
// finalising, nothing is written and nobody waits: a thread's lines from then on are dropped.
//
// The limit: a poster that waits holds whatever application locks it holds; if the write in
// progress (an application's sys.stdout) needs one of them, both wait, as when the output was
// written under the log's locks. The runtime's own locks are never held there.
//
// A write's Python error is raised to the thread that wrote it at the end of its turn (the first;
// the rest are reported as unraisable), also when the line was another thread's; a scope ended by
// an exception reports it as unraisable instead. A forked child drops what the parent had queued
// (kept for good, never written twice). Needs the GIL.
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
