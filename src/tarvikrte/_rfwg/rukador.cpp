#include "tarvikrte/_rfwg/rukador.hpp"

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

nb::object _HMCM(nb::handle msg_) { return _HMCM(_XMsgGlueSeam().Get(), msg_); }

void _DetachXMessage(nb::handle xmsg_) { _DetachXMessage(_XMsgGlueSeam().Get(), xmsg_); }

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
