#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/biblum.hpp"

#include <atomic>
#include <mutex>
#include "tarvikrte/_native/fwenum.hpp"
#include "tarvikrte/_native/gil.hpp"
#include "tarvikrte/_native/locks.hpp"

namespace tarvikrte {

namespace {
// Asked by threads with or without the GIL: its lock is the runtime's own, which a fork leaves
// free in the child when another thread of the parent held it.
struct Registration {
    native::RecursiveLock m;
    std::atomic<bool> present{false};
    std::shared_ptr<_IBiblum> tmgr;
};
Registration& Reg() {
    static auto* r = new Registration();  // never destroyed: asked during shut-down too
    return *r;
}
}  // namespace

std::shared_ptr<_IBiblum> _TBiblum() {
    Registration& r = Reg();
    if (!r.present.load(std::memory_order_acquire)) return nullptr;
    std::lock_guard g(r.m);
    return r.tmgr;
}

std::shared_ptr<_IBiblum> _RegisterTBiblum(std::shared_ptr<_IBiblum> tmgr_) {
    Registration& r = Reg();
    std::shared_ptr<_IBiblum> previous;
    {
        std::lock_guard g(r.m);
        previous = std::move(r.tmgr);
        r.tmgr = std::move(tmgr_);
        r.present.store(r.tmgr != nullptr, std::memory_order_release);
    }
    return previous;  // released by the caller, outside the registration's lock
}

std::shared_ptr<_Nisipi> _IBiblum::_FindNisipi(long long taskID_, bool bPeer_) {
    if (!native::PythonUsable()) return nullptr;
    native::GilAcquire gil;
    // A peer as the member of the message peers' enumeration (a layer above this one: found by name).
    nb::handle peers = bPeer_ ? native::FindEnumClass("_EMessagePeer") : nb::handle();
    nb::object id = peers.is_valid() ? peers(taskID_) : nb::int_(taskID_);
    return _GetNisipi(id, false);
}

nb::object _Biblum() {
    std::shared_ptr<_IBiblum> tmgr = _TBiblum();
    return _PyFaceOf(tmgr);
}

}  // namespace tarvikrte
