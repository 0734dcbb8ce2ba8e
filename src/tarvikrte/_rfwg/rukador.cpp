#include "tarvikrte/_rfwg/rukador.hpp"

#include <atomic>

namespace tarvikrte::rukador {

// Never destroyed: the functions may hold host objects, read until the interpreter's end.
native::Seam<HMCTXFn>& _HMCTXSeam() {
    static auto* s = new native::Seam<HMCTXFn>();
    return *s;
}

native::Seam<XMsgGlue>& _XMsgGlueSeam() {
    static auto* s = new native::Seam<XMsgGlue>();
    return *s;
}

namespace {
// The runtime's own glue, published once it is registered; never destroyed.
std::atomic<const XMsgGlue*> gOwnXMsgGlue{nullptr};
}  // namespace

void _RegisterXMsgGlue(XMsgGlue glue_) {
    // Made once: a function-local static's initialisation runs on one thread only.
    static const XMsgGlue* own = [&glue_] {
        auto* g = new XMsgGlue(std::move(glue_));  // never destroyed: read until the end
        _XMsgGlueSeam().Register(*g);
        gOwnXMsgGlue.store(g, std::memory_order_release);
        return g;
    }();
    (void)own;
}

const XMsgGlue* _RuntimeXMsgGlue() {
    // An override set after this reading is as one set after the caller's use began.
    if (_XMsgGlueSeam().IsOverridden()) return nullptr;
    return gOwnXMsgGlue.load(std::memory_order_acquire);
}

nb::object _HMCTX(nb::handle txcp_) {
    HMCTXFn fn = _HMCTXSeam().Get();  // a copy: the registration may change while it runs
    if (!fn) return nb::borrow(txcp_);
    return fn(txcp_);
}

nb::object _HMCM(const XMsgGlue& glue_, nb::handle msg_) {
    if (!glue_) return nb::borrow(msg_);
    return glue_.make(msg_);
}

void _DetachXMessage(const XMsgGlue& glue_, nb::handle xmsg_) {
    if (glue_ && glue_.detach) glue_.detach(xmsg_);
}

nb::object _HMCM(nb::handle msg_) { return _HMCM(*XMsgGlueNow(), msg_); }

void _DetachXMessage(nb::handle xmsg_) { _DetachXMessage(*XMsgGlueNow(), xmsg_); }

native::Seam<HMCPTXFn>& _HMCPTXSeam() {
    static auto* s = new native::Seam<HMCPTXFn>();  // never destroyed (see seam.hpp)
    return *s;
}

nb::object _HMCPTX(nb::handle xcp_) {
    HMCPTXFn fn = _HMCPTXSeam().Get();
    if (!fn) return nb::borrow(xcp_);
    return fn(xcp_);
}

native::Seam<HMCPFn>& _HMCPSeam() {
    static auto* s = new native::Seam<HMCPFn>();  // never destroyed (see seam.hpp)
    return *s;
}

nb::object _HMCP(nb::handle cont_, bool bSkipSerDes_) {
    HMCPFn fn = _HMCPSeam().Get();
    if (!fn) return nb::none();
    return fn(cont_.is_valid() ? cont_ : nb::handle(Py_None), bSkipSerDes_);
}

native::Seam<HMCTEFn>& _HMCTESeam() {
    static auto* s = new native::Seam<HMCTEFn>();  // never destroyed (see seam.hpp)
    return *s;
}

nb::object _HMCTE(nb::handle terr_) {
    HMCTEFn fn = _HMCTESeam().Get();
    if (!fn) return nb::borrow(terr_);
    return fn(terr_);
}

}  // namespace tarvikrte::rukador
