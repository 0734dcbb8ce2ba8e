#include "tarvikrte/_rfw/fwssys/fwctrl/lokop.hpp"

#include "tarvikrte/_rfw/fwssys/fwcore/lc/mesovok.hpp"

namespace tarvikrte {

native::Seam<std::shared_ptr<_IFwApiAccessPoint>>& _FwApiAccessPointSeam() {
    static auto* s = new native::Seam<std::shared_ptr<_IFwApiAccessPoint>>();  // never destroyed
    return *s;
}

bool _Lokop::FwApiIsFwAvailable() {
    std::shared_ptr<_IFwApiAccessPoint> ap = _FwApiAccessPointSeam().Get();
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
