#include "tarvikrte/_native/hostoutput.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <utility>
#include <nanobind/nanobind.h>
#include "tarvikrte/_native/gil.hpp"
#include "tarvikrte/_native/locks.hpp"

namespace tarvikrte::native {

namespace {

namespace nb = nanobind;

// The queued writes and the thread writing them. Never destroyed: lines may come during exit.
struct Output {
    // Guards `queue`, `writer`, `posted` and `written`: held to move a write in or out and to
    // count, never while one runs (a spin that a forked child finds free when another thread was
    // inside). A leaf: under it only the thread-identity checks run.
    TagSpin spin;
    struct Line {
        std::uint64_t number;  // lines count from 1, in the order they came
        std::function<void()> write;
    };
    std::deque<Line> queue;
    std::uint64_t writer = 0;   // the writing thread's tag, 0 while none writes
    std::uint64_t posted = 0;   // the number of the last line queued
    // The number of the last line written: every line before it is written too (or lost with a
    // writer that was gone inside its write).
    std::uint64_t written = 0;

    // The posters that wait for another thread's turn sleep here; woken after each line written and
    // at the end of every turn. Made anew in a forked child.
    WaitQueue* progress = new WaitQueue();

    static Output& Get() {
        static Output* o = [] {
            auto* made = new Output();
            AtForkChild(&AfterForkInChild);
            return made;
        }();
        return *o;
    }

    // The parent's queued lines are the parent's: the child never writes them (they count as
    // written, so that the forking thread waits for none of them). A writer of the parent is gone in
    // the child, unless the forking thread was writing itself: its turn goes on.
    static void AfterForkInChild() {
        Output& out = Get();
        new (&out.spin) TagSpin();
        KeepForGood(std::move(out.queue));
        out.queue = {};
        if (out.writer != ThreadTag()) out.writer = 0;
        out.written = out.posted;
        out.progress = new WaitQueue();  // the old one's sleepers are the parent's
    }
};

thread_local int t_depth = 0;           // nesting of this thread's output scopes
thread_local std::uint64_t t_last = 0;  // the number of the last line this thread posted

// Whether another thread's turn keeps this thread's own lines from being written now: the turn
// of a live thread that has not written them yet. Under `spin`.
bool WaitsForTurn(const Output& out_, std::uint64_t me_) {
    return out_.written < t_last && out_.writer != 0 && out_.writer != me_ && !IsThreadGone(out_.writer);
}

void TellProgress(Output& out_) { out_.progress->WakeAll(); }

// Gives the writer's role back at the end of a turn, also one that ends by an exception other than
// Python's, and wakes the waiters.
struct TurnEnd {
    Output& out;
    std::uint64_t who;
    ~TurnEnd() {
        {
            std::lock_guard hold(out.spin);
            if (out.writer == who) out.writer = 0;
        }
        TellProgress(out);
    }
};

// Runs one write; a Python error goes to `raised_` (the first), or is reported as unraisable. When
// the host ends this thread inside the write (finalisation began meanwhile), the thread parks
// here: the write, which holds Python references, is never destroyed without the GIL, and the
// frames further out never unwind. A parked thread counts as gone: its waiters take over.
void RunWrite(std::function<void()>& write_, std::optional<nb::python_error>& raised_) {
    try {
        write_();
    } catch (nb::python_error& e) {
        if (!raised_) raised_.emplace(std::move(e));
        else e.discard_as_unraisable("writing a log line");
    } catch (...) {
        if (CaughtForcedUnwind()) ParkEndedThread();
        throw;
    }
}

// A turn of this thread (the writer): the queued lines in order, up to this thread's own last line
// and no further, so that no other poster keeps it writing. Lines this thread posts from inside a
// write extend the turn. The first Python error is raised at the end.
void WriteTurn(Output& out_, std::uint64_t me_) {
    std::optional<nb::python_error> raised;
    {
        TurnEnd end{out_, me_};
        for (;;) {
            if (!PythonUsable()) break;  // the runtime closed for exit meanwhile: nothing more
            Output::Line line;
            {
                std::lock_guard hold(out_.spin);
                if (out_.written >= t_last || out_.queue.empty()) break;
                line = std::move(out_.queue.front());
                out_.queue.pop_front();
            }
            RunWrite(line.write, raised);
            line.write = nullptr;  // with the GIL, before the line counts as written
            {
                std::lock_guard hold(out_.spin);
                out_.written = line.number;
            }
            TellProgress(out_);
        }
    }
    if (raised) throw std::move(*raised);
}

// Sees this thread's own lines written before it returns: by the thread writing now (it waits for
// that turn, without the GIL), or in a turn of its own. A write of this thread's own turn that
// posts returns at once: the turn writes it.
void WriteOwn() {
    Output& out = Output::Get();
    const std::uint64_t me = ThreadTag();
    for (;;) {
        if (!PythonUsable()) return;
        // Read before the look: a thread's end after it wakes the wait (a writer that ended
        // without giving the role back).
        const EventMark ended{&ThreadEnds(), ThreadEnds().Mark()};
        {
            std::lock_guard hold(out.spin);
            if (out.written >= t_last || out.writer == me) return;
            if (!WaitsForTurn(out, me)) {
                out.writer = me;
                break;
            }
        }
        (void)WaitFor(
            *out.progress,
            [&out, me] {
                std::lock_guard hold(out.spin);
                return !WaitsForTurn(out, me);
            },
            std::chrono::nanoseconds(-1), &ended, false);
    }
    WriteTurn(out, me);
}

}  // namespace

OutputScope::OutputScope() : uncaught_(std::uncaught_exceptions()) { ++t_depth; }

OutputScope::~OutputScope() noexcept(false) {
    if (--t_depth > 0) return;
    if (std::uncaught_exceptions() <= uncaught_) {
        WriteOwn();
        return;
    }
    try {
        WriteOwn();
    } catch (nb::python_error& e) {
        e.discard_as_unraisable("writing a log line");
    }
}

void PostOutput(std::function<void()> write_) {
    Output& out = Output::Get();
    {
        std::lock_guard hold(out.spin);
        const std::uint64_t number = out.posted + 1;
        out.queue.push_back({number, std::move(write_)});
        out.posted = t_last = number;
    }
    if (t_depth == 0) WriteOwn();
}

}  // namespace tarvikrte::native
