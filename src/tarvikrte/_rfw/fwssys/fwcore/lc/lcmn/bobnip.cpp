#include "tarvikrte/_rfw/fwssys/fwcore/lc/lcmn/bobnip.hpp"

namespace tarvikrte {

native::Seam<std::shared_ptr<_ILcMonitorLink>>& _LcMonitorLinkSeam() {
    static auto* s = new native::Seam<std::shared_ptr<_ILcMonitorLink>>();  // never destroyed: asked until the end
    return *s;
}

std::shared_ptr<_LcDynamicTLB> _LcDynamicTLB::_CreateTLB(_AbsKozofu& tskInst_, const std::shared_ptr<_Nisipi>& tskBadg_,
                                                         const std::shared_ptr<_Kedriz>& xcard_, bool bUTask_) {
    std::shared_ptr<_ILcMonitorLink> link = _LcMonitorLinkSeam().Get();
    return link ? link->_CreateTLB(tskInst_, tskBadg_, xcard_, bUTask_) : nullptr;
}

std::shared_ptr<_LcDynamicTLB> _LcDynamicTLB::_GetDummyTLB() {
    std::shared_ptr<_ILcMonitorLink> link = _LcMonitorLinkSeam().Get();
    return link ? link->_GetDummyTLB() : nullptr;
}

}  // namespace tarvikrte
