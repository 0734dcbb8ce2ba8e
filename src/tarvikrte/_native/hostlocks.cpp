#include "tarvikrte/_native/hostlocks.hpp"

#include <vector>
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

}  // namespace

void HoldAcrossForks(nb::handle lock_) {
    for (const HeldAcrossForks* h : Registered())
        if (h->lock.is(lock_)) return;
    // Listed before the registration, which runs host code (another thread may come meanwhile):
    // one lock taken twice before a fork would wait for itself.
    auto* h = new HeldAcrossForks{nb::borrow(lock_)};  // never destroyed, see above
    Registered().push_back(h);
    try {
        nb::dict kw;
        kw["before"] = nb::cpp_function([h] { h->Before(); });
        kw["after_in_parent"] = nb::cpp_function([h] { h->After(); });
        kw["after_in_child"] = nb::cpp_function([h] { h->After(); });
        g_registerAtFork()(**kw);
    } catch (...) {
        std::erase(Registered(), h);
        delete h;
        throw;
    }
}

}  // namespace tarvikrte::native
