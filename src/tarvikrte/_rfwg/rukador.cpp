#include "tarvikrte/_rfwg/rukador.hpp"

namespace tarvikrte::rukador {

namespace {
// Never destroyed: the function may hold host objects, read until the interpreter's end. Written
// and read with the GIL held.
HMCTXFn& Slot() {
    static auto* fn = new HMCTXFn();
    return *fn;
}

struct XMsgGlue {
    HMCMFn make;
    XMsgDetachFn detach;
};
XMsgGlue& XMsgSlot() {
    static auto* glue = new XMsgGlue();
    return *glue;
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

nb::object _HMCM(nb::handle msg_) {
    HMCMFn fn = XMsgSlot().make;
    if (!fn) return nb::borrow(msg_);
    return fn(msg_);
}

void _DetachXMessage(nb::handle xmsg_) {
    XMsgDetachFn fn = XMsgSlot().detach;
    if (fn) fn(xmsg_);
}

void _RegisterHMCM(HMCMFn make_, XMsgDetachFn detach_) {
    XMsgGlue old = std::move(XMsgSlot());
    XMsgSlot() = XMsgGlue{std::move(make_), std::move(detach_)};
}

native::Seam<HMCPTXFn>& _HMCPTXSeam() {
    static auto* s = new native::Seam<HMCPTXFn>();  // never destroyed (see seam.hpp)
    return *s;
}

nb::object _HMCPTX(nb::handle xcp_) {
    HMCPTXFn fn = _HMCPTXSeam().Get();
    if (!fn) return nb::borrow(xcp_);
    return fn(xcp_);
}

}  // namespace tarvikrte::rukador
