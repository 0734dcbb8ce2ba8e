#include "tarvikrte/_native/hostlocks.hpp"

#include <chrono>
#include <vector>
#include "tarvikrte/_native/hold.hpp"
#include "tarvikrte/_native/lockcheck.hpp"
#include "tarvikrte/_native/pyutil.hpp"

namespace tarvikrte::native {

namespace {

// One registered lock. Kept for the life of the process: the host's fork handlers refer to it.
struct HeldAcrossForks {
    nb::object lock;
    // The thread that took the lock for the fork in progress, 0 while none did. Another thread's
    // fork waits in its own take until this one gave the lock back, so one field is enough; read
    // and written with the GIL held.
    unsigned long takenBy = 0;

    void Before() {
        lock.attr("acquire")();
        takenBy = PyThread_get_thread_ident();
    }
    // In the parent and in the child alike: the forking thread is the child's only thread and
    // keeps its identifier there.
    void After() {
        if (takenBy == 0 || takenBy != PyThread_get_thread_ident()) return;
        takenBy = 0;
        lock.attr("release")();
    }
};

// The registered locks; changed with the GIL held, never shrunk.
std::vector<HeldAcrossForks*>& Registered() {
    static auto* v = new std::vector<HeldAcrossForks*>();  // never destroyed
    return *v;
}

HostRef g_registerAtFork{HostRef::kOnFirstUse, "os", "register_at_fork"};

// The output gate (its row of lock_order.hpp): guards no data, only the moment of a fork. Never
// destroyed: a fork or a late writer during the exit finds it whole.
constexpr std::chrono::seconds kForkWaitsForOutput{2};
constinit Lasting<RecursiveLock> g_outputGateHome{LockRow::eHostOutputGate};
RecursiveLock& g_outputGate = g_outputGateHome.value;

// One registration of the gate's fork handlers. A later one, made once the host's logging is
// loaded, supersedes an earlier one (which then does nothing): the host runs the before-fork
// handlers latest first, so the gate is taken before logging's own lock. Kept for the life of the
// process: the host's fork handlers refer to it.
struct GateForkHandlers {
    bool superseded = false;
    // The thread that took the gate for the fork in progress, 0 while none did; read and written
    // with the GIL held (see HeldAcrossForks).
    unsigned long takenBy = 0;

    // Split over the two handlers of one fork, so out of the analysis's sight: the gate is taken
    // before the fork and given back after it, in the parent and in the child (where the forking
    // thread keeps it, as every runtime lock its thread held).
    void Before() TVK_NO_THREAD_SAFETY_ANALYSIS {
        if (superseded) return;
        // A write of the runtime takes moments. One still under way after kForkWaitsForOutput
        // waits for something else than its output (an application's handler waiting for this
        // very thread, say): the fork then goes on without the gate rather than wait for ever.
        ApplicationTake unordered;  // as a writer's take (HostOutputCall)
        if (g_outputGate.try_lock_for(kForkWaitsForOutput)) takenBy = PyThread_get_thread_ident();
    }
    void After() TVK_NO_THREAD_SAFETY_ANALYSIS {
        if (takenBy == 0 || takenBy != PyThread_get_thread_ident()) return;
        takenBy = 0;
        g_outputGate.unlock();
    }
};

GateForkHandlers* g_gateHandlers = nullptr;  // the current registration, under the GIL
bool g_gateAfterLogging = false;             // it was made with the host's logging loaded

bool HostLoggingLoaded() {
    PyObject* modules = PyImport_GetModuleDict();  // borrowed
    return modules != nullptr && PyDict_GetItemString(modules, "logging") != nullptr;
}

// The host's fork hooks of `h_`: its Before ahead of every fork, its After behind it in both
// processes. Raises what the host's registration raises.
template <class H>
void RegisterAtFork(H* h_) {
    nb::dict kw;
    kw["before"] = nb::cpp_function([h_] { h_->Before(); });
    kw["after_in_parent"] = nb::cpp_function([h_] { h_->After(); });
    kw["after_in_child"] = nb::cpp_function([h_] { h_->After(); });
    g_registerAtFork()(**kw);
}

void RegisterGateForkHandlers() {
    if (g_gateAfterLogging) return;
    const bool afterLogging = HostLoggingLoaded();
    if (g_gateHandlers != nullptr && !afterLogging) return;
    // Superseded only once the new one is registered: no fork goes without a gate.
    auto* h = new GateForkHandlers();  // never destroyed, see above
    try {
        RegisterAtFork(h);
    } catch (nb::python_error& e) {
        delete h;
        // A host that cannot register (finalising) forks no more Python: the gate stays a lock.
        if (!e.matches(PyExc_Exception)) throw;
        return;
    }
    if (g_gateHandlers != nullptr) g_gateHandlers->superseded = true;
    g_gateHandlers = h;
    g_gateAfterLogging = afterLogging;
}

}  // namespace

HostOutputCall::HostOutputCall() TVK_NO_THREAD_SAFETY_ANALYSIS {
    RegisterGateForkHandlers();
    // Host code runs under the gate, and a writer takes it under whatever it holds: in the checked
    // mode of the locks it is taken as the application takes a lock, unordered and free for Python.
    ApplicationTake unordered;
    g_outputGate.lock();
}

HostOutputCall::~HostOutputCall() TVK_NO_THREAD_SAFETY_ANALYSIS { g_outputGate.unlock(); }

void HoldAcrossForks(nb::handle lock_) {
    for (const HeldAcrossForks* h : Registered())
        if (h->lock.is(lock_)) return;
    // Listed before the registration, which runs host code (another thread may come meanwhile):
    // one lock taken twice before a fork would wait for itself.
    auto* h = new HeldAcrossForks{nb::borrow(lock_)};  // never destroyed, see above
    Registered().push_back(h);
    try {
        RegisterAtFork(h);
    } catch (...) {
        std::erase(Registered(), h);
        delete h;
        throw;
    }
}

}  // namespace tarvikrte::native
