#include "tarvikrte/_native/hostoutput.hpp"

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
    // Guards `queue` and `writer`: held to move a write in or out, never while one runs (a spin
    // that a forked child finds free when another thread was inside).
    TagSpin spin;
    std::deque<std::function<void()>> queue;
    std::uint64_t writer = 0;  // the writing thread's tag, 0 while none writes

    static Output& Get() {
        static Output* o = [] {
            auto* made = new Output();
            // The parent's queued lines are the parent's: the child never writes them.
            AtForkChild([] {
                Output& out = Get();
                new (&out.spin) TagSpin();
                KeepForGood(std::move(out.queue));
                out.queue = {};
                out.writer = 0;
            });
            return made;
        }();
        return *o;
    }
};

thread_local int t_depth = 0;  // nesting of this thread's output scopes

// The most lines one turn writes. Each write gives the GIL up, so another thread may post faster
// than the writer writes: without a bound, that thread would keep the writer writing for ever, and
// a writer's own line sits behind whatever others queued before it.
constexpr int kLinesPerTurn = 64;

// Takes a turn at writing when no other thread writes: the queued lines in order, at most
// kLinesPerTurn; the rest are left to the next writer (the next thread that posts). The first
// Python error is raised at the end.
void WriteQueued() {
    if (!PythonUsable()) return;
    Output& out = Output::Get();
    const std::uint64_t me = ThreadTag();
    {
        std::lock_guard hold(out.spin);
        // A writer further out on this thread writes these after its own; a writer on another
        // thread, in its turn or the next writer after it.
        if (out.queue.empty() || (out.writer != 0 && !IsThreadGone(out.writer))) return;
        out.writer = me;
    }
    struct Done {
        Output& out;
        ~Done() {
            std::lock_guard hold(out.spin);
            out.writer = 0;
        }
    } done{out};
    std::optional<nb::python_error> raised;
    for (int turn = 0; turn < kLinesPerTurn; ++turn) {
        std::function<void()> write;
        {
            std::lock_guard hold(out.spin);
            if (out.queue.empty()) break;
            write = std::move(out.queue.front());
            out.queue.pop_front();
        }
        try {
            write();
        } catch (nb::python_error& e) {
            if (!raised) raised.emplace(std::move(e));
            else e.discard_as_unraisable("writing a log line");
        }
    }
    if (raised) throw std::move(*raised);
}

}  // namespace

OutputScope::OutputScope() : uncaught_(std::uncaught_exceptions()) { ++t_depth; }

OutputScope::~OutputScope() noexcept(false) {
    if (--t_depth > 0) return;
    if (std::uncaught_exceptions() <= uncaught_) {
        WriteQueued();
        return;
    }
    try {
        WriteQueued();
    } catch (nb::python_error& e) {
        e.discard_as_unraisable("writing a log line");
    }
}

void PostOutput(std::function<void()> write_) {
    Output& out = Output::Get();
    {
        std::lock_guard hold(out.spin);
        out.queue.push_back(std::move(write_));
    }
    if (t_depth == 0) WriteQueued();
}

}  // namespace tarvikrte::native
