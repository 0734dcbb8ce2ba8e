#include "tarvikrte/_rfwpia/zupoli.hpp"
#include "tarvikrte/_native/gcslots.hpp"

namespace tarvikrte {

_XTaskErrorImpl::_XTaskErrorImpl(nb::handle uniqueID_, bool bFatal_, nb::handle errMsg_, nb::handle errCode_)
    : uid_(native::OrNone(uniqueID_)), msg_(native::OrNone(errMsg_)), code_(native::OrNone(errCode_)), bFatal_(bFatal_) {}

_XTaskErrorImpl::~_XTaskErrorImpl() { _ReleasePyRefs({&uid_, &msg_, &code_}); }

nb::object _XTaskErrorImpl::Create(nb::handle uniqueID_, bool bFatal_, nb::handle errMsg_, nb::handle errCode_) {
    return _NewInstance<_XTaskErrorImpl>(uniqueID_, bFatal_, errMsg_, errCode_);
}

nb::object _XTaskErrorImpl::_ToString(nb::args, nb::kwargs) {
    nb::str kind(bFatal_ ? "FatalError" : "UserError");
    nb::object code = native::IsNone(code_) ? nb::object(nb::str("-")) : native::TextOf(code_);
    return nb::str("{}[{}]({}): {}").format(kind, native::OrNone(uid_), code, native::OrNone(msg_));
}

int _XTaskErrorImpl::_GcTraverse(visitproc visit, void* arg) const {
    for (const nb::object* o : {&uid_, &msg_, &code_}) Py_VISIT(o->ptr());
    return 0;
}

void _XTaskErrorImpl::_GcClear() {
    for (nb::object* o : {&uid_, &msg_, &code_}) native::GcDrop(*o);
}

}  // namespace tarvikrte
