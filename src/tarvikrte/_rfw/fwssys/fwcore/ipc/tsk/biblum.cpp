#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/biblum.hpp"

#include <atomic>
#include <mutex>

namespace tarvikrte {

namespace {
struct Registration {
    std::mutex m;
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
    std::lock_guard g(r.m);
    std::shared_ptr<_IBiblum> previous = std::move(r.tmgr);
    r.tmgr = std::move(tmgr_);
    r.present.store(r.tmgr != nullptr, std::memory_order_release);
    return previous;
}

}  // namespace tarvikrte
