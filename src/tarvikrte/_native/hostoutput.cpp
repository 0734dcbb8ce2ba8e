#include "tarvikrte/_native/hostoutput.hpp"

#include <signal.h>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <nanobind/nanobind.h>
#include "tarvikrte/_native/gil.hpp"
#include "tarvikrte/_native/locks.hpp"

namespace tarvikrte::native {

namespace {

namespace nb = nanobind;

// The most lines a turn writes while other threads keep posting. Each write gives the GIL up, so
// another thread may post faster than the writer writes: without a bound that thread would keep
// the writer writing for ever. After every such batch the turn looks whether other threads posted
// during it; if they did, the rest goes to the native writer.
constexpr int kLinesPerBatch = 64;

// The writer's tag while the native writer holds the writer's role (from the hand-off on, also
// before its thread has come to write).
constexpr std::uint64_t kNativeWriter = ~std::uint64_t{0};

// How long the exit waits for a writer that writes no line at all: one stuck in its output for
// good (an output that waits for something that never comes) does not keep the process alive.
constexpr std::chrono::seconds kExitStall{2};

// The queued writes, the thread writing them and the native writer. Never destroyed: lines may
// come during exit, and the native writer's thread uses it to the process's end.
struct Output {
    // Guards `queue`, `writer`, `othersPosted`, `posted` and `written`: held to move a write in or
    // out and to count, never while one runs (a spin that a forked child finds free when another
    // thread was inside). A leaf: under it only the thread-identity checks run.
    TagSpin spin;
    std::deque<std::function<void()>> queue;
    std::uint64_t writer = 0;        // the writing thread's tag, kNativeWriter, 0 while none writes
    std::uint64_t othersPosted = 0;  // posts by threads other than the writer in its current batch
    std::uint64_t posted = 0;        // lines posted so far
    std::uint64_t written = 0;       // lines written so far (each in the order it was posted)

    // Guards `nativeStarted`; the waits of the native writer and of the exit are on it. Held for a
    // few instructions (and the thread's start); nothing else is taken under it but `spin`.
    std::mutex mutex;
    std::condition_variable handedOff;  // the native writer's: the role was handed to it
    std::condition_variable progress;   // the exit's: a line was written, or a turn ended
    bool nativeStarted = false;
    std::atomic<std::uint64_t> nativeTag{0};  // the native writer thread's tag, once it runs
    std::atomic<bool> exitWaits{false};       // the exit waits for `progress`

    static Output& Get() {
        static Output* o = [] {
            auto* made = new Output();
            AtForkChild(&AfterForkInChild);
            RunBeforeExitClose(&FinishAtExit);
            return made;
        }();
        return *o;
    }

    // The parent's queued lines are the parent's: the child never writes them. The child has no
    // native writer; one starts there on its first hand-off.
    static void AfterForkInChild() {
        Output& out = Get();
        new (&out.spin) TagSpin();
        KeepForGood(std::move(out.queue));
        out.queue = {};
        out.writer = 0;
        out.othersPosted = out.posted = out.written = 0;
        new (&out.mutex) std::mutex();
        new (&out.handedOff) std::condition_variable();
        new (&out.progress) std::condition_variable();
        out.nativeStarted = false;
        out.nativeTag.store(0);
        out.exitWaits.store(false);
    }

    // Whether the writer `writer_` can no longer write: its thread is gone (parked or ended at
    // exit, or not in this forked child). The native writer counts as gone once its thread is.
    static bool WriterGone(std::uint64_t writer_) {
        if (writer_ != kNativeWriter) return IsThreadGone(writer_);
        const std::uint64_t tag = Get().nativeTag.load();
        return tag != 0 && IsThreadGone(tag);
    }

