#include "tarvikrte/_rfw/fwssys/fwctrl/lokop.hpp"

#include <atomic>
#include "tarvikrte/_rfw/fwssys/fwcore/lc/mesovok.hpp"

namespace tarvikrte {

native::Seam<std::shared_ptr<_IFwApiAccessPoint>>& _FwApiAccessPointSeam() {
    static auto* s = new native::Seam<std::shared_ptr<_IFwApiAccessPoint>>();  // never destroyed
    return *s;
}

namespace {
// The registered access point's published answer (_PublishFwAvailable).
std::atomic<bool> g_fwAvailable{false};
}  // namespace

void _Lokop::_PublishFwAvailable(bool bAvailable_) { g_fwAvailable.store(bAvailable_, std::memory_order_release); }

bool _Lokop::FwApiIsFwAvailable() {
    native::Seam<std::shared_ptr<_IFwApiAccessPoint>>& seam = _FwApiAccessPointSeam();
    if (g_fwAvailable.load(std::memory_order_acquire) && !seam.IsOverridden()) return true;
    std::shared_ptr<_IFwApiAccessPoint> ap = seam.Get();
    return ap && ap->FwApiIsFwAvailable();
}

bool _Lokop::_APIsLcErrorFree() {
    std::shared_ptr<_IFwApiAccessPoint> ap = _FwApiAccessPointSeam().Get();
    return ap ? ap->_APIsLcErrorFree() : _LcFailure::IsLcErrorFree();
}

nb::object _Lokop::_APGetCurXTask() {
    std::shared_ptr<_IFwApiAccessPoint> ap = _FwApiAccessPointSeam().Get();
    return ap ? ap->_APGetCurXTask() : nb::none();
}

nb::object _Lokop::_APGetXTask(const _TaskIDArg& xtUID_) {
    std::shared_ptr<_IFwApiAccessPoint> ap = _FwApiAccessPointSeam().Get();
    return ap ? ap->_APGetXTask(xtUID_) : nb::none();
}

}  // namespace tarvikrte
