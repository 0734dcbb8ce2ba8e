#include "tarvikrte/_native/gil.hpp"
#include "tarvikrte/_native/locks.hpp"

#include <pthread.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <vector>
#include <nanobind/nanobind.h>

namespace tarvikrte::native {

namespace {

namespace nb = nanobind;

// How long the exit closing waits for other threads to leave their runtime scopes. A thread still
// inside after that is one stuck in Python for good; exit does not wait for it.
constexpr std::chrono::milliseconds kExitQuiesce{1000};

// ---------------------------------------------------------------------------------------------
// Thread identity and threads that are gone
// ---------------------------------------------------------------------------------------------
std::atomic<std::uint64_t> g_nextTag{1};
std::atomic<bool> g_closed{false};
std::atomic<std::uint64_t> g_closer{0};

// Threads parked or ended at exit. A small list: it only grows once the runtime has closed.
struct GoneThreads {
    // Guards `tags`. A plain mutex: the runtime lock asks it while it waits. A leaf. GIL: either;
    // held only for a few instructions, so no taker waits long with it.
    std::mutex mutex;
    std::vector<std::uint64_t> tags;
};
GoneThreads& Gone() {
    static auto* g = new GoneThreads();  // never destroyed: threads end after static destruction
    return *g;
}
std::atomic<int> g_goneCount{0};

// After a fork only the forking thread exists: every tag below the floor but its own is gone.
std::atomic<std::uint64_t> g_forkFloor{0};
std::atomic<std::uint64_t> g_forker{0};

void MarkGone(std::uint64_t tag_) {
    GoneThreads& g = Gone();
    {
        std::lock_guard lock(g.mutex);
        g.tags.push_back(tag_);
        g_goneCount.fetch_add(1);
    }
    // Waiters for what the thread held look again: it counts as free from now on.
    WakeEveryWaiter();
}

// Read on every lock take and give: plain words in the static TLS block (no lookup call). The
// runtime library is loaded once, early, so the few bytes fit the block's reserve.
#define TARVIK_FAST_TLS thread_local __attribute__((tls_model("initial-exec")))

// A thread that ends once the runtime has closed (the host ends daemon threads at finalisation)
// leaves what it holds to the others, as a parked one does. Every end of a thread is announced
// (ThreadEnds): the host has deleted the thread's state by now, so it reports the thread ended.
// Made with the thread's tag.
struct ThreadEnd {
    std::uint64_t tag;
    ~ThreadEnd() {
        if (g_closed.load() || _Py_IsFinalizing()) MarkGone(tag);
        ThreadEnds().Signal();
    }
};


// ---------------------------------------------------------------------------------------------
// Runtime scopes and the exit closing
// ---------------------------------------------------------------------------------------------
TARVIK_FAST_TLS int t_depth = 0;  // nesting of runtime scopes on this thread
std::atomic<int> g_active{0};  // threads inside a runtime scope with the GIL (not waiting)

bool IsCloser() { return g_closer.load() == ThreadTag(); }
bool ClosedForThisThread() { return g_closed.load() && !IsCloser(); }

void EnterActivity() {
    if (t_depth++ == 0) g_active.fetch_add(1);
}
void LeaveActivity() {
    if (--t_depth == 0) g_active.fetch_sub(1);
}

// Ends this thread's part in the runtime for good. It holds no GIL here and never runs again; the
// process ends with it parked. Its runtime locks count as free from now on.
[[noreturn]] void Park() noexcept {
    if (t_depth > 0) {
        t_depth = 0;
        g_active.fetch_sub(1);
    }
    MarkGone(ThreadTag());
    for (;;) pause();
}

// The same for a thread that may hold the GIL (it gives it up first).
[[noreturn]] void ParkReleasingGil() noexcept {
    if (HoldsGil()) (void)PyEval_SaveThread();
    Park();
}

// Takes the GIL back, or parks when the host ends the thread instead (finalisation has begun).
void RestoreOrPark(PyThreadState* state_) noexcept {
    try {
        PyEval_RestoreThread(state_);
    } catch (...) {
        Park();  // no C++ exception leaves the host's C code: this is the host's forced unwind
    }
}

// The last line of defence: a forced unwind that reached a binding's catch-all (the host ended
// the thread inside Python called from runtime code) parks the thread there instead of aborting.
void ParkOnForcedUnwind(const std::exception_ptr& p_, void*) {
    if (p_) std::rethrow_exception(p_);
    try {
        throw;
    } catch (...) {
        if (CaughtForcedUnwind()) Park();
        throw;
    }
}

// ---------------------------------------------------------------------------------------------
// Fork
// ---------------------------------------------------------------------------------------------
void ForkPrepare() { Gone().mutex.lock(); }
void ForkParent() { Gone().mutex.unlock(); }
void ForkChild() {
    GoneThreads& g = Gone();
    new (&g.mutex) std::mutex();
    g.tags.clear();
    g_goneCount.store(0);
    g_forker.store(ThreadTag());
    g_forkFloor.store(g_nextTag.load());
    g_active.store(t_depth > 0 ? 1 : 0);
}
[[maybe_unused]] const int g_forkHandlers = pthread_atfork(&ForkPrepare, &ForkParent, &ForkChild);

}  // namespace

namespace tag_detail {

constinit thread_local std::uint64_t t_threadTag __attribute__((tls_model("initial-exec"))) = 0;

std::uint64_t NewThreadTag() {
    t_threadTag = g_nextTag.fetch_add(1);
    thread_local ThreadEnd end{t_threadTag};
    (void)end;
    return t_threadTag;
}

}  // namespace tag_detail

bool IsThreadGone(std::uint64_t tag_) {
    if (tag_ == 0) return false;
    if (const std::uint64_t floor = g_forkFloor.load(); floor != 0 && tag_ < floor && tag_ != g_forker.load())
        return true;
    if (g_goneCount.load() == 0) return false;
    GoneThreads& g = Gone();
    std::lock_guard lock(g.mutex);
    return std::find(g.tags.begin(), g.tags.end(), tag_) != g.tags.end();
}

bool PythonUsable() { return Py_IsInitialized() && !_Py_IsFinalizing() && !ClosedForThisThread(); }

bool HoldsGil() {
    PyThreadState* current = _PyThreadState_UncheckedGet();
    return current != nullptr && current == PyGILState_GetThisThreadState();
}

bool IsMainThread() { return HoldsGil() && IsMainThreadHoldingGil(); }

bool IsMainThreadHoldingGil() { return _PyOS_IsMainThread() != 0; }

bool HoldsGilOffMainThread() { return HoldsGil() && _PyOS_IsMainThread() == 0; }

// ---------------------------------------------------------------------------------------------
// GilRelease, RuntimeScope, GilAcquire
// ---------------------------------------------------------------------------------------------
void ParkEndedThread() noexcept { Park(); }

GilRelease::GilRelease() {
    if (HoldsGil()) Release();
}

GilRelease::GilRelease(Held) { Release(); }

void GilRelease::Release() {
    // A thread waiting without the GIL runs no Python: the exit closing need not wait for it.
    depth_ = t_depth;
    if (depth_ > 0) {
        t_depth = 0;
        g_active.fetch_sub(1);
    }
    state_ = PyEval_SaveThread();
}

GilRelease::~GilRelease() {
    if (state_ == nullptr) return;
    if (depth_ > 0) {
        t_depth = depth_;
        g_active.fetch_add(1);
    }
    if (ClosedForThisThread()) Park();
    RestoreOrPark(state_);
    // The GIL's take-back: from here on this thread may run Python under the locks it holds.
    if (lockcheck::On()) [[unlikely]]
        lockcheck::AfterGilTaken();
}

RuntimeScope::RuntimeScope() {
    EnterActivity();  // before the test: the closing sees this thread, or this thread sees it closed
    if (ClosedForThisThread()) ParkReleasingGil();
}

RuntimeScope::~RuntimeScope() { LeaveActivity(); }

GilAcquire::GilAcquire() {
    if (HoldsGil()) {
        nested_ = true;  // takes nothing (the host's own nested take would only count it)
        return;
    }
    if (!IsCloser() && (!Py_IsInitialized() || _Py_IsFinalizing())) Park();
    try {
        state_ = PyGILState_Ensure();
    } catch (...) {
        if (CaughtForcedUnwind()) Park();
        throw;
    }
    if (lockcheck::On()) [[unlikely]]
        lockcheck::AfterGilTaken();
}

GilAcquire::~GilAcquire() {
    // Only a thread that took the GIL here and still holds it gives its state back.
    if (!nested_ && HoldsGil()) PyGILState_Release(state_);
}

bool OtherHostThreadsRun() {
    try {
        nb::object running = nb::module_::import_("_thread").attr("_count")();
        return nb::cast<long long>(running) > 0;
    } catch (nb::python_error&) {
        return true;
    } catch (nb::cast_error&) {
        return true;
    }
}

namespace {
// What daemon threads still hold when the host ends (their frames never unwind; a parked thread
// never returns) is never freed, and nanobind would list those objects, and after them every type
// and function of the runtime, as leaks when it shuts down. That is how daemon threads work, not
// a reference leak of the runtime: the report is switched off when such threads remain. An exit
// without them keeps it, so that a real leak still shows (the runtime's process-wide holders let
// go of what they hold at exit). A thread that was given up counts as a daemon thread, also when
// it has ended by the exit: the run that gave it up released its parts under it. Called with the
// GIL, before the host finalises (every thread that is not a daemon has been joined by then).
std::atomic<bool> g_threadGivenUp{false};
void QuietLeakReportForDaemonThreads() noexcept {
    if (g_threadGivenUp.load() || OtherHostThreadsRun()) nb::set_leak_warnings(false);
}
}  // namespace

void NoteThreadGivenUp() { g_threadGivenUp.store(true); }

namespace {
std::vector<void (*)()>& LastReleases() {
    static auto* v = new std::vector<void (*)()>();  // plain function pointers, set with the GIL
    return *v;
}
}  // namespace

void ReleaseLastAtExit(void (*release_)()) { LastReleases().push_back(release_); }

namespace {
std::vector<void (*)()>& FirstFinishes() {
    static auto* v = new std::vector<void (*)()>();  // plain function pointers, set with the GIL
    return *v;
}
}  // namespace

void RunBeforeExitClose(void (*finish_)()) { FirstFinishes().push_back(finish_); }

void CloseForExit() {
    if (g_closed.load()) return;
    for (void (*finish)() : FirstFinishes()) finish();
    g_closer.store(ThreadTag());
    g_closed.store(true);
    const auto deadline = std::chrono::steady_clock::now() + kExitQuiesce;
    {
        GilRelease release;  // the threads still inside need the GIL to leave
        while (g_active.load() > 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    QuietLeakReportForDaemonThreads();
    if (OtherHostThreadsRun()) return;
    for (void (*release)() : LastReleases()) release();
}

void InstallExitGuards() {
    nb::module_::import_("atexit").attr("register")(nb::cpp_function(&CloseForExit));
    nb::register_exception_translator(&ParkOnForcedUnwind);
}

}  // namespace tarvikrte::native
