#include "tarvikrte/_rfw/fwssys/fwctrl/lokop.hpp"

namespace tarvikrte {

native::Seam<std::shared_ptr<_IFwApiAccessPoint>>& _FwApiAccessPointSeam() {
    static auto* s = new native::Seam<std::shared_ptr<_IFwApiAccessPoint>>();  // never destroyed
    return *s;
}

bool _Lokop::FwApiIsFwAvailable() {
    std::shared_ptr<_IFwApiAccessPoint> ap = _FwApiAccessPointSeam().Get();
    return ap && ap->FwApiIsFwAvailable();
}

}  // namespace tarvikrte
