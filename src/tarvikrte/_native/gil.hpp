#pragma once
// GIL discipline of the runtime: never block while holding the GIL, touch Python only with it,
// and call no Python once the interpreter is finalising.
//
// Exit. Once finalisation has begun, the host ends a daemon thread that tries to take the GIL back
// by a forced unwind (pthread_exit). Through C++ frames that unwind ends the process: a noexcept
// destructor terminates, a binding's catch-all aborts, and every nanobind::object on the way is
// dropped without the GIL. So the runtime never lets the host start it inside runtime frames:
//   - GilRelease and GilAcquire take the GIL back through one path that parks the thread for good
//     when the host would end it (also when finalisation begins between a check and the take);
//   - at exit, before finalisation begins, the runtime closes (CloseForExit): it waits a bounded
//     time until no other thread runs Python inside a runtime scope (GilAcquire, RuntimeScope),
//     and from then on any other thread that enters a runtime scope or comes back from a runtime
//     wait parks instead of running Python there. PythonUsable() answers false to those threads,
//     so code that checks it first simply returns to its caller.
// A parked thread never runs again; the runtime locks it held count as free for the others.
#include <Python.h>
#include <atomic>
#include <cstdint>
#include <exception>
#include "tarvikrte/_native/export.hpp"

namespace tarvikrte::native {

// True while native code on this thread may call into Python at all: the interpreter is up, not
// finalising, and the runtime has not closed for exit (the thread that closed it may go on).
TARVIK_API bool PythonUsable();

// True when this thread holds the GIL (also right after finalisation, when the host's own check
// answers true for every thread).
TARVIK_API bool HoldsGil();

// True when this thread holds the GIL and is the one that handles the host's signals.
TARVIK_API bool IsMainThread();

// The same for a caller that has just found that this thread holds the GIL (HoldsGil): whether it
// is the thread that handles the host's signals, without asking about the GIL again.
TARVIK_API bool IsMainThreadHoldingGil();

// True when this thread holds the GIL and is not the one that handles the host's signals: one
// reading of the thread's state for the two questions (HoldsGil, then !IsMainThread).
TARVIK_API bool HoldsGilOffMainThread();

// Releases the GIL for its scope if this thread holds it; a no-op on threads that do not hold it.
// Put one around every blocking wait. Taking the GIL back at the end parks the thread instead
// when the runtime has closed for exit or the host is finalising.
class TARVIK_API GilRelease {
public:
    // Tells GilRelease that the caller has just found that this thread holds the GIL (HoldsGil):
    // it is released without asking again.
    struct Held {
        explicit Held() = default;
    };

    GilRelease();
    explicit GilRelease(Held);
    ~GilRelease();
    GilRelease(const GilRelease&) = delete;
    GilRelease& operator=(const GilRelease&) = delete;

private:
    void Release();

