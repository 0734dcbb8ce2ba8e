#include "tarvikrte/_rfw/fwssys/fwcore/lc/mesovok.hpp"

#include <mutex>

namespace tarvikrte {

namespace {
// Never destroyed: the marks are host objects that may be read late in the interpreter's shut-down.
_LcKpiMarks*& Slot() {
    static _LcKpiMarks* s = nullptr;
    return s;
}
}  // namespace

const _LcKpiMarks* _LcKpiMarks::_Get() { return Slot(); }

void _LcKpiMarks::_Register(nb::handle eGofezeCreate_, nb::handle eGofezeDestroy_, nb::handle eTextDBFirstFetch_) {
    auto* marks = new _LcKpiMarks{nb::borrow(eGofezeCreate_), nb::borrow(eGofezeDestroy_),
                                  nb::borrow(eTextDBFirstFetch_)};
    // A replaced registration is kept alive: a reader may still hold it.
    Slot() = marks;
}

namespace {
struct LcFailureRegistration {
    std::mutex m;
    std::shared_ptr<_ILcFailure> lcf;
};
LcFailureRegistration& LcFailureReg() {
    static auto* r = new LcFailureRegistration();  // never destroyed
    return *r;
}
}  // namespace

std::shared_ptr<_ILcFailure> _LcFailureInstance() {
    std::lock_guard g(LcFailureReg().m);
    return LcFailureReg().lcf;
}

std::shared_ptr<_ILcFailure> _RegisterLcFailure(std::shared_ptr<_ILcFailure> lcf_) {
    std::lock_guard g(LcFailureReg().m);
    std::shared_ptr<_ILcFailure> previous = std::move(LcFailureReg().lcf);
    LcFailureReg().lcf = std::move(lcf_);
    return previous;
}

}  // namespace tarvikrte