    static void FinishAtExit();
};

thread_local int t_depth = 0;  // nesting of this thread's output scopes

// Tells the exit's wait, when there is one, that a line was written or a turn ended.
void TellProgress(Output& out_) {
    if (!out_.exitWaits.load()) return;
    { std::lock_guard lock(out_.mutex); }  // a waiter between its test and its wait sees the change
    out_.progress.notify_all();
}

// Counts one written line.
void CountWritten(Output& out_) {
    {
        std::lock_guard hold(out_.spin);
        ++out_.written;
    }
    TellProgress(out_);
}

// Gives the writer's role back when it still is `who_` (a writer that ends without the usual end
// of its turn: an exception other than Python's, or the host ending the thread).
struct RoleBack {
    Output& out;
    std::uint64_t who;
    bool armed = true;
    ~RoleBack() {
        if (!armed) return;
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
// frames further out never unwind.
void RunWrite(std::function<void()>& write_, std::optional<nb::python_error>* raised_) {
    try {
        write_();
    } catch (nb::python_error& e) {
        if (raised_ != nullptr && !*raised_) raised_->emplace(std::move(e));
        else e.discard_as_unraisable("writing a log line");
    } catch (...) {
        if (CaughtForcedUnwind()) ParkEndedThread();
        throw;
    }
}

// ---------------------------------------------------------------------------------------------
// The native writer
// ---------------------------------------------------------------------------------------------
// A thread of the runtime, not the host's: it never keeps the process alive, and the host never
// joins it. It waits for a hand-off on its condition (never a poll), takes the GIL as any runtime
// scope does (it parks for good where the host can no longer give it), writes the queue in order
// and gives the role back once the queue is empty. Nobody waits for its writes but the exit; its
// writes' Python errors are reported as unraisable.
void WriteHandedOff(Output& out_) {
    GilAcquire gil;  // parks when the host is finalising or the runtime has closed for exit
    RoleBack back{out_, kNativeWriter};
    for (;;) {
        const bool usable = PythonUsable();
        std::function<void()> write;
        {
            std::lock_guard hold(out_.spin);
            if (out_.queue.empty() || !usable) {
                out_.writer = 0;  // with an empty queue in the same hold: no line is left behind
                break;
            }
            write = std::move(out_.queue.front());
            out_.queue.pop_front();
        }
        RunWrite(write, nullptr);
        CountWritten(out_);
    }
    back.armed = false;
    TellProgress(out_);
}

[[noreturn]] void RunNativeWriter() {
    Output& out = Output::Get();
    out.nativeTag.store(ThreadTag());
    for (;;) {
        {
            std::unique_lock lock(out.mutex);
            out.handedOff.wait(lock, [&] {
                std::lock_guard hold(out.spin);
                return out.writer == kNativeWriter;
            });
        }
        // The exit has begun: nothing more is written from here. The role goes back to the posters
        // (the thread that closed the runtime still writes its own lines).
        if (!PythonUsable()) {
            RoleBack back{out, kNativeWriter};
            continue;
        }
        try {
            WriteHandedOff(out);
        } catch (...) {
            // A failure of the runtime's own (no memory for a line) loses nothing that is still
            // queued: the role went back, and the next poster writes.
        }
    }
}

// Starts the native writer on its first need; false when no thread could be started.
bool EnsureNativeWriter(Output& out_) {
    std::lock_guard lock(out_.mutex);
    if (out_.nativeStarted) return true;
    // Signals are the main thread's to take: the writer starts with every one blocked.
    sigset_t all, before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    try {
        std::thread(&RunNativeWriter).detach();
        out_.nativeStarted = true;
    } catch (const std::system_error&) {
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return out_.nativeStarted;
}

void WakeNativeWriter(Output& out_) {
    { std::lock_guard lock(out_.mutex); }  // see TellProgress
    out_.handedOff.notify_one();
}

// ---------------------------------------------------------------------------------------------
// A poster's turn
// ---------------------------------------------------------------------------------------------
// Takes a turn at writing when no other thread writes: the queued lines in order, until the queue
// is empty. Once a batch of kLinesPerBatch lines is written and other threads posted during it,
// the rest is handed to the native writer and the turn ends. The first Python error is raised at
// the end.
void WriteQueued() {
    if (!PythonUsable()) return;
    Output& out = Output::Get();
    const std::uint64_t me = ThreadTag();
    {
        std::lock_guard hold(out.spin);
        // A writer further out on this thread writes these after its own; a writer on another
        // thread (or the native writer) writes them in its turn.
        if (out.queue.empty() || (out.writer != 0 && !Output::WriterGone(out.writer))) return;
        out.writer = me;
        out.othersPosted = 0;
    }
    RoleBack back{out, me};
    std::optional<nb::python_error> raised;
    bool handOff = false;
    for (int batch = 0;; ++batch) {
        if (batch == kLinesPerBatch) {
            batch = 0;
            bool othersPost;
            {
                std::lock_guard hold(out.spin);
                othersPost = out.othersPosted > 0;
                out.othersPosted = 0;
            }
            // Where no thread can be started, the turn goes on: the old way, but nothing is lost.
            handOff = othersPost && EnsureNativeWriter(out);
        }
        const bool usable = PythonUsable();
        std::function<void()> write;
        {
            std::lock_guard hold(out.spin);
            if (out.queue.empty() || !usable) {
                out.writer = 0;  // with an empty queue in the same hold: no line is left behind
                handOff = false;
                break;
            }
            if (handOff) {
                out.writer = kNativeWriter;
                break;
            }
            write = std::move(out.queue.front());
            out.queue.pop_front();
        }
        RunWrite(write, &raised);
        CountWritten(out);
    }
    back.armed = false;
    if (handOff) WakeNativeWriter(out);
    TellProgress(out);
    if (raised) throw std::move(*raised);
}

// ---------------------------------------------------------------------------------------------
// The exit
// ---------------------------------------------------------------------------------------------
// Whether the lines up to `until_` are written, or else whether this thread may write them itself
// (the role is free); takes the role then.
enum class ExitStep { eDone, eWrite, eWait };
ExitStep NextExitStep(Output& out_, std::uint64_t until_, std::uint64_t me_) {
    std::lock_guard hold(out_.spin);
    if (out_.written >= until_) return ExitStep::eDone;
    if (out_.writer != 0 && !Output::WriterGone(out_.writer)) return ExitStep::eWait;
    out_.writer = me_;
    return ExitStep::eWrite;
}

// Writes, as the writer, the lines up to `until_` (the ones posted after them are not the exit's).
void WriteUntil(Output& out_, std::uint64_t until_, std::uint64_t me_) {
    RoleBack back{out_, me_};
    for (;;) {
        std::function<void()> write;
        {
            std::lock_guard hold(out_.spin);
            if (out_.written >= until_ || out_.queue.empty()) break;
            write = std::move(out_.queue.front());
            out_.queue.pop_front();
        }
        RunWrite(write, nullptr);
        CountWritten(out_);
    }
    // RoleBack gives the role back; what others posted meanwhile waits for its next writer, as
    // the runtime closes for exit right after this.
}

}  // namespace

// Before the runtime closes for exit, every line posted so far is written: by the thread that
// writes now (the native writer through a flood), whom the exit waits for, or by the exit itself.
// A writer that writes nothing for kExitStall is not waited for further.
void Output::FinishAtExit() {
    if (!PythonUsable()) return;
    Output& out = Get();
    const std::uint64_t me = ThreadTag();
    std::uint64_t until;
    {
        std::lock_guard hold(out.spin);
        until = out.posted;
    }
    out.exitWaits.store(true);
    struct EndWait {
        Output& out;
        ~EndWait() { out.exitWaits.store(false); }
    } endWait{out};
    for (;;) {
        switch (NextExitStep(out, until, me)) {
            case ExitStep::eDone:
                return;
            case ExitStep::eWrite:
                WriteUntil(out, until, me);
                return;
            case ExitStep::eWait:
                break;
        }
        std::uint64_t seen;
        {
            std::lock_guard hold(out.spin);
            seen = out.written;
        }
        bool moved;
        {
            GilRelease release;  // the writer needs the GIL to write
            std::unique_lock lock(out.mutex);
            moved = out.progress.wait_for(lock, kExitStall, [&] {
                std::lock_guard hold(out.spin);
                return out.written != seen || out.writer == 0 || WriterGone(out.writer);
            });
        }
        if (!moved) return;  // stuck in its output: the exit does not wait for it
    }
}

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
    const std::uint64_t me = ThreadTag();
    {
        std::lock_guard hold(out.spin);
        out.queue.push_back(std::move(write_));
        ++out.posted;
        if (out.writer != 0 && out.writer != me) ++out.othersPosted;
    }
    if (t_depth == 0) WriteQueued();
}

}  // namespace tarvikrte::native
