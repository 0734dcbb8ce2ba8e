#include "tarvikrte/_rfw/fwssys/fwcore/lc/lcmn/bobnip.hpp"

namespace tarvikrte {

namespace {
// Written and read with the GIL held (every user of the link holds it).
std::shared_ptr<_ILcMonitorLink>& Link() {
    static auto* link = new std::shared_ptr<_ILcMonitorLink>();  // never destroyed after exit
    return *link;
}
}  // namespace

std::shared_ptr<_ILcMonitorLink> _LcMonitorLink() { return Link(); }

std::shared_ptr<_ILcMonitorLink> _RegisterLcMonitorLink(std::shared_ptr<_ILcMonitorLink> link_) {
    std::shared_ptr<_ILcMonitorLink> old = std::move(Link());
    Link() = std::move(link_);
    return old;
}

std::shared_ptr<_LcDynamicTLB> _LcDynamicTLB::_CreateTLB(_AbsKozofu& tskInst_, const std::shared_ptr<_Nisipi>& tskBadg_,
                                                         const std::shared_ptr<_Kedriz>& xcard_, bool bUTask_) {
    std::shared_ptr<_ILcMonitorLink> link = _LcMonitorLink();
    return link ? link->_CreateTLB(tskInst_, tskBadg_, xcard_, bUTask_) : nullptr;
}

std::shared_ptr<_LcDynamicTLB> _LcDynamicTLB::_GetDummyTLB() {
    std::shared_ptr<_ILcMonitorLink> link = _LcMonitorLink();
    return link ? link->_GetDummyTLB() : nullptr;
}

}  // namespace tarvikrte
