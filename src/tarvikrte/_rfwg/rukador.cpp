#include "tarvikrte/_rfwg/rukador.hpp"

namespace tarvikrte::rukador {

namespace {
// Never destroyed: the function may hold host objects, read until the interpreter's end. Written
// and read with the GIL held.
HMCTXFn& Slot() {
    static auto* fn = new HMCTXFn();
    return *fn;
}
}  // namespace

nb::object _HMCTX(nb::handle txcp_) {
    HMCTXFn fn = Slot();  // a copy: the registration may change while it runs
    if (!fn) return nb::borrow(txcp_);
    return fn(txcp_);
}

void _RegisterHMCTX(HMCTXFn fn_) {
    HMCTXFn old = std::move(Slot());
    Slot() = std::move(fn_);
}

}  // namespace tarvikrte::rukador