    PyThreadState* state_ = nullptr;
    int depth_ = 0;  // the runtime-scope nesting suspended while the GIL is released
};

// Marks this thread as running runtime code that may run Python (which may release the GIL
// inside, for example to write). The exit closing waits for such scopes to end; once closed,
// entering one parks every thread but the closing one. The caller holds the GIL.
class TARVIK_API RuntimeScope {
public:
    RuntimeScope();
    ~RuntimeScope();
    RuntimeScope(const RuntimeScope&) = delete;
    RuntimeScope& operator=(const RuntimeScope&) = delete;
};

// Takes the GIL for its scope from any thread, held or not, as a runtime scope. Check
// PythonUsable() first: a thread that can no longer have the GIL parks here.
class TARVIK_API GilAcquire {
public:
    GilAcquire();
    ~GilAcquire();
    GilAcquire(const GilAcquire&) = delete;
    GilAcquire& operator=(const GilAcquire&) = delete;

private:
    RuntimeScope scope_;
    PyGILState_STATE state_{};
    bool nested_ = false;  // the thread held the GIL already: nothing was taken, nothing is given back
};

// Parks the calling thread for good (see above): for a thread that the host ends by a forced
// unwind, caught where it left Python.
[[noreturn]] TARVIK_API void ParkEndedThread() noexcept;

// Inside a catch (...) handler: whether what it caught is the host ending this thread. glibc ends a
// thread by a forced unwind, which carries no C++ object (the handler has no exception to hold on
// to), and no other exception that is not a C++ one passes through the runtime. It is told this
// way, not caught by the type `abi::__forced_unwind&`: that binds a reference to no object.
inline bool CaughtForcedUnwind() noexcept { return !std::current_exception(); }

// Runs `call_`, a call into Python that may release the GIL and take it back by the host's own
// means (a host thread's start waits there for the new thread; any Python code may let another
// thread run). When the host ends this thread inside it at exit, the thread parks right here, so
// that no frame of the caller unwinds: their clean-ups would touch Python without the GIL (a
// shared hold whose deleter takes the GIL ends the process inside a noexcept). `call_` itself
// holds no C++ object that owns a Python reference (use the C API there); it answers what it
// answers, a null PyObject* for a Python error for example.
template <class F>
decltype(auto) ParkOnHostEnd(F&& call_) {
    try {
        return static_cast<F&&>(call_)();
    } catch (...) {
        if (CaughtForcedUnwind()) ParkEndedThread();
        throw;
    }
}

// True while threads other than the calling one run that the host started (daemon threads at exit,
// once the host has joined the others). Needs the GIL; true when the host cannot tell.
TARVIK_API bool OtherHostThreadsRun();

// Records that a thread was given up for the exit (the host does not join it, as it does not join
// a daemon thread): what it holds when it ends, or still holds at exit, is never freed either, and
// the leak report is switched off at exit as for daemon threads. Needs no GIL.
TARVIK_API void NoteThreadGivenUp();

// Closes the runtime for exit (see above); registered with the host's atexit when the runtime
// loads, so that it runs after the application's own exit handlers. Idempotent.
TARVIK_API void CloseForExit();

// Registers `release_` to run at the end of CloseForExit, after every other exit handler of the
// runtime, when no daemon thread may still reach what it releases. For process-wide holders that
// those handlers may still ask (and would make anew if they were released earlier). Needs the GIL.
TARVIK_API void ReleaseLastAtExit(void (*release_)());

// Registers `finish_` to run at the start of CloseForExit, before the runtime closes, while every
// thread may still run Python: for work that other threads are to finish before the exit (the
// log's host output). Needs the GIL.
TARVIK_API void RunBeforeExitClose(void (*finish_)());

// Registers CloseForExit with the host's atexit, and a last guard that parks a thread the host
// ends inside a bound call. Called once, by the first extension module that loads.
TARVIK_API void InstallExitGuards();

namespace tag_detail {
// The calling thread's tag, 0 until the thread first asks (NewThreadTag). Read on every take and
// give of a runtime lock: a plain word in the library's static block of thread data, constant-
// initialised, so a read is one load (no look-up call, no initialisation wrapper). The forking
// thread's word comes along into a fork child as it is.
extern TARVIK_API constinit thread_local std::uint64_t t_threadTag __attribute__((tls_model("initial-exec")));
// Gives the calling thread its tag (and the announcement of its end, ThreadEnds) and answers it.
[[gnu::noinline]] TARVIK_API std::uint64_t NewThreadTag();
}  // namespace tag_detail

// Thread identity that no other thread of the process ever has, kept by the forking thread in
// the child. Never 0.
inline std::uint64_t ThreadTag() {
    const std::uint64_t tag = tag_detail::t_threadTag;
    if (tag != 0) [[likely]]
        return tag;
    return tag_detail::NewThreadTag();
}

// The calling thread's tag, or 0 while it has none: a thread without a tag has taken no lock, so
// a give or an owner's check needs no tag made for it.
inline std::uint64_t ThreadTagIfAny() { return tag_detail::t_threadTag; }

// True when the thread of `tag_` can no longer release what it holds: it does not exist in this
// forked child, or it was parked or ended at exit.
TARVIK_API bool IsThreadGone(std::uint64_t tag_);

}  // namespace tarvikrte::native
